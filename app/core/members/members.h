#pragma once
// What the members of a project are doing, as the tool's own scan tells it (`qmr list
// --json`): reading that answer, wording each member for the person, and the nudge that
// gets a stopped member going again.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/dispatch/call.h"
#include "app/core/bridge/qmr_run.h"
#include "core/record.h"
#include "core/result.h"

namespace qmr::app {

// One member as the tool reports it; the words are kept exactly as sent.
struct WireMember {
  std::string name;
  std::string role;
  std::optional<bool> window;
  std::string state;
  std::optional<std::string> reason;
  std::optional<std::string> until;
  std::optional<uint64_t> silent_seconds;
  bool left_for_a_person = false;
  uint32_t refused = 0;
  std::optional<std::string> last_refused;
  bool operator==(const WireMember&) const = default;
};

// Why a project's listing gave no members.
struct MemberListError {
  enum class Kind { Message, Refused, BadRepo, Unreadable, NoState, NotRun, TimedOut };
  Kind kind = Kind::NoState;
  // Message, Unreadable, NotRun: the text; BadRepo: the project name; Refused: the code.
  std::string text;
  std::map<std::string, std::string> params;  // Refused
  std::chrono::nanoseconds limit{};            // TimedOut
  bool operator==(const MemberListError&) const = default;
};

using MemberListing = Result<std::vector<WireMember>, MemberListError>;

// What every listing of the status poll shares.
struct PollTool {
  const Runner& runner;
  std::string cli;
  std::chrono::nanoseconds read_limit = std::chrono::seconds(20);
};

// The members of one project: one run of the tool, nothing else touched.
MemberListing list_members(const std::string& repo, const PollTool& tool);

// A finished `list --json` run read into members or the reason there are none.
MemberListing listing_of(const RawOutput& output);

// The answer object's members, in the answer's order; any fault makes the whole answer
// unreadable, with the reader's text and position.
Result<std::vector<WireMember>, std::string> read_wire_members(std::string_view text);

enum class MemberState { Working, Waiting, Asking, Idle, Stuck, Unknown };
enum class MemberReason { Hung, Stopped, Limit, Login, Other };
enum class RestartOffer { Restart, Start };

// Each as its word ("working", "hung", "restart") where a record holds it.
std::string_view state_word(MemberState state);
void write_value(std::string& out, MemberState state);
void write_value(std::string& out, MemberReason reason);
void write_value(std::string& out, RestartOffer offer);

// One member worded for the person, in the language it was made in.
struct MemberView {
  MemberState state = MemberState::Unknown;
  std::optional<MemberReason> reason;
  std::string word;
  std::optional<std::string> sentence;
  std::optional<bool> window;
  bool nudge = false;
  std::optional<RestartOffer> restart;
  std::optional<std::string> until;
  std::optional<std::string> refused_word;
  std::optional<std::string> refused_note;
  static constexpr std::string_view kName = "MemberView";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("state", Need::Required, s.state);
    f("reason", Need::Nullable, s.reason);
    f("word", Need::Required, s.word);
    f("sentence", Need::Nullable, s.sentence);
    f("window", Need::Nullable, s.window);
    f("nudge", Need::Required, s.nudge);
    f("restart", Need::Nullable, s.restart);
    f("until", Need::Nullable, s.until);
    f("refused_word", Need::Nullable, s.refused_word);
    f("refused_note", Need::Nullable, s.refused_note);
  }
};

// The member worded in German when `german`.
MemberView member_view(bool german, const WireMember& member);

// IPC: types the nudge sentence into the member's session.
Answer nudge_member(Call& ctx, const Args& args);

}  // namespace qmr::app
