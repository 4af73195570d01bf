'use strict';
// Child of cycles.test.js: runs the cycles in a process of its own, with the
// garbage collector exposed and a fixed allocator threshold, and prints what it
// measured as one JSON line.
const os = require('node:os');
const { load, frame, collector, status, threads } = require('./helpers');

const vistrel = load('vistrel_testing');
vistrel._scripted();
vistrel.mgr({ rawfileDir: os.tmpdir() });
const events = collector(vistrel);
const params = JSON.stringify({ actionType: [1], detectSequence: [2, 3], actionTimeout: 60000,
  zvLightData: JSON.stringify({ color_data: '0 1 2 3' }) });

async function cycle() {
  events.length = 0;
  if (status(vistrel.exec_cpp_sync('initPelkoTracker', params)) !== 0) throw new Error('tracker not created');
  vistrel._scriptAction();
  const f = frame();
  while (!events.some((e) => e.type === 5)) {
    vistrel.exec_cpp_sync('updateFrame', f);
    await new Promise((r) => setImmediate(r));
  }
  const kinds = events.map((e) => e.type).join(',');
  if (kinds !== '0,7,0,10,5') throw new Error(`events ${kinds}`);
  if (status(vistrel.exec_cpp_sync('releaseZvLiveness')) !== 0) throw new Error('release failed');
}

async function settledRss() {
  for (let i = 0; i < 3; i++) {
    global.gc();
    await new Promise((r) => setTimeout(r, 20));
  }
  return process.memoryUsage().rss;
}

(async () => {
  const baseThreads = threads();
  for (let i = 0; i < 20; i++) await cycle();
  const rss20 = await settledRss();
  const threads20 = threads();
  for (let i = 20; i < 100; i++) await cycle();
  const rss100 = await settledRss();
  process.stdout.write(JSON.stringify({ baseThreads, threads20, threads100: threads(), rss20, rss100 }) + '\n');
})().catch((e) => {
  process.stderr.write(`${e.stack}\n`);
  process.exit(1);
});
