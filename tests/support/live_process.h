#pragma once
// For tests of long-running programs that answer line by line (app-probe): a child whose
// standard input the test writes while a thread collects its standard output lines, and
// a scope that gives this very process an environment for the length of a test (for code
// whose children inherit it). Also the base64 decoding the terminal's events need.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/sys/runner.h"

namespace qmr::testing {

class LiveProcess {
 public:
  // Starts argv[0] with this process's environment changed by `env`.
  LiveProcess(const std::vector<std::string>& argv, const EnvChanges& env);
  ~LiveProcess();  // closes the input, kills the child if it has not ended, reaps it
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;

  void send(std::string_view line);  // the line and a line feed
  // Waits (bounded) until the lines read so far satisfy `done`; false at the bound.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(20));
  std::vector<std::string> lines();
  // Closes the input and waits (bounded) for the end; the exit status, or -1.
  int finish(std::chrono::milliseconds bound = std::chrono::seconds(20));

 private:
  void read_all();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::optional<int> status_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
  std::thread reader_;
};

// Applies environment changes to this process; puts the old values back when it ends.
class AppliedEnv {
 public:
  explicit AppliedEnv(const EnvChanges& changes);
  ~AppliedEnv();
  AppliedEnv(const AppliedEnv&) = delete;
  AppliedEnv& operator=(const AppliedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Standard base64 (padding optional) to bytes; stops at the first other character.
std::string decode_base64(std::string_view text);

}  // namespace qmr::testing
