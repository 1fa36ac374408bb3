'use strict';

// Runs one workload with one Node.js library and prints one JSON line.
//
//   node harness.js '{"peer":"vorel","mode":"latency","file":...,"runs":9,"width":320,"format":"jpeg"}'
//   node harness.js '{"peer":"vorel","mode":"throughput","files":[...],"rounds":4,...,"workers":0}'
//
// Latency runs one conversion at a time and reports each one's
// milliseconds. Throughput starts every file's conversion at once and
// reports each round's wall time; with "workers" > 0 the files are shared
// among that many worker threads instead (for libraries that convert on the
// JavaScript thread). "maxrss" is the process's peak RSS and "idle" its RSS
// once the library is loaded, both in KiB.

const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

const job = isMainThread ? JSON.parse(process.argv[2]) : workerData;
const convert = require(`./${job.peer}`)(job);

async function batch(files) {
  let bytes = 0;
  await Promise.all(
    files.map(async (file) => {
      bytes += (await convert(file, job.width, job.format)).length;
    }),
  );
  return bytes;
}

async function inWorkers(workers) {
  let next = 0;
  let bytes = 0;
  await Promise.all(
    workers.map(
      (worker) =>
        new Promise((resolve, reject) => {
          const give = () => (next < job.files.length ? worker.postMessage(job.files[next++]) : resolve());
          worker.on('message', (length) => {
            bytes += length;
            give();
          });
          worker.once('error', reject);
          give();
        }),
    ),
  );
  return bytes;
}

async function main() {
  const idle = Math.round(process.memoryUsage().rss / 1024);
  const result = { idle };
  const now = () => performance.now();
  if (job.mode === 'latency') {
    result.times = [];
    for (let i = 0; i < job.runs; i++) {
      const start = now();
      result.bytes = (await convert(job.file, job.width, job.format)).length;
      result.times.push(now() - start);
    }
  } else {
    const workers = Array.from(
      { length: job.workers || 0 },
      () => new Worker(__filename, { workerData: { ...job, worker: true } }),
    );
    result.walls = [];
    for (let round = 0; round < job.rounds; round++) {
      const start = now();
      result.bytes = workers.length > 0 ? await inWorkers(workers) : await batch(job.files);
      result.walls.push(now() - start);
    }
    await Promise.all(workers.map((worker) => worker.terminate()));
  }
  result.maxrss = process.resourceUsage().maxRSS;
  process.stdout.write(`${JSON.stringify(result)}\n`);
}

if (isMainThread) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
} else {
  parentPort.on('message', async (file) => {
    parentPort.postMessage((await convert(file, job.width, job.format)).length);
  });
}
