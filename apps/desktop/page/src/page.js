// The launcher page: its views, the source of the list, settings, updates and
// onboarding. The page keeps no state of the program: it asks for everything
// through the bridge's commands. The clock and the storage are handed in.
import { AccountDialog } from './account-dialog.js';
import { ConnectionDialog } from './connection-dialog.js';
import { errorText } from './dom.js';
import { drawIcons } from './icons.js';
import { ComputerList } from './list.js';
import { SavedConnections } from './saved.js';
import { drawPermissions, SettingsView } from './settings-view.js';
import { Updates } from './updates.js';

const SETTINGS_POLL_MS = 2000;
const CLOUD_LIST_POLL_MS = 20000;

export function readConnection(storage) {
  try {
    return storage.get('connection') === 'tailscale' ? 'tailscale' : 'cloud';
  } catch {
    return 'cloud';
  }
}

export class Page {
  // env: { window, document, bridge, clock, storage }
  constructor(env) {
    this.win = env.window;
    this.doc = env.document;
    this.bridge = env.bridge;
    this.clock = env.clock;
    this.storage = env.storage;
    this.source = 'cloud';
    this.sourceChosen = false;
    this.email = '';
    this.settings = null;
    this.settingsNumber = 0;
    this.updates = new Updates();
    this.modals = new Set();
    this.timers = [];
    this.stopListening = [];
  }

  $(id) {
    return this.doc.getElementById(id);
  }

  invoke(command, args = {}) {
    return this.bridge.invoke(command, args);
  }

  log(text) {
    this.win.console?.warn?.(text);
  }

  async start() {
    drawIcons(this.doc);
    this.source = readConnection(this.storage);
    this.saved = new SavedConnections(this.storage);
    this.list = new ComputerList(this);
    this.settingsView = new SettingsView(this);
    this.accountDialog = new AccountDialog(this);
    this.connectionDialog = new ConnectionDialog(this);
    this.bind();
    const status = this.accountDialog.sendStatus();

    await this.fetchSettings();
    if (this.settings && !this.settings.onboarded) this.showOnboarding(true);
    try {
      const pending = await this.invoke('take_pending_page');
      if (pending) this.showView(pending);
    } catch (error) {
      this.log(`take_pending_page: ${errorText(error)}`);
    }
    await status.catch(() => {});
    this.selectSource(this.source, { force: true });
  }

  stop() {
    this.list.stop();
    for (const timer of this.timers) this.clock.clearInterval(timer);
    for (const stop of this.stopListening) stop();
    this.timers = [];
    this.stopListening = [];
  }

  bind() {
    const $ = (id) => this.$(id);
    for (const button of $('source-picker').querySelectorAll('[data-source]')) {
      button.addEventListener('click', () => this.selectSource(button.dataset.source));
    }
    $('new-connection').addEventListener('click', () => this.connectionDialog.openNew(this.source));
    $('account-button').addEventListener('click', () => this.accountDialog.open());
    $('welcome-sign-in').addEventListener('click', () => this.accountDialog.open());
    $('refresh-button').addEventListener('click', () => this.list.refresh());
    $('settings-button').addEventListener('click', () => this.showView('settings'));
    $('update-banner-button').addEventListener('click', () => this.install());
    $('update-button').addEventListener('click', () => {
      if (this.updates.offer) this.install();
      else this.check();
    });
    $('onboarding-skip').addEventListener('click', () => this.finishOnboarding());
    $('onboarding-continue').addEventListener('click', () => this.finishOnboarding());

    const input = $('address-input');
    input.addEventListener('input', () => {
      $('address-connect').disabled = !input.value.trim();
      $('address-error').textContent = '';
    });
    $('address-bar').addEventListener('submit', async (event) => {
      event.preventDefault();
      const address = input.value.trim();
      if (!address) return;
      if (await this.connect(null, address)) {
        input.value = '';
        $('address-connect').disabled = true;
      }
    });

    this.doc.addEventListener('keydown', (event) => this.onKey(event));
    this.win.addEventListener('focus', () => this.fetchSettings());
    this.stopListening.push(
      this.bridge.listen('update-available', (version) => {
        this.updates.offer = typeof version === 'string' ? version : String(version ?? '');
        this.drawUpdates();
      }),
      this.bridge.listen('show', (view) => this.showView(view)),
      this.bridge.listen('settings-changed', () => this.fetchSettings()),
    );
    this.timers.push(
      this.clock.setInterval(() => {
        if (!this.$('settings-view').hidden || !this.$('onboarding').hidden) this.fetchSettings();
      }, SETTINGS_POLL_MS),
      this.clock.setInterval(() => {
        if (this.doc.visibilityState === 'visible' && !this.$('list-view').hidden
          && this.source === 'cloud' && this.email) this.list.refresh();
      }, CLOUD_LIST_POLL_MS),
    );
  }

  onKey(event) {
    if (event.key !== 'Escape') return;
    const modal = [...this.modals].pop();
    if (modal) {
      event.preventDefault();
      modal.escape();
      return;
    }
    if (!this.$('settings-view').hidden) {
      event.preventDefault();
      this.showView('list');
    }
  }

  setModal(modal, open) {
    if (open) this.modals.add(modal);
    else this.modals.delete(modal);
    const blocked = this.modals.size > 0;
    this.$('page').inert = blocked;
    this.$('onboarding').inert = blocked;
  }

  // "settings" shows Settings; any other name shows the list.
  showView(name) {
    const settings = name === 'settings';
    this.$('settings-view').hidden = !settings;
    this.$('list-view').hidden = settings;
    if (settings) this.fetchSettings();
  }

  selectSource(source, { force = false, refresh = false } = {}) {
    if (source === this.source && this.sourceChosen && !force) {
      if (refresh) this.list.refresh();
      return;
    }
    this.source = source;
    this.sourceChosen = true;
    try {
      this.storage.set('connection', source);
    } catch {
      // The choice then lasts for this page only.
    }
    for (const button of this.$('source-picker').querySelectorAll('[data-source]')) {
      button.setAttribute('aria-pressed', String(button.dataset.source === source));
    }
    this.$('address-bar').hidden = source !== 'tailscale';
    this.$('address-error').textContent = '';
    this.list.refresh();
  }

  // The signed-in account's e-mail, as the account dialog last learned it.
  setEmail(email) {
    this.email = email || '';
    this.$('account-button').hidden = !(this.source === 'cloud' && this.email);
  }

  addressText() {
    return this.$('address-input').value;
  }

  async connect(name, address) {
    try {
      await this.invoke('connect', { name, address });
      return true;
    } catch (error) {
      this.$('address-error').textContent = errorText(error);
      return false;
    }
  }

  async fetchSettings() {
    const number = ++this.settingsNumber;
    let settings;
    try {
      settings = await this.invoke('get_settings');
    } catch (error) {
      this.log(`get_settings: ${errorText(error)}`);
      return;
    }
    if (number !== this.settingsNumber || !settings) return;
    this.settings = settings;
    this.settingsView.draw(settings);
    drawPermissions(this, this.$('onboarding').querySelector('[data-permissions]'), settings, true);
    this.drawUpdates();
  }

  showOnboarding(shown) {
    this.$('onboarding').hidden = !shown;
    if (shown) this.$('onboarding-continue').focus();
  }

  async finishOnboarding() {
    try {
      await this.invoke('finish_onboarding');
    } catch (error) {
      this.log(`finish_onboarding: ${errorText(error)}`);
    }
    this.showOnboarding(false);
  }

  drawUpdates() {
    const banner = this.updates.banner();
    this.$('update-banner').hidden = !banner.shown;
    this.$('update-banner-text').textContent = banner.text;
    this.$('update-banner-button').hidden = !banner.buttonShown;
    const inSettings = this.updates.settings(this.settings);
    this.$('update-status').textContent = inSettings.status;
    this.$('update-button').textContent = inSettings.button;
    this.$('update-button').disabled = inSettings.disabled;
  }

  async check() {
    const updates = this.updates;
    updates.checking = true;
    updates.status = 'Checking…';
    this.drawUpdates();
    try {
      const answer = await this.invoke('check_updates');
      if (answer?.available) updates.offer = answer.available;
      updates.status = answer?.status ?? null;
    } catch (error) {
      updates.status = errorText(error);
    }
    updates.checking = false;
    this.drawUpdates();
  }

  async install() {
    const updates = this.updates;
    if (updates.installing) return;
    updates.installing = true;
    updates.step = 'Downloading the update…';
    this.drawUpdates();
    try {
      await this.invoke('install_update');
      updates.step = null;
    } catch (error) {
      updates.step = `Update failed: ${errorText(error)}`;
    }
    updates.installing = false;
    this.drawUpdates();
  }
}

export function startPage(env) {
  const page = new Page(env);
  page.ready = page.start();
  return page;
}
