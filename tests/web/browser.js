// The status page in headless Chromium against the sample router of
// scripts/demo-web --check (run inside its sandbox; KIV_WEB_URL names the
// page, KIV_WEB_USER and KIV_WEB_PASSWORD the login, demo / kiv-demo by
// default). Whichever gateway serves the page, the test only speaks HTTP
// to it, makes a veth pair in the sandbox's network and reads and writes
// the sample router's files at their real paths. Checks every panel
// against the demo's fixture data, a wrong password, a user without the
// "kiv-rpc" group, a failing method, expiry, a logout the gateway
// honours, the layout from 360 px up, the graphs against known counter
// steps and known traffic over a veth, accessibility (axe-core) and the
// bytes moved. Screenshots go to KIV_WEB_OUT (default:
// KIV_WEB_BUILD/web-browser). Ends with "N passed, N failed".
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const dgram = require('dgram');
const { execFileSync } = require('child_process');
const { chromium } = require('playwright-core');

const URL_ = process.env.KIV_WEB_URL;
const USER = process.env.KIV_WEB_USER || 'demo';
const PASSWORD = process.env.KIV_WEB_PASSWORD || 'kiv-demo';
const OUT = process.env.KIV_WEB_OUT ||
  (process.env.KIV_WEB_BUILD ? path.join(process.env.KIV_WEB_BUILD, 'web-browser') : fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-web-')));
const CONFIG = '/etc/config/rpcd';
const BOARD = '/etc/board.json';
const WAIT = 20000;
// KIV_WEB_NO_NEIGHBOURS: the kernel's neighbour dump does not reach the
// router's daemons (qemu-user in the router run); a host's addresses are
// then those of its leases alone.
const NEIGHBOURS = !process.env.KIV_WEB_NO_NEIGHBOURS;
const BEAT = 5000;
const UNAUTH = '00000000000000000000000000000000';

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (e) { /* next */ }
    }
  }
  throw new Error('chromium not found: install it (scripts/setup-web) or set CHROMIUM');
}

function assert(cond, what) { if (!cond) throw new Error(what); }
function eq(got, want, what) {
  if (got !== want) throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}
function like(got, re, what) {
  if (!re.test(got)) throw new Error(`${what}: ${JSON.stringify(got)} does not match ${re}`);
}

async function text(page, selector) {
  return (await page.locator(selector).first().textContent({ timeout: WAIT })).trim();
}
async function cells(page, rowSelector) {
  const row = page.locator(rowSelector).first();
  await row.waitFor({ timeout: WAIT });
  return row.evaluate((r) => [...r.cells].map((c) => c.textContent.trim()));
}
async function panelsSettled(page) {
  await page.waitForFunction(() => [...document.querySelectorAll('.panel')].every((p) => p.dataset.state),
    null, { timeout: WAIT });
}
// Waits for the page's refresh number n (1 is the one right after login).
async function refreshed(page, n) {
  await page.waitForFunction((k) => Number(document.querySelector('#status').dataset.refreshes || 0) >= k,
    n, { timeout: WAIT });
}

async function login(page, user, password) {
  await page.goto(URL_);
  await page.locator('#login').waitFor({ timeout: WAIT });
  await page.fill('#username', user);
  await page.fill('#password', password);
  await page.click('#login-submit');
}

async function logout(page) {
  await page.click('#logout');
  await page.locator('#login').waitFor({ timeout: WAIT });
}

// One JSON-RPC request from inside the page, as the page would send it.
function rpc(page, body) {
  return page.evaluate(async (b) => (await fetch('/ubus', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Kiv-Test': '1' }, body: JSON.stringify(b),
  })).json(), body);
}
const call = (sid, object, method, args) => ({ jsonrpc: '2.0', id: 1, method: 'call', params: [sid, object, method, args] });

// What does not fit: a page wider than the window, or a box whose content
// is wider than the box or reaches out of its panel.
function layoutProblems(page) {
  return page.evaluate(() => {
    const out = [];
    const root = document.documentElement;
    if (root.scrollWidth > window.innerWidth) out.push(`page is ${root.scrollWidth} px wide in ${window.innerWidth}`);
    const boxes = 'header, h1, h2, h3, p, label, input, button, table, caption, th, td, dl, dt, dd, figure, figcaption, .plot, svg, .panel';
    for (const e of document.querySelectorAll(boxes)) {
      if (!e.getClientRects().length || e.closest('.visually-hidden')) continue;
      const head = e.closest('thead');
      if (head && getComputedStyle(head).position === 'absolute') continue;  // stacked rows: headers for screen readers only
      const what = e.id ? '#' + e.id : e.tagName.toLowerCase() + (e.dataset.label ? `[${e.dataset.label}]` : '') +
        ' "' + e.textContent.trim().slice(0, 40) + '"';
      if (e.tagName !== 'svg' && e.scrollWidth > e.clientWidth + 1) out.push(`${what}: content ${e.scrollWidth} px in ${e.clientWidth}`);
      const r = e.getBoundingClientRect();
      const panel = e.closest('.panel');
      const limit = panel && panel !== e ? panel.getBoundingClientRect().right : root.clientWidth;
      if (r.right > limit + 0.5) out.push(`${what}: ends at ${Math.round(r.right)} px, beyond ${Math.round(limit)}`);
    }
    return out;
  });
}

// How many lines each of wlan0's SSID, mode, channel, signal and noise
// takes: one each, at every width.
function oneLineValues(page) {
  return page.locator('#panel-wireless tr[data-ifname=wlan0] td').evaluateAll((tds) =>
    tds.slice(1, 6).map((td) => {
      const r = document.createRange();
      r.selectNodeContents(td);
      return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size;
    }).join(','));
}

// Addresses that break across lines anywhere but after a colon or the
// slash: each character's line, from a range over it.
function badAddressBreaks(page) {
  return page.evaluate(() => {
    const out = [];
    for (const e of document.querySelectorAll('.addr')) {
      if (!e.getClientRects().length) continue;
      const text = e.textContent;
      let at = 0, top = null, prev = '';
      const walker = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        for (let i = 0; i < n.data.length; i++, at++) {
          const r = document.createRange();
          r.setStart(n, i);
          r.setEnd(n, i + 1);
          const rect = r.getClientRects()[0];
          if (!rect) continue;
          if (top !== null && rect.top > top + 2 && prev !== ':' && prev !== '/')
            out.push(`"${text}" breaks after "${text.slice(0, at)}"`);
          top = rect.top;
          prev = n.data[i];
        }
      }
    }
    return out;
  });
}

// Panels with more than a line of empty room beside another: a panel in
// the same row whose own content ends higher than the row's tallest by
// more than one line of text.
function emptyRoomBesidePanels(page) {
  return page.evaluate(() => {
    const out = [];
    const line = parseFloat(getComputedStyle(document.body).lineHeight) ||
      1.2 * parseFloat(getComputedStyle(document.body).fontSize);
    const panels = [...document.querySelectorAll('#status > .panel')].filter((p) => p.getClientRects().length);
    const contentEnd = (p) => Math.max(...[...p.children].filter((c) => c.getClientRects().length)
      .map((c) => c.getBoundingClientRect().bottom));
    for (const p of panels) {
      const top = p.getBoundingClientRect().top;
      for (const q of panels) {
        if (q === p || Math.abs(q.getBoundingClientRect().top - top) > 1) continue;
        const room = contentEnd(q) - contentEnd(p);
        if (room > line * 1.5)
          out.push(`${p.id} leaves ${Math.round(room)} px empty beside ${q.id} (a line is ${Math.round(line)} px)`);
      }
    }
    return out;
  });
}

// The page's own calls may never name a session in their arguments: the
// platform's gateway refuses them.
const sessionArgs = [];
function watchCalls(context) {
  context.on('request', (r) => {
    if (r.method() !== 'POST' || !r.url().endsWith('/ubus') || r.headers()['x-kiv-test']) return;
    let body;
    try { body = JSON.parse(r.postData() || 'null'); } catch (e) { return; }
    for (const c of Array.isArray(body) ? body : [body]) {
      const args = c && Array.isArray(c.params) && c.params[3];
      if (args && typeof args === 'object' && 'ubus_rpc_session' in args) sessionArgs.push(c.params.slice(1, 3).join('.'));
    }
  });
}

const tests = [];
function test(name, fn) { tests.push({ name, fn }); }

test('a wrong password shows an error and no status', async ({ newPage }) => {
  const { page } = await newPage();
  await login(page, USER, 'not-the-password');
  await page.locator('#login-error').waitFor({ timeout: WAIT });
  eq(await text(page, '#login-error'), 'Wrong user name or password.', 'login error');
  assert(await page.locator('#status').isHidden(), 'status shown after a failed login');
  await login(page, 'nobody', PASSWORD);
  await page.locator('#login-error').waitFor({ timeout: WAIT });
  eq(await text(page, '#login-error'), 'Wrong user name or password.', 'unknown user');
});

test('every panel shows the sample router, in units and sorted', async ({ newPage }) => {
  const { page } = await newPage();
  await login(page, USER, PASSWORD);
  await panelsSettled(page);
  for (const id of ['board', 'network', 'wireless', 'hosts', 'leases', 'duids', 'dsl'])
    eq(await page.getAttribute('#panel-' + id, 'data-state'), 'ok', 'panel ' + id);
  like(await text(page, '#session-user'), new RegExp(USER), 'user');

  eq(await text(page, '#panel-board [data-key=model]'), 'ACME AR300 v2', 'model');
  eq(await text(page, '#panel-board [data-key=board]'), 'acme,ar300-v2', 'board id');
  eq(await text(page, '#panel-board [data-key=hostname]'), 'ar300', 'hostname');
  eq(await text(page, '#panel-board [data-key=release]'), 'not reported', 'release');

  eq((await page.locator('#network-table tbody tr').evaluateAll((rs) => rs.map((r) => r.dataset.device))).join(' '),
    'br-lan lan1 lan2 lo wan', 'devices in order');
  let c = await cells(page, '#network-table tr[data-device="br-lan"]');
  eq(c[1], 'up', 'br-lan state');
  like(c[2], /192\.168\.1\.1\/24/, 'br-lan IPv4');
  like(c[2], /fd4a:1130::1\/64/, 'br-lan IPv6');
  eq(c[3], '02:4A:11:30:00:01', 'br-lan MAC');
  eq(c[4], 'bridge: lan1, lan2', 'br-lan ports, sorted');
  like(c[5], /^\d+(\.\d+)? (B|KiB|MiB) \/ \d+ pkts$/, 'br-lan received');
  c = await cells(page, '#network-table tr[data-device="lan1"]');
  eq(c[3], '02:4A:11:30:00:03', 'lan1 MAC');
  eq(c[4], 'port of br-lan', 'lan1 role');
  c = await cells(page, '#network-table tr[data-device="wan"]');
  like(c[2], /203\.0\.113\.2\/24/, 'wan IPv4');
  like(c[2], /2001:db8:100::2\/64/, 'wan IPv6');
  eq(c[3], '02:4A:11:30:00:02', 'wan MAC');
  eq(c[7], '— / —', 'no rate before a second refresh');

  like(await text(page, '#panel-wireless h3[data-radio=radio0]'), /2\.4 GHz, MediaTek MT7981, up/, 'radio0');
  like(await text(page, '#panel-wireless h3[data-radio=radio1]'), /5 GHz/, 'radio1');
  c = await cells(page, '#panel-wireless tr[data-ifname=wlan0]');
  eq(c.join('|'), 'wlan0|kiv-home|Access point|6|-41 dBm|-92 dBm|WPA2 PSK (CCMP)', 'wlan0');
  c = await cells(page, '#panel-wireless tr[data-ifname=wlan1]');
  eq(c.join('|'), 'wlan1|kiv-home|Access point|36|-48 dBm|-95 dBm|WPA2/WPA3 PSK/SAE (CCMP)', 'wlan1');
  c = await cells(page, '#panel-wireless tr[data-ifname="wlan1-1"]');
  eq(c[1], 'kiv-guest', 'guest SSID');
  eq(await oneLineValues(page), '1,1,1,1,1', 'lines of SSID, mode, channel, signal and noise');
  const captions = await page.locator('table').evaluateAll((ts) => ts.map((t) => (t.caption ? t.caption.textContent.trim() : '')));
  assert(captions.length >= 7 && captions.every(Boolean), 'a table without a caption: ' + JSON.stringify(captions));

  c = await cells(page, '#hosts-table tr[data-mac="98:5A:EB:12:34:56"]');
  eq(c.join('|'), '98:5A:EB:12:34:56|192.168.1.100|fd4a:1130::100|macbook.lan', 'macbook');
  c = await cells(page, '#hosts-table tr[data-mac="F0:9F:C2:01:02:03"]');
  eq(c.join('|'), 'F0:9F:C2:01:02:03|192.168.1.10|—|nas.lan', 'nas');
  c = await cells(page, '#hosts-table tr[data-mac="00:11:32:0A:0B:0C"]');
  eq(c.join('|'), '00:11:32:0A:0B:0C|192.168.1.30|' + (NEIGHBOURS ? 'fe80::211:32ff:fe0a:b0c' : 'fd4a:1130::1c5') + '|phone', 'phone');

  c = await cells(page, '#leases4-table tr[data-lease="192.168.1.100"]');
  eq(c.slice(0, 3).join('|'), 'macbook|192.168.1.100|98:5A:EB:12:34:56', 'macbook lease');
  like(c[3], /^11h 5[5-6]m \d+s$/, 'macbook time left');
  c = await cells(page, '#leases4-table tr[data-lease="192.168.1.20"]');
  eq(c[3], 'does not expire', 'printer lease');
  c = await cells(page, '#leases4-table tr[data-lease="192.168.1.187"]');
  eq(c[0], '—', 'lease without a name');
  const v4 = await page.locator('#leases4-table tbody tr').evaluateAll((rs) => rs.map((r) => r.dataset.lease));
  eq(v4.join(' '), v4.slice().sort((a, b) => a.split('.').reduce((n, o) => n * 256 + +o, 0) -
    b.split('.').reduce((n, o) => n * 256 + +o, 0)).join(' '), 'IPv4 leases by address');
  // By value: hex digits are not decimal ones (0x77 < 0x100 < 0x1c5).
  eq((await page.locator('#leases6-table tbody tr').evaluateAll((rs) => rs.map((r) => r.dataset.lease))).join(' '),
    'fd4a:1130::77 fd4a:1130::100 fd4a:1130::1c5', 'IPv6 leases by address');
  c = await cells(page, '#leases6-table tr[data-lease="fd4a:1130::100"]');
  eq(c[0], 'macbook', 'v6 lease name');
  like(c[1], /fd4a:1130::100.*fd4a:1130::3e1/, 'v6 lease addresses');
  eq(c[2], '000100012b4d5c6e985aeb123456', 'v6 lease DUID');
  c = await cells(page, '#leases6-table tr[data-lease="fd4a:1130::1c5"]');
  like(c[3], /^58m \d+s$/, 'phone v6 time left');

  c = await cells(page, '#duids-table tr[data-duid="000300010011320a0b0c"]');
  eq(c.slice(0, 3).join('|'), '000300010011320a0b0c|phone|00:11:32:0A:0B:0C', 'phone DUID');

  eq(await text(page, '#panel-dsl [data-key=line_state]'), 'UP', 'DSL state');
  eq(await text(page, '#panel-dsl [data-key=data_rate]'), '110 Mbit/s / 40.0 Mbit/s', 'DSL rate');
  eq(await text(page, '#panel-dsl [data-key=max_data_rate]'), '137 Mbit/s / 43.9 Mbit/s', 'DSL attainable rate');
  eq(await text(page, '#panel-dsl [data-key=noise_margin]'), '8 dB / 11 dB', 'DSL margin');
  eq(await text(page, '#panel-dsl [data-key=profile]'), '17a', 'DSL profile');

  // The next refresh, 5 s on, has rates between the two, from the kernel's counters.
  await refreshed(page, 2);
  like((await cells(page, '#network-table tr[data-device="br-lan"]'))[7],
    /^\d+(\.\d+)? (bit|kbit|Mbit)\/s \/ \d+(\.\d+)? (bit|kbit|Mbit)\/s$/, 'rates');
  eq(await page.locator('#panel-network figure[data-graph-device]').count(), 5, 'a traffic graph per device');
  eq(await page.locator('#panel-wireless figure[data-graph-ifname]').count(), 2, 'a signal graph per interface that reports one');
  await logout(page);
});

test('a favicon is served', async ({ newPage }) => {
  const { page } = await newPage();
  await page.goto(URL_);
  const href = await page.locator('link[rel=icon]').getAttribute('href');
  const r = await page.request.get(new URL(href, URL_).href);
  eq(r.status(), 200, 'favicon status');
  like(r.headers()['content-type'] || '', /^image\/svg\+xml/, 'favicon type');
  like((await r.body()).toString(), /^<svg /, 'favicon body');
});

test('one failing method shows in its panel and the others keep working', async ({ newPage }) => {
  const { page } = await newPage();
  const saved = BOARD + '.saved';
  fs.renameSync(BOARD, saved);
  try {
    await login(page, USER, PASSWORD);
    await panelsSettled(page);
    eq(await page.getAttribute('#panel-board', 'data-state'), 'error', 'board panel');
    eq(await text(page, '#panel-board .panel-error'), 'Failed: Unknown error (status 9)', 'board error');
    for (const id of ['network', 'wireless', 'hosts', 'leases', 'duids', 'dsl'])
      eq(await page.getAttribute('#panel-' + id, 'data-state'), 'ok', 'panel ' + id + ' beside the failure');
    eq((await cells(page, '#hosts-table tr[data-mac="98:5A:EB:12:34:56"]'))[1], '192.168.1.100', 'hosts still drawn');
  } finally {
    fs.renameSync(saved, BOARD);
  }
  // A panel that failed is asked again at the next refresh.
  await page.waitForFunction(() => document.querySelector('#panel-board').dataset.state === 'ok',
    null, { timeout: 12000 });
  eq(await text(page, '#panel-board [data-key=model]'), 'ACME AR300 v2', 'board back');
  await logout(page);
});

test('an answer of an unexpected shape fails in its own panel, and refreshes go on', async ({ newPage }) => {
  const { page } = await newPage({ width: 1280, height: 900 }, { clock: true });
  let broken = false;
  await page.route('**/ubus', async (route) => {
    const body = route.request().postData() || '';
    if (!broken || !body.includes('getNetworkDevices')) return route.continue();
    const response = await route.fetch();
    const json = await response.json();
    const calls = JSON.parse(body);
    for (const r of json) {
      const c = calls.find((x) => x.id === r.id);
      if (c.params[2] === 'getNetworkDevices') r.result = [0, { wan: null }];
      if (c.params[2] === 'getWirelessDevices') r.result = [0, { radio0: { interfaces: 7 } }];
    }
    await route.fulfill({ response, json });
  });
  await page.goto(URL_);
  await page.locator('#login').waitFor({ timeout: WAIT });
  await page.clock.pauseAt(Date.now() + 1000);
  await page.fill('#username', USER);
  await page.fill('#password', PASSWORD);
  await page.click('#login-submit');
  await refreshed(page, 1);
  broken = true;
  await page.clock.runFor(BEAT);
  await refreshed(page, 2);
  for (const id of ['network', 'wireless']) {
    eq(await page.getAttribute('#panel-' + id, 'data-state'), 'error', 'panel ' + id);
    like(await text(page, `#panel-${id} .panel-error`), /^Cannot show this answer: /, 'panel ' + id);
  }
  eq(await page.getAttribute('#panel-hosts', 'data-state'), 'ok', 'hosts beside them');
  broken = false;
  await page.clock.runFor(BEAT);
  await refreshed(page, 3);
  eq(await page.getAttribute('#panel-network', 'data-state'), 'ok', 'network back');
  eq(await page.getAttribute('#panel-wireless', 'data-state'), 'ok', 'wireless back');
});

test('a user whose groups lack kiv-rpc is denied in every panel', async ({ newPage }) => {
  const { page } = await newPage();
  // The demo's own hash, so the test needs no crypt of its own.
  const cfg = fs.readFileSync(CONFIG, 'utf8');
  const hash = /option password '([^']+)'/.exec(cfg)[1];
  if (!cfg.includes("'visitor'"))
    fs.writeFileSync(CONFIG, cfg + `\nconfig login\n\toption username 'visitor'\n\toption password '${hash}'\n\tlist read 'unauthenticated'\n`);
  const answer = page.waitForResponse((r) => (r.request().postData() || '').includes('"login"'));
  await login(page, 'visitor', PASSWORD);
  const groups = (((await (await answer).json()).result || [])[1] || {}).acls || {};
  await panelsSettled(page);
  for (const id of ['board', 'network', 'wireless', 'hosts', 'leases', 'duids', 'dsl']) {
    eq(await page.getAttribute('#panel-' + id, 'data-state'), 'error', 'panel ' + id);
    eq(await text(page, `#panel-${id} .panel-error`), 'Access denied (-32002)', 'panel ' + id);
  }
  // Where the login names the user's access groups, the page says at once
  // that the page's group is missing.
  eq(await page.locator('#access-note').isVisible(), 'access-group' in groups, 'note on the missing group');
  // Still logged in after the next refresh: denial is not expiry.
  await refreshed(page, 2);
  assert(await page.locator('#login').isHidden(), 'sent back to login');
  await logout(page);
});

test('an expired session returns to the login form', async ({ newPage }) => {
  const { page } = await newPage();
  // Log in for 2 s only: less than the 5 s between refreshes.
  await page.route('**/ubus', async (route) => {
    const body = route.request().postData() || '';
    if (body.includes('"login"')) {
      const req = JSON.parse(body);
      req.params[3].timeout = 2;
      await route.continue({ postData: JSON.stringify(req) });
    } else {
      await route.continue();
    }
  });
  await login(page, USER, PASSWORD);
  await panelsSettled(page);
  eq(await page.getAttribute('#panel-board', 'data-state'), 'ok', 'works before it expires');
  await page.locator('#login').waitFor({ timeout: 12000 });
  eq(await text(page, '#login-message'), 'Your session has expired. Please log in again.', 'expiry message');
  assert(await page.locator('#status').isHidden(), 'status still shown');
  await page.unroute('**/ubus');
  // A fresh login works again.
  await login(page, USER, PASSWORD);
  await panelsSettled(page);
  eq(await page.getAttribute('#panel-dsl', 'data-state'), 'ok', 'after a new login');
});

test('login and logout by keyboard; after logout the old session is refused', async ({ newPage }) => {
  const { page } = await newPage();
  await page.goto(URL_);
  await page.locator('#login').waitFor({ timeout: WAIT });
  await page.keyboard.press('Tab');
  eq(await page.evaluate(() => document.activeElement.id), 'username', 'first stop of Tab');
  const ring = () => page.evaluate(() => {
    const s = getComputedStyle(document.activeElement);
    return s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2;
  });
  assert(await ring(), 'no visible focus on the user name');
  await page.keyboard.type(USER);
  await page.keyboard.press('Tab');
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press('Tab');
  eq(await page.evaluate(() => document.activeElement.id), 'login-submit', 'Tab after the password');
  assert(await ring(), 'no visible focus on the button');
  await page.keyboard.press('Enter');
  await panelsSettled(page);
  eq(await page.getAttribute('#panel-board', 'data-state'), 'ok', 'logged in');
  const sid = await page.evaluate(() => JSON.parse(sessionStorage.getItem('kiv-rpc.session')).id);
  // From the status, one step back reaches "Log out".
  await page.keyboard.press('Shift+Tab');
  eq(await page.evaluate(() => document.activeElement.id), 'logout', 'Shift+Tab from the status');
  assert(await ring(), 'no visible focus on Log out');
  const destroyed = page.waitForResponse((r) => (r.request().postData() || '').includes('"destroy"'));
  await page.keyboard.press('Enter');
  const answer = await (await destroyed).json();
  eq(JSON.stringify(answer.result), '[0]', 'destroy answer');
  await page.locator('#login').waitFor({ timeout: WAIT });
  eq(await page.evaluate(() => document.activeElement.id), 'username', 'focus after logout');
  const after = await rpc(page, call(sid, 'kiv-rpc', 'getBoardJSON', {}));
  eq(after.error && after.error.code, -32002, 'a call of the old session: ' + JSON.stringify(after));
  const asked = await rpc(page, call(sid, 'session', 'access', {}));
  eq(asked.error && asked.error.code, -32002, 'the old session asking about itself: ' + JSON.stringify(asked));
  // The gateway names the session itself: one in the arguments is refused.
  const named = await rpc(page, call(UNAUTH, 'session', 'access', { ubus_rpc_session: sid }));
  eq(named.error && named.error.code, -32602, 'a session named in the arguments: ' + JSON.stringify(named));
});

test('fits from 360 px up; screenshots at 390 and 1280 px', async ({ newPage }) => {
  fs.mkdirSync(OUT, { recursive: true });
  for (const width of [360, 390, 768, 1280]) {
    const { page, context } = await newPage({ width, height: 800 }, { clock: true });
    await page.goto(URL_);
    await page.locator('#login').waitFor({ timeout: WAIT });
    let bad = await layoutProblems(page);
    assert(!bad.length, `login form at ${width} px: ${bad.join('; ')}`);
    await page.clock.pauseAt(Date.now() + 1000);
    await page.fill('#username', USER);
    await page.fill('#password', PASSWORD);
    await page.click('#login-submit');
    await panelsSettled(page);
    for (let k = 2; k <= 4; k++) {
      await page.clock.runFor(BEAT);
      await refreshed(page, k);
    }
    bad = await layoutProblems(page);
    assert(!bad.length, `status at ${width} px: ${bad.join('; ')}`);
    bad = await badAddressBreaks(page);
    assert(!bad.length, `addresses at ${width} px: ${bad.join('; ')}`);
    if (width >= 1280) {
      bad = await emptyRoomBesidePanels(page);
      assert(!bad.length, `panels at ${width} px: ${bad.join('; ')}`);
    }
    eq(await oneLineValues(page), '1,1,1,1,1', `lines of wlan0's values at ${width} px`);
    if (width === 390 || width === 1280) {
      const file = path.join(OUT, `status-${width}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.log(`# screenshot: ${file}`);
    }
    await context.close();
  }
});

test('axe-core finds no serious or critical violation', async ({ newPage }) => {
  const source = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  for (const width of [390, 1280]) {
    const { page } = await newPage({ width, height: 800 });
    const check = async (what) => {
      await page.evaluate(source);
      const found = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] }))
        .violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')}`));
      assert(!found.length, `${what} at ${width} px: ${found.join('; ')}`);
    };
    await page.goto(URL_);
    await page.locator('#login').waitFor({ timeout: WAIT });
    await check('login form');
    await page.fill('#username', USER);
    await page.fill('#password', 'wrong');
    await page.click('#login-submit');
    await page.locator('#login-error').waitFor({ timeout: WAIT });
    await check('failed login');
    await page.fill('#password', PASSWORD);
    await page.click('#login-submit');
    await panelsSettled(page);
    await refreshed(page, 2);
    await check('status');
  }
});

// Known counter steps: the gateway's answers with wan's counters and
// wlan0's signal replaced. Through 2^32 (a 32-bit counter wrapping) and a
// reset to zero, which must leave a gap and no spike.
const RX = [4291967296, 4292592296, 4293842296, 125000, 1000, 626000];
const TX = [500, 63000, 125500, 188000, 250500, 313000];
const SIGNAL = [-44, -60, -52, -68, -76, -36];
const rxAt = (k) => (k < RX.length ? RX[k] : RX[RX.length - 1] + 625000 * (k - RX.length + 1));
const txAt = (k) => (k < TX.length ? TX[k] : TX[TX.length - 1] + 62500 * (k - TX.length + 1));
const signalAt = (k) => SIGNAL[Math.min(k, SIGNAL.length - 1)];

async function feedSteps(page) {
  let step = 0;
  await page.route('**/ubus', async (route) => {
    let body = null;
    try { body = JSON.parse(route.request().postData() || 'null'); } catch (e) { /* passed on as it is */ }
    const response = await route.fetch();
    if (!Array.isArray(body)) return route.fulfill({ response });
    const methodOf = new Map(body.map((c) => [c.id, c.params && c.params[2]]));
    if (![...methodOf.values()].includes('getNetworkDevices')) return route.fulfill({ response });
    const json = await response.json();
    for (const r of json) {
      const data = r.result && r.result[1];
      if (!data) continue;
      if (methodOf.get(r.id) === 'getNetworkDevices') {
        data.wan.stats.rx_bytes = rxAt(step);
        data.wan.stats.tx_bytes = txAt(step);
      }
      // The DSL script's texts alone, as older scripts answer.
      if (methodOf.get(r.id) === 'getDSLStatus') {
        for (const k of ['data_rate_down', 'data_rate_up', 'max_data_rate_down', 'max_data_rate_up']) delete data[k];
      }
      if (methodOf.get(r.id) === 'getWirelessDevices') {
        for (const radio of Object.values(data))
          for (const i of radio.interfaces || []) if (i.ifname === 'wlan0') i.iwinfo.signal = signalAt(step);
      }
    }
    step++;
    await route.fulfill({ response, json });
  });
}

test('the graphs plot known counter steps and signals', async ({ newPage }) => {
  const { page } = await newPage({ width: 1280, height: 900 }, { clock: true });
  await feedSteps(page);
  await page.goto(URL_);
  await page.locator('#login').waitFor({ timeout: WAIT });
  await page.clock.pauseAt(Date.now() + 1000);
  await page.fill('#username', USER);
  await page.fill('#password', PASSWORD);
  await page.click('#login-submit');
  await refreshed(page, 1);
  for (let k = 2; k <= 6; k++) {
    await page.clock.runFor(BEAT);
    await refreshed(page, k);
  }
  // Six readings 5 s apart, the last one now: over a 300 s wide window
  // 300 units wide, readings 1..5 sit at x = 280..300. Rates in bit/s:
  // 1 M, 2 M, 2 M across the wrap, none across the reset, 1 M; out a
  // steady 100 k. The y axis tops at 2 Mbit/s, 60 units high.
  const d = (sel) => page.getAttribute(`#panel-network figure[data-graph-device=wan] path.${sel}`, 'd');
  const svg = '#panel-network figure[data-graph-device=wan] svg';
  eq(await page.getAttribute(svg, 'data-top'), '2000000', 'top of the traffic axis');
  // The reading after the reset stands alone: a dot (a line of no length).
  eq(await d('rx'), 'M280.0 30.0L285.0 0.0L290.0 0.0M300.0 30.0h0', 'receive line');
  eq(await d('tx'), 'M280.0 57.0L285.0 57.0L290.0 57.0L295.0 57.0L300.0 57.0', 'transmit line');
  like(await text(page, '#panel-network figure[data-graph-device=wan] figcaption'), /in 1\.00 Mbit\/s.*out 100 kbit\/s/, 'legend');
  eq((await cells(page, '#network-table tr[data-device="wan"]'))[7], '1.00 Mbit/s / 100 kbit/s', 'rate column');
  like(await page.getAttribute(svg, 'aria-label'), /^Traffic of wan over the last 5 minutes: now in 1\.00 Mbit\/s, out 100 kbit\/s$/, 'text alternative');
  // Signal from -20 dBm (top) to -100 dBm (bottom): y = (-20 - dBm) * 60 / 80.
  eq(await page.getAttribute('#panel-wireless figure[data-graph-ifname=wlan0] path.rx', 'd'),
    'M275.0 18.0L280.0 30.0L285.0 24.0L290.0 36.0L295.0 42.0L300.0 12.0', 'signal line');
  like(await text(page, '#panel-wireless figure[data-graph-ifname=wlan0] figcaption'), /signal -36 dBm/, 'signal legend');
  eq(await page.locator('#panel-wireless figure[data-graph-ifname="wlan1-1"]').count(), 0, 'no graph without a signal');
  eq(await text(page, '#panel-dsl [data-key=data_rate]'), '110 Mbit/s / 40.0 Mbit/s', 'DSL rate from its text');
  // Five minutes on, the first readings have left the window.
  for (let k = 7; k <= 66; k++) {
    await page.clock.runFor(BEAT);
    await refreshed(page, k);
  }
  const rx = await d('rx');
  const xs = [...rx.matchAll(/[ML](-?[\d.]+) /g)].map((m) => Number(m[1]));
  eq(xs.length, 61, 'points in five minutes');
  eq(xs[0], 0, 'first point at the window start');
  eq(xs[xs.length - 1], 300, 'last point now');
  assert(!/M/.test(rx.slice(1)), 'the gap left with its readings: ' + rx.slice(0, 40));
  eq(await page.getAttribute(svg, 'data-top'), '1000000', 'axis after the 2 Mbit/s peak left');
  if (OUT) await page.screenshot({ path: path.join(OUT, 'graphs-1280.png'), fullPage: true });
});

// Known traffic through the kernel: UDP frames of a known size out of one
// end of a veth pair, to a neighbour entry for the other end (which drops
// them: no address of its own). Without IPv6 on the pair nothing else
// crosses it, so the page must plot exactly the rate sent.
const FRAME = 1250;  // 1208 bytes of UDP payload, +8 UDP, +20 IPv4, +14 Ethernet
const SENT = [100, 200, 0, 50];  // frames per 5 s: 200, 400, 0 and 100 kbit/s
function ip(...args) { execFileSync('ip', args, { stdio: 'pipe' }); }

test('known traffic over a veth is plotted at its rate', async ({ newPage }) => {
  ip('link', 'add', 'kivt0', 'type', 'veth', 'peer', 'name', 'kivt1');
  const sock = dgram.createSocket('udp4');
  try {
    for (const dev of ['kivt0', 'kivt1']) fs.writeFileSync(`/proc/sys/net/ipv6/conf/${dev}/disable_ipv6`, '1');
    ip('addr', 'add', '192.0.2.1/24', 'dev', 'kivt0');
    ip('link', 'set', 'kivt1', 'up');
    ip('link', 'set', 'kivt0', 'up');
    const mac = fs.readFileSync('/sys/class/net/kivt1/address', 'utf8').trim();
    ip('neigh', 'replace', '192.0.2.2', 'lladdr', mac, 'dev', 'kivt0', 'nud', 'permanent');
    const payload = Buffer.alloc(FRAME - 42);
    const send = async (n) => {
      for (let i = 0; i < n; i++) await new Promise((ok, fail) => sock.send(payload, 9, '192.0.2.2', (e) => (e ? fail(e) : ok())));
    };

    const { page } = await newPage({ width: 1280, height: 900 }, { clock: true });
    await page.goto(URL_);
    await page.locator('#login').waitFor({ timeout: WAIT });
    await page.clock.pauseAt(Date.now() + 1000);
    await page.fill('#username', USER);
    await page.fill('#password', PASSWORD);
    await page.click('#login-submit');
    await refreshed(page, 1);
    for (let k = 0; k < SENT.length; k++) {
      await send(SENT[k]);
      await page.clock.runFor(BEAT);
      await refreshed(page, k + 2);
    }
    // Readings 1..4 at x = 285..300; the axis tops at 500 kbit/s.
    const d = (dev, dir) => page.getAttribute(`#panel-network figure[data-graph-device=${dev}] path.${dir}`, 'd');
    eq(await page.getAttribute('#panel-network figure[data-graph-device=kivt0] svg', 'data-top'), '500000', 'top of the axis');
    eq(await d('kivt0', 'tx'), 'M285.0 36.0L290.0 12.0L295.0 60.0L300.0 48.0', 'sent by kivt0');
    eq(await d('kivt1', 'rx'), 'M285.0 36.0L290.0 12.0L295.0 60.0L300.0 48.0', 'received by kivt1');
    eq(await d('kivt0', 'rx'), 'M285.0 60.0L290.0 60.0L295.0 60.0L300.0 60.0', 'nothing back');
    eq((await cells(page, '#network-table tr[data-device="kivt0"]'))[7], '0 bit/s / 100 kbit/s', 'rate column');
  } finally {
    sock.close();
    ip('link', 'del', 'kivt0');
  }
});

test('bytes moved at first load and per refresh', async ({ newPage }) => {
  const { page, context } = await newPage({ width: 1280, height: 900 }, { clock: true });
  let bytes = 0, requests = 0;
  const pending = [];
  context.on('requestfinished', (r) => pending.push(r.sizes().then((s) => {
    bytes += s.requestHeadersSize + s.requestBodySize + s.responseHeadersSize + s.responseBodySize;
    requests++;
  }, () => {})));
  const settle = async () => { await Promise.all(pending.splice(0)); const b = bytes, n = requests; bytes = 0; requests = 0; return [b, n]; };
  await page.goto(URL_);
  await page.locator('#login').waitFor({ timeout: WAIT });
  await page.clock.pauseAt(Date.now() + 1000);
  const [loadBytes, loadRequests] = await settle();
  await page.fill('#username', USER);
  await page.fill('#password', PASSWORD);
  await page.click('#login-submit');
  await refreshed(page, 1);
  await panelsSettled(page);
  const [firstBytes, firstRequests] = await settle();
  const per = [];
  for (let k = 2; k <= 7; k++) {
    await page.clock.runFor(BEAT);
    await refreshed(page, k);
    per.push((await settle())[0]);
  }
  const avg = per.reduce((a, b) => a + b, 0) / per.length;
  console.log(`# page load: ${loadBytes} B in ${loadRequests} requests; login and first refresh: ${firstBytes} B in ${firstRequests}`);
  console.log(`# per refresh: ${per.join(', ')} B; ${Math.round(avg)} B on average over 30 s`);
  assert(loadBytes > 0 && avg > 0, 'nothing measured');
});

async function main() {
  if (!URL_) throw new Error('KIV_WEB_URL is not set: run through scripts/demo-web --check');
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  const browser = await chromium.launch({
    // Chromium's own sandbox needs a user other than root; as root (as in
    // scripts/sandbox) it runs with --no-sandbox.
    executablePath: chromiumPath(), headless: true, args, chromiumSandbox: process.getuid() !== 0,
  });
  const origin = new URL(URL_).origin;
  const foreign = [];
  const errors = [];
  const failedFetches = [];
  let contexts = [];
  // Each test gets fresh contexts: no session, storage or clock of another.
  async function newPage(viewport, opts = {}) {
    const context = await browser.newContext({ viewport: viewport || { width: 1280, height: 900 } });
    contexts.push(context);
    watchCalls(context);
    context.on('request', (r) => { if (!r.url().startsWith(origin)) foreign.push(r.url()); });
    context.on('response', (r) => { if (r.status() >= 400) failedFetches.push(`${r.url()} (${r.status()})`); });
    if (opts.clock) await context.clock.install();
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    return { page, context };
  }
  let passed = 0, failed = 0;
  const only = process.env.KIV_WEB_ONLY;
  for (const t of tests) {
    if (only && !t.name.includes(only)) continue;
    try {
      await t.fn({ newPage });
      console.log('ok - ' + t.name);
      passed++;
    } catch (e) {
      console.log('not ok - ' + t.name + ': ' + e.message);
      failed++;
    }
    await Promise.all(contexts.map((c) => c.close().catch(() => {})));
    contexts = [];
  }
  const extra = [['requests beyond the page', foreign], ['script errors', errors], ['failed fetches', failedFetches],
    ['calls that name a session in their arguments', sessionArgs]];
  for (const [what, list] of extra) {
    if (list.length) { console.log(`not ok - ${what}: ${list.join(', ')}`); failed++; } else { console.log(`ok - no ${what}`); passed++; }
  }
  await browser.close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.log('not ok - ' + e.message); console.log('0 passed, 1 failed'); process.exit(1); });
