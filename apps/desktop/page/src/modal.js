// A modal dialog over the page: the page behind it is inert while it shows,
// and the focus goes back where it was when it closes.
export class Modal {
  constructor(page, root) {
    this.page = page;
    this.root = root;
    this.returnFocus = null;
    for (const button of root.querySelectorAll('[data-close]')) {
      button.addEventListener('click', () => this.close());
    }
  }

  get isOpen() {
    return !this.root.hidden;
  }

  open() {
    if (this.isOpen) return;
    this.returnFocus = this.page.doc.activeElement;
    this.root.hidden = false;
    this.page.setModal(this, true);
  }

  close() {
    if (!this.isOpen) return;
    this.root.hidden = true;
    this.page.setModal(this, false);
    const back = this.returnFocus;
    this.returnFocus = null;
    if (back && typeof back.focus === 'function' && back.isConnected) back.focus();
  }
}
