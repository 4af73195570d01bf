'use strict';
// Where camera frames come from: the simulated user drawn by the demo's own
// renderer, or a file of raw 640 x 480 NV21 frames.
const fs = require('node:fs');
const { FRAME_BYTES, UsageError } = require('./app');
const { SimulatedUser } = require('./user');

function simulatedSource(sim, quirks) {
  const user = new SimulatedUser(quirks);
  return {
    user,
    onEvent: (e, t) => user.onEvent(e, t),
    next: (t) => sim.render(user.face(t)),
  };
}

// Frames read one by one from the file; refuses a file that is empty or whose
// size is not a whole number of frames before anything starts.
function fileSource(file) {
  let st;
  try {
    st = fs.statSync(file);
  } catch (e) {
    throw new UsageError(`${file}: cannot read the frame file (${e.code || e.message})`);
  }
  if (!st.isFile()) throw new UsageError(`${file}: not a file`);
  if (st.size === 0 || st.size % FRAME_BYTES !== 0) {
    throw new UsageError(`${file}: ${st.size} bytes is not a whole number of 640x480 NV21 frames ` +
      `(${FRAME_BYTES} bytes each): the file is truncated or not raw NV21`);
  }
  const fd = fs.openSync(file, 'r');
  const count = st.size / FRAME_BYTES;
  let index = 0;
  return {
    count,
    next: () => {
      if (index >= count) {
        if (index === count) fs.closeSync(fd);
        index = count + 1;
        return null;
      }
      const frame = new ArrayBuffer(FRAME_BYTES);
      const got = fs.readSync(fd, new Uint8Array(frame), 0, FRAME_BYTES, index * FRAME_BYTES);
      if (got !== FRAME_BYTES) throw new UsageError(`${file}: frame ${index} is truncated`);
      index += 1;
      return frame;
    },
  };
}

module.exports = { simulatedSource, fileSource };
