import assert from 'node:assert/strict';
import { test } from 'node:test';
import { accountReply, deferred, MemoryStorage, openPage } from './harness.js';

const SAVED_KEY = 'savedTailscaleConnections';
const stored = (view) => JSON.parse(view.storage.get(SAVED_KEY));

async function openTailscaleForm(options = {}) {
  const view = await openPage({ storage: new MemoryStorage({ connection: 'tailscale', ...options.entries }, options.flags), ...options });
  await view.click(view.$('new-connection'));
  const form = view.$('connection-form');
  const field = (name) => form.elements[name];
  const fill = async (values) => {
    for (const [name, value] of Object.entries(values)) await view.type(field(name), value);
  };
  return { view, form, field, fill, message: () => view.$('connection-message').textContent };
}

test('a new Tailscale connection is checked, stored with trimmed name and clean tags, and listed', async () => {
  const { view, form, field, fill } = await openTailscaleForm();
  assert.equal(view.$('connection-dialog').hidden, false);
  assert.equal(view.$('connection-title').textContent, 'New Connection');
  assert.equal(form.hidden, false);
  assert.equal(view.$('connection-submit').textContent, 'Add');
  assert.equal(view.$('connection-submit').disabled, true);
  await fill({ host: '   ' });
  assert.equal(view.$('connection-submit').disabled, true);
  await fill({ host: ' 100.64.0.8 ', port: '', name: '  Office Mac ', tags: ' Work, work ,Work,, Studio ' });
  assert.equal(view.$('connection-submit').disabled, false);
  await view.submit(form);
  assert.deepEqual(view.bridge.callsOf('tailscale_address'), [{ host: '100.64.0.8', port: null }]);
  assert.deepEqual(stored(view), [{ address: '100.64.0.8:7400', name: 'Office Mac', tags: ['Work', 'work', 'Studio'] }]);
  assert.equal(view.$('connection-dialog').hidden, true);
  assert.deepEqual(view.rows().map((row) => [row.name, row.status, row.tags]), [['Office Mac', 'Saved · 100.64.0.8:7400', ['Work', 'work', 'Studio']]]);
  assert.equal(field('port').value, '');
  view.close();
});

test('the address check and the saved list refuse what they must, and the dialog stays open', async () => {
  const saved = [{ address: '100.64.0.8:7400', name: 'Office', tags: [] }];
  const cases = [
    { fill: { host: '100.64.0.8' }, message: 'This address is already saved. Edit its connection in the list.' },
    { fill: { host: '100.64.0.8:7400', port: '7500' }, message: 'The host already names port 7400; leave Port empty or use the same.' },
    { fill: { host: '100.64.0.9' }, flags: { unwritable: true }, message: 'Couldn’t save connections on this device. You can still connect from the address bar.' },
    { fill: { host: '100.64.0.9' }, entries: { [SAVED_KEY]: '{"broken": true}' }, message: 'Couldn’t save connections on this device. You can still connect from the address bar.' },
  ];
  for (const c of cases) {
    const entries = c.entries ?? { [SAVED_KEY]: JSON.stringify(saved) };
    const { view, form, fill, message } = await openTailscaleForm({
      entries, flags: c.flags,
      handlers: {
        tailscale_address: ({ host, port }) => {
          if (host.includes(':') && port !== null) throw 'The host already names port 7400; leave Port empty or use the same.';
          return host.includes(':') ? host : `${host}:${port ?? 7400}`;
        },
      },
    });
    await fill(c.fill);
    await view.submit(form);
    assert.equal(view.bridge.callsOf('tailscale_address').length, 1, 'the address is checked first');
    assert.equal(message(), c.message);
    assert.equal(view.$('connection-dialog').hidden, false);
    assert.equal(view.storage.get(SAVED_KEY), entries[SAVED_KEY]);
    view.close();
  }
});

test('a port outside 1 to 65535 is stopped by the form before any call', async () => {
  for (const [port, sent] of [['0', null], ['65536', null], ['7.5', null], ['1', 1], ['65535', 65535]]) {
    const { view, form, fill } = await openTailscaleForm();
    await fill({ host: 'office', port });
    await view.submit(form);
    assert.deepEqual(view.bridge.callsOf('tailscale_address'), sent === null ? [] : [{ host: 'office', port: sent }], port);
    view.close();
  }
});

test('while the check runs the dialog does not react and Escape does not close it', async () => {
  const answer = deferred();
  const { view, form, fill } = await openTailscaleForm({ handlers: { tailscale_address: () => answer.promise } });
  await fill({ host: 'office' });
  await view.submit(form);
  assert.ok([...form.querySelectorAll('input, button')].every((control) => control.disabled));
  await view.key('Escape');
  assert.equal(view.$('connection-dialog').hidden, false);
  answer.resolve('office.tail1234.ts.net:7400');
  await new Promise((resolve) => setImmediate(resolve));
  await view.key('Escape');
  assert.equal(view.$('connection-dialog').hidden, true);
  view.close();
});

test('editing a saved connection: split address, save under its own address, remove after confirming', async () => {
  const saved = [
    { address: '[fd7a:115c::5]:7401', name: 'Lab', tags: ['A', 'B'] },
    { address: '100.64.0.8:7400', name: 'Office', tags: [] },
  ];
  const view = await openPage({
    storage: new MemoryStorage({ connection: 'tailscale', [SAVED_KEY]: JSON.stringify(saved) }),
    handlers: { tailscale_address: ({ host, port }) => `${host}:${port ?? 7400}` },
  });
  await view.click(view.rows()[0].node.querySelector('[data-action="edit"]'));
  const form = view.$('connection-form');
  const field = (name) => form.elements[name];
  assert.equal(view.$('connection-title').textContent, 'Edit Connection');
  assert.equal(view.$('connection-methods').hidden, true);
  assert.deepEqual(['host', 'port', 'name', 'tags'].map((name) => field(name).value), ['[fd7a:115c::5]', '7401', 'Lab', 'A, B']);
  assert.equal(view.$('connection-submit').textContent, 'Save');
  assert.equal(view.$('connection-remove').hidden, false);

  await view.type(field('name'), 'Lab 2');
  await view.submit(form);
  assert.deepEqual(stored(view), [{ address: '[fd7a:115c::5]:7401', name: 'Lab 2', tags: ['A', 'B'] }, saved[1]]);

  await view.click(view.rows()[1].node.querySelector('[data-action="edit"]'));
  const remove = view.$('connection-remove');
  await view.click(remove);
  assert.equal(view.$('connection-message').textContent, 'Remove this shortcut from this device?');
  assert.equal(remove.textContent, 'Confirm Remove');
  await view.type(field('tags'), 'x');
  assert.equal(remove.textContent, 'Remove', 'an edit resets the confirmation');
  assert.equal(view.$('connection-message').textContent, '');
  await view.click(remove);
  await view.click(remove);
  assert.deepEqual(stored(view).map((c) => c.name), ['Lab 2']);
  assert.equal(view.$('connection-dialog').hidden, true);
  assert.deepEqual(view.rows().map((row) => row.name), ['Lab 2']);
  view.close();
});

test('the host is prefilled from the address bar; the cloud method explains and leads on', async () => {
  const view = await openPage({ storage: new MemoryStorage({ connection: 'tailscale' }) });
  await view.type(view.$('address-input'), ' office-mac ');
  await view.click(view.$('new-connection'));
  assert.equal(view.$('connection-form').elements.host.value, 'office-mac');

  await view.click(view.$('connection-methods').querySelector('[data-method="cloud"]'));
  assert.equal(view.$('connection-form').hidden, true);
  assert.equal(view.$('connection-cloud-text').textContent,
    'Sign in here and in Vorn Desktop Agent on your other computer with the same account. Your computers will appear automatically.');
  const go = view.$('connection-cloud-go');
  assert.equal(go.textContent, 'Sign In');
  view.bridge.handlers.open_cloud_setup = () => { throw 'No browser could be opened.'; };
  await view.click(view.$('connection-setup-guide'));
  assert.equal(view.$('connection-cloud-error').textContent, 'No browser could be opened.');
  await view.click(go);
  assert.equal(view.$('connection-dialog').hidden, true);
  assert.equal(view.$('source-cloud').getAttribute('aria-pressed'), 'true');
  assert.equal(view.$('account-dialog').hidden, false, 'nobody signed in: the account dialog opens');
  view.close();

  const signedIn = await openPage({ account: accountReply({ email: 'me@example.com' }) });
  await signedIn.click(signedIn.$('new-connection'));
  assert.equal(signedIn.$('connection-cloud').hidden, false);
  assert.equal(signedIn.$('connection-cloud-text').textContent,
    'Sign in as me@example.com in Vorn Desktop Agent on the other computer. It will appear here automatically.');
  assert.equal(signedIn.$('connection-cloud-go').textContent, 'Refresh Computers');
  const lists = signedIn.bridge.callsOf('list_computers').length;
  await signedIn.click(signedIn.$('connection-cloud-go'));
  assert.equal(signedIn.bridge.callsOf('list_computers').length, lists + 1);
  assert.equal(signedIn.$('account-dialog').hidden, true);
  signedIn.close();
});
