'use strict';
// Parameter texts as an app builds them with JSON.stringify, on the testing
// addon whose tracker and checks are scripted.
const test = require('node:test');
const assert = require('node:assert');
const os = require('node:os');
const { load, frame, collector, waitFor, status } = require('./helpers');

const vistrel = load('vistrel_testing');
vistrel._scripted();
vistrel.mgr({ rawfileDir: os.tmpdir() });
const events = collector(vistrel);

async function resultOfRun() {
  for (let i = 0; i < 20 && !events.some((e) => e.type === 5); i++) {
    vistrel.exec_cpp_sync('updateFrame', frame());
    await new Promise((r) => setTimeout(r, 5));
  }
  await waitFor(() => events.some((e) => e.type === 5));
  return JSON.parse(events.find((e) => e.type === 5).payload);
}

test('select_data cut inside an emoji keeps the colour configuration', async () => {
  events.length = 0;
  const cut = 'ab\u{1F600}'.slice(0, 3);  // ends with a lone high surrogate
  const params = JSON.stringify({
    detectSequence: [3],
    zvLightData: JSON.stringify({ color_data: '0 1 2 3', select_data: { name: cut } }),
  });
  assert.match(params, /ab\\\\ud83d/);  // JSON.stringify writes it as an escape
  assert.strictEqual(status(vistrel.exec_cpp_sync('initPelkoTracker', params)), 0);
  const result = await resultOfRun();
  assert.strictEqual(result.color_data, '0 1 2 3');
  assert.deepStrictEqual(result.select_data, { name: 'ab\ufffd' });
  assert.ok(result.reflect_data);
  assert.ok(!events.some((e) => e.type === 6), 'no colour-flash failure');
  vistrel.exec_cpp_sync('releaseZvLiveness');
});

test('unreadable parameters are refused and leave nothing for the next run', async () => {
  events.length = 0;
  const first = JSON.stringify({ detectSequence: [], zvLightData: JSON.stringify({ color_data: '5 5', select_data: 'first' }) });
  assert.strictEqual(status(vistrel.exec_cpp_sync('initPelkoTracker', first)), 0);
  assert.strictEqual((await resultOfRun()).select_data, 'first');
  for (const text of ['{', '['.repeat(300), JSON.stringify({ zvLightData: '{"select_data":' })]) {
    events.length = 0;
    assert.strictEqual(status(vistrel.exec_cpp_sync('initZvLiveness', text)), -6, text.slice(0, 40));
    vistrel.exec_cpp_sync('updateFrame', frame());
    await new Promise((r) => setTimeout(r, 20));
    assert.deepStrictEqual(events, [], 'no run');
    assert.strictEqual(status(vistrel.exec_cpp_sync('initZvLiveness', '{"detectSequence":[]}')), 0);
    const result = await resultOfRun();
    assert.deepStrictEqual([result.color_data, result.select_data], ['', {}]);
  }
  vistrel.exec_cpp_sync('releaseZvLiveness');
});
