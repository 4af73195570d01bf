'use strict';
// The method contract of the module as the app sees it, on the plain addon (no
// tracker in the build: tracker creation reports -1).
const test = require('node:test');
const assert = require('node:assert');
const { load, frame, collector, waitFor, status } = require('./helpers');

const vistrel = load('vistrel');

test('the five methods exist', () => {
  for (const m of ['mgr', 'exec_cpp_sync', 'register_js_callback', 'registerLogListener', 'asyncWork']) {
    assert.strictEqual(typeof vistrel[m], 'function', m);
  }
});

test('unknown and near-miss commands return undefined', () => {
  for (const c of ['setTrackerParam', 'updateFram', 'updateFrameX', 'UpdateFrame', 'updateFrame\0', '', 'testAvRecorder']) {
    assert.strictEqual(vistrel.exec_cpp_sync(c, frame()), undefined, JSON.stringify(c));
  }
  assert.strictEqual(vistrel.exec_cpp_sync(42, 'x'), undefined);
  assert.strictEqual(vistrel.exec_cpp_sync(), undefined);
  // A frame command without a frame has no status.
  assert.strictEqual(vistrel.exec_cpp_sync('updateFrame', 'not a buffer'), undefined);
  assert.strictEqual(vistrel.exec_cpp_sync('testAvRecord', frame(480, 640)), undefined);
});

test('status commands return a new 4-byte little-endian buffer', () => {
  // No resource manager yet: the tracker cannot be created.
  const r = vistrel.exec_cpp_sync('initPelkoTracker', '{"detectSequence":[2]}');
  assert.deepStrictEqual([...new Uint8Array(r)], [0xff, 0xff, 0xff, 0xff]);
  assert.strictEqual(status(vistrel.exec_cpp_sync('initZvLiveness', '{}')), 0);
  assert.strictEqual(status(vistrel.exec_cpp_sync('initZvLiveness', 12345)), -6);  // the empty text: unreadable
  const asBytes = new TextEncoder().encode('releaseZvLiveness');
  const bytes = asBytes.buffer.slice(asBytes.byteOffset, asBytes.byteOffset + asBytes.byteLength);
  assert.strictEqual(status(vistrel.exec_cpp_sync(bytes)), 0);  // a command given as its bytes
  assert.strictEqual(status(vistrel.exec_cpp_sync('releaseZvLiveness')), 0);  // repeatable
});

test('updateFrame leaves the app frame untouched and refuses short frames', () => {
  vistrel.exec_cpp_sync('initZvLiveness', '{"detectSequence":[2]}');
  const f = frame();
  new Uint8Array(f)[12345] = 7;
  const copy = new Uint8Array(f.slice(0));
  assert.strictEqual(status(vistrel.exec_cpp_sync('updateFrame', f)), 0);
  assert.deepStrictEqual(new Uint8Array(f), copy);
  assert.strictEqual(status(vistrel.exec_cpp_sync('updateFrame', new ArrayBuffer(460799))), -4);
  assert.strictEqual(status(vistrel.exec_cpp_sync('updateFrame', new ArrayBuffer(0))), -4);
  vistrel.exec_cpp_sync('releaseZvLiveness');
});

test('every asyncWork promise rejects with 0 after its command ran', async () => {
  const events = collector(vistrel);
  const calls = [
    ['initPelkoTracker', '{"detectSequence":[2]}'],
    ['updateFrame', frame(), '{"width":640,"height":480,"rotateTag":7,"timestamp":1}'],
    ['unknown', 1, 2],
    ['updateFrame'],
  ];
  for (const args of calls) {
    const p = vistrel.asyncWork(...args);
    assert.ok(p instanceof Promise, args[0]);
    await assert.rejects(p, (e) => e === 0);
  }
  // The frame went through the controller (no tracker: no face).
  await waitFor(() => events.length > 0);
  assert.deepStrictEqual(events[0], { type: 0, payload: '10000', length: 9 });
  vistrel.exec_cpp_sync('releaseZvLiveness');
});

test('register_js_callback refuses what it cannot use', () => {
  assert.strictEqual(vistrel.register_js_callback('callback'), undefined);
  assert.strictEqual(vistrel.register_js_callback('callback', 'not a function'), undefined);
  assert.strictEqual(vistrel.register_js_callback('other', () => {}), undefined);
  assert.strictEqual(vistrel.register_js_callback(7, () => {}), undefined);
  assert.strictEqual(vistrel.register_js_callback('log', () => {}), undefined);
  assert.strictEqual(vistrel.mgr(), undefined);
  assert.strictEqual(vistrel.registerLogListener(), undefined);
  assert.strictEqual(vistrel.registerLogListener({ getLogsListener: 5 }), undefined);
});
