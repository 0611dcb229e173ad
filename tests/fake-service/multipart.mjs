// multipart/form-data (RFC 7578) reader for the screenshot batch. Reads the whole body
// from a Buffer; the fake keeps bodies in memory anyway.

const CRLF = Buffer.from('\r\n');
const HEADER_END = Buffer.from('\r\n\r\n');

export class MultipartError extends Error {}

// The boundary parameter of a multipart/form-data content type, or null.
export function multipartBoundary(contentType) {
  if (!contentType) return null;
  const [type, ...params] = splitParams(contentType);
  if (type.toLowerCase() !== 'multipart/form-data') return null;
  const boundary = params.find(([k]) => k === 'boundary');
  return boundary && boundary[1] ? boundary[1] : null;
}

// Splits `a; k=v; k2="v 2"` into ['a', [k, v], [k2, 'v 2']]; keys lower-cased.
function splitParams(text) {
  const out = [];
  let i = 0;
  const readUntil = (stop) => {
    let s = '';
    while (i < text.length && !stop.includes(text[i])) s += text[i++];
    return s.trim();
  };
  out.push(readUntil(';'));
  while (i < text.length) {
    i++; // ';'
    const key = readUntil('=;').toLowerCase();
    let value = '';
    if (text[i] === '=') {
      i++;
      while (text[i] === ' ') i++;
      if (text[i] === '"') {
        i++;
        while (i < text.length && text[i] !== '"') {
          if (text[i] === '\\' && i + 1 < text.length) i++;
          value += text[i++];
        }
        i++; // closing quote
        readUntil(';');
      } else {
        value = readUntil(';');
      }
    }
    if (key) out.push([key, value]);
  }
  return out;
}

// Parses the body into parts: { name, filename (or null), contentType (or null), data: Buffer }.
// Throws MultipartError on a body that does not follow the boundary structure.
export function parseMultipart(body, boundary) {
  const delimiter = Buffer.from(`\r\n--${boundary}`);
  // The first delimiter may stand at the very start, without the CRLF before it.
  const buf = Buffer.concat([CRLF, body]);
  let pos = buf.indexOf(delimiter);
  if (pos < 0) throw new MultipartError('multipart body has no boundary');
  const parts = [];
  for (;;) {
    pos += delimiter.length;
    if (buf.subarray(pos, pos + 2).toString() === '--') return parts; // close delimiter
    // Transport padding (spaces, tabs) may follow a delimiter before its CRLF.
    while (buf[pos] === 0x20 || buf[pos] === 0x09) pos++;
    if (!buf.subarray(pos, pos + 2).equals(CRLF)) throw new MultipartError('malformed boundary line');
    pos += 2;
    const headerEnd = buf.indexOf(HEADER_END, pos);
    const next = buf.indexOf(delimiter, pos);
    if (next < 0) throw new MultipartError('multipart body is not terminated');
    // A part with no headers at all starts directly with the blank line.
    let headerText;
    let dataStart;
    if (buf.subarray(pos, pos + 2).equals(CRLF)) {
      headerText = '';
      dataStart = pos + 2;
    } else if (headerEnd >= 0 && headerEnd < next) {
      headerText = buf.subarray(pos, headerEnd).toString('utf8');
      dataStart = headerEnd + 4;
    } else {
      throw new MultipartError('part headers are not terminated');
    }
    parts.push(makePart(headerText, buf.subarray(dataStart, next)));
    pos = next;
  }
}

function makePart(headerText, data) {
  const headers = {};
  for (const line of headerText.split('\r\n')) {
    if (!line) continue;
    const colon = line.indexOf(':');
    if (colon <= 0) throw new MultipartError(`malformed part header: ${line}`);
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  const disposition = headers['content-disposition'];
  if (!disposition) throw new MultipartError('part without Content-Disposition');
  const [kind, ...params] = splitParams(disposition);
  if (kind.toLowerCase() !== 'form-data') throw new MultipartError(`part disposition is ${kind}`);
  const param = (k) => params.find(([key]) => key === k)?.[1];
  const name = param('name');
  if (name === undefined) throw new MultipartError('part without a name');
  const filename = param('filename');
  return {
    name: decodeFormName(name),
    filename: filename === undefined ? null : decodeFormName(filename),
    contentType: headers['content-type'] ?? null,
    data: Buffer.from(data),
  };
}

// Browsers write '"', CR and LF inside names as %22, %0D and %0A (HTML form encoding).
function decodeFormName(text) {
  return text.replace(/%22/gi, '"').replace(/%0D/gi, '\r').replace(/%0A/gi, '\n');
}

// Builds a body the way a browser's form encoder does; for tests and the helper scripts.
// fields: [{ name, value }] or [{ name, filename, contentType, data }], in order.
export function buildMultipart(fields, boundary = `----velmorfake${Date.now().toString(16)}`) {
  const chunks = [];
  for (const f of fields) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${f.name}"`;
    if (f.filename !== undefined) head += `; filename="${f.filename}"`;
    head += '\r\n';
    if (f.contentType) head += `Content-Type: ${f.contentType}\r\n`;
    chunks.push(Buffer.from(`${head}\r\n`), Buffer.from(f.data ?? f.value ?? ''), CRLF);
  }
  chunks.push(Buffer.from(`--${boundary}--\r\n`));
  return { body: Buffer.concat(chunks), contentType: `multipart/form-data; boundary=${boundary}` };
}
