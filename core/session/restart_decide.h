#pragma once
// The judgement of `qmr restart` for one member, apart from what carries it out: from what
// has been seen so far (its window, the credential it was started with, the handover, the
// seconds waited for it) the next thing to do, with every line to print as a value. It
// runs nothing and reads no file; restart_member looks, waits and prints as it is told.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/coded.h"

namespace qmr {

// The record of the credential a member was started with, as read.
struct CredentialRecordSeen {
  enum class Kind {
    Unknown,  // where the record would be cannot be told
    None,     // there is none: the member was started without a credential
    Invalid,  // there is one, without a valid label
    Label,    // it names `label`
  };
  Kind kind = Kind::None;
  std::string path;   // the record's path; for Unknown, the member's worktree
  std::string label;  // Label only
};

// What restart_member knows of one member. The optionals are filled as the steps ask.
struct RestartSeen {
  std::string repo;
  std::string label;
  bool fresh = false;     // --fresh: replaced without a handover
  uint64_t timeout = 60;  // seconds to wait for the handover
  std::optional<bool> window_open;
  std::optional<CredentialRecordSeen> credential;
  std::optional<bool> keychain_gives;  // the keychain holds the record's credential, readable
  bool begun = false;                  // the state file was written
  bool asked = false;                  // the member was asked to hand over
  bool looked = false;                 // the handover file was read since the last wait
  std::optional<std::string> handover;  // what that look found: UTF-8 text, not empty
  uint64_t waited = 0;                  // seconds waited since asking
};

// One line for a person, on standard output or standard error.
struct RestartSaid {
  bool to_error = false;
  std::string text;
  friend bool operator==(const RestartSaid&, const RestartSaid&) = default;
};

struct RestartStep {
  enum class Kind {
    LookAtWindow,     // is the member's window open
    ReadCredential,   // the record of the credential it was started with
    AskKeychain,      // can the keychain give the record's credential
    Begin,            // say `said`, write the member's state file
    AskForHandover,   // clear the old handover, keep the window open, say `said`, ask
    LookForHandover,  // read the handover file
    Wait,             // one second, then look again
    Refuse,           // say `said`, print `refusal`, and stop; the window is let go of first
                      // when `release`
    Restart,          // say `said`, then build and start the successor
  };
  Kind kind = Kind::LookAtWindow;
  std::vector<RestartSaid> said;
  std::optional<Refusal> refusal;
  bool release = false;  // set remain-on-exit off again
  std::optional<std::string> credential;  // Restart: the label the successor starts with
};

// The next step for a member; never fails.
RestartStep decide_restart(const RestartSeen& seen);

// What the successor's context.md holds: the role context, qmr's state notes, and the
// predecessor's handover under its own heading, each only when there is one.
std::string successor_context(std::string context, const std::optional<std::string>& state,
                              const std::optional<std::string>& handover);

}  // namespace qmr
