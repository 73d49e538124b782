import assert from 'node:assert/strict';
import { test } from 'node:test';
import { computer, deferred, MemoryStorage, openPage, settle } from './harness.js';

const IP = '100.64.0.5';
const asleep = computer({ name: 'studio', ip: IP, runsHost: false, online: false, asleep: true, canWake: true, status: `Asleep · ${IP}` });
const awake = computer({ name: 'studio', ip: IP, status: `Ready · ${IP}` });
const DIDNT_WAKE = 'It didn\'t wake. Is “Wake for network access” on there, and is it on Ethernet?';

async function wakePage(listAnswer, wakeAnswer = () => 'Asked office-mac to wake it.') {
  const view = await openPage({
    storage: new MemoryStorage({ connection: 'tailscale' }),
    handlers: { list_computers: () => ({ computers: [listAnswer()], error: null }), wake_computer: wakeAnswer },
  });
  const row = () => view.rows()[0];
  return { view, row };
}

test('a computer that wakes within 90 s shows Waking… until it runs the host, then Connect', async () => {
  let state = asleep;
  const { view, row } = await wakePage(() => state);
  assert.equal(row().action, 'Wake');
  await view.click(row().node.querySelector('[data-action="wake"]'));
  assert.deepEqual(view.bridge.callsOf('wake_computer'), [{ ip: IP }]);
  assert.equal(row().status, 'Waking… · studio');
  assert.equal(row().note, 'Asked office-mac to wake it.');
  assert.equal(row().actionDisabled, true);

  const lists = () => view.bridge.callsOf('list_computers').length;
  const before = lists();
  await view.clock.advance(4999);
  assert.equal(lists(), before);
  await view.clock.advance(1);
  assert.equal(lists(), before + 1, 'the list is refreshed every 5 s');
  await view.clock.advance(30000);
  assert.equal(lists(), before + 7);
  assert.equal(row().status, 'Waking… · studio');

  state = awake;
  await view.clock.advance(5000);
  assert.equal(row().status, `Ready · ${IP}`);
  assert.equal(row().action, 'Connect');
  const afterWake = lists();
  await view.clock.advance(120000);
  assert.equal(lists(), afterWake, 'the wake is forgotten once the Connect button shows');
  assert.equal(row().note, 'Asked office-mac to wake it.');
  view.close();
});

test('a computer that does not wake gets the note after 90 s and can be woken again', async () => {
  const { view, row } = await wakePage(() => asleep);
  await view.click(row().node.querySelector('[data-action="wake"]'));
  await view.clock.advance(85000);
  assert.equal(row().status, 'Waking… · studio');
  await view.clock.advance(5000);
  assert.equal(row().note, DIDNT_WAKE);
  assert.equal(row().status, `Asleep · ${IP}`);
  assert.equal(row().actionDisabled, false);
  const lists = view.bridge.callsOf('list_computers').length;
  await view.clock.advance(60000);
  assert.equal(view.bridge.callsOf('list_computers').length, lists);
  view.close();
});

test('a refused wake shows its text as the note and ends the wake', async () => {
  const { view, row } = await wakePage(() => asleep, () => { throw 'No awake computer on its network can relay the wake.'; });
  await view.click(row().node.querySelector('[data-action="wake"]'));
  assert.equal(row().note, 'No awake computer on its network can relay the wake.');
  assert.equal(row().status, `Asleep · ${IP}`);
  assert.equal(row().actionDisabled, false);
  const lists = view.bridge.callsOf('list_computers').length;
  await view.clock.advance(20000);
  assert.equal(view.bridge.callsOf('list_computers').length, lists);
  view.close();
});

test('closing the page ends the wake polls, also of a wake whose answer comes after', async () => {
  const late = deferred();
  const answers = ['Asked office-mac to wake it.', late.promise];
  const other = computer({ name: 'den', ip: '100.64.0.6', runsHost: false, online: false, asleep: true, canWake: true });
  const view = await openPage({
    storage: new MemoryStorage({ connection: 'tailscale' }),
    handlers: { list_computers: () => ({ computers: [asleep, other], error: null }), wake_computer: () => answers.shift() },
  });
  const [first, second] = view.rows();
  await view.click(first.node.querySelector('[data-action="wake"]'));
  await view.click(second.node.querySelector('[data-action="wake"]'));
  const lists = view.bridge.callsOf('list_computers').length;
  view.close();
  late.resolve('Asked office-mac to wake it.');
  await settle();
  assert.equal(view.clock.timers.size, 0, 'no timer outlives the page');
  await view.clock.advance(20000);
  assert.equal(view.bridge.callsOf('list_computers').length, lists);
});
