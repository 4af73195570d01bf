'use strict';
// Child of exit.test.js: starts a run with the real tracker, keeps frames coming
// and ends the process with process.exit (or an uncaught exception) while the
// controller's worker is tracking a frame. Node runs no environment clean-up
// hook on that road: only the module's own end-of-process teardown stops the
// worker.
const path = require('node:path');
const { load, frame, status, buildDir } = require('./helpers');

const [how, after] = [process.argv[2], Number(process.argv[3])];
const vistrel = load('vistrel');
let events = 0;
vistrel.register_js_callback('callback', () => { events += 1; });
vistrel.mgr({ rawfileDir: path.join(buildDir, 'tests', 'tracking') });
const params = { detectSequence: [2, 3], actionType: [1], zvLightData: JSON.stringify({ color_data: '2 100 1 1 1 1 0 0' }) };
if (status(vistrel.exec_cpp_sync('initPelkoTracker', JSON.stringify(params))) !== 0) throw new Error('no tracker');
const f = frame();
let sent = 0;
function step() {
  // Once the worker has answered a few frames, end right after queueing one
  // more: the worker is then inside it.
  vistrel.exec_cpp_sync('updateFrame', f);
  if (events > 0 && ++sent > after) {
    if (how === 'throw') throw new Error('ended by an uncaught exception');
    process.exit(0);
  }
  setImmediate(step);
}
step();
