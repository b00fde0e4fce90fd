/*
 * Serves connections one after another on a background thread, which reads a request head, stores
 * it under the mutex, then sends the canned reply or holds the connection open. The stop pipe is
 * polled beside the sockets, so the destructor can wake the thread, join it and only then close
 * the descriptors it uses.
 */
#include "tests/support/local_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qmr::testing {

namespace {

// Waits for the descriptor or the stop pipe; false when stopping or after 5 s, so a
// client that never sends cannot keep the test alive.
bool wait_readable(int fd, int stop_fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  // The stop byte is never read, so once it is written the pipe stays readable and later polls
  // return at once.
  int n = poll(fds, 2, 5000);
  return n > 0 && (fds[1].revents & POLLIN) == 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0;
}

std::string reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

LocalHttpServer::LocalHttpServer(Answer answer) : answer_(std::move(answer)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads the choice back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 8) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("local HTTP server could not start");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  // Set before the byte is written, so the thread it wakes finds the flag at its loop test.
  stopping_ = true;
  if (write(stop_pipe_[1], "x", 1) < 0) {
  }
  if (thread_.joinable()) thread_.join();
  close(listener_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
}

std::string LocalHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalHttpServer::serve() {
  while (!stopping_) {
    if (!wait_readable(listener_, stop_pipe_[0])) continue;
    int conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && wait_readable(conn, stop_pipe_[0])) {
      ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    // Keeps the last header's line end and drops the blank line and any body bytes read with it:
    // "Host: a\r\n\r\nxy" becomes "Host: a\r\n".
    if (auto end = head.find("\r\n\r\n"); end != std::string::npos) head.resize(end + 2);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the reply goes out, so a client that has its answer finds its request in
      // requests().
      requests_.push_back(head);
    }
    if (answer_.hold) {
      // Keep the connection open without a word until the test ends.
      pollfd stop{stop_pipe_[0], POLLIN, 0};
      poll(&stop, 1, 30000);
    } else {
      std::string reply = "HTTP/1.1 " + std::to_string(answer_.status) + " " +
                          reason_of(answer_.status) + "\r\n" + answer_.headers +
                          "Content-Length: " + std::to_string(answer_.body.size()) +
                          "\r\nConnection: close\r\n\r\n" + answer_.body;
      std::size_t sent = 0;
      while (sent < reply.size()) {
        // MSG_NOSIGNAL makes a client that has gone an error here instead of a SIGPIPE.
        ssize_t n = send(conn, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    close(conn);
  }
}

}  // namespace qmr::testing
