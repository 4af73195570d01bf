'use strict';
// Shared pieces of the JS tests: the built addons, camera frames, and an event
// collector that decodes the module's event buffers.
const path = require('node:path');
const fs = require('node:fs');

const buildDir = process.env.VISTREL_BUILD_DIR || path.join(__dirname, '..', '..', '..', 'build', 'host');

function load(name) {
  return require(path.join(buildDir, `${name}.node`));
}

// An NV21 frame of width x height: bright grey, so a face on it is lit.
function frame(width = 640, height = 480) {
  const bytes = new Uint8Array((width * height * 3) / 2);
  bytes.fill(235, 0, width * height);
  bytes.fill(128, width * height);
  return bytes.buffer;
}

// Decodes one event buffer: little-endian int32 type, then UTF-8 payload.
function decode(buffer) {
  if (!(buffer instanceof ArrayBuffer)) throw new Error('event is not an ArrayBuffer');
  const view = new DataView(buffer);
  return {
    type: view.getInt32(0, true),
    payload: Buffer.from(buffer, 4).toString('utf8'),
    length: buffer.byteLength,
  };
}

function collector(addon) {
  const events = [];
  addon.register_js_callback('callback', (buffer) => events.push(decode(buffer)));
  return events;
}

async function waitFor(pred, ms = 5000) {
  const end = performance.now() + ms;
  while (!pred()) {
    if (performance.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 2));
  }
}

// Int32 held by a 4-byte status buffer.
function status(result) {
  if (!(result instanceof ArrayBuffer) || result.byteLength !== 4) throw new Error(`not a status buffer: ${result}`);
  return new DataView(result).getInt32(0, true);
}

function threads() {
  return fs.readdirSync('/proc/self/task').length;
}

module.exports = { load, frame, decode, collector, waitFor, status, threads, buildDir };
