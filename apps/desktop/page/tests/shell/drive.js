// Added by the in-shell test once the document has loaded, after the page's
// own script has started: seeds the local storage and loads the page again
// (the page reads it as it starts), then watches for errors and policy
// violations and walks the page through its scenes, asking the test for a
// screenshot of each ("scene") and reporting what it saw ("report").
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

  async function seedAndReload() {
    // Wait for the first start to choose its source, which it stores.
    await until(() => document.querySelector('#source-picker [aria-pressed="true"]'), 'the first start');
    localStorage.clear();
    localStorage.setItem('connection', 'tailscale');
    localStorage.setItem('savedTailscaleConnections', JSON.stringify([
      { address: '100.64.0.4:7400', name: 'Office iMac', tags: ['Work', 'Studio'] },
      { address: 'lab.tail1234.ts.net:7400', name: '', tags: [] },
    ]));
    sessionStorage.setItem('vd-seeded', '1');
    location.reload();
  }
  if (!sessionStorage.getItem('vd-seeded')) {
    seedAndReload().catch((error) => report('problems', `seed: ${error.message}`).then(() => report('done', true)));
    return;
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
    await until(() => !shown('onboarding') && document.querySelectorAll('#computers li').length >= 8, 'the Tailscale list');
    const markupRow = [...document.querySelectorAll('#computers .row-name')].find((n) => n.textContent.includes('<b>'));
    await report('markup-row', markupRow ? markupRow.textContent : 'missing');
    await report('markup-elements', document.querySelectorAll('#computers b, #computers img').length);
    await report('rows', document.querySelectorAll('#computers li').length);
    await document.fonts.ready;
    await report('font', document.fonts.check('14px "Inter Variable"'));
    await scene('list-tailscale');

    $('new-connection').click();
    await until(() => shown('connection-dialog'), 'New Connection');
    await scene('new-connection');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until(() => !shown('connection-dialog'), 'New Connection closed');

    $('settings-button').click();
    await until(() => shown('settings-view') && $('version').textContent !== '', 'Settings');
    await scene('settings');
    $('settings-view').querySelector('.settings').scrollTop = 10000;
    await wait(100);
    await scene('settings-end');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until(() => shown('list-view'), 'back to the list');

    $('source-cloud').click();
    await until(() => shown('cloud-welcome'), 'the cloud welcome');
    await scene('cloud-welcome');
    $('welcome-sign-in').click();
    await until(() => shown('account-dialog') && shown('account-sign-in') && !$('account-submit').disabled, 'the account dialog');
    await report('account-focus', document.activeElement?.textContent ?? '');
    await scene('account');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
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
