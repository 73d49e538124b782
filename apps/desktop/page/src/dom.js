// Small DOM helpers. Every text from the program or the network goes in
// through textContent, never as markup.

export function el(doc, tag, className, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  return node;
}

// A button that submits nothing; `action` names it for the list's one click
// handler.
export function button(doc, className, text, action) {
  const node = el(doc, 'button', className, text);
  node.type = 'button';
  if (action) node.dataset.action = action;
  return node;
}

// The rejection text of a command; the bridge rejects with a string.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// Disables every control under root while a call runs, and gives back the
// ones that were enabled before. `except` stays usable.
export function setBusy(root, busy, except = []) {
  for (const control of root.querySelectorAll('input, button, select, textarea')) {
    if (except.includes(control)) continue;
    if (busy) {
      if (!control.disabled) {
        control.dataset.busy = '1';
        control.disabled = true;
      }
    } else if (control.dataset.busy) {
      delete control.dataset.busy;
      control.disabled = false;
    }
  }
}
