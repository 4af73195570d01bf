'use strict';
// The demo command's refusals: bad options, a missing or broken model folder and
// a truncated frame file end with a clear message and exit code 2, never a crash;
// an output folder that cannot be written is refused before the run; a frame
// file streams through the module and the output folder is written.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..', '..');
const buildDir = process.env.VISTREL_BUILD_DIR || path.join(root, 'build', 'host');
const models = path.join(buildDir, 'tests', 'tracking');
const ready = ['vistrel.node', 'vistrel_demo_sim.node'].every((f) => fs.existsSync(path.join(buildDir, f))) &&
  fs.existsSync(path.join(models, 'face-tracker-v003', 'zv_model_config.ini'));
const skip = !ready && 'module, simulator or small model folder not built';
const FRAME = 640 * 480 * 3 / 2;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vistrel-demo-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

function demo(args) {
  return spawnSync(process.execPath, [path.join(root, 'demo', 'main.js'), '--quiet', '--build', buildDir, ...args],
    { encoding: 'utf8', timeout: 60000 });
}

test('bad invocations get a clear message and exit code 2', { skip }, () => {
  const broken = path.join(tmp, 'broken', 'face-tracker-v003');
  fs.mkdirSync(broken, { recursive: true });
  fs.writeFileSync(path.join(broken, 'zv_model_config.ini'), 'detect_path=detect\n');
  const truncated = path.join(tmp, 'truncated.nv21');
  fs.writeFileSync(truncated, Buffer.alloc(2 * FRAME + 100));
  const cases = [
    [['--bogus'], /unknown option --bogus/],
    [['--out'], /--out needs a value/],
    [['--actions', 'dance'], /unknown action "dance"/],
    [['--timeout', '-3'], /--timeout takes seconds/],
    [['--actions', 'none', '--no-flash'], /nothing to check/],
    [['--models', path.join(tmp, 'none')], /no model folder here/],
    [['--models', path.join(tmp, 'broken')], /could not be loaded \(tracker status -?\d+\)/],
    [['--models', models, '--frames', truncated], /not a whole number of 640x480 NV21 frames/],
    [['--models', models, '--frames', path.join(tmp, 'missing.nv21')], /cannot read the frame file/],
  ];
  for (const [args, message] of cases) {
    const r = demo([...args, '--out', path.join(tmp, 'out')]);
    assert.strictEqual(r.status, 2, `${args.join(' ')}: exit ${r.status} ${r.signal || ''}\n${r.stderr}`);
    assert.match(r.stderr, message, args.join(' '));
    assert.doesNotMatch(r.stderr, /at .*\.js:\d+/, `${args.join(' ')} printed a stack`);
  }
});

test('an output folder that cannot be written is refused before the run', { skip }, () => {
  const aFile = path.join(tmp, 'a-file');
  fs.writeFileSync(aFile, 'x');
  const hostname = fs.existsSync('/etc/hostname') ? fs.readFileSync('/etc/hostname') : null;
  const cases = [
    ['/proc/x', /cannot create the output folder \/proc\/x/],
    ['/etc/hostname', /output folder \/etc\/hostname is not a folder/],
    [path.join(aFile, 'sub'), /output folder .*a-file is not a folder/],
  ];
  for (const [out, message] of cases) {
    const r = demo(['--models', models, '--timeout', '2', '--out', out]);
    assert.strictEqual(r.status, 2, `${out}: exit ${r.status} ${r.signal || ''}\n${r.stderr}`);
    assert.match(r.stderr, message, out);
    assert.strictEqual(r.stderr.trim().split('\n').length, 1, `${out}: one line\n${r.stderr}`);
    assert.strictEqual(r.stdout, '', `${out}: nothing ran`);
  }
  if (hostname !== null) assert.deepStrictEqual(fs.readFileSync('/etc/hostname'), hostname);
  assert.strictEqual(fs.readFileSync(aFile, 'utf8'), 'x');
});

test('a frame file streams through the module and the output folder is written', { skip }, () => {
  // Frames of the simulated user who sits still: placing passes and the blink is
  // asked for, then the frames run out.
  const sim = require(path.join(buildDir, 'vistrel_demo_sim.node'));
  const file = path.join(tmp, 'still.nv21');
  const still = Buffer.from(sim.render({ cx: 240, cy: 360, width: 230, height: 287.5 }));
  fs.writeFileSync(file, Buffer.concat(Array(30).fill(still)));
  const out = path.join(tmp, 'frames-out');
  const r = demo(['--models', models, '--frames', file, '--actions', 'blink', '--no-flash', '--out', out]);
  assert.strictEqual(r.status, 1, r.stderr);
  assert.match(r.stdout, /NOT PASSED/);
  assert.match(r.stdout, /frames: 30 /);
  const log = fs.readFileSync(path.join(out, 'events.log'), 'utf8');
  assert.match(log, /20001 \(blink\)/);
  assert.ok(fs.existsSync(path.join(out, 'summary.txt')));
  assert.ok(!fs.existsSync(path.join(out, 'result.json')));
});
