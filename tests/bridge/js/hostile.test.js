'use strict';
// Bad frames and parameters never crash the process; the module keeps working.
const test = require('node:test');
const assert = require('node:assert');
const os = require('node:os');
const { load, frame, collector, waitFor, status } = require('./helpers');

const vistrel = load('vistrel_testing');
vistrel._scripted();
vistrel.mgr({ rawfileDir: os.tmpdir() });
const events = collector(vistrel);

// Text the module cannot read is refused with -6 and starts no run.
const UNREADABLE = -6;
const hostileParams = [
  ['', UNREADABLE], ['{', UNREADABLE], ['[]', 0], ['null', 0], ['"text"', 0], ['{"detectSequence":"2"}', 0],
  ['{"detectSequence":[1e400, -1, "x", null, {}]}', UNREADABLE],  // a number beyond double: the reader refuses it
  ['{"detectSequence":[1e300, -1, "x", null, {}]}', 0], ['{"actionType":[[1]],"actionTimeout":"9"}', 0],
  ['{"zvLightData":{"color_data":1}}', UNREADABLE], ['{"zvLightData":"{\\"select_data\\":\\"\\u2028\\"}"}', 0],
  ['['.repeat(100000), UNREADABLE], [`{"zvLightData":"${'\\\\'.repeat(1000)}"}`, UNREADABLE],
  [`{"pad":"${'x'.repeat(20 << 20)}"}`, UNREADABLE],
];

test('hostile parameter texts are taken as unreadable or as what they hold', () => {
  for (const [p, code] of hostileParams) {
    assert.strictEqual(status(vistrel.exec_cpp_sync('initZvLiveness', p)), code, p.slice(0, 60));
  }
  // Arguments that are not text read as the empty text, or as the bytes of a buffer.
  for (const p of [undefined, 5, {}, () => {}, new ArrayBuffer(3), Buffer.from([0xff, 0xfe, 0x7b]).buffer]) {
    assert.strictEqual(status(vistrel.exec_cpp_sync('initZvLiveness', p)), UNREADABLE);
  }
});

test('hostile frames are refused before a byte is read', async () => {
  assert.strictEqual(status(vistrel.exec_cpp_sync('initPelkoTracker', '{"detectSequence":[2]}')), 0);
  const good = frame();
  const jsons = [
    '', '{', 'null', '[]', '{"width":640}', '{"width":641,"height":480,"rotateTag":1}',
    '{"width":-640,"height":480,"rotateTag":1}', '{"width":640,"height":480,"rotateTag":0}',
    '{"width":640,"height":480,"rotateTag":9}', '{"width":65536,"height":65536,"rotateTag":1}',
    '{"width":2147483647,"height":2,"rotateTag":1}', '{"width":"640","height":480,"rotateTag":1}',
    '{"width":640.9,"height":480.2,"rotateTag":1.5,"timestamp":1e308}', '['.repeat(50000),
  ];
  for (const j of jsons) await assert.rejects(vistrel.asyncWork('updateFrame', good, j), (e) => e === 0);
  const shorts = [new ArrayBuffer(0), new ArrayBuffer(460799), 'text', 5, null, undefined];
  for (const s of shorts) {
    await assert.rejects(vistrel.asyncWork('updateFrame', s, '{"width":640,"height":480,"rotateTag":7}'), (e) => e === 0);
  }
  for (const s of [new ArrayBuffer(1), new ArrayBuffer(460799)]) assert.ok(status(vistrel.exec_cpp_sync('updateFrame', s)) < 0);
  // A buffer given to asyncWork may be dropped by the app at once.
  const pending = [];
  for (let i = 0; i < 20; i++) pending.push(vistrel.asyncWork('updateFrame', frame(), '{"width":640,"height":480,"rotateTag":6}').catch((e) => e));
  if (global.gc) global.gc();
  assert.deepStrictEqual(await Promise.all(pending), new Array(20).fill(0));
  // ... and even transfer it away while the work is queued.
  const moved = frame();
  const p = vistrel.asyncWork('updateFrame', moved, '{"width":640,"height":480,"rotateTag":6}');
  structuredClone(moved, { transfer: [moved] });
  await assert.rejects(p, (e) => e === 0);
  // Still working: a good frame is judged.
  events.length = 0;
  vistrel._face('moved');
  vistrel.exec_cpp_sync('updateFrame', good);
  await waitFor(() => events.length > 0);
  assert.deepStrictEqual(events[0], { type: 0, payload: '10022', length: 9 });
  vistrel._face('good');
});

test('commands before initialisation and after release do nothing harmful', async () => {
  vistrel.exec_cpp_sync('releaseZvLiveness');
  assert.strictEqual(status(vistrel.exec_cpp_sync('updateFrame', frame())), 0);
  await assert.rejects(vistrel.asyncWork('updateFrame', frame(), '{"width":640,"height":480,"rotateTag":7}'), (e) => e === 0);
  vistrel.exec_cpp_sync('releaseZvLiveness');
  vistrel.exec_cpp_sync('releaseZvLiveness');
});
