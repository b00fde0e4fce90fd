/*
 * Performs one HTTP GET per call through a fresh libcurl handle and gathers status, body and
 * failure in an HttpAnswer. CurlHttp::get sets the options from the request, keep_body collects
 * the body through a Sink that points into the answer, and HeaderList and Easy release their
 * libcurl objects on every return. The one-time library setup is shared by all calls.
 */
#include <curl/curl.h>
#include <string.h>

#include <mutex>

#include "app/core/net/http.h"

namespace qmr::app {

namespace {

struct Sink {
  std::string* body;
  std::size_t limit;
  bool cut = false;
};

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  // Returning less than n makes libcurl end the transfer with CURLE_WRITE_ERROR. A chunk that
  // crosses the limit is dropped whole: with limit 100 and 60 bytes kept, a chunk of 50 leaves the
  // body at 60.
  if (sink->body->size() + n > sink->limit) {
    sink->cut = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

// The header lines handed to the client: they may hold a key, so they are wiped before
// the list is freed.
struct HeaderList {
  curl_slist* list = nullptr;
  bool failed = false;
  void add(const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list intact, so list is kept
    // for the destructor to wipe and free.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) failed = true; else list = grown;
  }
  ~HeaderList() {
    for (curl_slist* h = list; h != nullptr; h = h->next) explicit_bzero(h->data, strlen(h->data));
    curl_slist_free_all(list);
  }
};

struct Easy {
  CURL* handle = curl_easy_init();
  ~Easy() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

class CurlHttp final : public Http {
 public:
  HttpAnswer get(const HttpRequest& request) const override {
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    HttpAnswer out;
    HeaderList headers;
    for (const auto& line : request.headers) headers.add(line);
    // Declared after headers, so it is destroyed first: the handle refers to the header list and
    // does not copy it.
    Easy easy;
    if (easy.handle == nullptr || headers.failed) {
      out.failure = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
      return out;
    }
    Sink sink{&out.body, request.body_limit};
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (headers.list != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.plain_http ? "http,https" : "https");
    if (request.follow_redirects) {
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    } else {
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (request.connect_limit)
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit->count()));
    // A limit of 0 means no time limit to libcurl.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (request.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent->c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    CURLcode done = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    out.cut = sink.cut;
    // An abort that keep_body caused is reported through cut, not as a failure.
    if (done != CURLE_OK && !(sink.cut && done == CURLE_WRITE_ERROR))
      out.failure = error_text[0] != '\0' ? error_text : curl_easy_strerror(done);
    explicit_bzero(error_text, sizeof error_text);
    return out;
  }
};

}  // namespace

const Http& system_http() {
  static const CurlHttp http;
  return http;
}

}  // namespace qmr::app
