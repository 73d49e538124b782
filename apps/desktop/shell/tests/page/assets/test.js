// Drives the shell test from inside the page: every finding goes back to the
// test through the "report" command.
const bridge = window.vornBridge;
const report = (what, value) => bridge.invoke("report", { what, value });

document.addEventListener("securitypolicyviolation", (e) => report("csp", e.violatedDirective));

report("globals", Object.getOwnPropertyNames(window).filter((k) => /vorn/i.test(k)).join(","));
report("members", Object.keys(bridge).sort().join(","));
bridge.invoke("echo", { text: "héllo", deep: [[1]] }).then((v) => report("echo", JSON.stringify(v)));
bridge.invoke("refuse", {}).catch((e) => report("refused", e));
bridge.invoke("no_such_command", {}).catch((e) => report("unknown", e));
const stop = bridge.listen("live", (p) => { report("live", JSON.stringify(p)); stop(); });
// "held" is sent before anyone listens; the first listener still gets it.
bridge.invoke("wait", {}).then(() => bridge.listen("held", (p) => report("held", p)));

window.addEventListener("load", () => {
  report("opened", window.open("vorn://app/index.html") === null);
  setTimeout(() => {
    location.href = "http://127.0.0.1:9/elsewhere";
    setTimeout(() => report("still-here", location.href), 300);
  }, 100);
});
