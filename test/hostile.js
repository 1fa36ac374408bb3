'use strict';

// Hostile images made at test time: real corpus files with patched headers
// (pixel bombs), and small hand-built files with many pages or deep nesting.
// Shared by the hostile-input tests and the fuzzer.

const fs = require('node:fs');
const zlib = require('node:zlib');

const { corpus } = require('./native');

function u32be(value) {
  const bytes = Buffer.alloc(4);
  bytes.writeUInt32BE(value);
  return bytes;
}

// One PNG chunk: length, type, data and its checksum.
function pngChunk(type, data) {
  const typed = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  return Buffer.concat([u32be(data.length), typed, u32be(zlib.crc32(typed))]);
}

// An 8-bit grey PNG whose IHDR declares width x height, with the pixel data
// of the 32x32 original: the header passes, the pixels run out.
function pngDeclaring(width, height) {
  const original = fs.readFileSync(corpus('png/pngsuite/basn0g08.png'));
  const ihdr = Buffer.from(original.subarray(16, 29));
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  return Buffer.concat([original.subarray(0, 8), pngChunk('IHDR', ihdr), original.subarray(33)]);
}

// A baseline JPEG whose frame header declares width x height (at most 65535).
function jpegDeclaring(width, height) {
  const bytes = Buffer.from(fs.readFileSync(corpus('jpeg/baseline-420-testorig.jpg')));
  const frame = bytes.indexOf(Buffer.from([0xff, 0xc0]));
  bytes.writeUInt16BE(height, frame + 5);
  bytes.writeUInt16BE(width, frame + 7);
  return bytes;
}

// An animated WebP whose extended header declares a width x height canvas
// (each at most 2^24).
function webpDeclaring(width, height) {
  const bytes = Buffer.from(fs.readFileSync(corpus('webp/anim-alpha.webp')));
  bytes.writeUIntLE(width - 1, 24, 3);
  bytes.writeUIntLE(height - 1, 27, 3);
  return bytes;
}

function svg(attributes, body) {
  return Buffer.from(`<svg xmlns="http://www.w3.org/2000/svg" ${attributes}>${body}</svg>`);
}

// An SVG that declares a width x height canvas over a tiny drawing.
function svgDeclaring(width, height) {
  return svg(`width="${width}" height="${height}" viewBox="0 0 ${width} ${height}"`, '<rect width="10" height="10"/>');
}

// An SVG of `depth` nested groups around one rectangle.
function nestedSvg(depth) {
  return svg('width="16" height="16"', `${'<g>'.repeat(depth)}<rect width="8" height="8"/>${'</g>'.repeat(depth)}`);
}

// An SVG of `count` small rectangles.
function hugeSvg(count) {
  const rects = [];
  for (let i = 0; i < count; i++) {
    rects.push(`<rect x="${i % 64}" y="${(i >> 6) % 64}" width="1" height="1" fill="#${(i % 4096).toString(16).padStart(3, '0')}"/>`);
  }
  return svg('width="64" height="64"', rects.join(''));
}

// A GIF of `pages` frames of width x height (at most 65535 each), each frame
// coding one pixel of its own colour index and leaving the rest to the
// decoder.
function gif(width, height, pages) {
  const header = Buffer.alloc(13);
  header.write('GIF89a', 'latin1');
  header.writeUInt16LE(width, 6);
  header.writeUInt16LE(height, 8);
  header[10] = 0xf1; // a global palette of four colours
  const palette = Buffer.from([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255]);
  const loop = Buffer.from('!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00', 'latin1');
  const frames = [];
  for (let i = 0; i < pages; i++) {
    const control = Buffer.from([0x21, 0xf9, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00]);
    const descriptor = Buffer.alloc(10);
    descriptor[0] = 0x2c;
    descriptor.writeUInt16LE(width, 5);
    descriptor.writeUInt16LE(height, 7);
    // LZW codes of 3 bits: clear (4), the colour index, end (5).
    const data = Buffer.from([0x02, 0x02, 0x44 | ((i % 4) << 3), 0x01, 0x00]);
    frames.push(control, descriptor, data);
  }
  return Buffer.concat([header, palette, loop, ...frames, Buffer.from(';')]);
}

// A one-page PDF whose page strokes one path of `segments` line segments:
// the renderer draws it in one call that no time-out can interrupt.
function pdfPaths(segments) {
  const moves = [];
  for (let i = 0; i < segments; i++) {
    moves.push(`${(i * 7) % 600} ${(i * 13) % 780} l`);
  }
  const content = zlib.deflateSync(`0.1 w 0 0 m ${moves.join(' ')} S`);
  const objects = [
    Buffer.from('<< /Type /Catalog /Pages 2 0 R >>'),
    Buffer.from('<< /Type /Pages /Kids [3 0 R] /Count 1 >>'),
    Buffer.from('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>'),
    Buffer.concat([
      Buffer.from(`<< /Length ${content.length} /Filter /FlateDecode >>\nstream\n`), content, Buffer.from('\nendstream'),
    ]),
  ];
  const parts = [Buffer.from('%PDF-1.4\n')];
  const offsets = [];
  let length = parts[0].length;
  objects.forEach((object, index) => {
    offsets.push(length);
    const part = Buffer.concat([Buffer.from(`${index + 1} 0 obj\n`), object, Buffer.from('\nendobj\n')]);
    parts.push(part);
    length += part.length;
  });
  const xref = offsets.map((offset) => `${String(offset).padStart(10, '0')} 00000 n \n`).join('');
  parts.push(Buffer.from(`xref\n0 5\n0000000000 65535 f \n${xref}trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`));
  return Buffer.concat(parts);
}

// An ASCII PGM declaring width x height that holds a few samples only:
// reading it runs through every missing one.
function pgmDeclaring(width, height) {
  return Buffer.from(`P2\n${width} ${height}\n100\n${'1 2 3 4 5 6 7 8 9 10 '.repeat(10)}`);
}

// An 8-bit run-length BMP of width x height in one colour: a few bytes a
// row that ImageMagick (no other loader reads BMP) expands into its pixel
// cache at 8 bytes a pixel, for the header as well.
function bmpRuns(width, height) {
  const row = [];
  for (let x = 0; x < width; x += 255) {
    row.push(Math.min(255, width - x), 1);
  }
  row.push(0, 0);
  const data = Buffer.concat([...Array.from({ length: height }, () => Buffer.from(row)), Buffer.from([0, 1])]);
  const header = Buffer.alloc(54);
  header.write('BM', 0, 'latin1');
  header.writeUInt32LE(54 + 1024 + data.length, 2);
  header.writeUInt32LE(54 + 1024, 10);
  header.writeUInt32LE(40, 14);
  header.writeInt32LE(width, 18);
  header.writeInt32LE(height, 22);
  header.writeUInt16LE(1, 26);
  header.writeUInt16LE(8, 28);
  header.writeUInt32LE(1, 30);
  header.writeUInt32LE(data.length, 34);
  header.writeUInt32LE(256, 46);
  return Buffer.concat([header, Buffer.alloc(1024, 255), data]);
}

// The corpus's Rice-compressed FITS file with a run of tile data cut out:
// libvips's FITS loader reads out of bounds on it.
function corruptFits() {
  const whole = fs.readFileSync(corpus('fits/m13-rice.fits'));
  return Buffer.concat([whole.subarray(0, 52186), whole.subarray(52548)]);
}

module.exports = {
  pngChunk,
  pngDeclaring,
  jpegDeclaring,
  webpDeclaring,
  svgDeclaring,
  nestedSvg,
  hugeSvg,
  gif,
  pdfPaths,
  pgmDeclaring,
  bmpRuns,
  corruptFits,
};
