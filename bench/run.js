'use strict';

// The benchmark: every peer runs every workload in its own processes, one
// process at a time, on inputs generated into cache/. Prints the tables and
// writes them to results.md.
//
//   node run.js [--quick] [--only=latency,throughput,png]

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const inputs = require('./inputs');

const QUICK = process.argv.includes('--quick');
const ONLY = (process.argv.find((arg) => arg.startsWith('--only=')) ?? '').slice(7).split(',').filter(Boolean);
// --peers=TEXT,...: only the peers whose names contain one of these (and the
// ceiling); their rows are replaced in results.md and every other row kept.
const PEERS = (process.argv.find((arg) => arg.startsWith('--peers=')) ?? '').slice(8).split(',').filter(Boolean);
const CACHE = path.join(__dirname, 'cache');
const BIN = path.join(CACHE, 'bin');
const OUT = path.join(CACHE, 'out');
const CORES = os.availableParallelism();

// Thread settings are the peers' own: nothing inherited from the caller.
const BASE_ENV = Object.fromEntries(
  Object.entries(process.env).filter(
    ([name]) => !['UV_THREADPOOL_SIZE', 'VIPS_CONCURRENCY', 'MAGICK_THREAD_LIMIT', 'OMP_NUM_THREADS'].includes(name),
  ),
);
// For the command-line tools run side by side, one process per core.
const ONE_THREAD = { MAGICK_THREAD_LIMIT: '1', OMP_NUM_THREADS: '1', VIPS_CONCURRENCY: '1' };

const has = (command) => {
  try {
    execFileSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
const firstLine = (command, args) => {
  try {
    return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n')[0].trim();
  } catch {
    return '';
  }
};

function compile() {
  fs.mkdirSync(BIN, { recursive: true });
  const vips = execFileSync('pkg-config', ['--cflags', '--libs', 'vips'], { encoding: 'utf8' }).trim().split(/\s+/);
  for (const [name, libs] of [['ceiling', vips], ['runner', []]]) {
    const source = path.join(__dirname, 'c', `${name}.c`);
    execFileSync('gcc', ['-O2', '-Wall', '-o', path.join(BIN, name), source, ...libs, '-pthread'], { stdio: 'inherit' });
  }
}

// Runs a command and resolves to the JSON object on its last output line,
// or with `all` to that and every JSON line before it.
function run(argv, { env = {}, input = '', all = false } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(argv[0], argv.slice(1), { env: { ...BASE_ENV, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('close', (code, signal) => {
      if (code !== 0) {
        reject(new Error(`${argv.slice(0, 3).join(' ')} exited with ${code ?? signal}: ${stderr.trim().slice(0, 2000)}`));
        return;
      }
      const lines = stdout.trim().split('\n').map((line) => JSON.parse(line));
      resolve(all ? { lines: lines.slice(0, -1), result: lines.at(-1) } : lines.at(-1));
    });
    child.stdin.end(input);
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// Decode hint of twice the output size, as for our own shrink-on-load.
const hint = (image, width) => `${2 * width}x${Math.round((2 * width * image.height) / image.width)}`;
const magick = has('magick') ? ['magick'] : ['convert'];

// Command lines of the command-line peers for one image.
const cli = {
  vipsthumbnail: (image, width, format, out) => [
    'vipsthumbnail', image.file, '-s', `${width}x`,
    '-o', `${out}${format === 'jpeg' ? '[Q=80,optimize_coding=true,keep=none]' : '[Q=80,keep=none]'}`,
  ],
  imagemagick: (image, width, format, out) => [
    ...magick, ...(format === 'jpeg' ? ['-define', `jpeg:size=${hint(image, width)}`] : []), image.file,
    '-filter', 'Lanczos', '-resize', `${width}x`, '-strip', '-quality', '80', out,
  ],
  graphicsmagick: (image, width, format, out) => [
    'gm', 'convert', ...(format === 'jpeg' ? ['-size', hint(image, width)] : []), image.file,
    '-filter', 'Lanczos', '-resize', `${width}x`, '+profile', '*', '-quality', '80', out,
  ],
};

// One process of one peer on one workload: resolves to per-image
// milliseconds (latency) or per-round milliseconds (throughput), and the
// peak and idle RSS in KiB.
async function measure(peer, w) {
  const ext = w.format === 'jpeg' ? 'jpg' : 'webp';
  const warm = w.warm;
  const runs = (peer.slow ? w.slowRuns : w.runs) + warm;
  const rounds = (peer.slow ? 2 : w.rounds) + 1;
  if (peer.kind === 'c') {
    const ceiling = path.join(BIN, 'ceiling');
    const flags = peer.cache ? ['-c'] : [];
    const r = w.files
      ? await run([ceiling, ...flags, 'throughput', peer.mode, w.width, w.format, CORES, peer.concurrency ?? 1, rounds,
        ...w.files.map((image) => image.file)].map(String))
      : await run([ceiling, ...flags, 'latency', peer.mode, w.width, w.format, runs, w.file.file].map(String));
    return { samples: (r.times ?? r.walls).slice(r.times ? warm : 1), peak: r.maxrss, idle: r.idle };
  }
  if (peer.kind === 'node') {
    const job = { peer: peer.module, width: w.width, format: w.format, ...peer.options };
    Object.assign(job, w.files
      ? { mode: 'throughput', files: w.files.map((image) => image.file), rounds }
      : { mode: 'latency', file: w.file.file, runs });
    if (w.files && peer.workers) {
      job.workers = CORES;
    }
    const env = { ...(peer.env ?? {}), ...(w.files ? peer.throughputEnv ?? {} : {}) };
    const r = await run([process.execPath, path.join(__dirname, 'peers', 'harness.js'), JSON.stringify(job)], { env });
    return { samples: (r.times ?? r.walls).slice(r.times ? warm : 1), peak: r.maxrss, idle: r.idle };
  }
  if (peer.kind === 'c-processes') {
    // One single-threaded process per core, each over its share of the files;
    // a round lasts as long as its slowest process, start-up excluded.
    const ceiling = path.join(BIN, 'ceiling');
    const input = Array.from({ length: CORES }, (_, k) =>
      [ceiling, 'throughput', peer.mode, w.width, w.format, 1, 1, rounds,
        ...w.files.filter((_, i) => i % CORES === k).map((image) => image.file)].join('\t'));
    const { lines, result } = await run([path.join(BIN, 'runner'), String(CORES)], { input: input.join('\n'), all: true });
    const walls = lines.filter((line) => line.walls).map((line) => line.walls);
    const perRound = walls[0].map((_, r) => Math.max(...walls.map((wall) => wall[r])));
    return { samples: perRound.slice(1), peak: result.peak };
  }
  if (peer.kind === 'cli-batch') {
    return cliBatch(peer, w, rounds);
  }
  const dir = path.join(OUT, peer.name.replace(/\W+/g, '-'));
  fs.mkdirSync(dir, { recursive: true });
  const runner = path.join(BIN, 'runner');
  const line = (argv) => argv.join('\t');
  if (!w.files) {
    const input = Array.from({ length: runs }, () => line(cli[peer.tool](w.file, w.width, w.format, path.join(dir, `out.${ext}`))));
    const r = await run([runner, '1'], { input: input.join('\n') });
    return { samples: r.times.slice(warm), peak: r.peak };
  }
  const input = w.files.map((image, i) => line(cli[peer.tool](image, w.width, w.format, path.join(dir, `${i}.${ext}`))));
  const walls = [];
  let peak = 0;
  for (let round = 0; round < rounds; round++) {
    const r = await run([runner, String(CORES)], { input: input.join('\n'), env: ONE_THREAD });
    walls.push(r.wall);
    peak = Math.max(peak, r.peak);
  }
  return { samples: walls.slice(1), peak };
}

// The throughput photos, each linked `copies` times into one directory.
const BATCH = 10;
function batchDirectory(files, copies) {
  const dir = path.join(CACHE, `batch-${copies}`);
  if (!fs.existsSync(path.join(dir, `${copies - 1}-${path.basename(files.at(-1))}`))) {
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
    for (let k = 0; k < copies; k++) {
      for (const file of files) {
        fs.symlinkSync(path.resolve(file), path.join(dir, `${k}-${path.basename(file)}`));
      }
    }
  }
  return dir;
}

const PAGE_KIB = Number(execFileSync('getconf', ['PAGESIZE'], { encoding: 'utf8' })) / 1024;

// The resident set of a process and all its descendants, in KiB.
function treeKib(pid) {
  let kib = 0;
  try {
    kib = Number(fs.readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * PAGE_KIB;
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      for (const child of fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean)) {
        kib += treeKib(Number(child));
      }
    }
  } catch {
    // The process ended meanwhile.
  }
  return kib;
}

// `vorel convert` over BATCH times the workload's photos, one command per
// round, its time given per set of the photos so that it reads against the
// other rows. Start-up included: that command alone; excluded: less the
// time of a command over the photos once, so the difference is what BATCH - 1
// sets take in a command that is already running. Peak: the largest sampled
// sum of the command's processes.
async function cliBatch(peer, w, rounds) {
  const files = w.files.map((image) => image.file);
  const long = await cliRounds(peer, w, rounds, batchDirectory(files, BATCH));
  if (!peer.excludeStartUp) {
    return { samples: long.times.map((ms) => ms / BATCH), peak: long.peak };
  }
  // The short batch in as many processes as `auto` gives the long one, with
  // the default budget (these load the add-on: only here).
  const { processCount } = require('../lib/cli-processes');
  const memory = Math.floor(require('../lib/budget').machineLimit() / 1048576);
  const count = String(peer.flag === 'auto' ? processCount('auto', files.length * BATCH, memory) : peer.flag);
  const short = await cliRounds({ ...peer, flag: count }, w, rounds, batchDirectory(files, 1));
  return { samples: long.times.map((ms, i) => (ms - short.times[i]) / (BATCH - 1)), peak: long.peak };
}

// The times of `vorel convert` over `dir`, after one warm-up round.
async function cliRounds(peer, w, rounds, dir) {
  const out = path.join(OUT, 'cli-batch');
  const bin = path.join(__dirname, '..', 'bin', 'vorel');
  const times = [];
  let peak = 0;
  for (let round = 0; round < rounds; round++) {
    fs.rmSync(out, { recursive: true, force: true });
    const start = process.hrtime.bigint();
    const child = spawn(process.execPath, [bin, 'convert', dir, '-o', out, '-w', String(w.width), '-f', w.format,
      '--processes', peer.flag], { env: BASE_ENV, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const sampler = setInterval(() => (peak = Math.max(peak, treeKib(child.pid))), 10);
    const code = await new Promise((resolve) => child.on('close', resolve));
    clearInterval(sampler);
    if (code !== 0) {
      throw new Error(`vorel convert exited with ${code}: ${stderr.trim().slice(0, 2000)}`);
    }
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return { times: times.slice(1), peak };
}

const CEILING = 'libvips from C: load with shrink, resize, save';

// The peers of every workload; `processes` > 1 alternates several processes
// of the peers measured most closely, against drift of the machine.
function peers(workload, every = false) {
  const throughput = workload === 'throughput';
  const list = [
    { name: CEILING, kind: 'c', mode: 'shrink', processes: 5, ceiling: true },
    ...(throughput
      ? [
        { name: 'libvips from C, libvips defaults (cache on, all cores per image)', kind: 'c', mode: 'shrink', concurrency: 0, cache: true },
        { name: `libvips from C, ${CORES} single-threaded processes (start-up excluded)`, kind: 'c-processes', mode: 'shrink', processes: 3 },
      ]
      : []),
    { name: 'libvips from C: vips_thumbnail', kind: 'c', mode: 'thumbnail' },
    { name: 'vorel', kind: 'node', module: 'vorel', processes: 5, vorel: true },
    ...(workload === 'png' ? [] : [{ name: 'vorel, fastShrinkOnLoad', kind: 'node', module: 'vorel', options: { fast: true } }]),
    ...(throughput
      ? [
        { name: 'vorel, 4 pool threads, fixed libvips concurrency', kind: 'node', module: 'vorel', options: { pinned: true }, env: { UV_THREADPOOL_SIZE: '4' } },
        { name: `vorel convert, one process (${BATCH} less 1 × the photos: start-up excluded)`, kind: 'cli-batch', flag: '1', excludeStartUp: true, processes: 3 },
        { name: `vorel convert --processes auto (${BATCH} × the photos, start-up included)`, kind: 'cli-batch', flag: 'auto', processes: 3 },
        { name: `vorel convert --processes auto (${BATCH} less 1 × the photos: start-up excluded)`, kind: 'cli-batch', flag: 'auto', excludeStartUp: true, processes: 3 },
      ]
      : []),
    { name: 'vipsthumbnail', kind: 'cli', tool: 'vipsthumbnail', peer: true, processes: 3 },
    { name: `ImageMagick${workload === 'png' ? '' : ' with jpeg:size'}`, kind: 'cli', tool: 'imagemagick', peer: true, processes: 3 },
    ...(has('gm')
      ? [{ name: `GraphicsMagick${workload === 'png' ? '' : ' with -size'}`, kind: 'cli', tool: 'graphicsmagick', peer: true, processes: 3 }]
      : []),
    { name: '@napi-rs/image', kind: 'node', module: 'napi-rs', peer: true, slow: true, throughputEnv: { UV_THREADPOOL_SIZE: String(CORES) } },
    workload === 'png'
      ? { name: 'jimp', unsupported: 'no WebP encoder (its WebAssembly codec does not load in Node.js)' }
      : { name: 'jimp', kind: 'node', module: 'jimp', peer: true, slow: true, workers: true },
  ];
  return every || PEERS.length === 0 ? list : list.filter((peer) => peer.ceiling || PEERS.some((text) => peer.name.includes(text)));
}

async function bench(w) {
  const list = peers(w.id);
  const results = new Map(list.map((peer) => [peer, { samples: [], peak: 0, idle: 0 }]));
  const processes = (peer) => (QUICK ? 1 : peer.processes ?? 1);
  for (let p = 0; p < Math.max(...list.map(processes)); p++) {
    for (const peer of list.filter((candidate) => p < processes(candidate))) {
      const total = results.get(peer);
      total.error ??= peer.unsupported;
      if (total.error) {
        continue;
      }
      try {
        const r = await measure(peer, w);
        total.samples.push(...r.samples);
        total.peak = Math.max(total.peak, r.peak);
        total.idle = Math.max(total.idle, r.idle ?? 0);
        process.stderr.write(`bench: ${w.id}: ${peer.name}: ${median(r.samples).toFixed(1)} ms, ${mib(r.peak)} MiB\n`);
      } catch (error) {
        // One peer failing leaves the others' results standing.
        total.error = error.message.split('\n')[0];
        process.stderr.write(`bench: ${w.id}: ${peer.name}: ${error.message}\n`);
      }
    }
  }
  return list.map((peer) => {
    const r = results.get(peer);
    if (r.error) {
      return { peer, error: r.error };
    }
    const ms = median(r.samples);
    const count = w.files ? w.files.length : 1;
    return { peer, ms, rate: (count * 1000) / ms, peak: r.peak, idle: r.idle };
  });
}

const mib = (kib) => (kib / 1024).toFixed(0);
const fixed = (value, digits) => value.toFixed(digits);

// The ceiling's row, which every ratio needs.
function ceilingOf(rows) {
  const row = rows.find((candidate) => candidate.peer.ceiling && !candidate.error);
  if (!row) {
    throw new Error('the ceiling failed: no ratios to report');
  }
  return row;
}

function table(w, rows) {
  const ceiling = ceilingOf(rows);
  const lines = [
    `### ${w.title}`,
    '',
    w.note,
    '',
    `| peer | median ms${w.files ? ` (${w.files.length} images)` : ''} | images/s | peak MiB | above idle MiB | time × ceiling | peak RSS × ceiling |`,
    '|---|---:|---:|---:|---:|---:|---:|',
  ];
  for (const row of rows) {
    if (row.error) {
      lines.push(`| ${row.peer.name} | ${row.peer.unsupported ? '' : 'failed: '}${row.error.slice(0, 120).replace(/\|/g, '/')} | | | | | |`);
      continue;
    }
    const above = row.idle ? mib(row.peak - row.idle) : '';
    lines.push(
      `| ${row.peer.name} | ${fixed(row.ms, 1)} | ${fixed(row.rate, 1)} | ${mib(row.peak)} | ${above} | ` +
        `${fixed(row.ms / ceiling.ms, 2)} | ${fixed(row.peak / ceiling.peak, 2)} |`,
    );
  }
  return lines.join('\n');
}

function targets(all) {
  const find = (id) => all.find((entry) => entry.w.id === id)?.rows;
  const vorel = (rows) => rows.find((row) => row.peer.vorel && !row.error) ?? { ms: NaN, rate: NaN, peak: NaN, idle: 0 };
  const ceiling = ceilingOf;
  const latency = find('latency');
  const throughput = find('throughput');
  const lines = ['### Targets', '', '| target | measured | met |', '|---|---|---|'];
  if (latency) {
    const ratio = vorel(latency).ms / ceiling(latency).ms;
    lines.push(`| latency ≤ 1.05 × ceiling | ${fixed(ratio, 3)} × | ${ratio <= 1.05 ? 'yes' : 'no'} |`);
  }
  if (throughput) {
    const best = throughput.filter((row) => row.peer.peer && !row.error).sort((a, b) => b.rate - a.rate)[0];
    const t = vorel(throughput).rate / best.rate;
    lines.push(
      `| throughput ≥ best peer (${best.peer.name}, ${fixed(best.rate, 1)}/s) | ${fixed(vorel(throughput).rate, 1)}/s, ` +
        `${fixed(t, 3)} × | ${t >= 1 ? 'yes' : 'no'} |`,
    );
  }
  for (const { w, rows } of all) {
    const r = vorel(rows).peak / ceiling(rows).peak;
    const above = (vorel(rows).peak - vorel(rows).idle) / (ceiling(rows).peak - ceiling(rows).idle);
    lines.push(
      `| peak RSS ≤ 1.3 × ceiling, ${w.id} | ${fixed(r, 2)} × (above idle: ${fixed(above, 2)} ×) | ${r <= 1.3 ? 'yes' : 'no'} |`,
    );
  }
  return lines.join('\n');
}

function versions() {
  const pkg = (name) => {
    try {
      return JSON.parse(fs.readFileSync(path.join(__dirname, 'node_modules', name, 'package.json'), 'utf8')).version;
    } catch {
      return 'missing';
    }
  };
  return [
    `- machine: ${CORES} cores, ${(os.totalmem() / 2 ** 30).toFixed(0)} GiB, Linux ${os.release()}`,
    `- libvips ${firstLine('vips', ['--version']).replace(/^vips-/, '')}; Node.js ${process.version}; ` +
      `${firstLine(magick[0], ['-version']).replace(/^Version: /, '').replace(/\s+https?:\S+/, '')}`,
    `- ${has('gm') ? firstLine('gm', ['version']).replace(/\s+\d{4}-\d\d-\d\d.*$/, '') : 'GraphicsMagick: not installed'}; ` +
      `@napi-rs/image ${pkg('@napi-rs/image')}; jimp ${pkg('jimp')}`,
  ].join('\n');
}

const load = () => os.loadavg()[0].toFixed(1);

// With --peers: results.md as it was, with the rows of the peers run (not
// the ceiling's, against which the other rows were measured) replaced, or
// added after the row of the peer listed before them, each noting when it
// was measured and the ceiling's time then.
function mergeRows(previous, all) {
  const lines = previous.split('\n');
  const date = new Date().toISOString().slice(0, 10);
  for (const { w, rows } of all) {
    const start = lines.indexOf(`### ${w.title}`);
    if (start === -1) {
      continue;
    }
    let end = lines.findIndex((line, i) => i > start && line.startsWith('### '));
    const made = new Map(table(w, rows).split('\n').filter((line) => line.startsWith('| ')).map((line) => [line.split(' | ')[0].slice(2), line]));
    const rowOf = (name) => lines.findIndex((line, i) => i > start && (end === -1 || i < end) &&
      (line.startsWith(`| ${name} |`) || line.startsWith(`| ${name} (measured alone`)));
    const every = peers(w.id, true).map((peer) => peer.name);
    for (const row of rows.filter((candidate) => !candidate.peer.ceiling)) {
      const name = row.peer.name;
      const note = `measured alone ${date}, load ${load()}, ceiling then ${fixed(ceilingOf(rows).ms, 1)} ms`;
      const line = made.get(name).replace(`| ${name} |`, `| ${name} (${note}) |`);
      const at = rowOf(name);
      if (at !== -1) {
        lines[at] = line;
        continue;
      }
      const before = every.slice(0, every.indexOf(name)).reverse().map(rowOf).find((i) => i !== -1);
      lines.splice(before + 1, 0, line);
      end = end === -1 ? end : end + 1;
    }
  }
  return lines.join('\n');
}

async function main() {
  const loadBefore = load();
  const made = inputs(CACHE);
  compile();
  fs.rmSync(OUT, { recursive: true, force: true });
  const { large, photos, alpha } = made;
  const workloads = [
    {
      id: 'latency',
      title: `JPEG ${large.width}×${large.height} → 320 px wide JPEG, one at a time`,
      note: 'Lanczos3, quality 80, no metadata, to memory (command-line tools: to a file, process start included). Median of repeated runs.',
      file: large, width: 320, format: 'jpeg', warm: 2, runs: QUICK ? 5 : 21, slowRuns: QUICK ? 2 : 5,
    },
    {
      id: 'throughput',
      title: `${photos.length} distinct photos (${photos[0].width}×${photos[0].height} and similar) → 320 px wide JPEG, all ${CORES} cores`,
      note:
        'All conversions started at once: libraries through their async API (jimp in one worker thread per core), ' +
        'libvips from C with one thread per core, command-line tools as one single-threaded process per image, ' +
        `${CORES} at a time. Median of the rounds after a warm-up round in each process.`,
      files: photos, width: 320, format: 'jpeg', warm: 0, rounds: QUICK ? 1 : 3,
    },
    {
      id: 'png',
      title: `PNG with alpha ${alpha.width}×${alpha.height} → 800 px wide WebP, one at a time`,
      note: 'Lanczos3 (premultiplied), WebP quality 80. Median of repeated runs.',
      file: alpha, width: 800, format: 'webp', warm: 1, runs: QUICK ? 3 : 11, slowRuns: QUICK ? 2 : 3,
    },
  ];
  const all = [];
  for (const w of workloads.filter((candidate) => ONLY.length === 0 || ONLY.includes(candidate.id))) {
    all.push({ w, rows: await bench(w) });
  }
  const file = path.join(__dirname, 'results.md');
  const previous = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  if (PEERS.length > 0) {
    process.stdout.write(all.map(({ w, rows }) => `${table(w, rows)}\n`).join('\n'));
    fs.writeFileSync(file, mergeRows(previous, all));
    return;
  }
  const text = [
    '# Benchmark results',
    '',
    `Written by \`npm run bench\` on ${new Date().toISOString().slice(0, 10)}${QUICK ? ' (quick run)' : ''}.`,
    '"time × ceiling" divides each median by that of libvips called from C; "peak RSS × ceiling" likewise. ',
    '"above idle" is the peak less the RSS of the process once its library is loaded (in-process peers only).',
    '',
    versions(),
    `- load average (1 minute) at the start ${loadBefore}, at the end ${load()}: other work on the machine skews every figure`,
    '',
    ...all.map(({ w, rows }) => `${table(w, rows)}\n`),
    targets(all),
    '',
  ].join('\n');
  process.stdout.write(text);
  // bench/memory.js writes the memory section; it is kept as it is.
  const memory = previous.indexOf('\n## Memory\n');
  fs.writeFileSync(file, memory === -1 ? text : `${text.trimEnd()}\n${previous.slice(memory)}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
