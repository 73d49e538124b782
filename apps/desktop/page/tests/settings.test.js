import assert from 'node:assert/strict';
import { test } from 'node:test';
import { deferred, openPage, settle } from './harness.js';

const switchFor = (view, key) => view.doc.querySelector(`input[data-setting="${key}"]`);
const options = (view) => [...view.$('mic-list').options].map((option) => [option.textContent, option.value]);
const permission = (view, where, kind) => {
  const row = view.doc.querySelector(`[data-permissions="${where}"] [data-kind="${kind}"]`);
  return {
    pill: row.querySelector('.pill')?.textContent ?? null,
    explain: row.querySelector('.explain').textContent,
    button: row.querySelector('button')?.textContent ?? null,
  };
};

test('settings show the switches, the files folder, the version and the log, and a switch saves its key', async () => {
  const view = await openPage({ settings: { hostSound: false, filesDir: '/home/me/Fetched' } });
  await view.click(view.$('settings-button'));
  assert.equal(view.$('settings-view').hidden, false);
  assert.equal(view.$('list-view').hidden, true);
  assert.equal(switchFor(view, 'micEnabled').checked, true);
  assert.equal(switchFor(view, 'hostSound').checked, false);
  assert.equal(view.$('files-dir').textContent, '/home/me/Fetched');
  assert.equal(view.$('version').textContent, '0.6.27 (27)');
  assert.equal(view.$('log-path').textContent, view.settings.log);

  const clipboard = switchFor(view, 'clipboard');
  clipboard.checked = false;
  clipboard.dispatchEvent(new view.window.Event('change', { bubbles: true }));
  await settle();
  assert.deepEqual(view.bridge.callsOf('set_setting'), [{ key: 'clipboard', value: false }]);

  view.settings.filesDir = null;
  view.settings.build = null;
  await view.clock.advance(2000);
  assert.equal(view.$('files-dir').textContent, 'Downloads');
  assert.equal(view.$('version').textContent, '0.6.27');

  await view.click(view.$('show-log'));
  await view.click(view.$('choose-files-dir'));
  assert.equal(view.bridge.callsOf('show_log').length, 1);
  assert.equal(view.bridge.callsOf('choose_files_dir').length, 1);
  view.close();
});

test('settings are fetched every 2 s only while Settings or onboarding shows, and on focus and on the event', async () => {
  const view = await openPage();
  const fetches = () => view.bridge.callsOf('get_settings').length;
  const start = fetches();
  await view.clock.advance(10000);
  assert.equal(fetches(), start, 'not while the list shows');
  await view.click(view.$('settings-button'));
  assert.equal(fetches(), start + 1);
  await view.clock.advance(4000);
  assert.equal(fetches(), start + 3);
  await view.key('Escape');
  await view.clock.advance(4000);
  assert.equal(fetches(), start + 3);
  view.window.dispatchEvent(new view.window.Event('focus'));
  view.bridge.emit('settings-changed');
  await settle();
  assert.equal(fetches(), start + 5);
  view.close();
});

test('the microphone list names the default input, marks a missing device, and is left alone while focused', async () => {
  const view = await openPage({
    settings: {
      defaultInput: 'Built-in Microphone', micDevice: 'usb-7',
      devices: [{ name: 'Desk <Mic>', uid: 'desk-1' }, { name: 'Headset', uid: 'head-2' }],
    },
  });
  await view.click(view.$('settings-button'));
  assert.deepEqual(options(view), [
    ['System Default (Built-in Microphone)', ''], ['Desk <Mic>', 'desk-1'], ['Headset', 'head-2'], ['Not connected', 'usb-7'],
  ]);
  assert.equal(view.$('mic-list').value, 'usb-7');

  const list = view.$('mic-list');
  list.focus();
  view.settings.devices = [{ name: 'Other', uid: 'other-3' }];
  view.settings.defaultInput = null;
  await view.clock.advance(2000);
  assert.equal(options(view).length, 4, 'a focused list is not rebuilt');
  list.blur();
  await view.clock.advance(2000);
  assert.deepEqual(options(view), [['System Default', ''], ['Other', 'other-3'], ['Not connected', 'usb-7']]);

  list.value = '';
  list.dispatchEvent(new view.window.Event('change', { bubbles: true }));
  await settle();
  list.value = 'other-3';
  list.dispatchEvent(new view.window.Event('change', { bubbles: true }));
  await settle();
  assert.deepEqual(view.bridge.callsOf('set_setting'), [{ key: 'micDevice', value: null }, { key: 'micDevice', value: 'other-3' }]);
  view.close();
});

test('permission rows: pills, explanations and buttons in Settings and onboarding', async () => {
  const cases = [
    {
      settings: { accessibility: true, microphone: 'authorized' },
      settingsRows: [
        { pill: 'Allowed', explain: 'System shortcuts can go to the Mac you control.', button: null },
        { pill: 'Allowed', explain: 'Your microphone can be sent while a session needs it.', button: null },
      ],
      onboardingPills: ['Allowed', 'Allowed'],
    },
    {
      settings: { accessibility: false, microphone: 'denied' },
      settingsRows: [
        { pill: 'Not allowed', explain: 'Without it, ⌘Tab and ⌘Space stay on this Mac.', button: 'Allow…' },
        { pill: 'Not allowed', explain: 'Needed to send your microphone.', button: 'Open Settings…' },
      ],
      onboardingPills: [null, null],
    },
    {
      settings: { accessibility: false, microphone: 'notDetermined' },
      settingsRows: [
        { pill: 'Not allowed', explain: 'Without it, ⌘Tab and ⌘Space stay on this Mac.', button: 'Allow…' },
        { pill: 'Not asked yet', explain: 'Needed to send your microphone.', button: 'Allow…' },
      ],
      onboardingPills: [null, null],
    },
  ];
  for (const c of cases) {
    const view = await openPage({ settings: c.settings });
    assert.deepEqual([permission(view, 'settings', 'accessibility'), permission(view, 'settings', 'microphone')], c.settingsRows);
    assert.deepEqual([permission(view, 'onboarding', 'accessibility').pill, permission(view, 'onboarding', 'microphone').pill], c.onboardingPills);
    const allow = view.doc.querySelector('[data-permissions="settings"] [data-kind="microphone"] button');
    if (allow) {
      await view.click(allow);
      assert.deepEqual(view.bridge.callsOf('request_permission'), [{ kind: 'microphone' }]);
    }
    view.close();
  }
});

test('onboarding shows until Skip or Continue has finished it', async () => {
  for (const button of ['onboarding-skip', 'onboarding-continue']) {
    const view = await openPage({ settings: { onboarded: false } });
    assert.equal(view.$('onboarding').hidden, false);
    const fetches = view.bridge.callsOf('get_settings').length;
    await view.clock.advance(2000);
    assert.equal(view.bridge.callsOf('get_settings').length, fetches + 1, 'refreshed every 2 s while shown');
    await view.click(view.$(button));
    assert.equal(view.bridge.callsOf('finish_onboarding').length, 1);
    assert.equal(view.$('onboarding').hidden, true);
    view.close();
  }
  const done = await openPage();
  assert.equal(done.$('onboarding').hidden, true);
  done.close();
});

test('the pending page and the "show" event switch views', async () => {
  const view = await openPage({ handlers: { take_pending_page: () => 'settings' } });
  assert.equal(view.$('settings-view').hidden, false);
  view.bridge.emit('show', 'list');
  assert.equal(view.$('settings-view').hidden, true);
  view.bridge.emit('show', 'settings');
  assert.equal(view.$('settings-view').hidden, false);
  await view.click(view.$('settings-back'));
  assert.equal(view.$('list-view').hidden, false);
  view.close();
});

test('checking for updates: Checking…, then the status or the offer', async () => {
  const answers = [
    { answer: () => ({ status: 'Vorn Desktop 0.6.27 is up to date.' }), status: 'Vorn Desktop 0.6.27 is up to date.', button: 'Check for Updates', banner: false },
    { answer: () => ({ status: 'Update feed unreachable' }), status: 'Update feed unreachable', button: 'Check for Updates', banner: false },
    { answer: () => ({ available: '0.7.0' }), status: 'Vorn Desktop 0.7.0 is available', button: 'Update and Relaunch', banner: 'Vorn Desktop 0.7.0 is available' },
  ];
  for (const c of answers) {
    const pending = deferred();
    const view = await openPage({ handlers: { check_updates: () => pending.promise.then(c.answer) } });
    await view.click(view.$('settings-button'));
    assert.equal(view.$('update-button').textContent, 'Check for Updates');
    await view.click(view.$('update-button'));
    assert.equal(view.$('update-status').textContent, 'Checking…');
    assert.equal(view.$('update-button').disabled, true);
    pending.resolve();
    await settle();
    assert.equal(view.$('update-status').textContent, c.status);
    assert.equal(view.$('update-button').textContent, c.button);
    assert.equal(view.$('update-button').disabled, false);
    assert.equal(view.$('update-banner').hidden, !c.banner);
    if (c.banner) assert.equal(view.$('update-banner-text').textContent, c.banner);
    view.close();
  }
});

test('an offered update installs from the banner; a failure says so and the button comes back', async () => {
  let install = deferred();
  const view = await openPage({ handlers: { install_update: () => install.promise } });
  assert.equal(view.$('update-banner').hidden, true);
  view.bridge.emit('update-available', '0.7.0');
  assert.equal(view.$('update-banner').hidden, false);
  assert.equal(view.$('update-banner-text').textContent, 'Vorn Desktop 0.7.0 is available');
  assert.equal(view.$('update-button').textContent, 'Update and Relaunch');

  await view.click(view.$('update-banner-button'));
  assert.equal(view.$('update-banner-text').textContent, 'Downloading the update…');
  assert.equal(view.$('update-banner-button').hidden, true);
  assert.equal(view.$('update-button').disabled, true);
  assert.equal(view.$('update-status').textContent, 'Downloading the update…');
  install.reject('Close your remote sessions before installing the update.');
  await settle();
  assert.equal(view.$('update-banner-text').textContent, 'Update failed: Close your remote sessions before installing the update.');
  assert.equal(view.$('update-banner-button').hidden, false);
  assert.equal(view.$('update-button').disabled, false);

  install = deferred();
  await view.click(view.$('settings-button'));
  await view.click(view.$('update-button'));
  assert.equal(view.bridge.callsOf('install_update').length, 2);
  install.resolve(null);
  await settle();
  assert.equal(view.$('update-banner-text').textContent, 'Vorn Desktop 0.7.0 is available');
  view.close();
});

test('an updates text in the settings replaces the status and disables the check', async () => {
  const view = await openPage({ settings: { updates: 'Updates are managed by your organisation.' } });
  view.bridge.emit('update-available', '0.7.0');
  assert.equal(view.$('update-status').textContent, 'Updates are managed by your organisation.');
  assert.equal(view.$('update-button').disabled, true);
  view.close();
});

test('a settings poll that brings nothing new keeps the permission rows and the microphone options, and the focus in them', async () => {
  const view = await openPage({ settings: { accessibility: false, devices: [{ name: 'Headset', uid: 'head-2' }] } });
  await view.click(view.$('settings-button'));
  const row = (where) => view.doc.querySelector(`[data-permissions="${where}"] [data-kind="accessibility"]`);
  const [settingsRow, onboardingRow] = [row('settings'), row('onboarding')];
  const headset = view.$('mic-list').options[1];
  const allow = settingsRow.querySelector('button');
  allow.focus();
  await view.clock.advance(4000);
  assert.equal(row('settings'), settingsRow);
  assert.equal(row('onboarding'), onboardingRow);
  assert.equal(view.$('mic-list').options[1], headset);
  assert.equal(view.doc.activeElement, allow);

  view.settings.accessibility = true;
  view.settings.devices = [{ name: 'Headset', uid: 'head-2' }, { name: 'Desk', uid: 'desk-1' }];
  await view.clock.advance(2000);
  assert.notEqual(row('settings'), settingsRow);
  assert.equal(permission(view, 'settings', 'accessibility').pill, 'Allowed');
  assert.equal(permission(view, 'onboarding', 'accessibility').pill, 'Allowed');
  assert.deepEqual(options(view), [['System Default', ''], ['Headset', 'head-2'], ['Desk', 'desk-1']]);

  // A choice the program did not take is put back at the next poll.
  view.$('mic-list').value = 'desk-1';
  await view.clock.advance(2000);
  assert.equal(view.$('mic-list').value, '');
  view.close();
});
