import assert from 'node:assert/strict';
import { test } from 'node:test';
import { accountReply, deferred, openPage, settle } from './harness.js';

const SIGNED_OUT = accountReply({ oauth: { providers: ['google', 'microsoft'], open_signup: false } });
const SIGNED_IN = accountReply({ email: 'me@example.com', name: 'Studio PC' });

// The page with the service scripted per action; each answer may be a value,
// a function of the request, or a deferred the test settles.
async function accountPage(script = {}) {
  const replies = { status: accountReply(), check: SIGNED_OUT, ...script };
  const view = await openPage({
    handlers: {
      cloud_account: ({ request }) => {
        const reply = replies[request.action];
        if (reply && typeof reply.promise === 'object') return reply.promise;
        return typeof reply === 'function' ? reply(request) : reply;
      },
    },
  });
  const $ = view.$;
  const form = $('account-form');
  const requests = () => view.bridge.callsOf('cloud_account').map((args) => args.request);
  const visible = (id) => !$(id).hidden;
  return { view, $, form, replies, requests, visible, field: (name) => form.elements[name] };
}

test('opening checks this device and applies the answer: texts, providers, invite and server', async () => {
  const check = deferred();
  const { view, $, requests, visible, replies } = await accountPage({ check });
  assert.deepEqual(requests(), [{ action: 'status' }]);
  assert.equal($('account-button').title, 'Sign in to Vorn Cloud');
  await view.click($('welcome-sign-in'));
  assert.equal(visible('account-dialog'), true);
  assert.equal($('account-copy').textContent, 'Checking this device…');
  assert.deepEqual(requests().at(-1), { action: 'check' });
  assert.ok([...$('account-dialog').querySelectorAll('input, button:not(#account-cancel-browser)')].every((control) => control.disabled));

  check.resolve(SIGNED_OUT);
  await settle();
  assert.equal($('account-title').textContent, 'Sign in to Vorn Cloud');
  assert.equal($('account-copy').textContent, 'Use the same account as Vorn Desktop Agent.');
  assert.equal(visible('account-sign-in'), true);
  assert.equal(visible('account-identity'), false);
  assert.deepEqual([...$('account-providers').querySelectorAll('[data-provider]')].map((b) => [b.textContent, b.hidden]),
    [['Continue with Google', false], ['Continue with Microsoft', false]]);
  assert.equal($('account-divider').textContent, 'or use email');
  assert.equal(visible('account-divider'), true);
  assert.equal($('account-server').textContent, 'cloud.vorn.example');
  assert.equal($('account-form').elements.name.value, 'studio-pc');
  assert.equal(view.doc.activeElement, $('account-providers').querySelector('[data-provider="google"]'));

  // Creating an account: the invite code shows, as the service wants invitations.
  await view.click($('account-mode'));
  assert.equal($('account-mode').textContent, 'Use existing account');
  assert.equal($('account-submit').textContent, 'Create and sign in');
  assert.equal(visible('account-invite-field'), true);
  assert.equal($('account-password-hint').textContent, 'At least 10 characters');
  replies.check = accountReply({ oauth: { providers: ['microsoft'], open_signup: true } });
  await view.click($('account-sign-in').querySelector('[data-close]'));
  assert.equal($('account-dialog').hidden, true);
  view.page.accountDialog.open();
  await settle();
  assert.equal(visible('account-invite-field'), false, 'open sign-up needs no invitation');
  assert.deepEqual([...$('account-providers').querySelectorAll('[data-provider]')].map((b) => b.hidden), [true, false]);
  view.close();
});

test('signing in sends the form, empties the password first, and closes once signed in', async () => {
  const signIn = deferred();
  const { view, $, field, form, requests } = await accountPage({ signIn });
  view.page.accountDialog.open();
  await settle();
  await view.type(field('name'), 'Studio PC');
  await view.type(field('email'), 'me@example.com');
  await view.type(field('password'), 'correct horse');
  await view.submit(form);
  assert.deepEqual(requests().at(-1), { action: 'signIn', email: 'me@example.com', name: 'Studio PC', password: 'correct horse', invite: null });
  assert.equal(field('password').value, '');
  assert.equal($('account-submit').textContent, 'Signing in…');
  assert.equal(field('email').disabled, true);
  await view.key('Escape');
  assert.equal($('account-dialog').hidden, false, 'Escape waits for the request');

  const lists = view.bridge.callsOf('list_computers').length;
  signIn.resolve(SIGNED_IN);
  await settle();
  assert.equal($('account-dialog').hidden, true);
  assert.equal($('account-button').title, 'Signed in as me@example.com');
  assert.equal($('account-button').hidden, false);
  assert.ok(view.bridge.callsOf('list_computers').length > lists, 'the list is refreshed');
  assert.equal($('account-email').textContent, 'me@example.com');
  assert.equal($('account-device').textContent, 'Studio PC · Viewer');
  view.close();
});

test('the form stops what the service would refuse before any request', async () => {
  const cases = [
    { creating: false, fill: { name: '   ', email: 'me@example.com', password: 'x' } },
    { creating: false, fill: { name: 'pc', email: '', password: 'x' } },
    { creating: false, fill: { name: 'pc', email: 'me@example.com', password: '' } },
    { creating: true, fill: { name: 'pc', email: 'me@example.com', password: '123456789', invite: 'INV' } },
    { creating: true, fill: { name: 'pc', email: 'me@example.com', password: '1234567890', invite: '' } },
    { creating: true, fill: { name: 'pc', email: 'me@example.com', password: '1234567890', invite: ' INV ' }, sent: ' INV ' },
  ];
  for (const c of cases) {
    const { view, $, field, form, requests } = await accountPage({ signIn: SIGNED_IN });
    view.page.accountDialog.open();
    await settle();
    if (c.creating) await view.click($('account-mode'));
    for (const [name, value] of Object.entries(c.fill)) await view.type(field(name), value);
    await view.submit(form);
    const signIns = requests().filter((request) => request.action === 'signIn');
    if (c.sent === undefined) assert.deepEqual(signIns, [], JSON.stringify(c));
    else assert.equal(signIns[0].invite, c.sent);
    view.close();
  }
});

test('a verification demand shows the code form; Verify sends the trimmed code, Back checks again', async () => {
  for (const [kind, copy] of [
    ['email', 'Enter the eight-digit code sent to your email. It expires in five minutes.'],
    ['totp', 'Enter your authenticator code or a single-use backup code.'],
  ]) {
    const { view, $, field, form, requests, visible, replies } = await accountPage({ signIn: accountReply({ name: 'pc', verify: kind }) });
    view.page.accountDialog.open();
    await settle();
    await view.type(field('name'), 'pc');
    await view.type(field('email'), 'me@example.com');
    await view.type(field('password'), 'pw');
    await view.submit(form);
    assert.equal($('account-dialog').hidden, false);
    assert.equal($('account-title').textContent, 'Verify your sign-in');
    assert.equal($('account-copy').textContent, copy);
    assert.equal(visible('account-verify'), true);
    assert.equal(visible('account-sign-in'), false);

    replies.verify = () => { throw 'The code is not right. Try again.'; };
    await view.type($('account-verify').elements.code, ' 1234 5678 ');
    await view.submit($('account-verify'));
    assert.deepEqual(requests().at(-1), { action: 'verify', name: 'pc', code: '1234 5678' });
    assert.equal($('account-alert').textContent, 'The code is not right. Try again.');
    assert.equal(visible('account-verify'), true, 'a wrong code can be typed again');

    await view.click($('account-verify-back'));
    assert.deepEqual(requests().at(-1), { action: 'check' });
    assert.equal(visible('account-verify'), false);
    view.close();
  }
});

test('a browser sign-in waits in its own panel; Cancel and Escape send cancelSignIn', async () => {
  const browser = deferred();
  const { view, $, field, requests, visible } = await accountPage({ signInWith: browser, cancelSignIn: accountReply() });
  view.page.accountDialog.open();
  await settle();
  await view.type(field('password'), 'typed by mistake');
  await view.type(field('name'), '  ');
  await view.click($('account-providers').querySelector('[data-provider="google"]'));
  assert.equal(requests().filter((r) => r.action === 'signInWith').length, 0, 'a device name is needed');

  await view.type(field('name'), 'Studio PC');
  await view.click($('account-providers').querySelector('[data-provider="microsoft"]'));
  assert.deepEqual(requests().at(-1), { action: 'signInWith', provider: 'microsoft', name: 'Studio PC', invite: null });
  assert.equal(field('password').value, '');
  assert.equal(visible('account-browser'), true);
  assert.equal(visible('account-sign-in'), false);
  assert.equal($('account-cancel-browser').disabled, false);
  await view.key('Escape');
  assert.deepEqual(requests().at(-1), { action: 'cancelSignIn' });
  assert.equal($('account-dialog').hidden, false);
  browser.reject('Sign-in was cancelled.');
  await settle();
  assert.equal(visible('account-browser'), false);
  assert.equal(visible('account-sign-in'), true);
  assert.equal($('account-alert').textContent, 'Sign-in was cancelled.');
  await view.key('Escape');
  assert.equal($('account-dialog').hidden, true);
  view.close();
});

test('signing out asks first; an answer in between starts the question anew', async () => {
  const { view, $, requests, replies, visible } = await accountPage({ status: SIGNED_IN, check: SIGNED_IN });
  view.page.accountDialog.open();
  await settle();
  assert.equal(visible('account-identity'), true);
  assert.equal($('account-title').textContent, 'Vorn Cloud account');
  assert.equal($('account-copy').textContent, 'Your cloud computers appear in Your computers.');
  assert.equal(view.doc.activeElement, $('account-done'));

  const signOut = $('account-sign-out');
  await view.click(signOut);
  assert.equal(signOut.textContent, 'Confirm sign out');
  assert.equal(visible('account-signout-warning'), true);
  assert.equal($('account-signout-warning').textContent, 'Signing out closes your cloud sessions.');
  await view.click($('account-done'));
  view.page.accountDialog.open();
  await settle();
  assert.equal(signOut.textContent, 'Sign out', 'the check answer reset the question');
  await view.click(signOut);
  assert.equal(requests().filter((r) => r.action === 'signOut').length, 0);

  const answer = deferred();
  replies.signOut = answer;
  await view.click(signOut);
  assert.deepEqual(requests().at(-1), { action: 'signOut' });
  assert.equal(signOut.textContent, 'Signing out…');
  answer.resolve(accountReply({ message: 'Signed out locally. Remove this device in the dashboard to revoke access on the server.' }));
  await settle();
  assert.equal($('account-dialog').hidden, false, 'signed out: the dialog stays');
  assert.equal($('account-alert').textContent, 'Signed out locally. Remove this device in the dashboard to revoke access on the server.');
  assert.equal($('account-button').hidden, true);
  assert.equal(view.$('cloud-welcome').hidden, false);
  view.close();
});

test('a failed check shows its text; a check that signed the device out refreshes the list', async () => {
  const { view, $, replies } = await accountPage({ check: () => { throw '<b>Vorn Cloud</b> is temporarily unavailable'; } });
  view.page.accountDialog.open();
  await settle();
  assert.equal($('account-copy').textContent, 'Unable to load your cloud account.');
  assert.equal($('account-alert').textContent, '<b>Vorn Cloud</b> is temporarily unavailable');
  assert.equal($('account-alert').children.length, 0);
  await view.click($('account-dialog').querySelector('#account-sign-in [data-close]'));

  replies.check = accountReply({ message: 'This device was signed out. Sign in again to restore access.' });
  view.page.setEmail('me@example.com');
  const lists = view.bridge.callsOf('list_computers').length;
  view.page.accountDialog.open();
  await settle();
  assert.equal($('account-alert').textContent, 'This device was signed out. Sign in again to restore access.');
  assert.equal(view.page.email, '');
  assert.equal($('cloud-welcome').hidden, false, 'the list was refreshed for the signed-out cloud');
  assert.equal(view.bridge.callsOf('list_computers').length, lists);
  view.close();
});
