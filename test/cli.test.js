'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const vorel = require('../lib');
const { corpus, tempDir } = require('./native');

const bin = path.join(__dirname, '..', 'bin', 'vorel');

function run(...args) {
  return spawnSync(process.execPath, [bin, ...args], { encoding: 'utf8' });
}

describe('vorel convert', () => {
  let dir;
  let remove;
  before(() => {
    ({ dir, remove } = tempDir());
  });
  after(() => remove());

  test('converts a batch, reports the one bad file and still writes the rest', async () => {
    const corrupt = path.join(dir, 'broken.jpg');
    fs.writeFileSync(corrupt, fs.readFileSync(corpus('jpeg/baseline-420-testorig.jpg')).subarray(0, 200));
    const inputs = [corpus('jpeg/orientation/Landscape_6.jpg'), corrupt, corpus('png/iptc-xmp.png')];
    const out = path.join(dir, 'thumbs');
    const result = run('convert', ...inputs, '-o', out, '--width', '100', '--format', 'webp', '--quality', '60', '--jobs', '2');
    assert.equal(result.status, 1, result.stderr);
    assert.match(result.stdout, /^Converted 2 of 3 images \(1 failed\) in \d+\.\d\d s$/m);
    assert.match(result.stderr, /broken\.jpg: /);
    const upright = await vorel.metadata(path.join(out, 'Landscape_6.webp'));
    assert.deepEqual([upright.format, upright.width, upright.height], ['webp', 100, 67]);
    assert.equal((await vorel.metadata(path.join(out, 'iptc-xmp.webp'))).width, 100);
    assert.ok(!fs.existsSync(path.join(out, 'broken.webp')));
  });

  test('a single output file takes its format from its name', async () => {
    const file = path.join(dir, 'one.png');
    const result = run('convert', corpus('jpeg/grey-hopper.jpg'), '-o', file, '-w', '32', '--json');
    assert.equal(result.status, 0, result.stderr);
    const reported = JSON.parse(result.stdout);
    assert.equal(reported.format, 'png');
    assert.equal(reported.output, file);
    assert.equal((await vorel.metadata(file)).format, 'png');
  });

  test('--memory sets the budget: an image that cannot fit fails, the others convert', () => {
    const huge = path.join(__dirname, 'data', 'lossless-16383.webp');
    const small = corpus('jpeg/grey-hopper.jpg');
    const result = run('convert', huge, small, '-o', path.join(dir, 'budget'), '-w', '64', '--memory', '256');
    assert.equal(result.status, 1, result.stderr);
    assert.match(result.stderr, /lossless-16383\.webp: The job needs an estimated \d+ MB, more than the memory budget of 256 MB/);
    assert.match(result.stdout, /^Converted 1 of 2 images \(1 failed\)/m);
  });

  test('usage errors exit with status 2 and the command help', () => {
    const cases = [
      [['convert', corpus('jpeg/grey-hopper.jpg')], /convert needs an output/],
      [['convert', '-o', dir], /convert needs at least one input/],
      [['convert', 'a.jpg', '-o', 'b.jpg', '--width', 'wide'], /--width expects a whole number/],
      [['convert', 'a.jpg', '-o', 'b.jpg', '--frobnicate'], /Unknown option '--frobnicate'/],
      [['convert', 'a.jpg', '-o', 'b.jpg', '--format', 'bmp'], /--format expects one of/],
      [['convert', 'a.jpg', '-o', 'b.jpg', '--memory', 'lots'], /--memory expects a whole number/],
      [['convert', 'a.jpg', '-o', 'b.jpg', '--isolate', 'pdf,bmp'], /isolation.isolate\[1\] to be one of/],
      [['info', 'a.jpg', '--isolate-memory', '8'], /isolation.memory to be an integer between 64/],
      [['resize'], /unknown command "resize"/],
      [['convert', 'a.jpg', 'b.jpg', '-o', path.join(dir, 'one.jpg')], /several inputs the output must be a directory, and .*one\.jpg names a file/],
      [['convert', 'a.jpg', '-o', path.join(dir, 'out.jpe')], /cannot tell the format of .*out\.jpe/],
      [['convert', 'a.jpg', 'b.jpg', '-o', path.join(dir, 'made'), '--fit', 'squash', '-w', '5'], /Expected resize\.fit to be one of/],
    ];
    for (const [args, message] of cases) {
      const result = run(...args);
      assert.equal(result.status, 2, args.join(' '));
      assert.match(result.stderr, message);
      assert.equal(result.stderr.match(/Usage: /g).length, 1, 'one usage error, not one per input');
    }
    // Nothing was made or written before the usage error.
    assert.deepEqual(fs.readdirSync(dir).filter((name) => ['one.jpg', 'out.jpe', 'made'].includes(name)), []);
  });

  test('a directory input stands for its files; --json gives one line per input, failures too', async () => {
    const inputs = path.join(dir, 'uploads');
    fs.mkdirSync(inputs);
    fs.copyFileSync(corpus('jpeg/grey-hopper.jpg'), path.join(inputs, 'hopper.jpg'));
    fs.writeFileSync(path.join(inputs, 'notes.txt'), 'not an image');
    fs.writeFileSync(path.join(inputs, '.hidden.jpg'), 'skipped');
    const out = path.join(dir, 'avif');
    const result = run('convert', inputs, '-o', out, '-f', 'avif', '-H', '16', '--json');
    assert.equal(result.status, 1, result.stderr);
    // In the order the inputs finish.
    const lines = result.stdout.trim().split('\n').map((line) => JSON.parse(line))
      .sort((a, b) => a.input.localeCompare(b.input));
    assert.deepEqual(lines.map((line) => [path.basename(line.input), line.ok]), [['hopper.jpg', true], ['notes.txt', false]]);
    assert.deepEqual([lines[0].mediaType, lines[0].height], ['image/avif', 16]);
    assert.equal(lines[1].error.code, 'ERR_UNSUPPORTED_INPUT');
    const header = await vorel.metadata(path.join(out, 'hopper.avif'));
    assert.deepEqual([header.format, header.compression, header.height], ['heif', 'av1', 16]);
  });

  test('an animation stays animated, -h is help', async () => {
    const gif = path.join(dir, 'anim.gif');
    const frames = { create: { width: 20, height: 60, channels: 3, pageHeight: 20, noise: { type: 'gaussian' } } };
    await vorel.transform(frames, { file: gif });
    const out = path.join(dir, 'anim.webp');
    assert.equal(run('convert', gif, '-o', out, '-w', '10').status, 0);
    assert.equal((await vorel.metadata(out)).pages, 3);
    const help = run('convert', '-h');
    assert.equal(help.status, 0);
    assert.match(help.stdout, /-H, --height N/);
  });
});

describe('vorel reports', () => {
  test('info prints metadata as JSON with blocks summarised by length', () => {
    const result = run('info', corpus('jpeg/icc-adobergb-exif-xmp-iptc.jpg'));
    assert.equal(result.status, 0, result.stderr);
    const info = JSON.parse(result.stdout);
    assert.equal(info.format, 'jpeg');
    assert.equal(info.icc, '<560 bytes>');
    assert.equal(info.exif, '<846 bytes>');
  });

  test('info of several files prints an array and fails for a missing one', () => {
    const result = run('info', corpus('gif/interlaced.gif'), '/nonexistent.gif');
    assert.equal(result.status, 1);
    assert.equal(JSON.parse(result.stdout)[0].format, 'gif');
    assert.match(result.stderr, /Input file is missing: \/nonexistent\.gif/);
  });

  test('stats, formats and --version', () => {
    const stats = JSON.parse(run('stats', corpus('jpeg/grey-hopper.jpg')).stdout);
    assert.equal(stats.channels.length, 1);
    assert.deepEqual(Object.keys(stats), ['file', 'channels', 'isOpaque', 'entropy', 'sharpness', 'dominant']);
    assert.equal(JSON.parse(run('formats').stdout).jpeg.output.file, true);
    const { vorel: version, libvips } = vorel.versions();
    assert.equal(run('--version').stdout, `vorel ${version} (libvips ${libvips})\n`);
  });

  test('--help is there for every command', () => {
    for (const args of [['--help'], ['convert', '--help'], ['info', '--help'], ['stats', '--help'], ['formats', '--help']]) {
      const result = run(...args);
      assert.equal(result.status, 0, args.join(' '));
      assert.match(result.stdout, /^Usage: vorel/);
    }
  });
});

test('the isolation options choose where a file is decoded and its time cap', (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  const pdf = path.join(dir, 'paths.pdf');
  fs.writeFileSync(pdf, require('./hostile').pdfPaths(500000));
  const out = path.join(dir, 'page.png');
  const capped = run('convert', pdf, '-o', out, '--isolate-time', '1');
  assert.equal(capped.status, 1);
  assert.match(capped.stderr, /paths\.pdf: Isolated decoding .*time limit of 1 s/);
  const page = run('convert', corpus('pdf/letter-1-page.pdf'), '-o', out, '--isolate', 'all', '-w', '20', '--json');
  assert.equal(page.status, 0, page.stderr);
  assert.equal(JSON.parse(page.stdout).width, 20);
});
