// The router's status page: logs in through the bus gateway, then asks
// the seven kiv-rpc methods every 5 seconds and draws one panel each.
// A failing method shows its error in its own panel; an expired session
// goes back to the login form.
'use strict';

(function () {
  const UNAUTH = '00000000000000000000000000000000';
  const REFRESH_MS = 5000;
  const STORE = 'kiv-rpc.session';
  const ACCESS_DENIED = -32002;
  const RPC_ERRORS = {
    '-32700': 'Parse error', '-32600': 'Invalid request', '-32601': 'Method not found',
    '-32602': 'Invalid parameters', '-32000': 'Object not found', '-32002': 'Access denied',
    '-32003': 'Timed out',
  };
  const UBUS_STATUS = ['OK', 'Invalid command', 'Invalid argument', 'Method not found', 'Not found',
    'No data', 'Permission denied', 'Timeout', 'Not supported', 'Unknown error', 'Connection failed',
    'Out of memory', 'Parse error', 'System error'];

  const $ = (id) => document.getElementById(id);
  let session = null;   // {id, user}
  let timer = null;
  let previous = null;  // counters of the last refresh, for rates
  let generation = 0;   // refreshes of an older session are dropped

  // --- small helpers -------------------------------------------------------

  function el(tag, props, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(props || {})) {
      if (k === 'class') e.className = v;
      else if (k === 'text') e.textContent = v;
      else e.setAttribute(k, v);
    }
    for (const c of children.flat(Infinity)) {
      if (c === null || c === undefined) continue;
      e.append(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return e;
  }

  function table(headers, rows, id) {
    return el('table', id ? { id } : {},
      el('thead', {}, el('tr', {}, headers.map((h) => el('th', {}, h)))),
      el('tbody', {}, rows.map((r) => el('tr', r.attrs || {}, r.cells.map((c) =>
        c instanceof Node && c.tagName === 'TD' ? c : el('td', {}, c))))));
  }

  function dl(pairs) {
    return el('dl', {}, pairs.filter((p) => p[1] !== undefined && p[1] !== null && p[1] !== '')
      .map(([k, v, key]) => [el('dt', {}, k), el('dd', key ? { 'data-key': key } : {}, v)]));
  }

  function bytes(n) {
    if (typeof n !== 'number') return '—';
    const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
    let i = 0;
    while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
    return (i === 0 ? String(n) : n.toFixed(n < 10 ? 2 : 1)) + ' ' + units[i];
  }

  function rate(perSecond) {
    if (typeof perSecond !== 'number' || !isFinite(perSecond)) return '—';
    const units = ['B/s', 'KiB/s', 'MiB/s', 'GiB/s'];
    let i = 0;
    while (perSecond >= 1024 && i < units.length - 1) { perSecond /= 1024; i++; }
    return perSecond.toFixed(i === 0 ? 0 : 1) + ' ' + units[i];
  }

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
      return (RPC_ERRORS[code] || reply.error.message || 'Error') + ' (' + code + ')';
    }
    const [status, data] = reply.result || [];
    if (status !== 0) return 'Failed: ' + (UBUS_STATUS[status] || 'status') + ' (status ' + status + ')';
    if (data === undefined) return 'No data';
    return null;
  }

  // --- login and logout ----------------------------------------------------

  function showLogin(message) {
    generation++;
    clearTimeout(timer);
    timer = null;
    session = null;
    previous = null;
    sessionStorage.removeItem(STORE);
    $('status').hidden = true;
    $('session-bar').hidden = true;
    $('login').hidden = false;
    $('login-message').hidden = !message;
    $('login-message').textContent = message || '';
    $('password').value = '';
    for (const p of document.querySelectorAll('.panel')) {
      p.querySelector('.panel-body').replaceChildren();
      p.querySelector('.panel-error').hidden = true;
    }
  }

  function showStatus() {
    $('login').hidden = true;
    $('login-error').hidden = true;
    $('login-message').hidden = true;
    $('status').hidden = false;
    $('session-bar').hidden = false;
    $('session-user').textContent = session.user ? 'Logged in as ' + session.user : '';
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
        err.textContent = status === 6 ? 'Wrong user name or password.' : 'Login failed: ' + problem(reply);
        err.hidden = false;
        return;
      }
      session = { id: data.ubus_rpc_session, user: (data.data && data.data.username) || $('username').value };
      sessionStorage.setItem(STORE, JSON.stringify(session));
      $('password').value = '';
      showStatus();
    } catch (e) {
      err.textContent = 'The router cannot be reached: ' + e.message;
      err.hidden = false;
    } finally {
      $('login-submit').disabled = false;
    }
  }

  async function logout() {
    const sid = session && session.id;
    showLogin('');
    if (!sid) return;
    try {
      await post(call(sid, 'session', 'destroy', { ubus_rpc_session: sid }, 1));
    } catch (e) { /* the session ends by itself */ }
  }

  // Whether the session still exists: the all-zero session may always ask.
  async function sessionAlive(sid) {
    const reply = await post(call(UNAUTH, 'session', 'access',
      { ubus_rpc_session: sid, scope: 'ubus', object: 'kiv-rpc', function: 'getBoardJSON' }, 1));
    return !(reply.result && reply.result[0] === 4);
  }

  // --- refreshing ----------------------------------------------------------

  const PANELS = [
    ['panel-board', 'getBoardJSON', drawBoard],
    ['panel-network', 'getNetworkDevices', drawNetwork],
    ['panel-wireless', 'getWirelessDevices', drawWireless],
    ['panel-hosts', 'getHostHints', drawHosts],
    ['panel-leases', 'getDHCPLeases', drawLeases],
    ['panel-duids', 'getDUIDHints', drawDuids],
    ['panel-dsl', 'getDSLStatus', drawDsl],
  ];

  async function refresh() {
    const mine = ++generation;
    const sid = session.id;
    let replies;
    try {
      replies = await post(PANELS.map(([, method], i) => call(sid, 'kiv-rpc', method, {}, i + 1)));
    } catch (e) {
      if (mine !== generation) return;
      for (const [panel] of PANELS) setError(panel, 'The router cannot be reached: ' + e.message);
      schedule(mine);
      return;
    }
    if (mine !== generation) return;
    const byId = new Map((Array.isArray(replies) ? replies : [replies]).map((r) => [r.id, r]));
    if ([...byId.values()].some((r) => r.error && r.error.code === ACCESS_DENIED)) {
      let alive = true;
      try { alive = await sessionAlive(sid); } catch (e) { /* judged at the next refresh */ }
      if (mine !== generation) return;
      if (!alive) {
        showLogin('Your session has expired. Please log in again.');
        return;
      }
    }
    PANELS.forEach(([panel, , draw], i) => {
      const reply = byId.get(i + 1);
      const what = problem(reply);
      if (what) {
        setError(panel, what);
        return;
      }
      try {
        $(panel).querySelector('.panel-body').replaceChildren(draw(reply.result[1]));
        $(panel).querySelector('.panel-error').hidden = true;
        $(panel).dataset.state = 'ok';
      } catch (e) {
        setError(panel, 'Cannot show this answer: ' + e.message);
      }
    });
    $('status-line').textContent = 'Updated ' + new Date().toLocaleTimeString() + '; refreshing every 5 seconds.';
    schedule(mine);
  }

  function schedule(mine) {
    clearTimeout(timer);
    timer = setTimeout(() => { if (mine === generation && session) refresh(); }, REFRESH_MS);
  }

  function setError(panel, text) {
    const p = $(panel);
    p.querySelector('.panel-error').textContent = text;
    p.querySelector('.panel-error').hidden = false;
    p.querySelector('.panel-body').replaceChildren();
    p.dataset.state = 'error';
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

  function drawNetwork(devs) {
    const now = Date.now();
    const names = Object.keys(devs).sort();
    const before = previous;
    previous = { at: now, stats: {} };
    const rows = names.map((name) => {
      const d = devs[name];
      const s = d.stats || {};
      previous.stats[name] = s;
      let rx = null, tx = null;
      if (before && before.stats[name] && now > before.at) {
        const dt = (now - before.at) / 1000;
        rx = Math.max(0, (s.rx_bytes - before.stats[name].rx_bytes) / dt);
        tx = Math.max(0, (s.tx_bytes - before.stats[name].tx_bytes) / dt);
      }
      const addrs = [...(d.ipaddrs || []), ...(d.ip6addrs || [])]
        .map((a) => el('span', { class: 'addr' }, a.address + prefixOf(a.netmask)));
      const role = d.bridge ? 'bridge: ' + (d.ports || []).join(', ') :
        d.master ? 'port of ' + d.master : d.wireless ? 'wireless' : '';
      return {
        attrs: { 'data-device': name },
        cells: [
          name,
          el('td', { class: d.up ? 'up' : 'down' }, d.up ? 'up' : 'down'),
          el('td', {}, addrs.length ? addrs : '—'),
          d.mac || '—',
          role || '—',
          el('td', { class: 'num' }, bytes(s.rx_bytes), ' / ', String(s.rx_packets ?? '—'), ' pkts'),
          el('td', { class: 'num' }, bytes(s.tx_bytes), ' / ', String(s.tx_packets ?? '—'), ' pkts'),
          el('td', { class: 'num' }, rate(rx), ' / ', rate(tx)),
        ],
      };
    });
    return table(['Device', 'State', 'Addresses', 'MAC', 'Bridge', 'Received', 'Sent', 'Rate in / out'],
      rows, 'network-table');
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
      const wpa = (e.wpa || []).map((v) => (v === 1 ? 'WPA' : 'WPA' + v)).join('/');
      const auth = (e.authentication || []).map((a) => a.toUpperCase()).join('/');
      const ciphers = (e.ciphers || []).map((c) => c.toUpperCase()).join(', ');
      return [wpa, auth].filter(Boolean).join(' ') + (ciphers ? ' (' + ciphers + ')' : '');
    }
    const c = cfg && cfg.encryption;
    if (!c) return '—';
    return CONFIG_ENC[c.split('+')[0]] || c;
  }

  function dbm(v) { return typeof v === 'number' ? v + ' dBm' : '—'; }

  function drawWireless(radios) {
    const parts = [];
    for (const name of Object.keys(radios).sort()) {
      const r = radios[name];
      const cfg = r.config || {};
      const iw = r.iwinfo || {};
      const band = cfg.band ? { '2g': '2.4 GHz', '5g': '5 GHz', '6g': '6 GHz', '60g': '60 GHz' }[cfg.band] || cfg.band : '';
      const hw = iw.hardware && iw.hardware.name;
      parts.push(el('h3', { 'data-radio': name }, name, ' — ', [band, hw, r.up ? 'up' : 'down'].filter(Boolean).join(', ')));
      parts.push(table(['Interface', 'SSID', 'Mode', 'Channel', 'Signal', 'Noise', 'Encryption'],
        (r.interfaces || []).map((i) => {
          const ic = i.config || {};
          const ii = i.iwinfo || {};
          return {
            attrs: { 'data-ifname': i.ifname || i.section || '' },
            cells: [i.ifname || i.section || '—', ii.ssid || ic.ssid || '—', MODES[ii.mode] || MODES[ic.mode] || ic.mode || '—',
              String(ii.channel ?? cfg.channel ?? '—'), dbm(ii.signal), dbm(ii.noise), encryption(i.iwinfo, ic)],
          };
        })));
    }
    return parts.length ? el('div', {}, parts) : el('p', { class: 'muted' }, 'No radios.');
  }

  function drawHosts(hosts) {
    const macs = Object.keys(hosts).sort();
    if (!macs.length) return el('p', { class: 'muted' }, 'No hosts known.');
    return table(['MAC', 'IPv4', 'IPv6', 'Name'], macs.map((mac) => ({
      attrs: { 'data-mac': mac },
      cells: [mac, hosts[mac].ipv4 || '—', hosts[mac].ipv6 || '—', hosts[mac].name || '—'],
    })), 'hosts-table');
  }

  function drawLeases(l) {
    const v4 = l.dhcp_leases || [];
    const v6 = l.dhcp6_leases || [];
    return el('div', {},
      el('h3', {}, 'IPv4'),
      v4.length ? table(['Host name', 'IPv4', 'MAC', 'Time left'], v4.map((x) => ({
        attrs: { 'data-lease': x.ipaddr || '' },
        cells: [x.hostname || '—', x.ipaddr || '—', x.macaddr || '—', duration(x.expires)],
      })), 'leases4-table') : el('p', { class: 'muted' }, 'No IPv4 leases.'),
      el('h3', {}, 'IPv6'),
      v6.length ? table(['Host name', 'IPv6', 'DUID', 'Time left'], v6.map((x) => ({
        attrs: { 'data-lease': x.ip6addr || '' },
        cells: [x.hostname || '—', el('td', {}, (x.ip6addrs || [x.ip6addr]).map((a) => el('span', { class: 'addr' }, a))),
          x.duid || '—', duration(x.expires)],
      })), 'leases6-table') : el('p', { class: 'muted' }, 'No IPv6 leases.'));
  }

  function drawDuids(d) {
    const ids = Object.keys(d).sort();
    if (!ids.length) return el('p', { class: 'muted' }, 'No DHCPv6 clients.');
    return table(['DUID', 'Host name', 'MAC', 'IPv6'], ids.map((id) => ({
      attrs: { 'data-duid': id },
      cells: [id, d[id].hostname || '—', d[id].macaddr || '—',
        el('td', {}, (d[id].ip6addrs || []).map((a) => el('span', { class: 'addr' }, a)))],
    })), 'duids-table');
  }

  function drawDsl(s) {
    if (!Object.keys(s).length) return el('p', { class: 'muted' }, 'No DSL line.');
    const db = (v) => (typeof v === 'number' ? v + ' dB' : undefined);
    const pair = (a, b) => (a === undefined && b === undefined ? undefined : (a ?? '—') + ' / ' + (b ?? '—'));
    return dl([
      ['Line state', s.line_state, 'line_state'],
      ['Mode', s.line_mode_s, 'line_mode'],
      ['Profile', s.profile_s, 'profile'],
      ['Annex', s.annex_s, 'annex'],
      ['Vectoring', s.vector_s, 'vector'],
      ['Data rate down / up', pair(s.data_rate_down_s, s.data_rate_up_s), 'data_rate'],
      ['Attainable down / up', pair(s.max_data_rate_down_s, s.max_data_rate_up_s), 'max_data_rate'],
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
    $('login').addEventListener('submit', login);
    $('logout').addEventListener('click', logout);
    try { session = JSON.parse(sessionStorage.getItem(STORE) || 'null'); } catch (e) { session = null; }
    if (session && session.id) showStatus();
    else showLogin('');
  });
})();
