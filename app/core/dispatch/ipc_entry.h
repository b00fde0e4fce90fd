#pragma once
// The one way a page's call reaches the app. The shell gives the label of the web view
// the message really came from (never a label the page wrote), the command name as the
// page sent it ("get_snapshot", "plugin:dialog|open") and the arguments as JSON text.
// The reply is called exactly once, on any thread: ok with a JSON value, or not ok with
// a JSON value (for every app command a text) that rejects the page's promise.
#include <functional>
#include <string>

namespace qmr::app {

using IpcReply = std::function<void(bool ok, std::string json)>;

class IpcEntry {
 public:
  virtual ~IpcEntry() = default;
  virtual void call(const std::string& window_label, const std::string& command,
                    const std::string& args_json, IpcReply reply) = 0;
};

}  // namespace qmr::app
