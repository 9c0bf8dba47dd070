// The editor page's script (zira.html says what the page does).
'use strict';

// ---- the query, as the shell wrote it ----

const rawQuery = window.location.search.replace(/^\?/, '');
// One value as written: file_path holds a URI whose escapes must stay as the shell stored them.
function rawParam(name) {
  for (const pair of rawQuery.split('&')) {
    const eq = pair.indexOf('=');
    if (eq > 0 && pair.substring(0, eq) === name)
      return pair.substring(eq + 1);
  }
  return null;
}
function flagParam(name) { return rawParam(name) === 'true'; }

if (flagParam('darkTheme'))
  document.documentElement.classList.add('dark');
if (rawParam('dir') === 'rtl')
  document.documentElement.dir = 'rtl';
if (rawParam('lang'))
  document.documentElement.lang = decodeURIComponent(rawParam('lang'));

// ---- the bridge to the shell ----

const bridge = window.chrome && window.chrome.webview;
function post(text) {
  if (bridge)
    bridge.postMessage(text);
  else
    console.log('no shell to post to:', text);
}
window.postMobileMessage = (msg) => post('MSG ' + msg);
window.postMobileError = (msg) => post('ERR ' + msg);
window.postMobileDebug = (msg) => post('DBG ' + msg);
const pendingCalls = new Map();
let nextCallId = 1;
window.postMobileCall = (msg) => new Promise((resolve) => {
  const id = nextCallId++;
  pendingCalls.set(id, resolve);
  post('CALL ' + id + ' ' + msg);
});
if (bridge) {
  bridge.addEventListener('message', (event) => {
    let data = event.data;
    if (typeof data === 'string') {
      try { data = JSON.parse(data); } catch (e) { return; }
    }
    if (data && typeof data.id === 'number' && pendingCalls.has(data.id)) {
      const resolve = pendingCalls.get(data.id);
      pendingCalls.delete(data.id);
      resolve(data.reply);
    }
  });
}
window.addEventListener('error', (event) => postMobileError('page: ' + event.message));

// Base64 to text (UTF-8); binary frames go through atob, which keeps the bytes.
window.b64d = (base64) => {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return new TextDecoder('utf-8').decode(bytes);
};

// ---- what the page shows ----

function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined)
    node.textContent = text;
  if (className)
    node.className = className;
  return node;
}

const page = window.ziraPage = {
  mode: flagParam('starterMode') ? 'start' : 'document',
  connected: false, // the server answered the handshake
  loaded: false,    // the document's status came
  modified: false,
  readOnly: false,  // the server lets this view only read: its keys and saves are not sent
  saving: false,
  saves: 0,         // saves that completed
  recovered: false, // the document is one recovered after a crash
  painted: 0,       // tiles drawn on the canvas
  lastTile: null,   // the last tile drawn: {header, base64} of its frame as it came
  errors: [],       // the server's error messages, in order
  // Set to an array by whoever times the page from the shell's side: each step of a key's road
  // (the key, the invalidation, the tile, its decoding, its drawing) adds [step, performance.now()].
  marks: null,
};
function mark(step) {
  if (page.marks)
    page.marks.push([step, performance.now()]);
}

// Percent-decoded text; text whose escapes are not UTF-8 stays as it is.
function decoded(text) {
  try { return decodeURIComponent(text); } catch (e) { return text; }
}
// A file address as the user knows it: the decoded path of its folder (with its host, if any);
// other addresses as they are.
function shownAddress(address) {
  if (!address || !address.startsWith('file://'))
    return address || '';
  const rest = address.substring('file://'.length);
  const slash = rest.indexOf('/');
  if (slash < 0)
    return address;
  const host = rest.substring(0, slash);
  const path = rest.substring(slash);
  return (host ? '//' + host : '') + decoded(path.substring(0, path.lastIndexOf('/')) || '/');
}
// The list's time ("2024-05-01T10:00:00.1234567Z", UTC) in the user's local form.
function shownTime(timestamp) {
  const at = Date.parse(String(timestamp || '').replace(/(\.\d{3})\d*Z$/, '$1Z'));
  if (Number.isNaN(at))
    return '';
  try {
    return new Date(at).toLocaleString(document.documentElement.lang || undefined);
  } catch (e) {
    return new Date(at).toLocaleString();
  }
}

// ======================================= start mode =======================================

function startPage() {
  document.title = 'Start';
  const root = element('div');
  root.id = 'start';
  root.append(element('h1', 'Tarveldesk'));
  const open = element('button', 'Open…');
  open.onclick = () => postMobileMessage('kemo .kemo:Open');
  const create = element('button', 'New text document');
  create.onclick = () => postMobileMessage('newdoc type=writer basename=Untitled');
  root.append(open, create, element('h2', 'Recent documents'));
  const list = element('ul');
  list.id = 'recent';
  root.append(list);
  document.body.append(root);

  postMobileCall('GETRECENTDOCS').then((reply) => {
    let entries = [];
    try { entries = JSON.parse(reply || '[]'); } catch (e) { postMobileError('GETRECENTDOCS: ' + e); }
    if (!entries.length)
      list.append(element('li', 'No recent documents', 'where'));
    for (const entry of entries) {
      const item = element('li');
      item.append(element('div', entry.name || shownAddress(entry.uri)),
                  element('div', shownAddress(entry.uri) + '  ' + shownTime(entry.timestamp),
                          'where'));
      item.onclick = () => postMobileMessage('opendoc file=' + encodeURIComponent(entry.uri));
      list.append(item);
    }
  });
}

// ===================================== document mode ======================================

const TilePixels = 256;
const TileTwips = 3840;
const TwipsPerPixel = TileTwips / TilePixels;

// Modifier bits of the engine's key codes and mouse events.
const ShiftBit = 0x1000;
const CtrlBit = 0x2000;
const AltBit = 0x4000;
function modifiersOf(event) {
  return (event.shiftKey ? ShiftBit : 0) | (event.ctrlKey || event.metaKey ? CtrlBit : 0) |
         (event.altKey ? AltBit : 0);
}

// `opened`: the document when the page fetched it itself (a remote document): {uri, name,
// upload}, with `upload` sending the saved copy back (a promise of an error sentence, or null);
// otherwise the query names it.
function documentPage(opened) {
  let fileUri = opened ? opened.uri : rawParam('file_path') || '';
  const nameOf = (uri) => decoded(uri.substring(uri.lastIndexOf('/') + 1));
  // The query holds the address encoded once more: its last segment is decoded for the query,
  // then for the address.
  let name = opened ? opened.name : decoded(nameOf(fileUri));
  document.title = name;

  const bar = element('div');
  bar.id = 'bar';
  const nameLabel = element('span', name, 'name');
  const stateLabel = element('span', 'Connecting…', 'state');
  const notice = element('span', 'Opened read-only', 'notice');
  notice.hidden = true;
  notice.title = 'Click to hide';
  notice.onclick = () => {
    notice.hidden = true;
    postMobileMessage('READONLYNOTICEDISMISSED');
  };
  const tools = element('span', undefined, 'tools');
  bar.append(nameLabel, stateLabel, notice, tools);
  const scroller = element('div');
  scroller.id = 'scroller';
  scroller.tabIndex = 0;
  const sheet = element('div');
  sheet.id = 'sheet';
  // The canvas covers only the part of the sheet in view: a canvas as tall as a long document
  // is past what the browser draws at all.
  const canvas = element('canvas');
  canvas.width = canvas.height = 0;
  const selectionLayer = element('div');
  selectionLayer.id = 'selection';
  const caret = element('div');
  caret.id = 'caret';
  sheet.append(canvas, selectionLayer, caret);
  scroller.append(sheet);
  const errors = element('div');
  errors.id = 'errors';
  const menu = element('div');
  menu.id = 'menu';
  document.body.append(bar, scroller, errors, menu);
  const context = canvas.getContext('2d');

  function setState(text) { stateLabel.textContent = text; }
  // Each error is said once: the same error again (one per key on a read-only document) adds
  // nothing.
  const shownErrors = new Set();
  function showError(text) {
    if (shownErrors.has(text))
      return;
    shownErrors.add(text);
    errors.style.display = 'block';
    errors.append(element('div', text));
  }

  // -- the connection --

  const socket = window.TheFakeWebSocket = {
    readyState: 0,
    send(text) { postMobileMessage(text); },
    onmessage(event) {
      try { receive(event.data); } catch (e) { postMobileError('handling a message: ' + e); }
    },
  };

  // The shell connects on HULLO, once its server listens; until the server answers the
  // handshake the page asks again now and then (a HULLO on a connected tab re-joins it).
  let helloTimer = null;
  function hello() {
    postMobileMessage('HULLO');
    socket.send('ziraclient 0.1');
    helloTimer = setTimeout(hello, 2000);
  }

  // -- tiles --

  let part = '0'; // the part the view shows (a sheet, a slide), as the status names it
  const width = { px: 0, twips: 0 };
  const height = { px: 0, twips: 0 };
  let nextTileId = 1;
  const wanted = new Map(); // "x,y" in twips -> id of the newest request for that tile
  // Tiles drawn, kept to draw again as the view moves: "x,y" -> {image, x, y (px), stale}. A
  // stale tile is still drawn until its new one comes, so that an edit does not flash.
  const tiles = new Map();
  // Where the canvas lies on the sheet, in pixels.
  const view = { left: 0, top: 0, width: 0, height: 0 };
  page.pendingTiles = () => wanted.size;
  page.view = () => ({ left: view.left, top: view.top, width: view.width, height: view.height });

  // The part of the sheet in view, in sheet pixels.
  function shownRect() {
    const top = Math.max(scroller.scrollTop, sheet.offsetTop) - sheet.offsetTop;
    const left = Math.max(scroller.scrollLeft, sheet.offsetLeft) - sheet.offsetLeft;
    const bottom = Math.min(scroller.scrollTop + scroller.clientHeight, sheet.offsetTop + height.px) -
                   sheet.offsetTop;
    const right = Math.min(scroller.scrollLeft + scroller.clientWidth, sheet.offsetLeft + width.px) -
                  sheet.offsetLeft;
    return { left: left, top: top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
  }

  function visibleArea() {
    const shown = shownRect();
    return {
      x: Math.round(shown.left * TwipsPerPixel), y: Math.round(shown.top * TwipsPerPixel),
      width: Math.round(shown.width * TwipsPerPixel), height: Math.round(shown.height * TwipsPerPixel),
    };
  }

  function drawTile(tile) {
    const x = tile.x - view.left;
    const y = tile.y - view.top;
    if (x >= view.width || y >= view.height || x + TilePixels <= 0 || y + TilePixels <= 0)
      return;
    context.clearRect(x, y, TilePixels, TilePixels);
    context.drawImage(tile.image, x, y);
  }

  // Puts the canvas over the part of the sheet in view and draws the tiles kept there.
  function placeCanvas() {
    const shown = shownRect();
    if (canvas.width !== shown.width || canvas.height !== shown.height) {
      canvas.width = shown.width;
      canvas.height = shown.height;
    } else if (shown.left === view.left && shown.top === view.top) {
      return;
    }
    Object.assign(view, shown);
    canvas.style.left = view.left + 'px';
    canvas.style.top = view.top + 'px';
    context.clearRect(0, 0, canvas.width, canvas.height);
    for (const tile of tiles.values())
      drawTile(tile);
  }

  // Lets go of the kept tiles farthest from the view once there are more than a few screens'.
  function forgetFarTiles() {
    const perScreen = Math.ceil((view.width + TilePixels) / TilePixels) *
                      Math.ceil((view.height + TilePixels) / TilePixels);
    const keep = 3 * perScreen + 16;
    if (tiles.size <= keep)
      return;
    const middle = view.top + view.height / 2;
    const byDistance = [...tiles.entries()].sort((a, b) =>
      Math.abs(a[1].y + TilePixels / 2 - middle) - Math.abs(b[1].y + TilePixels / 2 - middle));
    for (const [key] of byDistance.slice(keep))
      tiles.delete(key);
  }

  // Asks for every tile of the visible area (and the row below it) that is not drawn or stale.
  function requestTiles() {
    if (!page.loaded)
      return;
    const area = visibleArea();
    const bottom = Math.min(height.twips, area.y + area.height + TileTwips);
    const right = Math.min(width.twips, area.x + area.width);
    for (let y = Math.floor(area.y / TileTwips) * TileTwips; y < bottom; y += TileTwips) {
      for (let x = Math.floor(area.x / TileTwips) * TileTwips; x < right; x += TileTwips) {
        const key = x + ',' + y;
        const kept = tiles.get(key);
        if ((kept && !kept.stale) || wanted.has(key))
          continue;
        const id = nextTileId++;
        wanted.set(key, id);
        socket.send('tile nviewid=0 part=' + part + ' width=' + TilePixels + ' height=' + TilePixels +
                    ' tileposx=' + x + ' tileposy=' + y + ' tilewidth=' + TileTwips +
                    ' tileheight=' + TileTwips + ' id=' + id);
      }
    }
  }

  function sendVisibleArea() {
    const area = visibleArea();
    socket.send('clientvisiblearea x=' + area.x + ' y=' + area.y + ' width=' + area.width +
                ' height=' + area.height);
  }

  function invalidate(x, y, w, h) {
    // Whether the tile at (tx, ty), in twips, meets the area.
    const meets = (tx, ty) => tx < x + w && x < tx + TileTwips && ty < y + h && y < ty + TileTwips;
    for (const tile of tiles.values()) {
      if (meets(tile.x * TwipsPerPixel, tile.y * TwipsPerPixel))
        tile.stale = true;
    }
    // A request on its way may have been rendered before the change.
    for (const key of [...wanted.keys()]) {
      const [tx, ty] = key.split(',').map(Number);
      if (meets(tx, ty))
        wanted.delete(key);
    }
    requestTiles();
  }

  function tokenValue(line, name) {
    const match = new RegExp('(?:^|\\s)' + name + '=(\\S*)').exec(line);
    return match ? match[1] : null;
  }

  function receiveTile(frame) {
    mark('tile');
    const end = frame.indexOf('\n');
    const header = frame.substring(0, end);
    const wid = tokenValue(header, 'wid');
    // A tile counts as processed once it is drawn (or dropped): the server then sends the next.
    const processed = () => {
      if (wid !== null)
        socket.send('tileprocessed wids=' + wid);
    };
    const x = Number(tokenValue(header, 'tileposx'));
    const y = Number(tokenValue(header, 'tileposy'));
    const id = Number(tokenValue(header, 'id'));
    const key = x + ',' + y;
    // Only the answer to the newest request of a tile is drawn; a tile that came without an id
    // is not a PNG and is not ours to draw.
    if (tokenValue(header, 'id') === null || wanted.get(key) !== id) {
      processed();
      return;
    }
    // An image of a data address decodes in the page's own process, at its first drawing;
    // createImageBitmap of a Blob took the bytes through the browser's blob store first, which
    // cost about half a millisecond more a tile.
    const image = new Image();
    image.onload = () => {
      mark('decoded');
      if (wanted.get(key) !== id) {
        processed();
        return;
      }
      wanted.delete(key);
      const tile = { image: image, x: x / TwipsPerPixel, y: y / TwipsPerPixel, stale: false };
      tiles.set(key, tile);
      drawTile(tile);
      if (wanted.size === 0)
        releaseCaret();
      page.lastTile = { header: header, base64: btoa(frame) };
      ++page.painted;
      mark('drawn');
      processed();
      forgetFarTiles();
    };
    image.onerror = () => {
      wanted.delete(key);
      processed();
      postMobileError('tile ' + header + ': not a PNG image');
    };
    image.src = 'data:image/png;base64,' + btoa(frame.substring(end + 1));
  }

  // -- messages from the server --

  function receive(data) {
    if (data.startsWith('tile:')) {
      receiveTile(data);
      return;
    }
    const line = data.indexOf('\n') < 0 ? data : data.substring(0, data.indexOf('\n'));
    // Its JSON follows the colon without a blank.
    if (line.startsWith('filemode:')) {
      try {
        if (JSON.parse(line.substring(9)).readOnlyFile === true)
          notice.textContent = 'Opened read-only: its file cannot be written';
      } catch (e) { postMobileError('filemode: ' + e); }
      return;
    }
    const word = line.split(' ', 1)[0];
    const rest = line.substring(word.length + 1);
    switch (word) {
    case 'ziraserver':
      if (!page.connected) {
        page.connected = true;
        clearTimeout(helloTimer);
        setState('Loading…');
        socket.readyState = 1;
        socket.send('load url=' + fileUri);
      }
      break;
    case 'status:':
      onStatus(rest);
      break;
    case 'perm:':
      // Said once, whatever the view tries later; a tab whose user hid it does not show it again.
      if (rest === 'readonly' && !page.readOnly && !flagParam('readonlynoticedismissed'))
        notice.hidden = false;
      page.readOnly = rest === 'readonly';
      if (!page.readOnly)
        notice.hidden = true;
      break;
    case 'invalidatetiles:':
      mark('invalidation');
      if (rest.startsWith('EMPTY'))
        invalidate(0, 0, Infinity, Infinity);
      else if (tokenValue(rest, 'part') === part || tokenValue(rest, 'part') === '-1')
        invalidate(Number(tokenValue(rest, 'x')), Number(tokenValue(rest, 'y')),
                   Number(tokenValue(rest, 'width')), Number(tokenValue(rest, 'height')));
      break;
    case 'invalidatecursor:':
      onCursor(rest);
      break;
    case 'textselection:':
      onSelection(rest);
      break;
    case 'statechanged:':
      if (rest.startsWith('.kemo:ModifiedStatus=')) {
        const modified = rest.endsWith('=true');
        if (modified !== page.modified) {
          page.modified = modified;
          postMobileMessage('COMMANDSTATECHANGED ' + JSON.stringify(
            { commandName: '.kemo:ModifiedStatus', state: String(modified) }));
          showState();
        }
      }
      break;
    case 'kemocommandresult:':
      onCommandResult(rest);
      break;
    case 'saveas:':
      onSavedAs(rest);
      break;
    case 'recovered:':
      onRecovered(rest);
      break;
    case 'error:':
      page.errors.push(line);
      onError(line);
      break;
    case 'close:':
      showError('The document was closed by the server' +
                (rest.trim() ? ' (' + rest.trim() + ').' : '.'));
      break;
    }
  }

  function onError(line) {
    const cmd = tokenValue(line, 'cmd') || '';
    const kind = tokenValue(line, 'kind') || '';
    showError(describeError(line));
    if (!page.loaded && (cmd === 'load' || cmd === 'storage')) {
      setState('Not loaded');
    } else if (kind === 'readonly') {
      page.readOnly = true;
      showState();
    }
    // A refused save gets no command result: its end is this error, which said why.
    if (page.saving && (cmd === 'save' || cmd === 'storage' && kind.startsWith('save')))
      endSave(false, null);
  }

  function onStatus(json) {
    let status;
    try { status = JSON.parse(json); } catch (e) { postMobileError('status: ' + e); return; }
    if (status.selectedpart !== undefined && String(status.selectedpart) !== part) {
      part = String(status.selectedpart);
      tiles.clear();
    }
    const widthBefore = width.twips;
    width.twips = Number(status.width) || 0;
    height.twips = Number(status.height) || 0;
    width.px = Math.ceil(width.twips / TwipsPerPixel);
    height.px = Math.ceil(height.twips / TwipsPerPixel);
    // Rows of tiles stay what they were as the text grows or shrinks below them; another width
    // lays the whole text out anew.
    if (widthBefore !== width.twips)
      tiles.clear();
    sheet.style.width = width.px + 'px';
    sheet.style.height = height.px + 'px';
    if (!page.loaded) {
      page.loaded = true;
      scroller.focus();
    }
    showState();
    placeCanvas();
    sendVisibleArea();
    requestTiles();
  }

  // Set when a key or command may move the caret: the view then follows it.
  let followCaret = false;

  // The caret moves with the tiles that carry what moved it: placed at once, it would show a
  // frame of a caret past a glyph not drawn yet, and the glyph's own paint a frame later. Held
  // while tiles asked for are on their way, for at most HoldCaretMs.
  const HoldCaretMs = 100;
  let heldCaret = null;
  let holdTimer = null;
  function releaseCaret() {
    clearTimeout(holdTimer);
    const place = heldCaret;
    heldCaret = null;
    if (place)
      place();
  }

  function onCursor(json) {
    let cursor;
    try { cursor = JSON.parse(json); } catch (e) { return; }
    const [x, y, w, h] = String(cursor.rectangle || '').split(',').map((v) => Number(v));
    const place = () => placeCaret(x, y, h);
    if (wanted.size === 0) {
      heldCaret = null;
      place();
      return;
    }
    if (!heldCaret)
      holdTimer = setTimeout(releaseCaret, HoldCaretMs);
    heldCaret = place;
  }

  function placeCaret(x, y, h) {
    if (!(h > 0)) {
      caret.style.display = 'none';
      return;
    }
    const left = Math.round(x / TwipsPerPixel);
    const top = Math.round(y / TwipsPerPixel);
    const tall = Math.max(1, Math.round(h / TwipsPerPixel));
    caret.style.left = left + 'px';
    caret.style.top = top + 'px';
    caret.style.height = tall + 'px';
    caret.style.display = 'block';
    page.caret = { x: left, y: top, height: tall };
    if (followCaret) {
      followCaret = false;
      const viewTop = scroller.scrollTop - sheet.offsetTop;
      if (top < viewTop)
        scroller.scrollTop = top + sheet.offsetTop - 8;
      else if (top + tall > viewTop + scroller.clientHeight)
        scroller.scrollTop = top + tall + sheet.offsetTop + 8 - scroller.clientHeight;
    }
  }

  // The selection as the kit reports it: "x, y, width, height" boxes in twips, ";" between
  // them; none when nothing is selected.
  function onSelection(text) {
    selectionLayer.replaceChildren();
    const boxes = [];
    for (const box of text.split(';')) {
      const [x, y, w, h] = box.split(',').map((v) => Number(v));
      if (!(w > 0 && h > 0))
        continue;
      const shade = element('div');
      shade.style.left = Math.round(x / TwipsPerPixel) + 'px';
      shade.style.top = Math.round(y / TwipsPerPixel) + 'px';
      shade.style.width = Math.max(1, Math.round(w / TwipsPerPixel)) + 'px';
      shade.style.height = Math.max(1, Math.round(h / TwipsPerPixel)) + 'px';
      selectionLayer.append(shade);
      boxes.push([x, y, w, h]);
    }
    page.selection = boxes;
  }

  // -- saving and closing --

  let afterSave = null; // what a running save does when it ends: (ok) => ...
  // A save the server never answers ends as failed after this long, so that a close that
  // waits for it goes on.
  const SaveTimeoutMs = 60000;
  let saveTimer = null;
  let uploading = false; // a remote document's saved copy is on its way to its site
  let uploads = 0;

  function save(then) {
    if (page.saving)
      return false;
    page.saving = true;
    afterSave = then || null;
    showState();
    postMobileMessage('SAVESTARTED');
    socket.send('save dontTerminateEdit=1 dontSaveIfUnmodified=0');
    saveTimer = setTimeout(() => endSave(false, uploading ? 'its site did not answer'
                                                          : 'the server did not answer'),
                           SaveTimeoutMs);
    return true;
  }

  // `why`: what the user is told of a failure; null when it was told already. `message`: what
  // the shell is told when no close waits for the save.
  function endSave(ok, why, message) {
    // A remote document is saved once its site has the copy: the page stays saving meanwhile,
    // within the save's time limit, and a second answer of the server changes nothing.
    if (ok && opened) {
      if (!uploading) {
        uploading = true;
        const run = ++uploads;
        opened.upload().then((failure) => {
          // The time limit ended this save meanwhile.
          if (!uploading || run !== uploads)
            return;
          if (failure !== null)
            showError(failure);
          finishSave(failure === null, null, message);
        });
      }
      return;
    }
    finishSave(ok, why, message);
  }

  function finishSave(ok, why, message) {
    clearTimeout(saveTimer);
    uploading = false;
    page.saving = false;
    if (ok)
      ++page.saves;
    else if (why !== null)
      showError('The document could not be saved' + (why ? ': ' + why : '.'));
    showState();
    const then = afterSave;
    afterSave = null;
    if (then)
      then(ok);
    else
      postMobileMessage(message || (ok ? 'SAVECOMPLETED' : 'SAVEFAILED'));
  }

  // A recovered document: its save goes to its original as a save-as ("recovered: saved" once
  // written); when it cannot ("recovered: saveas"), the user chooses where it goes.
  function onRecovered(what) {
    if (what === '') {
      page.recovered = true;
    } else if (what === 'saved') {
      if (page.saving)
        endSave(true, null, 'RECOVEREDSAVED');
      else
        postMobileMessage('RECOVEREDSAVED');
    } else if (what === 'saveas' && page.saving) {
      clearTimeout(saveTimer);
      page.saving = false;
      afterSave = null;
      showState();
      postMobileMessage('kemo .kemo:SaveAs');
    }
  }

  function onCommandResult(json) {
    let result;
    try { result = JSON.parse(json); } catch (e) { return; }
    if (result.commandName !== '.kemo:Save' || !page.saving)
      return;
    endSave(result.success === true || result.success === 'true',
            result.result && result.result.value ? String(result.result.value) : '');
  }

  // Saved under another name: the tab goes on with that document, as the shell loads it. A
  // remote document's copy keeps its place.
  function onSavedAs(rest) {
    const url = tokenValue(rest, 'url');
    if (!url || opened)
      return;
    fileUri = url;
    name = nameOf(url);
    document.title = name;
    nameLabel.textContent = name;
    page.connected = false;
    page.loaded = false;
    page.modified = false;
    tiles.clear();
    wanted.clear();
    setState('Loading…');
    postMobileMessage('loaddocument url=' + url);
    socket.send('ziraclient 0.1');
  }

  function showState() {
    if (!page.loaded)
      return;
    setState(page.saving ? 'Saving…' : page.readOnly ? 'Read-only'
             : page.modified ? 'Modified' : 'Saved');
  }

  const map = {
    _listeners: new Map(),
    on(type, listener) {
      if (!this._listeners.has(type))
        this._listeners.set(type, []);
      this._listeners.get(type).push(listener);
    },
    fire(type, data) {
      for (const listener of this._listeners.get(type) || [])
        listener(data);
    },
    // The shell closes the tab: save first when there is something to keep.
    _saveAndClose() {
      if (!page.loaded || !page.modified || page.readOnly) {
        postMobileMessage('CLOSE_WINDOW');
        return;
      }
      // The close goes on when the save fails too: the page has said why, and a file that
      // cannot be written would otherwise hold its tab for good.
      const close = (ok) => {
        postMobileMessage(ok ? 'SAVECOMPLETED' : 'SAVEFAILED');
        postMobileMessage('CLOSE_WINDOW');
      };
      // A save already running closes the tab when it ends.
      if (!save(close))
        afterSave = close;
    },
    // The shell is about to discard this background view.
    _saveQuietlyForNativeHost() {
      if (!page.loaded || !page.modified || page.readOnly || !save())
        postMobileMessage('SAVECOMPLETED');
    },
    requestTabThumbnail() {
      if (!canvas.width || !canvas.height)
        return;
      const thumb = element('canvas');
      const scale = Math.min(1, 480 / canvas.width);
      const shown = Math.min(canvas.height, Math.round(canvas.width * 9 / 16));
      thumb.width = Math.max(1, Math.round(canvas.width * scale));
      thumb.height = Math.max(1, Math.round(shown * scale));
      const g = thumb.getContext('2d');
      g.fillStyle = '#fff';
      g.fillRect(0, 0, thumb.width, thumb.height);
      g.drawImage(canvas, 0, 0, canvas.width, shown, 0, 0, thumb.width, thumb.height);
      postMobileMessage('TABTHUMBNAIL ' + thumb.toDataURL('image/png'));
    },
  };
  map.on('saveascancelled', () => setState('Save As was cancelled'));
  window.app = { map: map };

  // -- commands: the bar, the menu and their keys --

  function engineCommand(command) {
    if (!page.loaded)
      return;
    followCaret = true;
    socket.send('kemo ' + command);
  }
  const commands = {
    open: { label: 'Open…', run: () => postMobileMessage('kemo .kemo:Open') },
    new: { label: 'New', run: () => postMobileMessage('newdoc type=writer basename=Untitled') },
    save: { label: 'Save', run: () => { if (page.loaded && !page.readOnly) save(); } },
    saveas: { label: 'Save As…', run: () => postMobileMessage('kemo .kemo:SaveAs') },
    print: { label: 'Print', run: () => postMobileMessage('PRINT') },
    close: { label: 'Close', run: () => postMobileMessage('kemo .kemo:CloseWin') },
    quit: { label: 'Quit', run: () => postMobileMessage('kemo .kemo:Quit') },
    cut: { label: 'Cut', run: () => engineCommand('.kemo:Cut') },
    copy: { label: 'Copy', run: () => engineCommand('.kemo:Copy') },
    paste: { label: 'Paste', run: () => engineCommand('.kemo:Paste') },
    selectall: { label: 'Select All', run: () => engineCommand('.kemo:SelectAll') },
    undo: { label: 'Undo', run: () => engineCommand('.kemo:Undo') },
    redo: { label: 'Redo', run: () => engineCommand('.kemo:Redo') },
  };
  page.run = (command) => commands[command].run();

  function commandButton(command) {
    const button = element('button', commands[command].label);
    button.dataset.command = command;
    // The keys stay with the document: a button does not take the focus.
    button.addEventListener('mousedown', (event) => event.preventDefault());
    button.addEventListener('click', () => {
      hideMenu();
      commands[command].run();
    });
    return button;
  }
  for (const command of ['open', 'new', 'save', 'saveas', 'print', 'close'])
    tools.append(commandButton(command));

  // The page's own menu in place of the browser's.
  for (const command of ['cut', 'copy', 'paste', 'selectall'])
    menu.append(commandButton(command));
  function hideMenu() { menu.style.display = 'none'; }
  document.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    if (!page.loaded || !scroller.contains(event.target))
      return;
    menu.style.display = 'flex';
    const x = Math.min(event.clientX, window.innerWidth - menu.offsetWidth - 2);
    const y = Math.min(event.clientY, window.innerHeight - menu.offsetHeight - 2);
    menu.style.left = Math.max(0, x) + 'px';
    menu.style.top = Math.max(0, y) + 'px';
  });
  document.addEventListener('mousedown', (event) => {
    if (!menu.contains(event.target))
      hideMenu();
  }, true);

  // Keys with Ctrl (or the system's command key) that the page takes, by their letter; the
  // rest, and every function key, stay with the shell.
  const CtrlKeys = {
    s: (shift) => shift ? 'saveas' : 'save', o: () => 'open', n: () => 'new', p: () => 'print',
    w: () => 'close', q: () => 'quit', a: () => 'selectall', c: () => 'copy', x: () => 'cut',
    v: () => 'paste', z: (shift) => shift ? 'redo' : 'undo', y: () => 'redo',
  };

  // -- the keyboard --

  const Keys = {
    Enter: [13, 1280], Backspace: [8, 1283], Delete: [0, 1286], Tab: [9, 1282],
    ArrowDown: [0, 1024], ArrowUp: [0, 1025], ArrowLeft: [0, 1026], ArrowRight: [0, 1027],
    Home: [0, 1028], End: [0, 1029],
  };
  function sendKey(charCode, keyCode) {
    followCaret = true;
    socket.send('key type=input char=' + charCode + ' key=' + keyCode);
    socket.send('key type=up char=' + charCode + ' key=' + keyCode);
  }
  // The command a key stands for, or none.
  function commandOfKey(event) {
    const ctrl = event.ctrlKey || event.metaKey;
    if (event.key === 'Insert' && ctrl && !event.shiftKey)
      return 'copy';
    if (event.key === 'Insert' && event.shiftKey && !ctrl)
      return 'paste';
    if (event.key === 'Delete' && event.shiftKey && !ctrl)
      return 'cut';
    if (!ctrl || event.altKey)
      return null;
    const pick = CtrlKeys[event.key.toLowerCase()];
    return pick ? pick(event.shiftKey) : null;
  }
  document.addEventListener('keydown', (event) => {
    mark('keydown');
    if (event.isComposing)
      return;
    if (event.key === 'Escape')
      hideMenu();
    const command = commandOfKey(event);
    if (command) {
      event.preventDefault();
      commands[command].run();
      return;
    }
    // A read-only view's keys would each come back refused.
    if (!page.loaded || page.readOnly || event.altKey)
      return;
    const ctrl = event.ctrlKey || event.metaKey;
    if (Keys[event.key]) {
      // Ctrl+Tab is the shell's (it goes to the next tab).
      if (event.key === 'Tab' && ctrl)
        return;
      event.preventDefault();
      sendKey(Keys[event.key][0], Keys[event.key][1] | modifiersOf(event));
    } else if (!ctrl && [...event.key].length === 1) {
      event.preventDefault();
      sendKey(event.key.codePointAt(0), 0);
    }
  });

  let scrollPending = false;
  function onViewChanged() {
    if (scrollPending || !page.loaded)
      return;
    scrollPending = true;
    requestAnimationFrame(() => {
      scrollPending = false;
      placeCanvas();
      sendVisibleArea();
      requestTiles();
    });
  }

  // -- the mouse --

  // The point of a mouse event in the document's twips, held inside the sheet.
  function pointOf(event) {
    const box = sheet.getBoundingClientRect();
    const x = Math.min(Math.max(event.clientX - box.left, 0), width.px);
    const y = Math.min(Math.max(event.clientY - box.top, 0), height.px);
    return [Math.round(x * TwipsPerPixel), Math.round(y * TwipsPerPixel)];
  }
  function sendMouse(type, event, count) {
    const [x, y] = pointOf(event);
    socket.send('mouse type=' + type + ' x=' + x + ' y=' + y + ' count=' + count +
                ' buttons=1 modifier=' + modifiersOf(event));
  }
  // A press of the first button on the sheet places the caret (a second and third click
  // select the word and the paragraph); moving with it held drags the selection's end, also
  // outside the sheet, until it is let go.
  let dragging = false;
  let pendingMove = null;
  sheet.addEventListener('mousedown', (event) => {
    if (!page.loaded || event.button !== 0)
      return;
    event.preventDefault();
    scroller.focus({ preventScroll: true });
    dragging = true;
    pendingMove = null;
    sendMouse('buttondown', event, Math.max(1, event.detail));
  });
  window.addEventListener('mousemove', (event) => {
    if (!dragging)
      return;
    // One move a frame is as much as anyone sees.
    if (!pendingMove)
      requestAnimationFrame(() => {
        if (dragging && pendingMove)
          sendMouse('move', pendingMove, 1);
        pendingMove = null;
      });
    pendingMove = event;
  });
  window.addEventListener('mouseup', (event) => {
    if (!dragging || event.button !== 0)
      return;
    dragging = false;
    pendingMove = null;
    sendMouse('buttonup', event, Math.max(1, event.detail));
  });

  scroller.addEventListener('scroll', onViewChanged);
  window.addEventListener('resize', onViewChanged);

  hello();
}

// An error message of the server as a sentence for the user: what failed, and the server's
// own explanation where it gave one, without the protocol's words.
function describeError(line) {
  const value = (name) => {
    const match = new RegExp('(?:^|\\s)' + name + '=(\\S*)').exec(line);
    return match ? match[1] : '';
  };
  const cmd = value('cmd');
  const kind = value('kind');
  let detail = value('errordetail') || value('detail');
  try { detail = decodeURIComponent(detail); } catch (e) { /* shown as it came */ }
  const withDetail = (what) => what + (detail ? ': ' + detail : '.');
  if (kind.startsWith('passwordrequired'))
    return 'The document is protected by a password.';
  if (kind === 'wrongpassword')
    return 'The password is not right.';
  if (kind === 'readonly')
    return 'This document is read-only: it cannot be changed or saved here.';
  if (kind === 'toolarge')
    return 'That was too large to take at once.';
  if (cmd === 'load' || cmd === 'storage' && kind === 'loadfailed' || cmd === 'internal')
    return withDetail('The document could not be opened (it may be missing or unreadable)');
  if (cmd === 'save' || cmd === 'saveas' || cmd === 'storage' && kind.startsWith('save'))
    return withDetail('The document could not be saved');
  if (kind === 'notallowed' || kind === 'notpermitted')
    return 'That is not allowed for this document.';
  return withDetail('Something went wrong');
}

// ==================================== remote documents ====================================

// In an integrator's editor frame (the shell set `vadoRemotePage`) the page fetches the document
// from the integrator itself, at the address the editor form gave (its WOPISrc) with the form's
// access token, and hands it to the shell, which keeps a local copy and serves it as it serves a
// file. After each save the copy goes back to the integrator.
function remotePage() {
  const remote = window.vadoRemotePage;
  page.remote = { state: 'fetching', name: null, copy: null, uploads: 0 };
  const status = element('div', 'Opening the document…');
  status.id = 'remote';
  document.body.append(status);
  // One sentence for the user; the token and the addresses stay out of it.
  const fail = (sentence) => {
    page.remote.state = 'failed';
    page.errors.push(sentence);
    status.className = 'error';
    status.textContent = sentence;
    postMobileError('remote document: ' + sentence);
  };

  let source = null;
  try {
    source = new URL(decoded(rawParam('WOPISrc') || ''));
    if (source.protocol !== 'https:' && source.protocol !== 'http:')
      source = null;
  } catch (e) { source = null; }
  if (!source) {
    fail('The editor form does not say where the document is.');
    return;
  }
  // The integrator's address of the file's information ('') or of its contents ('/contents').
  const address = (suffix) => {
    const url = new URL(source.href);
    url.pathname = url.pathname.replace(/\/$/, '') + suffix;
    url.searchParams.set('access_token', remote.accessToken || '');
    return url.href;
  };
  // A request to the integrator: its answer when it is ok; otherwise it throws the sentence
  // that says what went wrong.
  const request = (url, options, what) =>
    fetch(url, Object.assign({ credentials: 'omit', cache: 'no-store' }, options)).then(
      (response) => {
        if (!response.ok)
          throw new Error(what + ' (its site answered ' + response.status + ').');
        return response;
      },
      () => { throw new Error(what + ': its site could not be reached.'); });

  const toBase64 = (bytes) => {
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    return btoa(text);
  };
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

  // The saved copy, read back from the shell, to the integrator: null, or why it failed.
  const upload = () =>
    postMobileCall('readLocalDocBytes []').then((base64) => {
      // "" is the shell's failure: an empty upload would empty the integrator's file.
      let bytes = null;
      try { bytes = base64 ? fromBase64(base64) : null; } catch (e) { bytes = null; }
      if (!bytes)
        throw new Error('The saved document could not be read back.');
      return request(address('/contents'), {
        method: 'POST', body: bytes,
        headers: { 'X-WOPI-Override': 'PUT', 'Content-Type': 'application/octet-stream' },
      }, 'The document could not be sent back to its site');
    }).then(() => {
      ++page.remote.uploads;
      return null;
    }, (error) => error.message);

  const what = 'The document could not be fetched';
  request(address(''), {}, what)
    .then((response) => response.json().catch(() => {
      throw new Error(what + ': its site did not describe it.');
    }))
    .then((info) => {
      const name = info && typeof info.BaseFileName === 'string' ? info.BaseFileName : '';
      if (!name)
        throw new Error(what + ': its site gave no name for it.');
      page.remote.name = name;
      return request(address('/contents'), {}, what)
        .then((response) => response.arrayBuffer().catch(() => {
          throw new Error(what + ': its site could not be reached.');
        }))
        .then((contents) => [name, new Uint8Array(contents)]);
    })
    .then(([name, bytes]) => {
      page.remote.state = 'copying';
      return postMobileCall('writeRemoteDocFile ' + JSON.stringify([name, toBase64(bytes)]))
        .then((path) => {
          if (!path)
            throw new Error('The document could not be opened: its copy here could not be written.');
          return [name, path];
        });
    })
    .then(([name, path]) => {
      page.remote.state = 'open';
      page.remote.copy = path;
      status.remove();
      // The shell serves the copy as a file: its address as the shell makes one.
      const segments = path.replace(/\\/g, '/').split('/').map(encodeURIComponent);
      const uri = 'file://' + (path.startsWith('/') ? '' : '/') + segments.join('/');
      documentPage({ uri: uri, name: name, upload: upload });
    })
    .catch((error) => fail(error.message));
}

if (page.mode === 'start')
  startPage();
else if (window.vadoRemotePage)
  remotePage();
else
  documentPage();
