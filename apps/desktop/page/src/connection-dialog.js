// New Connection: for the cloud it explains how a computer joins the account;
// for Tailscale it saves a named connection once the launcher has checked
// the address.
import { errorText, setBusy } from './dom.js';
import { Modal } from './modal.js';
import { parseTags, splitAddress } from './saved.js';

const ALREADY_SAVED = 'This address is already saved. Edit its connection in the list.';
const CONFIRM_REMOVE = 'Remove this shortcut from this device?';

export class ConnectionDialog extends Modal {
  constructor(page) {
    const $ = (id) => page.doc.getElementById(id);
    super(page, $('connection-dialog'));
    this.ui = {
      title: $('connection-title'), methods: $('connection-methods'), cloud: $('connection-cloud'),
      cloudText: $('connection-cloud-text'), cloudError: $('connection-cloud-error'), cloudGo: $('connection-cloud-go'),
      form: $('connection-form'), message: $('connection-message'), submit: $('connection-submit'),
      remove: $('connection-remove'),
    };
    this.fields = this.ui.form.elements;
    this.editing = null;
    this.busy = false;
    this.confirmingRemove = false;

    for (const button of this.ui.methods.querySelectorAll('[data-method]')) {
      button.addEventListener('click', () => this.setMethod(button.dataset.method));
    }
    $('connection-setup-guide').addEventListener('click', async () => {
      this.ui.cloudError.textContent = '';
      try {
        await page.invoke('open_cloud_setup');
      } catch (error) {
        this.ui.cloudError.textContent = errorText(error);
      }
    });
    this.ui.cloudGo.addEventListener('click', () => {
      this.close();
      page.selectSource('cloud', { refresh: true });
      if (!page.email) page.accountDialog.open();
    });
    this.ui.form.addEventListener('input', () => {
      this.updateSubmit();
      this.setConfirmingRemove(false);
    });
    this.ui.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.save();
    });
    this.ui.remove.addEventListener('click', () => this.remove());
  }

  openNew(source) {
    this.editing = null;
    this.ui.title.textContent = 'New Connection';
    this.ui.methods.hidden = false;
    this.ui.form.reset();
    this.fields.host.value = this.page.addressText().trim();
    this.ui.submit.textContent = 'Add';
    this.ui.remove.hidden = true;
    this.start(source === 'tailscale' ? 'tailscale' : 'cloud');
  }

  openEdit(saved) {
    this.editing = saved;
    this.ui.title.textContent = 'Edit Connection';
    this.ui.methods.hidden = true;
    this.ui.form.reset();
    const { host, port } = splitAddress(saved.address);
    this.fields.host.value = host;
    this.fields.port.value = port;
    this.fields.name.value = saved.name;
    this.fields.tags.value = saved.tags.join(', ');
    this.ui.submit.textContent = 'Save';
    this.ui.remove.hidden = false;
    this.start('tailscale');
  }

  start(method) {
    this.ui.message.textContent = '';
    this.ui.cloudError.textContent = '';
    this.setConfirmingRemove(false);
    this.updateSubmit();
    this.open();
    this.setMethod(method);
  }

  setMethod(method) {
    for (const button of this.ui.methods.querySelectorAll('[data-method]')) {
      button.setAttribute('aria-pressed', String(button.dataset.method === method));
    }
    const cloud = method === 'cloud';
    this.ui.cloud.hidden = !cloud;
    this.ui.form.hidden = cloud;
    if (cloud) {
      const email = this.page.email;
      this.ui.cloudText.textContent = email
        ? `Sign in as ${email} in Vorn Desktop Agent on the other computer. It will appear here automatically.`
        : 'Sign in here and in Vorn Desktop Agent on your other computer with the same account. Your computers will appear automatically.';
      this.ui.cloudGo.textContent = email ? 'Refresh Computers' : 'Sign In';
      this.ui.cloudGo.focus();
    } else {
      this.fields.host.focus();
    }
  }

  updateSubmit() {
    this.ui.submit.disabled = this.busy || !this.fields.host.value.trim();
  }

  setConfirmingRemove(confirming) {
    if (this.confirmingRemove && !confirming) this.ui.message.textContent = '';
    this.confirmingRemove = confirming;
    this.ui.remove.textContent = confirming ? 'Confirm Remove' : 'Remove';
    if (confirming) this.ui.message.textContent = CONFIRM_REMOVE;
  }

  escape() {
    if (!this.busy) this.close();
  }

  close() {
    if (this.busy) return;
    super.close();
  }

  async save() {
    if (this.busy || !this.fields.host.value.trim()) return;
    if (!this.ui.form.reportValidity()) return;
    const host = this.fields.host.value.trim();
    const name = this.fields.name.value.trim();
    const portText = this.fields.port.value.trim();
    const port = portText === '' ? null : Number(portText);
    const tags = parseTags(this.fields.tags.value);
    this.ui.message.textContent = '';

    this.busy = true;
    setBusy(this.root, true);
    let address;
    try {
      address = await this.page.invoke('tailscale_address', { host, port });
    } catch (error) {
      this.ui.message.textContent = errorText(error);
      return;
    } finally {
      this.busy = false;
      setBusy(this.root, false);
      this.updateSubmit();
    }

    const list = this.page.saved.all();
    if (list.some((saved) => saved !== this.editing && saved.address === address)) {
      this.ui.message.textContent = ALREADY_SAVED;
      return;
    }
    const entry = { address, name, tags };
    const next = this.editing
      ? list.map((saved) => (saved === this.editing ? entry : saved))
      : [...list, entry];
    const failed = this.page.saved.replace(next);
    if (failed) {
      this.ui.message.textContent = failed;
      return;
    }
    this.close();
    this.page.selectSource('tailscale', { refresh: true });
  }

  remove() {
    if (!this.editing || this.busy) return;
    if (!this.confirmingRemove) {
      this.setConfirmingRemove(true);
      return;
    }
    const failed = this.page.saved.replace(this.page.saved.all().filter((saved) => saved !== this.editing));
    if (failed) {
      this.confirmingRemove = false;
      this.ui.remove.textContent = 'Remove';
      this.ui.message.textContent = failed;
      return;
    }
    this.close();
    this.page.list.redraw();
  }
}
