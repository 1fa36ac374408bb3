'use strict';

// Output to files: the format chosen from the format asked for, the file
// name and the input, tiled pyramids as directories and zips, the reported size, and
// paths that cannot be written.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const api = require('../lib');
const { pipeline } = require('./native');
const { transformRaw } = require('./fixtures');
const { zipEntries } = require('./zip');

const corpusFile = require('./corpus').corpus;
const canvas = (createChannels, createBackground) => ({
  createChannels,
  createWidth: 40,
  createHeight: 30,
  createPageHeight: 0,
  createBackground,
});
const rgb = canvas(3, [200, 100, 50, 255]);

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
  const rgbInput = { create: { width: 40, height: 30, channels: 3, background: [200, 100, 50] } };
  const gif = corpusFile('gif/interlaced.gif');
  // [file name, input, work, format reported, media type, format libvips reads back]
  const cases = [
    ['a.png', rgbInput, {}, 'png', 'image/png', 'png'],
    ['a.JPG', rgbInput, {}, 'jpeg', 'image/jpeg', 'jpeg'],
    ['a.webp', corpusFile('jpeg/grey-hopper.jpg'), {}, 'webp', 'image/webp', 'webp'],
    ['a.tif', rgbInput, {}, 'tiff', 'image/tiff', 'tiff'],
    ['a.gif', rgbInput, {}, 'gif', 'image/gif', 'gif'],
    ['a.avif', rgbInput, {}, 'heif', 'image/avif', 'heif'],
    ['a.jxl', rgbInput, {}, 'jxl', 'image/jxl', 'jxl'],
    ['a.jp2', rgbInput, {}, 'jp2', 'image/jp2', 'jp2'],
    ['a.v', rgbInput, {}, 'v', 'application/octet-stream', 'vips'],
    ['a.vips', rgbInput, { format: 'v' }, 'v', 'application/octet-stream', 'vips'],
    // The suffix is read whatever its case.
    ['a.Png', gif, {}, 'png', 'image/png', 'png'],
    // An explicit format wins over the suffix.
    ['a.jpg', rgbInput, { format: 'png' }, 'png', 'image/png', 'png'],
    ['a.png', rgbInput, { format: 'jpeg' }, 'jpeg', 'image/jpeg', 'jpeg'],
    // Format "input" leaves the choice to the input, whatever the name.
    ['a.out', gif, { format: 'input' }, 'gif', 'image/gif', 'gif'],
    ['a', corpusFile('jpeg/grey-hopper.jpg'), { format: 'input' }, 'jpeg', 'image/jpeg', 'jpeg'],
  ];
  for (const [name, input, work, format, mediaType, read] of cases) {
    test(`${name} ${work.format ?? ''}`, async () => {
      const file = place(name);
      const info = await api.transform(input, { ...work, file });
      assert.equal(info.data, undefined, 'no data for a file');
      assert.deepEqual([info.format, info.mediaType], [format, mediaType]);
      assert.equal(info.size, fs.statSync(file).size);
      assert.deepEqual(fs.readdirSync(path.dirname(file)), [name]);
      assert.equal((await api.metadata(file)).format, read);
    });
  }

  test('format v is libvips\'s native format whatever the file name, and so is a .v input matched', async () => {
    const magic = ['08f2a6b6', 'b6a6f208'];
    const source = place('source.v');
    await api.transform(rgbInput, { file: source });
    for (const [name, input, format] of [
      ['native.out', rgbInput, 'v'],
      ['native.png', rgbInput, 'v'],
      ['matched.out', source, 'input'],
    ]) {
      const file = place(name);
      const info = await api.transform(input, { file, format });
      assert.equal(info.format, 'v', name);
      assert.ok(magic.includes(fs.readFileSync(file).subarray(0, 4).toString('hex')), `${name} starts with the magic`);
      assert.equal((await api.metadata(file)).format, 'vips', name);
    }
  });

  // [file name, input, work, code, message]
  const failures = [
    ['a.out', rgbInput, {}, 'ERR_INVALID_OPTION', /^Expected file to end in a suffix that names a format/],
    ['a', corpusFile('jpeg/grey-hopper.jpg'), {}, 'ERR_INVALID_OPTION', /^Expected file to end in a suffix that names a format/],
    ['a.png', rgbInput, { format: 'bogus' }, 'ERR_INVALID_OPTION', /^Expected format to be one of /],
    ['a.raw', rgbInput, { format: 'raw' }, 'ERR_INVALID_OPTION', /^Expected format "raw" to be returned as data, not written to file/],
    // Inputs of a format that cannot be written as such.
    ['a.out', corpusFile('pdf/letter-1-page.pdf'), { format: 'input' }, undefined, /^Unsupported output format /],
    ['a.out', rgbInput, { format: 'input' }, undefined, /^Unsupported output format /],
  ];
  for (const [name, input, work, code, message] of failures) {
    test(`${name} ${work.format ?? ''} from ${typeof input === 'string' ? path.basename(input) : 'a canvas'} cannot be written`, async () => {
      const file = place(name);
      const rejected = await api.transform(input, { ...work, file }).then(() => assert.fail('reported success'), (error) => error);
      assert.match(rejected.message, message);
      if (code !== undefined) {
        assert.equal(rejected.code, code);
      }
      if (/^Unsupported/.test(rejected.message)) {
        assert.equal(rejected.message, `Unsupported output format ${file}`);
      }
      assert.deepEqual(fs.readdirSync(path.dirname(file)), []);
    });
  }
});

describe('tiled pyramids', () => {
  const levels = ['0/', '1/', '2/', '3/', '4/', '5/', '6/'];

  const pyramidInput = { create: { width: 40, height: 30, channels: 3, background: [200, 100, 50] } };

  test('a .dzi name gives that file and a folder of tiles beside it', async () => {
    const file = place('p.dzi');
    const info = await api.transform(pyramidInput, { file });
    assert.equal(info.format, 'dz');
    assert.equal('size' in info, false, 'a directory tree has no size');
    assert.equal(info.mediaType, undefined);
    const folder = path.dirname(file);
    assert.deepEqual(
      tree(folder).filter((name) => !name.includes('/') || name.endsWith('/')),
      ['p.dzi', 'p_files/', ...levels.map((level) => `p_files/${level}`)],
    );
    assert.match(fs.readFileSync(file, 'utf8'), /<Image /);
    assert.ok(fs.existsSync(path.join(folder, 'p_files/6/0_0.jpeg')));
  });

  const names = [
    ['a name without suffix and format dz', 'q', { format: 'dz' }],
    // A .dzi name is always a pyramid's index.
    ['a .dzi name and format v', 'q.dzi', { format: 'v' }],
  ];
  for (const [name, file, work] of names) {
    test(name, async () => {
      const target = place(file);
      const info = await api.transform(pyramidInput, { file: target, ...work });
      assert.equal(info.format, 'dz');
      assert.equal('size' in info, false);
      assert.deepEqual(fs.readdirSync(path.dirname(target)).sort(), ['q.dzi', 'q_files']);
    });
  }

  for (const suffix of ['zip', 'szi', 'ZIP']) {
    test(`a .${suffix} name gives one zip file, whatever the container asked`, async () => {
      const file = place(`z.${suffix}`);
      const info = await api.transform(pyramidInput, { file, tile: { container: 'fs' } });
      assert.deepEqual([info.format, info.mediaType], ['dz', 'application/zip']);
      assert.equal(info.size, fs.statSync(file).size);
      assert.deepEqual(fs.readdirSync(path.dirname(file)), [`z.${suffix}`]);
      const entries = zipEntries(fs.readFileSync(file));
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
      const { data, info } = await transformRaw(fs.readFileSync(path.join(file, '0/0/0.png')));
      assert.deepEqual([info.width, info.height, info.channels], [256, 256, expected.length]);
      const at = (x, y) => [...data.subarray((y * 256 + x) * info.channels, (y * 256 + x + 1) * info.channels)];
      const own = [...input.create.background, 255].slice(0, info.channels);
      assert.deepEqual(at(0, 0), own);
      assert.deepEqual(at(200, 200), expected);
    });
  }

  // Values the public options cannot send: the native side refuses them too.
  test('natively, an unknown container fails', async () => {
    await assert.rejects(pipeline({ input: rgb, fileOut: place('c.dzi'), tileContainer: 'bogus' }), {
      message: 'Unsupported value of tileContainer',
    });
  });

  test('natively, an opaque image needs a tile background', async () => {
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
      const file = path.join(blocker, name);
      const rejected = await api.transform({ create: { width: 40, height: 30, channels: 3, background: [200, 100, 50] } }, { file }).then(
        () => assert.fail('reported success'),
        (error) => error,
      );
      assert.equal(rejected.code, 'ERR_UNWRITABLE_OUTPUT');
      assert.ok(rejected.message.includes(blocker), rejected.message);
      assert.doesNotMatch(rejected.message, /\s$/);
      assert.deepEqual(api.counters(), { queue: 0, process: 0 });
    });
  }
});
