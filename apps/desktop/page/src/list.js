// "Your computers": the refreshes of the list, its drawing and the waking of
// sleeping computers.
import { button, el, errorText } from './dom.js';
import { icon } from './icons.js';
import { connectName, FILEVAULT_TIP, mergeSaved, rowAction, rowIcon, rowState } from './rows.js';

const WAKE_POLL_MS = 5000;
// How long a woken computer is given to come up before the page gives up.
const WAKE_GIVE_UP_MS = 90000;
const DIDNT_WAKE = 'It didn\'t wake. Is “Wake for network access” on there, and is it on Ethernet?';
const EMPTY_CLOUD = 'No computers yet. Sign in to Vorn Cloud in the Agent on your other computer.';
const EMPTY_TAILSCALE = 'No computers found. Sign in to Tailscale on both computers or enter an address below.';

export class ComputerList {
  constructor(page) {
    this.page = page;
    const $ = (id) => page.doc.getElementById(id);
    this.ui = {
      list: $('computers'), empty: $('list-empty'), error: $('list-error'), errorText: $('list-error-text'),
      spinner: $('spinner'), welcome: $('cloud-welcome'), account: $('account-button'),
      refresh: $('refresh-button'), addressError: $('address-error'),
    };
    this.refreshNumber = 0;
    this.drawnSource = null;
    this.lastTailscale = [];
    this.drawn = null;               // what was drawn last, to draw again
    this.wakeStarts = new Map();     // ip -> time the wake was asked for
    this.wakeNotes = new Map();      // ip -> note under the row
    this.wakeTimers = new Map();     // ip -> poll timer
    this.rowElements = new Map();    // row key -> { signature, node }
    this.rowsByNode = new WeakMap();

    this.ui.list.addEventListener('click', (event) => this.onClick(event));
    this.ui.list.addEventListener('dblclick', (event) => this.onDoubleClick(event));
  }

  async refresh() {
    const page = this.page;
    const number = ++this.refreshNumber;
    const source = page.source;
    const signedOutCloud = source === 'cloud' && !page.email;
    if (this.drawnSource !== source || signedOutCloud) {
      this.clear();
    }
    this.ui.account.hidden = !(source === 'cloud' && page.email);
    this.ui.welcome.hidden = !signedOutCloud;
    this.ui.refresh.hidden = signedOutCloud;
    if (signedOutCloud) {
      this.ui.spinner.hidden = true;
      return;
    }
    this.ui.spinner.hidden = false;
    if (source === 'tailscale') this.draw(source, { computers: this.lastTailscale, error: null }, true);

    let answer;
    try {
      answer = await page.invoke('list_computers', { connection: source });
    } catch (error) {
      answer = { computers: [], error: errorText(error), rejected: true };
    }
    // Only the latest refresh is drawn: an older answer arriving late would
    // put back what a newer one replaced.
    if (number !== this.refreshNumber) return;
    const computers = Array.isArray(answer?.computers) ? answer.computers : [];
    if (source === 'tailscale' && !answer.rejected) this.lastTailscale = computers;
    this.draw(source, { computers, error: answer?.error ?? null }, false);
    this.ui.spinner.hidden = true;
  }

  clear() {
    this.drawnSource = null;
    this.drawn = null;
    this.rowElements.clear();
    this.drawnNodes = [];
    this.ui.list.replaceChildren();
    this.ui.empty.hidden = true;
    this.ui.error.hidden = true;
  }

  redraw() {
    if (this.drawn) this.draw(this.drawn.source, this.drawn.answer, this.drawn.loading);
  }

  draw(source, answer, loading) {
    const doc = this.page.doc;
    this.drawn = { source, answer, loading };
    this.drawnSource = source;
    const rows = source === 'tailscale'
      ? mergeSaved(answer.computers, this.page.saved.all())
      : answer.computers;

    this.ui.error.hidden = !answer.error;
    this.ui.errorText.textContent = answer.error ?? '';
    const empty = rows.length === 0 && !answer.error && !loading;
    this.ui.empty.hidden = !empty;
    this.ui.empty.textContent = empty ? (source === 'cloud' ? EMPTY_CLOUD : EMPTY_TAILSCALE) : '';
    this.ui.list.classList.toggle('loading', loading);

    // Rows whose drawing would not change keep their elements, so a refresh
    // in which one computer changed rebuilds one row.
    const kept = new Map();
    const nodes = rows.map((row) => {
      let key = `${row.saved ? 's' : 'l'}|${row.address ?? ''}|${row.ip ?? ''}`;
      while (kept.has(key)) key += '+';
      const signature = JSON.stringify([row, this.wakeState(row)]);
      const old = this.rowElements.get(key);
      const node = old && old.signature === signature ? old.node : this.drawRow(doc, row);
      kept.set(key, { signature, node });
      this.rowsByNode.set(node, row);
      return node;
    });
    this.rowElements = kept;
    this.placeRows(nodes);

    // A wake ends once the computer runs the host and shows its Connect button.
    for (const row of rows) {
      if (row.runsHost && row.ip && this.wakeStarts.has(row.ip)) this.forgetWake(row.ip);
    }
  }

  // Puts the rows in order, touching only the places that changed.
  placeRows(nodes) {
    const list = this.ui.list;
    const before = this.drawnNodes ?? [];
    const changed = [];
    let whole = before.length !== nodes.length || list.childNodes.length !== nodes.length;
    for (let i = 0; !whole && i < nodes.length; i++) {
      if (before[i] === nodes[i]) continue;
      // A kept row that moved: placing rows one by one would unplace others.
      if (nodes[i].parentNode === list) whole = true;
      changed.push(i);
    }
    if (whole) list.replaceChildren(...nodes);
    else for (const i of changed) list.replaceChild(nodes[i], before[i]);
    this.drawnNodes = nodes;
  }

  wakeState(row) {
    const ip = row.ip;
    if (!ip) return null;
    return [this.wakeStarts.has(ip), this.wakeNotes.get(ip) ?? null];
  }

  // The parts every row has, built once and copied for each row: copying a
  // small tree is cheaper than making its elements one by one.
  rowSkeleton(doc) {
    if (!this.skeleton) {
      const item = el(doc, 'li', 'computer');
      item.tabIndex = -1;
      const main = el(doc, 'div', 'row-main');
      const status = el(doc, 'div', 'row-status');
      status.append(el(doc, 'span', 'dot'), el(doc, 'span', 'status-text'));
      main.append(el(doc, 'div', 'row-name'), status);
      item.append(el(doc, 'span', 'row-icon'), main);
      this.skeleton = item;
    }
    return this.skeleton.cloneNode(true);
  }

  drawRow(doc, row) {
    const item = this.rowSkeleton(doc);
    item.classList.add(`state-${rowState(row)}`);
    if (row.fileVault === true && !row.isThisMac) item.title = FILEVAULT_TIP;
    const [glyph, main] = item.children;
    const [name, status] = main.children;
    glyph.append(icon(doc, rowIcon(row.os)));
    name.textContent = row.isThisMac ? `${row.name} (this Mac)` : row.name;
    const waking = Boolean(row.ip && this.wakeStarts.has(row.ip) && !row.runsHost);
    status.lastChild.textContent = waking ? `Waking… · ${row.name}` : row.status;

    const tags = row.saved?.tags ?? [];
    if (tags.length) {
      const chips = el(doc, 'div', 'tags');
      for (const tag of tags) chips.append(el(doc, 'span', 'chip', tag));
      main.append(chips);
    }
    const note = row.ip ? this.wakeNotes.get(row.ip) : undefined;
    if (note) main.append(el(doc, 'div', 'wake-note', note));

    if (row.saved) {
      const edit = button(doc, 'icon-button edit', null, 'edit');
      edit.title = 'Edit connection';
      edit.setAttribute('aria-label', 'Edit connection');
      edit.append(icon(doc, 'pencil'));
      item.append(edit);
    }
    const action = rowAction(row);
    if (action === 'connect') {
      item.append(button(doc, 'button primary small', row.atLoginWindow ? 'Log In…' : 'Connect', 'connect'));
    } else if (action === 'wake') {
      const wake = button(doc, 'button small', 'Wake', 'wake');
      wake.disabled = this.wakeStarts.has(row.ip);
      item.append(wake);
    }
    return item;
  }

  rowOf(target) {
    const item = target.closest?.('li.computer');
    return item ? this.rowsByNode.get(item) : undefined;
  }

  onClick(event) {
    const button = event.target.closest?.('button[data-action]');
    const row = button && this.rowOf(button);
    if (!row) return;
    if (button.dataset.action === 'connect') this.connectRow(row);
    else if (button.dataset.action === 'wake') this.wake(row);
    else if (button.dataset.action === 'edit') this.page.connectionDialog.openEdit(row.saved);
  }

  onDoubleClick(event) {
    if (event.target.closest?.('button')) return;
    const row = this.rowOf(event.target);
    if (row && rowAction(row) === 'connect') this.connectRow(row);
  }

  connectRow(row) {
    if (row.ip) this.forgetWake(row.ip);
    this.page.connect(connectName(row), row.address);
  }

  async wake(row) {
    const ip = row.ip;
    const clock = this.page.clock;
    this.forgetWake(ip);
    const started = clock.now();
    this.wakeStarts.set(ip, started);
    this.wakeNotes.delete(ip);
    this.redraw();
    let message;
    try {
      message = await this.page.invoke('wake_computer', { ip });
    } catch (error) {
      if (this.wakeStarts.get(ip) === started) this.forgetWake(ip);
      this.wakeNotes.set(ip, errorText(error));
      this.redraw();
      return;
    }
    if (this.wakeStarts.get(ip) !== started) return;
    this.wakeNotes.set(ip, String(message ?? ''));
    this.redraw();
    const answered = clock.now();
    this.wakeTimers.set(ip, clock.setInterval(() => {
      if (this.wakeStarts.get(ip) !== started) {
        this.forgetWake(ip);
        return;
      }
      if (clock.now() - answered >= WAKE_GIVE_UP_MS) {
        this.forgetWake(ip);
        this.wakeNotes.set(ip, DIDNT_WAKE);
        this.redraw();
        return;
      }
      this.refresh();
    }, WAKE_POLL_MS));
  }

  // Ends every wake under way, its poll with it: a poll left running would
  // go on asking for the list of a page that has gone.
  stop() {
    for (const ip of new Set([...this.wakeStarts.keys(), ...this.wakeTimers.keys()])) this.forgetWake(ip);
  }

  forgetWake(ip) {
    this.wakeStarts.delete(ip);
    const timer = this.wakeTimers.get(ip);
    if (timer !== undefined) {
      this.page.clock.clearInterval(timer);
      this.wakeTimers.delete(ip);
    }
  }
}
