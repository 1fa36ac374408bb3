'use strict';

// metadata() over real files: what it reports for each format, read by path
// and from a buffer.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { isUtf8 } = require('node:buffer');
const fs = require('node:fs');
const zlib = require('node:zlib');

const vorel = require('../lib');
const { corpus } = require('./corpus');

// Loaders off by default (lib/loaders.js), unblocked for the one read that
// needs them.
const MAGICK = vorel.loaders().find((row) => /Magick/.test(row.loader)).loader;
async function withLoader(loader, read) {
  vorel.unblock([loader]);
  try {
    return await read();
  } finally {
    vorel.block([loader]);
  }
}

// A 1x1 grey PNG with a tEXt chunk for each [keyword, text].
function pngWithText(entries) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    ...entries.map(([keyword, text]) => chunk('tEXt', Buffer.from(`${keyword}\0${text}`, 'latin1'))),
    chunk('IDAT', zlib.deflateSync(Buffer.from([0, 0]))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const blobNames = ['exif', 'icc', 'iptc', 'xmp', 'tifftagPhotoshop', 'gainMap'];

// `expect`: properties compared as given; undefined means "absent".
// `blobs`: byte length of every blob property present (all others absent).
// `fileOnly`: libvips reads the format only from a file.
// `loader`: the format's loader is off by default.
const cases = [
  {
    file: 'jpeg/baseline-444-exif-xmp-srgb.jpg',
    expect: {
      format: 'jpeg', mediaType: 'image/jpeg', width: 403, height: 302, space: 'srgb', channels: 3,
      depth: 'uchar', density: 300, chromaSubsampling: '4:4:4', isProgressive: false, isPalette: false,
      resolutionUnit: 'inch', hasProfile: true, hasAlpha: false, orientation: 1,
    },
    blobs: { exif: 1132, icc: 596, xmp: 3898 },
  },
  {
    file: 'jpeg/progressive-420-flower.jpg',
    expect: {
      width: 2268, height: 1512, density: 72, chromaSubsampling: '4:2:0', isProgressive: true,
      resolutionUnit: undefined, orientation: undefined, hasProfile: false,
    },
    blobs: {},
  },
  {
    file: 'jpeg/cmyk-exif-xmp-iptc.jpg',
    expect: { width: 100, height: 100, space: 'cmyk', channels: 4, chromaSubsampling: '4:4:4:4', hasAlpha: false },
    blobs: { exif: 2499, iptc: 10014, xmp: 6118 },
  },
  {
    file: 'jpeg/density-200dpcm.jpg',
    expect: { width: 200, height: 200, density: 508, resolutionUnit: 'cm' },
    blobs: { exif: 1170, iptc: 3274, xmp: 3522 },
  },
  {
    file: 'jpeg/grey-hopper.jpg',
    expect: { width: 128, height: 128, space: 'b-w', channels: 1, density: 96 },
    blobs: {},
  },
  {
    file: 'jpeg/icc-brg-orientation5.jpg',
    expect: { width: 201, height: 243, orientation: 5, autoOrient: { width: 243, height: 201 }, density: undefined },
    blobs: { exif: 96, icc: 2712 },
  },
  {
    file: 'png/pngsuite/basn3p08.png',
    expect: {
      format: 'png', mediaType: 'image/png', width: 32, height: 32, space: 'srgb', channels: 3, depth: 'uchar',
      isPalette: true, isProgressive: false, bitsPerSample: 8, density: 72, background: undefined,
    },
    blobs: {},
  },
  {
    file: 'png/pngsuite/basi0g16.png',
    expect: { space: 'grey16', channels: 1, depth: 'ushort', isProgressive: true, isPalette: false, bitsPerSample: 16 },
    blobs: {},
  },
  {
    file: 'png/pngsuite/bgwn6a08.png',
    expect: { channels: 4, hasAlpha: true, background: { r: 255, g: 255, b: 255 } },
    blobs: {},
  },
  {
    file: 'png/pngsuite/bggn4a16.png',
    expect: { space: 'grey16', channels: 2, hasAlpha: true, background: { gray: 67 } },
    blobs: {},
  },
  {
    // 1 pixel per millimetre is no density at all.
    file: 'png/pngsuite/cdun2c08.png',
    expect: { width: 32, height: 32, density: undefined },
    blobs: {},
  },
  {
    file: 'png/pngsuite/cdhn2c08.png',
    expect: { width: 32, height: 8, density: 102 },
    blobs: {},
  },
  {
    file: 'png/pngsuite/exif2c08.png',
    expect: { orientation: 1, resolutionUnit: 'inch' },
    blobs: { exif: 978 },
  },
  {
    file: 'webp/anim-lossy.webp',
    expect: {
      format: 'webp', mediaType: 'image/webp', width: 99, height: 87, pages: 4, pageHeight: undefined, loop: 0,
      delay: [150, 150, 150, 150], hasAlpha: false,
    },
    blobs: {},
  },
  {
    file: 'webp/icc-exif-xmp.webp',
    expect: {
      width: 300, height: 225, resolutionUnit: 'inch', density: undefined, orientation: 1, hasProfile: true,
      pages: undefined, loop: undefined, delay: undefined,
    },
    blobs: { exif: 6573, icc: 3144, xmp: 3467 },
  },
  {
    file: 'gif/anim-traffic-light.gif',
    expect: {
      format: 'gif', mediaType: 'image/gif', width: 60, height: 105, channels: 4, hasAlpha: true, isPalette: true,
      bitsPerSample: 6, pages: 4, loop: 0, delay: [3000, 1000, 3000, 1000], background: { r: 236, g: 24, b: 24 },
    },
    blobs: {},
  },
  {
    file: 'gif/anim-loop4-duplicate-netscape.gif',
    expect: { width: 1, height: 1, pages: 2, loop: 4, delay: [100, 100] },
    blobs: {},
  },
  {
    file: 'gif/interlaced.gif',
    expect: { width: 32, height: 32, isProgressive: true, pages: 1, loop: 1, delay: [100] },
    blobs: {},
  },
  {
    file: 'tiff/rgba-16bit-icc-xmp.tiff',
    expect: {
      format: 'tiff', mediaType: 'image/tiff', width: 100, height: 40, space: 'rgb16', channels: 4,
      depth: 'ushort', hasAlpha: true, bitsPerSample: 16, pages: 1, density: 72, resolutionUnit: 'inch',
      orientation: 1, hasProfile: true,
    },
    blobs: { icc: 3144, xmp: 518 },
  },
  {
    file: 'tiff/density-cm.tif',
    expect: { width: 128, height: 128, density: 185, resolutionUnit: 'cm' },
    blobs: {},
  },
  {
    file: 'tiff/orientation-6-g4.tif',
    expect: {
      width: 88, height: 590, space: 'b-w', bitsPerSample: 1, density: 96, orientation: 6,
      autoOrient: { width: 590, height: 88 },
    },
    blobs: {},
  },
  {
    file: 'tiff/multipage-3.tiff',
    expect: { width: 10, height: 10, pages: 3, pageHeight: undefined },
    blobs: {},
  },
  {
    file: 'tiff/subifd-chain.tif',
    expect: { width: 1024, height: 512, pages: 2, subifds: 2 },
    blobs: {},
  },
  {
    file: 'tiff/cmyk-tiled-jpeg.tif',
    expect: { width: 100, height: 100, space: 'cmyk', channels: 4 },
    blobs: { xmp: 6118, tifftagPhotoshop: 10000 },
  },
  {
    file: 'tiff/icc-iptc.tif',
    expect: { width: 160, height: 120, density: 180, hasProfile: true },
    blobs: { icc: 3144, iptc: 284 },
  },
  {
    file: 'heif/exif.heic',
    expect: {
      format: 'heif', mediaType: 'image/heic', width: 1280, height: 720, compression: 'hevc', pages: 1,
      pagePrimary: 0, bitsPerSample: 8,
    },
    blobs: { exif: 172 },
  },
  {
    file: 'heif/alpha-thumbnail.heic',
    expect: { width: 72, height: 72, channels: 4, hasAlpha: true },
    blobs: {},
  },
  {
    file: 'avif/icc-exif-xmp.avif',
    expect: {
      format: 'heif', mediaType: 'image/avif', width: 403, height: 302, compression: 'av1',
      resolutionUnit: 'inch', hasProfile: true,
    },
    blobs: { exif: 1126, icc: 596, xmp: 3898 },
  },
  {
    file: 'avif/fox-10bit-420.avif',
    expect: { width: 1204, height: 800, space: 'rgb16', depth: 'ushort', bitsPerSample: 10 },
    blobs: {},
  },
  {
    // An AVIF image sequence is read by ImageMagick, a format without a media type.
    file: 'avif/anim-5-frames.avif',
    expect: {
      format: 'magick', mediaType: undefined, formatMagick: 'AVIF', width: 150, height: 150, pages: 5,
      density: 72, compression: undefined,
    },
    blobs: {},
    loader: MAGICK,
  },
  {
    file: 'jxl/anim-traffic-light.jxl',
    expect: {
      format: 'jxl', mediaType: 'image/jxl', width: 50, height: 80, channels: 4, pages: 4, loop: 0,
      delay: [3000, 1000, 3000, 1000],
    },
    blobs: { icc: 536 },
  },
  {
    file: 'jxl/exif-xmp-icc-144dpi.jxl',
    expect: { width: 1600, height: 1096, density: 144, resolutionUnit: 'inch' },
    blobs: { exif: 144, icc: 2924, xmp: 450 },
  },
  {
    file: 'jxl/float32-lossless.jxl',
    expect: { width: 500, height: 500, space: 'scrgb', depth: 'float', bitsPerSample: 32 },
    blobs: { icc: 536 },
  },
  {
    file: 'jp2/test-card-lossless.jp2',
    expect: { format: 'jp2', mediaType: 'image/jp2', width: 640, height: 480, space: 'srgb', channels: 3, pages: 6 },
    blobs: {},
  },
  {
    file: 'jp2/grey-16bit.j2k',
    expect: { width: 64, height: 64, space: 'grey16', depth: 'ushort', bitsPerSample: 16 },
    blobs: {},
  },
  {
    file: 'jp2/rgba-ycc.jp2',
    expect: { width: 64, height: 64, channels: 4, hasAlpha: true, pages: 5 },
    blobs: {},
  },
  {
    file: 'svg/units-pt-pc-viewbox-offset.svg',
    expect: {
      format: 'svg', mediaType: 'image/svg+xml', width: 465, height: 252, space: 'srgb', channels: 4,
      depth: 'uchar', hasAlpha: true, density: 72,
    },
    blobs: {},
  },
  {
    file: 'pdf/letter-3-pages.pdf',
    expect: {
      format: 'pdf', mediaType: 'application/pdf', width: 612, height: 792, channels: 4, pages: 3, density: 72,
    },
    blobs: {},
  },
  {
    file: 'ppm/rgb-16bit.ppm',
    expect: {
      format: 'ppm', mediaType: 'image/x-portable-pixmap', width: 157, height: 151, space: 'rgb16',
      depth: 'ushort',
    },
    blobs: {},
    fileOnly: true,
  },
  {
    file: 'ppm/grey-float.pfm',
    expect: { width: 128, height: 128, space: 'b-w', channels: 1, depth: 'float' },
    blobs: {},
    fileOnly: true,
  },
  {
    file: 'fits/m13.fits',
    expect: { format: 'fits', mediaType: 'image/fits', width: 300, height: 300, space: 'b-w', depth: 'short' },
    blobs: {},
    fileOnly: true,
    loader: 'VipsForeignLoadFits',
  },
  {
    file: 'fits/uint16-bzero.fits',
    expect: { width: 62, height: 44, space: 'grey16', depth: 'ushort' },
    blobs: {},
    fileOnly: true,
    loader: 'VipsForeignLoadFits',
  },
  {
    file: 'exr/stripes.exr',
    expect: {
      format: 'exr', mediaType: 'image/x-exr', width: 100, height: 50, space: 'scrgb', channels: 4,
      depth: 'float', hasAlpha: true,
    },
    blobs: {},
    fileOnly: true,
  },
  {
    file: 'hdr/image1.hdr',
    expect: { format: 'rad', mediaType: 'image/vnd.radiance', width: 128, height: 85, channels: 4 },
    blobs: {},
  },
];

for (const { file, expect, blobs, fileOnly, loader } of cases) {
  test(`metadata of ${file}`, async () => {
    let info;
    if (loader === undefined) {
      info = await vorel.metadata(corpus(file));
    } else {
      await assert.rejects(vorel.metadata(corpus(file)), { code: 'ERR_UNSUPPORTED_INPUT' }, 'off by default');
      info = await withLoader(loader, () => vorel.metadata(corpus(file)));
    }
    for (const [key, value] of Object.entries(expect)) {
      if (value === undefined) {
        assert.ok(!(key in info), `no ${key}`);
      } else {
        assert.deepEqual(info[key], value, key);
      }
    }
    if (!('autoOrient' in expect)) {
      assert.deepEqual(info.autoOrient, { width: info.width, height: info.height });
    }
    for (const name of blobNames) {
      if (name in blobs) {
        assert.ok(Buffer.isBuffer(info[name]), name);
        assert.equal(info[name].length, blobs[name], name);
      } else {
        assert.ok(!(name in info), `no ${name}`);
      }
    }
    assert.ok(!('size' in info), 'a file has no size');

    if (!fileOnly) {
      const bytes = fs.readFileSync(corpus(file));
      const fromBytes = () => vorel.metadata(bytes);
      assert.deepEqual(await (loader ? withLoader(loader, fromBytes) : fromBytes()), { ...info, size: bytes.length });
    }
  });
}

test('the stored size turns with EXIF orientations 5 to 8, the oriented size does not', async () => {
  for (const shape of ['Landscape', 'Portrait']) {
    const upright = shape === 'Landscape' ? { width: 1800, height: 1200 } : { width: 1200, height: 1800 };
    for (let orientation = 1; orientation <= 8; orientation++) {
      const info = await vorel.metadata(corpus(`jpeg/orientation/${shape}_${orientation}.jpg`));
      const label = `${shape}_${orientation}`;
      assert.equal(info.orientation, orientation, label);
      assert.deepEqual(info.autoOrient, upright, label);
      const stored = orientation >= 5 ? { width: upright.height, height: upright.width } : upright;
      assert.deepEqual({ width: info.width, height: info.height }, stored, label);
    }
  }
});

test('result properties come in a fixed order', async () => {
  const jpeg = await vorel.metadata(fs.readFileSync(corpus('jpeg/cmyk-exif-xmp-iptc.jpg')));
  assert.deepEqual(Object.keys(jpeg), [
    'format', 'mediaType', 'size', 'width', 'height', 'space', 'channels', 'depth', 'density',
    'chromaSubsampling', 'isProgressive', 'isPalette', 'resolutionUnit', 'hasProfile', 'hasAlpha',
    'orientation', 'autoOrient', 'exif', 'iptc', 'xmpAsString', 'xmp',
  ]);
  const gif = await vorel.metadata(corpus('gif/anim-traffic-light.gif'));
  assert.deepEqual(Object.keys(gif), [
    'format', 'mediaType', 'width', 'height', 'space', 'channels', 'depth', 'isProgressive', 'isPalette',
    'bitsPerSample', 'pages', 'loop', 'delay', 'background', 'hasProfile', 'hasAlpha', 'autoOrient',
  ]);
});

test('metadata blobs hold the embedded bytes', async () => {
  const info = await vorel.metadata(corpus('jpeg/baseline-444-exif-xmp-srgb.jpg'));
  // An ICC profile starts with its own length and has its signature at byte 36.
  assert.equal(info.icc.readUInt32BE(0), info.icc.length);
  assert.equal(info.icc.toString('latin1', 36, 40), 'acsp');
  assert.equal(info.exif.toString('latin1', 0, 6), 'Exif\0\0');
  assert.ok(info.xmp.toString('latin1').startsWith('<?xpacket begin='));
  assert.equal(info.xmpAsString, info.xmp.toString('utf8'));

  const iptc = await vorel.metadata(corpus('jpeg/cmyk-exif-xmp-iptc.jpg'));
  assert.equal(iptc.iptc.toString('latin1', 0, 14), 'Photoshop 3.0\0');
});

test('XMP that is not UTF-8 comes as bytes only', async () => {
  // This packet is UTF-16.
  const info = await vorel.metadata(corpus('jpeg/xmp-exif-srgb.jpg'));
  assert.equal(info.xmp.length, 5982);
  assert.equal(isUtf8(info.xmp), false);
  assert.ok(!('xmpAsString' in info));
});

test('PNG text chunks become comments in file order', async () => {
  const latin = await vorel.metadata(corpus('png/pngsuite/ct1n0g04.png'));
  assert.deepEqual(
    latin.comments.map((comment) => comment.keyword),
    ['Title', 'Author', 'Copyright', 'Description', 'Software', 'Disclaimer'],
  );
  assert.deepEqual(latin.comments[0], { keyword: 'Title', text: 'PngSuite' });

  const japanese = await vorel.metadata(corpus('png/pngsuite/ctjn0g04.png'));
  assert.deepEqual(japanese.comments[2], { keyword: 'Copyright', text: '著作権ウィレムヴァンシャイク、カナダ2011' });

  // Keywords may hold blanks; raw profiles in text chunks stay comments.
  const profiles = await vorel.metadata(corpus('png/paris-iccp-ztxt-exif-xmp.png'));
  assert.deepEqual(
    profiles.comments.map((comment) => comment.keyword),
    ['Raw profile type exif', 'Raw profile type xmp'],
  );
  assert.ok(!('exif' in profiles) && !('xmp' in profiles));

  const none = await vorel.metadata(corpus('png/pngsuite/ct0n0g04.png'));
  assert.ok(!('comments' in none));

  // The keyword is everything after the field's index, dashes included.
  const dashed = await vorel.metadata(pngWithText([['Author-Name', 'A. N. Other'], ['Title', 'x-y']]));
  assert.deepEqual(dashed.comments, [
    { keyword: 'Author-Name', text: 'A. N. Other' },
    { keyword: 'Title', text: 'x-y' },
  ]);
});

test('a multi-image HEIF opens at its primary image unless a page is chosen', async () => {
  const file = corpus('heif/multi-3-primary-2-rotated.heic');
  const size = (info) => [info.width, info.height, info.pagePrimary, info.pages];

  assert.deepEqual(size(await vorel.metadata(file)), [720, 1280, 2, 3]);
  assert.deepEqual(size(await vorel.metadata(fs.readFileSync(file))), [720, 1280, 2, 3]);
  assert.deepEqual(size(await vorel.metadata(file, { pages: 1 })), [720, 1280, 2, 3]);
  // A chosen page, even the first, counts images in file order.
  assert.deepEqual(size(await vorel.metadata(file, { page: 0 })), [1280, 720, 2, 3]);
  assert.deepEqual(size(await vorel.metadata(file, { page: 2 })), [720, 1280, 2, 3]);
  // Several pages start at the first image.
  const two = await vorel.metadata(file, { pages: 2 });
  assert.deepEqual([two.width, two.height, two.pageHeight], [1280, 1440, 720]);

  // Here the primary is the first image, and the grid at page 10 is not it.
  const grid = corpus('heif/multi-11-grid.heic');
  assert.deepEqual(size(await vorel.metadata(grid)), [128, 72, 0, 11]);
  assert.deepEqual(size(await vorel.metadata(grid, { page: 10 })), [384, 144, 0, 11]);
});

test('page, density and format read options reach the loader', async () => {
  const cases = [
    ['gif/anim-traffic-light.gif', { pages: -1 }, { height: 420, pageHeight: 105 }],
    ['webp/anim-lossy.webp', { pages: -1 }, { height: 348, pageHeight: 87 }],
    ['pdf/letter-3-pages.pdf', { page: 1, pages: 2 }, { height: 1584, pageHeight: 792 }],
    // JPEG 2000 pages are the resolution levels.
    ['jp2/test-card-lossless.jp2', { page: 1 }, { width: 320, height: 240 }],
    ['tiff/subifd-chain.tif', { subifd: 0 }, { width: 256, height: 128 }],
    ['tiff/subifd-chain.tif', { subifd: 1 }, { width: 512, height: 256 }],
    ['svg/plot-px.svg', { density: 144 }, { width: 1600, height: 1200, density: 144 }],
    ['svg/plot-px.svg', { svgHighBitdepth: true }, { space: 'scrgb', depth: 'float' }],
    ['pdf/letter-1-page.pdf', { density: 144 }, { width: 1224, height: 1584, density: 144 }],
    ['avif/anim-5-frames.avif', { density: 300 }, { width: 150, density: 300 }, MAGICK],
    // Density only concerns formats that are rendered.
    ['jpeg/grey-hopper.jpg', { density: 300 }, { width: 128, density: 96 }],
  ];
  for (const [file, read, expect, loader] of cases) {
    const info = await (loader ? withLoader(loader, () => vorel.metadata(corpus(file), read)) : vorel.metadata(corpus(file), read));
    for (const [key, value] of Object.entries(expect)) {
      assert.equal(info[key], value, `${file} ${JSON.stringify(read)}: ${key}`);
    }
  }
});
