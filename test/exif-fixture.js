'use strict';

// A JPEG whose EXIF block holds what a phone leaves in a photo: the camera's
// make, a GPS position and an IFD1 thumbnail, written by hand so that the
// tests know every byte of it.

const TYPE = { ascii: 2, short: 3, long: 4 };

// One IFD at `offset`: entries [tag, type, count, value], where a value is
// a number (stored in the entry) or bytes (stored after the IFD).
function ifd(entries, offset, next) {
  const size = 2 + entries.length * 12 + 4;
  const head = Buffer.alloc(size);
  const extra = [];
  let extraOffset = offset + size;
  head.writeUInt16LE(entries.length, 0);
  entries.forEach(([tag, type, count, value], index) => {
    const at = 2 + index * 12;
    head.writeUInt16LE(tag, at);
    head.writeUInt16LE(TYPE[type], at + 2);
    head.writeUInt32LE(count, at + 4);
    if (Buffer.isBuffer(value) && value.length > 4) {
      head.writeUInt32LE(extraOffset, at + 8);
      extra.push(value);
      extraOffset += value.length;
    } else if (Buffer.isBuffer(value)) {
      value.copy(head, at + 8);
    } else if (type === 'short') {
      head.writeUInt16LE(value, at + 8);
    } else {
      head.writeUInt32LE(value, at + 8);
    }
  });
  head.writeUInt32LE(next, size - 4);
  return Buffer.concat([head, ...extra]);
}

const ifdSize = (entries) => 2 + entries.length * 12 + 4
  + entries.reduce((sum, [, , , value]) => sum + (Buffer.isBuffer(value) && value.length > 4 ? value.length : 0), 0);

// The TIFF structure of the EXIF block, around `thumbnail` (JPEG bytes).
function exifBlock({ make, latitudeRef, thumbnail }) {
  const makeBytes = Buffer.from(`${make}\0`, 'latin1');
  const gps = [[0x0001, 'ascii', 2, Buffer.from(`${latitudeRef}\0`, 'latin1')]];
  const ifd0 = (gpsOffset) => [[0x010f, 'ascii', makeBytes.length, makeBytes], [0x8825, 'long', 1, gpsOffset]];
  const ifd1 = (thumbnailOffset) => [
    [0x0103, 'short', 1, 6],
    [0x0201, 'long', 1, thumbnailOffset],
    [0x0202, 'long', 1, thumbnail.length],
  ];
  const ifd0Offset = 8;
  const gpsOffset = ifd0Offset + ifdSize(ifd0(0));
  const ifd1Offset = gpsOffset + ifdSize(gps);
  const thumbnailOffset = ifd1Offset + ifdSize(ifd1(0));
  const header = Buffer.from([0x49, 0x49, 42, 0, 8, 0, 0, 0]);
  return Buffer.concat([
    header,
    ifd(ifd0(gpsOffset), ifd0Offset, ifd1Offset),
    ifd(gps, gpsOffset, 0),
    ifd(ifd1(thumbnailOffset), ifd1Offset, 0),
    thumbnail,
  ]);
}

// `jpeg` with an APP1 EXIF segment holding `exif` right after its SOI.
function withExif(jpeg, exif) {
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), exif]);
  const segment = Buffer.alloc(4);
  segment.writeUInt16BE(0xffe1, 0);
  segment.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([jpeg.subarray(0, 2), segment, body, jpeg.subarray(2)]);
}

module.exports = { exifBlock, withExif };
