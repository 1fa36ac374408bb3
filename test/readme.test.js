'use strict';

// The README's JavaScript examples run as written, next to an input.jpg, in
// a project where vorel is installed from the package `npm pack` makes (its
// files as published, with the add-on this checkout built), and the table
// of error codes it gives is the one the rejections carry.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { codes } = require('../lib/errors');
const { corpus, tempDir } = require('./native');

const root = path.join(__dirname, '..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
const examples = [...readme.matchAll(/```js\n([\s\S]*?)```/g)].map((match) => match[1]);

let project;
let remove;
before(() => {
  ({ dir: project, remove } = tempDir());
  const tarball = execFileSync('npm', ['pack', '--silent', '--pack-destination', project], { cwd: root, encoding: 'utf8' }).trim();
  const modules = path.join(project, 'node_modules');
  fs.mkdirSync(modules);
  execFileSync('tar', ['-xzf', path.join(project, tarball.split('\n').at(-1)), '-C', modules]);
  const installed = path.join(modules, 'vorel');
  fs.renameSync(path.join(modules, 'package'), installed);
  // What the package's install script builds.
  fs.mkdirSync(path.join(installed, 'build', 'Release'), { recursive: true });
  fs.copyFileSync(path.join(root, 'build', 'Release', 'vorel.node'), path.join(installed, 'build', 'Release', 'vorel.node'));
  fs.copyFileSync(corpus('jpeg/orientation/Landscape_6.jpg'), path.join(project, 'input.jpg'));
});
after(() => remove());

test('the README has examples, AVIF among them', () => {
  assert.ok(examples.length >= 3);
  assert.match(examples.join('\n'), /avif/);
});

test('the package holds what it needs and nothing of the tests', () => {
  const installed = path.join(project, 'node_modules', 'vorel');
  for (const file of ['package.json', 'lib/index.js', 'index.d.ts', 'bin/vorel', 'binding.gyp', 'src/module/module.cc']) {
    assert.ok(fs.existsSync(path.join(installed, file)), file);
  }
  assert.ok(!fs.existsSync(path.join(installed, 'test')));
});

for (const [index, source] of examples.entries()) {
  test(`README example ${index + 1} runs from the installed package`, () => {
    const file = path.join(project, `example-${index + 1}.js`);
    fs.writeFileSync(file, source);
    const result = spawnSync(process.execPath, [file], { cwd: project, encoding: 'utf8' });
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stderr, '');
  });
}

test('the README gives every error code with its status', () => {
  const rows = [...readme.matchAll(/^\| `(\w+)` \| (\d+) \|/gm)].map(([, code, status]) => [code, Number(status)]);
  assert.deepEqual(Object.fromEntries(rows), { ...codes });
});
