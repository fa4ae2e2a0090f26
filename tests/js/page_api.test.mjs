// The framework's page API, run against a fake fetch in a fresh context.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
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
  page.window.__TOLVA_HOST__.__deliver(listenArgs.handler, { payload: 5 });
  assert.deepEqual(seen.map((m) => m.payload), [5]);

  await unlisten();
  assert.deepEqual(JSON.parse(page.requests[1].init.body), { event: "tolva://update-progress", eventId: 42 });
  page.window.__TOLVA_HOST__.__deliver(listenArgs.handler, { payload: 6 });
  assert.equal(seen.length, 1);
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
    page.window.crypto = globalThis.crypto;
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
