// The page in WebKit: WebKitGTK's MiniBrowser driven by WebKitWebDriver over
// classic WebDriver (JSON over HTTP), behind the part of puppeteer's Page the
// tests use, so that one test body drives every engine.
//
// Each page is a driver and a MiniBrowser of its own: what a browser prints
// is then that page's alone. MiniBrowser needs an X display (the tests run
// under xvfb-run). Its requests go through a proxy here that notes every one
// but the page itself; its console and errors are watched from inside the
// page (classic WebDriver has no event for them).
'use strict';
const {spawn} = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const path = require('path');

const MINIBROWSER_PLACES = [
  '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  '/usr/libexec/webkit2gtk-4.1/MiniBrowser',
  '/usr/lib/webkit2gtk-4.1/MiniBrowser',
];

function miniBrowser() {
  const found = [process.env.TESSA_MINIBROWSER, ...MINIBROWSER_PLACES].find((p) => p && fs.existsSync(p));
  if (!found) {
    throw new Error('MiniBrowser is missing (Debian: apt install webkit2gtk-driver; or set TESSA_MINIBROWSER)');
  }
  return found;
}

// WebDriver's codes of the keys the tests press by name.
const KEYS = {
  Backspace: '\uE003', Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Control: '\uE009', Alt: '\uE00A',
  Escape: '\uE00C', PageUp: '\uE00E', PageDown: '\uE00F', End: '\uE010', Home: '\uE011',
  ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015', Insert: '\uE016',
  Delete: '\uE017', F2: '\uE032', Meta: '\uE03D',
};
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The processes under pid (MiniBrowser and WebKit's own under the driver).
function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch (error) { /* gone meanwhile */ }
  }
  const found = [];
  for (const todo = [pid]; todo.length > 0;) {
    for (const child of children.get(todo.pop()) || []) {
      found.push(child);
      todo.push(child);
    }
  }
  return found;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return false;
  }
};

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Watches the page's console and errors from inside it; what it noted is
// collected with each command's answer. Installed once the page has loaded
// (or, in a page opened with scripts of its own ahead, before the page's).
const WATCH = `if (!window.tessaTestProblems) {
  window.tessaTestProblems = [];
  for (const type of ['error', 'warn']) {
    const real = console[type];
    console[type] = function (...args) {
      window.tessaTestProblems.push('console ' + type + ': ' + args.map(String).join(' '));
      return real.apply(this, args);
    };
  }
  addEventListener('error', (e) => window.tessaTestProblems.push('page error: ' + e.message));
  addEventListener('unhandledrejection',
                   (e) => window.tessaTestProblems.push('page error: ' + (e.reason && e.reason.message || e.reason)));
}`;

class Keyboard {
  constructor(page) {
    this.page = page;
  }
  keys(actions) {
    return this.page.command('POST', '/actions', {actions: [{type: 'key', id: 'keyboard', actions}]});
  }
  code(key) {
    return KEYS[key] || key;
  }
  down(key) {
    return this.keys([{type: 'keyDown', value: this.code(key)}]);
  }
  up(key) {
    return this.keys([{type: 'keyUp', value: this.code(key)}]);
  }
  press(key) {
    const value = this.code(key);
    return this.keys([{type: 'keyDown', value}, {type: 'keyUp', value}]);
  }
  type(text) {
    const actions = [];
    for (const ch of text) actions.push({type: 'keyDown', value: ch}, {type: 'keyUp', value: ch});
    return this.keys(actions);
  }
}

class Element {
  constructor(page, id) {
    this.page = page;
    this.id = id;
  }
  // The paths go to the input as a person's choice would put them there.
  uploadFile(...paths) {
    return this.page.command('POST', `/element/${this.id}/value`, {text: paths.join('\n')});
  }
  click() {
    return this.page.command('POST', `/element/${this.id}/click`, {});
  }
}

class WebKitPage {
  constructor(browser) {
    this.browser = browser;
    this.problems = [];
    this.seesWorkerConsole = false;
    this.keyboard = new Keyboard(this);
    this.initScripts = [];
    this.pageUrl = null;
  }

  async start() {
    const dir = fs.mkdtempSync(path.join(this.browser.dir, 'webkit-'));
    this.dir = dir;
    this.downloads = path.join(dir, 'downloads');
    fs.mkdirSync(this.downloads);
    // A home of its own: MiniBrowser's files and downloads go there. Its own
    // toolbar is wider than a phone: its widgets shrunk by a style sheet of
    // the toolkit's, so that the window can be 360 px wide (the page itself
    // is WebKit's drawing, which the style sheet does not touch).
    const config = path.join(dir, 'config');
    fs.mkdirSync(path.join(config, 'gtk-3.0'), {recursive: true});
    fs.writeFileSync(path.join(config, 'gtk-3.0', 'gtk.css'),
                     '* { min-width: 0; min-height: 0; padding: 0; margin: 0; border-width: 0; font-size: 1px; }\n');
    fs.writeFileSync(path.join(config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${this.downloads}"\n`);
    const env = {...process.env, HOME: dir, XDG_CONFIG_HOME: config, XDG_DATA_HOME: path.join(dir, 'data'),
                 XDG_CACHE_HOME: path.join(dir, 'cache'), MESA_SHADER_CACHE_DISABLE: 'true'};
    if (!env.DISPLAY && !env.WAYLAND_DISPLAY) throw new Error('WebKit needs a display: run the test under xvfb-run');

    // Every request MiniBrowser makes comes here: the page's own (served)
    // is passed on, any other is noted and refused.
    this.proxy = http.createServer((req, res) => {
      if (req.url === this.pageUrl) {
        http.get(req.url, {agent: false}, (answer) => {
          res.writeHead(answer.statusCode, answer.headers);
          answer.pipe(res);
        }).on('error', () => res.destroy());
        return;
      }
      this.problems.push(`request: ${req.url}`);
      res.writeHead(403);
      res.end();
    });
    this.proxy.on('connect', (req, socket) => {
      this.problems.push(`request: ${req.url}`);
      socket.destroy();
    });
    await new Promise((resolve) => this.proxy.listen(0, '127.0.0.1', resolve));
    const proxyAt = `127.0.0.1:${this.proxy.address().port}`;

    const port = await freePort();
    this.driver = spawn(process.env.TESSA_WEBKITWEBDRIVER || 'WebKitWebDriver', [`--port=${port}`],
                        {env, stdio: ['ignore', 'ignore', 'pipe']});
    this.driverOutput = '';
    this.driver.stderr.on('data', (d) => { this.driverOutput = (this.driverOutput + d).slice(-4000); });
    this.exited = new Promise((resolve) => this.driver.on('exit', resolve));
    this.base = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      try {
        await fetch(this.base + '/status');
        break;
      } catch (error) {
        if (i === 100) throw new Error(`WebKitWebDriver did not start: ${this.driverOutput}`);
        await sleep(100);
      }
    }
    const session = await this.request('POST', '/session', {capabilities: {alwaysMatch: {
      browserName: 'MiniBrowser',
      proxy: {proxyType: 'manual', httpProxy: proxyAt, sslProxy: proxyAt, noProxy: []},
      'webkitgtk:browserOptions': {binary: miniBrowser(), args: ['--automation']},
    }}});
    this.session = session.sessionId;
    this.version = session.capabilities.browserVersion;
    await this.command('POST', '/timeouts', {script: 600000, pageLoad: 60000});
    // The page as large as puppeteer shows it in the other engines.
    await this.setViewport({width: 800, height: 600});
    return this;
  }

  async request(method, url, body) {
    const response = await fetch(this.base + url, {
      method, headers: {'Content-Type': 'application/json'},
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (answer.value && answer.value.error) {
      throw new Error(`WebDriver ${method} ${url}: ${answer.value.error}: ${answer.value.message}`);
    }
    return answer.value;
  }

  command(method, url, body) {
    return this.request(method, `/session/${this.session}${url}`, body);
  }

  // Runs `source` (a function's text) in the page on args, its promise
  // awaited; brings along what the page's console said meanwhile.
  async run(source, args) {
    const script = `const f = (${source});
      return Promise.resolve(f.apply(null, arguments)).then((value) =>
          [value === undefined ? null : value, (window.tessaTestProblems || []).splice(0)]);`;
    const [value, problems] = await this.command('POST', '/execute/sync', {script, args});
    this.problems.push(...problems);
    return value;
  }

  evaluate(fn, ...args) {
    return this.run(String(fn), args);
  }
  $eval(selector, fn, ...args) {
    return this.run(`(selector, ...args) => {
      const e = document.querySelector(selector);
      if (!e) throw new Error('no element matches ' + selector);
      return (${fn})(e, ...args);
    }`, [selector, ...args]);
  }
  $$eval(selector, fn, ...args) {
    return this.run(`(selector, ...args) => (${fn})(Array.from(document.querySelectorAll(selector)), ...args)`,
                    [selector, ...args]);
  }
  async $(selector) {
    const found = await this.$$(selector);
    return found.length > 0 ? found[0] : null;
  }
  async $$(selector) {
    const found = await this.command('POST', '/elements', {using: 'css selector', value: selector});
    return found.map((e) => new Element(this, e[ELEMENT]));
  }
  // As puppeteer does, the condition is tried at the page's next frames
  // (with a timer for a frame that does not come), so that what the page
  // does at once after a command has begun first.
  async waitForFunction(fn, options, ...args) {
    const timeout = (options && options.timeout) || 30000;
    const until = Date.now() + timeout;
    const source = `async (...args) => {
      await new Promise((resolve) => { requestAnimationFrame(() => resolve()); setTimeout(resolve, 100); });
      return (${fn})(...args);
    }`;
    for (;;) {
      const value = await this.run(source, args);
      if (value) return value;
      if (Date.now() > until) throw new Error(`waiting failed: ${timeout} ms exceeded (${String(fn).slice(0, 200)})`);
      await sleep(50);
    }
  }
  async click(selector, options) {
    const element = await this.$(selector);
    if (!element) throw new Error(`no element matches ${selector}`);
    const count = (options && options.clickCount) || 1;
    if (count === 1) return element.click();
    // Several clicks in a row (three select an input's text), at its middle
    // (brought on screen first, as a person would).
    await this.$eval(selector, (e) => e.scrollIntoView({block: 'center'}));
    const actions = [{type: 'pointerMove', origin: {[ELEMENT]: element.id}, x: 0, y: 0}];
    for (let i = 0; i < count; i++) actions.push({type: 'pointerDown', button: 0}, {type: 'pointerUp', button: 0});
    return this.command('POST', '/actions',
                        {actions: [{type: 'pointer', id: 'mouse', parameters: {pointerType: 'mouse'}, actions}]});
  }
  focus(selector) {
    return this.$eval(selector, (e) => e.focus());
  }
  async type(selector, text) {
    await this.focus(selector);
    await this.keyboard.type(text);
  }
  select(selector, value) {
    return this.$eval(selector, (e, v) => {
      e.value = v;
      e.dispatchEvent(new Event('input', {bubbles: true}));
      e.dispatchEvent(new Event('change', {bubbles: true}));
    }, value);
  }
  // The window made as large as the viewport asked for, less what its own
  // frame takes: its width exactly, its height as near as the window lets.
  async setViewport({width, height}) {
    let rect = {width, height};
    for (let i = 0; i < 4; i++) {
      await this.command('POST', '/window/rect', rect);
      const [innerWidth, innerHeight] = await this.evaluate(() => [window.innerWidth, window.innerHeight]);
      if (innerWidth === width && innerHeight === height) return;
      rect = {width: Math.max(100, rect.width + width - innerWidth),
              height: Math.max(100, rect.height + height - innerHeight)};
    }
    const inner = await this.evaluate(() => [window.innerWidth, window.innerHeight]);
    if (inner[0] !== width) throw new Error(`the window cannot show ${width} px, only ${inner[0]}`);
  }
  async screenshot({path: file}) {
    fs.writeFileSync(file, Buffer.from(await this.command('GET', '/screenshot'), 'base64'));
  }
  evaluateOnNewDocument(fn) {
    this.initScripts.push(String(fn));
  }
  async goto(url) {
    let target = url;
    if (this.initScripts.length > 0) {
      // Classic WebDriver runs nothing before a page's own scripts: the page
      // is opened as a copy next to itself with those scripts put first.
      if (!url.startsWith('file://')) throw new Error('scripts ahead of the page: only for a page on disk');
      const file = new URL(url).pathname;
      const scripts = [WATCH, ...this.initScripts.map((s) => `(${s})();`)]
          .map((s) => `<script>${s}</script>`).join('');
      const copy = path.join(this.dir, 'with-scripts-' + path.basename(file));
      fs.writeFileSync(copy, fs.readFileSync(file, 'utf8').replace(/<head[^>]*>/i, (head) => head + scripts));
      target = 'file://' + copy;
    }
    this.pageUrl = target;
    await this.command('POST', '/url', {url: target});
    await this.run(`() => { ${WATCH} }`, []);
  }
  // The session ended (MiniBrowser closes), then the driver; whatever of
  // theirs is left after a few seconds is ended too, so that nothing writes
  // into the scratch directory once the test is over.
  async close() {
    this.browser.pages.delete(this);
    const left = this.driver ? descendants(this.driver.pid) : [];
    if (this.session) {
      await this.command('DELETE', '').catch(() => {});
      this.session = null;
    }
    if (this.driver && this.driver.exitCode === null) {
      this.driver.kill();
      await this.exited;
    }
    for (let i = 0; i < 100 && left.some(alive); i++) await sleep(50);
    for (const pid of left.filter(alive)) process.kill(pid, 'SIGKILL');
    if (this.proxy) {
      this.proxy.closeAllConnections();
      this.proxy.close();
    }
  }
}

// The browser: a factory of pages, each a driver and a MiniBrowser.
class WebKitBrowser {
  constructor(dir) {
    this.dir = dir;
    this.pages = new Set();
  }
  async newPage() {
    const page = new WebKitPage(this);
    this.pages.add(page);
    try {
      await page.start();
    } catch (error) {
      await page.close().catch(() => {});
      throw error;
    }
    return page;
  }
  // The drivers' processes (each page's MiniBrowser and its web process run
  // under its driver).
  processes() {
    return Array.from(this.pages, (p) => p.driver.pid);
  }
  async close() {
    for (const page of Array.from(this.pages)) await page.close().catch(() => {});
  }
}

module.exports = {WebKitBrowser};
