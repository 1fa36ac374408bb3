'use strict';

// Bench inputs, generated once into cache/ from the real photos of the
// development root (JPEG XL wallpapers): 64 distinct JPEG photos, one
// 6000x4000 JPEG and one PNG with alpha, none with metadata (no colour
// profile to convert). Returns their paths and sizes.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const SOURCES = ['/usr/share/backgrounds/budgie', '/usr/share/backgrounds/gnome'];
const VERSION = '2';
const PHOTOS = 64;

const vips = (...args) => execFileSync('vips', args, { stdio: ['ignore', 'ignore', 'inherit'] });
const field = (file, name) => execFileSync('vipsheader', ['-f', name, file], { encoding: 'utf8' }).trim();
const header = (file, name) => Number(field(file, name));
const size = (file) => ({ file, width: header(file, 'width'), height: header(file, 'height') });

// The 8-bit, three-band photos of the first folder that has enough, in name
// order.
function sources() {
  for (const dir of SOURCES) {
    if (!fs.existsSync(dir)) {
      continue;
    }
    const files = fs
      .readdirSync(dir)
      .filter((name) => name.endsWith('.jxl'))
      .sort()
      .map((name) => path.join(dir, name))
      .filter((file) => field(file, 'format').includes('UCHAR') && header(file, 'bands') === 3);
    if (files.length >= 8) {
      return files;
    }
  }
  throw new Error(`no photos found in ${SOURCES.join(' or ')}: run through scripts/devenv`);
}

function generate(dir) {
  const tmp = path.join(dir, 'tmp');
  fs.mkdirSync(path.join(dir, 'photos'), { recursive: true });
  fs.mkdirSync(tmp, { recursive: true });
  const originals = sources().map(size);
  const jpeg = (q) => `[Q=${q},subsample_mode=on,keep=none]`;

  // Three variants of each photo: as it is, mirrored and cropped, turned to
  // portrait; each at its own quality so that no two files share bytes.
  const photos = [];
  for (let i = 0; photos.length < PHOTOS; i++) {
    const source = originals[i % originals.length];
    const variant = Math.floor(i / originals.length) % 3;
    const out = path.join(dir, 'photos', `${String(photos.length).padStart(2, '0')}.jpg`);
    const v = path.join(tmp, 'step.v');
    if (variant === 0) {
      vips('copy', source.file, out + jpeg(90));
    } else if (variant === 1) {
      vips('flip', source.file, v, 'horizontal');
      vips('crop', v, out + jpeg(88), '120', '80', String(source.width - 240), String(source.height - 160));
    } else {
      vips('rot', source.file, out + jpeg(92), 'd90');
    }
    photos.push(out);
  }

  // The large JPEG: a 3:2 photo scaled to 6000x4000, or any photo cropped
  // to 3:2 first.
  const wide = originals.find((o) => o.width * 2 === o.height * 3) ?? originals[0];
  const v = path.join(tmp, 'step.v');
  const cropHeight = Math.round((wide.width * 2) / 3);
  if (cropHeight <= wide.height) {
    vips('crop', wide.file, v, '0', String((wide.height - cropHeight) >> 1), String(wide.width), String(cropHeight));
  } else {
    const cropWidth = Math.round((wide.height * 3) / 2);
    vips('crop', wide.file, v, String((wide.width - cropWidth) >> 1), '0', String(cropWidth), String(wide.height));
  }
  const large = path.join(dir, 'large.jpg');
  vips('resize', v, large + jpeg(90), String(6000 / header(v, 'width')), '--vscale', String(4000 / header(v, 'height')));

  // A photo with an alpha band that varies across it: its own luminance.
  const base = originals[1].file;
  const grey = path.join(tmp, 'grey.v');
  vips('colourspace', base, grey, 'b-w');
  const alpha = path.join(dir, 'alpha.png');
  vips('bandjoin', `${base} ${grey}`, `${alpha}[keep=none]`);

  fs.rmSync(tmp, { recursive: true, force: true });
  return { photos: photos.map(size), large: size(large), alpha: size(alpha) };
}

module.exports = function inputs(cache) {
  const dir = path.join(cache, 'inputs');
  const manifest = path.join(dir, 'manifest.json');
  try {
    const saved = JSON.parse(fs.readFileSync(manifest, 'utf8'));
    if (saved.version === VERSION) {
      return saved;
    }
  } catch {
    // Not generated yet.
  }
  fs.rmSync(dir, { recursive: true, force: true });
  process.stderr.write('bench: generating inputs (once)\n');
  const made = { version: VERSION, ...generate(dir) };
  fs.writeFileSync(manifest, JSON.stringify(made, null, 1));
  return made;
};
