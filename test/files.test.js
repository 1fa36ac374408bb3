'use strict';

// Output to files: the format chosen from formatOut, the file name and the
// input, tiled pyramids as directories and zips, the reported size, and
// paths that cannot be written.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const vorel = require('../lib/native');
const api = require('../lib');
const { pipeline, metadata, pixels } = require('./native');
const { zipEntries } = require('./zip');

const corpusFile = require('./corpus').corpus;
const corpus = (name) => ({ file: corpusFile(name) });
const canvas = (createChannels, createBackground) => ({
  createChannels,
  createWidth: 40,
  createHeight: 30,
  createPageHeight: 0,
  createBackground,
});
const rgb = canvas(3, [200, 100, 50, 255]);
const rgba = canvas(4, [200, 100, 50, 128]);

let dir;
before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-files-'));
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// Every test writes into a directory of its own.
let count = 0;
function place(name) {
  const folder = path.join(dir, String(count++));
  fs.mkdirSync(folder);
  return path.join(folder, name);
}

// Files and folders below `folder`, relative and sorted; folders end in "/".
function tree(folder) {
  return fs
    .readdirSync(folder, { recursive: true, withFileTypes: true })
    .map((entry) => {
      const name = path.relative(folder, path.join(entry.parentPath, entry.name));
      return entry.isDirectory() ? `${name}/` : name;
    })
    .sort();
}

describe('format of a file', () => {
  // [file name, options, format reported, format libvips reads back]
  const cases = [
    ['a.png', { input: rgb }, 'png', 'png'],
    ['a.JPG', { input: rgb }, 'jpeg', 'jpeg'],
    ['a.webp', { input: corpus('jpeg/grey-hopper.jpg') }, 'webp', 'webp'],
    ['a.tif', { input: rgb }, 'tiff', 'tiff'],
    ['a.gif', { input: rgb }, 'gif', 'gif'],
    ['a.avif', { input: rgb }, 'heif', 'heif'],
    ['a.jxl', { input: rgb }, 'jxl', 'jxl'],
    ['a.jp2', { input: rgb }, 'jp2', 'jp2'],
    ['a.v', { input: rgb }, 'v', 'vips'],
    ['a.vips', { input: rgb, formatOut: 'v' }, 'v', 'vips'],
    // An explicit format wins over the suffix.
    ['a.jpg', { input: rgb, formatOut: 'png' }, 'png', 'png'],
    ['a.png', { input: rgb, formatOut: 'jpeg' }, 'jpeg', 'jpeg'],
    // A suffix that names no format leaves the choice to the input.
    ['a.out', { input: corpus('gif/interlaced.gif') }, 'gif', 'gif'],
    ['a.Png', { input: corpus('gif/interlaced.gif') }, 'gif', 'gif'],
    ['a', { input: corpus('jpeg/grey-hopper.jpg') }, 'jpeg', 'jpeg'],
  ];
  test('format v is libvips\'s native format whatever the file name, and so is a .v input matched', async () => {
    const magic = ['08f2a6b6', 'b6a6f208'];
    const source = place('source.v');
    await pipeline({ input: rgb, fileOut: source, formatOut: 'v' });
    for (const [name, options] of [
      ['native.out', { input: rgb, formatOut: 'v' }],
      ['native.png', { input: rgb, formatOut: 'v' }],
      ['matched.out', { input: { file: source }, formatOut: 'input' }],
    ]) {
      const fileOut = place(name);
      const { info } = await pipeline({ ...options, fileOut });
      assert.equal(info.format, 'v', name);
      assert.ok(magic.includes(fs.readFileSync(fileOut).subarray(0, 4).toString('hex')), `${name} starts with the magic`);
      assert.equal((await metadata({ file: fileOut })).format, 'vips', name);
    }
  });

  for (const [name, options, format, read] of cases) {
    test(`${name} ${options.formatOut ?? ''}`, async () => {
      const fileOut = place(name);
      const result = await pipeline({ ...options, fileOut });
      assert.equal(result.data, undefined, 'no data for a file');
      assert.equal(result.info.format, format);
      assert.equal(result.info.size, fs.statSync(fileOut).size);
      assert.equal((await metadata({ file: fileOut })).format, read);
    });
  }

  const failures = [
    ['a.out', { input: corpus('pdf/letter-1-page.pdf') }],
    ['a.out', { input: rgb }],
    ['a.raw', { input: rgb, formatOut: 'raw' }],
    ['a.png', { input: rgb, formatOut: 'bogus' }],
  ];
  for (const [name, options] of failures) {
    test(`${name} ${options.formatOut ?? ''} cannot be written`, async () => {
      const fileOut = place(name);
      await assert.rejects(pipeline({ ...options, fileOut }), { message: `Unsupported output format ${fileOut}` });
      assert.deepEqual(fs.readdirSync(path.dirname(fileOut)), []);
    });
  }
});

describe('tiled pyramids', () => {
  const levels = ['0/', '1/', '2/', '3/', '4/', '5/', '6/'];

  test('a .dzi name gives that file and a folder of tiles beside it', async () => {
    const fileOut = place('p.dzi');
    const { info } = await pipeline({ input: rgb, fileOut, formatOut: 'bogus' });
    assert.equal(info.format, 'dz');
    assert.equal('size' in info, false, 'a directory tree has no size');
    const folder = path.dirname(fileOut);
    assert.deepEqual(
      tree(folder).filter((name) => !name.includes('/') || name.endsWith('/')),
      ['p.dzi', 'p_files/', ...levels.map((level) => `p_files/${level}`)],
    );
    assert.match(fs.readFileSync(fileOut, 'utf8'), /<Image /);
    assert.ok(fs.existsSync(path.join(folder, 'p_files/6/0_0.jpeg')));
  });

  const names = [
    ['a name without suffix and formatOut dz', 'q', { formatOut: 'dz' }],
    ['a .dzi name and formatOut v', 'q.dzi', { formatOut: 'v' }],
  ];
  for (const [name, file, options] of names) {
    test(name, async () => {
      const fileOut = place(file);
      const { info } = await pipeline({ input: rgb, fileOut, ...options });
      assert.equal(info.format, 'dz');
      assert.equal('size' in info, false);
      assert.deepEqual(fs.readdirSync(path.dirname(fileOut)).sort(), ['q.dzi', 'q_files']);
    });
  }

  for (const suffix of ['zip', 'szi', 'ZIP']) {
    test(`a .${suffix} name gives one zip file, whatever the container asked`, async () => {
      const fileOut = place(`z.${suffix}`);
      const { info } = await pipeline({ input: rgb, fileOut, tileContainer: 'fs' });
      assert.equal(info.format, 'dz');
      assert.equal(info.size, fs.statSync(fileOut).size);
      assert.deepEqual(fs.readdirSync(path.dirname(fileOut)), [`z.${suffix}`]);
      const entries = zipEntries(fs.readFileSync(fileOut));
      assert.ok(entries.includes('z.dzi'));
      assert.ok(entries.includes('z_files/0/0_0.jpeg'));
    });
  }

  // The tile options, through transform() as a user gives them.
  const solid = (channels, background) => ({ create: { width: 40, height: 30, channels, background } });
  const publicRgb = solid(3, [200, 100, 50]);
  const publicRgba = solid(4, [200, 100, 50, 128]);

  // Channels and alpha report what the tiles hold.
  const tiles = [
    ['jpeg tiles by default', publicRgba, undefined, 'jpeg', 3, false],
    ['jpeg tiles', publicRgba, 'jpeg', 'jpeg', 3, false],
    ['png tiles', publicRgba, 'png', 'png', 4, true],
    ['webp tiles', publicRgba, 'webp', 'webp', 4, true],
    ['png tiles of an opaque image', publicRgb, 'png', 'png', 3, false],
  ];
  for (const [name, input, format, extension, channels, hasAlpha] of tiles) {
    test(name, async () => {
      const file = place('t.dzi');
      const info = await api.transform(input, { file, tile: { format } });
      assert.deepEqual([info.channels, info.hasAlpha], [channels, hasAlpha]);
      const tile = await api.metadata(path.join(path.dirname(file), `t_files/6/0_0.${extension}`));
      assert.deepEqual([tile.format, tile.channels, tile.hasAlpha], [extension, channels, hasAlpha]);
    });
  }

  // [name, work, tile of the full-size level, what it reads back as]
  const tileOptions = [
    ['jpeg progressive', { jpeg: { progressive: true } }, '0_0.jpeg', { isProgressive: true, chromaSubsampling: '4:2:0' }],
    ['jpeg 4:4:4', { jpeg: { chromaSubsampling: '4:4:4' } }, '0_0.jpeg', { chromaSubsampling: '4:4:4' }],
    ['png interlaced', { tile: { format: 'png' }, png: { progressive: true } }, '0_0.png', { isProgressive: true }],
    ['png palette', { tile: { format: 'png' }, png: { palette: true } }, '0_0.png', { isPalette: true }],
    ['size', { tile: { size: 16 } }, '2_1.jpeg', { width: 8, height: 14 }],
    ['angle', { tile: { angle: 90 } }, '0_0.jpeg', { width: 30, height: 40 }],
  ];
  for (const [name, work, tile, expected] of tileOptions) {
    test(`tile option: ${name}`, async () => {
      const file = place('o.dzi');
      await api.transform(publicRgb, { file, ...work });
      const meta = await api.metadata(path.join(path.dirname(file), 'o_files/6', tile));
      for (const [key, value] of Object.entries(expected)) {
        assert.equal(meta[key], value, key);
      }
    });
  }

  const layouts = [
    ['dz', 'l_files/0/0_0.jpeg'],
    ['google', 'l/0/0/0.jpg'],
  ];
  for (const [layout, tile] of layouts) {
    test(`${layout} layout names its jpeg tiles ${path.extname(tile)}`, async () => {
      const file = place('l');
      await api.transform(publicRgb, { file, format: 'dz', tile: { layout } });
      assert.ok(tree(path.dirname(file)).includes(tile));
    });
  }

  const depths = [
    [undefined, levels],
    ['onepixel', levels],
    ['onetile', ['0/']],
    ['one', ['0/']],
  ];
  for (const [depth, expected] of depths) {
    test(`depth ${depth ?? 'by default'}`, async () => {
      const file = place('d.dzi');
      await api.transform(publicRgb, { file, tile: { depth } });
      const folder = path.join(path.dirname(file), 'd_files');
      assert.deepEqual(tree(folder).filter((name) => /^\d+\/$/.test(name)), expected);
    });
  }

  // Tiles of the google layout are always whole: the background fills them.
  const backgrounds = [
    ['an opaque image uses three of the four values', publicRgb, [0, 255, 0, 255], [0, 255, 0]],
    ['an image with alpha uses all four', publicRgba, [0, 0, 255, 0], [0, 0, 255, 0]],
  ];
  for (const [name, input, background, expected] of backgrounds) {
    test(name, async () => {
      const file = place('g');
      await api.transform(input, { file, format: 'dz', tile: { layout: 'google', format: 'png', background } });
      const { data, info } = await pixels(fs.readFileSync(path.join(file, '0/0/0.png')));
      assert.deepEqual([info.width, info.height, info.channels], [256, 256, expected.length]);
      const at = (x, y) => [...data.subarray((y * 256 + x) * info.channels, (y * 256 + x + 1) * info.channels)];
      const own = [...input.create.background, 255].slice(0, info.channels);
      assert.deepEqual(at(0, 0), own);
      assert.deepEqual(at(200, 200), expected);
    });
  }

  test('an unknown container fails', async () => {
    await assert.rejects(pipeline({ input: rgb, fileOut: place('c.dzi'), tileContainer: 'bogus' }), {
      message: 'Unsupported value of tileContainer',
    });
  });

  test('an opaque image needs a tile background', async () => {
    await assert.rejects(pipeline({ input: rgb, fileOut: place('e.dzi'), tileBackground: [] }), {
      message: 'Expected a background colour for the tiles',
    });
  });
});

describe('paths that cannot be written', () => {
  let blocker;
  before(() => {
    blocker = place('file');
    fs.writeFileSync(blocker, '');
  });

  for (const name of ['x.png', 'x.jpg', 'x.v', 'x.dzi', 'x.zip', 'x.szi']) {
    test(name, async () => {
      const fileOut = path.join(blocker, name);
      const rejected = await pipeline({ input: rgb, fileOut }).then(
        () => assert.fail('reported success'),
        (error) => error,
      );
      assert.ok(rejected.message.includes(blocker), rejected.message);
      assert.doesNotMatch(rejected.message, /\s$/);
      assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
    });
  }
});
