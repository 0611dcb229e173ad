#!/usr/bin/env node
// Draws the page's 128 x 128 logo (the shapes of public/logo.svg on its 120-unit grid) into
// src/assets/logo-128.png, which the page inlines as a data URL. Run again after changing it:
//   node scripts/draw-logo.mjs
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const SIZE = 128;
const SAMPLES = 4; // per axis, for smooth edges
const PRIMARY = [0x4f, 0x46, 0xe5];
const WHITE = [0xff, 0xff, 0xff];

// The white "rounded shape": M44 78 h32 c4 0 6-4 6-8 c0-12-8-22-20-22 c-10 0-18 8-18 18 v12 z,
// flattened into a polygon.
function roundedShape() {
  const points = [[44, 78], [76, 78]];
  let [x, y] = [76, 78];
  const cubic = (c1x, c1y, c2x, c2y, ex, ey) => {
    const [x0, y0] = [x, y];
    for (let i = 1; i <= 24; i++) {
      const t = i / 24, u = 1 - t;
      points.push([
        u * u * u * x0 + 3 * u * u * t * (x0 + c1x) + 3 * u * t * t * (x0 + c2x) + t * t * t * (x0 + ex),
        u * u * u * y0 + 3 * u * u * t * (y0 + c1y) + 3 * u * t * t * (y0 + c2y) + t * t * t * (y0 + ey),
      ]);
    }
    [x, y] = [x0 + ex, y0 + ey];
  };
  cubic(4, 0, 6, -4, 6, -8);
  cubic(0, -12, -8, -22, -20, -22);
  cubic(-10, 0, -18, 8, -18, 18);
  points.push([x, y + 12]);
  return points;
}

function inside(polygon, px, py) {
  let hit = false;
  for (let i = 0, j = polygon.length - 1; i < polygon.length; j = i++) {
    const [xi, yi] = polygon[i], [xj, yj] = polygon[j];
    if (yi > py !== yj > py && px < ((xj - xi) * (py - yi)) / (yj - yi) + xi) hit = !hit;
  }
  return hit;
}

function inRoundedSquare(x, y) {
  const r = 24, cx = Math.min(Math.max(x, r), 120 - r), cy = Math.min(Math.max(y, r), 120 - r);
  return x >= 0 && x <= 120 && y >= 0 && y <= 120 && (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
}

const shape = roundedShape();

// The colour (premultiplied-free RGBA, 0..1) at one point of the 120-unit grid, shapes painted in order.
function paint(x, y) {
  if (!inRoundedSquare(x, y)) return null;
  let rgb = PRIMARY.map((c) => c / 255);
  const over = (colour, alpha) => (rgb = rgb.map((c, i) => c * (1 - alpha) + (colour[i] / 255) * alpha));
  if (((x - 60) / 30) ** 2 + ((y - 66) / 32) ** 2 <= 1) over(WHITE, 0.25);
  if (inside(shape, x, y)) over(WHITE, 1);
  if ((x - 50) ** 2 + (y - 54) ** 2 <= 36) over(PRIMARY, 1);
  return rgb;
}

const rows = [];
for (let py = 0; py < SIZE; py++) {
  const row = Buffer.alloc(1 + SIZE * 4); // filter byte 0, then RGBA
  for (let px = 0; px < SIZE; px++) {
    let covered = 0;
    const sum = [0, 0, 0];
    for (let sy = 0; sy < SAMPLES; sy++) {
      for (let sx = 0; sx < SAMPLES; sx++) {
        const x = ((px + (sx + 0.5) / SAMPLES) * 120) / SIZE, y = ((py + (sy + 0.5) / SAMPLES) * 120) / SIZE;
        const rgb = paint(x, y);
        if (!rgb) continue;
        covered++;
        rgb.forEach((c, i) => (sum[i] += c));
      }
    }
    if (covered === 0) continue;
    const o = 1 + px * 4;
    for (let i = 0; i < 3; i++) row[o + i] = Math.round((sum[i] / covered) * 255);
    row[o + 3] = Math.round((covered / (SAMPLES * SAMPLES)) * 255);
  }
  rows.push(row);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8; // bit depth
header[9] = 6; // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk("IHDR", header),
  chunk("IDAT", deflateSync(Buffer.concat(rows), { level: 9 })),
  chunk("IEND", Buffer.alloc(0)),
]);
const out = new URL("../src/assets/logo-128.png", import.meta.url);
writeFileSync(out, png);
console.log(`${out.pathname}: ${png.length} bytes`);
