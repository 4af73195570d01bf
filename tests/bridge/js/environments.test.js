'use strict';
// Node workers load the module again, each in an environment of its own: what
// one environment registers is delivered on its own JS thread, an environment
// that ends takes only its own things with it, and an event function is
// released once no queued event still needs it.
const test = require('node:test');
const assert = require('node:assert');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { execFileSync } = require('node:child_process');
const { load, frame, collector, waitFor, status, buildDir } = require('./helpers');

const vistrel = load('vistrel_testing');
vistrel._scripted();
vistrel.mgr({ rawfileDir: os.tmpdir() });
const events = collector(vistrel);
const addonPath = path.join(buildDir, 'vistrel_testing.node');
const params = JSON.stringify({ actionType: [1], detectSequence: [2, 3], actionTimeout: 60000,
  zvLightData: JSON.stringify({ color_data: '0 1 2 3' }) });

function runWorker(source) {
  return new Promise((resolve, reject) => {
    const messages = [];
    const w = new Worker(source, { eval: true, workerData: { addonPath } });
    w.on('message', (m) => messages.push(m));
    w.on('error', reject);
    w.on('exit', (code) => resolve({ code, messages }));
  });
}

async function wholeRun() {
  // Events come in call order: once this one is in, nothing earlier is on its way.
  vistrel._inform(0, 'flush');
  await waitFor(() => events.some((e) => e.payload === 'flush'));
  events.length = 0;
  vistrel._scriptAction();
  const f = frame();
  for (let i = 0; !events.some((e) => e.type === 5); i++) {
    if (i === 2000) throw new Error(`no result; events ${events.map((e) => e.type)}`);
    vistrel.exec_cpp_sync('updateFrame', f);
    await new Promise((r) => setTimeout(r, 1));
  }
  return events.map((e) => e.type).join(',');
}

test('a worker that loads the module and ends leaves the run of the main thread intact', async () => {
  assert.strictEqual(status(vistrel.exec_cpp_sync('initPelkoTracker', params)), 0);
  const { code } = await runWorker(`
    const { workerData } = require('node:worker_threads');
    require(workerData.addonPath);
  `);
  assert.strictEqual(code, 0);
  // The controller, its tracker and the event channel are still there.
  assert.strictEqual(await wholeRun(), '0,7,0,10,5');
  vistrel.exec_cpp_sync('releaseZvLiveness');
});

test('a worker with its own callback gets its events on its own thread', async () => {
  assert.strictEqual(status(vistrel.exec_cpp_sync('initPelkoTracker', params)), 0);
  vistrel._face('moved');
  let streaming = true;
  const f = frame();
  const streamer = (async () => {
    while (streaming) {
      vistrel.exec_cpp_sync('updateFrame', f);
      await new Promise((r) => setTimeout(r, 1));
    }
  })();
  const { code, messages } = await runWorker(`
    const { workerData, parentPort } = require('node:worker_threads');
    const addon = require(workerData.addonPath);
    const got = [];
    addon.register_js_callback('callback', (b) => got.push(Buffer.from(b, 4).toString()));
    let n = 0;
    const timer = setInterval(() => {
      addon._inform(0, 'from the worker ' + n++);
      if (got.includes('from the worker 3')) {
        clearInterval(timer);
        parentPort.postMessage(got.filter((p) => p.startsWith('from the worker')));
      }
    }, 2);
  `);
  assert.strictEqual(code, 0);
  assert.deepStrictEqual(messages[0].slice(0, 4), ['from the worker 0', 'from the worker 1', 'from the worker 2', 'from the worker 3']);
  // With the worker gone, events come back to the function of the main thread.
  events.length = 0;
  await waitFor(() => events.some((e) => e.payload === '10022'));
  streaming = false;
  await streamer;
  vistrel._face('good');
  assert.strictEqual(status(vistrel.exec_cpp_sync('initZvLiveness', params)), 0);
  assert.strictEqual(await wholeRun(), '0,7,0,10,5');
  vistrel.exec_cpp_sync('releaseZvLiveness');
});

test('event functions are released once no queued event refers to them', () => {
  const child = `
    const { load } = require(${JSON.stringify(path.join(__dirname, 'helpers.js'))});
    const vistrel = load('vistrel_testing');
    const settle = async () => { for (let i = 0; i < 4; i++) { global.gc(); await new Promise((r) => setTimeout(r, 5)); } };
    (async () => {
      const replaced = [];
      // (V8 keeps the closure made last by a loop: the last one is not watched.)
      for (let i = 0; i <= 50; i++) {
        const big = new Uint8Array(1 << 20).fill(i);
        const fn = () => big[0];
        if (i < 50) replaced.push(new WeakRef(fn));
        vistrel.register_js_callback('callback', fn);
      }
      // An event queued for a function that is then replaced still reaches it.
      const got = [];
      let first = (b) => got.push(Buffer.from(b, 4).toString());
      const firstRef = new WeakRef(first);
      vistrel.register_js_callback('callback', first);
      vistrel._inform(0, 'queued');
      vistrel.register_js_callback('callback', () => {});
      first = null;
      await settle();
      const kept = replaced.filter((r) => r.deref() !== undefined).length;
      console.log(JSON.stringify({ kept, got, firstKept: firstRef.deref() !== undefined }));
    })();
  `;
  const out = JSON.parse(execFileSync(process.execPath, ['--expose-gc', '-e', child], { encoding: 'utf8', timeout: 60000 }));
  assert.deepStrictEqual(out, { kept: 0, got: ['queued'], firstKept: false });
});
