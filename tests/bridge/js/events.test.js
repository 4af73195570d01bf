'use strict';
// Event layout and order, the log listener and whole runs, on the testing addon
// whose tracker and checks are scripted.
const test = require('node:test');
const assert = require('node:assert');
const os = require('node:os');
const { load, frame, collector, waitFor, status } = require('./helpers');

const vistrel = load('vistrel_testing');
vistrel._scripted();
vistrel.mgr({ rawfileDir: os.tmpdir() });
const events = collector(vistrel);

const LIGHT = '\u53d8\u5149\u5f02\u5e38';
const params = (seq) =>
  JSON.stringify({
    actionType: [1],
    detectSequence: seq,
    actionTimeout: 60000,
    zvLightData: JSON.stringify({ color_data: '0 1 2 3', select_data: { order: 'A-1' } }),
  });

test('event buffers: little-endian type, then the payload bytes', async () => {
  events.length = 0;
  vistrel._inform(10, '');
  vistrel._inform(6, LIGHT);
  vistrel._inform(6, `${LIGHT}-3`);
  vistrel._inform(9, '0--1--30001');
  await waitFor(() => events.length === 4);
  assert.deepStrictEqual(events[0], { type: 10, payload: '', length: 4 });
  assert.deepStrictEqual(events[1], { type: 6, payload: LIGHT, length: 16 });
  assert.deepStrictEqual(events[2], { type: 6, payload: `${LIGHT}-3`, length: 18 });
  assert.deepStrictEqual(events[3], { type: 9, payload: '0--1--30001', length: 15 });
});

test('events from native threads arrive one by one in call order', async () => {
  events.length = 0;
  for (let i = 0; i < 200; i++) vistrel._inform(0, `tip ${i}`);
  await waitFor(() => events.length === 200);
  events.forEach((e, i) => assert.strictEqual(e.payload, `tip ${i}`));
});

test('a whole run: tips, then 7, 10 and 5 with the result JSON', async () => {
  events.length = 0;
  assert.strictEqual(status(vistrel.exec_cpp_sync('initPelkoTracker', params([2, 3]))), 0);
  vistrel._scriptAction();
  for (let i = 0; i < 4; i++) vistrel.exec_cpp_sync('updateFrame', frame());
  await waitFor(() => events.some((e) => e.type === 5));
  assert.deepStrictEqual(
    events.map((e) => [e.type, e.type === 5 ? '' : e.payload]),
    [[0, '20001'], [7, ''], [0, '20005'], [10, ''], [5, '']],
  );
  const result = JSON.parse(events[4].payload);
  assert.deepStrictEqual(Object.keys(result), [
    'action_video', 'color_data', 'eye_image', 'live_image', 'mouth_image', 'reflect_data', 'select_data',
  ]);
  assert.deepStrictEqual(result.select_data, { order: 'A-1' });
  assert.strictEqual(result.color_data, '0 1 2 3');
  assert.strictEqual(result.live_image.five_points.length, 10);
  assert.ok(Buffer.from(result.live_image.image, 'base64').subarray(0, 2).equals(Buffer.from([0xff, 0xd8])));
  assert.strictEqual(result.reflect_data.images_data.length, 2);
  // Frames in the final state are ignored; a new run starts from placing.
  events.length = 0;
  vistrel.exec_cpp_sync('updateFrame', frame());
  assert.strictEqual(status(vistrel.exec_cpp_sync('initZvLiveness', params([]))), 0);
  vistrel.exec_cpp_sync('updateFrame', frame());
  await waitFor(() => events.some((e) => e.type === 5));
  assert.deepStrictEqual(events.map((e) => e.type), [10, 5]);
  assert.strictEqual(JSON.parse(events[1].payload).live_image.image, '');  // nothing of the first run
  vistrel.exec_cpp_sync('releaseZvLiveness');
});

test('the log listener receives lines posted from native threads', async () => {
  const lines = [];
  const listener = { onLogs(level, domain, tag, message) { lines.push({ self: this === listener, level, domain, tag, message }); } };
  vistrel.registerLogListener({ getLogsListener() { return listener; } });
  vistrel._callOnLogs(6, 0xf00, 'vistrel', 'hello');
  vistrel._callOnLogs(4, 1, 't', 'x'.repeat(2000));
  await waitFor(() => lines.length === 2);
  assert.deepStrictEqual(lines[0], { self: true, level: 6, domain: 0xf00, tag: 'vistrel', message: 'hello|7' });
  assert.strictEqual(lines[1].message.length, 1023);
  // A host without a listener: lines are dropped, nothing breaks.
  vistrel.registerLogListener({});
  vistrel._callOnLogs(6, 0, 't', 'dropped');
  await new Promise((r) => setTimeout(r, 20));
  assert.strictEqual(lines.length, 2);
});

test('registering the log listener again keeps the lines already queued', async () => {
  const lines = [];
  const host = (name) => ({ getLogsListener: () => ({ onLogs: (level, domain, tag, message) => lines.push(`${name} ${message}`) }) });
  vistrel.registerLogListener(host('first'));
  vistrel._callOnLogs(4, 0, 't', 'queued');  // posted from a native thread, not yet delivered
  vistrel.registerLogListener(host('second'));
  vistrel._callOnLogs(4, 0, 't', 'later');
  await waitFor(() => lines.length === 2);
  // Delivery reads the listener of the moment: both reach the second one.
  assert.deepStrictEqual(lines, ['second queued|7', 'second later|7']);
});
