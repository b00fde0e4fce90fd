#pragma once
// A small HTTP server on 127.0.0.1 for tests of the app's requests: it answers every
// request with one canned status and records each request's head (request line and
// header lines, as received). It stops when destroyed; a held answer is let go then.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmr::testing {

class LocalHttpServer {
 public:
  struct Answer {
    int status = 200;
    std::string headers;  // extra header lines, each ending in "\r\n"
    std::string body;
    bool hold = false;    // never answer: the client's time limit is what ends the request
  };

  explicit LocalHttpServer(Answer answer);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // The heads received so far, in order.
  std::vector<std::string> requests() const;

 private:
  void serve();

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace qmr::testing
