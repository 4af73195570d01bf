'use strict';
// Ending the process in the middle of a run (process.exit, an uncaught
// exception) stops the controller's worker before anything it uses is
// destroyed. Most telling under the asan preset (VISTREL_BUILD_DIR=build/asan,
// with libasan preloaded into node), where a use after free is reported.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { buildDir } = require('./helpers');

const haveModels = fs.existsSync(path.join(buildDir, 'tests', 'tracking', 'face-tracker-v003', 'zv_model_config.ini'));

test('the process ends cleanly mid-run', { skip: !haveModels && 'model folder not built' }, () => {
  for (const [how, after, code] of [['exit', 0, 0], ['exit', 2, 0], ['exit', 5, 0], ['throw', 1, 1], ['throw', 3, 1]]) {
    const r = spawnSync(process.execPath, [path.join(__dirname, 'exit_child.js'), how, String(after)], {
      encoding: 'utf8',
      timeout: 120000,
    });
    const label = `${how} after ${after} frames`;
    assert.strictEqual(r.signal, null, `${label}: ${r.signal}\n${r.stderr}`);
    assert.strictEqual(r.status, code, `${label}\n${r.stderr}`);
    assert.doesNotMatch(r.stderr, /AddressSanitizer|runtime error|Segmentation|Aborted/, label);
  }
});
