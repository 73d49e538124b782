// Shown when this build has no launcher page: proves the shell and the bridge work.
const status = document.getElementById("status");
window.vornBridge.invoke("get_settings", {}).then(
  (s) => { status.textContent = `Version ${s.version}. The computer list is not part of this build.`; },
  (e) => { status.textContent = `The launcher did not answer: ${e}`; });
