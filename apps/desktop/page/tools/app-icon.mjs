// Draws the application icon (an orange rounded square holding a white
// monitor) as a PNG, so the program's icon is built from this text rather
// than kept as an opaque file. Coverage is sampled 4 x 4 per pixel.
import { deflateSync } from 'node:zlib';

const ORANGE = [0xff, 0x6a, 0x00];
const WHITE = [0xff, 0xff, 0xff];

function insideRoundRect(x, y, left, top, right, bottom, radius) {
  if (x < left || x > right || y < top || y > bottom) return false;
  const cx = Math.min(Math.max(x, left + radius), right - radius);
  const cy = Math.min(Math.max(y, top + radius), bottom - radius);
  return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2;
}

// Shapes in a 24-unit box, as the page's line icons are drawn.
function shade(x, y) {
  if (!insideRoundRect(x, y, 0, 0, 24, 24, 5.5)) return null;
  const screenOuter = insideRoundRect(x, y, 4, 5, 20, 15.5, 1.6);
  const screenInner = insideRoundRect(x, y, 5.4, 6.4, 18.6, 14.1, 0.6);
  const stand = (x >= 11.3 && x <= 12.7 && y >= 15.5 && y <= 18.2)
    || insideRoundRect(x, y, 8, 17.6, 16, 19, 0.7);
  return (screenOuter && !screenInner) || stand ? WHITE : ORANGE;
}

function crc32(bytes) {
  let crc = ~0;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return ~crc >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

export function drawAppIcon(size) {
  const rows = Buffer.alloc(size * (size * 4 + 1));
  const samples = 4;
  for (let py = 0; py < size; py++) {
    const row = py * (size * 4 + 1);
    for (let px = 0; px < size; px++) {
      let r = 0; let g = 0; let b = 0; let covered = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const colour = shade(((px + (sx + 0.5) / samples) * 24) / size,
            ((py + (sy + 0.5) / samples) * 24) / size);
          if (!colour) continue;
          r += colour[0]; g += colour[1]; b += colour[2]; covered++;
        }
      }
      const at = row + 1 + px * 4;
      if (covered) {
        rows[at] = Math.round(r / covered);
        rows[at + 1] = Math.round(g / covered);
        rows[at + 2] = Math.round(b / covered);
      }
      rows[at + 3] = Math.round((covered * 255) / (samples * samples));
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
  ]);
}
