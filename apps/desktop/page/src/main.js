// The page's entry in the web view: the real clock, the web view's local
// storage and the shell's bridge.
import { startPage } from './page.js';

const clock = {
  now: () => Date.now(),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (id) => window.clearInterval(id),
};

// Reaching localStorage itself may throw (storage switched off), so every
// use goes through here; a failure then counts as storage that can't be read.
const storage = {
  get: (key) => window.localStorage.getItem(key),
  set: (key, value) => window.localStorage.setItem(key, value),
};

startPage({ window, document, bridge: window.vornBridge, clock, storage });
