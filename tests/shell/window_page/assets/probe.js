// Test page of the WebKitGTK window: speaks the bridge's messages directly
// and reports what it saw through SetLanguage, whose stored value the test
// reads back from the sandbox's settings file.
'use strict';

const post = (message) => window.webkit.messageHandlers.lumora.postMessage(JSON.stringify(message));
const pending = new Map();
const events = [];
let nextId = 1;

window.__lumoraReceive = (text) => {
  const message = JSON.parse(text);
  if ('event' in message) {
    events.push(message);
    return;
  }
  const call = pending.get(message.id);
  if (!call) return;
  pending.delete(message.id);
  if ('error' in message) call.reject(new Error(message.error));
  else call.resolve(message.result);
};

const call = (method, ...args) =>
  new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    post({ id, method, args });
  });

const report = (tag, value) => call('SetLanguage', tag + ':' + JSON.stringify(value));

// While this script runs the first load cannot finish, and the window must
// stay hidden: the test sees it no sooner than this after the start.
for (const until = Date.now() + 3000; Date.now() < until; );

window.addEventListener('load', async () => {
  const result = {};
  result.path = await call('GetBestInstallPath');
  result.missing = (await fetch('./assets/missing.js')).status;
  result.icon = (await fetch('./src/assets/logo.png')).status;
  const blob = await fetch('./assets/blob');
  result.blobType = blob.headers.get('content-type');
  result.blobSize = (await blob.arrayBuffer()).byteLength;
  try {
    await call('NoSuchMethod');
    result.noSuchMethod = 'answered';
  } catch (e) {
    result.noSuchMethod = e.message;
  }
  const before = events.length;
  await call('StartInstall', {});
  result.events = events.slice(before).map((e) => e.event + '=' + e.data.progress + e.data.err);
  result.size = [window.innerWidth, window.innerHeight];
  // What a page led astray would try: the shell and the page's policy refuse it.
  result.windowOpen = window.open('https://evil.example/') === null ? 'refused' : 'opened';
  const inline = document.createElement('script');
  inline.textContent = 'window.inlineRan = true';
  document.head.appendChild(inline);
  result.inlineScript = window.inlineRan ? 'ran' : 'blocked';
  try {
    eval('1');
    result.eval = 'ran';
  } catch (e) {
    result.eval = 'blocked';
  }
  result.notifications = await Notification.requestPermission();
  await report('probe', result);
  // A navigation elsewhere is cancelled: the page stays and says so.
  location.href = 'https://evil.example/';
  setTimeout(() => report('stayed', location.href), 1000);
});

// The drag strip: once the pointer moves with the primary button held.
let pressed = false;
const strip = document.getElementById('drag');
strip.addEventListener('mousedown', (e) => { pressed = e.button === 0; });
window.addEventListener('mouseup', () => { pressed = false; });
strip.addEventListener('mousemove', (e) => {
  if (pressed && (e.buttons & 1)) {
    pressed = false;
    post({ shell: 'drag' });
  }
});

document.getElementById('measure').addEventListener('click', () => {
  report('measure', { size: [window.innerWidth, window.innerHeight], ratio: window.devicePixelRatio });
});

document.getElementById('browse').addEventListener('click', () => {
  call('SelectInstallDir').then(
    (folder) => report('browse', { folder }),
    (e) => report('browse', { error: e.message }),
  );
});

document.getElementById('quit').addEventListener('click', () => post({ shell: 'quit' }));
