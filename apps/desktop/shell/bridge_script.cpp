/*
 * Builds the JavaScript put into pages and the JSON texts sent back to them. In the page, invoke
 * and openUrl keep a promise under a rising call id and post a message with that id; the deliver
 * function later finds the promise by the id in a reply and settles it once. Events carry a name
 * instead and go to each handler listening for it, and a handler that throws does not stop the
 * rest. Replies with an unknown id and events without handlers are ignored. The field names
 * written by the C++ functions must match those the script reads.
 */
#include "bridge_script.hpp"

#include <cstdint>

#include "vocira/core/json.hpp"

namespace vocira_desktop_lib::shell {

namespace {

// __LABEL__ is replaced by the label as a JSON string.
constexpr std::string_view kBridge = R"JS((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.vocira;
  const post = (message) => channel.postMessage(JSON.stringify(message));
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  const call = (message) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    post(Object.assign({ id }, message));
  });

  const deliver = (text) => {
    const message = JSON.parse(text);
    if (message.kind === 'reply') {
      const waiting = pending.get(message.id);
      if (!waiting) return;
      pending.delete(message.id);
      if (message.ok) waiting.resolve(message.value); else waiting.reject(message.value);
    } else if (message.kind === 'event') {
      const handlers = listeners.get(message.event);
      if (!handlers) return;
      for (const handler of Array.from(handlers.values())) {
        try { handler(message.payload); } catch (error) { console.error(error); }
      }
    }
  };

  const bridge = Object.freeze({
    label: __LABEL__,
    invoke(command, args) {
      return call({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      const name = String(event);
      let handlers = listeners.get(name);
      if (!handlers) { handlers = new Map(); listeners.set(name, handlers); }
      const key = nextListener++;
      handlers.set(key, handler);
      return Promise.resolve(() => { handlers.delete(key); });
    },
    openUrl(url) { return call({ kind: 'open-url', url: String(url) }).then(() => undefined); },
    startDragging() { post({ kind: 'drag' }); },
  });

  Object.defineProperty(window, '__VOCIRA__', { value: bridge, enumerable: true });
  Object.defineProperty(window, '__VOCIRA_DELIVER__', { value: deliver });
})();
)JS";

// Runs as one promise chain that gathers its findings in a single result object. The listener is
// registered before the first call, so an event caused by a later call is not missed. Each catch
// stores the error and lets the chain go on, because the refusals are part of what is being
// recorded. The report is posted when the navigate event arrives, or when the last call fails.
constexpr std::string_view kProbe = R"JS((() => {
  'use strict';
  const report = (result) =>
    window.webkit.messageHandlers.vocira.postMessage(JSON.stringify({ kind: 'probe', result }));
  const bridge = window.__VOCIRA__;
  const result = { label: bridge.label };
  bridge.listen('vocira://navigate', (payload) => {
    result.event = payload;
    report(result);
  }).then(() => bridge.invoke('get_settings'))
    .then((settings) => { result.shortcut = settings.shortcut; return bridge.invoke('get_phase', {}); })
    .then((phase) => { result.phase = phase; return bridge.invoke('get_speaker_model'); })
    .then((speakers) => { result.helperInstalled = speakers.helperInstalled; return bridge.invoke('no_such_command', {}); })
    .catch((error) => { result.unknown = error; })
    .then(() => bridge.invoke('delete_history_item', { id: 'x' }))
    .catch((error) => { result.invalid = error; })
    .then(() => bridge.invoke('open_main_window', { section: 'probe' }))
    .catch((error) => { result.failure = String(error); report(result); });
})();
)JS";

}  // namespace

// The 9 is the length of "__LABEL__". The JSON dump brings its own quotes, so the placeholder
// stands bare in the script and a label x ends up as "x". If the placeholder were gone from
// kBridge, find would give npos and replace would throw.
std::string bridge_script(std::string_view window_label) {
  std::string script(kBridge);
  const std::string label = vocira_core::json::dump_compact(std::string(window_label));
  script.replace(script.find("__LABEL__"), 9, label);
  return script;
}

// The json text is spliced in as it is, so it must already be one complete JSON value. Call 7 with
// ok true and null gives {"kind":"reply","id":7,"ok":true,"value":null}.
std::string reply_message(std::uint64_t call_id, bool ok, const std::string& json) {
  return R"({"kind":"reply","id":)" + std::to_string(call_id) + R"(,"ok":)" + (ok ? "true" : "false") +
         R"(,"value":)" + json + "}";
}

// Only the name is turned into a JSON string here; the payload must arrive as finished JSON.
std::string event_message(std::string_view name, const std::string& payload_json) {
  return R"({"kind":"event","event":)" + vocira_core::json::dump_compact(std::string(name)) +
         R"(,"payload":)" + payload_json + "}";
}

std::string probe_script() { return std::string(kProbe); }

}  // namespace vocira_desktop_lib::shell
