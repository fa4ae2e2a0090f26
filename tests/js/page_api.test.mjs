// The framework's page API, run against a fake fetch in a fresh context.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { webcrypto } from "node:crypto";
import vm from "node:vm";

const source = readFileSync(new URL("../../framework/scripts/page_api.js", import.meta.url), "utf8");

function load({ respond } = {}) {
  const requests = [];
  const window = {};
  window.window = window;
  window.fetch = (url, init) => {
    requests.push({ url, init });
    const { status, body } = respond ? respond(url, init) : { status: 200, body: "null" };
    return Promise.resolve({ ok: status >= 200 && status < 300, status, text: () => Promise.resolve(body) });
  };
  window.setTimeout = setTimeout;
  window.crypto = webcrypto;
  const context = vm.createContext(window);
  vm.runInContext(`${source}("k3y", "tolva-ipc://localhost/");`, context);
  return { window, requests, run: (code) => vm.runInContext(code, context) };
}

test("invoke posts JSON with the key and resolves with the result", async () => {
  const page = load({ respond: () => ({ status: 200, body: '{"ok":true}' }) });
  const result = await page.window.__TOLVA_HOST__.invoke("plugin:app|name", { a: 1 });
  assert.deepEqual({ ...result }, { ok: true });
  const [request] = page.requests;
  assert.equal(request.url, "tolva-ipc://localhost/plugin%3Aapp%7Cname");
  assert.equal(request.init.method, "POST");
  assert.equal(request.init.headers["Tolva-Invoke-Key"], "k3y");
  assert.equal(request.init.headers["Content-Type"], "application/json");
  assert.equal(request.init.body, '{"a":1}');
});

test("invoke without arguments sends an empty object; bytes go raw", async () => {
  const page = load();
  await page.window.__TOLVA_HOST__.invoke("tts_stop");
  const bytes = new Uint8Array([1, 2, 3]);
  await page.window.__TOLVA_HOST__.invoke("raw", bytes);
  assert.equal(page.requests[0].init.body, "{}");
  assert.equal(page.requests[1].init.body, bytes);
  assert.equal(page.requests[1].init.headers["Content-Type"], "application/octet-stream");
});

test("a failed command rejects with its error text", async () => {
  const cases = [
    { status: 400, body: '"Command x not allowed by ACL"', error: "Command x not allowed by ACL" },
    { status: 403, body: "", error: null },
    { status: 400, body: "plain", error: "plain" },
  ];
  for (const c of cases) {
    const page = load({ respond: () => c });
    await assert.rejects(page.window.__TOLVA_HOST__.invoke("x", {}), (error) => {
      assert.equal(error, c.error);
      return true;
    });
  }
});

test("listen registers a handler that the host can deliver to, and unlisten removes it", async () => {
  let nextEventId = 41;
  const page = load({
    respond: (url) => ({ status: 200, body: url.endsWith("listen") ? String(++nextEventId) : "null" }),
  });
  const seen = [];
  const unlisten = await page.window.__TOLVA_HOST__.listen("tolva://update-progress", (m) => seen.push(m));
  const listenArgs = JSON.parse(page.requests[0].init.body);
  assert.equal(listenArgs.event, "tolva://update-progress");
  assert.match(listenArgs.document, /^[0-9a-f]{32}$/);
  const deliver = (payload) =>
    page.window.__TOLVA_HOST__.__deliver({ event: "tolva://update-progress", payload }, [[listenArgs.handler, 42]]);
  deliver(5);
  assert.deepEqual(seen.map((m) => ({ ...m })), [{ event: "tolva://update-progress", id: 42, payload: 5 }]);

  await unlisten();
  assert.deepEqual(JSON.parse(page.requests[1].init.body), {
    event: "tolva://update-progress",
    eventId: 42,
    document: listenArgs.document,
  });
  deliver(6);
  assert.equal(seen.length, 1);
});

test("one delivery reaches every listed handler of the document, each with its listener's id", async () => {
  let nextEventId = 0;
  const page = load({ respond: () => ({ status: 200, body: String(++nextEventId) }) });
  const seen = [];
  await page.window.__TOLVA_HOST__.listen("e", (m) => seen.push(["a", m.id, m.payload]));
  await page.window.__TOLVA_HOST__.listen("e", (m) => seen.push(["b", m.id, m.payload]));
  const [a, b] = page.requests.map((r) => JSON.parse(r.init.body));
  assert.equal(a.document, b.document);
  // another document's handler id in the list is passed over
  page.window.__TOLVA_HOST__.__deliver({ event: "e", payload: 7 }, [[a.handler, 1], [12345, 9], [b.handler, 2]]);
  assert.deepEqual(seen, [["a", 1, 7], ["b", 2, 7]]);
});

test("two documents draw different tokens", async () => {
  const tokens = [];
  for (let i = 0; i < 2; i++) {
    const page = load({ respond: () => ({ status: 200, body: "1" }) });
    await page.window.__TOLVA_HOST__.listen("e", () => {});
    tokens.push(JSON.parse(page.requests[0].init.body).document);
  }
  assert.notEqual(tokens[0], tokens[1]);
});

test("fetch's options and headers have no prototype for a page's getters to sit on", async () => {
  const page = load();
  const read = [];
  page.run(`for (const name of ["signal", "integrity", "window", "mode"]) {
    Object.defineProperty(Object.prototype, name, { configurable: true, get() { globalThis.__read = name; } });
  }`);
  await page.window.__TOLVA_HOST__.invoke("tts_stop", {});
  const { init } = page.requests[0];
  assert.equal(Object.getPrototypeOf(init), null);
  assert.equal(Object.getPrototypeOf(init.headers), null);
  for (const name of ["signal", "integrity", "window", "mode"]) if (init[name] !== undefined) read.push(name);
  assert.deepEqual(read, []);
  assert.equal(page.window.__read, undefined);
});

test("emit sends the payload; the API cannot be replaced or installed twice", async () => {
  const page = load();
  await page.window.__TOLVA_HOST__.emit("x");
  assert.deepEqual(JSON.parse(page.requests[0].init.body), { event: "x", payload: null });
  const api = page.window.__TOLVA_HOST__;
  page.run('"use strict"; try { window.__TOLVA_HOST__ = {}; } catch (e) {}');
  page.run(`${source}("other", "x:");`);
  assert.equal(page.window.__TOLVA_HOST__, api);
  assert.throws(() => page.run('"use strict"; window.__TOLVA_HOST__.invoke = null;'));
});

test("handler ids are safe integers that two documents do not share", async () => {
  const ids = [];
  for (let i = 0; i < 2; i++) {
    const page = load({ respond: () => ({ status: 200, body: "1" }) });
    await page.window.__TOLVA_HOST__.listen("e", () => {});
    await page.window.__TOLVA_HOST__.listen("e", () => {});
    for (const request of page.requests) ids.push(JSON.parse(request.init.body).handler);
  }
  for (const id of ids) assert.ok(Number.isSafeInteger(id) && id > 0, String(id));
  assert.equal(new Set(ids).size, ids.length);
});

test("a page that replaces fetch later never sees the key", async () => {
  const page = load();
  const seen = [];
  page.window.fetch = (url, init) => {
    seen.push(init);
    return Promise.resolve({ ok: true, status: 200, text: () => Promise.resolve("null") });
  };
  page.window.JSON = { stringify: () => "{}", parse: () => null };
  await page.window.__TOLVA_HOST__.invoke("tts_stop", { a: 1 });
  assert.equal(seen.length, 0);
  assert.equal(page.requests.length, 1);
  assert.equal(page.requests[0].init.body, '{"a":1}');
});
