'use strict';
// "testAvRecord" on the plain addon: the twentieth 480 x 640 frame starts one
// encoder (its two threads appear), earlier and later frames start none, a frame
// of another size is refused, and the process still ends cleanly with the encoder
// alive (the environment's end stops it).
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

test('the twentieth frame starts one recorder; the process ends cleanly', () => {
  const child = `
    const { load, frame, threads } = require(${JSON.stringify(path.join(__dirname, 'helpers.js'))});
    const vistrel = load('vistrel');
    const counts = [];
    vistrel.exec_cpp_sync('testAvRecord', frame(640, 480 + 2));  // not one frame: refused
    const base = threads();
    for (let i = 1; i <= 22; i++) {
      if (vistrel.exec_cpp_sync('testAvRecord', frame(480, 640)) !== undefined) throw new Error('not undefined');
      if (i === 19 || i === 20 || i === 22) counts.push(threads() - base);
    }
    console.log(JSON.stringify(counts));
  `;
  const out = execFileSync(process.execPath, ['-e', child], { encoding: 'utf8', timeout: 60000 });
  assert.deepStrictEqual(JSON.parse(out), [0, 2, 2]);
});
