// Lathmere dashboard: the machines' tiles, kept live by the API's event stream.
// Plain JavaScript, no libraries, nothing fetched from outside this PC.
'use strict';

const TOKEN_KEY = 'lathmere.token';
const machines = new Map();   // index -> the API's machine object, updated by events
const tiles = new Map();      // index -> tile element
let actions = false;
let detailIndex = -1;
let streamAbort = null;

const $ = (id) => document.getElementById(id);

function token() { return localStorage.getItem(TOKEN_KEY) || ''; }

async function api(path, options = {}) {
  const res = await fetch('/api/v1/' + path, {
    ...options,
    cache: 'no-store',
    headers: { 'Authorization': 'Bearer ' + token(), ...(options.body ? { 'Content-Type': 'application/json' } : {}) },
  });
  if (res.status === 401) { askToken('The token was not accepted.'); throw new Error('unauthorised'); }
  let body = null;
  try { body = await res.json(); } catch (e) { body = null; }
  if (!res.ok) throw new Error((body && body.error) || ('HTTP ' + res.status));
  return body;
}

function showMessage(text) {
  const m = $('message');
  m.textContent = text || '';
  m.hidden = !text;
}

function baseName(path) {
  if (!path) return '';
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i >= 0 ? path.slice(i + 1) : path;
}

// ---- tiles

function makeTile(index) {
  const tile = $('tile-template').content.firstElementChild.cloneNode(true);
  tile.dataset.index = index;
  tile.querySelector('.name').addEventListener('click', () => openDetail(index));
  tile.querySelector('.send').addEventListener('click', () => openPicker(index));
  tile.querySelector('.receive').addEventListener('click', () => act(index, 'receive'));
  tile.querySelector('.stop').addEventListener('click', () => act(index, 'stop'));
  return tile;
}

function render(index) {
  const m = machines.get(index);
  if (!m) return;
  let tile = tiles.get(index);
  if (!tile) {
    tile = makeTile(index);
    tiles.set(index, tile);
    $('tiles').appendChild(tile);
  }
  const busy = m.state === 'sending' || m.state === 'receiving';
  tile.dataset.state = m.state;
  tile.querySelector('.name').textContent = m.name;
  const state = tile.querySelector('.state');
  state.textContent = m.state;
  state.dataset.state = m.state;
  const status = tile.querySelector('.status');
  status.textContent = m.status;
  status.dataset.colour = m.colour;
  const file = tile.querySelector('.file');
  file.textContent = baseName(m.file);
  file.title = m.file || '';
  const shown = m.progress_visible || m.state === 'sending' || m.state === 'finished';
  const pct = m.state === 'finished' && !m.progress_visible ? 100 : m.progress;
  const bar = tile.querySelector('.progress');
  bar.classList.toggle('idle', !shown);
  bar.setAttribute('aria-valuenow', shown ? pct : 0);
  bar.querySelector('.fill').style.width = (shown ? pct : 0) + '%';
  bar.querySelector('.pct').textContent = shown ? pct + ' %' : '';
  tile.querySelector('.port').textContent = m.port_line;
  tile.querySelector('.send').disabled = busy || !m.buttons_enabled;
  tile.querySelector('.receive').disabled = busy || !m.buttons_enabled;
  tile.querySelector('.stop').disabled = !busy;
  if (index === detailIndex) renderDetail();
  renderSummary();
}

function renderSummary() {
  const counts = {};
  for (const m of machines.values()) counts[m.state] = (counts[m.state] || 0) + 1;
  $('summary').textContent = Object.entries(counts).map(([s, n]) => n + ' ' + s).join(' · ');
}

async function loadAll() {
  const body = await api('machines');
  actions = !!body.actions;
  document.body.classList.toggle('read-only', !actions);
  for (const m of body.machines) {
    machines.set(m.index, m);
    render(m.index);
  }
}

// ---- actions

async function act(index, what, file) {
  try {
    await api('machines/' + index + '/' + what, { method: 'POST', body: JSON.stringify(file ? { file } : {}) });
    showMessage('');
  } catch (e) {
    if (e.message !== 'unauthorised') showMessage((machines.get(index) || {}).name + ': ' + e.message);
  }
}

async function openPicker(index, sub = '') {
  const m = machines.get(index);
  $('picker-title').textContent = 'Send a program to ' + m.name;
  const list = $('picker-list');
  list.replaceChildren();
  $('picker').hidden = false;
  try {
    const body = await api('machines/' + index + '/folders/read?path=' + encodeURIComponent(sub));
    $('picker-path').textContent = body.full_path;
    if (sub) {
      const up = sub.split('/').slice(0, -1).join('/');
      list.appendChild(fileItem('..', '', () => openPicker(index, up)));
    }
    for (const e of body.entries) {
      const rel = sub ? sub + '/' + e.name : e.name;
      if (e.type === 'folder') list.appendChild(fileItem(e.name + '/', '', () => openPicker(index, rel)));
      else list.appendChild(fileItem(e.name, e.size + ' B', () => { $('picker').hidden = true; act(index, 'send', rel); }));
    }
    if (!body.entries.length) list.appendChild(fileItem('(empty folder)', '', () => {}));
  } catch (e) {
    $('picker-path').textContent = e.message;
  }
}

function fileItem(name, size, onClick) {
  const li = document.createElement('li');
  const b = document.createElement('button');
  b.type = 'button';
  const n = document.createElement('span');
  n.textContent = name;
  const s = document.createElement('span');
  s.className = 'size';
  s.textContent = size;
  b.append(n, s);
  b.addEventListener('click', onClick);
  li.appendChild(b);
  return li;
}

// ---- detail

function openDetail(index) {
  detailIndex = index;
  $('detail').hidden = false;
  renderDetail();
  loadJournal();
}

function renderDetail() {
  const m = machines.get(detailIndex);
  if (!m) return;
  $('detail-name').textContent = m.name;
  const st = $('detail-state');
  st.textContent = m.state;
  st.dataset.state = m.state;
  const fields = [['Status', m.status], ['File', m.file || '—'], ['Port', m.port_line],
    ['Progress', m.progress_visible ? m.progress + ' %' : '—'], ['Auto serve', m.auto_serve ? 'on' : 'off'],
    ['Read folder', m.read_folder || '—'], ['Save folder', m.save_folder || '—']];
  const dl = $('detail-fields');
  dl.replaceChildren();
  for (const [k, v] of fields) {
    const dt = document.createElement('dt');
    dt.textContent = k;
    const dd = document.createElement('dd');
    dd.textContent = v;
    dl.append(dt, dd);
  }
  const acts = $('detail-actions');
  acts.replaceChildren();
  const busy = m.state === 'sending' || m.state === 'receiving';
  for (const [label, what, cls, enabled] of [['Send…', 'send', 'send', !busy], ['Receive', 'receive', '', !busy],
    ['Stop', 'stop', 'stop', busy], ['Reset', 'reset', '', true]]) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    if (cls) b.className = cls;
    b.disabled = !enabled;
    b.addEventListener('click', () => (what === 'send' ? openPicker(detailIndex) : act(detailIndex, what)));
    acts.appendChild(b);
  }
}

async function loadJournal() {
  const m = machines.get(detailIndex);
  if (!m) return;
  const tbody = $('detail-journal').querySelector('tbody');
  try {
    const body = await api('journal?limit=10&machine=' + encodeURIComponent(m.name));
    tbody.replaceChildren();
    for (const r of body.rows) {
      const tr = document.createElement('tr');
      const cells = [r.started.replace('T', ' ').slice(0, 19), r.kind, r.origin, r.outcome, r.bytes, baseName(r.file)];
      cells.forEach((c, i) => {
        const td = document.createElement('td');
        td.textContent = c;
        if (i === 3) td.className = 'outcome-' + r.outcome;
        if (i === 5) { td.className = 'file'; td.title = r.file; }
        tr.appendChild(td);
      });
      tbody.appendChild(tr);
    }
    if (!body.rows.length) {
      const tr = document.createElement('tr');
      const td = document.createElement('td');
      td.colSpan = 6;
      td.textContent = 'No transfers on record yet.';
      tr.appendChild(td);
      tbody.appendChild(tr);
    }
  } catch (e) { /* shown on the next try */ }
}

// ---- the event stream

function apply(kind, d) {
  const m = machines.get(d.machine);
  if (!m) return;
  if (d.state) m.state = d.state;
  switch (kind) {
    case 'note': m.status = d.text; m.colour = d.colour; break;
    case 'progress': m.progress = d.percent; m.progress_visible = d.visible; break;
    case 'transfer-started': m.file = d.file || m.file; m.progress = 0; break;
    case 'transfer-ended':
      m.last_transfer = d;
      if (d.machine === detailIndex) setTimeout(loadJournal, 500);
      break;
    case 'file': m.file = d.file; break;
    case 'port': m.port_line = d.port_line; m.port_open = d.port_open; break;
    case 'buttons': m.buttons_enabled = d.enabled; break;
    default: return;
  }
  render(d.machine);
}

function handleBlock(block) {
  let kind = 'message';
  const data = [];
  for (const line of block.split('\n')) {
    if (line.startsWith('event:')) kind = line.slice(6).trim();
    else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
  }
  if (!data.length) return;
  try { apply(kind, JSON.parse(data.join('\n'))); } catch (e) { /* a malformed event is skipped */ }
}

function setLive(on) {
  const l = $('live');
  l.textContent = on ? 'live' : 'offline';
  l.classList.toggle('off', !on);
}

// EventSource cannot send the token, so the stream is read with fetch.
async function stream() {
  for (;;) {
    if (!token()) return;
    streamAbort = new AbortController();
    try {
      const res = await fetch('/api/v1/events', { headers: { 'Authorization': 'Bearer ' + token() },
        cache: 'no-store', signal: streamAbort.signal });
      if (res.status === 401) { askToken('The token was not accepted.'); return; }
      if (!res.ok) throw new Error('HTTP ' + res.status);
      await loadAll();   // after the stream is open, so no change falls between
      setLive(true);
      showMessage('');
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      let buf = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buf += decoder.decode(value, { stream: true }).replace(/\r\n?/g, '\n');
        let i;
        while ((i = buf.indexOf('\n\n')) >= 0) {
          handleBlock(buf.slice(0, i));
          buf = buf.slice(i + 2);
        }
      }
    } catch (e) {
      if (e.message === 'unauthorised') return;
    }
    setLive(false);
    await new Promise((r) => setTimeout(r, 2000));
  }
}

// ---- the token

function askToken(error) {
  if (streamAbort) streamAbort.abort();
  $('token-error').textContent = error || '';
  $('token-error').hidden = !error;
  $('token-dialog').hidden = false;
  $('token-input').focus();
}

function start() {
  // A link may carry the token once: /#token=... (the part after # never reaches a server).
  const m = location.hash.match(/token=([0-9A-Za-z]+)/);
  if (m) {
    localStorage.setItem(TOKEN_KEY, m[1]);
    history.replaceState(null, '', location.pathname);
  }
  $('token-form').addEventListener('submit', (e) => {
    e.preventDefault();
    localStorage.setItem(TOKEN_KEY, $('token-input').value.trim());
    $('token-input').value = '';
    $('token-dialog').hidden = true;
    stream();
  });
  $('detail-close').addEventListener('click', () => { $('detail').hidden = true; detailIndex = -1; });
  $('picker-close').addEventListener('click', () => { $('picker').hidden = true; });
  for (const id of ['detail', 'picker']) {
    $(id).addEventListener('click', (e) => { if (e.target.id === id) { $(id).hidden = true; if (id === 'detail') detailIndex = -1; } });
  }
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') { $('picker').hidden = true; $('detail').hidden = true; detailIndex = -1; }
  });
  if (!token()) askToken(); else stream();
}

document.addEventListener('DOMContentLoaded', start);
