'use strict';

// The vorel command: convert images, and report metadata, statistics,
// formats and versions.

const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');

const enums = require('./enums');
const vorel = require('./index');
const { NAMES, SUFFIXES, formatOfFile } = require('./formats');
const { checkWork } = require('./transform');
const shutdown = require('./cli-shutdown');
const { convertInProcesses, processCount } = require('./cli-processes');

// Isolated decoding, shared by the commands that read images.
const ISOLATION_USAGE = `      --isolate WHAT    decode in confined processes: untrusted (default:
                        the formats libvips marks untrusted, such as PDF,
                        SVG, PGM, FITS), all, none, or formats (pdf,svg)
      --isolate-memory MB   memory cap of each decoder process (default 1024)
      --isolate-time S      time cap of an isolated job (default 30)
      --all-loaders     also read the formats whose loaders are off by default
                        (ImageMagick, FITS, ...): for trusted files only`;
const ISOLATION_OPTIONS = {
  'all-loaders': { type: 'boolean' },
  isolate: { type: 'string' },
  'isolate-memory': { type: 'string' },
  'isolate-time': { type: 'string' },
};

const COMMANDS = {
  convert: {
    usage: `Usage: vorel convert INPUT... -o OUTPUT [options]

Converts each INPUT; a directory stands for the files in it. With one
input file, OUTPUT is a file (or an existing directory); with several it is
a directory, created when missing, and each output keeps its input's name.
Animations stay animated where the output format can hold them.

  -o, --output PATH     output file or directory (required)
  -w, --width N         resize to N pixels wide
  -H, --height N        resize to N pixels high
      --fit FIT         crop, embed, max, min or ignore_aspect (default: crop
                        when both sides are given)
      --position POS    centre, north, ..., northwest, entropy or attention
  -f, --format FORMAT   jpeg (jpg), png, webp, gif, tiff (tif), avif, heic,
                        heif, jxl or jp2 (default: from the output name)
  -q, --quality N       encoder quality, 1-100
      --rotate DEG      rotate by DEG degrees
      --flip, --flop    mirror vertically, horizontally
      --no-auto-orient  keep the stored orientation instead of applying EXIF
      --trim            remove a border of the corner's colour
      --blur SIGMA      gaussian blur
      --sharpen SIGMA   sharpen
      --greyscale       convert to greyscale
      --keep LIST       metadata to keep: all or exif,xmp,iptc,icc
  -j, --jobs N          images in flight (default: the libvips thread count)
      --processes N     convert in N worker processes, each with its share
                        of the cores, the memory budget and the images in
                        flight (an image too large for a share runs after
                        them with the whole budget); auto (default) is one
                        per 2 cores, at most one per 64 inputs and per
                        512 MB of the budget
      --memory MB       memory budget: images wait for room, and one that
                        cannot fit fails (default: half the machine's memory)
      --json            print one JSON line per input, failures included,
                        instead of a summary
${ISOLATION_USAGE}
  -h, --help            show this help`,
    options: {
      output: { type: 'string', short: 'o' },
      width: { type: 'string', short: 'w' },
      height: { type: 'string', short: 'H' },
      fit: { type: 'string' },
      position: { type: 'string' },
      format: { type: 'string', short: 'f' },
      quality: { type: 'string', short: 'q' },
      rotate: { type: 'string' },
      flip: { type: 'boolean' },
      flop: { type: 'boolean' },
      'no-auto-orient': { type: 'boolean' },
      trim: { type: 'boolean' },
      blur: { type: 'string' },
      sharpen: { type: 'string' },
      greyscale: { type: 'boolean' },
      keep: { type: 'string' },
      jobs: { type: 'string', short: 'j' },
      processes: { type: 'string' },
      memory: { type: 'string' },
      json: { type: 'boolean' },
      help: { type: 'boolean', short: 'h' },
      ...ISOLATION_OPTIONS,
    },
    run: convert,
  },
  info: {
    usage: `Usage: vorel info FILE...

Prints each file's metadata as JSON; binary blocks are given by their length.

${ISOLATION_USAGE}
  -h, --help            show this help`,
    options: { help: { type: 'boolean', short: 'h' }, ...ISOLATION_OPTIONS },
    run: info,
  },
  stats: {
    usage: `Usage: vorel stats FILE...

Prints each file's pixel statistics as JSON.

${ISOLATION_USAGE}
  -h, --help            show this help`,
    options: { help: { type: 'boolean', short: 'h' }, ...ISOLATION_OPTIONS },
    run: statistics,
  },
  formats: {
    usage: `Usage: vorel formats

Prints what the linked libvips can read and write, per format, as JSON.

  -h, --help   show this help`,
    options: { help: { type: 'boolean', short: 'h' } },
    run: () => {
      print(vorel.formats());
      return 0;
    },
  },
};

const USAGE = `Usage: vorel COMMAND [options]

Commands:
  convert INPUT... -o OUTPUT   resize, transform and re-encode images
  info FILE...                 metadata as JSON
  stats FILE...                pixel statistics as JSON
  formats                      formats the linked libvips reads and writes

  --version   print the vorel and libvips versions
  -h, --help  show this help; COMMAND --help shows a command's options`;

// The format names the command writes: the public names of the formats of
// the add-on's table that are single image files (not pyramids, libvips's
// own format or raw pixels), each with the suffix its files get.
const SINGLE_FILE = new Set(
  enums.pipelineFormats.filter((format) => format.file && !['dz', 'v'].includes(format.id)).map((format) => format.id),
);
const WRITABLE = Object.keys(NAMES).filter((name) => SINGLE_FILE.has(NAMES[name].format));
const EXTENSION = Object.fromEntries(WRITABLE.map((name) => {
  const suffixes = Object.keys(SUFFIXES).filter((suffix) => SUFFIXES[suffix] === name);
  const native = enums.pipelineFormats.find((format) => format.id === NAMES[name].format).suffixes[0];
  return [name, suffixes[0] ?? native];
}));
const QUALITY = new Set(['jpeg', 'webp', 'heif', 'tiff', 'jp2']);

class UsageError extends Error {}

function print(value) {
  process.stdout.write(`${JSON.stringify(value, summariseBuffers, 2)}\n`);
}

// One JSON record on one line.
function printLine(value) {
  process.stdout.write(`${JSON.stringify(value, summariseBuffers)}\n`);
}

// Binary blocks are summarised by their length.
function summariseBuffers(key, value) {
  if (value && value.type === 'Buffer' && Array.isArray(value.data)) {
    return `<${value.data.length} bytes>`;
  }
  return value;
}

function count(value, name, min = 1) {
  if (value === undefined) {
    return undefined;
  }
  const number = Number(value);
  if (!Number.isInteger(number) || number < min) {
    throw new UsageError(`--${name} expects a whole number of at least ${min}, got ${JSON.stringify(value)}`);
  }
  return number;
}

function decimal(value, name) {
  if (value === undefined) {
    return undefined;
  }
  const number = Number(value);
  if (!Number.isFinite(number)) {
    throw new UsageError(`--${name} expects a number, got ${JSON.stringify(value)}`);
  }
  return number;
}

// The work for one input written to `file` as `format`.
function work(values, file, format) {
  const w = { file, read: { autoOrient: !values['no-auto-orient'] } };
  const width = count(values.width, 'width');
  const height = count(values.height, 'height');
  if (width !== undefined || height !== undefined || values.fit || values.position) {
    w.resize = { width, height, fit: values.fit, position: values.position };
  }
  if (format) {
    w.format = format;
  }
  const quality = count(values.quality, 'quality');
  const group = format && NAMES[format].format;
  if (quality !== undefined && QUALITY.has(group)) {
    w[group] = { quality };
  }
  if (values.rotate !== undefined) w.rotate = decimal(values.rotate, 'rotate');
  if (values.flip) w.flip = true;
  if (values.flop) w.flop = true;
  if (values.trim) w.trim = true;
  if (values.blur !== undefined) w.blur = decimal(values.blur, 'blur');
  if (values.sharpen !== undefined) w.sharpen = decimal(values.sharpen, 'sharpen');
  if (values.greyscale) {
    w.greyscale = true;
    w.colourspace = 'b-w';
  }
  if (values.keep) w.keep = values.keep.split(',');
  return w;
}

// The files a directory input stands for: the files in it, hidden ones
// left out, in name order.
function expand(inputs) {
  return inputs.flatMap((input) => {
    if (!isExistingDirectory(input)) {
      return [input];
    }
    const files = fs.readdirSync(input, { withFileTypes: true })
      .filter((entry) => !entry.name.startsWith('.') && (entry.isFile() || (entry.isSymbolicLink() && isFile(path.join(input, entry.name)))))
      .map((entry) => path.join(input, entry.name))
      .sort();
    if (files.length === 0) {
      throw new UsageError(`${input} is a directory with no files to convert`);
    }
    return files;
  });
}

// Output file and format of each input, every work checked, before any
// directory is made.
function plan(inputs, values, severalGiven) {
  const output = values.output;
  if (!output) {
    throw new UsageError('convert needs an output: -o FILE or -o DIRECTORY');
  }
  if (values.format && !WRITABLE.includes(values.format)) {
    throw new UsageError(`--format expects one of ${WRITABLE.join(', ')}, got ${JSON.stringify(values.format)}`);
  }
  const several = severalGiven || inputs.length > 1;
  const isDirectory = several || output.endsWith(path.sep) || isExistingDirectory(output);
  if (!isDirectory) {
    const format = values.format ?? formatOfFile(output);
    if (format === undefined) {
      throw new UsageError(`cannot tell the format of ${output} from its name: give --format`);
    }
    return checkWorks(checkOutputs([{ input: inputs[0], file: output, format }]), values);
  }
  if (fs.existsSync(output) && !isExistingDirectory(output)) {
    throw new UsageError(`with several inputs the output must be a directory, and ${output} is not one`);
  }
  if (several && !isExistingDirectory(output) && formatOfFile(output) !== undefined) {
    throw new UsageError(`with several inputs the output must be a directory, and ${output} names a file`);
  }
  const tasks = checkWorks(checkOutputs(inputs.map((input) => {
    const known = formatOfFile(input);
    const format = values.format ?? (known && WRITABLE.includes(known) ? known : 'png');
    const suffix = values.format || !known ? EXTENSION[format] : path.extname(input);
    const file = path.join(output, path.basename(input, path.extname(input)) + suffix);
    return { input, file, format };
  })), values);
  fs.mkdirSync(output, { recursive: true });
  return tasks;
}

// Every work is checked before anything is made or written: a bad option
// is one usage error, not a failure per input.
function checkWorks(tasks, values) {
  for (const task of tasks) {
    try {
      checkWork(work(values, task.file, task.format));
    } catch (error) {
      if (error.code === 'ERR_INVALID_OPTION') {
        throw new UsageError(error.message);
      }
      throw error;
    }
  }
  return tasks;
}

// Refuses, before anything is written, outputs that would overwrite an
// input or that several inputs would write.
function checkOutputs(tasks) {
  const identity = (file) => {
    try {
      const { dev, ino } = fs.statSync(file);
      return `${dev}:${ino}`;
    } catch {
      return `path:${path.resolve(file)}`;
    }
  };
  const inputs = new Map(tasks.map((task) => [identity(task.input), task.input]));
  const outputs = new Map();
  for (const task of tasks) {
    const id = identity(task.file);
    if (inputs.has(id)) {
      throw new UsageError(`the output ${task.file} would overwrite the input ${inputs.get(id)}`);
    }
    if (outputs.has(id)) {
      throw new UsageError(`the inputs ${outputs.get(id)} and ${task.input} would both be written to ${task.file}`);
    }
    outputs.set(id, task.input);
  }
  return tasks;
}

function isFile(name) {
  try {
    return fs.statSync(name).isFile();
  } catch {
    return false;
  }
}

function isExistingDirectory(name) {
  try {
    return fs.statSync(name).isDirectory();
  } catch {
    return false;
  }
}

function progress(done, total) {
  const width = 30;
  const filled = Math.round((done / total) * width);
  process.stderr.write(`\r[${'='.repeat(filled)}${' '.repeat(width - filled)}] ${done}/${total}`);
}

// Converts one planned task, stopped when the command shuts down.
function convertTask(values, task) {
  return shutdown.track(vorel.transform(task.input, work(values, task.file, task.format), { signal: shutdown.signal }));
}

async function convert(positionals, values) {
  if (positionals.length === 0) {
    throw new UsageError('convert needs at least one input');
  }
  const several = positionals.length > 1 || positionals.some(isExistingDirectory);
  const processes = values.processes === 'auto' ? 'auto' : count(values.processes, 'processes');
  const tasks = plan(expand(positionals), values, several);
  // Interrupted, the command stops its jobs and removes the files they were
  // writing (a partial file could pass for a whole one), then dies of the
  // signal. Worker processes are stopped too.
  shutdown.onSignals();
  const jobs = count(values.jobs, 'jobs');
  const memory = count(values.memory, 'memory');
  if (memory !== undefined) {
    vorel.limits({ memory });
  }
  const showProgress = process.stderr.isTTY && tasks.length > 1 && !values.json;
  const started = process.hrtime.bigint();
  const failures = [];
  let done = 0;

  function report(task, { info, error }) {
    if (shutdown.stopping()) {
      return;
    }
    if (error === undefined) {
      if (values.json) {
        printLine({ input: task.input, output: task.file, ok: true, ...info });
      }
    } else {
      failures.push(task.input);
      if (values.json) {
        printLine({ input: task.input, output: task.file, ok: false, error: { message: error.message, code: error.code } });
      }
      if (showProgress) {
        process.stderr.write('\n');
      }
      process.stderr.write(`vorel: ${task.input}: ${error.message}\n`);
    }
    done++;
    if (showProgress) {
      progress(done, tasks.length);
    }
  }

  // Converts `list` in this process, `jobs` at a time.
  async function convertHere(list) {
    let next = 0;
    async function worker() {
      while (next < list.length && !shutdown.stopping()) {
        const task = list[next++];
        try {
          report(task, { info: await convertTask(values, task) });
        } catch (error) {
          if (error instanceof UsageError) {
            throw error;
          }
          report(task, { error });
        }
      }
    }
    await Promise.all(Array.from({ length: Math.min(jobs ?? Math.max(1, vorel.concurrency()), list.length) }, worker));
  }

  const budget = vorel.limits().memory;
  const children = Math.min(processCount(processes, tasks.length, budget), jobs ?? Infinity);
  if (children > 1) {
    // An image too large for a child's share of the budget is converted
    // here once the children are gone, with the whole budget, as it would
    // be without them.
    const tooLarge = [];
    const share = Math.max(1, Math.floor(budget / children));
    const batch = convertInProcesses(tasks, children, { values, jobs, memory: share }, (task, outcome) =>
      outcome.error?.code === 'ERR_MEMORY_LIMIT' ? tooLarge.push(task) : report(task, outcome));
    const forget = shutdown.onStop(batch.stop);
    await shutdown.track(batch.finished);
    forget();
    await convertHere(tooLarge);
  } else {
    await convertHere(tasks);
  }
  if (showProgress) {
    process.stderr.write('\n');
  }
  if (!values.json) {
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const failed = failures.length ? ` (${failures.length} failed)` : '';
    process.stdout.write(`Converted ${tasks.length - failures.length} of ${tasks.length} images${failed} in ${seconds.toFixed(2)} s\n`);
  }
  return failures.length ? 1 : 0;
}

// The isolation settings the options give.
function isolation(values) {
  const settings = {};
  if (values.isolate !== undefined) {
    settings.isolate = ['untrusted', 'all', 'none'].includes(values.isolate) ? values.isolate : values.isolate.split(',');
  }
  const memory = count(values['isolate-memory'], 'isolate-memory');
  const time = count(values['isolate-time'], 'isolate-time');
  if (memory !== undefined) settings.memory = memory;
  if (time !== undefined) settings.time = time;
  try {
    vorel.isolation(settings);
  } catch (error) {
    throw new UsageError(error.message);
  }
}

// The process-wide settings the options of a command that reads images give.
function applySettings(values) {
  isolation(values);
  if (values['all-loaders']) {
    vorel.enableLoaders();
  }
}

// Reports each file; returns 1 when any of them could not be read.
async function eachFile(files, measure) {
  if (files.length === 0) {
    throw new UsageError('expected at least one file');
  }
  let status = 0;
  const results = [];
  for (const file of files) {
    try {
      results.push({ file, ...(await measure(file)) });
    } catch (error) {
      process.stderr.write(`vorel: ${file}: ${error.message}\n`);
      status = 1;
    }
  }
  if (results.length > 0) {
    print(results.length === 1 && files.length === 1 ? results[0] : results);
  }
  return status;
}

function info(files) {
  return eachFile(files, (file) => vorel.metadata(file));
}

function statistics(files) {
  return eachFile(files, (file) => vorel.stats(file));
}

async function main(argv) {
  shutdown.watchOutput();
  const [name, ...rest] = argv;
  if (name === '--version' || name === '-v') {
    const { vorel: version, libvips } = vorel.versions();
    process.stdout.write(`vorel ${version} (libvips ${libvips})\n`);
    return 0;
  }
  if (name === undefined || name === '--help' || name === '-h') {
    process.stdout.write(`${USAGE}\n`);
    return name === undefined ? 2 : 0;
  }
  const command = COMMANDS[name];
  if (!command) {
    process.stderr.write(`vorel: unknown command ${JSON.stringify(name)}\n${USAGE}\n`);
    return 2;
  }
  try {
    const { values, positionals } = parseArgs({ args: rest, options: command.options, allowPositionals: true });
    if (values.help) {
      process.stdout.write(`${command.usage}\n`);
      return 0;
    }
    if (command.options.isolate) {
      applySettings(values);
    }
    return await command.run(positionals, values);
  } catch (error) {
    if (error instanceof UsageError || error.code?.startsWith('ERR_PARSE_ARGS')) {
      process.stderr.write(`vorel ${name}: ${error.message}\n${command.usage}\n`);
      return 2;
    }
    throw error;
  }
}

module.exports = { main, convertTask, applySettings };
