// Answers as plain values: handlers return { status, headers, body } and the server writes them.

import { multipartBoundary, parseMultipart, MultipartError } from './multipart.mjs';

export function json(status, value, headers = {}) {
  return { status, headers: { 'content-type': 'application/json', ...headers }, body: JSON.stringify(value) };
}

export function empty(status = 204, headers = {}) {
  return { status, headers, body: '' };
}

export function html(status, title, message) {
  const body =
    `<!doctype html><html lang="ar" dir="rtl"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>` +
    `</head><body><main><h1>${escapeHtml(title)}</h1><p>${escapeHtml(message)}</p></main></body></html>`;
  return { status, headers: { 'content-type': 'text/html; charset=utf-8' }, body };
}

export function redirect(location) {
  return { status: 302, headers: { location, 'content-type': 'text/plain; charset=utf-8' }, body: `Redirecting to ${location}` };
}

// Error body in the service's form: `message`, and per field a list of texts in `errors`.
export function invalid(errors, status = 422) {
  const first = Object.values(errors)[0]?.[0] ?? 'invalid request';
  return json(status, { message: first, errors });
}

export function message(status, text) {
  return json(status, { message: text });
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export async function readBody(req, limit) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > limit) return null;
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
}

export function mediaType(req) {
  return (req.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
}

// The body read by its content type, for handlers and for the request log:
// { kind: 'json', value } | { kind: 'form', value, pairs } | { kind: 'multipart', parts }
// | { kind: 'text', value } | { kind: 'none' } | { kind: 'invalid', of, error }.
export function parseBody(req, body) {
  if (!body || body.length === 0) return { kind: 'none' };
  const type = mediaType(req);
  if (type === 'application/json') {
    try {
      return { kind: 'json', value: JSON.parse(body.toString('utf8')) };
    } catch (e) {
      return { kind: 'invalid', of: 'json', error: e.message, text: body.toString('utf8') };
    }
  }
  if (type === 'application/x-www-form-urlencoded') {
    const pairs = [...new URLSearchParams(body.toString('utf8'))];
    return { kind: 'form', pairs, value: Object.fromEntries(pairs) };
  }
  if (type === 'multipart/form-data') {
    const boundary = multipartBoundary(req.headers['content-type']);
    if (!boundary) return { kind: 'invalid', of: 'multipart', error: 'multipart content type without boundary' };
    try {
      return { kind: 'multipart', parts: parseMultipart(body, boundary) };
    } catch (e) {
      if (e instanceof MultipartError) return { kind: 'invalid', of: 'multipart', error: e.message };
      throw e;
    }
  }
  return { kind: 'text', value: body.toString('utf8') };
}
