// The status page in headless Chromium against the sample router of
// scripts/demo-web --check (run inside its sandbox; KIV_WEB_URL names the
// page). Checks every panel against the demo's fixture data, a wrong
// password, a user without the "kiv-rpc" group, a failing method, and the
// session's expiry. Ends with "N passed, N failed".
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const URL_ = process.env.KIV_WEB_URL;
const CONFIG = '/etc/config/rpcd';
const BOARD = '/etc/board.json';
const WAIT = 20000;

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
  return (await row.locator('td').allTextContents()).map((t) => t.trim());
}
async function panelsSettled(page) {
  await page.waitForFunction(() => [...document.querySelectorAll('.panel')].every((p) => p.dataset.state),
    null, { timeout: WAIT });
}

async function login(page, user, password) {
  await page.goto(URL_);
  // A session of an earlier test would skip the form.
  await page.evaluate(() => sessionStorage.clear());
  await page.reload();
  await page.locator('#login').waitFor({ timeout: WAIT });
  await page.fill('#username', user);
  await page.fill('#password', password);
  await page.click('#login-submit');
}

async function logout(page) {
  await page.click('#logout');
  await page.locator('#login').waitFor({ timeout: WAIT });
}

const tests = [];
function test(name, fn) { tests.push({ name, fn }); }

test('a wrong password shows an error and no status', async (page) => {
  await login(page, 'demo', 'not-the-password');
  await page.locator('#login-error').waitFor({ timeout: WAIT });
  eq(await text(page, '#login-error'), 'Wrong user name or password.', 'login error');
  assert(await page.locator('#status').isHidden(), 'status shown after a failed login');
  await login(page, 'nobody', 'kiv-demo');
  await page.locator('#login-error').waitFor({ timeout: WAIT });
  eq(await text(page, '#login-error'), 'Wrong user name or password.', 'unknown user');
});

test('every panel shows the sample router', async (page) => {
  await login(page, 'demo', 'kiv-demo');
  await panelsSettled(page);
  for (const id of ['board', 'network', 'wireless', 'hosts', 'leases', 'duids', 'dsl'])
    eq(await page.getAttribute('#panel-' + id, 'data-state'), 'ok', 'panel ' + id);
  like(await text(page, '#session-user'), /demo/, 'user');

  eq(await text(page, '#panel-board [data-key=model]'), 'ACME AR300 v2', 'model');
  eq(await text(page, '#panel-board [data-key=board]'), 'acme,ar300-v2', 'board id');
  eq(await text(page, '#panel-board [data-key=hostname]'), 'ar300', 'hostname');
  eq(await text(page, '#panel-board [data-key=release]'), 'not reported', 'release');

  let c = await cells(page, '#network-table tr[data-device="br-lan"]');
  eq(c[1], 'up', 'br-lan state');
  like(c[2], /192\.168\.1\.1\/24/, 'br-lan IPv4');
  like(c[2], /fd4a:1130::1\/64/, 'br-lan IPv6');
  eq(c[3], '02:4A:11:30:00:01', 'br-lan MAC');
  like(c[4], /^bridge: (lan1, lan2|lan2, lan1)$/, 'br-lan ports');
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

  c = await cells(page, '#hosts-table tr[data-mac="98:5A:EB:12:34:56"]');
  eq(c.join('|'), '98:5A:EB:12:34:56|192.168.1.100|fd4a:1130::100|macbook.lan', 'macbook');
  c = await cells(page, '#hosts-table tr[data-mac="F0:9F:C2:01:02:03"]');
  eq(c.join('|'), 'F0:9F:C2:01:02:03|192.168.1.10|—|nas.lan', 'nas');
  c = await cells(page, '#hosts-table tr[data-mac="00:11:32:0A:0B:0C"]');
  eq(c.join('|'), '00:11:32:0A:0B:0C|192.168.1.30|fe80::211:32ff:fe0a:b0c|phone', 'phone');

  c = await cells(page, '#leases4-table tr[data-lease="192.168.1.100"]');
  eq(c.slice(0, 3).join('|'), 'macbook|192.168.1.100|98:5A:EB:12:34:56', 'macbook lease');
  like(c[3], /^11h 5[5-6]m \d+s$/, 'macbook time left');
  c = await cells(page, '#leases4-table tr[data-lease="192.168.1.20"]');
  eq(c[3], 'does not expire', 'printer lease');
  c = await cells(page, '#leases4-table tr[data-lease="192.168.1.187"]');
  eq(c[0], '—', 'lease without a name');
  c = await cells(page, '#leases6-table tr[data-lease="fd4a:1130::100"]');
  eq(c[0], 'macbook', 'v6 lease name');
  like(c[1], /fd4a:1130::100.*fd4a:1130::3e1/, 'v6 lease addresses');
  eq(c[2], '000100012b4d5c6e985aeb123456', 'v6 lease DUID');
  c = await cells(page, '#leases6-table tr[data-lease="fd4a:1130::1c5"]');
  like(c[3], /^58m \d+s$/, 'phone v6 time left');

  c = await cells(page, '#duids-table tr[data-duid="000300010011320a0b0c"]');
  eq(c.slice(0, 3).join('|'), '000300010011320a0b0c|phone|00:11:32:0A:0B:0C', 'phone DUID');

  eq(await text(page, '#panel-dsl [data-key=line_state]'), 'UP', 'DSL state');
  eq(await text(page, '#panel-dsl [data-key=data_rate]'), '109.999 Mb / 39.999 Mb', 'DSL rate');
  eq(await text(page, '#panel-dsl [data-key=noise_margin]'), '8 dB / 11 dB', 'DSL margin');
  eq(await text(page, '#panel-dsl [data-key=profile]'), '17a', 'DSL profile');

  // The next refresh, 5 s on, has rates between the two.
  await page.waitForFunction(() => {
    const row = document.querySelector('#network-table tr[data-device="br-lan"]');
    return row && /\/s/.test(row.cells[7].textContent);
  }, null, { timeout: 12000 });
  like((await cells(page, '#network-table tr[data-device="br-lan"]'))[7], /^\d+(\.\d)? (B|KiB)\/s \/ \d+(\.\d)? (B|KiB)\/s$/, 'rates');
  if (process.env.KIV_WEB_SHOT) await page.screenshot({ path: process.env.KIV_WEB_SHOT, fullPage: true });
  await logout(page);
});

test('one failing method shows in its panel and the others keep working', async (page) => {
  await login(page, 'demo', 'kiv-demo');
  await panelsSettled(page);
  const saved = BOARD + '.saved';
  fs.renameSync(BOARD, saved);
  try {
    await page.waitForFunction(() => document.querySelector('#panel-board').dataset.state === 'error',
      null, { timeout: 12000 });
    eq(await text(page, '#panel-board .panel-error'), 'Failed: Unknown error (status 9)', 'board error');
    for (const id of ['network', 'wireless', 'hosts', 'leases', 'duids', 'dsl'])
      eq(await page.getAttribute('#panel-' + id, 'data-state'), 'ok', 'panel ' + id + ' beside the failure');
    eq((await cells(page, '#hosts-table tr[data-mac="98:5A:EB:12:34:56"]'))[1], '192.168.1.100', 'hosts still drawn');
  } finally {
    fs.renameSync(saved, BOARD);
  }
  await page.waitForFunction(() => document.querySelector('#panel-board').dataset.state === 'ok',
    null, { timeout: 12000 });
  eq(await text(page, '#panel-board [data-key=model]'), 'ACME AR300 v2', 'board back');
  await logout(page);
});

test('a user whose groups lack kiv-rpc is denied in every panel', async (page) => {
  // The demo's own hash, so the test needs no crypt of its own.
  const cfg = fs.readFileSync(CONFIG, 'utf8');
  const hash = /option password '([^']+)'/.exec(cfg)[1];
  fs.writeFileSync(CONFIG, cfg + `\nconfig login\n\toption username 'visitor'\n\toption password '${hash}'\n\tlist read 'unauthenticated'\n`);
  await login(page, 'visitor', 'kiv-demo');
  await panelsSettled(page);
  for (const id of ['board', 'network', 'wireless', 'hosts', 'leases', 'duids', 'dsl']) {
    eq(await page.getAttribute('#panel-' + id, 'data-state'), 'error', 'panel ' + id);
    eq(await text(page, `#panel-${id} .panel-error`), 'Access denied (-32002)', 'panel ' + id);
  }
  // Still logged in: denial is not expiry.
  assert(await page.locator('#login').isHidden(), 'sent back to login');
  await logout(page);
});

test('an expired session returns to the login form', async (page) => {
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
  await login(page, 'demo', 'kiv-demo');
  await panelsSettled(page);
  eq(await page.getAttribute('#panel-board', 'data-state'), 'ok', 'works before it expires');
  await page.locator('#login').waitFor({ timeout: 12000 });
  eq(await text(page, '#login-message'), 'Your session has expired. Please log in again.', 'expiry message');
  assert(await page.locator('#status').isHidden(), 'status still shown');
  await page.unroute('**/ubus');
  // A fresh login works again.
  await login(page, 'demo', 'kiv-demo');
  await panelsSettled(page);
  eq(await page.getAttribute('#panel-dsl', 'data-state'), 'ok', 'after a new login');
});

async function main() {
  if (!URL_) throw new Error('KIV_WEB_URL is not set: run through scripts/demo-web --check');
  const userData = fs.mkdtempSync(path.join(os.tmpdir(), 'kiv-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  const context = await chromium.launchPersistentContext(userData, {
    // Chromium's own sandbox needs a user other than root; as root (as in
    // scripts/sandbox) it runs with --no-sandbox.
    executablePath: chromiumPath(), headless: true, args, chromiumSandbox: process.getuid() !== 0,
  });
  const page = context.pages()[0] || await context.newPage();
  const origin = new URL(URL_).origin;
  const foreign = [];
  page.on('request', (r) => { if (!r.url().startsWith(origin)) foreign.push(r.url()); });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  let passed = 0, failed = 0;
  for (const t of tests) {
    try {
      await t.fn(page);
      console.log('ok - ' + t.name);
      passed++;
    } catch (e) {
      console.log('not ok - ' + t.name + ': ' + e.message);
      failed++;
      await page.unroute('**/ubus').catch(() => {});
    }
  }
  const extra = [['requests beyond the page', foreign], ['script errors', errors]];
  for (const [what, list] of extra) {
    if (list.length) { console.log(`not ok - ${what}: ${list.join(', ')}`); failed++; } else { console.log(`ok - no ${what}`); passed++; }
  }
  await context.close();
  fs.rmSync(userData, { recursive: true, force: true });
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => { console.log('not ok - ' + e.message); console.log('0 passed, 1 failed'); process.exit(1); });
