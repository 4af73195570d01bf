'use strict';
// The plain addon with the real tracker, over the small model folder that the
// tracking tests generate: the resource manager names the folder holding
// "face-tracker-v003", "initPelkoTracker" creates the tracker from its raw files,
// and frames go through real tracking.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { load, frame, collector, waitFor, status, buildDir } = require('./helpers');

const rawfiles = path.join(buildDir, 'tests', 'tracking');
const haveModels = fs.existsSync(path.join(rawfiles, 'face-tracker-v003', 'zv_model_config.ini'));

test('initPelkoTracker creates the tracker from the app raw files', { skip: !haveModels && 'model folder not built' }, async () => {
  const vistrel = load('vistrel');
  const events = collector(vistrel);
  vistrel.mgr({ rawfileDir: path.join(rawfiles, 'no such folder') });  // refused: nothing registered
  assert.deepStrictEqual([...new Uint8Array(vistrel.exec_cpp_sync('initPelkoTracker', '{}'))], [0xff, 0xff, 0xff, 0xff]);
  vistrel.mgr({ rawfileDir: rawfiles });
  vistrel.mgr({ rawfileDir: '/' });  // the first registration stays
  assert.strictEqual(status(vistrel.exec_cpp_sync('initPelkoTracker', '{"detectSequence":[2],"actionTimeout":5000}')), 0);
  // A grey frame has no face: placing asks for one.
  assert.strictEqual(status(vistrel.exec_cpp_sync('updateFrame', frame())), 0);
  await waitFor(() => events.length > 0, 20000);
  assert.deepStrictEqual(events[0], { type: 0, payload: '10000', length: 9 });
  await assert.rejects(vistrel.asyncWork('initPelkoTracker', '{"detectSequence":[3]}'), (e) => e === 0);
  assert.strictEqual(status(vistrel.exec_cpp_sync('releaseZvLiveness')), 0);
});
