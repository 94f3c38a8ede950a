// The web show's clock against browsers that report the output's time well and badly, on a
// simulated page clock: node web_clock_test.js
const assert = require('assert');

global.Module = {};
const said = [];
global.err = text => said.push(text);
require('../src/audio/web_audio.js');
const audio = Module.webAudio;

// A context whose sound is heard latency seconds after it is rendered, rendered from the page's
// time started (ms) on. stamp(context) gives getOutputTimestamp's answer, or is null for none.
function browser({ started = 50, latency = 0.04, stamp = null, running = true }) {
  const page = { now: 0 };
  const context = {
    get state() { return running && page.now >= started ? 'running' : 'suspended'; },
    get currentTime() { return running ? Math.max(0, page.now - started) / 1000 : 0; },
    outputLatency: latency,
    createGain: () => ({ connect() {}, disconnect() {}, gain: {} }),
    createBufferSource: () => ({ connect() {}, start() {}, stop() {} }),
  };
  if (stamp) context.getOutputTimestamp = () => stamp(context, page.now, latency);
  return { page, context };
}

// Plays a 44.1 kHz track for the given seconds of page time, reading the position every frame
// (60 a second); returns [page ms, position] pairs.
function play({ page, context }, seconds) {
  audio.context = context;
  audio.streams = [];
  said.length = 0;
  const id = audio.open('track');
  audio.streams[id].track = { rate: 44100, buffer: {} };
  audio.now = () => page.now;
  audio.play(id);
  const readings = [];
  for (; page.now <= seconds * 1000; page.now += 1000 / 60) readings.push([page.now, audio.position(id)]);
  return readings;
}

// The seconds that the position lies behind what is heard, at the last reading before ms.
const behind = (readings, ms, latency = 0.04) => {
  const [at, position] = readings.filter(([at]) => at <= ms).pop();
  return Math.max(0, (at - 50) / 1000 - latency) - position / 44100;
};

function neverBackNorStill(readings, most = 500) {
  let movedAt = readings[0][0];
  for (let i = 1; i < readings.length; i++) {
    assert(readings[i][1] >= readings[i - 1][1], `went back at ${readings[i][0]} ms`);
    if (readings[i][1] > readings[i - 1][1]) movedAt = readings[i][0];
    else if (readings[i][0] > 1000) assert(readings[i][0] - movedAt <= most + 20, `stood still at ${readings[i][0]} ms`);
  }
}

const cases = {
  'a timestamp in line is followed as it is': () => {
    const chromium = browser({ stamp: (c, now, latency) => ({ contextTime: Math.max(0, c.currentTime - latency), performanceTime: now }) });
    const readings = play(chromium, 5);
    for (const ms of [500, 2000, 5000]) assert(Math.abs(behind(readings, ms)) < 0.001, `${ms} ms`);
    neverBackNorStill(readings);
    assert.deepStrictEqual(said, []);
  },
  "WebKit's stamp, performance.now() plus the context's time, gives way to the latency": () => {
    const webkit = browser({ stamp: (c, now) => ({ contextTime: c.currentTime, performanceTime: now + c.currentTime * 1000 }) });
    const readings = play(webkit, 12);
    for (const ms of [1000, 3500, 8000, 12000]) assert(Math.abs(behind(readings, ms)) < 0.001, `${ms} ms`);
    neverBackNorStill(readings);
    assert.strictEqual(said.length, 1);
    assert.match(said[0], /out of line/);
  },
  'a stamp that runs at half the rate, or stops, is left after a second at most': () => {
    for (const stamp of [(c, now) => ({ contextTime: c.currentTime / 2, performanceTime: now }),
                         (c, now) => ({ contextTime: 0.1, performanceTime: 200 })]) {
      const clock = browser({ stamp });
      const readings = play(clock, 4);
      assert(Math.abs(behind(readings, 4000)) < 0.001);
      neverBackNorStill(readings, 1100);
    }
  },
  'a latency that stands the position still gives way to the page clock, from where it is': () => {
    const broken = browser({});
    Object.defineProperty(broken.context, 'outputLatency', { get: () => broken.context.currentTime });
    const readings = play(broken, 3);
    neverBackNorStill(readings);
    assert.match(said.join('\n'), /stood still; it now follows the page's clock/);
    // The half second it stood still is lost, and no more.
    const lost = behind(readings, 3000, 0);
    assert(lost > 0.4 && lost < 0.55, `${lost} s behind`);
  },
  "Firefox's stamp, which leaves out the output latency it reports, gives way to that latency": () => {
    const firefox = browser({ stamp: (c, now, latency) => ({ contextTime: Math.max(0, c.currentTime - latency), performanceTime: now - latency * 1000 }) });
    const readings = play(firefox, 4);
    for (const ms of [1000, 4000]) assert(Math.abs(behind(readings, ms)) < 0.001, `${ms} ms`);
  },
  'a context that never starts plays silently on the page clock, from the click': () => {
    const firefox = browser({ running: false });
    const readings = play(firefox, 3);
    assert.strictEqual(readings.find(([at]) => at >= 900)[1], 0);
    assert(Math.abs(readings[readings.length - 1][1] / 44100 - 3) < 0.05);
    assert.match(said.join('\n'), /no sound output/);
  },
  'a stamp that steps back holds the position': () => {
    const stepping = browser({ stamp: (c, now) => ({ contextTime: c.currentTime - (now > 2000 && now < 2100 ? 0.08 : 0), performanceTime: now }) });
    neverBackNorStill(play(stepping, 3));
  },
};

let failed = 0;
for (const [name, test] of Object.entries(cases)) {
  try {
    test();
    console.log(`ok: ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAILED: ${name}: ${error.message}`);
  }
}
console.log(`web clock: ${Object.keys(cases).length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
