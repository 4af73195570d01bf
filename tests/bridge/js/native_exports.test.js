'use strict';
// Other native code of the app reaches vistrel through the functions it exports
// by name: log lines to the registered listener, ArrayBuffers, and event
// buffers straight to the registered event function. A small native module
// (native_feeder.cpp) stands for that code.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { load, waitFor, decode, buildDir } = require('./helpers');

const vistrel = load('vistrel');
const feeder = load('vistrel_native_feeder');

test('the exported functions are found by name', () => {
  assert.deepStrictEqual(feeder.open(path.join(buildDir, 'vistrel.node')), {
    callOnLogs: true, InitThreadSafeFunction: true, CleanupThreadSafeFunction: true, CreateArrayBuffer: true,
    passRotateData: true, triggerRotateDataTransmission: true,
  });
});

test('a line posted through callOnLogs reaches the registered listener', async () => {
  const lines = [];
  const listener = { onLogs(level, domain, tag, message) { lines.push([this === listener, level, domain, tag, message]); } };
  const host = { getLogsListener: () => listener };
  vistrel.registerLogListener(host);
  feeder.postLine('feeder', 'hello');
  await waitFor(() => lines.length === 1);
  assert.deepStrictEqual(lines[0], [true, 4, 0xd00, 'feeder', 'hello (42)']);
  // A thread-safe function made for this thread by other code carries lines to the same listener.
  feeder.initTsfn();
  feeder.postLine('feeder', 'again');
  await waitFor(() => lines.length === 2);
  assert.strictEqual(lines[1][4], 'again (42)');
  // After the clean-up lines are dropped, until a listener is registered again.
  feeder.cleanupTsfn();
  feeder.postLine('feeder', 'dropped');
  await new Promise((r) => setTimeout(r, 30));
  assert.strictEqual(lines.length, 2);
  vistrel.registerLogListener(host);
  feeder.postLine('feeder', 'back');
  await waitFor(() => lines.length === 3);
  assert.strictEqual(lines[2][4], 'back (42)');
});

test('CreateArrayBuffer copies the bytes', () => {
  const b = feeder.makeBuffer('abc\u00e9');
  assert.ok(b instanceof ArrayBuffer);
  assert.deepStrictEqual([...new Uint8Array(b)], [0x61, 0x62, 0x63, 0xc3, 0xa9]);
  assert.strictEqual(feeder.makeBuffer('').byteLength, 0);
});

test('passRotateData and triggerRotateDataTransmission call the event function at once', () => {
  const got = [];
  vistrel.register_js_callback('callback', (b) => got.push(decode(b)));
  feeder.rotateData('pass', 5, 'abc');
  feeder.rotateData('trigger', 10, '');
  assert.deepStrictEqual(got, [{ type: 5, payload: 'abc', length: 7 }, { type: 10, payload: '', length: 4 }]);
});
