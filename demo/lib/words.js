'use strict';
// What the module's tip codes and events mean, in words for the progress line
// and events.log.
const TIP_WORDS = {
  0: 'ok',
  1: 'tracking failed',
  10000: 'no face: look into the camera',
  10002: 'keep still',
  10005: 'face the camera straight',
  10006: 'open your eyes',
  10007: 'tip 10007',
  10010: 'tip 10010',
  10012: 'move further away',
  10013: 'come closer',
  10014: 'mouth is covered',
  10015: 'right eye is covered',
  10016: 'left eye is covered',
  10017: 'tip 10017',
  10018: 'tip 10018',
  10019: 'tip 10019',
  10020: 'nose is covered',
  10021: 'only one face, please',
  10022: 'move your face into the frame',
  20001: 'blink',
  20002: 'open your mouth',
  20003: 'shake your head',
  20004: 'nod',
  20005: 'colour flash: hold still',
  30000: 'tip 30000',
};

const ACTION_TIPS = { 20001: 'blink', 20002: 'mouth', 20003: 'shake', 20004: 'nod', 10002: 'still' };

const EVENT_NAMES = {
  0: 'tip', 2: 'colour', 4: 'iso', 5: 'result', 6: 'light error', 7: 'action done', 9: 'timeout', 10: 'calc start',
};

function tipWords(code) {
  return TIP_WORDS[code] || `tip ${code}`;
}

module.exports = { TIP_WORDS, ACTION_TIPS, EVENT_NAMES, tipWords };
