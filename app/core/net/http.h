#pragma once
// The app's one door to HTTP (update checks, key checks): a request in, its status and
// body out. The libcurl implementation lives in http_curl.cpp alone.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qmr::app {

struct HttpRequest {
  std::string url{};  // fetched with GET
  // Extra header lines ("name: value"). They may hold a key: every copy is wiped.
  std::vector<std::string> headers{};
  // Plain http as well as https (a test build's own server); otherwise https only.
  bool plain_http = false;
  // Redirects followed, to https only and at most five; none when false.
  bool follow_redirects = false;
  std::chrono::milliseconds limit{0};                      // the whole request
  std::optional<std::chrono::milliseconds> connect_limit{};  // the connection alone
  std::optional<std::string> user_agent{};
  // The most body kept; a body beyond it ends the transfer (cut). 0 asks for the status
  // only: the first byte of a body ends it.
  std::size_t body_limit = 0;
};

struct HttpAnswer {
  long status = 0;  // 0 when no answer came
  std::string body;
  bool cut = false;  // the body went past body_limit and the transfer was ended there
  // Why the transfer failed (the client's words); none when it ended or was cut.
  std::optional<std::string> failure;
};

class Http {
 public:
  virtual ~Http() = default;
  virtual HttpAnswer get(const HttpRequest& request) const = 0;
};

// The real client, shared.
const Http& system_http();

}  // namespace qmr::app
