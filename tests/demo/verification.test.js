'use strict';
// Whole verification runs through the real module with the small model folder:
// the demo's simulated user in front of the camera, driven by the events.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { LivenessApp, runParams } = require('../../demo/lib/app');
const { simulatedSource } = require('../../demo/lib/sources');
const { verdict } = require('../../demo/lib/output');

const buildDir = process.env.VISTREL_BUILD_DIR || path.join(__dirname, '..', '..', 'build', 'host');
const models = path.join(buildDir, 'tests', 'tracking');
const ready = ['vistrel.node', 'vistrel_demo_sim.node'].every((f) => fs.existsSync(path.join(buildDir, f))) &&
  fs.existsSync(path.join(models, 'face-tracker-v003', 'zv_model_config.ini'));
const skip = !ready && 'module, simulator or small model folder not built';

let app;
let sim;
function setup() {
  if (!app) {
    sim = require(path.join(buildDir, 'vistrel_demo_sim.node'));
    app = new LivenessApp(require(path.join(buildDir, 'vistrel.node')), models);
  }
  return app;
}

const tips = (events) => events.filter((e) => e.type === 0).map((e) => e.payload);
// Why a run did not pass: the verdict's reasons and the first stages that failed.
const why = (v, run) => `${v.reasons.join('; ')}; failed stages ${JSON.stringify(run.stages.failures.slice(0, 4))}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Width and height from a JPEG's start-of-frame segment; null when the bytes do
// not hold a well-formed JPEG up to it.
function jpegSize(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  if (bytes[bytes.length - 2] !== 0xff || bytes[bytes.length - 1] !== 0xd9) return null;
  for (let i = 2; i + 9 < bytes.length;) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1];
    const len = bytes.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xc2) return { height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7) };
    i += 2 + len;
  }
  return null;
}

// Limits of a run that only a hang reaches: a quiet machine passes a run in a
// few seconds, a busy one tracks a few frames a second instead of thirty and may
// miss several of the user's gestures before it sees one (the user repeats each
// until it is seen).
const ACTION_TIMEOUT_MS = 60000;
const RUN_MS = 120000;

async function fullRun(s, quirks, params, opts) {
  s.start(runParams({ actionTimeout: ACTION_TIMEOUT_MS, ...params }));
  return s.stream(simulatedSource(sim, quirks), { maxMs: RUN_MS, ...opts });
}

test('a complete run passes with images that decode and integrity strings that verify', { skip }, async () => {
  const s = setup();
  const run = await fullRun(s, {}, { actions: [1, 2], flash: true, selectData: { order: 'A-7' } });
  const v = verdict(run, { actions: [1, 2], flash: true });
  assert.ok(v.passed, `not passed: ${why(v, run)}; tips ${tips(run.events)}`);
  const t = tips(run.events);
  assert.ok(t.indexOf('20001') < t.indexOf('20002') && t.indexOf('20002') < t.indexOf('20005'), `tips ${t}`);
  assert.deepStrictEqual(run.events.slice(-2).map((e) => e.type), [10, 5]);
  assert.ok(run.events.some((e) => e.type === 2), 'no colour event');
  const r = v.parsed;
  assert.deepStrictEqual(r.select_data, { order: 'A-7' });
  for (const key of ['live_image', 'eye_image', 'mouth_image']) {
    const jpeg = Buffer.from(r[key].image, 'base64');
    const size = jpegSize(jpeg);
    assert.ok(size && size.width > 0 && size.height > 0, `${key} does not decode`);
    assert.strictEqual(r[key].five_points.length, 10);
    assert.ok(sim.verifyIntegrity(r[key].checksum, jpeg), `${key} integrity string does not verify`);
    const tampered = Buffer.from(jpeg);
    tampered[tampered.length >> 1] ^= 1;
    assert.ok(!sim.verifyIntegrity(r[key].checksum, tampered), `${key} integrity string ignores the bytes`);
  }
  const crops = r.reflect_data.images_data;
  assert.ok(crops.length > 0);
  for (const c of crops) assert.ok(jpegSize(Buffer.from(c.image, 'base64')), 'a colour crop does not decode');
  const video = Buffer.from(r.action_video, 'base64');
  assert.ok(video.length > 100 && video.subarray(0, 4).equals(Buffer.from([0, 0, 0, 1])), 'no Annex-B video');
});

test('a user who blinks slowly, eyes closed for half a second, passes', { skip }, async () => {
  const s = setup();
  const run = await fullRun(s, { blinkMs: 500 }, { actions: [1], flash: true });
  const v = verdict(run, { actions: [1], flash: true });
  assert.ok(v.passed, `not passed: ${why(v, run)}; tips ${tips(run.events)}`);
});

test('a user who never blinks gets the action timeout event', { skip }, async () => {
  const s = setup();
  const run = await fullRun(s, { neverBlink: true }, { actions: [1], flash: false, actionTimeout: 1500 },
    { stop: (e) => e.type === 9 });
  const timeout = run.events.find((e) => e.type === 9);
  assert.ok(timeout, `no timeout; events ${JSON.stringify(run.events.map((e) => [e.type, e.payload, e.at]))} ended ${run.ended} frames ${run.frames}`);
  assert.match(timeout.payload, /^1--1--\d+$/);
  assert.ok(Number(timeout.payload.slice(6)) > 1500);
  assert.ok(tips(run.events).includes('20001'));
  assert.ok(!run.events.some((e) => e.type === 7 || e.type === 5));
  assert.strictEqual(verdict(run, { actions: [1], flash: false }).failedStage, 'action check');
});

test('a user who leaves the frame is asked back, and the run starts over from placing', { skip }, async () => {
  const s = setup();
  let blinkTips = 0;
  const run = await fullRun(s, { leaveOn: '20001', leaveAfterMs: 100, leaveMs: 1500, neverBlink: true },
    { actions: [1], flash: false },
    { stop: (e) => e.type === 0 && e.payload === '20001' && ++blinkTips === 2 });
  const t = tips(run.events);
  const first = t.indexOf('20001');
  // The stage fails on the first frame without a face, then placing asks for one.
  assert.ok(first >= 0 && t[first + 1] === '10000', `tips ${t}`);
  assert.strictEqual(blinkTips, 2, `the action check did not start again: tips ${t}`);
  assert.deepStrictEqual(run.stages.failures[0], { stage: 'action check', tip: '10000' });
});

for (const [stage, at] of [['placing', (e, t) => t > 200], ['action check', (e) => e.payload === '20001'],
  ['colour flash', (e) => e.type === 2]]) {
  test(`a release in the middle of the ${stage} ends the run quietly`, { skip }, async () => {
    const s = setup();
    const run = await fullRun(s, {}, { actions: [1], flash: true }, { stop: at });
    assert.strictEqual(run.ended, 'stopped', `never reached the ${stage}`);
    assert.strictEqual(s.release(), 0);
    const after = s.events.length;
    await sleep(700);  // past the reset delay of a failed stage
    assert.ok(!s.events.slice(after).some((e) => e.type === 0 || e.type === 5 || e.type === 10),
      `events after release: ${JSON.stringify(s.events.slice(after))}`);
    assert.ok(!s.events.some((e) => e.type === 5));
  });
}

test('two runs on one tracker: the second carries no evidence of the first', { skip }, async () => {
  const s = setup();
  const first = await fullRun(s, {}, { actions: [1], flash: true, selectData: 'first' });
  const a = verdict(first, { actions: [1], flash: true });
  assert.ok(a.passed, why(a, first));
  const started = Date.now();
  const second = await fullRun(s, {}, { actions: [], flash: true, selectData: 'second' });
  const b = verdict(second, { actions: [], flash: true });
  assert.ok(b.passed, why(b, second));
  assert.ok(!tips(second.events).includes('20001'), 'the second run asked for an action');
  for (const key of ['live_image', 'eye_image', 'mouth_image']) {
    assert.strictEqual(b.parsed[key].image, '', `${key} of the first run`);
    assert.strictEqual(b.parsed[key].checksum, '');
  }
  assert.strictEqual(b.parsed.action_video, '');
  assert.strictEqual(b.parsed.select_data, 'second');
  // Crop times are wall-clock microseconds: every crop was taken in the second run.
  const crops = b.parsed.reflect_data.images_data;
  assert.ok(crops.length > 0 && crops.every((c) => c.capture_time / 1000 >= started), 'a crop of the first run');
  assert.ok(second.events.every((e) => e.at >= started));
  s.release();
});
