'use strict';
// One app's use of the module: registers the event callback, names the model
// folder, starts runs with their parameters, streams camera frames at camera
// pace and follows the run's stages from the events, the way an app drives it.
const fs = require('node:fs');
const path = require('node:path');
const { ACTION_TIPS, tipWords } = require('./words');

const WIDTH = 640;
const HEIGHT = 480;
const FRAME_BYTES = (WIDTH * HEIGHT * 3) / 2;
const MODEL_FOLDER = 'face-tracker-v003';
const MODEL_CONFIG = 'zv_model_config.ini';
// A short colour sequence: two steps between colours, 100 ms per entry.
const DEFAULT_COLOR_DATA = '2 100 1 1 1 1 0 0';

class UsageError extends Error {}

// The folder the module reads its raw files from: DIR when it holds the model
// folder, or the parent of DIR when DIR is the model folder itself.
function rawfileDirOf(dir) {
  const abs = path.resolve(dir);
  if (fs.existsSync(path.join(abs, MODEL_FOLDER, MODEL_CONFIG))) return abs;
  if (path.basename(abs) === MODEL_FOLDER && fs.existsSync(path.join(abs, MODEL_CONFIG))) return path.dirname(abs);
  throw new UsageError(`${dir}: no model folder here (expected ${MODEL_FOLDER}/${MODEL_CONFIG})`);
}

function decodeEvent(buffer) {
  const view = new DataView(buffer);
  return { type: view.getInt32(0, true), payload: Buffer.from(buffer, 4).toString('utf8') };
}

function status(result) {
  return result instanceof ArrayBuffer && result.byteLength === 4 ? new DataView(result).getInt32(0, true) : NaN;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The parameter JSON of a run.
function runParams({ actions = [1, 2], flash = true, actionTimeout = 15000, colorData = DEFAULT_COLOR_DATA, selectData } = {}) {
  const sequence = [];
  if (actions.length) sequence.push(2);
  if (flash) sequence.push(3);
  const light = { color_data: colorData };
  if (selectData !== undefined) light.select_data = selectData;
  return JSON.stringify({ actionType: actions, detectSequence: sequence, actionTimeout, zvLightData: JSON.stringify(light) });
}

// Follows the stages of a run from its events: placing, action check, colour
// flash, result; a problem tip inside a stage sends the user back to placing.
class StageTracker {
  constructor() {
    this.stage = 'placing';
    this.tip = '';
    this.failures = [];  // { stage, tip }
    this.timeout = null;  // { stage, ms }
  }

  onEvent(e) {
    if (e.type === 0) {
      this.tip = e.payload;
      if (ACTION_TIPS[e.payload]) this.stage = 'action check';
      else if (e.payload === '20005') this.stage = 'colour flash';
      else if (this.stage === 'action check' || this.stage === 'colour flash') {
        this.failures.push({ stage: this.stage, tip: e.payload });
        this.stage = 'placing';
      }
    } else if (e.type === 7) {
      this.stage = 'action done';
    } else if (e.type === 9) {
      const placing = e.payload.startsWith('0--');
      this.timeout = { stage: placing ? 'placing' : 'action check', ms: Number(e.payload.replace(/^\d--1--/, '')) };
    } else if (e.type === 10) {
      this.stage = 'result';
    }
  }
}

class LivenessApp {
  // vistrel: the loaded module; models: the folder given to mgr (see rawfileDirOf).
  constructor(vistrel, models) {
    this.vistrel = vistrel;
    this.listeners = [];
    this.events = [];
    this.trackerReady = false;
    vistrel.register_js_callback('callback', (buffer) => {
      // at: wall time, for the log; mono: the monotonic clock the stream paces by.
      const e = { ...decodeEvent(buffer), at: Date.now(), mono: performance.now() };
      this.events.push(e);
      for (const fn of this.listeners) fn(e);
    });
    vistrel.mgr({ rawfileDir: rawfileDirOf(models) });
  }

  // Starts a run: "initPelkoTracker" the first time (loads the models), then
  // "initZvLiveness" on the same tracker.
  start(params) {
    this.events = [];
    if (!this.trackerReady) {
      const s = status(this.vistrel.exec_cpp_sync('initPelkoTracker', params));
      if (s !== 0) {
        this.vistrel.exec_cpp_sync('releaseZvLiveness');
        throw new UsageError(`the model folder could not be loaded (tracker status ${s})`);
      }
      this.trackerReady = true;
    } else {
      this.vistrel.exec_cpp_sync('initZvLiveness', params);
    }
  }

  release() {
    this.trackerReady = false;
    return status(this.vistrel.exec_cpp_sync('releaseZvLiveness'));
  }

  // Streams frames from source.next(t) (an ArrayBuffer, or null when it has no
  // more) every frameMs until the result event, the source's end or maxMs.
  // stop(event, t) may end the stream early. Returns what happened. Times run on
  // the monotonic clock: a step of the wall clock neither ends nor stretches a run.
  async stream(source, { frameMs = 33, maxMs = 60000, endWaitMs = 4000, onProgress, stop } = {}) {
    const stages = new StageTracker();
    const intakeMs = [];
    let result = null;
    let stopped = false;
    const t0 = performance.now();
    const listener = (e) => {
      const t = e.mono - t0;
      stages.onEvent(e);
      if (source.onEvent) source.onEvent(e, t);
      if (e.type === 5) result = e.payload;
      if (stop && stop(e, t)) stopped = true;
    };
    this.listeners.push(listener);
    let frames = 0;
    let ended = 'result';
    try {
      for (let due = t0; ; due += frameMs) {
        const t = performance.now() - t0;
        if (result !== null) break;
        if (stopped) { ended = 'stopped'; break; }
        if (t > maxMs) { ended = 'time limit'; break; }
        const frame = source.next(t);
        if (frame === null) {
          ended = 'frames ran out';
          const end = performance.now() + endWaitMs;
          while (result === null && performance.now() < end) await sleep(10);
          if (result !== null) ended = 'result';
          break;
        }
        const a = process.hrtime.bigint();
        this.vistrel.exec_cpp_sync('updateFrame', frame);
        intakeMs.push(Number(process.hrtime.bigint() - a) / 1e6);
        frames += 1;
        if (onProgress) onProgress({ stage: stages.stage, tip: stages.tip, words: tipWords(stages.tip), frames, fps: (1000 * frames) / Math.max(1, performance.now() - t0) });
        await sleep(Math.max(0, due + frameMs - performance.now()));
      }
    } finally {
      this.listeners.splice(this.listeners.indexOf(listener), 1);
    }
    return { result, events: this.events.slice(), stages, frames, intakeMs, elapsedMs: performance.now() - t0, ended };
  }
}

module.exports = {
  LivenessApp, StageTracker, UsageError, runParams, rawfileDirOf, decodeEvent, WIDTH, HEIGHT, FRAME_BYTES, DEFAULT_COLOR_DATA,
};
