// Runs the real page markup and script in jsdom, with the bridge scripted by
// the test, a manual clock and an in-memory local storage.
import { readFileSync } from 'node:fs';
import { JSDOM } from 'jsdom';
import { startPage } from '../src/page.js';

const html = readFileSync(new URL('../src/index.html', import.meta.url), 'utf8');

// Lets every pending promise and its follow-ups run.
export async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

export class ManualClock {
  constructor() {
    this.time = 1_000_000;
    this.timers = new Map();
    this.nextId = 1;
  }

  now() {
    return this.time;
  }

  setInterval(fn, ms) {
    const id = this.nextId++;
    this.timers.set(id, { fn, ms, at: this.time + ms });
    return id;
  }

  clearInterval(id) {
    this.timers.delete(id);
  }

  // Moves time on, running each timer when it falls due, in order.
  async advance(ms) {
    const end = this.time + ms;
    for (;;) {
      let next = null;
      for (const [id, timer] of this.timers) {
        if (timer.at <= end && (!next || timer.at < next.timer.at)) next = { id, timer };
      }
      if (!next) break;
      this.time = next.timer.at;
      next.timer.at += next.timer.ms;
      next.timer.fn();
      await settle();
    }
    this.time = end;
    await settle();
  }
}

export class MemoryStorage {
  constructor(entries = {}, { unreadable = false, unwritable = false } = {}) {
    this.map = new Map(Object.entries(entries));
    this.unreadable = unreadable;
    this.unwritable = unwritable;
  }

  get(key) {
    if (this.unreadable) throw new Error('SecurityError: storage is off');
    return this.map.has(key) ? this.map.get(key) : null;
  }

  set(key, value) {
    if (this.unwritable) throw new Error('QuotaExceededError');
    this.map.set(key, String(value));
  }
}

// A promise the test settles when it wants to.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const SETTINGS = {
  micEnabled: true, micDevice: null, devices: [], defaultInput: null, systemKeys: true,
  clipboard: true, hostSound: true, files: true, filesDir: null, accessibility: true,
  microphone: 'authorized', version: '0.6.27', build: 27, updates: null, onboarded: true,
  log: '/home/user/.local/state/Vorn Desktop/Logs/VornDesktop.log',
};

export function accountReply(fields = {}) {
  return {
    server: 'https://cloud.vorn.example', name: 'studio-pc', email: null, message: null,
    oauth: { providers: [], open_signup: false }, ...fields,
  };
}

// The bridge: each command answers through the test's handler (a value, a
// promise, or a thrown string for a rejection); every call is recorded.
export class ScriptedBridge {
  constructor(handlers) {
    this.handlers = { ...handlers };
    this.calls = [];
    this.listeners = new Map();
  }

  invoke(command, args) {
    this.calls.push({ command, args });
    const handler = this.handlers[command];
    if (!handler) return Promise.reject(`no handler for ${command}`);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  listen(event, handler) {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler);
    this.listeners.set(event, set);
    return () => set.delete(handler);
  }

  emit(event, payload) {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  callsOf(command) {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }
}

export async function openPage({ handlers = {}, storage = new MemoryStorage(), settings = {}, account } = {}) {
  const dom = new JSDOM(html, { pretendToBeVisual: true, url: 'https://launcher.invalid/' });
  const { window } = dom;
  const currentSettings = { ...SETTINGS, ...settings };
  const bridge = new ScriptedBridge({
    get_settings: () => currentSettings,
    set_setting: () => null,
    take_pending_page: () => null,
    finish_onboarding: () => null,
    cloud_account: () => account ?? accountReply(),
    list_computers: () => ({ computers: [], error: null }),
    connect: () => null,
    tailscale_address: ({ host, port }) => (host.includes(':') ? host : `${host}:${port ?? 7400}`),
    open_cloud_setup: () => null,
    check_updates: () => ({ status: 'Vorn Desktop 0.6.27 is up to date.' }),
    install_update: () => null,
    choose_files_dir: () => null,
    show_log: () => null,
    request_permission: () => null,
    wake_computer: () => 'Wake request sent.',
    ...handlers,
  });
  const clock = new ManualClock();
  const page = startPage({ window, document: window.document, bridge, clock, storage });
  await page.ready;
  await settle();
  const doc = window.document;
  const $ = (id) => doc.getElementById(id);
  return {
    page, dom, window, doc, bridge, clock, storage, settings: currentSettings, $,
    async click(element) {
      element.click();
      await settle();
    },
    async type(input, value) {
      input.value = value;
      input.dispatchEvent(new window.Event('input', { bubbles: true }));
      await settle();
    },
    async submit(form) {
      form.requestSubmit();
      await settle();
    },
    async key(key) {
      doc.dispatchEvent(new window.KeyboardEvent('keydown', { key, bubbles: true }));
      await settle();
    },
    rows() {
      return [...$('computers').children].map((item) => ({
        name: item.querySelector('.row-name').textContent,
        status: item.querySelector('.status-text').textContent,
        state: [...item.classList].find((c) => c.startsWith('state-')).slice('state-'.length),
        tags: [...item.querySelectorAll('.chip')].map((chip) => chip.textContent),
        note: item.querySelector('.wake-note')?.textContent ?? null,
        action: item.querySelector('button[data-action="connect"], button[data-action="wake"]')?.textContent ?? null,
        actionDisabled: item.querySelector('button[data-action="connect"], button[data-action="wake"]')?.disabled ?? null,
        edit: Boolean(item.querySelector('button[data-action="edit"]')),
        title: item.title,
        icon: item.querySelector('.row-icon svg'),
        node: item,
      }));
    },
    close() {
      page.stop();
      window.close();
    },
  };
}

// One Tailscale row as the program gives it; fields override.
export function computer(fields) {
  const ip = fields.ip ?? '100.64.0.1';
  return {
    name: 'mac', ip, os: 'macOS', online: true, isThisMac: false, runsHost: true, hostName: 'mac',
    address: `${ip}:7400`, status: `Ready · ${ip}`, asleep: false, canWake: false,
    atLoginWindow: false, fileVault: false, ...fields,
  };
}
