// Stands in for the web interface until its build is embedded: shows which
// window it is in and that the bridge answers.
(function () {
  const bridge = window.__VOCIRA__;
  const status = document.getElementById('status');
  if (!bridge) {
    status.textContent = 'The Vocira bridge is not available.';
    return;
  }
  if (bridge.label === 'overlay') {
    document.documentElement.classList.add('overlay');
    status.textContent = 'Listening…';
    return;
  }
  bridge.invoke('get_settings', {}).then(
    (settings) => { status.textContent = 'Ready. Shortcut: ' + settings.shortcut; },
    (error) => { status.textContent = String(error); });
})();
