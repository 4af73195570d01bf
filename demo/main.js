#!/usr/bin/env node
'use strict';
// A whole liveness verification through the vistrel module, the way an app
// drives it: a simulated user (or a file of camera frames) in front of the
// camera, progress while it runs, and an output folder with the result.
const fs = require('node:fs');
const path = require('node:path');
const { LivenessApp, UsageError, runParams } = require('./lib/app');
const { simulatedSource, fileSource } = require('./lib/sources');
const { writeOutput, prepareOutputFolder } = require('./lib/output');

const ROOT = path.join(__dirname, '..');
const ACTION_NAMES = { blink: 1, mouth: 2, nod: 3, shake: 4, still: 5 };

const USAGE = `usage: node demo/main.js [options]
  --models DIR    model folder (holding face-tracker-v003/, or that folder itself)
                  default: build/host/demo/models
  --frames FILE   raw 640x480 NV21 frames instead of the simulated user
  --actions LIST  actions to ask for, comma separated: blink, mouth, nod, shake,
                  still (or their numbers 1-5); "none" for no action check.
                  default: blink,mouth
  --no-flash      leave out the colour flash
  --out DIR       output folder (default: out/)
  --timeout SEC   give up after this many seconds (default 60)
  --build DIR     build folder holding vistrel.node (default: build/host)
  --quiet         no progress line
  --help          this text
`;

function parseArgs(argv) {
  const o = { models: null, frames: null, actions: [1, 2], flash: true, out: 'out', timeout: 60, build: null, quiet: false };
  const value = (i, name) => {
    if (i + 1 >= argv.length || argv[i + 1].startsWith('--')) throw new UsageError(`${name} needs a value`);
    return argv[i + 1];
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    switch (a) {
      case '--models': o.models = value(i, a); i++; break;
      case '--frames': o.frames = value(i, a); i++; break;
      case '--out': o.out = value(i, a); i++; break;
      case '--build': o.build = value(i, a); i++; break;
      case '--no-flash': o.flash = false; break;
      case '--quiet': o.quiet = true; break;
      case '--help': case '-h': o.help = true; break;
      case '--timeout': {
        const s = Number(value(i, a)); i++;
        if (!Number.isFinite(s) || s <= 0 || s > 3600) throw new UsageError('--timeout takes seconds between 0 and 3600');
        o.timeout = s;
        break;
      }
      case '--actions': {
        const text = value(i, a); i++;
        o.actions = text === 'none' ? [] : text.split(',').map((w) => {
          const n = ACTION_NAMES[w.trim()] ?? (/^[1-5]$/.test(w.trim()) ? Number(w.trim()) : NaN);
          if (Number.isNaN(n)) throw new UsageError(`--actions: unknown action "${w}" (blink, mouth, nod, shake, still or 1-5)`);
          return n;
        });
        break;
      }
      default:
        throw new UsageError(`unknown option ${a}`);
    }
  }
  if (!o.actions.length && !o.flash) throw new UsageError('nothing to check: no actions and --no-flash');
  return o;
}

function loadModule(buildDir) {
  const file = path.resolve(buildDir, 'vistrel.node');
  if (!fs.existsSync(file)) throw new UsageError(`${file} not found: build the host preset first (scripts/run.sh does)`);
  return require(file);
}

async function main(argv) {
  const o = parseArgs(argv);
  if (o.help) { process.stdout.write(USAGE); return 0; }
  // A folder the results cannot be written to is refused before the run, not after it.
  const outDir = path.resolve(o.out);
  const outProblem = prepareOutputFolder(outDir);
  if (outProblem) throw new UsageError(outProblem);
  const build = o.build || process.env.VISTREL_BUILD_DIR || path.join(ROOT, 'build', 'host');
  const models = o.models || path.join(build, 'demo', 'models');
  const vistrel = loadModule(build);
  let source;
  if (o.frames) {
    source = fileSource(o.frames);
  } else {
    const simFile = path.resolve(build, 'vistrel_demo_sim.node');
    if (!fs.existsSync(simFile)) throw new UsageError(`${simFile} not found: build the host preset first`);
    source = simulatedSource(require(simFile));
  }
  const app = new LivenessApp(vistrel, models);
  const params = runParams({ actions: o.actions, flash: o.flash });
  app.start(params);
  const tty = process.stdout.isTTY && !o.quiet;
  let last = -Infinity;
  const run = await app.stream(source, {
    maxMs: o.timeout * 1000,
    onProgress: (p) => {
      if (o.quiet || (!tty && performance.now() - last < 1000)) return;
      last = performance.now();
      const line = `[${p.stage}] ${p.tip ? `tip ${p.tip}: ${p.words}` : 'waiting for a face'} | frame ${p.frames}, ${p.fps.toFixed(1)} fps`;
      process.stdout.write(tty ? `\r${line.padEnd(79)}` : `${line}\n`);
    },
  });
  if (tty) process.stdout.write('\n');
  app.release();
  const out = writeOutput(outDir, run, { actions: o.actions, flash: o.flash });
  process.stdout.write(out.summary);
  return out.passed ? 0 : 1;
}

if (require.main === module) {
  main(process.argv.slice(2)).then(
    (code) => { process.exitCode = code; },
    (e) => {
      if (e instanceof UsageError) {
        process.stderr.write(`vistrel demo: ${e.message}\n`);
        process.exitCode = 2;
      } else {
        process.stderr.write(`vistrel demo: ${e && e.stack ? e.stack : e}\n`);
        process.exitCode = 3;
      }
    },
  );
}

module.exports = { main, parseArgs };
