'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const { corpus } = require('./native');

const sanitized = Boolean(process.env.VOREL_ADDON);

// Runs many jobs of several libvips threads each in a fresh process and
// counts glibc's arenas other than the main one: each is a heap mapped at a
// multiple of its 64 MB reservation, the part in use read-write and the
// rest reserved without access.
function arenasAfterJobs(env) {
  const script = `
    const fs = require('fs');
    const arenas = () => {
      const maps = fs.readFileSync('/proc/self/maps', 'latin1').split('\\n').map((line) => line.split(/\\s+/));
      const heap = 64n << 20n;
      return maps.filter(([range, mode, , , inode, name], i) => {
        const [start, end] = range.split('-').map((hex) => BigInt('0x' + (hex || '0')));
        if (mode !== 'rw-p' || inode !== '0' || name || start % heap !== 0n) return false;
        const next = maps[i + 1]?.[0].split('-').map((hex) => BigInt('0x' + hex));
        return end - start === heap || (next?.[0] === end && maps[i + 1][1] === '---p' && next[1] - start === heap);
      }).length;
    };
    const vorel = require(${JSON.stringify(path.join(__dirname, '..', 'lib'))});
    const loaded = arenas();
    vorel.concurrency(6);
    (async () => {
      for (let round = 0; round < 4; round++) {
        await Promise.all(Array.from({ length: 8 }, () =>
          vorel.transform(${JSON.stringify(corpus('jpeg/progressive-420-flower.jpg'))}, { resize: { width: 300 }, sharpen: 1, format: 'png' })));
      }
      console.log(JSON.stringify({ loaded, after: arenas() }));
    })();`;
  return JSON.parse(execFileSync(process.execPath, ['-e', script], { encoding: 'utf8', env: { ...process.env, ...env } }));
}

// The cap holds from when vorel loads; arenas that Node's own threads made
// before are kept.
test('glibc keeps as many arenas as the pool and libvips have threads, unless the host capped them', { skip: process.platform !== 'linux' || sanitized }, () => {
  const threads = { UV_THREADPOOL_SIZE: '2', VIPS_CONCURRENCY: '1' };
  const capped = arenasAfterJobs(threads);
  assert.ok(capped.after <= Math.max(capped.loaded, 2), `2 pool threads and 1 libvips thread, the main arena among them: ${JSON.stringify(capped)}`);
  const host = arenasAfterJobs({ ...threads, MALLOC_ARENA_MAX: '64' });
  assert.ok(host.after > host.loaded + 3, `the host's own cap: ${JSON.stringify(host)}`);
});
