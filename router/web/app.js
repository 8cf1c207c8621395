// The router's status page: logs in through the bus gateway, then asks
// the kiv-rpc methods on a 5 s beat and draws one panel each. Traffic and
// radios are asked every beat (they feed the graphs), hosts, leases and
// the DSL line every sixth, the board until it has answered. A failing
// method shows its error in its own panel; an expired session goes back
// to the login form.
//
// The gateway puts the caller's own session into every call's arguments
// and refuses arguments that name one, so the session calls below pass
// none: "destroy" ends the caller's own session, "access" asks about it.
'use strict';

(function () {
  const UNAUTH = '00000000000000000000000000000000';
  const BEAT_MS = 5000;
  const SLOW_BEATS = 6;            // hosts, leases, DSL: every 30 s
  const WINDOW_MS = 5 * 60 * 1000; // what the graphs show
  const STORE = 'kiv-rpc.session';
  const GROUP = 'kiv-rpc';
  const OBJECT = 'kiv-rpc';
  // The gateway's JSON-RPC errors, by name: [code, text].
  const RPC_ERROR = {
    PARSE: [-32700, 'Parse error'], REQUEST: [-32600, 'Invalid request'], METHOD: [-32601, 'Method not found'],
    PARAMS: [-32602, 'Invalid parameters'], OBJECT: [-32000, 'Object not found'], DENIED: [-32002, 'Access denied'],
    TIMEOUT: [-32003, 'Timed out'],
  };
  const RPC_TEXT = new Map(Object.values(RPC_ERROR));
  // The bus's statuses, by number.
  const UBUS_STATUS = ['OK', 'Invalid command', 'Invalid argument', 'Method not found', 'Not found',
    'No data', 'Permission denied', 'Timeout', 'Not supported', 'Unknown error', 'Connection failed',
    'Out of memory', 'Parse error', 'System error'];
  const UBUS_PERMISSION_DENIED = UBUS_STATUS.indexOf('Permission denied');
  const SVG = 'http://www.w3.org/2000/svg';

  const $ = (id) => document.getElementById(id);
  const panelOf = (id) => $('panel-' + id);
  let session = null;   // {id, user, groups}: groups is null where the login named none
  let timer = null;
  let generation = 0;   // refreshes of an older session are dropped
  let beat = 0;
  let cache = {};       // method -> {data, at}: the last answer of each panel
  let traffic = {};     // device -> {last: {t, rx, tx, ifindex}, rx: [[t, bit/s|null]], tx: [...]}
  let signal = {};      // interface -> [[t, dBm|null]]

  // --- small helpers -------------------------------------------------------

  function el(tag, props, ...children) {
    const e = props && props.svg ? document.createElementNS(SVG, tag) : document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (k === 'svg') continue;
      if (k === 'class') e.setAttribute('class', v);
      else if (k === 'text') e.textContent = v;
      else e.setAttribute(k, v);
    }
    for (const c of children.flat(Infinity)) {
      if (c === null || c === undefined) continue;
      e.append(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return e;
  }

  // headers: [label, class]; a cell is text, a node or a ready <td>. Every
  // cell carries its column's label, which narrow panels show beside it.
  // opts: id, wide (stacks sooner), shown (a caption the panel's heading
  // does not already say).
  function table(caption, headers, rows, opts) {
    const hs = headers.map((h) => (Array.isArray(h) ? h : [h, '']));
    const o = typeof opts === 'string' ? { id: opts } : opts || {};
    const props = o.id ? { id: o.id } : {};
    if (o.wide) props.class = 'wide';
    return el('table', props,
      el('caption', o.shown ? {} : { class: 'visually-hidden' }, caption),
      el('thead', {}, el('tr', {}, hs.map(([h]) => el('th', { scope: 'col' }, h)))),
      el('tbody', {}, rows.map((r) => el('tr', r.attrs || {}, r.cells.map((c, i) => {
        const td = c instanceof Node && c.tagName === 'TD' ? c : el('td', {}, c);
        td.dataset.label = hs[i][0];
        if (hs[i][1]) td.classList.add(hs[i][1]);
        return td;
      })))));
  }

  // Each term with its value in a group of its own: a wide panel flows
  // the groups into columns.
  function dl(pairs) {
    return el('dl', {}, pairs.filter((p) => p[1] !== undefined && p[1] !== null && p[1] !== '')
      .map(([k, v, key]) => el('div', {}, el('dt', {}, k), el('dd', key ? { 'data-key': key } : {}, v))));
  }

  const byName = (a, b) => String(a).localeCompare(String(b), 'en', { numeric: true });

  function bytes(n) {
    if (typeof n !== 'number') return '—';
    const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
    let i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
    return (i === 0 ? String(n) : n.toFixed(n < 10 ? 2 : 1)) + ' ' + units[i];
  }

  // Three significant digits with an SI prefix: 950 bit/s, 1.20 Mbit/s, 110 Mbit/s.
  function bits(perSecond) {
    if (typeof perSecond !== 'number' || !isFinite(perSecond)) return '—';
    const units = ['bit/s', 'kbit/s', 'Mbit/s', 'Gbit/s', 'Tbit/s'];
    let i = 0;
    while (perSecond >= 999.5 && i < units.length - 1) { perSecond /= 1000; i++; }
    const digits = i === 0 || perSecond >= 99.95 ? 0 : perSecond >= 9.995 ? 1 : 2;
    return perSecond.toFixed(digits) + ' ' + units[i];
  }

  function dbm(v) { return typeof v === 'number' ? v + ' dBm' : '—'; }

  function duration(s) {
    if (s === false) return 'does not expire';
    if (typeof s !== 'number') return '—';
    if (s <= 0) return 'expired';
    const d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600);
    const m = Math.floor(s % 3600 / 60), sec = Math.floor(s % 60);
    const parts = [];
    if (d) parts.push(d + 'd');
    if (d || h) parts.push(h + 'h');
    if (d || h || m) parts.push(m + 'm');
    parts.push(sec + 's');
    return parts.join(' ');
  }

  function prefixOf(mask) {
    if (typeof mask !== 'string') return '';
    let bits = 0;
    if (mask.includes(':')) {
      for (const group of mask.split(':')) {
        if (!group) continue;
        bits += parseInt(group, 16).toString(2).replace(/0/g, '').length;
      }
    } else {
      for (const octet of mask.split('.')) bits += (Number(octet) >>> 0).toString(2).replace(/0/g, '').length;
    }
    return '/' + bits;
  }

  function ipv4Key(a) {
    return typeof a === 'string' && /^\d+\.\d+\.\d+\.\d+$/.test(a)
      ? a.split('.').reduce((n, o) => n * 256 + Number(o), 0) : Infinity;
  }

  // An IPv6 address (a prefix length after it is left out) as 32 hex
  // digits, which sort as the addresses' values do; "~" (after every
  // digit) for what is not one.
  function ipv6Key(a) {
    if (typeof a !== 'string') return '~';
    let text = a.split('/')[0].toLowerCase();
    const v4 = /^(.*:)(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(text);
    if (v4) {
      const o = v4.slice(2).map(Number);
      text = v4[1] + ((o[0] << 8) | o[1]).toString(16) + ':' + ((o[2] << 8) | o[3]).toString(16);
    }
    const halves = text.split('::');
    if (halves.length > 2) return '~';
    const groups = (h) => (h ? h.split(':') : []);
    const head = groups(halves[0]);
    const tail = halves.length === 2 ? groups(halves[1]) : [];
    const fill = 8 - head.length - tail.length;
    if (fill < 0 || (halves.length === 1 && fill !== 0)) return '~';
    const all = [...head, ...Array(fill).fill('0'), ...tail];
    if (!all.every((g) => /^[0-9a-f]{1,4}$/.test(g))) return '~';
    return all.map((g) => g.padStart(4, '0')).join('');
  }
  const byIPv6 = (a, b) => { const x = ipv6Key(a), y = ipv6Key(b); return x < y ? -1 : x > y ? 1 : 0; };

  // An address that may break across lines only after a colon or the
  // slash of its prefix, never inside a group.
  function addr(text) {
    const parts = String(text).split(/(?<=[:/])/);
    return el('span', { class: 'addr' }, parts.flatMap((p, i) => (i ? [el('wbr'), p] : [p])));
  }

  // --- the gateway ---------------------------------------------------------

  async function post(body) {
    const r = await fetch('/ubus', {
      method: 'POST', cache: 'no-store', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    if (!r.ok) throw new Error('the router answered HTTP ' + r.status);
    return r.json();
  }

  function call(sid, object, method, args, id) {
    return { jsonrpc: '2.0', id, method: 'call', params: [sid, object, method, args || {}] };
  }

  // What went wrong with one answer, in words; null when it carries data.
  function problem(reply) {
    if (!reply) return 'No answer';
    if (reply.error) {
      const code = reply.error.code;
      return (RPC_TEXT.get(code) || reply.error.message || 'Error') + ' (' + code + ')';
    }
    const [status, data] = reply.result || [];
    if (status !== 0) return 'Failed: ' + (UBUS_STATUS[status] || 'status') + ' (status ' + status + ')';
    if (data === undefined) return 'No data';
    return null;
  }

  const denied = (reply) => !!(reply && reply.error && reply.error.code === RPC_ERROR.DENIED[0]);

  // --- login and logout ----------------------------------------------------

  function showLogin(message) {
    generation++;
    clearTimeout(timer);
    timer = null;
    session = null;
    cache = {};
    traffic = {};
    signal = {};
    sessionStorage.removeItem(STORE);
    $('status').hidden = true;
    $('session-bar').hidden = true;
    $('login').hidden = false;
    $('login-message').hidden = !message;
    $('login-message').textContent = message || '';
    $('password').value = '';
    for (const { id } of PANELS) {
      const p = panelOf(id);
      p.querySelector('.panel-body').replaceChildren();
      p.querySelector('.panel-error').hidden = true;
      delete p.dataset.state;
    }
  }

  function showStatus(focus) {
    $('login').hidden = true;
    $('login-error').hidden = true;
    $('login-message').hidden = true;
    $('status').hidden = false;
    $('session-bar').hidden = false;
    $('session-user').textContent = session.user ? 'Logged in as ' + session.user : '';
    // Where the platform names the user's access groups, say so at once
    // when the page's group is not among them.
    const denied = Array.isArray(session.groups) && !session.groups.includes(GROUP);
    $('access-note').hidden = !denied;
    if (focus) $('status-heading').focus();
    beat = 0;
    refresh();
  }

  async function login(ev) {
    ev.preventDefault();
    const err = $('login-error');
    err.hidden = true;
    $('login-submit').disabled = true;
    try {
      const reply = await post(call(UNAUTH, 'session', 'login',
        { username: $('username').value, password: $('password').value }, 1));
      const [status, data] = reply.result || [];
      if (reply.error || status !== 0 || !data || !data.ubus_rpc_session) {
        err.textContent = status === UBUS_PERMISSION_DENIED ? 'Wrong user name or password.'
          : 'Login failed: ' + problem(reply);
        err.hidden = false;
        $('password').focus();
        return;
      }
      const groups = data.acls && data.acls['access-group'];
      session = {
        id: data.ubus_rpc_session,
        user: (data.data && data.data.username) || $('username').value,
        groups: groups && typeof groups === 'object' ? Object.keys(groups) : null,
      };
      sessionStorage.setItem(STORE, JSON.stringify(session));
      $('password').value = '';
      showStatus(true);
    } catch (e) {
      err.textContent = 'The router cannot be reached: ' + e.message;
      err.hidden = false;
    } finally {
      $('login-submit').disabled = false;
    }
  }

  async function logout() {
    const sid = session && session.id;
    generation++;
    clearTimeout(timer);
    $('logout').disabled = true;
    try {
      if (sid) await post(call(sid, 'session', 'destroy', {}, 1));
    } catch (e) { /* unreachable: the session ends by itself */ }
    $('logout').disabled = false;
    showLogin('');
    $('username').focus();
  }

  // After a denial: whether the session still exists. The gateway refuses
  // a call of a session that is gone before it reaches the bus; any answer
  // at all means the session lives and the denial is real. Any method of
  // the page's will do for the question.
  async function sessionAlive(sid) {
    const reply = await post(call(sid, 'session', 'access',
      { scope: 'ubus', object: OBJECT, function: PANELS[0].method }, 1));
    return !denied(reply);
  }

  // --- refreshing ----------------------------------------------------------

  // The panels in the page's order, each drawn from one method's answer:
  // asked every `every` beats (0: until it has answered); `sample` feeds
  // a graph's history; a `full` panel spans the page.
  const PANELS = [
    { id: 'board', title: 'Board', method: 'getBoardJSON', draw: drawBoard, every: 0, full: true },
    { id: 'dsl', title: 'DSL line', method: 'getDSLStatus', draw: drawDsl, every: SLOW_BEATS, full: true },
    { id: 'network', title: 'Network devices', method: 'getNetworkDevices', draw: drawNetwork, every: 1,
      sample: sampleTraffic, full: true },
    { id: 'wireless', title: 'Wireless', method: 'getWirelessDevices', draw: drawWireless, every: 1,
      sample: sampleSignal, full: true },
    { id: 'hosts', title: 'Hosts', method: 'getHostHints', draw: drawHosts, every: SLOW_BEATS },
    { id: 'leases', title: 'DHCP leases', method: 'getDHCPLeases', draw: drawLeases, every: SLOW_BEATS },
    { id: 'duids', title: 'DHCPv6 clients', method: 'getDUIDHints', draw: drawDuids, every: SLOW_BEATS, full: true },
  ];

  function panelSection({ id, title, full }) {
    return el('section', { class: full ? 'panel full' : 'panel', id: 'panel-' + id, 'aria-labelledby': 'h-' + id },
      el('h2', { id: 'h-' + id }, title), el('p', { class: 'panel-error', role: 'alert', hidden: '' }),
      el('div', { class: 'panel-body' }));
  }

  function due({ id, method, every }) {
    if (!cache[method] || panelOf(id).dataset.state !== 'ok') return true;
    return every > 0 && beat % every === 0;
  }

  async function refresh() {
    const mine = ++generation;
    const sid = session.id;
    const asked = PANELS.filter(due);
    beat++;
    let replies;
    try {
      replies = await post(asked.map(({ method }, i) => call(sid, OBJECT, method, {}, i + 1)));
    } catch (e) {
      if (mine !== generation) return;
      for (const { id } of asked) setError(id, 'The router cannot be reached: ' + e.message);
      schedule(mine);
      return;
    }
    if (mine !== generation) return;
    const now = Date.now();
    const byId = new Map((Array.isArray(replies) ? replies : [replies]).map((r) => [r.id, r]));
    if ([...byId.values()].some(denied)) {
      let alive = true;
      try { alive = await sessionAlive(sid); } catch (e) { /* judged at the next refresh */ }
      if (mine !== generation) return;
      if (!alive) {
        showLogin('Your session has expired. Please log in again.');
        return;
      }
    }
    asked.forEach(({ id, method, sample }, i) => {
      const reply = byId.get(i + 1);
      const what = problem(reply);
      if (what) {
        delete cache[method];
        setError(id, what);
      } else {
        cache[method] = { data: reply.result[1], at: now };
        // An answer of another shape fails in its panel's drawing below;
        // the refreshes go on.
        try {
          if (sample) sample(reply.result[1], now);
        } catch (e) { /* shown by the drawing */ }
      }
    });
    // Panels not asked this time are drawn again from their last answer:
    // lease times count down, graphs move on.
    for (const { id, method, draw } of PANELS) {
      const c = cache[method];
      if (!c) continue;
      const p = panelOf(id);
      try {
        p.querySelector('.panel-body').replaceChildren(draw(c.data, (now - c.at) / 1000, now));
        p.querySelector('.panel-error').hidden = true;
        p.dataset.state = 'ok';
      } catch (e) {
        setError(id, 'Cannot show this answer: ' + e.message);
      }
    }
    $('status-line').textContent = 'Updated ' + new Date(now).toLocaleTimeString() +
      '. Traffic and radios every 5 s, hosts, leases and DSL every 30 s.';
    $('status').dataset.refreshes = String(beat);
    schedule(mine);
  }

  function schedule(mine) {
    clearTimeout(timer);
    timer = setTimeout(() => { if (mine === generation && session) refresh(); }, BEAT_MS);
  }

  function setError(id, text) {
    const p = panelOf(id);
    p.querySelector('.panel-error').textContent = text;
    p.querySelector('.panel-error').hidden = false;
    p.querySelector('.panel-body').replaceChildren();
    p.dataset.state = 'error';
  }

  // --- history for the graphs ----------------------------------------------

  const WRAP32 = 2 ** 32;

  // Bytes moved between two readings of a counter, or null when it was
  // reset. A 32-bit counter (sysfs on 32-bit kernels) that passed 2^32
  // comes back small after being in its upper half.
  function counterDelta(before, after) {
    if (typeof before !== 'number' || typeof after !== 'number') return null;
    if (after >= before) return after - before;
    if (before >= WRAP32 / 2 && before < WRAP32) return after + WRAP32 - before;
    return null;
  }

  function trim(points, now) {
    while (points.length && points[0][0] < now - WINDOW_MS) points.shift();
  }

  function sampleTraffic(devs, now) {
    for (const name of Object.keys(traffic)) if (!devs[name]) delete traffic[name];
    for (const [name, d] of Object.entries(devs)) {
      const s = d.stats || {};
      const h = traffic[name] || (traffic[name] = { last: null, rx: [], tx: [] });
      const last = h.last;
      if (last && now > last.t) {
        const recreated = d.ifindex !== last.ifindex;
        const dt = (now - last.t) / 1000;
        for (const dir of ['rx', 'tx']) {
          const moved = recreated ? null : counterDelta(last[dir], s[dir + '_bytes']);
          h[dir].push([now, moved === null ? null : moved * 8 / dt]);
          trim(h[dir], now);
        }
      }
      h.last = { t: now, rx: s.rx_bytes, tx: s.tx_bytes, ifindex: d.ifindex };
    }
  }

  function sampleSignal(radios, now) {
    const seen = new Set();
    for (const r of Object.values(radios)) {
      for (const i of r.interfaces || []) {
        const name = i.ifname || i.section;
        if (!name) continue;
        seen.add(name);
        const v = i.iwinfo && i.iwinfo.signal;
        const points = signal[name] || (signal[name] = []);
        points.push([now, typeof v === 'number' ? v : null]);
        trim(points, now);
      }
    }
    for (const name of Object.keys(signal)) if (!seen.has(name)) delete signal[name];
  }

  function lastValue(points) {
    const p = points[points.length - 1];
    return p ? p[1] : null;
  }

  // The smallest 1, 2 or 5 times a power of ten that is at least v.
  function niceCeil(v) {
    if (!(v > 0)) return 1000;
    const p = 10 ** Math.floor(Math.log10(v));
    for (const m of [1, 2, 5, 10]) if (m * p >= v * (1 - 1e-9)) return m * p;
    return 10 * p;
  }

  // --- graphs: plain SVG, one path per series; a null point breaks the line

  const W = 300, H = 60;

  // A point alone between gaps is a line of no length: its round caps
  // draw it as a dot.
  function path(points, now, y) {
    let d = '', run = 0;
    const end = () => { if (run === 1) d += 'h0'; run = 0; };
    for (const [t, v] of points) {
      if (v === null) { end(); continue; }
      const x = (t - (now - WINDOW_MS)) / WINDOW_MS * W;
      d += (run ? 'L' : 'M') + x.toFixed(1) + ' ' + y(v).toFixed(1);
      run++;
    }
    end();
    return d;
  }

  // series: [{cls, label, points, text}]; range: [bottom, top] of the y axis.
  function graph(name, title, series, range, fmt, now, key) {
    const [lo, hi] = range;
    const y = (v) => H - (Math.min(Math.max(v, lo), hi) - lo) / (hi - lo) * H;
    const summary = series.map((s) => s.label + ' ' + s.text).join(', ');
    return el('figure', { class: 'graph', [key]: name },
      el('figcaption', {}, el('span', { class: 'graph-name' }, name),
        series.map((s) => el('span', { class: 'legend ' + s.cls }, s.label + ' ' + s.text))),
      el('div', { class: 'plot' },
        el('span', { class: 'y-top', 'aria-hidden': 'true' }, fmt(hi)),
        el('span', { class: 'y-bottom', 'aria-hidden': 'true' }, fmt(lo)),
        el('svg', {
          svg: true, viewBox: `0 0 ${W} ${H}`, preserveAspectRatio: 'none', role: 'img',
          'aria-label': `${title} of ${name} over the last 5 minutes: now ${summary}`,
          'data-top': String(hi), 'data-bottom': String(lo), 'data-start': String(now - WINDOW_MS),
        },
        [0.25, 0.5, 0.75].map((f) => el('line', { svg: true, class: 'grid', x1: 0, x2: W, y1: H * f, y2: H * f })),
        series.map((s) => el('path', { svg: true, class: 'series ' + s.cls, d: path(s.points, now, y) })))),
      el('div', { class: 'x-axis', 'aria-hidden': 'true' }, el('span', {}, '5 min ago'), el('span', {}, 'now')));
  }

  function trafficGraphs(names, now) {
    const figs = names.filter((n) => traffic[n]).map((name) => {
      const h = traffic[name];
      const peak = Math.max(0, ...h.rx.concat(h.tx).map((p) => p[1] || 0));
      return graph(name, 'Traffic', [
        { cls: 'rx', label: 'in', points: h.rx, text: bits(lastValue(h.rx) ?? undefined) },
        { cls: 'tx', label: 'out', points: h.tx, text: bits(lastValue(h.tx) ?? undefined) },
      ], [0, niceCeil(Math.max(peak, 1000))], bits, now, 'data-graph-device');
    });
    return el('div', { class: 'graphs' }, el('h3', {}, 'Traffic, last 5 minutes'),
      figs.length > 0 && Object.values(traffic).some((h) => h.rx.length)
        ? el('div', { class: 'graph-grid' }, figs)
        : el('p', { class: 'muted' }, 'Rates appear after the next refresh.'));
  }

  function signalGraphs(now) {
    const names = Object.keys(signal).sort(byName).filter((n) => signal[n].some((p) => p[1] !== null));
    return el('div', { class: 'graphs' }, el('h3', {}, 'Signal, last 5 minutes'),
      names.length ? el('div', { class: 'graph-grid' }, names.map((name) => graph(name, 'Signal', [
        { cls: 'rx', label: 'signal', points: signal[name], text: dbm(lastValue(signal[name]) ?? undefined) },
      ], [-100, -20], dbm, now, 'data-graph-ifname')))
        : el('p', { class: 'muted' }, 'No interface reports a signal.'));
  }

  // --- the panels ----------------------------------------------------------

  function drawBoard(b) {
    const model = b.model || {};
    const rel = b.release || {};
    const release = rel.description ||
      [rel.distribution, rel.version, rel.revision].filter(Boolean).join(' ') || 'not reported';
    return dl([
      ['Model', model.name || 'not reported', 'model'],
      ['Board', model.id, 'board'],
      ['Hostname', (b.system && b.system.hostname) || b.hostname || 'not reported', 'hostname'],
      ['Release', release, 'release'],
    ]);
  }

  function drawNetwork(devs, age, now) {
    const names = Object.keys(devs).sort(byName);
    const rows = names.map((name) => {
      const d = devs[name];
      const s = d.stats || {};
      const h = traffic[name];
      const addrs = [...(d.ipaddrs || []), ...(d.ip6addrs || [])]
        .map((a) => addr(a.address + prefixOf(a.netmask)));
      const role = d.bridge ? 'bridge: ' + (d.ports || []).slice().sort(byName).join(', ') :
        d.master ? 'port of ' + d.master : d.wireless ? 'wireless' : '';
      const rate = (dir) => bits(h ? lastValue(h[dir]) ?? undefined : undefined);
      return {
        attrs: { 'data-device': name },
        cells: [
          name,
          el('td', { class: d.up ? 'up' : 'down' }, d.up ? 'up' : 'down'),
          el('td', {}, addrs.length ? addrs : '—'),
          d.mac || '—',
          role || '—',
          [el('span', { class: 'nobr' }, bytes(s.rx_bytes)), ' / ', el('span', { class: 'nobr' }, (s.rx_packets ?? '—') + ' pkts')],
          [el('span', { class: 'nobr' }, bytes(s.tx_bytes)), ' / ', el('span', { class: 'nobr' }, (s.tx_packets ?? '—') + ' pkts')],
          [el('span', { class: 'nobr' }, rate('rx')), ' / ', el('span', { class: 'nobr' }, rate('tx'))],
        ],
      };
    });
    return el('div', {},
      table('Devices and their counters', ['Device', 'State', 'Addresses', ['MAC', 'mono'], 'Role',
        ['Received', 'num'], ['Sent', 'num'], ['Rate in / out', 'num']], rows, { id: 'network-table', wide: true }),
      trafficGraphs(names, now));
  }

  const MODES = { ap: 'Access point', sta: 'Client', adhoc: 'Ad-hoc', mesh: 'Mesh', monitor: 'Monitor',
    wds: 'WDS', Master: 'Access point', Client: 'Client', 'Ad-Hoc': 'Ad-hoc', 'Mesh Point': 'Mesh' };
  const CONFIG_ENC = { none: 'None (open)', owe: 'OWE (opportunistic)', psk: 'WPA PSK', psk2: 'WPA2 PSK',
    'psk-mixed': 'WPA/WPA2 PSK', sae: 'WPA3 SAE', 'sae-mixed': 'WPA2/WPA3 PSK/SAE', wpa: 'WPA Enterprise',
    wpa2: 'WPA2 Enterprise', wpa3: 'WPA3 Enterprise', wep: 'WEP' };

  function encryption(iw, cfg) {
    const e = iw && iw.encryption;
    if (e) {
      if (!e.enabled) return 'None (open)';
      if (e.wep) return 'WEP';
      const wpa = (e.wpa || []).slice().sort().map((v) => (v === 1 ? 'WPA' : 'WPA' + v)).join('/');
      const auth = (e.authentication || []).map((a) => a.toUpperCase()).sort().join('/');
      const ciphers = (e.ciphers || []).map((c) => c.toUpperCase()).sort().join(', ');
      return [wpa, auth].filter(Boolean).join(' ') + (ciphers ? ' (' + ciphers + ')' : '');
    }
    const c = cfg && cfg.encryption;
    if (!c) return '—';
    return CONFIG_ENC[c.split('+')[0]] || c;
  }

  function drawWireless(radios, age, now) {
    const parts = [];
    for (const name of Object.keys(radios).sort(byName)) {
      const r = radios[name];
      const cfg = r.config || {};
      const band = cfg.band ? { '2g': '2.4 GHz', '5g': '5 GHz', '6g': '6 GHz', '60g': '60 GHz' }[cfg.band] || cfg.band : '';
      const hw = r.iwinfo && r.iwinfo.hardware && r.iwinfo.hardware.name;
      const title = name + ' — ' + [band, hw, r.up ? 'up' : 'down'].filter(Boolean).join(', ');
      const ifaces = (r.interfaces || []).slice().sort((a, b) => byName(a.ifname || a.section || '', b.ifname || b.section || ''));
      parts.push(el('h3', { 'data-radio': name }, title));
      parts.push(table('Interfaces of ' + name, ['Interface', 'SSID', 'Mode', ['Channel', 'num'], ['Signal', 'num'],
        ['Noise', 'num'], 'Encryption'],
      ifaces.map((i) => {
        const ic = i.config || {};
        const ii = i.iwinfo || {};
        return {
          attrs: { 'data-ifname': i.ifname || i.section || '' },
          cells: [i.ifname || i.section || '—', el('span', { class: 'nobr' }, ii.ssid || ic.ssid || '—'),
            MODES[ii.mode] || MODES[ic.mode] || ic.mode || '—',
            String(ii.channel ?? cfg.channel ?? '—'), dbm(ii.signal), dbm(ii.noise), encryption(i.iwinfo, ic)],
        };
      }), { wide: true }));
    }
    if (!parts.length) return el('p', { class: 'muted' }, 'No radios.');
    return el('div', {}, parts, signalGraphs(now));
  }

  function drawHosts(hosts) {
    const macs = Object.keys(hosts).sort();
    if (!macs.length) return el('p', { class: 'muted' }, 'No hosts known.');
    return table('Hosts by MAC address', [['MAC', 'mono'], 'IPv4', 'IPv6', 'Name'], macs.map((mac) => ({
      attrs: { 'data-mac': mac },
      cells: [mac, hosts[mac].ipv4 || '—', hosts[mac].ipv6 ? addr(hosts[mac].ipv6) : '—', hosts[mac].name || '—'],
    })), 'hosts-table');
  }

  function drawLeases(l, age) {
    const left = (x) => (typeof x.expires === 'number' ? Math.max(0, x.expires - Math.floor(age)) : x.expires);
    const v4 = (l.dhcp_leases || []).slice().sort((a, b) => ipv4Key(a.ipaddr) - ipv4Key(b.ipaddr));
    const v6 = (l.dhcp6_leases || []).slice().sort((a, b) => byIPv6(a.ip6addr, b.ip6addr));
    return el('div', {},
      v4.length ? table('IPv4 leases', ['Host name', 'IPv4', ['MAC', 'mono'], ['Time left', 'num']], v4.map((x) => ({
        attrs: { 'data-lease': x.ipaddr || '' },
        cells: [x.hostname || '—', x.ipaddr || '—', x.macaddr || '—', duration(left(x))],
      })), { id: 'leases4-table', shown: true }) : el('p', { class: 'muted' }, 'No IPv4 leases.'),
      v6.length ? table('IPv6 leases', ['Host name', 'IPv6', ['DUID', 'mono'], ['Time left', 'num']], v6.map((x) => ({
        attrs: { 'data-lease': x.ip6addr || '' },
        cells: [x.hostname || '—', el('td', {}, (x.ip6addrs || [x.ip6addr]).slice().sort(byIPv6).map(addr)),
          x.duid || '—', duration(left(x))],
      })), { id: 'leases6-table', shown: true }) : el('p', { class: 'muted' }, 'No IPv6 leases.'));
  }

  function drawDuids(d) {
    const ids = Object.keys(d).sort();
    if (!ids.length) return el('p', { class: 'muted' }, 'No DHCPv6 clients.');
    return table('DHCPv6 clients by DUID', [['DUID', 'mono'], 'Host name', ['MAC', 'mono'], 'IPv6'], ids.map((id) => ({
      attrs: { 'data-duid': id },
      cells: [id, d[id].hostname || '—', d[id].macaddr || '—',
        el('td', {}, (d[id].ip6addrs || []).slice().sort(byIPv6).map(addr))],
    })), 'duids-table');
  }

  function drawDsl(s) {
    if (!Object.keys(s).length) return el('p', { class: 'muted' }, 'No DSL line.');
    const db = (v) => (typeof v === 'number' ? v + ' dB' : undefined);
    const pair = (a, b) => (a === undefined && b === undefined ? undefined : (a ?? '—') + ' / ' + (b ?? '—'));
    // The line's rates come in bit/s; where only the script's text ("109.999
    // Mb") came, it is read as the same number.
    const rate = (n, text) => {
      if (typeof n === 'number') return bits(n);
      const m = /^([\d.]+) ?([kMG]?)b$/.exec(text || '');
      return m ? bits(Number(m[1]) * { '': 1, k: 1e3, M: 1e6, G: 1e9 }[m[2]]) : text;
    };
    return dl([
      ['Line state', s.line_state, 'line_state'],
      ['Mode', s.line_mode_s, 'line_mode'],
      ['Profile', s.profile_s, 'profile'],
      ['Annex', s.annex_s, 'annex'],
      ['Vectoring', s.vector_s, 'vector'],
      ['Data rate down / up', pair(rate(s.data_rate_down, s.data_rate_down_s), rate(s.data_rate_up, s.data_rate_up_s)), 'data_rate'],
      ['Attainable down / up', pair(rate(s.max_data_rate_down, s.max_data_rate_down_s),
        rate(s.max_data_rate_up, s.max_data_rate_up_s)), 'max_data_rate'],
      ['Noise margin down / up', pair(db(s.noise_margin_down), db(s.noise_margin_up)), 'noise_margin'],
      ['Line attenuation down', db(s.line_attenuation_down), 'attenuation'],
      ['Uptime', s.line_uptime_s || (typeof s.line_uptime === 'number' ? duration(s.line_uptime) : undefined), 'uptime'],
      ['Power state', s.power_state, 'power_state'],
      ['Errors (FEC, ES, SES, UAS)', [s.errors_fecf, s.errors_es, s.errors_ses, s.errors_uas]
        .some((v) => v !== undefined) ? [s.errors_fecf, s.errors_es, s.errors_ses, s.errors_uas].map((v) => v ?? '—').join(', ') : undefined, 'errors'],
      ['Modem', [s.chipset, s.firmware_version].filter(Boolean).join(', '), 'modem'],
    ]);
  }

  // --- start ---------------------------------------------------------------

  document.addEventListener('DOMContentLoaded', () => {
    $('status').append(...PANELS.map(panelSection));
    $('login').addEventListener('submit', login);
    $('logout').addEventListener('click', logout);
    try { session = JSON.parse(sessionStorage.getItem(STORE) || 'null'); } catch (e) { session = null; }
    if (session && session.id) showStatus(false);
    else showLogin('');
  });
})();
