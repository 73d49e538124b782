// Added by the in-shell test once the document has loaded: watches for
// errors and policy violations, then walks the page through its scenes as a
// person would, asking the test for a screenshot of each ("scene") and
// reporting what it saw ("report").
(() => {
  'use strict';
  const bridge = window.vornBridge;
  const problems = [];
  const report = (what, value) => bridge.invoke('report', { what, value: String(value) });
  const scene = (name) => bridge.invoke('scene', { name });
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  async function until(test, what) {
    for (let i = 0; i < 200; i++) {
      if (test()) return;
      await wait(25);
    }
    const rows = document.querySelectorAll('#computers li').length;
    const source = document.querySelector('#source-picker [aria-pressed="true"]')?.dataset.source;
    throw new Error(`gave up waiting for ${what} (${rows} rows of ${source})`);
  }
  const $ = (id) => document.getElementById(id);
  const shown = (id) => $(id) && !$(id).hidden;

  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    problems.push(`console: ${args.join(' ')}`);
    consoleError(...args);
  };
  window.addEventListener('error', (event) => problems.push(`error: ${event.message}`));
  window.addEventListener('unhandledrejection', (event) => problems.push(`rejection: ${event.reason}`));
  document.addEventListener('securitypolicyviolation', (event) => {
    problems.push(`policy: ${event.violatedDirective} ${event.blockedURI}`);
  });

  const type = (input, value) => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const escape = () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));

  // A saved connection, added as a person would: New Connection, the form, Add.
  async function addConnection(fields, screenshot) {
    const before = JSON.parse(localStorage.getItem('savedTailscaleConnections') ?? '[]').length;
    $('new-connection').click();
    await until(() => shown('connection-dialog') && shown('connection-form'), 'New Connection');
    const form = $('connection-form');
    for (const [name, value] of Object.entries(fields)) type(form.elements[name], value);
    if (screenshot) await scene(screenshot);
    $('connection-submit').click();
    await until(() => !shown('connection-dialog'), 'the connection saved');
    const after = JSON.parse(localStorage.getItem('savedTailscaleConnections') ?? '[]').length;
    if (after !== before + 1) throw new Error('the connection was not stored');
  }

  async function walk() {
    await until(() => shown('onboarding'), 'onboarding');
    // What the policy would have blocked before this script was added shows
    // as missing: the style sheet's ground, the icon and the sign-in marks.
    const images = [...document.querySelectorAll('img')];
    await until(() => images.every((img) => img.complete), 'the images');
    await report('images', images.filter((img) => img.naturalWidth > 0).length + ' of ' + images.length);
    await report('ground', getComputedStyle(document.body).backgroundColor);
    await scene('onboarding');
    $('onboarding-continue').click();
    await until(() => !shown('onboarding') && shown('cloud-welcome'), 'the cloud welcome');
    await scene('cloud-welcome');

    $('source-tailscale').click();
    await until(() => document.querySelectorAll('#computers li').length === 7, 'the Tailscale list');
    await addConnection({ host: '100.64.0.4', name: 'Office iMac', tags: 'Work, Studio' }, 'new-connection');
    await addConnection({ host: 'lab.tail1234.ts.net' });
    await until(() => document.querySelectorAll('#computers li').length === 8, 'the list with the saved connections');
    const markupRow = [...document.querySelectorAll('#computers .row-name')].find((n) => n.textContent.includes('<b>'));
    await report('markup-row', markupRow ? markupRow.textContent : 'missing');
    await report('markup-elements', document.querySelectorAll('#computers b, #computers img').length);
    await report('rows', document.querySelectorAll('#computers li').length);
    await report('stored-source', localStorage.getItem('connection'));
    await document.fonts.ready;
    await report('font', document.fonts.check('14px "Inter Variable"'));
    await scene('list-tailscale');

    $('settings-button').click();
    await until(() => shown('settings-view') && $('version').textContent !== '', 'Settings');
    await scene('settings');
    $('settings-view').querySelector('.settings').scrollTop = 10000;
    await wait(100);
    await scene('settings-end');
    escape();
    await until(() => shown('list-view'), 'back to the list');

    $('source-cloud').click();
    await until(() => shown('cloud-welcome'), 'the cloud welcome again');
    $('welcome-sign-in').click();
    await until(() => shown('account-dialog') && shown('account-sign-in') && !$('account-submit').disabled, 'the account dialog');
    await report('account-focus', document.activeElement?.textContent ?? '');
    await scene('account');
    escape();
    await until(() => !shown('account-dialog'), 'the account dialog closed');

    // The service now knows this device as signed in; the dialog's check finds it.
    await bridge.invoke('sign_in_test_account', {});
    $('welcome-sign-in').click();
    await until(() => shown('account-identity') && !$('account-done').disabled, 'the signed-in account');
    await report('signed-in-focus', document.activeElement?.id ?? '');
    await scene('account-signed-in');
    $('account-done').click();
    $('source-tailscale').click();
    $('source-cloud').click();
    await until(() => document.querySelectorAll('#computers li').length >= 3, 'the cloud list');
    await scene('list-cloud');
  }

  const started = document.readyState === 'complete' ? Promise.resolve()
    : new Promise((resolve) => window.addEventListener('load', resolve, { once: true }));
  started.then(() => {
    walk().then(
      () => report('problems', problems.join('\n')),
      (error) => report('problems', [...problems, `walk: ${error.message}`].join('\n')),
    ).then(() => report('done', true));
  });
})();
