// The saved Tailscale connections, kept in the web view's local storage as
// one JSON array of {address, name, tags}.
export const SAVED_KEY = 'savedTailscaleConnections';
export const SAVE_FAILED = 'Couldn’t save connections on this device. You can still connect from the address bar.';

function isConnection(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    && typeof value.address === 'string' && typeof value.name === 'string'
    && Array.isArray(value.tags) && value.tags.every((tag) => typeof tag === 'string');
}

export class SavedConnections {
  // Read once: content that is not such an array (or storage that can't be
  // read) leaves the list empty and refuses every later save, so the user's
  // data is never overwritten by a page that could not understand it.
  constructor(storage) {
    this.storage = storage;
    this.list = [];
    this.writable = true;
    try {
      const text = storage.get(SAVED_KEY);
      if (text !== null && text !== undefined) {
        const value = JSON.parse(text);
        if (!Array.isArray(value) || !value.every(isConnection)) throw new Error('not saved connections');
        this.list = value.map(({ address, name, tags }) => ({ address, name, tags: [...tags] }));
      }
    } catch {
      this.list = [];
      this.writable = false;
    }
  }

  all() {
    return this.list;
  }

  // Stores the whole list, or gives the text to show when it can't.
  replace(list) {
    if (!this.writable) return SAVE_FAILED;
    try {
      this.storage.set(SAVED_KEY, JSON.stringify(list));
    } catch {
      return SAVE_FAILED;
    }
    this.list = list;
    return null;
  }
}

// Comma-separated tags: trimmed, empty ones dropped, duplicates (exactly
// equal after trimming) removed in first-seen order.
export function parseTags(text) {
  const tags = [];
  for (const part of text.split(',')) {
    const tag = part.trim();
    if (tag && !tags.includes(tag)) tags.push(tag);
  }
  return tags;
}

// A saved address is host ":" port; the host may hold colons itself (IPv6).
export function splitAddress(address) {
  const at = address.lastIndexOf(':');
  if (at < 0) return { host: address, port: '' };
  return { host: address.slice(0, at), port: address.slice(at + 1) };
}
