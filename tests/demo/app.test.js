'use strict';
// The demo app's frame loop against a stand-in module: it paces and limits a run
// on the monotonic clock, so a step of the wall clock (a time sync on a busy
// machine) neither ends a run early nor stretches it.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { LivenessApp } = require('../../demo/lib/app');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vistrel-app-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
fs.mkdirSync(path.join(tmp, 'face-tracker-v003'));
fs.writeFileSync(path.join(tmp, 'face-tracker-v003', 'zv_model_config.ini'), '');

// A module that takes frames and, after the given frame, sends one event.
function standIn(eventAfterFrame) {
  const m = { frames: 0 };
  m.register_js_callback = (name, fn) => { m.callback = fn; };
  m.mgr = () => {};
  m.exec_cpp_sync = (cmd) => {
    if (cmd !== 'updateFrame') return 0;
    m.frames += 1;
    if (m.frames === eventAfterFrame) {
      const b = new ArrayBuffer(9);
      new DataView(b).setInt32(0, 0, true);
      Buffer.from(b).write('20001', 4);
      m.callback(b);
    }
    return 0;
  };
  return m;
}

// Runs fn with the wall clock stepped by stepMs once the nth reading is taken.
async function withWallStep(stepMs, afterReadings, fn) {
  const realNow = Date.now;
  let readings = 0;
  Date.now = () => realNow() + (++readings > afterReadings ? stepMs : 0);
  try {
    return await fn();
  } finally {
    Date.now = realNow;
  }
}

const source = (count) => {
  let i = 0;
  return { next: () => (i++ < count ? new ArrayBuffer(16) : null), events: [], onEvent(e, t) { this.events.push(t); } };
};

for (const [label, stepMs] of [['forward', 60000], ['back', -60000]]) {
  test(`a wall clock stepped ${label} in the middle of a run changes nothing`, async () => {
    const module = standIn(10);
    const app = new LivenessApp(module, tmp);
    const src = source(20);
    const started = performance.now();
    const run = await withWallStep(stepMs, 3, () => app.stream(src, { frameMs: 5, maxMs: 2000, endWaitMs: 0 }));
    assert.strictEqual(run.ended, 'frames ran out');
    assert.strictEqual(run.frames, 20);
    assert.ok(run.elapsedMs >= 0 && run.elapsedMs < 2000, `elapsed ${run.elapsedMs}`);
    assert.ok(performance.now() - started < 2000);
    // The event reaches the source at its time in the run, on the same clock.
    assert.strictEqual(src.events.length, 1);
    assert.ok(src.events[0] >= 0 && src.events[0] < 2000, `event at ${src.events[0]}`);
  });
}

test('the run still ends at its time limit', async () => {
  const app = new LivenessApp(standIn(0), tmp);
  const run = await app.stream(source(1e9), { frameMs: 5, maxMs: 100 });
  assert.strictEqual(run.ended, 'time limit');
  assert.ok(run.elapsedMs >= 100 && run.frames > 0);
});
