// The live view of vxbody serve: plain script, no framework.
'use strict';

const $ = (id) => document.getElementById(id);
const state = { activity: 'idle', finderRunning: false, lists: {}, frameLoading: false, pendingFrame: 0 };

// ---- talking to the server -------------------------------------------------

async function api(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    throw new Error('the server does not answer (' + e.message + ')');
  }
  let data = null;
  try { data = await response.json(); } catch (e) { data = null; }
  if (!response.ok) {
    let text = (data && data.error) || ('the server answered ' + response.status);
    if (data && data.statusText) text += ': ' + data.statusText;
    const error = new Error(text);
    error.status = response.status;
    throw error;
  }
  return data;
}

function showError(text) {
  const box = $('error');
  box.textContent = text;
  box.hidden = !text;
}

async function act(button, work) {
  button.disabled = true;
  try {
    await work();
    showError('');
  } catch (e) {
    showError(e.message);
  } finally {
    updateButtons();
  }
}

// ---- the settings form, built from the library's choice lists -------------

const LIST_EXPOSURE = 8, LIST_AVERAGING = 5, LIST_RESOLUTION = 6, LIST_LENS_TYPE = 0, LIST_LENS_POSITION = 1;

const FIELDS = [
  { key: 'exposureIndex', label: 'Exposure', list: LIST_EXPOSURE, auto: 'auto exposure' },
  { key: 'averagingIndex', label: 'Averaging', list: LIST_AVERAGING },
  { key: 'resolutionIndex', label: 'Resolution', list: LIST_RESOLUTION },
  { key: 'lensType', label: 'Lens type', list: LIST_LENS_TYPE },
  { key: 'lensPosition', label: 'Lens position', list: LIST_LENS_POSITION },
  { key: 'singleChannel', label: 'Channels', choices: [[null, 'X, Y and Z'], ['Y', 'Y only'], ['X', 'X only'], ['Z', 'Z only']] },
  { key: 'calcMode', label: 'Correction mode', choices: [[0, '0'], [1, '1'], [2, '2']] },
  { key: 'levelLimit', label: 'Low-level limit', number: true },
  { key: 'syncFrequency', label: 'Sync to (Hz)', number: true, optional: 'no sync' },
  { key: 'calcRect', label: 'Calculation rectangle', rect: true },
];

function option(value, text) {
  const o = document.createElement('option');
  o.value = JSON.stringify(value);
  o.textContent = text;
  return o;
}

function buildForm() {
  const box = $('settings-fields');
  box.textContent = '';
  for (const f of FIELDS) {
    const label = document.createElement('label');
    label.textContent = f.label;
    label.htmlFor = 'field-' + f.key;
    let input;
    const items = f.list !== undefined ? state.lists[f.list] : undefined;
    if (f.choices || (items && items.length)) {
      input = document.createElement('select');
      if (f.auto) input.append(option(null, f.auto));
      if (f.choices) for (const [v, t] of f.choices) input.append(option(v, t));
      else items.forEach((t, i) => input.append(option(i, i + ': ' + t)));
    } else {
      input = document.createElement('input');
      if (f.rect) {
        input.placeholder = 'whole grid, or left,top,right,bottom';
      } else {
        input.type = 'number';
        input.step = 'any';
        if (f.optional) input.placeholder = f.optional;
      }
    }
    input.id = 'field-' + f.key;
    input.name = f.key;
    box.append(label, input);
  }
}

function showSettings(s) {
  for (const f of FIELDS) {
    const input = $('field-' + f.key);
    if (!input) continue;
    const v = s[f.key];
    if (input.tagName === 'SELECT') input.value = JSON.stringify(v === undefined ? null : v);
    else if (f.rect) input.value = v ? v.join(',') : '';
    else input.value = v === null || v === undefined ? '' : v;
  }
}

function readSettings() {
  const s = {};
  for (const f of FIELDS) {
    const input = $('field-' + f.key);
    const text = input.value.trim();
    if (input.tagName === 'SELECT') {
      s[f.key] = JSON.parse(input.value);
    } else if (f.rect) {
      if (text === '') { s[f.key] = null; continue; }
      const parts = text.split(',').map((p) => Number(p.trim()));
      if (parts.length !== 4 || parts.some((n) => !Number.isInteger(n)))
        throw new Error('The calculation rectangle is four whole numbers: left,top,right,bottom.');
      s[f.key] = parts;
    } else if (text === '') {
      if (!f.optional) throw new Error(f.label + ' needs a number.');
      s[f.key] = null;
    } else {
      const n = Number(text);
      if (!Number.isFinite(n)) throw new Error(f.label + ' must be a number.');
      s[f.key] = n;
    }
  }
  return s;
}

// ---- state, progress and results ------------------------------------------

function updateButtons() {
  const idle = state.activity === 'idle';
  $('measure').disabled = !idle;
  $('cancel').disabled = !['measuring', 'applying settings', 'running the zero calibration'].includes(state.activity);
  $('zerocal').disabled = !idle;
  $('apply').disabled = !idle;
  $('finder-start').disabled = !idle || state.finderRunning;
  $('finder-stop').disabled = !state.finderRunning;
  const badge = $('activity');
  badge.textContent = state.activity;
  badge.className = 'badge' + (idle ? ' ok' : '');
}

function showState(s) {
  state.activity = s.activity;
  state.finderRunning = s.finder.running;
  updateButtons();
  if (!state.finderRunning) $('finder-status').textContent = s.finder.frames ? s.finder.frames + ' frames' : '';
}

function showProgress(e) {
  if (e.kind === 'note') {
    $('progress-text').textContent = e.text;
    return;
  }
  if (e.task === 'finder') return;
  const bar = $('progress');
  bar.max = e.total > 0 ? e.total : 1;
  bar.value = e.kind === 'begin' ? 0 : Math.min(e.done, bar.max);
  let text = e.task;
  if (e.total > 0) text += ': ' + e.done + ' of ' + e.total;
  if (e.text) text += ' \u2013 ' + e.text;
  $('progress-text').textContent = text;
}

function formatNumber(v, digits) {
  if (v === null || v === undefined) return '\u2013';
  if (typeof v !== 'number') return String(v);
  return Number.isInteger(v) ? String(v) : v.toPrecision(digits || 6);
}

function showStatistics(summary) {
  const st = summary.statistics || {};
  const lum = st.luminance || {};
  const chroma = st.chromaticity || {};
  const res = summary.result || {};
  const rows = [
    ['points', 'Points', res.sizeX ? res.sizeX + ' \u00d7 ' + res.sizeY : formatNumber(st.points)],
    ['valid', 'Valid points', formatNumber(st.validPoints)],
    ['too-dark', 'Too dark', formatNumber(st.tooDarkPoints)],
    ['saturated', 'Saturated', formatNumber(st.saturatedPoints)],
    ['mean', 'Mean luminance (cd/m\u00b2)', formatNumber(lum.mean)],
    ['min', 'Minimum', formatNumber(lum.min)],
    ['max', 'Maximum', formatNumber(lum.max)],
    ['uniformity', 'Uniformity (min / max)', formatNumber(lum.uniformity, 4)],
    ['x', 'Mean chromaticity x', formatNumber(chroma.x, 4)],
    ['y', 'Mean chromaticity y', formatNumber(chroma.y, 4)],
  ];
  if (summary.exposure) rows.push(['exposure', 'Exposure', 'step ' + summary.exposure.index + ' ' + (summary.exposure.text || '')]);
  const body = $('statistics').tBodies[0];
  body.textContent = '';
  for (const [id, label, value] of rows) {
    const tr = body.insertRow();
    const th = document.createElement('th');
    th.textContent = label;
    const td = document.createElement('td');
    td.id = 'stat-' + id;
    td.textContent = value;
    tr.append(th, td);
  }
}

function showResult(number, summary, files) {
  $('result-number').textContent = '#' + number;
  const status = summary.status;
  const box = $('measure-status');
  box.className = status === 'success' ? 'success' : 'failed';
  box.textContent = status === 'success' ? 'Measurement ' + number + ' complete.'
    : 'Measurement ' + number + ' ' + status + ': ' + summary.message;
  showStatistics(summary);
  for (const name of ['luminance', 'chromaticity']) {
    const img = $(name);
    if (files.includes(name + '.png')) img.src = '/api/result/' + name + '.png?m=' + number;
    else img.removeAttribute('src');
  }
  const links = $('downloads');
  links.textContent = '';
  for (const f of files) {
    const a = document.createElement('a');
    a.href = '/api/result/' + f + '?m=' + number;
    a.download = f;
    a.textContent = f;
    links.append(a);
  }
}

function showFinder(e) {
  state.finderRunning = e.running;
  updateButtons();
  $('finder-status').textContent = (e.running ? 'running, ' : 'stopped, ') + e.frames + ' frames';
  if (e.error) showError(e.error);
  $('finder-empty').hidden = e.running || e.frames > 0;
  if (e.frames > 0) {
    state.pendingFrame = e.frames;
    loadFrame();
  }
}

// One frame at a time: a slow link skips frames rather than queueing them.
function loadFrame() {
  if (state.frameLoading || !state.pendingFrame) return;
  state.frameLoading = true;
  const n = state.pendingFrame;
  state.pendingFrame = 0;
  const img = $('finder');
  img.onload = img.onerror = () => { state.frameLoading = false; loadFrame(); };
  img.src = '/api/finder/frame.png?n=' + n;
}

function logMessage(m) {
  const list = $('messages');
  const li = document.createElement('li');
  li.textContent = m.code + ' ' + m.name + (m.value ? ' (' + m.value + ')' : '') + (m.statusText ? ': ' + m.statusText : '');
  list.append(li);
  while (list.children.length > 50) list.firstChild.remove();
  list.scrollTop = list.scrollHeight;
}

// ---- the event stream ------------------------------------------------------

function listen() {
  const source = new EventSource('/api/events');
  const badge = $('connection');
  source.onopen = () => { badge.textContent = 'live'; badge.className = 'badge ok'; };
  source.onerror = () => { badge.textContent = 'connection lost, retrying'; badge.className = 'badge bad'; };
  const on = (type, handler) => source.addEventListener(type, (ev) => handler(JSON.parse(ev.data)));
  on('state', showState);
  on('progress', showProgress);
  on('message', logMessage);
  on('finder', showFinder);
  on('settings', (e) => showSettings(e.settings));
  on('error', (e) => showError(e.error));
  on('zerocal', (e) => {
    const box = $('zerocal-status');
    box.textContent = 'Zero calibration ' + e.status + (e.statusText ? ': ' + e.statusText : '.');
    if (e.status === 'failed') showError(box.textContent);
  });
  on('result', async (e) => {
    if (e.status !== 'success') {
      let text = 'The measurement ' + e.status + ': ' + e.message;
      if (e.statusText && !e.message.includes(e.statusText)) text += ' (' + e.statusText + ')';
      showError(text);
    }
    try {
      const summary = await api('GET', '/api/result/summary.json?m=' + e.number);
      showResult(e.number, summary, e.files);
    } catch (err) {
      showError(err.message);
    }
  });
}

// ---- start -----------------------------------------------------------------

async function start() {
  try {
    const [info, lists, settings, current] = await Promise.all([
      api('GET', '/api/info'), api('GET', '/api/lists'), api('GET', '/api/settings'), api('GET', '/api/state')]);
    const i = info.instrument;
    $('instrument').textContent = i.kind + ' instrument ' + i.serialNo + ', firmware ' + i.firmwareVersion;
    for (const l of lists.lists) state.lists[l.kind] = l.items;
    buildForm();
    showSettings(settings.settings);
    showState(current);
    if (current.lastResult) {
      const summary = await api('GET', '/api/result/summary.json');
      const files = (summary.files || []).filter((f) => f !== 'summary.json').concat(['summary.json']);
      showResult(current.lastResult.number, summary, files);
    }
  } catch (e) {
    showError(e.message);
  }
  listen();
}

$('measure').addEventListener('click', (ev) => act(ev.target, async () => {
  $('measure-status').textContent = '';
  $('measure-status').className = '';
  await api('POST', '/api/measure');
  state.activity = 'measuring';
}));
$('cancel').addEventListener('click', (ev) => act(ev.target, () => api('POST', '/api/cancel')));
$('zerocal').addEventListener('click', (ev) => act(ev.target, async () => {
  const limits = {};
  for (const key of ['limit1', 'limit2']) {
    const n = Number($('zerocal-' + key).value);
    if (!Number.isInteger(n)) throw new Error('The zero calibration limits are whole numbers.');
    limits[key] = n;
  }
  $('zerocal-status').textContent = 'running\u2026';
  await api('POST', '/api/zerocal', limits);
  state.activity = 'running the zero calibration';
}));
$('finder-start').addEventListener('click', (ev) => act(ev.target, async () => {
  await api('POST', '/api/finder/start');
  state.finderRunning = true;
}));
$('finder-stop').addEventListener('click', (ev) => act(ev.target, async () => {
  await api('POST', '/api/finder/stop');
  state.finderRunning = false;
}));
$('settings').addEventListener('submit', (ev) => {
  ev.preventDefault();
  act($('apply'), async () => {
    $('settings-status').className = '';
    $('settings-status').textContent = 'applying\u2026';
    try {
      const answer = await api('PUT', '/api/settings', readSettings());
      showSettings(answer.settings);
      $('settings-status').textContent = 'applied';
    } catch (e) {
      $('settings-status').className = 'failed';
      $('settings-status').textContent = 'refused';
      throw e;
    }
  });
});

start();
