import assert from 'node:assert/strict';
import { test } from 'node:test';
import { icon } from '../src/icons.js';
import { accountReply, computer, deferred, MemoryStorage, openPage, settle } from './harness.js';

const tailscale = (saved) => new MemoryStorage({
  connection: 'tailscale',
  ...(saved === undefined ? {} : { savedTailscaleConnections: typeof saved === 'string' ? saved : JSON.stringify(saved) }),
});

test('saved connections are merged with the live rows: saved order first, once each', async () => {
  const live = [
    computer({ name: 'alpha', ip: '100.64.0.1', status: 'Ready · 100.64.0.1' }),
    computer({ name: 'beta', ip: '100.64.0.2', runsHost: false, status: 'Offline · 100.64.0.2', online: false }),
    computer({ name: 'gamma', ip: '100.64.0.3', runsHost: false, status: 'Online, Vorn Desktop host not running · 100.64.0.3' }),
  ];
  const saved = [
    { address: '100.64.0.2:7400', name: 'Office Mac', tags: ['Work'] },
    { address: 'studio.tail1234.ts.net:7400', name: '', tags: [] },
    { address: '10.0.0.9:7400', name: 'Lab', tags: ['Lab', 'Old'] },
  ];
  const view = await openPage({ storage: tailscale(saved), handlers: { list_computers: () => ({ computers: live, error: null }) } });
  const rows = view.rows().map(({ name, status, state, tags, action, edit }) => ({ name, status, state, tags, action, edit }));
  assert.deepEqual(rows, [
    { name: 'Office Mac', status: 'Offline · 100.64.0.2', state: 'saved', tags: ['Work'], action: 'Connect', edit: true },
    { name: 'studio.tail1234.ts.net:7400', status: 'Saved · Tailscale', state: 'saved', tags: [], action: 'Connect', edit: true },
    { name: 'Lab', status: 'Saved · 10.0.0.9:7400', state: 'saved', tags: ['Lab', 'Old'], action: 'Connect', edit: true },
    { name: 'alpha', status: 'Ready · 100.64.0.1', state: 'host', tags: [], action: 'Connect', edit: false },
    { name: 'gamma', status: 'Online, Vorn Desktop host not running · 100.64.0.3', state: 'online', tags: [], action: null, edit: false },
  ]);

  // Connecting a saved row uses the saved name and address.
  await view.click(view.rows()[0].node.querySelector('[data-action="connect"]'));
  assert.deepEqual(view.bridge.callsOf('connect').at(-1), { name: 'Office Mac', address: '100.64.0.2:7400' });
  // An unnamed saved row falls back to the host's name, then the row name.
  await view.click(view.rows()[1].node.querySelector('[data-action="connect"]'));
  assert.deepEqual(view.bridge.callsOf('connect').at(-1), { name: 'studio.tail1234.ts.net:7400', address: 'studio.tail1234.ts.net:7400' });
  view.close();
});

test('stored saved connections that are not the expected array leave the list working without them', async () => {
  for (const stored of ['{"address":"x"}', 'not json', JSON.stringify([{ address: 'a:1', name: 'n' }]), JSON.stringify([{ address: 1, name: '', tags: [] }])]) {
    const view = await openPage({
      storage: tailscale(stored),
      handlers: { list_computers: () => ({ computers: [computer({ name: 'alpha' })], error: null }) },
    });
    assert.deepEqual(view.rows().map((row) => row.name), ['alpha'], stored);
    view.close();
  }
});

test('an older refresh that answers after a newer one is not drawn', async () => {
  const answers = [];
  const view = await openPage({
    storage: tailscale(),
    handlers: {
      list_computers: () => {
        const answer = deferred();
        answers.push(answer);
        return answer.promise;
      },
    },
  });
  await view.click(view.$('refresh-button'));
  assert.equal(answers.length, 2);
  assert.equal(view.$('spinner').hidden, false);
  answers[1].resolve({ computers: [computer({ name: 'new' })], error: null });
  await settle();
  answers[0].resolve({ computers: [computer({ name: 'old' })], error: 'stale error' });
  await settle();
  assert.deepEqual(view.rows().map((row) => row.name), ['new']);
  assert.equal(view.$('list-error').hidden, true);
  assert.equal(view.$('spinner').hidden, true);
  view.close();
});

test('a Tailscale refresh draws the last list at once, marked as loading, then the answer', async () => {
  let answer = { computers: [computer({ name: 'first' })], error: null };
  let pending = null;
  const view = await openPage({ storage: tailscale(), handlers: { list_computers: () => pending?.promise ?? answer } });
  pending = deferred();
  await view.click(view.$('refresh-button'));
  assert.deepEqual(view.rows().map((row) => row.name), ['first']);
  assert.ok(view.$('computers').classList.contains('loading'));
  assert.equal(view.$('list-empty').hidden, true);
  pending.resolve({ computers: [], error: null });
  await settle();
  assert.deepEqual(view.rows(), []);
  assert.equal(view.$('list-empty').textContent, 'No computers found. Sign in to Tailscale on both computers or enter an address below.');
  answer = null;
  view.close();
});

test('errors and rejections show the error box with their text; no rows shows the empty note', async () => {
  const cases = [
    { storage: tailscale(), answer: () => ({ computers: [], error: 'Install Tailscale and enable its CLI, then refresh.' }), error: 'Install Tailscale and enable its CLI, then refresh.' },
    { storage: tailscale(), answer: () => { throw 'task failed'; }, error: 'task failed' },
    { storage: new MemoryStorage(), account: accountReply({ email: 'me@example.com' }), answer: () => ({ computers: [], error: null }), empty: 'No computers yet. Sign in to Vorn Cloud in the Agent on your other computer.' },
  ];
  for (const c of cases) {
    const view = await openPage({ storage: c.storage, account: c.account, handlers: { list_computers: c.answer } });
    assert.equal(view.$('list-error').hidden, !c.error);
    if (c.error) {
      assert.equal(view.$('list-error').querySelector('strong').textContent, 'Couldn’t load computers');
      assert.equal(view.$('list-error-text').textContent, c.error);
    }
    assert.equal(view.$('list-empty').hidden, !c.empty);
    if (c.empty) assert.equal(view.$('list-empty').textContent, c.empty);
    view.close();
  }
});

test('texts from the program and the network are shown as text, never as markup', async () => {
  const markup = '<b>x</b><img src=x>';
  const view = await openPage({
    storage: tailscale([{ address: '100.64.0.9:7400', name: markup, tags: [markup] }]),
    handlers: {
      list_computers: () => ({ computers: [computer({ name: markup, status: markup, ip: '100.64.0.2' })], error: markup }),
    },
  });
  const rows = view.rows();
  assert.equal(rows[0].name, markup);
  assert.deepEqual(rows[0].tags, [markup]);
  assert.equal(rows[1].name, markup);
  assert.equal(rows[1].status, markup);
  assert.equal(view.$('list-error-text').textContent, markup);
  assert.equal(view.doc.querySelectorAll('#page b, #page img').length, 0);
  view.close();
});

test('each row gets its state, icon, name, action and tooltip', async () => {
  const base = { runsHost: false, online: false };
  const cases = [
    { row: { os: 'iOS', runsHost: true }, state: 'host', icon: 'smartphone', action: 'Connect' },
    { row: { os: 'Android', runsHost: true, atLoginWindow: true }, state: 'host', icon: 'smartphone', action: 'Log In…' },
    { row: { os: 'WINDOWS', asleep: true, canWake: true }, state: 'asleep', icon: 'pc-case', action: 'Wake' },
    { row: { os: 'linux', online: true }, state: 'online', icon: 'server', action: null },
    { row: { os: 'macOS', canWake: true }, state: 'offline', icon: 'monitor', action: 'Wake' },
    { row: { os: '', isThisMac: true, runsHost: true, fileVault: true }, state: 'host', icon: 'monitor', action: 'Connect', name: 'mac (this Mac)', title: '' },
    { row: { fileVault: true, runsHost: true }, state: 'host', icon: 'monitor', action: 'Connect', title: 'FileVault is on: after an ordinary restart this Mac waits for someone at its keyboard. Use Restart for Remote Access in its Vorn Desktop Agent to restart it so you can log in from here.' },
  ];
  for (const c of cases) {
    const view = await openPage({
      storage: tailscale(),
      handlers: { list_computers: () => ({ computers: [computer({ ...base, ...c.row })], error: null }) },
    });
    const [row] = view.rows();
    assert.equal(row.state, c.state, JSON.stringify(c.row));
    assert.equal(row.action, c.action, JSON.stringify(c.row));
    assert.equal(row.name, c.name ?? 'mac');
    assert.equal(row.title, c.title ?? '');
    assert.equal(row.icon.innerHTML, icon(view.doc, c.icon).innerHTML, JSON.stringify(c.row));
    view.close();
  }
});

test('a double click connects the rows that offer Connect and no other', async () => {
  const view = await openPage({
    storage: tailscale(),
    handlers: {
      list_computers: () => ({
        computers: [
          computer({ name: 'up', ip: '100.64.0.1', hostName: 'Up Host' }),
          computer({ name: 'down', ip: '100.64.0.2', runsHost: false, online: true }),
        ],
        error: null,
      }),
    },
  });
  const [up, down] = view.rows();
  for (const row of [up, down]) {
    row.node.dispatchEvent(new view.window.MouseEvent('dblclick', { bubbles: true }));
  }
  await settle();
  assert.deepEqual(view.bridge.callsOf('connect'), [{ name: 'Up Host', address: '100.64.0.1:7400' }]);
  view.close();
});

test('the address bar connects the trimmed text with no name, and shows a refusal under it', async () => {
  let refuse = null;
  const view = await openPage({
    storage: tailscale(),
    handlers: { connect: () => { if (refuse) throw refuse; return null; } },
  });
  const input = view.$('address-input');
  const button = view.$('address-connect');
  assert.equal(view.$('address-bar').hidden, false);
  assert.equal(button.disabled, true);
  await view.type(input, '   ');
  assert.equal(button.disabled, true);

  refuse = 'That address is not on your tailnet: <i>nope</i>';
  await view.type(input, '  nope ');
  await view.submit(view.$('address-bar'));
  assert.deepEqual(view.bridge.callsOf('connect').at(-1), { name: null, address: 'nope' });
  assert.equal(view.$('address-error').textContent, refuse);
  assert.equal(input.value, '  nope ');
  await view.type(input, '100.64.0.7');
  assert.equal(view.$('address-error').textContent, '');

  refuse = null;
  await view.submit(view.$('address-bar'));
  assert.deepEqual(view.bridge.callsOf('connect').at(-1), { name: null, address: '100.64.0.7' });
  assert.equal(input.value, '');
  view.close();
});

test('the cloud without an account shows the welcome and asks for no list', async () => {
  const view = await openPage();
  assert.equal(view.$('cloud-welcome').hidden, false);
  assert.equal(view.$('refresh-button').hidden, true);
  assert.equal(view.$('account-button').hidden, true);
  assert.equal(view.$('address-bar').hidden, true);
  assert.deepEqual(view.bridge.callsOf('list_computers'), []);
  assert.equal(view.$('source-cloud').getAttribute('aria-pressed'), 'true');
  assert.match(view.$('cloud-welcome').textContent, /Sign in here and in Vorn Desktop Agent on the computer you want to control\./);

  // Tailscale from the picker: stored, listed, and a second click does nothing more.
  await view.click(view.$('source-tailscale'));
  assert.equal(view.storage.get('connection'), 'tailscale');
  assert.deepEqual(view.bridge.callsOf('list_computers'), [{ connection: 'tailscale' }]);
  assert.equal(view.$('cloud-welcome').hidden, true);
  assert.equal(view.$('address-bar').hidden, false);
  await view.click(view.$('source-tailscale'));
  assert.equal(view.bridge.callsOf('list_computers').length, 1);
  view.close();
});

test('the signed-in cloud list refreshes every 20 s while the list shows', async () => {
  const view = await openPage({ account: accountReply({ email: 'me@example.com' }) });
  assert.equal(view.$('account-button').hidden, false);
  assert.equal(view.bridge.callsOf('list_computers').length, 1);
  await view.clock.advance(19999);
  assert.equal(view.bridge.callsOf('list_computers').length, 1);
  await view.clock.advance(1);
  assert.equal(view.bridge.callsOf('list_computers').length, 2);
  await view.click(view.$('settings-button'));
  await view.clock.advance(40000);
  assert.equal(view.bridge.callsOf('list_computers').length, 2);
  await view.key('Escape');
  assert.equal(view.$('list-view').hidden, false);
  await view.click(view.$('source-tailscale'));
  const before = view.bridge.callsOf('list_computers').length;
  await view.clock.advance(40000);
  assert.equal(view.bridge.callsOf('list_computers').length, before);
  view.close();
});

test('unreadable local storage means the cloud, and the page still works', async () => {
  for (const storage of [new MemoryStorage({}, { unreadable: true, unwritable: true }), new MemoryStorage({ connection: 'TAILSCALE' })]) {
    const view = await openPage({ storage });
    assert.equal(view.$('source-cloud').getAttribute('aria-pressed'), 'true');
    await view.click(view.$('source-tailscale'));
    assert.equal(view.$('source-tailscale').getAttribute('aria-pressed'), 'true');
    assert.deepEqual(view.bridge.callsOf('list_computers'), [{ connection: 'tailscale' }]);
    view.close();
  }
});

test('a refresh that reorders, changes and drops rows draws exactly the new list', async () => {
  const names = (list) => list.map((name, i) => computer({ name, ip: `100.64.0.${i + 1}`, address: `${name}:7400` }));
  const answers = [names(['a', 'b', 'c', 'd']), names(['a', 'b', 'c', 'd']).reverse(), [...names(['a', 'b', 'x', 'd']).slice(1)]];
  let round = 0;
  const view = await openPage({
    storage: tailscale(),
    handlers: { list_computers: () => ({ computers: answers[Math.min(round, answers.length - 1)], error: null }) },
  });
  const keptNode = view.rows()[0].node;
  for (round = 1; round < answers.length; round++) {
    await view.click(view.$('refresh-button'));
    assert.deepEqual(view.rows().map((row) => row.name), answers[round].map((row) => row.name));
  }
  assert.equal(view.$('computers').children.length, 3);
  assert.ok(!view.$('computers').contains(keptNode), 'the row that left is gone');
  view.close();
});
