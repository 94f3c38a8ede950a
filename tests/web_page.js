// Drives a browser through the web show's page, for web_test.sh and measure-show.sh.
//   node web_page.js [--engine E] run URL OUT [MOMENT...]  clicks the start button, keeps the
//       canvas as "shot-MOMENT.png" that many seconds after the click (when, in "shot_times.txt"),
//       waits for the end, and writes "probe.txt" (status, times, pass figures, when the sound
//       began and each picture showed) and
//       "message.txt" (what the page then says) into OUT; a moment "again" then plays it again
//       and keeps the canvas 1 s later as "shot-again.png"
//   node web_page.js [--engine E] hash URL COUNTER...       starts the show, stops its passes,
//       and prints "COUNTER HASH" for the effect's frame with each counter, as tests/frame_hash
//       does; with "picture FILE..." instead, "FILE HASH" for each picture's frame
//   node web_page.js [--engine E] [--phone portrait|landscape] shot URL FILE [SECONDS]
//       keeps the whole page as FILE that many seconds (default 0) after the click
//   node web_page.js [--engine E] [--phone portrait|landscape] [--fullscreen none] layout URL
//       prints how the page lays out, in CSS px: "window W H", "start W H" and
//       "fullscreen_button W H" (the buttons; 0 0 if hidden),
//       after the click "canvas LEFT TOP W H", "scrolled X Y" (after trying to scroll it),
//       "zoom Z" (after a double tap on the canvas), and "fullscreen hidden" or "fullscreen
//       ELEMENT" (what is full screen after a click on its button); with "--fullscreen none" the
//       browser is given no requestFullscreen, as an iPhone's Safari has none
// The engine is chromium (the default) or firefox, both through puppeteer-core, or webkit,
// through WebKitGTK's WebDriver with MiniBrowser on the caller's DISPLAY. Sound goes to the
// desktop's sound server, as for a visitor. An engine that is not installed exits with 77.
const fs = require('fs');
const path = require('path');
// The timeline as the build writes it out; the page loads the same file.
const timeline = require(process.env.TIMELINE_JS || path.join(__dirname, '..', 'build', 'timeline', 'timeline.js'));
const net = require('net');
const { spawn } = require('child_process');

const args = process.argv.slice(2);
const options = { engine: 'chromium', phone: null };
while (args[0] && args[0].startsWith('--')) options[args.shift().slice(2)] = args.shift();
const [mode, url, ...rest] = args;

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

function notInstalled(what) {
  console.error(`web_page.js: skipped: ${what} is not installed`);
  process.exit(77);
}

// Phones as Chromium emulates them: 390 x 844 CSS px at 3 device px each, by touch.
function viewport() {
  if (!options.phone) return { width: 1024, height: 768 };
  const portrait = options.phone == 'portrait';
  return { width: portrait ? 390 : 844, height: portrait ? 844 : 390, deviceScaleFactor: 3,
           isMobile: true, hasTouch: true, isLandscape: !portrait };
}

// Each engine gives evaluate(function, ...args), click(selector) as the visitor's own click,
// screenshot() of the page as PNG, heapKib() (null where the engine does not tell) and close().
async function puppeteerEngine(browser) {
  const puppeteer = require('puppeteer-core');
  const executablePath = browser == 'firefox' ? process.env.FIREFOX || '/usr/bin/firefox-esr'
                                              : process.env.CHROMIUM || '/usr/bin/chromium';
  if (!fs.existsSync(executablePath)) notInstalled(executablePath);
  const instance = await puppeteer.launch({
    browser: browser == 'firefox' ? 'firefox' : 'chrome', executablePath, headless: true,
    // A call that has not returned in 30 s will not: the page's own report is awaited instead.
    protocolTimeout: 30000,
    // Firefox's own messages go to the run's stderr.txt, for a run that stalls (the other verbs
    // print their figures on stdout, which they would cloud).
    dumpio: browser == 'firefox' && mode == 'run',
    // puppeteer mutes Chromium unless told; no sandbox as root.
    ignoreDefaultArgs: browser == 'chromium' ? ['--mute-audio'] : [],
    args: browser == 'chromium' ? ['--no-sandbox', '--window-size=1024,768'] : ['--width=1024', '--height=768'],
  });
  const page = await instance.newPage();
  if (options.phone) {
    if (browser != 'chromium') throw new Error('only chromium emulates a phone here');
    await page.emulate({ viewport: viewport(), userAgent:
      'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Mobile Safari/537.36' });
  } else {
    await page.setViewport(viewport());
  }
  page.on('console', message => process.stderr.write(`   page: ${message.text()}\n`));
  if (options.fullscreen == 'none') {
    await page.evaluateOnNewDocument(() => {
      delete Element.prototype.requestFullscreen;
      delete Element.prototype.webkitRequestFullscreen;
    });
  }
  await page.goto(url);
  return {
    evaluate: (fn, ...values) => page.evaluate(fn, ...values),
    click: selector => options.phone ? page.tap(selector) : page.click(selector),
    doubleTap: async selector => {
      await page.tap(selector);
      await page.tap(selector);
    },
    screenshot: () => page.screenshot(),
    heapKib: async () => browser == 'chromium' ? Math.round((await page.metrics()).JSHeapUsedSize / 1024) : null,
    pid: instance.process().pid,
    close: () => instance.close(),
  };
}

function freePort() {
  return new Promise(resolve => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// WebKitGTK's WebDriver over HTTP, from a WebKitWebDriver of its own on a free port.
async function webkitEngine() {
  const minibrowser = process.env.MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
  if (!fs.existsSync(minibrowser)) notInstalled(minibrowser);
  if (!fs.existsSync('/usr/bin/WebKitWebDriver')) notInstalled('WebKitWebDriver');
  if (!process.env.DISPLAY) throw new Error('WebKit needs a display: run it under xvfb-run -a');
  if (options.phone) throw new Error('only chromium emulates a phone here');
  const port = await freePort();
  const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`], { stdio: ['ignore', 'ignore', 'inherit'] });
  const call = async (method, where, body) => {
    const response = await fetch(`http://127.0.0.1:${port}${where}`, {
      method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) });
    const { value } = await response.json();
    if (value && value.error) throw new Error(`WebDriver ${where}: ${value.error}: ${value.message}`);
    return value;
  };
  for (let tries = 0; ; tries++) {
    try { await call('GET', '/status'); break; } catch (error) {
      if (tries > 100) { driver.kill(); throw new Error('WebKitWebDriver did not answer'); }
      await sleep(50);
    }
  }
  let session;
  try {
    ({ sessionId: session } = await call('POST', '/session', { capabilities: { alwaysMatch: {
      'webkitgtk:browserOptions': { binary: minibrowser, args: ['--automation'] } } } }));
  } catch (error) {
    driver.kill();
    throw error;
  }
  const at = `/session/${session}`;
  await call('POST', `${at}/window/rect`, viewport()).catch(() => {});
  await call('POST', `${at}/url`, { url });
  return {
    evaluate: (fn, ...values) => call('POST', `${at}/execute/sync`, { script: `return (${fn}).apply(null, arguments)`, args: values }),
    click: async selector => {
      const element = await call('POST', `${at}/element`, { using: 'css selector', value: selector });
      await call('POST', `${at}/element/${Object.values(element)[0]}/click`, {});
    },
    screenshot: async () => Buffer.from(await call('GET', `${at}/screenshot`), 'base64'),
    heapKib: async () => null,
    close: async () => {
      await call('DELETE', at).catch(() => {});
      driver.kill();
    },
  };
}

async function open() {
  const engine = options.engine == 'webkit' ? await webkitEngine()
    : ['chromium', 'firefox'].includes(options.engine) ? await puppeteerEngine(options.engine)
    : null;
  if (!engine) throw new Error(`no engine "${options.engine}": chromium, firefox or webkit`);
  // Ready for its click, or already ended (a track that does not load ends it at once).
  await waitFor(engine, () => document.body.dataset.ready || document.body.dataset.status, 20000);
  return engine;
}

// Polls the page until fn gives a true value; false after timeout ms.
async function waitFor(engine, fn, timeout) {
  for (const end = Date.now() + timeout; Date.now() < end; await sleep(50))
    if (await engine.evaluate(fn)) return true;
  return false;
}

// Keeps the canvas as "shot-MOMENT.png", and in "shot_times.txt" when the shot was asked for and
// when the page took it (wall seconds, as the other runs' shots).
async function keepCanvas(engine, out, moment) {
  const asked = Date.now() / 1000;
  const [taken, png] = await engine.evaluate(() => [(performance.timeOrigin + performance.now()) / 1000, Module.canvas.toDataURL('image/png')]);
  fs.writeFileSync(path.join(out, `shot-${moment}.png`), Buffer.from(png.split(',')[1], 'base64'));
  fs.appendFileSync(path.join(out, 'shot_times.txt'), `${moment} ${asked.toFixed(4)} ${taken.toFixed(4)}\n`);
}

// Times every pass, and when the position first passed each picture's window: what the show put
// on screen then.
function watch() {
  const lows = showTimeline.stretches.slice(1).map(stretch => stretch.after);  // rows 2 to 6
  const passes = [];
  let begun = 0;
  window.probe = { passes, shown: {}, end: 0 };
  const frame = window.requestAnimationFrame;
  window.requestAnimationFrame = callback => frame(time => {
    begun = performance.now();
    callback(time);
    passed();
  });
  const passed = () => {
    const now = performance.now(), stream = Module.webAudio.streams[0];
    const position = stream ? stream.last : 0;
    passes.push([begun, now - begun, position]);
    lows.forEach((low, row) => {
      if (position > low && !(row + 2 in probe.shown)) probe.shown[row + 2] = now;
    });
  };
  // What the run reports, asked for by the driver, and sent by the page itself at the end.
  window.probeReport = () => ({
    status: document.body.dataset.status || 'none', message: page.message.textContent,
    origin: performance.timeOrigin, startedAt: page.startedAt, probe,
    audio: Module.webAudio.context ? Module.webAudio.context.state : 'none',
    // What the browser says of its output's latency (undefined where it says nothing).
    latency: page.context ? [page.context.outputLatency, page.context.baseLatency] : [],
  });
  const ended = Module.onExit;
  Module.onExit = status => {
    probe.end = performance.now();
    ended(status);
    navigator.sendBeacon('page_report.json', JSON.stringify(probeReport()));
  };
}

// CPU ticks of each process under pid (itself included), by pid: [name, ticks].
function cpuTicks(pid) {
  const stats = {};
  for (const entry of fs.readdirSync('/proc').filter(name => /^\d+$/.test(name))) {
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      stats[entry] = { name, parent: fields[1], ticks: Number(fields[11]) + Number(fields[12]) };
    } catch (error) {}  // gone meanwhile
  }
  const under = {};
  const isUnder = entry => entry == pid || (stats[entry] && stats[entry].parent != '0' && isUnder(stats[entry].parent));
  for (const entry in stats) if (isUnder(entry)) under[entry] = [stats[entry].name, stats[entry].ticks];
  return under;
}

function quantile(values, q) {
  if (!values.length) return 0;
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function run(out, moments) {
  const engine = await open();
  await engine.evaluate(watch);
  let step = 'the click', result, heap = null;
  try {
    // A show that could not start has ended already.
    if (!(await engine.evaluate(() => document.body.dataset.status))) await engine.click('#start');
    const clicked = Date.now();
    for (const moment of moments.filter(m => m != 'again').sort((a, b) => a - b)) {
      step = `the shot at ${moment} s`;
      const wait = clicked + moment * 1000 - Date.now();
      if (wait > 0) await sleep(wait);
      await keepCanvas(engine, out, moment);
    }
    step = 'the wait for the end';
    await waitFor(engine, () => document.body.dataset.status, 40000);
    heap = await engine.heapKib();
    result = await engine.evaluate(() => probeReport());
    if (moments.includes('again')) {
      step = 'playing it again';
      await engine.click('#start');
      await waitFor(engine, () => !document.body.dataset.status && page.panel.hidden, 20000);
      await sleep(1000);
      await keepCanvas(engine, out, 'again');
    }
    await engine.close();
  } catch (error) {
    // puppeteer's calls into Firefox now and then never return while the page plays on: the page's
    // own report at its end still says how the show went. Without one, nothing is known.
    fs.writeFileSync(path.join(out, 'driver.txt'), `${step}: ${error.message}\n`);
    const report = path.join(out, 'page_report.json');
    const [before, waitFrom] = [engine.pid ? cpuTicks(engine.pid) : {}, Date.now()];
    for (const end = Date.now() + 40000; !result && Date.now() < end; await sleep(200))
      if (fs.existsSync(report)) result = JSON.parse(fs.readFileSync(report));
    if (!result) {
      // A page caught in a loop keeps a process busy; a browser stalled elsewhere sits idle.
      const after = engine.pid ? cpuTicks(engine.pid) : {};
      const [name, ticks] = Object.entries(after).map(([pid, [name, ticks]]) => [name, ticks - (before[pid] ? before[pid][1] : 0)])
        .reduce((a, b) => (b[1] > a[1] ? b : a), ['none', 0]);
      fs.appendFileSync(path.join(out, 'driver.txt'),
        `busiest ${name.replace(/\s/g, '_')} ${(ticks / ((Date.now() - waitFrom) / 10)).toFixed(3)}\n`);
      throw error;
    }
    setTimeout(() => process.exit(0), 100);  // the browser goes with us
  }

  const { probe, origin } = result;
  const wall = ms => ((origin + ms) / 1000).toFixed(4);
  const lines = [`status ${result.status}`, `engine ${options.engine}`, `audio_context ${result.audio}`];
  const ms = seconds => (typeof seconds == 'number' ? (seconds * 1000).toFixed(1) : 'none');
  lines.push(`output_latency_ms ${ms(result.latency[0])}`, `base_latency_ms ${ms(result.latency[1])}`);
  const passes = probe.passes;
  if (passes.length) {
    lines.push(`first_frame_ms ${(passes[0][0] + passes[0][1] - result.startedAt).toFixed(1)}`);
    // The effect's passes: from the dots' stretch to the next picture's.
    const [from, to] = [timeline.stretches[4].after, timeline.stretches[5].after];
    const effect = passes.filter(p => p[2] > from && p[2] <= to);
    const pictures = passes.filter(p => !(p[2] > from && p[2] <= to));
    for (const [name, set] of [['picture', pictures], ['effect', effect]]) {
      const times = set.map(p => p[1]);
      lines.push(`${name}_p50_ms ${quantile(times, 0.5).toFixed(1)}`, `${name}_p99_ms ${quantile(times, 0.99).toFixed(1)}`,
                 `${name}_max_ms ${Math.max(0, ...times).toFixed(1)}`, `${name}_passes ${times.length}`);
    }
    // A pass begins with each animation frame: a longer gap is a frame missed.
    let missed = 0;
    for (let i = 1; i < effect.length; i++) missed += Math.max(0, Math.round((effect[i][0] - effect[i - 1][0]) / (1000 / 60)) - 1);
    lines.push(`effect_frames_missed ${missed}`);
    lines.push(`row1_shown_wall ${wall(passes[0][0] + passes[0][1])}`);
    // The clock waits at 0 until the browser's output has started.
    const moving = passes.find(p => p[2] > 0);
    if (moving) lines.push(`sound_started_wall ${wall(moving[0])}`);
    for (const row in probe.shown) lines.push(`row${row}_shown_wall ${wall(probe.shown[row])}`);
  }
  if (probe.end) {
    lines.push(`end_wall ${wall(probe.end)}`, `seconds ${((probe.end - result.startedAt) / 1000).toFixed(3)}`);
  }
  if (heap !== null) lines.push(`js_heap_kib ${heap}`);
  fs.writeFileSync(path.join(out, 'probe.txt'), lines.join('\n') + '\n');
  fs.writeFileSync(path.join(out, 'message.txt'), result.message + '\n');
}

// FNV-1a over each pixel's red, green and blue, row by row, as tests/frame_hash hashes.
function canvasHash() {
  const pixels = Module.canvas.getContext('2d').getImageData(0, 0, 1024, 768).data;
  let hash = 0x811c9dc5;
  for (let i = 0; i < pixels.length; i++) {
    if ((i & 3) != 3) hash = Math.imul(hash ^ pixels[i], 0x01000193);  // not alpha
  }
  return hash >>> 0;
}

async function hash(names) {
  const engine = await open();
  await engine.click('#start');
  await waitFor(engine, () => Module.webAudio.streams.length, 20000);
  await engine.evaluate(() => { window.requestAnimationFrame = () => 0; });  // no more passes
  await engine.evaluate(source => { window.canvasHash = (0, eval)(`(${source})`); }, canvasHash.toString());
  const pictures = names[0] == 'picture';
  const lines = [];
  for (const name of pictures ? names.slice(1) : names) {
    const value = await engine.evaluate((name, pictures) => {
      if (pictures) Module.ccall('present_picture_frame', null, ['string'], [name]);
      else Module._present_effect_frame(Number(name));
      return canvasHash();
    }, name, pictures);
    lines.push(`${name} ${value}`);
  }
  await engine.close();
  console.log(lines.join('\n'));
}

async function shot(file, seconds) {
  const engine = await open();
  await engine.click('#start');
  await sleep((seconds || 0) * 1000);
  fs.writeFileSync(file, await engine.screenshot());
  await engine.close();
}

async function layout() {
  const engine = await open();
  const size = selector => engine.evaluate(selector => {
    const box = document.querySelector(selector).getBoundingClientRect();
    return [box.left, box.top, box.width, box.height].map(v => +v.toFixed(1));
  }, selector);
  const lines = [`window ${await engine.evaluate(() => [innerWidth, innerHeight].join(' '))}`,
                 `start ${(await size('#start')).slice(2).join(' ')}`,
                 `fullscreen_button ${(await size('#fullscreen')).slice(2).join(' ')}`];
  await engine.click('#start');
  await waitFor(engine, () => page.panel.hidden, 5000);
  lines.push(`canvas ${(await size('#canvas')).join(' ')}`);
  await engine.evaluate(() => {
    window.scrollTo(500, 500);
    document.getElementById('stage').scrollIntoView();
    document.body.scrollTop = 500;
  });
  lines.push(`scrolled ${await engine.evaluate(() => [scrollX, scrollY].join(' '))}`);
  if (engine.doubleTap) {
    await engine.doubleTap('#canvas');
    await sleep(500);
    lines.push(`zoom ${await engine.evaluate(() => visualViewport.scale)}`);
  }
  if (await engine.evaluate(() => document.getElementById('fullscreen').hidden)) {
    lines.push('fullscreen hidden');
  } else {
    await engine.click('#fullscreen');
    await waitFor(engine, () => document.fullscreenElement, 2000);
    lines.push(`fullscreen ${await engine.evaluate(() => (document.fullscreenElement || { tagName: 'none' }).tagName.toLowerCase())}`);
  }
  await engine.close();
  console.log(lines.join('\n'));
}

const verbs = { run: () => run(rest[0], rest.slice(1)), hash: () => hash(rest), layout: () => layout(), shot: () => shot(rest[0], Number(rest[1])) };
if (!verbs[mode]) {
  console.error('usage: node web_page.js [--engine chromium|firefox|webkit] run URL OUT [MOMENT...] | hash URL COUNTER... | hash URL picture FILE... | [--phone portrait|landscape] shot URL FILE [SECONDS] | [--phone ...] [--fullscreen none] layout URL');
  process.exit(2);
}
verbs[mode]().catch(error => {
  console.error(`web_page.js: ${error.message}`);
  process.exit(1);
});
