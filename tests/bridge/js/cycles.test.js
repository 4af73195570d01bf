'use strict';
// 100 runs of load, frames and release in one process: neither resident memory
// nor the number of threads grows. The runs happen in a child process with the
// garbage collector exposed and a fixed allocator threshold, so that the
// figures show the module, not the collector's or the allocator's timing.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

test('100 load/run/release cycles', () => {
  const out = execFileSync(process.execPath, ['--expose-gc', path.join(__dirname, 'cycles_child.js')], {
    env: { ...process.env, MALLOC_ARENA_MAX: '2', MALLOC_MMAP_THRESHOLD_: '65536' },
    encoding: 'utf8',
    timeout: 120000,
  });
  const m = JSON.parse(out);
  const mb = (x) => (x / (1 << 20)).toFixed(1);
  console.log(`rss after 20 cycles ${mb(m.rss20)} MB, after 100 ${mb(m.rss100)} MB; threads ${m.baseThreads}, ${m.threads20}, ${m.threads100}`);
  assert.strictEqual(m.threads20, m.baseThreads);
  assert.strictEqual(m.threads100, m.baseThreads);
  // Every cycle moves about ten frames (1.4 MB each with their conversion):
  // keeping even one of them per cycle would add over 70 MB.
  assert.ok(m.rss100 - m.rss20 < 8 * (1 << 20), `resident memory grew from ${mb(m.rss20)} to ${mb(m.rss100)} MB`);
});
