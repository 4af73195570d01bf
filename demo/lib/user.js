'use strict';
// The simulated user in front of the camera: appears, moves into the placing box,
// does what the latest tip asks, holds still during the colour flash, and its
// face takes on the screen colour of each colour event. It reacts to the events
// the module sends, not to a script. `quirks` make it misbehave for the tests:
// A blink, once begun, runs its course even when the request ends meanwhile.
// { neverBlink: true } ignores the blink request; { blinkMs } keeps the eyes
// closed that long in each blink (200 ms by default); { leaveOn: '20001', leaveMs }
// leaves the frame that long after that tip.
const { ACTION_TIPS } = require('./words');

// The face settles where a person holding the phone would: in the middle of the
// 480 x 640 upright picture, inside the placing box (x 0..480, y 80..600) at
// about a quarter of its area. The C++ user of the benchmarks settles the same.
const TARGET = { cx: 240, cy: 360, width: 230, height: 287.5 };
const START = { cx: 110, cy: 210, width: 150, height: 188 };
const REACTION_MS = 250;
const GESTURE_CYCLE_MS = 900;
// How much of the screen's light the face reflects at full opacity.
const TINT = 0.15;

class SimulatedUser {
  constructor(quirks = {}) {
    this.quirks = quirks;
    this.pos = { ...START };
    this.present = false;
    this.appearAt = quirks.appearMs ?? 300;
    this.request = null;  // { kind, since }
    this.tint = null;
    this.awayUntil = -1;
    this.leftOnce = false;
    this.lastT = 0;
    this.eyesClosedUntil = -1;
  }

  // An event from the module, at time t (ms since the user started).
  onEvent(e, t) {
    if (e.type === 0) {
      const kind = ACTION_TIPS[e.payload];
      if (kind) this.request = { kind, since: t };
      else if (e.payload === '20005') this.request = { kind: 'still', since: t };
      else this.tint = null;  // a problem: the screen is back to the placing view
      if (this.quirks.leaveOn === e.payload && !this.leftOnce) {
        this.leftOnce = true;
        this.awayUntil = t + (this.quirks.leaveAfterMs ?? 300) + (this.quirks.leaveMs ?? 1500);
        this.awayFrom = t + (this.quirks.leaveAfterMs ?? 300);
      }
    } else if (e.type === 2) {
      const argb = Number(e.payload) >>> 0;
      this.tint = [(argb >>> 16) & 255, (argb >>> 8) & 255, argb & 255];
      this.tintStrength = TINT * (((argb >>> 24) & 255) / 255);
    } else if (e.type === 7 || e.type === 10) {
      this.request = null;
      this.tint = null;
    }
  }

  // The face to draw at time t.
  face(t) {
    const dt = Math.max(0, t - this.lastT);
    this.lastT = t;
    if (t < this.appearAt) return { present: false };
    if (this.awayFrom !== undefined && t >= this.awayFrom && t < this.awayUntil) return { present: false };
    // Moves towards the middle, most of the way in a few hundred milliseconds.
    const k = 1 - Math.exp(-dt / 150);
    for (const key of Object.keys(TARGET)) this.pos[key] += (TARGET[key] - this.pos[key]) * k;
    const f = { present: true, ...this.pos, leftEyeOpen: 0.3, rightEyeOpen: 0.3, mouthOpen: 0, yaw: 0, pitch: 0, roll: 0 };
    if (this.tint) Object.assign(f, { tint: this.tint, tintStrength: this.tintStrength });
    const r = this.request;
    if (r && t - r.since >= REACTION_MS) this.gesture(r, t, f);
    if (t < this.eyesClosedUntil) f.leftEyeOpen = f.rightEyeOpen = 0.02;
    return f;
  }

  // Draws the requested gesture into face f at time t.
  gesture(r, t, f) {
    const phase = (t - r.since - REACTION_MS) % GESTURE_CYCLE_MS;
    const wave = Math.sin((2 * Math.PI * phase) / GESTURE_CYCLE_MS);
    switch (r.kind) {
      case 'blink':
        if (!this.quirks.neverBlink && phase < (this.quirks.blinkMs ?? 200)) {
          this.eyesClosedUntil = t - phase + (this.quirks.blinkMs ?? 200);
        }
        break;
      case 'mouth':
        if (phase < 500) f.mouthOpen = 0.55;
        break;
      case 'shake':
        f.yaw = 18 * wave;
        break;
      case 'nod':
        f.pitch = 15 * wave;
        break;
      default:
        break;
    }
  }
}

module.exports = { SimulatedUser, TARGET };
