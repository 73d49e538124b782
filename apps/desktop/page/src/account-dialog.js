// The cloud account dialog: signs this device in (password, with account
// creation and a verification code when the service asks for one, or a
// browser sign-in) and out. Every action is one request of the
// `cloud_account` command; its answer says what to show.
import { errorText, setBusy } from './dom.js';
import { Modal } from './modal.js';

const COMPLETING = new Set(['signIn', 'signInWith', 'verify', 'signOut']);
const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;
const COPY = {
  checking: 'Checking this device…',
  unavailable: 'Unable to load your cloud account.',
};

export class AccountDialog extends Modal {
  constructor(page) {
    const $ = (id) => page.doc.getElementById(id);
    super(page, $('account-dialog'));
    this.ui = {
      accountButton: $('account-button'), title: $('account-title'), copy: $('account-copy'),
      alert: $('account-alert'), identity: $('account-identity'), email: $('account-email'),
      device: $('account-device'), warning: $('account-signout-warning'),
      signedIn: $('account-signed-in-actions'), signOut: $('account-sign-out'), done: $('account-done'),
      browser: $('account-browser'), cancelBrowser: $('account-cancel-browser'),
      signIn: $('account-sign-in'), providers: [...$('account-providers').querySelectorAll('[data-provider]')],
      divider: $('account-divider'), form: $('account-form'), hint: $('account-password-hint'),
      inviteField: $('account-invite-field'), mode: $('account-mode'), submit: $('account-submit'),
      verify: $('account-verify'), verifySubmit: $('account-verify-submit'), server: $('account-server'),
    };
    this.fields = this.ui.form.elements;
    this.code = this.ui.verify.elements.code;
    this.email = '';
    this.name = '';
    this.creating = false;
    this.inviteRequired = true;
    this.verifyKind = null;
    this.running = null;          // the action of the request under way
    this.browserWaiting = false;
    this.confirmingSignOut = false;
    this.copy = null;             // a passing copy text: checking, unavailable

    this.ui.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.signIn();
    });
    for (const button of this.ui.providers) {
      button.addEventListener('click', () => this.signInWith(button.dataset.provider));
    }
    this.ui.mode.addEventListener('click', () => {
      this.creating = !this.creating;
      this.draw();
    });
    this.ui.cancelBrowser.addEventListener('click', () => this.cancelBrowser());
    this.ui.verify.addEventListener('submit', (event) => {
      event.preventDefault();
      if (!this.code.reportValidity()) return;
      this.run({ action: 'verify', name: this.fields.name.value, code: this.code.value.trim() });
    });
    $('account-verify-back').addEventListener('click', () => this.run({ action: 'check' }));
    this.ui.signOut.addEventListener('click', () => {
      if (!this.confirmingSignOut) {
        this.confirmingSignOut = true;
        this.draw();
        return;
      }
      this.run({ action: 'signOut' });
    });
    this.draw();
  }

  // At start: who is signed in, without asking the service.
  async sendStatus() {
    const reply = await this.page.invoke('cloud_account', { request: { action: 'status' } });
    if (!this.isOpen) this.apply(reply);
  }

  open() {
    if (this.isOpen) return;
    super.open();
    this.copy = 'checking';
    this.showAlert('');
    this.run({ action: 'check' }).then(() => this.focusFirst());
  }

  close() {
    if (this.running) return;
    super.close();
  }

  escape() {
    if (this.browserWaiting) this.cancelBrowser();
    else if (!this.running) this.close();
  }

  focusFirst() {
    if (!this.isOpen) return;
    const provider = this.ui.providers.find((button) => !button.hidden && !this.ui.signIn.hidden);
    if (this.email) this.ui.done.focus();
    else if (!this.ui.verify.hidden) this.code.focus();
    else if (provider) provider.focus();
    else this.fields.email.focus();
  }

  // Checks the fields a sign-in needs, with the browser's own messages for
  // empty ones.
  valid(fields) {
    const { name, password, invite } = this.fields;
    name.setCustomValidity(name.value.trim() ? '' : 'Enter a short device name.');
    password.setCustomValidity(this.creating && password.value.length < 10 ? 'At least 10 characters' : '');
    invite.required = this.creating && this.inviteRequired;
    return fields.every((field) => field.reportValidity());
  }

  signIn() {
    if (this.running) return;
    const { name, email, password, invite } = this.fields;
    const needed = [name, email, password];
    if (this.creating && this.inviteRequired) needed.push(invite);
    if (!this.valid(needed)) return;
    const secret = password.value;
    password.value = '';
    this.run({
      action: 'signIn', email: email.value, name: name.value, password: secret,
      invite: this.creating ? invite.value : null,
    });
  }

  signInWith(provider) {
    if (this.running) return;
    const { name, password, invite } = this.fields;
    const needed = [name];
    if (this.creating && this.inviteRequired) needed.push(invite);
    if (!this.valid(needed)) return;
    password.value = '';
    this.browserWaiting = true;
    this.run({
      action: 'signInWith', provider, name: name.value,
      invite: this.creating ? invite.value.trim() : null,
    });
  }

  cancelBrowser() {
    if (!this.browserWaiting) return;
    // Sent beside the waiting sign-in, which then ends with its own answer.
    this.page.invoke('cloud_account', { request: { action: 'cancelSignIn' } }).catch(() => {});
  }

  async run(request) {
    if (this.running) return;
    this.running = request.action;
    this.draw();
    let reply;
    try {
      reply = await this.page.invoke('cloud_account', { request });
    } catch (error) {
      this.running = null;
      this.browserWaiting = false;
      this.showAlert(errorText(error));
      if (request.action === 'check') this.copy = 'unavailable';
      this.draw();
      return;
    }
    this.running = null;
    this.browserWaiting = false;
    this.apply(reply);
    const completed = (COMPLETING.has(request.action) && !reply.verify)
      || (request.action === 'check' && !reply.email && reply.message);
    if (completed) {
      this.resetForm();
      this.page.list.refresh();
      if (this.email) this.close();
    }
  }

  apply(reply) {
    this.email = reply?.email || '';
    this.name = reply?.name ?? '';
    this.page.setEmail(this.email);
    const providers = Array.isArray(reply?.oauth?.providers) ? reply.oauth.providers : [];
    for (const button of this.ui.providers) button.hidden = !providers.includes(button.dataset.provider);
    this.inviteRequired = reply?.oauth?.open_signup !== true;
    this.fields.name.value = this.name;
    this.ui.server.textContent = String(reply?.server ?? '').replace(SCHEME, '');
    this.showAlert(reply?.message ?? '');
    this.verifyKind = reply?.verify ?? null;
    this.confirmingSignOut = false;
    this.copy = null;
    this.draw();
  }

  showAlert(text) {
    this.ui.alert.textContent = text;
    this.ui.alert.hidden = !text;
  }

  resetForm() {
    this.creating = false;
    this.fields.password.value = '';
    this.fields.invite.value = '';
    this.code.value = '';
    this.confirmingSignOut = false;
    this.draw();
  }

  draw() {
    const ui = this.ui;
    const signedIn = Boolean(this.email);
    ui.accountButton.title = signedIn ? `Signed in as ${this.email}` : 'Sign in to Vorn Cloud';
    ui.title.textContent = this.verifyKind ? 'Verify your sign-in'
      : signedIn ? 'Vorn Cloud account' : 'Sign in to Vorn Cloud';
    ui.copy.textContent = COPY[this.copy] ?? (this.verifyKind
      ? (this.verifyKind === 'email'
        ? 'Enter the eight-digit code sent to your email. It expires in five minutes.'
        : 'Enter your authenticator code or a single-use backup code.')
      : signedIn ? 'Your cloud computers appear in Your computers.'
        : 'Use the same account as Vorn Desktop Agent.');

    ui.browser.hidden = !this.browserWaiting;
    ui.verify.hidden = this.browserWaiting || !this.verifyKind;
    const showIdentity = !this.browserWaiting && !this.verifyKind && signedIn;
    ui.identity.hidden = !showIdentity;
    ui.signedIn.hidden = !showIdentity;
    ui.signIn.hidden = this.browserWaiting || Boolean(this.verifyKind) || signedIn;
    ui.email.textContent = this.email;
    ui.device.textContent = `${this.name} · Viewer`;
    ui.warning.hidden = !(showIdentity && this.confirmingSignOut);

    ui.divider.hidden = !ui.providers.some((button) => !button.hidden);
    ui.hint.hidden = !this.creating;
    ui.inviteField.hidden = !(this.creating && this.inviteRequired);
    this.fields.password.autocomplete = this.creating ? 'new-password' : 'current-password';
    ui.mode.textContent = this.creating ? 'Use existing account' : 'Create account';

    ui.submit.textContent = this.running === 'signIn' ? 'Signing in…'
      : this.creating ? 'Create and sign in' : 'Sign in';
    ui.verifySubmit.textContent = this.running === 'verify' ? 'Signing in…' : 'Verify';
    ui.signOut.textContent = this.running === 'signOut' ? 'Signing out…'
      : this.confirmingSignOut ? 'Confirm sign out' : 'Sign out';
    setBusy(this.root, Boolean(this.running), [ui.cancelBrowser]);
  }
}
