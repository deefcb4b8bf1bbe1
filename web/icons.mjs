// The page's icons at the sizes an installed web app asks for (192 and 512 px), made from the
// program's own icon (resources/icons/256.png): the PNG read, resampled and written again with
// node's zlib, so the build needs no image tools.
import {deflateSync, inflateSync} from 'node:zlib';

const kSignature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

const kCrcTable = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) {
    c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) {
    c = kCrcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// RGBA pixels of an 8-bit RGBA PNG without interlacing (as the program's icons are).
export function readPng(file) {
  if (!file.subarray(0, 8).equals(kSignature)) {
    throw new Error('not a PNG');
  }
  let width = 0;
  let height = 0;
  const data = [];
  for (let at = 8; at < file.length;) {
    const length = file.readUInt32BE(at);
    const type = file.toString('latin1', at + 4, at + 8);
    const body = file.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 6 || body[12] !== 0) {
        throw new Error('only 8-bit RGBA PNGs without interlacing are read');
      }
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const left = x >= 4 ? pixels[y * stride + x - 4] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const corner = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0;
      let value = line[x];
      if (filter === 1) {
        value += left;
      } else if (filter === 2) {
        value += up;
      } else if (filter === 3) {
        value += (left + up) >> 1;
      } else if (filter === 4) {
        const p = left + up - corner;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - corner);
        value += pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      pixels[y * stride + x] = value & 0xff;
    }
  }
  return {width, height, pixels};
}

export function writePng({width, height, pixels}) {
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head[8] = 8;
  head[9] = 6;
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; ++y) {
    pixels.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  }
  return Buffer.concat([kSignature, chunk('IHDR', head), chunk('IDAT', deflateSync(raw, {level: 9})),
                        chunk('IEND', Buffer.alloc(0))]);
}

// Each target pixel is the average of the source area it covers (colours weighted by alpha),
// which shrinks without aliasing and grows smoothly enough for an icon.
export function resize(image, size) {
  const {width, height, pixels} = image;
  const out = Buffer.alloc(size * size * 4);
  const sx = width / size;
  const sy = height / size;
  for (let y = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x) {
      // The area, at least one source pixel wide, centred on the target pixel.
      const x0 = Math.min(x * sx, (x + 0.5) * sx - 0.5);
      const y0 = Math.min(y * sy, (y + 0.5) * sy - 0.5);
      const x1 = Math.max((x + 1) * sx, x0 + 1);
      const y1 = Math.max((y + 1) * sy, y0 + 1);
      const sum = [0, 0, 0, 0];
      let weight = 0;
      for (let py = Math.floor(y0); py < Math.ceil(y1); ++py) {
        const wy = Math.min(py + 1, y1) - Math.max(py, y0);
        for (let px = Math.floor(x0); px < Math.ceil(x1); ++px) {
          const wx = Math.min(px + 1, x1) - Math.max(px, x0);
          const cx = Math.min(Math.max(px, 0), width - 1);
          const cy = Math.min(Math.max(py, 0), height - 1);
          const at = (cy * width + cx) * 4;
          const w = wx * wy;
          const alpha = pixels[at + 3] * w;
          sum[0] += pixels[at] * alpha;
          sum[1] += pixels[at + 1] * alpha;
          sum[2] += pixels[at + 2] * alpha;
          sum[3] += alpha;
          weight += w;
        }
      }
      const at = (y * size + x) * 4;
      for (let c = 0; c < 3; ++c) {
        out[at + c] = sum[3] > 0 ? Math.round(sum[c] / sum[3]) : 0;
      }
      out[at + 3] = Math.round(sum[3] / weight);
    }
  }
  return {width: size, height: size, pixels: out};
}
