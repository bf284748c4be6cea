// Draws the application icons: icons/icon.png (256 px) and icons/icon.ico
// (16, 24, 32, 48, 64 and 256 px, 32 bits per pixel, PNG-compressed entries).
// Run by hand after changing the drawing: node tools/draw-icons.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { encodePNG } from '../page/tools/png.mjs';

const SS = 4; // supersampling per axis

// Shapes in unit coordinates (0..1). Later layers paint over earlier ones.
function layers() {
  const rr = (x, y, r = 0.2) => { // rounded square, corner radius r
    const dx = Math.max(Math.abs(x - 0.5) - (0.5 - r), 0), dy = Math.max(Math.abs(y - 0.5) - (0.5 - r), 0);
    return dx * dx + dy * dy <= r * r;
  };
  const ring = (x, y, cx, cy, ro, ri) => { const d = Math.hypot(x - cx, y - cy); return d <= ro && d >= ri; };
  return [
    // tile: dark, slightly lighter towards the top
    { inside: (x, y) => rr(x * 1.0, y), color: (x, y) => mixc([46, 46, 52], [22, 22, 26], y) },
    // lens ring: warm to cool across the ring
    { inside: (x, y) => ring(x, y, 0.48, 0.47, 0.3, 0.2), color: (x) => mixc([255, 164, 76], [88, 196, 255], (x - 0.18) / 0.6) },
    // tail of the Q: a short bar down to the right
    { inside: (x, y) => { const u = (x - 0.62 + (y - 0.62)) / 2, v = (x - 0.62 - (y - 0.62)) / 2; return u >= -0.02 && u <= 0.14 && Math.abs(v) <= 0.045; }, color: () => [88, 196, 255] },
    // centre dot
    { inside: (x, y) => Math.hypot(x - 0.48, y - 0.47) <= 0.07, color: () => [245, 245, 247] },
  ];
}

function mixc(a, b, t) {
  t = Math.min(1, Math.max(0, t));
  return a.map((v, i) => v + (b[i] - v) * t);
}

export function drawIcon(size) {
  const px = new Uint8Array(size * size * 4);
  const ls = layers();
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let acc = [0, 0, 0, 0];
      for (let sy = 0; sy < SS; sy++) {
        for (let sx = 0; sx < SS; sx++) {
          const u = (x + (sx + 0.5) / SS) / size, v = (y + (sy + 0.5) / SS) / size;
          let c = null;
          for (const l of ls) if (l.inside(u, v)) c = l.color(u, v);
          if (c) { acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1; }
        }
      }
      const i = (y * size + x) * 4;
      if (acc[3]) {
        px[i] = Math.round(acc[0] / acc[3]);
        px[i + 1] = Math.round(acc[1] / acc[3]);
        px[i + 2] = Math.round(acc[2] / acc[3]);
      }
      px[i + 3] = Math.round((acc[3] / (SS * SS)) * 255);
    }
  }
  return encodePNG(size, size, px);
}

export function encodeIco(images) { // [{ size, png }]
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let offset = head.length;
  images.forEach(({ size, png }, k) => {
    const e = 6 + 16 * k;
    head[e] = size >= 256 ? 0 : size;
    head[e + 1] = size >= 256 ? 0 : size;
    head.writeUInt16LE(1, e + 4);  // planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(png.length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += png.length;
  });
  return Buffer.concat([head, ...images.map((i) => i.png)]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = join(fileURLToPath(new URL('..', import.meta.url)), 'icons');
  mkdirSync(dir, { recursive: true });
  const sizes = [16, 24, 32, 48, 64, 256];
  const images = sizes.map((size) => ({ size, png: drawIcon(size) }));
  writeFileSync(join(dir, 'icon.png'), images.at(-1).png);
  writeFileSync(join(dir, 'icon.ico'), encodeIco(images));
  console.log(`icons written to ${dir}`);
}
