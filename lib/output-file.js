'use strict';

// File outputs that destroy nothing. The pipeline writes into a new
// temporary file in the output's directory, which is renamed over the
// output only once the job has succeeded and removed when it fails: a
// failed, interrupted or concurrent job never leaves a truncated file, and
// a reader of the output sees the old file or the new one, whole. An output
// that is one of the job's input files (also through a link) is refused
// before anything is written, as is one that is not a regular file.

const crypto = require('node:crypto');
const fs = require('node:fs/promises');
const path = require('node:path');

const { withCode } = require('./errors');
const { formatOfFile, isZipPyramid } = require('./formats');
const { jobInputs } = require('./input');

// Temporary files start with this, then random bytes in hexadecimal.
const TEMPORARY_PREFIX = '.vorel-';
const TEMPORARY_BYTES = 6;

// The temporary files (or folders) of the jobs in flight in this thread,
// which a command that is interrupted removes before it exits (see
// removeTemporaries).
const inFlight = new Set();

// Removes the temporary files of every job in flight, synchronously: for a
// process about to exit on a signal.
function removeTemporaries() {
  for (const file of inFlight) {
    try {
      require('node:fs').rmSync(file, { recursive: true, force: true });
    } catch {
      // Nothing more can be done on the way out.
    }
  }
  inFlight.clear();
}

// Every input file of a native pipeline object.
function inputFiles(options) {
  return jobInputs(options).filter((d) => typeof d.file === 'string' && d.file !== '').map((d) => d.file);
}

// A pyramid written as a directory tree is many files: it is written in
// place.
function isTree(options) {
  const file = options.fileOut;
  return (options.formatOut === 'dz' || formatOfFile(file) === 'dz') && !isZipPyramid(file) && options.tileContainer === 'fs';
}

async function statOrNull(file) {
  try {
    return await fs.stat(file);
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR') {
      return null;
    }
    throw withCode(new Error(`Unable to write ${file}: ${error.message}`), 'ERR_UNWRITABLE_OUTPUT');
  }
}

// Checks the output of native pipeline `options` against its inputs and
// points the job at a temporary file. Resolves to { commit, discard }: the
// job's success and failure ends.
async function prepare(options) {
  const target = options.fileOut;
  const existing = await statOrNull(target);
  if (existing && !existing.isFile() && !(existing.isDirectory() && isTree(options))) {
    throw withCode(new Error(`Unable to write ${target}: not a regular file`), 'ERR_UNWRITABLE_OUTPUT');
  }
  if (existing) {
    for (const file of inputFiles(options)) {
      const input = await statOrNull(file).catch(() => null);
      if (input && input.dev === existing.dev && input.ino === existing.ino) {
        throw withCode(new TypeError(`Expected the output file ${target} not to be the input file ${file}`), 'ERR_INVALID_OPTION');
      }
    }
  }
  if (isTree(options)) {
    return { commit: async () => {}, discard: async () => {}, rename: (error) => error };
  }
  const hidden = `${TEMPORARY_PREFIX}${crypto.randomBytes(TEMPORARY_BYTES).toString('hex')}`;
  // A zip pyramid names its entries after its file: it is written under
  // the output's own name, in a temporary directory beside it.
  const folder = isZipPyramid(target) ? path.join(path.dirname(target), hidden) : undefined;
  const temporary = folder === undefined
    ? path.join(path.dirname(target), `${hidden}-${path.basename(target)}`)
    : path.join(folder, path.basename(target));
  const removed = folder ?? temporary;
  try {
    if (folder !== undefined) {
      await fs.mkdir(folder);
    }
    // Created here, exclusively, so that nothing else can be at that name.
    const handle = await fs.open(temporary, 'wx');
    try {
      if (existing) {
        await handle.chmod(existing.mode & 0o7777);
      }
    } finally {
      await handle.close();
    }
  } catch (error) {
    if (folder !== undefined) {
      await fs.rm(folder, { recursive: true, force: true }).catch(() => {});
    }
    const message = error.message.replaceAll(temporary, target).replaceAll(folder ?? temporary, target);
    throw withCode(new Error(`Unable to write ${target}: ${message}`), 'ERR_UNWRITABLE_OUTPUT');
  }
  options.fileOut = temporary;
  inFlight.add(removed);
  const discard = () => {
    inFlight.delete(removed);
    return fs.rm(removed, { recursive: true, force: true }).catch(() => {});
  };
  return {
    commit: async () => {
      try {
        await fs.rename(temporary, target);
        inFlight.delete(removed);
        if (folder !== undefined) {
          await fs.rm(folder, { recursive: true, force: true }).catch(() => {});
        }
      } catch (error) {
        await discard();
        throw withCode(new Error(`Unable to write ${target}: ${error.message.replaceAll(temporary, target)}`), 'ERR_UNWRITABLE_OUTPUT');
      }
    },
    discard,
    // The job's own messages name the file it wrote: the output's name.
    rename: (error) => {
      if (typeof error?.message === 'string' && error.message.includes(temporary)) {
        error.message = error.message.replaceAll(temporary, target);
      }
      return error;
    },
  };
}

// Removes, synchronously, the temporary files of a single-file `target`
// that a process which died (and so could not remove them) was writing.
function removeTemporariesOf(target) {
  const name = path.basename(target);
  const pattern = new RegExp(`^${TEMPORARY_PREFIX.replace('.', '\\.')}[0-9a-f]{${2 * TEMPORARY_BYTES}}-`);
  const sync = require('node:fs');
  let entries = [];
  try {
    entries = sync.readdirSync(path.dirname(target));
  } catch {
    return;
  }
  for (const entry of entries) {
    if (pattern.test(entry) && entry.slice(entry.indexOf('-', TEMPORARY_PREFIX.length) + 1) === name) {
      sync.rmSync(path.join(path.dirname(target), entry), { force: true });
    }
  }
}

module.exports = { prepare, removeTemporaries, removeTemporariesOf, TEMPORARY_PREFIX };
