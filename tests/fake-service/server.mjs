#!/usr/bin/env node
// A fake of the Velmor service for tests and local runs: OAuth sign-in on the web base,
// the tracker API v2 under /api/tracker/v2, and /__control for tests. Loopback only.
//
//   node tests/fake-service/server.mjs [--port N] [--port-file PATH] [--exit-on-stdin-close]
//
// SIGUSR2 closes the port (connections refused, state kept), SIGHUP opens it again (node
// keeps SIGUSR1 for its inspector).

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { ServiceState } from './state.mjs';
import { RequestLog, Faults, CONTROL_ROUTES } from './control.mjs';
import { json, message, parseBody, readBody } from './http.mjs';
import { authorize, token, logout } from './oauth.mjs';
import * as api from './tracker-api.mjs';

export const API_PREFIX = '/api/tracker/v2';
const BODY_LIMIT = 64 * 1024 * 1024;
const HOST = '127.0.0.1';

// [method, path or pattern (groups become params), needs a bearer token, handler]
const ROUTES = [
  ['GET', '/oauth/authorize', false, authorize],
  ['POST', '/oauth/token', false, token],
  ['POST', `${API_PREFIX}/auth/logout`, false, logout],
  ['GET', `${API_PREFIX}/contracts`, true, api.contracts],
  ['GET', `${API_PREFIX}/config`, true, api.config],
  ['GET', `${API_PREFIX}/version`, true, api.version],
  ['GET', `${API_PREFIX}/work-diary`, true, api.workDiary],
  ['POST', `${API_PREFIX}/sessions/start`, true, api.startSession],
  ['POST', `${API_PREFIX}/sessions/stop`, true, api.stopSession],
  ['POST', `${API_PREFIX}/segments/batch`, true, api.segmentsBatch],
  ['POST', `${API_PREFIX}/screenshots/batch`, true, api.screenshotsBatch],
  ['PATCH', new RegExp(`^${API_PREFIX}/screenshots/([0-9]+)/discard$`), true, api.discardScreenshot],
  ['POST', `${API_PREFIX}/manual`, true, api.manualTime],
  ['GET', /^\/media\/screenshots\/([0-9]+)\.png$/, false, api.screenshotImage],
  ['GET', '/', false, api.webPage('Velmor')],
  ['GET', '/auth/login', false, api.webPage('تسجيل الدخول')],
  ['GET', '/projects', false, api.webPage('المشاريع')],
  ['GET', '/help', false, api.webPage('المساعدة')],
  ['GET', '/messages', false, api.webPage('الرسائل')],
  ['GET', '/downloads/tracker', false, api.webPage('تنزيل المتتبع')],
];

function match(routes, method, pathname) {
  let pathKnown = false;
  for (const [m, pattern, ...rest] of routes) {
    const params = typeof pattern === 'string' ? (pattern === pathname ? [] : null) : pattern.exec(pathname)?.slice(1);
    if (!params) continue;
    pathKnown = true;
    if (m === method) return { params, rest };
  }
  return { pathKnown };
}

function corsHeaders(req) {
  return {
    'access-control-allow-origin': req.headers.origin ?? '*',
    'access-control-allow-methods': 'GET, POST, PATCH, OPTIONS',
    'access-control-allow-headers': req.headers['access-control-request-headers'] ?? 'Authorization, Content-Type, Accept',
    'access-control-max-age': '600',
    vary: 'Origin',
  };
}

const unauthenticated = () =>
  json(401, { message: 'Unauthenticated.' }, { 'www-authenticate': 'Bearer error="invalid_token"' });

function write(res, reply, extraHeaders) {
  if (res.destroyed) return;
  const body = reply.body ?? '';
  res.writeHead(reply.status, { ...extraHeaders, ...reply.headers, 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

export class FakeService {
  constructor() {
    this.state = new ServiceState();
    this.log = new RequestLog();
    this.faults = new Faults();
    this.hanging = new Set(); // requests held unanswered by a hang fault
    this.server = http.createServer((req, res) => {
      this.handle(req, res).catch((e) => {
        if (req.destroyed || res.destroyed) return; // the client went away mid-request
        process.stderr.write(`fake service: ${req.method} ${req.url}: ${e.stack}\n`);
        if (!res.headersSent) write(res, message(500, `fake service error: ${e.message}`));
        else res.destroy();
      });
    });
  }

  get origin() {
    return `http://${HOST}:${this.port}`;
  }

  async listen(port = 0) {
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, HOST, resolve);
    });
    this.port = this.server.address().port;
    return this;
  }

  // Ends every request held by a hang fault: the client sees the connection cut.
  dropHanging() {
    for (const res of this.hanging) res.destroy();
    this.hanging.clear();
  }

  async close() {
    this.dropHanging();
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }

  // The service "goes down" with its state kept: the port is closed, so clients meet a
  // refused connection rather than an error status; open connections are cut as well.
  async stopListening() {
    if (!this.server.listening) return;
    await this.close();
  }

  // Back on the same port, with everything it held before.
  async resumeListening() {
    if (this.server.listening) return;
    await this.listen(this.port);
  }

  async handle(req, res) {
    const url = new URL(req.url, this.origin);
    const raw = await readBody(req, BODY_LIMIT);
    if (raw === null) return write(res, message(413, 'body too large'), { connection: 'close' });
    const parsed = parseBody(req, raw);
    const ctx = { req, url, parsed, state: this.state, origin: this.origin, service: this };

    if (url.pathname.startsWith('/__control/')) {
      const found = match(CONTROL_ROUTES, req.method, url.pathname);
      if (!found.rest) return write(res, message(found.pathKnown ? 405 : 404, 'no such control route'));
      return write(res, await found.rest[0](ctx));
    }

    const entry = this.log.add(req, url, parsed, raw);
    res.on('finish', () => (entry.status = res.statusCode));
    const cors = corsHeaders(req);
    if (req.method === 'OPTIONS') return write(res, { status: 204, headers: {}, body: '' }, cors);

    const fault = this.faults.take(req.method, url.pathname);
    if (fault?.slowMs) await new Promise((r) => setTimeout(r, fault.slowMs));
    if (fault?.down) return req.socket.destroy();
    if (fault?.hang) {
      this.hanging.add(res);
      res.on('close', () => this.hanging.delete(res));
      return;
    }
    if (fault?.status) return write(res, Faults.reply(fault), cors);

    const found = match(ROUTES, req.method, url.pathname);
    if (!found.rest) return write(res, message(found.pathKnown ? 405 : 404, `no route for ${req.method} ${url.pathname}`), cors);
    const [needsBearer, handler] = found.rest;
    if (needsBearer) {
      const bearer = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization ?? '')?.[1];
      ctx.grant = bearer ? this.state.bearer(bearer) : null;
      if (!ctx.grant) return write(res, unauthenticated(), cors);
    }
    ctx.params = found.params;
    return write(res, await handler(ctx), cors);
  }
}

export async function startFakeService({ port = 0 } = {}) {
  return new FakeService().listen(port);
}

function parseArgs(argv) {
  const opts = { port: 0, portFile: null, exitOnStdinClose: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--port') opts.port = Number(argv[++i]);
    else if (a === '--port-file') opts.portFile = argv[++i];
    else if (a === '--exit-on-stdin-close') opts.exitOnStdinClose = true;
    else throw new Error(`unknown argument: ${a}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('--port takes 0 to 65535');
  if (opts.portFile === undefined) throw new Error('--port-file takes a path');
  return opts;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${e.message}\nusage: server.mjs [--port N] [--port-file PATH] [--exit-on-stdin-close]\n`);
    process.exit(2);
  }
  const service = await startFakeService({ port: opts.port });
  let stopping = null;
  const stop = () => (stopping ??= service.close().then(() => process.exit(0)));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  // A queue of switches, so that a quick down-up pair ends up listening. While the port is
  // closed a timer keeps the process alive: a signal handler alone does not.
  let switching = Promise.resolve();
  let idle = null;
  const flip = (up) => {
    switching = switching
      .then(() => {
        if (up) {
          clearInterval(idle);
          idle = null;
          return service.resumeListening();
        }
        idle ??= setInterval(() => {}, 60_000);
        return service.stopListening();
      })
      .then(() => process.stdout.write(up ? `listening ${service.origin}\n` : 'closed\n'))
      .catch((e) => process.stderr.write(`fake service: ${e.message}\n`));
  };
  process.on('SIGUSR2', () => flip(false));
  process.on('SIGHUP', () => flip(true));
  if (opts.exitOnStdinClose) {
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.resume();
  }
  if (opts.portFile) {
    // Written whole under a temporary name, so a reader never sees half a number.
    const tmp = path.join(path.dirname(opts.portFile), `.${path.basename(opts.portFile)}.${process.pid}`);
    fs.writeFileSync(tmp, `${service.port}\n`);
    fs.renameSync(tmp, opts.portFile);
  }
  process.stdout.write(`listening ${service.origin}\n`);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  main().catch((e) => {
    process.stderr.write(`fake service failed to start: ${e.stack}\n`);
    process.exit(1);
  });
}
