/*
 * Checks decide_restart and successor_context without tmux, a keychain or files, since both work
 * on values alone. The small builders stack up facts in the order a real restart learns them:
 * member, open_window, with_record, begun, waiting. One test pins the step for each state in a
 * table, another the printed words, and `run` plays the caller's loop to check the sequence of
 * looks and waits.
 */
#include "core/session/restart_decide.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

using Kind = RestartStep::Kind;
using Record = CredentialRecordSeen::Kind;

// Window, credential and keychain answer stay unset here, so the first decision on it is
// LookAtWindow.
RestartSeen member(bool fresh = false, uint64_t timeout = 60) {
  RestartSeen seen;
  seen.repo = "app";
  seen.label = "developer";
  seen.fresh = fresh;
  seen.timeout = timeout;
  return seen;
}

RestartSeen open_window(RestartSeen seen) {
  seen.window_open = true;
  return seen;
}

// The path follows the kind as it does in carry_out: the worktree when the record's place is
// unknown, and the record's own path for a label or an invalid record. Leaving `keychain` out
// means it has not been asked.
RestartSeen with_record(RestartSeen seen, Record kind, std::optional<bool> keychain = std::nullopt) {
  seen = open_window(std::move(seen));
  seen.credential = CredentialRecordSeen{kind, kind == Record::Unknown ? "/p/.worktrees/app-developer"
                                                                      : "/c/app-developer",
                                         kind == Record::Label ? "work_key" : ""};
  seen.keychain_gives = keychain;
  return seen;
}

// A Label record reaches Begin only once the keychain gave the credential, so that answer is
// filled in too; for the other kinds it stays unset, as in a real restart.
RestartSeen begun(RestartSeen seen, Record kind = Record::None) {
  seen = with_record(std::move(seen), kind, kind == Record::Label ? std::optional(true) : std::nullopt);
  seen.begun = true;
  return seen;
}

// The timeout defaults to 3 here, not to the 60 of member, so waited 3 is already the deadline and
// waited 1 is well before it.
RestartSeen waiting(uint64_t waited, bool looked, std::optional<std::string> handover = std::nullopt,
                    uint64_t timeout = 3) {
  RestartSeen seen = begun(member(false, timeout));
  seen.asked = true;
  seen.waited = waited;
  seen.looked = looked;
  seen.handover = std::move(handover);
  return seen;
}

TEST(DecideRestart, EachStepFollowsFromWhatHasBeenSeen) {
  struct Case {
    std::string_view name;
    RestartSeen seen;
    Kind kind;
    std::optional<std::string> code;  // the refusal's code, for a refusal
    bool release = false;
  };
  auto next = [](std::string_view name, RestartSeen seen, Kind kind) {
    return Case{name, std::move(seen), kind, std::nullopt, false};
  };
  auto refused = [](std::string_view name, RestartSeen seen, std::string code, bool release = false) {
    return Case{name, std::move(seen), Kind::Refuse, std::move(code), release};
  };
  // Set by hand, because open_window builds only the case where the window is there.
  RestartSeen closed = member();
  closed.window_open = false;
  const Case cases[] = {
      next("nothing seen yet", member(), Kind::LookAtWindow),
      refused("no window", closed, "no-running-session"),
      next("window open", open_window(member()), Kind::ReadCredential),
      refused("record place unknown", with_record(member(), Record::Unknown), "credential-record-invalid"),
      refused("record without a label", with_record(member(), Record::Invalid), "credential-record-invalid"),
      next("no record", with_record(member(), Record::None), Kind::Begin),
      next("a label", with_record(member(), Record::Label), Kind::AskKeychain),
      refused("the keychain lacks it", with_record(member(), Record::Label, false), "credential-not-restarted"),
      next("the keychain has it", with_record(member(), Record::Label, true), Kind::Begin),
      // --fresh goes on without asking, and even a refused credential stops it first.
      next("fresh", begun(member(true)), Kind::Restart),
      refused("fresh, label missing", with_record(member(true), Record::Label, false), "credential-not-restarted"),
      next("begun", begun(member()), Kind::AskForHandover),
      next("asked", waiting(0, false), Kind::LookForHandover),
      next("none yet", waiting(0, true), Kind::Wait),
      next("after a wait", waiting(1, false), Kind::LookForHandover),
      next("found", waiting(1, true, "notes"), Kind::Restart),
      next("found at the last look", waiting(3, true, "notes"), Kind::Restart),
      // Only a member that was asked had its window kept open, so only then is it let go.
      refused("time is up", waiting(3, true), "handover-missed", true),
      refused("no time to wait", waiting(0, true, std::nullopt, 0), "handover-missed", true),
  };
  for (const Case& c : cases) {
    const RestartStep step = decide_restart(c.seen);
    // EXPECT lets the remaining rows run after a failure, and the name tells which row it was.
    EXPECT_EQ(step.kind, c.kind) << c.name;
    // Compares in both directions: a row with a code needs exactly that refusal, and a row without
    // one fails if the step carries a refusal at all.
    EXPECT_EQ(step.refusal ? std::optional(step.refusal->code) : std::nullopt, c.code) << c.name;
    EXPECT_EQ(step.release, c.release) << c.name;
  }
}

TEST(DecideRestart, SaysWhatItDoesInTheWordsPeopleRead) {
  auto closed = member();
  closed.window_open = false;
  const Refusal none = *decide_restart(closed).refusal;
  EXPECT_EQ(none.text, "qmr: no running session for developer in app — see `qmr list app`");
  EXPECT_EQ(none.params, (Params{{"repo", "app"}, {"label", "developer"}}));

  EXPECT_EQ(decide_restart(with_record(member(), Record::Unknown)).refusal->text,
            "qmr: cannot tell whether /p/.worktrees/app-developer was started with a credential -- "
            "not restarting without knowing");
  EXPECT_EQ(decide_restart(with_record(member(), Record::Invalid)).refusal->text,
            "qmr: /c/app-developer holds no valid credential label -- not restarting without it");
  // Here the params are checked and not the text: the label has to travel as a value of its own
  // beside the sentence.
  const Refusal missing = *decide_restart(with_record(member(), Record::Label, false)).refusal;
  EXPECT_EQ(missing.params, (Params{{"label", "work_key"}}));

  // The credential is named once it is restored, and goes with the successor.
  const RestartStep restoring = decide_restart(with_record(member(), Record::Label, true));
  EXPECT_EQ(restoring.said, (std::vector<RestartSaid>{
                                {true, "restoring credential 'work_key', as the session was started with it"}}));
  EXPECT_TRUE(decide_restart(with_record(member(), Record::None)).said.empty());
  // --fresh takes a begun member straight to Restart, the step that carries the credential.
  // "work_key" is the label with_record puts in; the next line checks that a member without a
  // record gets none.
  EXPECT_EQ(decide_restart(begun(member(true), Record::Label)).credential, "work_key");
  EXPECT_EQ(decide_restart(begun(member(true))).credential, std::nullopt);

  EXPECT_EQ(decide_restart(begun(member(true))).said,
            (std::vector<RestartSaid>{{false, "restarting developer in app without a handover (--fresh)"}}));
  EXPECT_EQ(decide_restart(begun(member())).said,
            (std::vector<RestartSaid>{{false, "asking developer in app to hand over"}}));
  EXPECT_EQ(decide_restart(waiting(2, true, "notes")).said,
            (std::vector<RestartSaid>{{false, "received a handover from developer in app"}}));

  // Waited equals the timeout of 3 and the last look found nothing. The miss is told in two parts:
  // what happened goes into `said`, and the command that forces a restart into the refusal's text.
  const RestartStep missed = decide_restart(waiting(3, true));
  EXPECT_EQ(missed.said, (std::vector<RestartSaid>{
                             {true, "qmr: developer in app did not hand over within 3s — its state would be "
                                    "lost, so nothing was restarted."}}));
  EXPECT_EQ(missed.refusal->text, "qmr: to replace it anyway, losing its state: qmr restart app developer --fresh");
}

// The driver's loop run against a handover that appears after `arrives` seconds (never
// when none): the handover file is read once right after asking and once after each
// second waited, `timeout` seconds at most.
std::vector<Kind> run(uint64_t timeout, std::optional<uint64_t> arrives) {
  // Starts past the window and the credential, so the recorded steps begin with AskForHandover.
  RestartSeen seen = begun(member(false, timeout));
  std::vector<Kind> steps;
  for (;;) {
    const RestartStep step = decide_restart(seen);
    steps.push_back(step.kind);
    // Sets the same fields as carry_out does for these steps, without tmux or sleeping. The two
    // have to agree, or the sequences checked below would not be those of a real restart.
    switch (step.kind) {
      case Kind::AskForHandover: seen.asked = true; break;
      case Kind::LookForHandover:
        seen.looked = true;
        // The handover stays out of sight until enough seconds were waited: with `arrives` 2 the
        // looks at 0 and 1 find nothing and the look at 2 does.
        if (arrives && seen.waited >= *arrives) seen.handover = "notes";
        break;
      case Kind::Wait:
        ++seen.waited;
        seen.looked = false;
        break;
      // Refuse and Restart end the run. A step that is not expected here ends it as well, so a
      // wrong decision shows up as a differing list and not as an endless loop.
      default: return steps;
    }
  }
}

TEST(DecideRestart, WaitsForTheHandoverUpToTheTimeout) {
  using K = Kind;
  // A timeout of 0 still gets one look after asking, and no wait.
  EXPECT_EQ(run(0, std::nullopt), (std::vector<K>{K::AskForHandover, K::LookForHandover, K::Refuse}));
  // A timeout of 2 gives two waits and three looks, at 0, 1 and 2 seconds: one look more than
  // there are waits.
  EXPECT_EQ(run(2, std::nullopt), (std::vector<K>{K::AskForHandover, K::LookForHandover, K::Wait,
                                                  K::LookForHandover, K::Wait, K::LookForHandover, K::Refuse}));
  // Already there at the first look, so the long timeout costs no wait.
  EXPECT_EQ(run(5, 0), (std::vector<K>{K::AskForHandover, K::LookForHandover, K::Restart}));
  // Arrives just as the time runs out. The last look comes after the last wait, and the handover
  // is tested before the time, so this ends in Restart where the same timeout without a handover
  // ends in Refuse.
  EXPECT_EQ(run(2, 2), (std::vector<K>{K::AskForHandover, K::LookForHandover, K::Wait, K::LookForHandover,
                                       K::Wait, K::LookForHandover, K::Restart}));
}

TEST(SuccessorContext, AddsStateAndHandoverOnlyWhenThereAreAny) {
  EXPECT_EQ(successor_context("role", std::nullopt, std::nullopt), "role");
  // Whole strings are compared, so the blank line before each part is pinned as well.
  EXPECT_EQ(successor_context("role", "state", std::nullopt), "role\n\nstate");
  EXPECT_EQ(successor_context("role", std::nullopt, "notes"),
            "role\n\n## Handover from your predecessor\n\nnotes");
  // With both present the state notes come first and the handover last, under its heading.
  EXPECT_EQ(successor_context("role", "state", "notes"),
            "role\n\nstate\n\n## Handover from your predecessor\n\nnotes");
}

}  // namespace
}  // namespace qmr
