// Settings and onboarding: both draw from the latest settings object.
import { button, el, errorText } from './dom.js';

const PERMISSIONS = [
  {
    kind: 'accessibility',
    label: 'Accessibility',
    granted: (s) => s.accessibility === true,
    denied: (s) => s.accessibility !== true,
    explain: (granted) => (granted
      ? 'System shortcuts can go to the Mac you control.'
      : 'Without it, ⌘Tab and ⌘Space stay on this Mac.'),
  },
  {
    kind: 'microphone',
    label: 'Microphone',
    granted: (s) => s.microphone === 'authorized',
    denied: (s) => s.microphone === 'denied',
    explain: (granted) => (granted
      ? 'Your microphone can be sent while a session needs it.'
      : 'Needed to send your microphone.'),
  },
];

// What each container last drew, so that the settings fetched every 2 s
// rebuild the rows (and drop the focus of a button in them) only when
// something they show has changed.
const drawnPermissions = new WeakMap();

// The rows of the two system permissions, in Settings (pills always shown)
// or in onboarding (pills only once granted).
export function drawPermissions(page, container, settings, pillsOnlyWhenGranted) {
  const shown = JSON.stringify(PERMISSIONS.map((permission) => [permission.granted(settings), permission.denied(settings)]));
  if (drawnPermissions.get(container) === shown) return;
  drawnPermissions.set(container, shown);
  const doc = page.doc;
  const rows = PERMISSIONS.map((permission) => {
    const granted = permission.granted(settings);
    const denied = permission.denied(settings);
    const row = el(doc, 'div', `permission ${granted ? 'granted' : 'missing'}`);
    row.dataset.kind = permission.kind;
    const text = el(doc, 'div', 'permission-text');
    const head = el(doc, 'div', 'permission-head');
    head.append(el(doc, 'span', 'permission-name', permission.label));
    if (granted || !pillsOnlyWhenGranted) {
      const pill = granted ? 'Allowed' : denied ? 'Not allowed' : 'Not asked yet';
      head.append(el(doc, 'span', `pill ${granted ? 'ok' : 'no'}`, pill));
    }
    text.append(head, el(doc, 'p', 'explain', permission.explain(granted)));
    row.append(text);
    if (!granted) {
      const deniedMic = permission.kind === 'microphone' && denied;
      const allow = button(doc, 'button small', deniedMic ? 'Open Settings…' : 'Allow…');
      allow.addEventListener('click', () => {
        page.invoke('request_permission', { kind: permission.kind })
          .catch(() => {})
          .then(() => page.fetchSettings());
      });
      row.append(allow);
    }
    return row;
  });
  container.replaceChildren(...rows);
}

export class SettingsView {
  constructor(page) {
    this.page = page;
    const $ = (id) => page.doc.getElementById(id);
    this.root = $('settings-view');
    this.ui = {
      mic: $('mic-list'), filesDir: $('files-dir'), version: $('version'), log: $('log-path'),
      permissions: this.root.querySelector('[data-permissions]'),
    };
    this.switches = [...this.root.querySelectorAll('input[data-setting]')];
    this.micDrawn = null;          // the options the list shows, as text
    for (const input of this.switches) {
      input.addEventListener('change', () => this.change(input.dataset.setting, input.checked));
    }
    this.ui.mic.addEventListener('change', () => this.change('micDevice', this.ui.mic.value || null));
    $('choose-files-dir').addEventListener('click', () => {
      page.invoke('choose_files_dir', {}).catch(() => {}).then(() => page.fetchSettings());
    });
    $('show-log').addEventListener('click', () => page.invoke('show_log', {}).catch(() => {}));
    $('settings-back').addEventListener('click', () => page.showView('list'));
  }

  async change(key, value) {
    try {
      await this.page.invoke('set_setting', { key, value });
    } catch (error) {
      this.page.log(`set_setting ${key}: ${errorText(error)}`);
    }
    this.page.fetchSettings();
  }

  draw(settings) {
    for (const input of this.switches) {
      const value = settings[input.dataset.setting];
      input.checked = value !== false;
    }
    // Rebuilding the list under the user's keyboard would drop the choice
    // being made, so a focused list is left as it is.
    if (this.page.doc.activeElement !== this.ui.mic) this.drawMicrophones(settings);
    this.ui.filesDir.textContent = settings.filesDir ?? 'Downloads';
    drawPermissions(this.page, this.ui.permissions, settings, false);
    const build = settings.build;
    this.ui.version.textContent = build !== null && build !== undefined
      ? `${settings.version} (${build})` : String(settings.version ?? '');
    this.ui.log.textContent = settings.log ?? '';
  }

  drawMicrophones(settings) {
    const doc = this.page.doc;
    const devices = Array.isArray(settings.devices) ? settings.devices : [];
    const chosen = settings.micDevice ?? '';
    const systemDefault = settings.defaultInput ? `System Default (${settings.defaultInput})` : 'System Default';
    const entries = [[systemDefault, '']];
    for (const device of devices) entries.push([device.name, device.uid]);
    if (chosen && !devices.some((device) => device.uid === chosen)) entries.push(['Not connected', chosen]);
    // The same devices as last time keep their options; the choice is put
    // back either way, so a choice that was not saved does not stay shown.
    const shown = JSON.stringify(entries);
    if (shown !== this.micDrawn) {
      this.micDrawn = shown;
      this.ui.mic.replaceChildren(...entries.map(([text, value]) => option(doc, text, value)));
    }
    this.ui.mic.value = chosen;
  }
}

function option(doc, text, value) {
  const node = el(doc, 'option', null, text);
  node.value = value;
  return node;
}
