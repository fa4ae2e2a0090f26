// A small stand-in for a browser window, enough to run the page script in a
// node:vm context and watch what it does to the page.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

export const PLACEHOLDER = '@TOLVA_SERVICE_DOMAIN@';
export const SERVICE_DOMAIN = 'tolva.io';

export const SOURCE = readFileSync(
  new URL('../../scripts/desktop_bridge.js', import.meta.url), 'utf8');

// The text the shell embeds once the build has filled in the domain.
export const SCRIPT = SOURCE.split(PLACEHOLDER).join(SERVICE_DOMAIN);

// Values made inside the vm context carry that context's prototypes; plain
// copies compare cleanly with deepStrictEqual.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

// Lets pending promise callbacks of the script run.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// Session storage of one window; survives the documents that use it.
export class MemoryStorage {
  constructor(items = {}) {
    this.items = new Map(Object.entries(items));
    this.writes = 0;
  }
  getItem(key) {
    return this.items.has(key) ? this.items.get(key) : null;
  }
  setItem(key, value) {
    this.writes += 1;
    this.items.set(key, String(value));
  }
  removeItem(key) {
    this.items.delete(key);
  }
}

// Storage that refuses every use, as with storage disabled or a full quota.
export function refusingStorage({ get = true, set = true } = {}) {
  const storage = new MemoryStorage();
  if (get) storage.getItem = () => { throw new Error('SecurityError'); };
  if (set) storage.setItem = () => { throw new Error('QuotaExceededError'); };
  return storage;
}

// Host page API. `answers` maps a command name to what invoke gives back:
// a function (called with the args) or a fixed value.
export function fakeHost(answers = {}) {
  const calls = [];
  const host = {
    calls,
    commands: () => calls.map((c) => c.command),
    invoke(command, args) {
      calls.push({ command, args: plain(args), raw: args });
      const answer = Object.prototype.hasOwnProperty.call(answers, command)
        ? answers[command] : Promise.resolve(null);
      return typeof answer === 'function' ? answer(args) : answer;
    },
  };
  return host;
}

// Options:
//   href          the document's address
//   origin        location.origin (derived from href unless given)
//   panelUrl      value of __TL_PANEL_URL; leave out to keep it unset
//   referrer      document.referrer; a function is used as a throwing getter
//   storage       the window's sessionStorage; a function is used as its getter
//   frame         true: window.top is another window
//   host          the framework's page API (__TOLVA_HOST__); leave out for none
//   now           the page clock, in ms
//   globals       further page globals set before the script runs
//   replaceThrows location.replace throws after recording the call
export function makeWindow(options = {}) {
  const href = options.href ?? 'https://app.tolva.io/app/duomir?standalone=1';
  const origin = options.origin ?? new URL(href).origin;
  const log = {
    replaced: [],
    assigned: [],
    posted: [],
    listeners: [],
    now: options.now ?? 1_700_000_000_000,
  };

  const location = {
    origin,
    get href() { return href; },
    set href(value) { log.assigned.push(String(value)); },
    assign(value) { log.assigned.push(String(value)); },
    replace(value) {
      log.replaced.push(String(value));
      if (options.replaceThrows) throw new Error('navigation refused');
    },
  };

  const document = {};
  if (typeof options.referrer === 'function') {
    Object.defineProperty(document, 'referrer', { get: options.referrer });
  } else {
    document.referrer = options.referrer ?? '';
  }

  const sandbox = {
    URL,
    URLSearchParams,
    location,
    document,
    addEventListener(type, listener) {
      log.listeners.push({ type, listener });
    },
    postMessage(message, targetOrigin) {
      log.posted.push({ to: 'self', message: plain(message), targetOrigin });
    },
  };
  if (typeof options.storage === 'function') {
    Object.defineProperty(sandbox, 'sessionStorage', { get: options.storage });
  } else {
    sandbox.sessionStorage = 'storage' in options ? options.storage : new MemoryStorage();
  }
  if ('host' in options) sandbox.__TOLVA_HOST__ = options.host;
  if ('panelUrl' in options) sandbox.__TL_PANEL_URL = options.panelUrl;
  if (options.frame) sandbox.top = { name: 'embedding page' };
  Object.assign(sandbox, options.globals ?? {});

  const context = vm.createContext(sandbox);
  vm.runInContext('globalThis.window = globalThis;', context);
  if (!options.frame) vm.runInContext('globalThis.top = globalThis;', context);
  vm.runInContext('(function (now) { Date.now = now; })', context)(() => log.now);

  const win = {
    context,
    log,
    get global() { return context.window; },
    run() {
      vm.runInContext(SCRIPT, context, { filename: 'desktop_bridge.js' });
      return win;
    },
    messageListeners() {
      return log.listeners.filter((l) => l.type === 'message').map((l) => l.listener);
    },
    // Delivers a window message the way the browser would: to every
    // "message" listener, with the given data, origin and source.
    dispatch({ data, origin: from = origin, source = null }) {
      const event = { type: 'message', data, origin: from, source };
      for (const listener of win.messageListeners()) listener(event);
    },
  };
  return win;
}

// Another window (a frame or opener) that records what is posted to it.
export function fakeSource(name, log) {
  return {
    postMessage(message, targetOrigin) {
      log.push({ to: name, message: plain(message), targetOrigin });
    },
  };
}
