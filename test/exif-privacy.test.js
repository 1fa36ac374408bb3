'use strict';

// Writing EXIF fields never brings back what stripping removed: the
// camera, the position, the thumbnail of the uncropped photo.

const { test } = require('node:test');
const assert = require('node:assert/strict');

const vorel = require('../lib');
const { exifBlock, withExif } = require('./exif-fixture');

async function phonePhoto() {
  const thumbnail = (await vorel.transform({ create: { width: 8, height: 8, channels: 3, background: '#00ff00' } }, { format: 'jpeg' })).data;
  const pixels = (await vorel.transform({ create: { width: 64, height: 48, channels: 3, background: '#ff0000' } }, { format: 'jpeg' })).data;
  return { photo: withExif(pixels, exifBlock({ make: 'SecretCam', latitudeRef: 'N', thumbnail })), thumbnail };
}

test('set fields start from nothing unless keep names EXIF', async () => {
  const { photo, thumbnail } = await phonePhoto();
  const input = (await vorel.metadata(photo)).exif;
  assert.ok(input.includes('SecretCam') && input.includes(thumbnail), 'the fixture carries a camera and a thumbnail');
  const copyright = { IFD0: { Copyright: 'Ana' } };
  const cases = [
    // work, what the output's EXIF holds: [camera, thumbnail, copyright]
    [{ exif: copyright }, [false, false, true]],
    [{ exif: copyright, exifMerge: false }, [false, false, true]],
    [{ exif: copyright, keep: ['exif'] }, [true, true, true]],
    [{ exif: copyright, keep: ['exif'], exifMerge: false }, [false, false, true]],
    [{ keep: ['all'] }, [true, true, false]],
    [{ orientation: 6 }, [false, false, false]],
  ];
  for (const [work, expected] of cases) {
    const { data } = await vorel.transform(photo, { ...work, format: 'jpeg' });
    const { exif, orientation } = await vorel.metadata(data);
    const label = JSON.stringify(work);
    assert.deepEqual([exif.includes('SecretCam'), exif.includes(thumbnail), exif.includes('Ana')], expected, label);
    assert.equal(exif.includes('GPS') || exif.includes(Buffer.from([0x25, 0x88])), expected[0], `${label}: the GPS pointer`);
    if (work.orientation) {
      assert.equal(orientation, 6, label);
    }
  }
  assert.equal((await vorel.metadata((await vorel.transform(photo, { format: 'jpeg' })).data)).exif, undefined);
});

test('text EXIF cannot hold is refused, not changed', async () => {
  const canvas = { create: { width: 4, height: 4, channels: 3 } };
  for (const [ifd, tag] of [['IFD0', 'Copyright'], ['IFD0', 'Artist'], ['IFD2', 'UserComment']]) {
    await assert.rejects(vorel.transform(canvas, { exif: { [ifd]: { [tag]: '© Ana' } }, format: 'jpeg' }), {
      code: 'ERR_INVALID_OPTION',
      message: new RegExp(`Expected exif\\.${ifd}\\.${tag} to be ASCII text`),
    });
  }
  const { data } = await vorel.transform(canvas, { exif: { IFD0: { Copyright: '(c) Ana, 2026' } }, format: 'jpeg' });
  assert.ok((await vorel.metadata(data)).exif.includes('(c) Ana, 2026'));
});
