// Added by the in-shell benchmark once the document has loaded. Times, for
// each refresh the benchmark asks for, the span from the list's answer
// reaching the page to the rows drawn, styled and laid out, and reports it.
(() => {
  'use strict';
  const bridge = window.vornBridge;
  const handler = window.webkit.messageHandlers.vorn;
  const post = handler.postMessage.bind(handler);
  let answered = null;
  handler.postMessage = (text) => {
    const listing = text.includes('"list_computers"');
    return post(text).then((answer) => {
      if (listing) answered = performance.now();
      return answer;
    });
  };
  const list = document.getElementById('computers');
  const observer = new MutationObserver(() => {
    if (answered === null) return;
    const start = answered;
    answered = null;
    const built = performance.now();
    // Reading a size makes the engine finish style and layout now.
    void document.body.offsetHeight;
    const laidOut = performance.now();
    console.log(`bench: built ${(built - start).toFixed(2)} ms, laid out ${(laidOut - built).toFixed(2)} ms`);
    bridge.invoke('report', { what: 'drawn', value: String(laidOut - start) });
  });
  observer.observe(list, { childList: true, subtree: true, characterData: true });
  bridge.listen('bench-refresh', () => document.getElementById('refresh-button').click());
})();
