'use strict';
// Bad frames and parameters never crash the process; the module keeps working.
const test = require('node:test');
const assert = require('node:assert');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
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
  // Short frames are refused whether or not a run has started.
  for (const s of [new ArrayBuffer(1), new Uint8Array(460799)]) assert.strictEqual(status(vistrel.exec_cpp_sync('updateFrame', s)), -4);
});

test('frames given as views of a buffer are read at their offset and length', async () => {
  assert.strictEqual(status(vistrel.exec_cpp_sync('initPelkoTracker', '{"detectSequence":[2]}')), 0);
  vistrel._face('moved');  // a lit face answers 10022, an unlit one 10000
  const n = 460800;
  const at = 16;
  // Junk, then an unlit frame A, then a lit frame B.
  const buffer = new ArrayBuffer(at + 2 * n);
  const bytes = new Uint8Array(buffer);
  bytes.fill(10, at, at + 640 * 480);
  bytes.fill(128, at + 640 * 480, at + n);
  bytes.set(new Uint8Array(frame()), at + n);
  const shared = new SharedArrayBuffer(n + at);
  new Uint8Array(shared).set(new Uint8Array(frame()), at);
  const litShared = new SharedArrayBuffer(n);
  new Uint8Array(litShared).set(new Uint8Array(frame()));
  const cases = [
    ['Uint8Array at A', new Uint8Array(buffer, at, n), '10000'],
    ['Uint8Array at B', new Uint8Array(buffer, at + n, n), '10022'],
    ['Buffer at A', Buffer.from(buffer, at, n), '10000'],
    ['DataView at B', new DataView(buffer, at + n, n), '10022'],
    ['Int16Array at A', new Int16Array(buffer, at, n / 2), '10000'],
    ['Float64Array at B', new Float64Array(buffer, at + n, n / 8), '10022'],
    ['SharedArrayBuffer', litShared, '10022'],
    ['Uint8Array over a SharedArrayBuffer', new Uint8Array(shared, at, n), '10022'],
  ];
  for (const [label, view, tip] of cases) {
    for (const sync of [true, false]) {
      events.length = 0;
      if (sync) {
        assert.strictEqual(status(vistrel.exec_cpp_sync('updateFrame', view)), 0, label);
      } else {
        await assert.rejects(vistrel.asyncWork('updateFrame', view, '{"width":640,"height":480,"rotateTag":7}'), (e) => e === 0);
      }
      await waitFor(() => events.length > 0);
      assert.strictEqual(events[0].payload, tip, `${label} ${sync ? 'sync' : 'async'}`);
    }
  }
  // A view one byte short of a frame is short, whatever lies behind it.
  for (const view of [new Uint8Array(buffer, at, n - 1), new DataView(buffer, at + 1, n - 1), new Uint8Array(shared, at + 1)]) {
    assert.strictEqual(status(vistrel.exec_cpp_sync('updateFrame', view)), -4);
  }
  vistrel._face('good');
  vistrel.exec_cpp_sync('releaseZvLiveness');
});

// Address-space limits do not mix with the sanitizers' shadow memory.
const sanitized = /asan|tsan/.test(process.env.LD_PRELOAD || '');

test('a huge buffer costs only the frame it holds; memory running out is an error code', { skip: sanitized && 'sanitizer build' }, () => {
  const child = `
    const { load, status } = require(${JSON.stringify(path.join(__dirname, 'helpers.js'))});
    const vistrel = load('vistrel_testing');
    vistrel._scripted();
    const huge = new ArrayBuffer(1 << 30);  // a frame of 640 x 480 at its start
    new Uint8Array(huge).fill(235, 0, 640 * 480).fill(128, 640 * 480, 460800);
    (async () => {
      const out = { init: status(vistrel.exec_cpp_sync('initZvLiveness', '{"detectSequence":[2]}')), frames: [] };
      for (let i = 0; i < 8; i++) {
        out.frames.push(await vistrel.asyncWork('updateFrame', huge, '{"width":640,"height":480,"rotateTag":7}').catch((e) => e));
      }
      out.textOfHuge = status(vistrel.exec_cpp_sync('initZvLiveness', huge));
      out.frame = status(vistrel.exec_cpp_sync('updateFrame', new Uint8Array(huge, 0, 460800)));
      vistrel.exec_cpp_sync('releaseZvLiveness');
      console.log(JSON.stringify(out));
    })();
  `;
  // 2.5 GB of address space: the buffer fits once, not twice.
  const r = spawnSync('/bin/sh', ['-c', 'ulimit -v 2621440 && exec "$0" "$@"', process.execPath, '-e', child], {
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.strictEqual(r.status, 0, r.stderr);
  assert.deepStrictEqual(JSON.parse(r.stdout), { init: 0, frames: new Array(8).fill(0), textOfHuge: -12, frame: 0 });
});
