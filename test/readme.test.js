'use strict';

// The README's JavaScript examples run as written, next to an input.jpg.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { corpus, tempDir } = require('./native');

const root = path.join(__dirname, '..');
const examples = [...fs.readFileSync(path.join(root, 'README.md'), 'utf8').matchAll(/```js\n([\s\S]*?)```/g)].map(
  (match) => match[1],
);

test('the README has examples', () => {
  assert.ok(examples.length >= 2);
});

for (const [index, source] of examples.entries()) {
  test(`README example ${index + 1} runs`, (t) => {
    const { dir, remove } = tempDir();
    t.after(remove);
    fs.mkdirSync(path.join(dir, 'node_modules'));
    fs.symlinkSync(root, path.join(dir, 'node_modules', 'vorel'));
    fs.copyFileSync(corpus('jpeg/orientation/Landscape_6.jpg'), path.join(dir, 'input.jpg'));
    fs.writeFileSync(path.join(dir, 'example.js'), source);
    const result = spawnSync(process.execPath, ['example.js'], { cwd: dir, encoding: 'utf8' });
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stderr, '');
  });
}
