// The page's one way to the program: window.vornBridge, with invoke(command,
// args) giving a Promise of the JSON answer (rejected with the rejection's
// text) and listen(event, handler) giving a function that stops listening.
// Injected at document start by the shell; the page's policy forbids inline
// scripts, so this is the only place it can come from.
(() => {
  "use strict";
  const channel = window.webkit.messageHandlers.vorn;
  const listeners = new Map();
  // Events sent before anyone listened for their name, kept for the first
  // listener (an early answer at start-up would otherwise be lost).
  const held = new Map();

  const invoke = (command, args) =>
    channel.postMessage(JSON.stringify({ command: String(command), args: args ?? {} })).then(
      (text) => JSON.parse(text),
      (error) => { throw typeof error === "string" ? error : (error && error.message) || String(error); });

  const listen = (event, handler) => {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    const early = held.get(name);
    if (early) {
      held.delete(name);
      for (const payload of early) handler(payload);
    }
    return () => { set.delete(entry); };
  };

  const deliver = (event, payload) => {
    const set = listeners.get(event);
    if (!set || set.size === 0) {
      if (!held.has(event)) held.set(event, []);
      held.get(event).push(payload);
      return;
    }
    for (const entry of [...set]) {
      try { entry.handler(payload); } catch (e) { console.error(e); }
    }
  };

  const bridge = { invoke, listen };
  Object.defineProperty(bridge, "deliver", { value: deliver });
  Object.defineProperty(window, "vornBridge", { value: Object.freeze(bridge), enumerable: true });
})();
