// Tests of the page script (scripts/desktop_bridge.js), run in a node:vm
// context with a fake window. Run with: node --test tests/js/
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import {
  PLACEHOLDER, SOURCE, SCRIPT, MemoryStorage, deferred, fakeHost, fakeSource,
  makeWindow, refusingStorage, settle,
} from './fake_window.mjs';

const ORIGIN = 'https://app.tolva.io';
const START = ORIGIN + '/app/duomir?standalone=1&sv=1.2.0.17';
const BOUNCE_KEY = 'tolva.scope.bounce';

// ---------------------------------------------------------------------------
// The source text as the build sees it
// ---------------------------------------------------------------------------

describe('source text', () => {
  it('holds the service-domain placeholder exactly once', () => {
    assert.equal(SOURCE.split(PLACEHOLDER).length - 1, 1);
  });

  it('has nothing else that configure_file would substitute', () => {
    const others = SOURCE.split(PLACEHOLDER).join('').match(/@[A-Za-z_][A-Za-z0-9_]*@|\$\{|#cmakedefine/g);
    assert.equal(others, null);
  });

  it('compiles as a classic (non-module) script', () => {
    assert.doesNotThrow(() => new vm.Script(SCRIPT));
  });
});

// ---------------------------------------------------------------------------
// Desktop bridge
// ---------------------------------------------------------------------------

// A window with the bridge installed and a host whose tts_available gives
// `available` (a value, a promise or a function, see fakeHost).
function bridgeWindow({ available = Promise.resolve(true), host, ...options } = {}) {
  const theHost = host ?? fakeHost({
    tts_available: available,
    tts_speak: () => Promise.resolve(null),
    tts_stop: () => Promise.resolve(null),
  });
  const win = makeWindow({ host: theHost, ...options }).run();
  return { win, host: theHost };
}

function speak(win, fields, origin) {
  win.dispatch({ data: { type: 'tolva.tts.speak', ...fields }, origin });
}

function spoken(host) {
  return host.calls.filter((c) => c.command === 'tts_speak');
}

describe('bridge installation', () => {
  it('marks the page and adds one message listener', () => {
    const { win } = bridgeWindow();
    assert.equal(win.global.__TOLVA_DESKTOP_BRIDGE_INSTALLED__, true);
    assert.equal(win.global.__TOLVA_DESKTOP__, true);
    assert.equal(win.messageListeners().length, 1);
  });

  it('installs once when the script runs twice in one document', async () => {
    const { win, host } = bridgeWindow();
    win.run();
    assert.equal(win.messageListeners().length, 1);
    win.dispatch({ data: { type: 'tolva.tts.ping' }, origin: ORIGIN });
    await settle();
    assert.deepEqual(host.commands(), ['tts_available']);
    assert.equal(win.log.posted.length, 1);
  });

  it('does nothing when another copy already installed it', () => {
    const win = makeWindow({ globals: { __TOLVA_DESKTOP_BRIDGE_INSTALLED__: 1 } }).run();
    assert.equal(win.messageListeners().length, 0);
    assert.equal(win.global.__TOLVA_DESKTOP__, undefined);
  });

  it('never reads __TL_BOOT_LANG', () => {
    const win = makeWindow({ href: ORIGIN + '/', panelUrl: START });
    let reads = 0;
    Object.defineProperty(win.context, '__TL_BOOT_LANG', {
      get() { reads += 1; return 'fa'; },
    });
    win.run();
    assert.equal(reads, 0);
  });
});

describe('trusted origins', () => {
  // [page origin, message origin, trusted]
  const cases = [
    [ORIGIN, ORIGIN, true],
    [ORIGIN, 'https://tolva.io', true],
    [ORIGIN, 'https://play.tolva.io', true],
    [ORIGIN, 'https://a.b.tolva.io', true],
    [ORIGIN, 'http://tolva.io:8080', true],
    [ORIGIN, 'wss://app.tolva.io:9443', true],
    [ORIGIN, 'https://TOLVA.IO', true],
    [ORIGIN, 'http://localhost:3000', true],
    [ORIGIN, 'https://localhost', true],
    [ORIGIN, 'http://127.0.0.1:5173', true],
    [ORIGIN, 'https://evil-tolva.io', false],
    [ORIGIN, 'https://eviltolva.io', false],
    [ORIGIN, 'https://tolva.io.evil.example', false],
    [ORIGIN, 'https://tolva.iox', false],
    [ORIGIN, 'https://localhost.evil.example', false],
    [ORIGIN, 'http://127.0.0.2', false],
    [ORIGIN, 'http://[::1]:8080', false],
    [ORIGIN, 'https://example.com', false],
    [ORIGIN, 'null', false],
    [ORIGIN, '', false],
    [ORIGIN, 'tolva.io', false],
    // The page's own origin is trusted whatever it is.
    ['https://example.com', 'https://example.com', true],
    ['https://example.com', 'https://other.example', false],
    ['null', 'null', true],
    ['null', 'https://example.com', false],
  ];
  for (const [pageOrigin, origin, trusted] of cases) {
    it(`page ${pageOrigin}, message from "${origin}": ${trusted ? 'answered' : 'ignored'}`, async () => {
      const { win, host } = bridgeWindow({ href: 'https://host.test/', origin: pageOrigin });
      win.dispatch({ data: { type: 'tolva.tts.ping' }, origin });
      await settle();
      assert.deepEqual(host.commands(), trusted ? ['tts_available'] : []);
      assert.equal(win.log.posted.length, trusted ? 1 : 0);
    });
  }
});

describe('messages that are not speech messages', () => {
  const cases = [
    ['no data', undefined],
    ['null data', null],
    ['a string', 'tolva.tts.ping'],
    ['type missing', { text: 'salam' }],
    ['type not a string', { type: 7 }],
    ['another family', { type: 'tolva.tty.ping' }],
    ['prefix without the dot', { type: 'tolva.ttsping' }],
    ['prefix not at the start', { type: 'x.tolva.tts.ping' }],
    ['letter case differs', { type: 'TOLVA.TTS.PING' }],
    ['unknown member of the family', { type: 'tolva.tts.pause', text: 'salam' }],
    ['the bridge\'s own reply', { type: 'tolva.tts.pong' }],
  ];
  for (const [name, data] of cases) {
    it(`${name}: ignored`, async () => {
      const { win, host } = bridgeWindow();
      assert.doesNotThrow(() => win.dispatch({ data, origin: ORIGIN }));
      await settle();
      assert.deepEqual(host.commands(), []);
      assert.deepEqual(win.log.posted, []);
    });
  }

  it('a data object whose type getter throws does not escape the listener', async () => {
    const { win, host } = bridgeWindow();
    const data = { get type() { throw new Error('hostile'); } };
    assert.doesNotThrow(() => win.dispatch({ data, origin: ORIGIN }));
    await settle();
    assert.deepEqual(host.commands(), []);
  });
});

describe('speak', () => {
  describe('text', () => {
    const empty = [
      ['missing', {}],
      ['a number', { text: 42 }],
      ['null', { text: null }],
      ['a String object', { text: new String('salam') }],
      ['an empty string', { text: '' }],
      ['only white space and line terminators', { text: ' \t\n\r\u2028\u00a0\ufeff\u3000 ' }],
    ];
    for (const [name, fields] of empty) {
      it(`${name}: calls nothing, not even the probe`, async () => {
        const { win, host } = bridgeWindow();
        speak(win, fields, ORIGIN);
        await settle();
        assert.deepEqual(host.commands(), []);
      });
    }

    const a = (n) => 'a'.repeat(n);
    const passed = [
      ['a short text, trimmed', '  salam donya \n', 'salam donya'],
      ['500 units: the first 400 pass', a(500), a(400)],
      ['leading white space counts toward the 400',
        '   ' + 'x'.repeat(396) + 'y' + '  ' + 'z'.repeat(98), 'x'.repeat(396) + 'y'],
      ['white space at the cut is trimmed', a(398) + '  ' + 'b'.repeat(100), a(398)],
      ['units, not characters: a pair cut at 400 keeps its first half',
        a(399) + '\u{1F600}' + a(100), a(399) + '\ud83d'],
      ['exactly 400 units pass whole', 'q' + a(398) + 'z', 'q' + a(398) + 'z'],
    ];
    for (const [name, text, expected] of passed) {
      it(name, async () => {
        const { win, host } = bridgeWindow();
        speak(win, { text }, ORIGIN);
        await settle();
        const calls = spoken(host);
        assert.equal(calls.length, 1);
        assert.equal(calls[0].raw.text, expected);
      });
    }
  });

  describe('language', () => {
    const cases = [
      ['missing', {}, 'fa-IR'],
      ['a tag', { lang: 'en-US' }, 'en-US'],
      ['the empty string', { lang: '' }, ''],
      ['a number', { lang: 5 }, 'fa-IR'],
      ['null', { lang: null }, 'fa-IR'],
    ];
    for (const [name, fields, expected] of cases) {
      it(`${name} gives ${JSON.stringify(expected)}`, async () => {
        const { win, host } = bridgeWindow();
        speak(win, { text: 'salam', ...fields }, ORIGIN);
        await settle();
        assert.equal(spoken(host)[0].raw.lang, expected);
      });
    }
  });

  describe('rate', () => {
    const cases = [
      [2, 2],
      [1.5, 1.5],
      [0.25, 0.25],
      [Number.MIN_VALUE, Number.MIN_VALUE],
      [0, 1],
      [-0, 1],
      [-1, 1],
      [2.5, 1],
      [2.0000001, 1],
      ['1.5', 1],
      [NaN, 1],
      [Infinity, 1],
      [-Infinity, 1],
      [null, 1],
      [undefined, 1],
    ];
    for (const [rate, expected] of cases) {
      it(`${typeof rate === 'string' ? JSON.stringify(rate) : String(rate)} gives ${expected}`, async () => {
        const { win, host } = bridgeWindow();
        speak(win, { text: 'salam', rate }, ORIGIN);
        await settle();
        assert.equal(spoken(host)[0].raw.rate, expected);
      });
    }
  });

  it('calls tts_speak with exactly text, lang and rate after the probe', async () => {
    const { win, host } = bridgeWindow();
    speak(win, { text: ' salam ', lang: 'fa-IR', rate: 0.8, extra: 1 }, ORIGIN);
    await settle();
    assert.deepEqual(host.calls.map((c) => [c.command, c.args]), [
      ['tts_available', {}],
      ['tts_speak', { text: 'salam', lang: 'fa-IR', rate: 0.8 }],
    ]);
    assert.deepEqual(win.log.posted, [], 'nothing goes back to the sender');
  });

  it('speaks nothing when the host has no speech', async () => {
    const { win, host } = bridgeWindow({ available: Promise.resolve(false) });
    speak(win, { text: 'salam' }, ORIGIN);
    await settle();
    assert.deepEqual(host.commands(), ['tts_available']);
  });

  it('drops a speak message that arrives while the probe is unanswered', async () => {
    const answer = deferred();
    const { win, host } = bridgeWindow({ available: answer.promise });
    speak(win, { text: 'first' }, ORIGIN);
    speak(win, { text: 'second' }, ORIGIN);
    await settle();
    answer.resolve(true);
    await settle();
    speak(win, { text: 'third' }, ORIGIN);
    await settle();
    assert.deepEqual(host.commands(), ['tts_available', 'tts_speak', 'tts_speak']);
    assert.deepEqual(spoken(host).map((c) => c.args.text), ['first', 'third']);
  });

  it('a failing tts_speak does not surface as an unhandled rejection', async () => {
    const unhandled = [];
    const onUnhandled = (reason) => unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    try {
      const host = fakeHost({
        tts_available: Promise.resolve(true),
        tts_speak: () => Promise.reject(new Error('no voice')),
      });
      const { win } = bridgeWindow({ host });
      speak(win, { text: 'salam' }, ORIGIN);
      await settle();
      await settle();
      assert.deepEqual(host.commands(), ['tts_available', 'tts_speak']);
    } finally {
      process.off('unhandledRejection', onUnhandled);
    }
    assert.deepEqual(unhandled, []);
  });

  it('a tts_speak that throws does not escape', async () => {
    const host = fakeHost({
      tts_available: Promise.resolve(true),
      tts_speak: () => { throw new Error('gone'); },
    });
    const { win } = bridgeWindow({ host });
    speak(win, { text: 'one' }, ORIGIN);
    await settle();
    speak(win, { text: 'two' }, ORIGIN);
    await settle();
    assert.deepEqual(host.commands(), ['tts_available', 'tts_speak', 'tts_speak']);
  });
});

describe('stop', () => {
  const stop = (win) => win.dispatch({ data: { type: 'tolva.tts.stop' }, origin: ORIGIN });

  it('before any probe calls nothing', async () => {
    const { win, host } = bridgeWindow();
    stop(win);
    await settle();
    assert.deepEqual(host.commands(), []);
  });

  it('once speech is known to work calls tts_stop with {} and no probe', async () => {
    const { win, host } = bridgeWindow();
    win.dispatch({ data: { type: 'tolva.tts.ping' }, origin: ORIGIN });
    await settle();
    stop(win);
    await settle();
    assert.deepEqual(host.calls.map((c) => [c.command, c.args]), [
      ['tts_available', {}],
      ['tts_stop', {}],
    ]);
    assert.equal(win.log.posted.length, 1, 'only the pong; stop has no reply');
  });

  const quiet = [
    ['the host has no speech', Promise.resolve(false)],
    ['the probe is still unanswered', new Promise(() => {})],
    ['the probe failed', () => Promise.reject(new Error('down'))],
  ];
  for (const [name, available] of quiet) {
    it(`calls nothing when ${name}`, async () => {
      const { win, host } = bridgeWindow({ available });
      win.dispatch({ data: { type: 'tolva.tts.ping' }, origin: ORIGIN });
      await settle();
      stop(win);
      await settle();
      assert.deepEqual(host.commands(), ['tts_available']);
    });
  }

  it('is ignored from an untrusted origin', async () => {
    const { win, host } = bridgeWindow();
    win.dispatch({ data: { type: 'tolva.tts.ping' }, origin: ORIGIN });
    await settle();
    win.dispatch({ data: { type: 'tolva.tts.stop' }, origin: 'https://evil-tolva.io' });
    await settle();
    assert.deepEqual(host.commands(), ['tts_available']);
  });
});

describe('ping', () => {
  const ping = (win, extra = {}) =>
    win.dispatch({ data: { type: 'tolva.tts.ping' }, origin: ORIGIN, ...extra });
  const PONG = { type: 'tolva.tts.pong' };

  it('is answered in the sender\'s window with its origin as target origin', async () => {
    const { win } = bridgeWindow();
    const frame = fakeSource('frame', win.log.posted);
    ping(win, { source: frame, origin: 'https://play.tolva.io' });
    await settle();
    assert.deepEqual(win.log.posted,
      [{ to: 'frame', message: PONG, targetOrigin: 'https://play.tolva.io' }]);
  });

  it('without a source is answered to the window itself', async () => {
    const { win } = bridgeWindow();
    ping(win);
    await settle();
    assert.deepEqual(win.log.posted, [{ to: 'self', message: PONG, targetOrigin: ORIGIN }]);
  });

  it('from the origin "null" is answered with target origin "*"', async () => {
    const { win } = bridgeWindow({ href: 'about:blank', origin: 'null' });
    const opener = fakeSource('sandboxed', win.log.posted);
    ping(win, { source: opener, origin: 'null' });
    await settle();
    assert.deepEqual(win.log.posted, [{ to: 'sandboxed', message: PONG, targetOrigin: '*' }]);
  });

  it('asks the host once per document', async () => {
    const { win, host } = bridgeWindow();
    ping(win);
    await settle();
    ping(win);
    await settle();
    assert.deepEqual(host.commands(), ['tts_available']);
    assert.equal(win.log.posted.length, 2);
  });

  it('a probe started while the first is pending resolves false', async () => {
    const answer = deferred();
    const { win, host } = bridgeWindow({ available: answer.promise });
    ping(win, { source: fakeSource('first', win.log.posted) });
    ping(win, { source: fakeSource('second', win.log.posted) });
    await settle();
    assert.deepEqual(win.log.posted, []);
    answer.resolve(true);
    await settle();
    assert.deepEqual(host.commands(), ['tts_available']);
    assert.deepEqual(win.log.posted.map((p) => p.to), ['first']);
  });

  // What tts_available's promise settles to, and whether a pong follows.
  const answers = [
    ['true', () => Promise.resolve(true), true],
    ['1', () => Promise.resolve(1), true],
    ['an object', () => Promise.resolve({}), true],
    ['false', () => Promise.resolve(false), false],
    ['0', () => Promise.resolve(0), false],
    ['the empty string', () => Promise.resolve(''), false],
    ['null', () => Promise.resolve(null), false],
    ['a rejection', () => Promise.reject(new Error('no speech')), false],
    ['a thenable that throws', () => ({ then() { throw new Error('odd'); } }), false],
  ];
  for (const [name, available, pong] of answers) {
    it(`host answer ${name}: ${pong ? 'pong' : 'no pong'}`, async () => {
      const { win, host } = bridgeWindow({ available });
      ping(win);
      await settle();
      assert.equal(win.log.posted.length, pong ? 1 : 0);
      assert.deepEqual(host.commands(), ['tts_available']);
    });
  }

  // invoke gives something that is not a promise: no speech.
  const notPromises = [
    ['undefined', undefined],
    ['true', true],
    ['a string', 'yes'],
    ['an object without then', {}],
    ['an object whose then is not a function', { then: true }],
  ];
  for (const [name, value] of notPromises) {
    it(`invoke returning ${name}: no pong, and the host is not asked again`, async () => {
      const { win, host } = bridgeWindow({ available: () => value });
      ping(win);
      await settle();
      ping(win);
      await settle();
      assert.deepEqual(win.log.posted, []);
      assert.deepEqual(host.commands(), ['tts_available']);
    });
  }

  it('invoke throwing means no speech: no pong, no speaking, asked once', async () => {
    const host = fakeHost({ tts_available: () => { throw new Error('refused'); } });
    const { win } = bridgeWindow({ host });
    assert.doesNotThrow(() => ping(win));
    await settle();
    speak(win, { text: 'salam' }, ORIGIN);
    await settle();
    assert.deepEqual(win.log.posted, []);
    assert.deepEqual(host.commands(), ['tts_available']);
  });

  const missingApi = [
    ['no page API', {}],
    ['a null page API', { host: null }],
    ['a page API without invoke', { host: {} }],
    ['invoke not a function', { host: { invoke: 'tts_available' } }],
  ];
  for (const [name, options] of missingApi) {
    it(`${name}: no pong and nothing thrown`, async () => {
      const win = makeWindow(options).run();
      assert.doesNotThrow(() => ping(win));
      await settle();
      assert.deepEqual(win.log.posted, []);
    });
  }

  it('an error while posting the pong is swallowed', async () => {
    const { win, host } = bridgeWindow();
    const gone = { postMessage() { throw new Error('window closed'); } };
    ping(win, { source: gone });
    await settle();
    ping(win);
    await settle();
    assert.deepEqual(host.commands(), ['tts_available']);
    assert.deepEqual(win.log.posted.map((p) => p.to), ['self']);
  });
});

// ---------------------------------------------------------------------------
// Launcher scope guard: the decision
// ---------------------------------------------------------------------------

describe('scopeTarget', () => {
  const scopeTarget = makeWindow().run().global.__tlScopeTarget;

  it('is exposed as a function', () => {
    assert.equal(typeof scopeTarget, 'function');
  });

  // [name, start, here, referrer, expected]
  const at = (path) => ORIGIN + path;
  const cases = [
    // Launcher entry paths.
    ['"/" gives start', START, at('/'), '', START],
    ['no path gives start', START, ORIGIN, '', START],
    ['"/index.html" gives start', START, at('/index.html'), '', START],
    ['"/index.htm" gives start', START, at('/index.htm'), '', START],
    ['"/home" gives start', START, at('/home'), '', START],
    ['a launcher path with a query and fragment gives start', START, at('/home?tab=2#x'), '', START],
    ['"/home/" is not a launcher path', START, at('/home/'), '', ''],
    ['"/index.php" is not a launcher path', START, at('/index.php'), '', ''],
    ['launcher paths are case-sensitive', START, at('/Home'), '', ''],
    ['"/INDEX.HTML" is not a launcher path', START, at('/INDEX.HTML'), '', ''],
    ['a percent-encoded "/home" is not a launcher path', START, at('/%68ome'), '', ''],
    ['the empty path of a custom-scheme address is a launcher path',
      'tl://panel.test/app/duomir', 'tl://panel.test', '', 'tl://panel.test/app/duomir'],
    ['so is "/" of a custom-scheme address',
      'tl://panel.test/app/duomir', 'tl://panel.test/', '', 'tl://panel.test/app/duomir'],

    // Sign-in and hand-off addresses.
    ['"/?next=/x" is left alone', START, at('/?next=/x'), '', ''],
    ...['auth', 'next', 'redirect', 'share', 'tolva_sso', 'signin', 'login', 'ticket'].flatMap((name) => [
      [`"${name}" with a value is left alone`, START, at(`/?${name}=v`), '', ''],
      [`"${name}" with an empty value is left alone`, START, at(`/?a=1&${name}=`), '', ''],
      [`"${name}" without "=" is left alone`, START, at(`/home?${name}`), '', ''],
    ]),
    ['parameter names are case-sensitive', START, at('/?Next=/x'), '', START],
    ['a longer name is not a keep parameter', START, at('/?nextpage=1'), '', START],
    ['a keep name only in the fragment does not count', START, at('/#next=/x'), '', START],
    ['a keep parameter also keeps a page opened from the launcher',
      START, at('/app/other?login=1'), at('/'), ''],

    // The panel's own pages.
    ['the panel\'s own path is left alone', START, at('/app/duomir'), at('/'), ''],
    ['"/app/duomir/settings" is left alone', START, at('/app/duomir/settings'), at('/'), ''],
    ['"/app/duomir/" is left alone', START, at('/app/duomir/'), '', ''],
    ['"/app/duomirx" without a referrer is left alone', START, at('/app/duomirx'), '', ''],
    ['"/app/duomirx" from the launcher gives start', START, at('/app/duomirx'), at('/'), START],
    ['an encoded slash is not inside the panel', START, at('/app/duomir%2Fsettings'), at('/'), START],
    ['the panel name is compared encoded',
      ORIGIN + '/app/du omir', at('/app/du%20omir/x'), at('/'), ''],
    ['a start deeper in the panel guards the whole panel',
      ORIGIN + '/app/duomir/sub?x=1', at('/app/duomir/other'), at('/'), ''],
    ['a start deeper in the panel is returned whole',
      ORIGIN + '/app/duomir/sub?x=1', at('/'), '', ORIGIN + '/app/duomir/sub?x=1'],

    // Pages opened from the launcher.
    ['"/app/other" from "/" gives start', START, at('/app/other'), at('/'), START],
    ['"/app/other" from "/home?x=1" gives start', START, at('/app/other'), at('/home?x=1'), START],
    ['"/app/other" from "/index.html" gives start', START, at('/app/other'), at('/index.html'), START],
    ['"/app/other" from another origin is left alone',
      START, at('/app/other'), 'https://evil.example/', ''],
    ['a referrer on another scheme is another origin',
      START, at('/app/other'), 'http://app.tolva.io/', ''],
    ['a referrer on a sibling host is another origin',
      START, at('/app/other'), 'https://play.tolva.io/', ''],
    ['a referrer that is not a launcher path', START, at('/app/other'), at('/app/duomir'), ''],
    ['a referrer that does not parse', START, at('/app/other'), '/', ''],
    ['no referrer', START, at('/app/other'), '', ''],
    ['the empty path of a custom-scheme referrer counts',
      'tl://panel.test/app/duomir', 'tl://panel.test/app/other', 'tl://panel.test',
      'tl://panel.test/app/duomir'],

    // Other origins.
    ['here on another host', START, 'https://play.tolva.io/', '', ''],
    ['here on another scheme', START, 'http://app.tolva.io/', '', ''],
    ['here on another port', START, 'https://app.tolva.io:8443/', '', ''],
    ['here on another origin, even from the launcher', START, 'https://play.tolva.io/x', at('/'), ''],

    // Starts that are not a guarded panel.
    ['start at the site root', ORIGIN + '/', at('/'), '', ''],
    ['start at "/app/"', ORIGIN + '/app/', at('/'), '', ''],
    ['start with an empty panel name', ORIGIN + '/app//duomir', at('/'), '', ''],
    ['start under "/apps/"', ORIGIN + '/apps/duomir', at('/'), '', ''],
    ['start with "/app/" not at the beginning', ORIGIN + '/x/app/duomir', at('/'), '', ''],
    ['start in the browser panel', ORIGIN + '/app/browser', at('/'), '', ''],
    ['start inside the browser panel', ORIGIN + '/app/browser/tab?u=1', at('/app/other'), at('/'), ''],
    ['"/app/browserx" is not the browser panel',
      ORIGIN + '/app/browserx', at('/'), '', ORIGIN + '/app/browserx'],

    // Addresses that do not parse.
    ['start does not parse', 'app/duomir', at('/'), '', ''],
    ['here does not parse', START, '/', '', ''],
    ['start is empty', '', at('/'), '', ''],

    // The result is start's serialised address.
    ['start is returned serialised, query and fragment included',
      'HTTPS://APP.tolva.io:443/app/duomir?standalone=1#top', at('/'), '',
      'https://app.tolva.io/app/duomir?standalone=1#top'],
  ];
  for (const [name, start, here, referrer, expected] of cases) {
    it(name, () => {
      assert.equal(scopeTarget(start, here, referrer), expected);
    });
  }

  it('returns the empty text for arguments that are not texts', () => {
    assert.equal(scopeTarget(undefined, undefined, undefined), '');
    assert.equal(scopeTarget(START, Symbol('here'), ''), '');
  });

  it('has no side effects', () => {
    const storage = new MemoryStorage();
    const win = makeWindow({ storage }).run();
    assert.equal(win.global.__tlScopeTarget(START, at('/'), ''), START);
    assert.deepEqual(win.log.replaced, []);
    assert.deepEqual(win.log.assigned, []);
    assert.equal(storage.writes, 0);
  });
});

// ---------------------------------------------------------------------------
// Launcher scope guard: the run
// ---------------------------------------------------------------------------

// The window has landed on the launcher with its panel's start address set.
function launcherWindow(options = {}) {
  return makeWindow({ href: ORIGIN + '/', panelUrl: START, ...options }).run();
}

describe('scope guard run', () => {
  it('sends the top-level window back with location.replace and counts the return', () => {
    const storage = new MemoryStorage();
    const win = launcherWindow({ storage, now: 5000 });
    assert.deepEqual(win.log.replaced, [START]);
    assert.deepEqual(win.log.assigned, []);
    assert.equal(storage.getItem(BOUNCE_KEY), '{"n":1,"t":5000}');
    assert.equal(win.global.__TL_SCOPE_GUARD__, true);
    assert.equal(typeof win.global.__tlScopeTarget, 'function');
  });

  it('follows the referrer of a page opened from the launcher', () => {
    const win = launcherWindow({ href: ORIGIN + '/app/other', referrer: ORIGIN + '/home' });
    assert.deepEqual(win.log.replaced, [START]);
  });

  const referrers = [
    ['a throwing referrer', () => { throw new Error('denied'); }],
    ['an undefined referrer', () => undefined],
    ['a null referrer', () => null],
  ];
  for (const [name, referrer] of referrers) {
    it(`${name} counts as none`, () => {
      const opened = launcherWindow({ href: ORIGIN + '/app/other', referrer });
      assert.deepEqual(opened.log.replaced, []);
      const landed = launcherWindow({ referrer });
      assert.deepEqual(landed.log.replaced, [START]);
    });
  }

  it('a document without document still decides on here alone', () => {
    const win = launcherWindow({ globals: { document: undefined } });
    assert.deepEqual(win.log.replaced, [START]);
  });

  it('in a frame nothing navigates, but __tlScopeTarget is defined', () => {
    const storage = new MemoryStorage();
    const win = launcherWindow({ frame: true, storage });
    assert.deepEqual(win.log.replaced, []);
    assert.equal(storage.writes, 0);
    assert.equal(win.global.__TL_SCOPE_GUARD__, true);
    assert.equal(win.global.__tlScopeTarget(START, ORIGIN + '/', ''), START);
  });

  const panelUrls = [
    ['unset', {}],
    ['undefined', { panelUrl: undefined }],
    ['empty', { panelUrl: '' }],
    ['null', { panelUrl: null }],
    ['a number', { panelUrl: 42 }],
    ['a String object', { panelUrl: new String(START) }],
    ['an object that converts to start', { panelUrl: { toString: () => START } }],
  ];
  for (const [name, options] of panelUrls) {
    it(`__TL_PANEL_URL ${name}: nothing navigates`, () => {
      const storage = new MemoryStorage();
      const win = makeWindow({ href: ORIGIN + '/', storage, ...options }).run();
      assert.deepEqual(win.log.replaced, []);
      assert.equal(storage.writes, 0);
    });
  }

  it('pages the guard leaves alone are not counted', () => {
    const storage = new MemoryStorage();
    const win = launcherWindow({ href: ORIGIN + '/app/duomir/settings', storage });
    assert.deepEqual(win.log.replaced, []);
    assert.equal(storage.writes, 0);
  });

  it('runs once when the script runs twice in one document', () => {
    const storage = new MemoryStorage();
    const win = launcherWindow({ storage });
    win.run();
    assert.deepEqual(win.log.replaced, [START]);
    assert.equal(JSON.parse(storage.getItem(BOUNCE_KEY)).n, 1);
  });

  it('does nothing when another copy already installed it', () => {
    const win = launcherWindow({ globals: { __TL_SCOPE_GUARD__: 'yes' } });
    assert.deepEqual(win.log.replaced, []);
    assert.equal(win.global.__tlScopeTarget, undefined);
  });

  it('a refused navigation is not retried through the address counter', () => {
    const storage = new MemoryStorage();
    const win = launcherWindow({ storage, replaceThrows: true });
    assert.deepEqual(win.log.replaced, [START]);
    assert.equal(JSON.parse(storage.getItem(BOUNCE_KEY)).n, 1);
  });
});

describe('bounce limit in session storage', () => {
  // One window's storage across the documents of successive returns.
  // [ms since the first return, navigates, record afterwards as {n, t}]
  const runs = {
    'the fourth return within 15 s of the third stays, until 15 s have passed': [
      [0, true, [1, 0]],
      [1000, true, [2, 1000]],
      [2000, true, [3, 2000]],
      [3000, false, [3, 2000]],
      [16999, false, [3, 2000]],
      [17000, true, [1, 17000]],
      [17500, true, [2, 17500]],
    ],
    'a run continues while each gap is under 15 s': [
      [0, true, [1, 0]],
      [14999, true, [2, 14999]],
      [29998, true, [3, 29998]],
      [44997, false, [3, 29998]],
      [44998, true, [1, 44998]],
    ],
  };
  const T0 = 1_700_000_000_000;
  for (const [name, steps] of Object.entries(runs)) {
    it(name, () => {
      const storage = new MemoryStorage();
      for (const [at, navigates, [n, t]] of steps) {
        const win = launcherWindow({ storage, now: T0 + at });
        assert.deepEqual(win.log.replaced, navigates ? [START] : [], `return at +${at} ms`);
        assert.equal(storage.getItem(BOUNCE_KEY), JSON.stringify({ n, t: T0 + t }), `record at +${at} ms`);
      }
    });
  }

  it('a stopped return does not rewrite the record', () => {
    const stored = '{"n":3,"t":1699999999000}';
    const storage = new MemoryStorage({ [BOUNCE_KEY]: stored });
    launcherWindow({ storage, now: 1_700_000_000_000 });
    assert.equal(storage.writes, 0);
    assert.equal(storage.getItem(BOUNCE_KEY), stored);
  });

  // Stored text (NOW stands for the page clock) and the count written next,
  // or null when the return is stopped.
  const NOW = 1_700_000_000_000;
  const records = [
    ['absent', undefined, 1],
    ['empty', '', 1],
    ['fresh', `{"n":2,"t":${NOW - 14999}}`, 3],
    ['exactly 15 s old', `{"n":2,"t":${NOW - 15000}}`, 1],
    ['stale', `{"n":3,"t":${NOW - 60000}}`, 1],
    ['from the future', `{"n":1,"t":${NOW + 60000}}`, 2],
    ['fields in the other order', `{"t":${NOW},"n":1}`, 2],
    ['without t', '{"n":2}', 1],
    ['with t as text', `{"n":2,"t":"${NOW}"}`, 1],
    ['without n', `{"t":${NOW}}`, 1],
    ['with n as text', `{"n":"2","t":${NOW}}`, 1],
    ['with a fractional n', `{"n":2.9,"t":${NOW}}`, 3],
    ['with a negative n', `{"n":-1,"t":${NOW}}`, 0],
    ['with n beyond 32 bits', `{"n":4294967298,"t":${NOW}}`, 3],
    ['with n null', `{"n":null,"t":${NOW}}`, 1],
    ['at the limit', `{"n":3,"t":${NOW}}`, null],
    ['past the limit', `{"n":7,"t":${NOW - 1}}`, null],
    ['JSON null', 'null', 1],
    ['a JSON number', '3', 1],
    ['a JSON array', '[3]', 1],
  ];
  for (const [name, stored, next] of records) {
    it(`record ${name}: ${next === null ? 'stays' : `returns, n becomes ${next}`}`, () => {
      const storage = new MemoryStorage(stored === undefined ? {} : { [BOUNCE_KEY]: stored });
      const win = launcherWindow({ storage, now: NOW });
      if (next === null) {
        assert.deepEqual(win.log.replaced, []);
        assert.equal(storage.getItem(BOUNCE_KEY), stored);
      } else {
        assert.deepEqual(win.log.replaced, [START]);
        assert.equal(storage.getItem(BOUNCE_KEY), JSON.stringify({ n: next, t: NOW }));
      }
    });
  }
});

describe('address counter when session storage cannot be used', () => {
  const withTlb = (n) => START + '&tlb=' + n;

  const storages = [
    ['the storage getter throws', () => { throw new Error('SecurityError'); }],
    ['there is no storage', null],
    ['reading throws', refusingStorage({ get: true, set: false })],
    ['writing throws', refusingStorage({ get: false, set: true })],
    ['the record is not JSON', new MemoryStorage({ [BOUNCE_KEY]: '{n:1' })],
  ];
  for (const [name, storage] of storages) {
    it(`${name}: the first return adds tlb=1`, () => {
      const win = launcherWindow({ storage });
      assert.deepEqual(win.log.replaced, [withTlb(1)]);
    });
  }

  it('a record that is not JSON is left as it is', () => {
    const storage = new MemoryStorage({ [BOUNCE_KEY]: '{n:1' });
    launcherWindow({ storage });
    assert.equal(storage.getItem(BOUNCE_KEY), '{n:1');
    assert.equal(storage.writes, 0);
  });

  // [here, start, expected replace target or null for none]
  const at = (path) => ORIGIN + path;
  const cases = [
    ['tlb=1 gives tlb=2', at('/?tlb=1'), START, withTlb(2)],
    ['tlb=2 is left alone', at('/?tlb=2'), START, null],
    ['tlb=5 is left alone', at('/?tlb=5'), START, null],
    ['tlb after an ampersand counts', at('/?x=1&tlb=1'), START, withTlb(2)],
    ['tlb in the fragment counts', at('/#a&tlb=2'), START, null],
    ['leading zeros are read as decimal', at('/?tlb=01'), START, withTlb(2)],
    ['digits end at the first non-digit', at('/?tlb=1x'), START, withTlb(2)],
    ['the first tlb with digits decides', at('/?tlb=&tlb=x&tlb=2&tlb=0'), START, null],
    ['a name ending in tlb does not count', at('/?xtlb=2'), START, withTlb(1)],
    ['tlb without digits counts as 0', at('/?tlb=two'), START, withTlb(1)],
    ['a number beyond 32 bits wraps', at('/?tlb=4294967297'), START, withTlb(2)],
    ['an existing tlb in start is replaced',
      at('/?tlb=1'), ORIGIN + '/app/duomir?tlb=1&standalone=1',
      ORIGIN + '/app/duomir?tlb=2&standalone=1'],
    ['a start without a query gets one', at('/'), ORIGIN + '/app/duomir',
      ORIGIN + '/app/duomir?tlb=1'],
    ['the query is serialised again in form encoding', at('/'),
      ORIGIN + '/app/duomir?q=a%20b&flag', ORIGIN + '/app/duomir?q=a+b&flag=&tlb=1'],
    ['the fragment of start is kept', at('/'), ORIGIN + '/app/duomir?s=1#top',
      ORIGIN + '/app/duomir?s=1&tlb=1#top'],
  ];
  for (const [name, here, start, expected] of cases) {
    it(name, () => {
      const win = launcherWindow({ href: here, panelUrl: start, storage: refusingStorage() });
      assert.deepEqual(win.log.replaced, expected === null ? [] : [expected]);
    });
  }

  it('the guard still leaves alone what it would leave alone', () => {
    const win = launcherWindow({ href: ORIGIN + '/?ticket=abc', storage: refusingStorage() });
    assert.deepEqual(win.log.replaced, []);
  });

  it('a refused navigation is ignored', () => {
    const win = launcherWindow({ storage: refusingStorage(), replaceThrows: true });
    assert.deepEqual(win.log.replaced, [withTlb(1)]);
  });
});

// ---------------------------------------------------------------------------
// The script as a whole
// ---------------------------------------------------------------------------

describe('the script never throws into the page', () => {
  const hostile = [
    ['location.href throws', {
      globals: { location: { origin: ORIGIN, get href() { throw new Error('x'); }, replace() {} } },
    }],
    ['there is no location', { globals: { location: undefined } }],
    ['there is no URL class', { globals: { URL: undefined } }],
    ['addEventListener is missing', { globals: { addEventListener: undefined } }],
    ['storage and navigation both refuse', {
      storage: () => { throw new Error('SecurityError'); }, replaceThrows: true,
    }],
  ];
  for (const [name, options] of hostile) {
    it(name, () => {
      assert.doesNotThrow(() => launcherWindow(options));
    });
  }

  it('the guard works when the bridge could not install', () => {
    const win = launcherWindow({ globals: { addEventListener: undefined } });
    assert.deepEqual(win.log.replaced, [START]);
  });

  it('the bridge works when the guard fails', async () => {
    const host = fakeHost({ tts_available: Promise.resolve(true) });
    const win = launcherWindow({
      host,
      globals: { location: { origin: ORIGIN, get href() { throw new Error('x'); }, replace() {} } },
    });
    win.dispatch({ data: { type: 'tolva.tts.ping' }, origin: ORIGIN });
    await settle();
    assert.equal(win.log.posted.length, 1);
  });
});
