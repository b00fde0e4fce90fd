/*
 * Carries calls from a page to the app, and answers and events back. A message must come from the
 * app's own site and have the right JSON form before it reaches the entry. Refusals made here use
 * the same envelope as the app's answers, so in the page both reject the promise. The page's half
 * is script text: `invoke` posts a call and unwraps the envelope, and `dispatch`, called by the
 * text of `event_script`, hands events to the stored handlers.
 */
#include "app/core/dispatch/page_bridge.h"

#include <atomic>
#include <memory>
#include <utility>

#include "core/json.h"

namespace qmr::app {

// Serves the replies and also the scripts below, where the quoted text stands as a string literal
// in JavaScript.
std::string json_string(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

std::string site_url(std::string_view route) {
  std::string url(kSiteOrigin);
  if (route.empty() || route == "/") return url + "/index.html";
  if (route.front() != '/') url += '/';
  return url + std::string(route);
}

bool is_own_site(std::string_view uri) {
  return uri.size() >= kSiteOrigin.size() + 1 && uri.substr(0, kSiteOrigin.size()) == kSiteOrigin &&
         uri[kSiteOrigin.size()] == '/';
}

namespace {

// The answer's value is already JSON, written by its record: it goes in as it is.
std::string envelope(bool ok, std::string_view value_json) {
  std::string out = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":";
  out += value_json;
  out += '}';
  return out;
}

}  // namespace

void receive_page_message(IpcEntry& entry, const std::string& label, std::string_view page_uri,
                          std::string_view message, PageReply reply) {
  if (!is_own_site(page_uri)) {
    reply(envelope(false, json_string("IPC refused: the page is not the app's own")));
    return;
  }
  auto parsed = json::parse(message);
  if (!parsed || !parsed->is_object()) {
    reply(envelope(false, json_string("invalid IPC message: not a JSON object")));
    return;
  }
  const json::Value* cmd = parsed->find("cmd");
  if (!cmd || !cmd->is_string() || cmd->str.empty()) {
    reply(envelope(false, json_string("invalid IPC message: no command name")));
    return;
  }
  // Missing and null arguments both become "{}", so the entry gets the text of an object in either
  // case.
  const json::Value* args = parsed->find("args");
  std::string args_json = "{}";
  if (args && !args->is_null()) {
    if (!args->is_object()) {
      reply(envelope(false, json_string("invalid IPC message: the arguments are not an object")));
      return;
    }
    // Passes on the page's own text, cut out by its offsets, instead of writing the parsed value
    // anew. In {"cmd":"x","args":{"a":1}} the object begins at 18 and ends at 25, which gives the
    // 7 characters {"a":1}. The offsets count from the start of `message`, so it must be the same
    // text that was parsed.
    args_json = std::string(message.substr(args->begin, args->end - args->begin));
  }
  // The entry promises one reply; a second would resolve a promise the page no longer holds.
  auto once = std::make_shared<std::atomic<bool>>(false);
  entry.call(label, cmd->str, args_json, [reply = std::move(reply), once](bool ok, std::string json) {
    // `exchange` sets the flag and returns its old value in one step, so of two replies on
    // different threads one gets through. The flag is shared because a `std::function` can be
    // copied, and the copies must see the same one.
    if (once->exchange(true)) return;
    reply(envelope(ok, json));
  });
}

// The label is quoted, so it stays a string whatever it holds. Functions can't pass through JSON:
// a page registers one with `transformCallback` and sends its number, which `dispatch` turns back
// into the function. Unlisten drops the page's own entry before the app is asked, so no event
// reaches that handler while the call runs. The two globals are frozen and can't be reassigned by
// later scripts; running this twice in one page would throw.
std::string page_bridge_script(std::string_view label) {
  std::string s = "(() => {\n  const label = ";
  s += json_string(label);
  s += R"JS(;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qmr;
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallback = 1;
  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, once ? (value) => { callbacks.delete(id); fn(value); } : fn);
    return id;
  }
  function post(cmd, args) {
    if (!channel) return Promise.reject('the app is not reachable from this page');
    return channel.postMessage(JSON.stringify({ cmd, args })).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  }
  function invoke(cmd, args, options) {
    args = args === undefined ? {} : args;
    // The app admits a listener like any call; the page keeps the handler under the id
    // the app answered and hands it every event the app sends to this window.
    if (cmd === 'plugin:event|listen') {
      return post(cmd, args).then((id) => {
        listeners.set(id, { event: args.event, handler: args.handler });
        return id;
      });
    }
    if (cmd === 'plugin:event|unlisten') listeners.delete(args.eventId);
    return post(cmd, args);
  }
  const events = {
    unregisterListener(event, id) {
      const l = listeners.get(id);
      if (l && l.event === event) listeners.delete(id);
    },
    dispatch(event, payloadText) {
      const payload = JSON.parse(payloadText);
      for (const [id, l] of Array.from(listeners)) {
        if (l.event !== event) continue;
        const handler = callbacks.get(l.handler);
        if (handler) handler({ event, id, payload });
      }
    },
  };
  Object.defineProperty(window, '__QMR_IPC__', { value: Object.freeze({ label, invoke, transformCallback }) });
  Object.defineProperty(window, '__QMR_EVENTS__', { value: Object.freeze(events) });
})();
)JS";
  return s;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  // The guard makes the script do nothing in a page that has no bridge, instead of raising an
  // error.
  std::string s = "window.__QMR_EVENTS__ && window.__QMR_EVENTS__.dispatch(";
  s += json_string(event);
  s += ", ";
  // The payload is JSON already and is quoted a second time, as a string that `dispatch` parses.
  // The four characters "de" with their quotes become the eight of "\"de\"".
  s += json_string(payload_json);
  s += ");";
  return s;
}

}  // namespace qmr::app
