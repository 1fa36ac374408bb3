'use strict';

// Memory benchmark: what one job costs per format (the decoder factors the
// memory budget uses), what the budget holds a burst to, and how much of a
// burst's memory is handed back once the queue drains. Each case runs in a
// fresh process; figures are resident set sizes, which a shared machine
// skews far less than timings. Not part of the tests.
//
//   scripts/devenv node bench/memory.js [--only=factors,hostile,burst] [--allocator=glibc,jemalloc]
//
// Writes the Memory section of results.md (the rest is bench/run.js's).

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const CACHE = path.join(__dirname, 'cache', 'memory');
const ONLY = (process.argv.find((arg) => arg.startsWith('--only=')) ?? '').slice(7).split(',').filter(Boolean);
const ALLOCATORS = (process.argv.find((arg) => arg.startsWith('--allocator=')) ?? '--allocator=glibc,jemalloc')
  .slice(12)
  .split(',');
const JEMALLOC = '/usr/lib/x86_64-linux-gnu/libjemalloc.so.2';
const SIDE = 4000;
const MB = 1048576;
const load = () => os.loadavg()[0].toFixed(1);

const vips = (...args) => execFileSync('vips', args, { stdio: ['ignore', 'ignore', 'inherit'] });

// One SIDE×SIDE picture (the noise keeps the encoders honest) per format.
const SOURCES = {
  'jpeg baseline': ['photo.jpg', '[Q=90]'],
  'jpeg progressive': ['progressive.jpg', '[Q=90,interlace]'],
  'png 8-bit': ['rgb8.png', '[compression=1]'],
  'png interlaced': ['interlaced.png', '[compression=1,interlace]'],
  'png 16-bit rgba': ['rgba16.png', '[compression=1]'],
  'webp lossy': ['lossy.webp', '[Q=80]'],
  'webp lossless': ['lossless.webp', '[lossless,effort=0]'],
  'jxl lossy': ['photo.jxl', '[Q=80,effort=1]'],
  'avif': ['photo.avif', '[Q=60,effort=0,compression=av1]'],
  'heic': ['photo.heic', '[Q=60,effort=0,compression=hevc]'],
  'tiff strips deflate': ['strips.tif', '[compression=deflate]'],
  'tiff tiles': ['tiles.tif', '[tile,compression=deflate]'],
  'tiff float zstd': ['float.tif', '[compression=zstd]'],
  'gif': ['picture.gif', ''],
};

function generate() {
  fs.mkdirSync(CACHE, { recursive: true });
  const base = path.join(CACHE, 'base.v');
  if (!fs.existsSync(base)) {
    const noise = path.join(CACHE, 'noise.v');
    vips('gaussnoise', noise, String(SIDE / 8), String(SIDE / 8), '--sigma', '60', '--mean', '128');
    vips('bandjoin', `${noise} ${noise} ${noise}`, path.join(CACHE, 'noise3.v'));
    vips('resize', path.join(CACHE, 'noise3.v'), path.join(CACHE, 'big.v'), '8', '--kernel', 'linear');
    vips('cast', path.join(CACHE, 'big.v'), base, 'uchar');
  }
  for (const [name, [file, options]] of Object.entries(SOURCES)) {
    const out = path.join(CACHE, file);
    if (fs.existsSync(out)) {
      continue;
    }
    let from = base;
    if (name === 'png 16-bit rgba') {
      from = path.join(CACHE, 'rgba16.v');
      vips('bandjoin_const', base, path.join(CACHE, 'rgba.v'), '255');
      // A cast alone keeps the sRGB interpretation, which the PNG saver
      // writes as 8 bits a sample.
      vips('colourspace', path.join(CACHE, 'rgba.v'), from, 'rgb16');
    } else if (name === 'tiff float zstd') {
      from = path.join(CACHE, 'float.v');
      vips('linear', base, from, '0.00392156862745098', '0');
    }
    vips('copy', from, out + options);
  }
  return Object.fromEntries(Object.entries(SOURCES).map(([name, [file]]) => [name, path.join(CACHE, file)]));
}

// Small files that need gigabytes: each with the work that makes it so.
function hostileFiles() {
  const cases = [
    ['lossless WebP 16383×16383', 'huge-lossless.webp', { resize: { width: 64 }, format: 'jpeg' }, (out) =>
      vips('black', `${out}[lossless,effort=0]`, '16383', '16383', '--bands', '3')],
    ['zstd float TIFF 12000×12000', 'huge-float.tif', { flip: true, format: 'jpeg' }, (out) => {
      const black = path.join(CACHE, 'black12k.v');
      vips('black', black, '12000', '12000', '--bands', '3');
      vips('cast', black, `${out}[compression=zstd]`, 'float');
    }],
    ['16-bit PNG 12000×12000', 'huge-16bit.png', { flip: true, format: 'jpeg' }, (out) => {
      const black = path.join(CACHE, 'black12k.v');
      vips('cast', black, `${out}[compression=9]`, 'ushort');
    }],
  ];
  return cases.map(([name, file, work, make]) => {
    const out = path.join(CACHE, file);
    if (!fs.existsSync(out)) {
      make(out);
    }
    return { name, file: out, work };
  });
}

// Each of them alone with the default budget (its peak) and with 512 MB.
function hostile(cases, allocator) {
  return cases.map(({ name, file, work }) => {
    const r = child(
      `${preamble}
      (async () => {
        await vorel.transform({ create: { width: 8, height: 8, channels: 3 } }, { format: 'jpeg' });
        await settle();
        const idle = maxRss();
        const header = await vorel.metadata(${JSON.stringify(file)});
        const o = pipelineOptions(${JSON.stringify(file)}, ${JSON.stringify(work)});
        const estimate = budget.estimatePipeline([{ header, descriptor: o.input }], o);
        vorel.limits({ memory: 512 });
        const started = Date.now();
        const refused = await vorel.transform(${JSON.stringify(file)}, ${JSON.stringify(work)}).then(() => 'admitted', (e) => e.code);
        const refusedMs = Date.now() - started;
        vorel.limits({ memory: 1e6 });
        await vorel.transform(${JSON.stringify(file)}, ${JSON.stringify(work)});
        console.log(JSON.stringify({ idle, peak: maxRss(), estimate, refused, refusedMs }));
      })();`,
      allocatorEnv(allocator),
    );
    return { name, work: JSON.stringify(work), size: fs.statSync(file).size, ...r };
  });
}

// Runs `script` in a fresh Node process with `env`; resolves to its last
// line's JSON.
function child(script, env = {}) {
  const result = spawnSync(process.execPath, ['--expose-gc', '-e', script], {
    env: { ...process.env, ...env },
    encoding: 'utf8',
    maxBuffer: 1 << 24,
  });
  process.stderr.write(result.stderr);
  const lines = result.stdout.trim().split(String.fromCharCode(10));
  try {
    return JSON.parse(lines.at(-1));
  } catch {
    throw new Error(`child failed: ${result.stderr || result.stdout}`);
  }
}

const preamble = `
  const fs = require('node:fs');
  const vorel = require(${JSON.stringify(path.join(__dirname, '..'))});
  const budget = require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'budget'))});
  const { pipelineOptions } = require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'work'))});
  const rss = () => process.memoryUsage.rss();
  const maxRss = () => process.resourceUsage().maxRSS * 1024;
  const settle = () => new Promise((resolve) => setTimeout(resolve, 50));
`;

const allocatorEnv = (allocator) => (allocator === 'jemalloc' ? { LD_PRELOAD: JEMALLOC } : {});

// Peak RSS above idle of one job alone, per format, against the decoded
// size: what a job costs over what its pixels take.
function factors(files, allocator) {
  const rows = [];
  for (const [name, file] of Object.entries(files)) {
    for (const [work, options] of [
      ['64 px thumbnail', { resize: { width: 64 }, format: 'jpeg' }],
      ['flip, no resize', { flip: true, format: 'jpeg' }],
    ]) {
      const r = child(
        `${preamble}
        (async () => {
          await vorel.transform({ create: { width: 8, height: 8, channels: 3 } }, { format: 'jpeg' });
          await settle();
          const idle = maxRss();
          const header = await vorel.metadata(${JSON.stringify(file)});
          await vorel.transform(${JSON.stringify(file)}, ${JSON.stringify(options)});
          const o = pipelineOptions(${JSON.stringify(file)}, ${JSON.stringify(options)});
          const estimate = budget.estimatePipeline([{ header, descriptor: o.input }], o);
          console.log(JSON.stringify({ idle, peak: maxRss(), header, estimate }));
        })();`,
        allocatorEnv(allocator),
      );
      const h = r.header;
      const bytes = { uchar: 1, ushort: 2, float: 4 }[h.depth] ?? 1;
      const pixels = h.width * h.height * h.channels * bytes;
      rows.push({
        name,
        work,
        size: fs.statSync(file).size,
        decoded: pixels / MB,
        above: (r.peak - r.idle) / MB,
        factor: (r.peak - r.idle) / pixels,
        estimate: r.estimate / MB,
      });
    }
  }
  return rows;
}

// A burst of large AVIF and JPEG XL jobs, 16 at a time, with a budget of
// `budget` MB (0: the default): the peak RSS, the idle RSS before, and the
// RSS 2 s after the queue drained.
function burst(files, allocator, budget, mix) {
  return child(
    `${preamble}
    (async () => {
      ${budget ? `vorel.limits({ memory: ${budget} });` : ''}
      const files = ${JSON.stringify(mix.map((name) => files[name]))};
      // Warm up on a small copy of each input: the idle figure then holds
      // the decoders' and encoder's code and libvips's threads.
      for (const file of files) {
        const small = await vorel.transform(file, { resize: { width: 256 }, format: file.endsWith('.jxl') ? 'jxl' : 'heif', heif: { compression: file.endsWith('.avif') ? 'av1' : 'hevc', effort: 0 }, jxl: { effort: 1 } });
        await vorel.transform(small.data, { resize: { width: 64 }, format: 'webp' });
      }
      await new Promise((resolve) => setTimeout(resolve, 500));
      global.gc();
      const idle = rss();
      const rollup = () => Object.fromEntries(fs.readFileSync('/proc/self/smaps_rollup', 'utf8').split(String.fromCharCode(10)).filter((l) => /^(Rss|Anonymous|Pss_File):/.test(l)).map((l) => [l.split(':')[0], Number(l.split(/ +/)[1]) >> 10]));
      const idleParts = rollup();
      let peak = 0;
      const sampler = setInterval(() => { peak = Math.max(peak, rss()); }, 5);
      const started = Date.now();
      let next = 0;
      const lane = async () => {
        while (next < 48) {
          const file = files[next++ % files.length];
          await vorel.transform(file, { resize: { width: 800 }, format: 'webp' });
        }
      };
      await Promise.all(Array.from({ length: 16 }, lane));
      const seconds = (Date.now() - started) / 1000;
      peak = Math.max(peak, rss());
      const drained = rss();
      await new Promise((resolve) => setTimeout(resolve, 2000));
      global.gc();
      clearInterval(sampler);
      console.error(JSON.stringify({ idleParts, afterParts: rollup() }));
      console.log(JSON.stringify({ idle, peak, drained, after: rss(), seconds, jemalloc: vorel.native._isUsingJemalloc() }));
    })();`,
    allocatorEnv(allocator),
  );
}

function main() {
  const files = generate();
  const lines = [
    '## Memory',
    '',
    `Written by \`node bench/memory.js\` on ${new Date().toISOString().slice(0, 10)}; ${os.availableParallelism()} cores, ` +
      `${Math.round(os.totalmem() / 1024 ** 3)} GiB; load average (1 minute) at the start ${load()}.`,
    '',
  ];
  if (ONLY.length === 0 || ONLY.includes('factors')) {
    for (const allocator of ALLOCATORS) {
      lines.push(
        `### One job alone, ${SIDE}×${SIDE}, ${allocator}`,
        '',
        'Peak RSS above idle of a fresh process, against the decoded size (width × height × bands × bytes per sample) and the budget\'s estimate.',
        '',
        '| input | work | file KB | decoded MB | peak above idle MB | × decoded | estimate MB |',
        '|---|---|---:|---:|---:|---:|---:|',
      );
      for (const r of factors(files, allocator)) {
        lines.push(
          `| ${r.name} | ${r.work} | ${Math.round(r.size / 1024)} | ${r.decoded.toFixed(0)} | ${r.above.toFixed(0)} | ` +
            `${r.factor.toFixed(2)} | ${r.estimate.toFixed(0)} |`,
        );
        console.error(lines.at(-1));
      }
      lines.push('');
    }
  }
  if (ONLY.length === 0 || ONLY.includes('hostile')) {
    lines.push(
      '### Small files that need gigabytes, glibc',
      '',
      'Alone with no budget to speak of (its peak above idle), and with a 512 MB budget.',
      '',
      '| input | work | file bytes | peak above idle MB | estimate MB | with 512 MB |',
      '|---|---|---:|---:|---:|---|',
    );
    for (const r of hostile(hostileFiles(), 'glibc')) {
      lines.push(
        `| ${r.name} | \`${r.work}\` | ${r.size} | ${((r.peak - r.idle) / MB).toFixed(0)} | ${(r.estimate / MB).toFixed(0)} | ` +
          `${r.refused}${r.refused === 'admitted' ? '' : ` in ${r.refusedMs} ms`} |`,
      );
      console.error(lines.at(-1));
    }
    lines.push('');
  }
  if (ONLY.length === 0 || ONLY.includes('burst')) {
    lines.push(
      '### A burst of 48 large AVIF, JPEG XL and HEIC jobs → 800 px WebP, 16 at a time',
      '',
      'Idle: RSS before the burst; after: 2 s after the last job. The JPEG XL jobs decode in decoder processes (isolated decoding), outside these figures.',
      '',
      '| allocator | budget | peak MB | idle MB | peak ÷ (budget + idle) | after 2 s MB | after ÷ idle | seconds |',
      '|---|---|---:|---:|---:|---:|---:|---:|',
    );
    for (let round = 0; round < 2; round++) {
      for (const allocator of ALLOCATORS) {
        for (const budget of [512, 0]) {
          const r = burst(files, allocator, budget, ['avif', 'jxl lossy', 'heic']);
          const ratio = budget ? (r.peak / (budget * MB + r.idle)).toFixed(2) : '';
          lines.push(
            `| ${allocator}${r.jemalloc ? '' : allocator === 'jemalloc' ? ' (not loaded)' : ''} | ${budget ? `${budget} MB` : 'default'} | ` +
              `${(r.peak / MB).toFixed(0)} | ${(r.idle / MB).toFixed(0)} | ${ratio} | ${(r.after / MB).toFixed(0)} | ` +
              `${(r.after / r.idle).toFixed(2)} | ${r.seconds.toFixed(1)} |`,
          );
          console.error(lines.at(-1));
        }
      }
    }
    lines.push('', `Load average (1 minute) at the end: ${load()}.`, '');
  }
  if (ONLY.length === 0 || ONLY.includes('soak')) {
    lines.push(
      '### Soak: the mixed jobs of tools/jobs.js, 16 at a time, default budget, glibc',
      '',
      '| jobs | seconds | peak RSS MB | growth over the second half | soak verdict |',
      '|---:|---:|---:|---:|---|',
    );
    for (const jobs of [3000, 10000]) {
      const result = spawnSync(
        process.execPath,
        ['--expose-gc', '--max-semi-space-size=8', path.join(__dirname, '..', 'tools', 'soak.js'), '--jobs', String(jobs)],
        { encoding: 'utf8' },
      );
      const out = result.stdout;
      const pick = (re) => (out.match(re) ?? [])[1] ?? '?';
      lines.push(
        `| ${jobs} | ${pick(/in ([\d.]+) s/)} | ${pick(/peak RSS: ([\d.]+) MB/)} | ${pick(/growth over the second half: (-?[\d.]+ MB \(-?[\d.]+%\))/)} | ` +
          `${(out.match(/FAILED: (.*)/) ?? [null, 'passed'])[1]} |`,
      );
      console.error(lines.at(-1));
    }
    lines.push('');
  }
  if (ONLY.length === 0 || ONLY.includes('allocators')) {
    lines.push(
      '### Allocator settings: the soak run, 3000 jobs',
      '',
      '| allocator | seconds | peak RSS MB | growth over the second half |',
      '|---|---:|---:|---:|',
    );
    // vorel's settings spelt out as tunables, which make it leave its own
    // aside.
    const cores = os.availableParallelism();
    const thresholds = 'glibc.malloc.mmap_threshold=262144:glibc.malloc.trim_threshold=524288';
    const settings = [
      ['glibc as it comes (any glibc.malloc tunable makes vorel leave it)', { GLIBC_TUNABLES: 'glibc.malloc.check=0' }],
      ["glibc with vorel's settings (the default)", {}],
      ["glibc, vorel's settings and arena_max=2 per core", { MALLOC_ARENA_MAX: String(2 * cores) }],
      ["glibc, vorel's settings and arena_max=8", { GLIBC_TUNABLES: `${thresholds}:glibc.malloc.arena_max=8` }],
      ["glibc, vorel's settings, arena_max=2 per core and tcache_count=0", { GLIBC_TUNABLES: `${thresholds}:glibc.malloc.arena_max=${2 * cores}:glibc.malloc.tcache_count=0` }],
      ['jemalloc, preloaded', { LD_PRELOAD: JEMALLOC }],
    ];
    for (const [label, env] of settings) {
      const result = spawnSync(
        process.execPath,
        ['--expose-gc', '--max-semi-space-size=8', path.join(__dirname, '..', 'tools', 'soak.js'), '--jobs', '3000'],
        { encoding: 'utf8', env: { ...process.env, ...env } },
      );
      const out = result.stdout;
      const pick = (re) => (out.match(re) ?? [])[1] ?? '?';
      if (!/peak RSS/.test(out)) {
        lines.push(`| ${label} | the run failed: ${(result.stderr.match(/Error: (.*)/) ?? [null, `exit ${result.status}`])[1]} | | |`);
        console.error(lines.at(-1));
        continue;
      }
      lines.push(
        `| ${label} | ${pick(/in ([\d.]+) s/)} | ${pick(/peak RSS: ([\d.]+) MB/)} | ` +
          `${pick(/growth over the second half: (-?[\d.]+ MB \(-?[\d.]+%\))/)}${/FAILED/.test(out) ? ` (${out.match(/FAILED: (.*)/)[1]})` : ''} |`,
      );
      console.error(lines.at(-1));
    }
    lines.push('', `Load average (1 minute) at the end: ${load()}.`, '');
  }
  // The memory section of results.md, after what bench/run.js writes.
  const file = path.join(__dirname, 'results.md');
  const previous = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  const at = previous.indexOf('\n## Memory\n');
  const before = (at === -1 ? previous : previous.slice(0, at)).trimEnd();
  fs.writeFileSync(file, `${before}\n\n${lines.join('\n').trimEnd()}\n`);
  console.log(lines.join('\n'));
}

main();
