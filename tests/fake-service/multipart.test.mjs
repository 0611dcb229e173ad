// The multipart reader on its own: bodies whose bytes try to look like boundaries,
// hand-written framing as other encoders write it, and broken bodies.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildMultipart, multipartBoundary, parseMultipart, MultipartError } from './multipart.mjs';

const B = 'XyZ';
const raw = (text) => Buffer.from(text.replaceAll('\n', '\r\n'), 'latin1');

test('boundary from the content type, quoted or not', () => {
  for (const [type, want] of [
    ['multipart/form-data; boundary=abc', 'abc'],
    ['Multipart/Form-Data; charset=utf-8; boundary="a b;c"', 'a b;c'],
    ['multipart/form-data', null],
    ['multipart/mixed; boundary=abc', null],
    ['application/json', null],
    [undefined, null],
  ]) {
    assert.equal(multipartBoundary(type), want, String(type));
  }
});

test('binary data holding CR LF, "--" and most of the boundary survives byte for byte', () => {
  const data = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0xff]),
    Buffer.from(`\r\n--${B.slice(0, 2)}\r\n\r\n--\r\n`),
    Buffer.alloc(3000, 0xab),
  ]);
  const { body, contentType } = buildMultipart(
    [
      { name: 'metadata[0][width]', value: '1920' },
      { name: 'files[]', filename: 'screenshot-x.png', contentType: 'image/png', data },
      { name: 'empty', value: '' },
    ],
    B,
  );
  const parts = parseMultipart(body, multipartBoundary(contentType));
  assert.deepEqual(parts.map((p) => [p.name, p.filename, p.contentType]), [
    ['metadata[0][width]', null, null],
    ['files[]', 'screenshot-x.png', 'image/png'],
    ['empty', null, null],
  ]);
  assert.equal(parts[0].data.toString(), '1920');
  assert.ok(parts[1].data.equals(data));
  assert.equal(parts[2].data.length, 0);
});

test('framing variants other encoders write', () => {
  const cases = [
    ['preamble before the first boundary', `ignored preamble\n--${B}\nContent-Disposition: form-data; name="a"\n\n1\n--${B}--\n`, [['a', '1']]],
    ['padding after a boundary, epilogue after the end', `--${B}  \nContent-Disposition: form-data; name="a"\n\n1\n--${B}--\nepilogue`, [['a', '1']]],
    ['header names in any case, extra headers', `--${B}\ncontent-disposition: form-data; name=a\nX-Extra: 1\n\n1\n--${B}--`, [['a', '1']]],
    ['quoted name with an escaped quote and %22', `--${B}\nContent-Disposition: form-data; name="x\\"y%22z"\n\nv\n--${B}--`, [['x"y"z', 'v']]],
    ['UTF-8 value', `--${B}\nContent-Disposition: form-data; name="memo"\n\n\u00d8\u00b3\n--${B}--`, [['memo', 'س']]],
  ];
  for (const [name, text, want] of cases) {
    const parts = parseMultipart(raw(text), B);
    assert.deepEqual(parts.map((p) => [p.name, p.data.toString('utf8')]), want, name);
  }
});

test('broken bodies are refused', () => {
  for (const [name, text] of [
    ['no boundary at all', 'hello'],
    ['never closed', `--${B}\nContent-Disposition: form-data; name="a"\n\n1\n`],
    ['no Content-Disposition', `--${B}\nContent-Type: text/plain\n\n1\n--${B}--`],
    ['disposition without a name', `--${B}\nContent-Disposition: form-data; filename="f"\n\n1\n--${B}--`],
    ['headers never end', `--${B}\nContent-Disposition: form-data; name="a"\n--${B}--`],
    ['garbage after a boundary', `--${B}garbage\nContent-Disposition: form-data; name="a"\n\n1\n--${B}--`],
  ]) {
    assert.throws(() => parseMultipart(raw(text), B), MultipartError, name);
  }
});
