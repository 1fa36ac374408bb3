'use strict';

// The shared corpus of real-world images (see its SOURCES.md), used in
// place. Every test finds it here. Run as a script, this checks that the
// corpus is there, so that a suite without it stops at once with one
// message instead of failing in every file.

const fs = require('node:fs');
const path = require('node:path');

const corpusDir = path.resolve(__dirname, '..', '..', 'shared', 'corpus');

function missing() {
  return `The shared image corpus is missing: looked for ${corpusDir} (../shared/corpus beside the repository)`;
}

// Path of a file of the corpus.
function corpus(name) {
  return path.join(corpusDir, name);
}

if (require.main === module) {
  if (!fs.existsSync(path.join(corpusDir, 'SOURCES.md'))) {
    process.stderr.write(`${missing()}\n`);
    process.exit(1);
  }
} else if (!fs.existsSync(corpusDir)) {
  throw new Error(missing());
}

module.exports = { corpusDir, corpus };
