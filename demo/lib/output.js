'use strict';
// The output folder of a run: result.json exactly as the result event carried
// it, the face images and colour-flash crops decoded from it, the action video,
// events.log and the summary.
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { EVENT_NAMES, tipWords } = require('./words');

function percentile(values, p) {
  if (!values.length) return NaN;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
}

// Whether the run passed, and which stage failed when it did not.
function verdict(run, { actions, flash }) {
  let parsed = null;
  try {
    parsed = run.result === null ? null : JSON.parse(run.result);
  } catch {
    parsed = null;
  }
  const { stages } = run;
  const reasons = [];
  if (stages.timeout) reasons.push(`${stages.timeout.stage} timed out after ${stages.timeout.ms} ms`);
  if (parsed === null) reasons.push(run.result === null ? `no result (${run.ended})` : 'the result is not JSON');
  if (parsed && actions.length && !(parsed.live_image && parsed.live_image.image)) reasons.push('action check: no face images');
  if (parsed && flash && !parsed.reflect_data) reasons.push('colour flash: no colour data');
  let failedStage = '';
  if (reasons.length) {
    if (stages.timeout) failedStage = stages.timeout.stage;
    else if (parsed && actions.length && !(parsed.live_image && parsed.live_image.image)) failedStage = 'action check';
    else if (parsed && flash && !parsed.reflect_data) failedStage = 'colour flash';
    else if (stages.failures.length) failedStage = stages.failures[stages.failures.length - 1].stage;
    else failedStage = stages.stage;
  }
  return { passed: reasons.length === 0, failedStage, reasons, parsed };
}

function eventLine(e, t0) {
  const name = EVENT_NAMES[e.type] || `event ${e.type}`;
  let text = e.payload;
  if (e.type === 0) text = `${e.payload} (${tipWords(e.payload)})`;
  if (e.type === 5) text = `${e.payload.length} bytes of result JSON`;
  if (e.type === 2) {
    const v = Number(e.payload) >>> 0;
    text = `${e.payload} (#${(v & 0xffffff).toString(16).padStart(6, '0')})`;
  }
  return `${String(e.at - t0).padStart(7)} ms  ${String(e.type).padStart(2)} ${name.padEnd(11)} ${text}`;
}

function writeBase64(file, text) {
  const bytes = Buffer.from(text || '', 'base64');
  if (!bytes.length) return false;
  fs.writeFileSync(file, bytes);
  return true;
}

function haveFfmpeg() {
  const r = spawnSync('ffmpeg', ['-version'], { stdio: 'ignore' });
  return r.status === 0;
}

// Makes the output folder ready before a run: creates it and its missing parents
// one level at a time (a recursive mkdir does not return on /proc), then writes
// and removes a probe file. Returns null, or one line saying why it cannot be used.
function prepareOutputFolder(dir) {
  const target = path.resolve(dir);
  const { root } = path.parse(target);
  let at = root;
  for (const part of target.slice(root.length).split(path.sep).filter(Boolean)) {
    at = path.join(at, part);
    let stat = null;
    try {
      stat = fs.statSync(at);
    } catch (e) {
      if (e.code !== 'ENOENT') return `cannot use the output folder ${target}: ${e.message}`;
    }
    if (stat && !stat.isDirectory()) return `output folder ${at} is not a folder`;
    if (!stat) {
      try {
        fs.mkdirSync(at);
      } catch (e) {
        return `cannot create the output folder ${target}: ${e.message}`;
      }
    }
  }
  const probe = path.join(target, `.vistrel-probe-${process.pid}`);
  try {
    fs.writeFileSync(probe, 'probe');
    fs.unlinkSync(probe);
  } catch (e) {
    return `cannot write into the output folder ${target}: ${e.message}`;
  }
  return null;
}

// Writes the folder and returns the summary text.
function writeOutput(dir, run, options) {
  fs.mkdirSync(dir, { recursive: true });
  const v = verdict(run, options);
  const written = [];
  const t0 = run.events.length ? Math.min(run.startedAt ?? run.events[0].at, run.events[0].at) : 0;
  fs.writeFileSync(path.join(dir, 'events.log'), run.events.map((e) => eventLine(e, t0)).join('\n') + '\n');
  written.push('events.log');
  if (run.result !== null) {
    fs.writeFileSync(path.join(dir, 'result.json'), run.result);
    written.push('result.json');
  }
  const r = v.parsed;
  let crops = 0;
  let video = '';
  if (r) {
    for (const [key, name] of [['live_image', 'face.jpg'], ['eye_image', 'face-eyes.jpg'], ['mouth_image', 'face-mouth.jpg']]) {
      if (r[key] && writeBase64(path.join(dir, name), r[key].image)) written.push(name);
    }
    const images = (r.reflect_data && r.reflect_data.images_data) || [];
    if (images.length) fs.mkdirSync(path.join(dir, 'flash'), { recursive: true });
    images.forEach((img, i) => {
      if (writeBase64(path.join(dir, 'flash', `crop-${String(i).padStart(2, '0')}.jpg`), img.image)) crops += 1;
    });
    if (crops) written.push(`flash/ (${crops} crops)`);
    if (writeBase64(path.join(dir, 'action.h264'), r.action_video)) {
      video = 'action.h264';
      written.push(video);
      if (haveFfmpeg()) {
        const mp4 = path.join(dir, 'action.mp4');
        const c = spawnSync('ffmpeg', ['-y', '-loglevel', 'error', '-f', 'h264', '-i', path.join(dir, video), '-c', 'copy', mp4], { stdio: 'ignore' });
        if (c.status === 0) written.push('action.mp4');
      }
    }
  }
  const med = percentile(run.intakeMs, 50);
  const p95 = percentile(run.intakeMs, 95);
  const lines = [
    `vistrel verification: ${v.passed ? 'PASSED' : 'NOT PASSED'}`,
    v.passed ? '' : `  failed stage: ${v.failedStage}${v.reasons.length ? ` (${v.reasons.join('; ')})` : ''}`,
    `  actions: ${options.actions.length ? options.actions.join(', ') : 'none'}; colour flash: ${options.flash ? 'yes' : 'no'}`,
    `  frames: ${run.frames} in ${(run.elapsedMs / 1000).toFixed(1)} s (${((1000 * run.frames) / Math.max(1, run.elapsedMs)).toFixed(1)} fps)`,
    `  per-frame time of updateFrame (turn, convert, hand over): median ${med.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms`,
    `  stage retries: ${run.stages.failures.length ? run.stages.failures.map((f) => `${f.stage}: ${tipWords(f.tip)}`).join('; ') : 'none'}`,
    `  events: ${run.events.length}; colour crops: ${crops}; video: ${video ? 'yes' : 'none'}`,
    `  output: ${dir}: ${written.join(', ')}`,
  ].filter((l) => l !== '');
  const summary = lines.join('\n') + '\n';
  fs.writeFileSync(path.join(dir, 'summary.txt'), summary);
  return { summary, ...v };
}

module.exports = { writeOutput, prepareOutputFolder, verdict, percentile };
