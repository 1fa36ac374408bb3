'use strict';

// Differential fuzzer of the add-on's own decoding of plain PNGs: each case
// is a plain 8-bit PNG from the corpus with its image data mutated (bits
// flipped, the stream cut or lengthened, rows re-compressed with other
// filter bytes or lengths, the header's size or type changed, the data split
// into IDAT chunks at random) and every chunk checksum made right again, so
// that the add-on's decoder reads it. The same file with a text chunk after
// the image data goes to libvips's loader. The two must agree: both fail, or
// both give the same pixels. The one difference allowed is a stream that
// zlib refuses but that inflates to the rows with the right checksum, which
// the add-on then decodes: counted as "decoded by the add-on only".
//
//   node tools/png-differential.js [--cases 10000] [--seed 1] [--out DIR]
//
// Run it under scripts/test-asan's environment to look for memory faults
// too. Exits 1 when the two disagree, writing those cases under --out.

const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');
const zlib = require('node:zlib');

const vorel = require('../lib');
const { corpus } = require('../test/corpus');
const { pngChunk } = require('../test/hostile');

const { values } = parseArgs({
  options: {
    cases: { type: 'string', default: '10000' },
    seed: { type: 'string', default: '1' },
    out: { type: 'string', default: 'build/png-differential' },
  },
});
const N = Number(values.cases);

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function chunks(png) {
  const list = [];
  for (let p = SIGNATURE.length; p + 12 <= png.length; p += 12 + png.readUInt32BE(p)) {
    const length = png.readUInt32BE(p);
    list.push({ type: png.toString('latin1', p + 4, p + 8), data: png.subarray(p + 8, p + 8 + length) });
  }
  return list;
}

// A PNG of `list`, every checksum right.
const build = (list) => Buffer.concat([SIGNATURE, ...list.map(({ type, data }) => pngChunk(type, data))]);

// The same cases for the same seed.
let seed = Number(values.seed);
const rnd = (n) => {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed % n;
};

// Plain 8-bit grey, grey and alpha, RGB and RGBA, every filter type.
const dir = corpus('png/pngsuite');
const sources = fs
  .readdirSync(dir)
  .filter((name) => /n[0246][ga]?c?08\.png$|^f0[0-4]n[02]/.test(name))
  .map((name) => fs.readFileSync(path.join(dir, name)));

const END = { type: 'IEND', data: Buffer.alloc(0) };
// A chunk after the image data: libvips's loader reads such a file.
const TEXT = { type: 'tEXt', data: Buffer.from('k\0v', 'latin1') };

// The plain file of one case and the same file for libvips's loader.
function mutate(source) {
  const [header, ...rest] = chunks(source);
  const ihdr = Buffer.from(header.data);
  const data = Buffer.concat(rest.filter((c) => c.type === 'IDAT').map((c) => c.data));
  let stream = Buffer.from(data);
  switch (rnd(8)) {
    case 0:
      for (let i = rnd(4) + 1; i > 0; i--) stream[rnd(stream.length)] ^= 1 << rnd(8);
      break;
    case 1:
      stream = stream.subarray(0, rnd(stream.length));
      break;
    case 2:
      stream = Buffer.concat([stream, Buffer.from([rnd(256), rnd(256), rnd(256)])]);
      break;
    case 3: {
      // Rows changed, cut or lengthened, compressed again.
      let rows = zlib.inflateSync(data);
      for (let i = rnd(6) + 1; i > 0; i--) rows[rnd(rows.length)] = rnd(256);
      if (rnd(3) === 0) rows = rows.subarray(0, rows.length - rnd(10));
      if (rnd(3) === 0) rows = Buffer.concat([rows, Buffer.alloc(rnd(10) + 1)]);
      stream = zlib.deflateSync(rows, { level: rnd(10) });
      break;
    }
    case 4:
      ihdr.writeUInt32BE(Math.max(0, ihdr.readUInt32BE(0) + rnd(5) - 2), 0);
      break;
    case 5:
      ihdr.writeUInt32BE(Math.max(0, ihdr.readUInt32BE(4) + rnd(5) - 2), 4);
      break;
    case 6:
      ihdr[8 + rnd(5)] = rnd(256);
      break;
    default: {
      // Another filter type on the first row, valid or not.
      const rows = zlib.inflateSync(data);
      rows[0] = rnd(6);
      stream = zlib.deflateSync(rows);
    }
  }
  const pieces = [];
  for (let p = 0; p < stream.length; ) {
    const length = Math.min(stream.length - p, 1 + rnd(stream.length + 1));
    pieces.push({ type: 'IDAT', data: stream.subarray(p, p + length) });
    p += length;
  }
  if (pieces.length === 0) pieces.push({ type: 'IDAT', data: Buffer.alloc(0) });
  const head = { type: 'IHDR', data: ihdr };
  return [build([head, ...pieces, END]), build([head, ...pieces, TEXT, END])];
}

async function decode(png) {
  try {
    const { data, info } = await vorel.transform(png, { format: 'raw' });
    return { ok: true, size: `${info.width}x${info.height}x${info.channels}`, data };
  } catch (error) {
    return { ok: false, message: error.message };
  }
}

(async () => {
  let decoded = 0;
  let addonOnly = 0;
  let disagreements = 0;
  for (let i = 0; i < N; i++) {
    const [plain, other] = mutate(sources[rnd(sources.length)]);
    const [ours, loader] = await Promise.all([decode(plain), decode(other)]);
    if (ours.ok) decoded++;
    if (ours.ok && !loader.ok) {
      addonOnly++;
    } else if (ours.ok !== loader.ok || (ours.ok && (ours.size !== loader.size || !ours.data.equals(loader.data)))) {
      disagreements++;
      fs.mkdirSync(values.out, { recursive: true });
      fs.writeFileSync(path.join(values.out, `case-${i}.png`), plain);
      console.log(`case ${i}: add-on ${ours.size ?? ours.message}; loader ${loader.size ?? loader.message}`);
    }
  }
  console.log(`${N} cases, ${decoded} decoded, ${addonOnly} decoded by the add-on only, ${disagreements} disagreements`);
  process.exitCode = disagreements === 0 ? 0 : 1;
})();
