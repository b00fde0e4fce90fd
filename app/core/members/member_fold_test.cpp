/*
 * Checks how member listings turn into alerts and into what the projects show. The first tests
 * drive the fold and the stored listings directly on plain maps; the next run whole passes of a
 * StatusPoll over fakes held by one script, so memory carries over from pass to pass and their
 * order matters. The last ones join listings into hand-built snapshots and compare statuses,
 * counts, order and wording.
 */
#include "app/core/members/member_fold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/core/members/status_poll.h"

namespace qmr::app {
namespace {

using namespace std::chrono_literals;

WireMember wire(std::string name, std::string state, std::optional<std::string> reason = std::nullopt,
                std::optional<bool> window = true) {
  WireMember m;
  m.name = std::move(name);
  m.role = "developer";
  m.state = std::move(state);
  m.reason = std::move(reason);
  m.window = window;
  return m;
}

// Keeps the order of the alerts, so comparing the names also checks that they come sorted.
std::vector<std::string> names_of(const std::vector<MemberAlert>& alerts) {
  std::vector<std::string> names;
  for (const auto& a : alerts) names.push_back(a.name);
  return names;
}

using Names = std::vector<std::string>;

// One memory runs through all passes, so each row's expectation rests on the rows before it; a row
// put in between can change what the later ones tell.
TEST(MemberFold, EachStuckEpisodeIsToldOnceAndTheLimitOnceWhileItLasts) {
  StuckMemory memory;
  struct Pass {
    std::vector<WireMember> members;
    Names told;
  };
  // Traced: the first pass only records {a}. The second finds {a, b, c} stuck, and taking away {a}
  // leaves b and c, told in name order although c was listed first.
  const Pass passes[] = {
      // Stuck already when the app starts: not told.
      {{wire("a", "stuck", "hung"), wire("b", "working")}, {}},
      {{wire("a", "stuck", "hung"), wire("c", "stuck", "stopped"), wire("b", "stuck", "login")}, {"b", "c"}},
      // Still stuck, for another reason: nothing new.
      {{wire("a", "stuck", "stopped"), wire("b", "stuck", "login"), wire("c", "stuck", "stopped")}, {}},
      {{wire("a", "working"), wire("b", "stuck", "login"), wire("c", "idle")}, {}},
      // Recovered and stuck again: told again.
      {{wire("a", "stuck", "hung"), wire("b", "stuck", "login"), wire("c", "idle")}, {"a"}},
      // Two reach the limit at once: the first by name is told.
      {{wire("e", "stuck", "limit"), wire("d", "stuck", "limit"), wire("a", "working")}, {"d"}},
      // While the limit lasts, a third member at it is not told; another reason is.
      {{wire("d", "stuck", "limit"), wire("e", "stuck", "limit"), wire("f", "stuck", "limit"),
        wire("g", "stuck", "hung")},
       {"g"}},
      {{wire("d", "working")}, {}},
      {{wire("h", "stuck", "limit")}, {"h"}},
  };
  int n = 0;
  // The row with only d working leaves nobody stuck and nobody at the limit, which ends the limit
  // episode; that is why h, reaching it in the next row, is told.
  for (const Pass& p : passes) {
    EXPECT_EQ(names_of(fold_members(false, memory, "alpha", p.members)), p.told) << "pass " << n;
    ++n;
  }

  // A project that leaves the list and comes back starts again as a first fold.
  retain_projects(memory, {"beta"});
  EXPECT_TRUE(memory.stuck.empty());
  // A missing entry marks a first fold, an empty set does not: h was told above after a pass with
  // nobody stuck, while x here is only recorded.
  EXPECT_TRUE(fold_members(false, memory, "alpha", {wire("x", "stuck", "hung")}).empty());
}

TEST(MemberFold, AListingReplacesTheMembersAndAFailureKeepsThem) {
  std::map<std::string, ProjectListing> projects;
  WireMember first = wire("a", "working");
  WireMember later = wire("a", "idle");
  put_member_listing(projects, "alpha", std::vector<WireMember>{first, wire("b", "idle"), later});
  ASSERT_EQ(projects["alpha"].members.size(), 2u);
  EXPECT_EQ(projects["alpha"].members["a"].state, "idle");  // the later of two with one name

  MemberListError timed_out{MemberListError::Kind::TimedOut, "", {}, 20s};
  put_member_listing(projects, "alpha", err(timed_out));
  EXPECT_EQ(projects["alpha"].error, timed_out);
  EXPECT_EQ(projects["alpha"].members.size(), 2u);

  put_member_listing(projects, "alpha", std::vector<WireMember>{wire("c", "working")});
  EXPECT_EQ(projects["alpha"].error, std::nullopt);
  EXPECT_EQ(projects["alpha"].members.size(), 1u);
}

// The poll over fakes: a script of listings per pass, and what the person was shown.
struct PollScript {
  MemberStates states;
  std::vector<std::string> projects{"alpha"};
  bool snapshot_fails = false;
  bool notifications = true;
  std::map<std::string, MemberListing> listings;
  // Notifications and events land in one list, so their order relative to each other is checked
  // too.
  std::vector<std::string> shown;

  // The callbacks hold this script's address: it must outlive the poll and stay where it is.
  // Changing a field between passes changes what the next pass sees.
  StatusPoll poll() {
    return StatusPoll(StatusPoll::Parts{
        states,
        [this](bool) -> Result<std::vector<std::string>, std::string> {
          if (snapshot_fails) return err(std::string("unreadable"));
          return projects;
        },
        [this](const std::string& project) { return listings.at(project); },
        [this] { return notifications; },
        [this](const std::string& title, const std::string& body) { shown.push_back("notify " + title + " | " + body); },
        [this](const std::string& event, const std::string& payload) { shown.push_back(event + " " + payload); }});
  }
};

TEST(MemberWatch, APassStoresListingsAndTellsOfNewlyStuckMembers) {
  PollScript s;
  StatusPoll poll = s.poll();
  s.listings.insert_or_assign("alpha", MemberListing(std::vector<WireMember>{wire("dev-1", "working"), wire("dev-0", "stuck", "hung")}));
  // dev-0 is stuck already, but this is alpha's first fold, so it is recorded and not told.
  poll.pass(false);
  EXPECT_TRUE(s.shown.empty());
  EXPECT_EQ(s.states.projects["alpha"].members.size(), 2u);

  WireMember hung = wire("dev-1", "stuck", "hung");
  hung.silent_seconds = 600;
  WireMember roleless = wire("dev-2", "stuck", "stopped");
  roleless.role = "";
  s.listings.insert_or_assign("alpha", MemberListing(std::vector<WireMember>{roleless, hung, wire("dev-0", "stuck", "hung")}));
  poll.pass(false);
  EXPECT_EQ(s.shown, (std::vector<std::string>{
                         "notify alpha: Developer is stuck | Has not written anything for 10 minutes and is not working.",
                         R"(quillmere://select-member-later {"project":"alpha","worktree":"dev-1"})",
                         "notify alpha: Unknown role is stuck | Stopped while it still had a task.",
                         R"(quillmere://select-member-later {"project":"alpha","worktree":"dev-2"})"}));

  // A failed listing keeps the members and tells nothing; the next good one catches up.
  s.shown.clear();
  s.listings.insert_or_assign("alpha", MemberListing(err(MemberListError{MemberListError::Kind::NoState, "", {}, {}})));
  poll.pass(false);
  EXPECT_TRUE(s.shown.empty());
  EXPECT_EQ(s.states.projects["alpha"].members.size(), 3u);
  EXPECT_TRUE(s.states.projects["alpha"].error.has_value());

  // Notifications off: nobody is told, and the memory moves on all the same.
  s.notifications = false;
  s.listings.insert_or_assign("alpha", MemberListing(std::vector<WireMember>{wire("dev-3", "stuck", "login")}));
  poll.pass(false);
  s.notifications = true;
  // dev-3 was folded into the memory while notifications were off, so turning them on does not
  // bring its alert up late.
  poll.pass(false);
  EXPECT_TRUE(s.shown.empty());

  // A failed snapshot skips the pass; a project no longer listed is dropped.
  s.snapshot_fails = true;
  // The list is emptied while the snapshot fails: alpha staying shows that a failure is not taken
  // for an empty list, which would have dropped it.
  s.projects.clear();
  poll.pass(false);
  EXPECT_EQ(s.states.projects.size(), 1u);
  s.snapshot_fails = false;
  poll.pass(false);
  EXPECT_TRUE(s.states.projects.empty());
}

TEST(MemberWatch, TheUsageLimitAndGermanTitles) {
  PollScript s;
  StatusPoll poll = s.poll();
  // The empty listing uses up the first fold; without it the two stuck members of the next pass
  // would be recorded silently.
  s.listings.insert_or_assign("alpha", MemberListing(std::vector<WireMember>{}));
  poll.pass(true);
  WireMember limit = wire("b", "stuck", "limit");
  limit.until = "17:00";
  // The hung member has no silent_seconds, so the German text says that it was quiet for a while
  // and names no minutes.
  s.listings.insert_or_assign("alpha", MemberListing(std::vector<WireMember>{limit, wire("a", "stuck", "hung", std::nullopt)}));
  poll.pass(true);
  // Two alerts of two entries each, a before b, so the notifications are at 0 and 2. The limit's
  // title names no role, and its until time goes into the body.
  ASSERT_EQ(s.shown.size(), 4u);
  EXPECT_EQ(s.shown[0], "notify alpha: Developer h\u00e4ngt fest | Hat eine Weile lang nichts geschrieben und arbeitet nicht.");
  EXPECT_EQ(s.shown[2],
            "notify alpha: das Nutzungslimit ist erreicht | Das Nutzungslimit von Claude ist erreicht. Das Team macht "
            "um 17:00 weiter.");
}

TEST(MemberWatch, ListingsRunSideBySideAndAFailedTaskBecomesAMessage) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto list = [&](const std::string& name) -> MemberListing {
    int now = ++inside;
    // Raises the maximum without a lock. A failed exchange loads the current value into seen and
    // the loop checks again, so it ends once the maximum is at least now; the weak form may fail
    // for no reason, which the loop also covers.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Holds each task inside long enough for the others to come in; run one after another, they
    // would leave the maximum at 1.
    std::this_thread::sleep_for(200ms);
    --inside;
    // Thrown after the count went down, and out of the task: list_all_members has to catch it and
    // still give the other two results.
    if (name == "broken") throw std::runtime_error("the task failed");
    return std::vector<WireMember>{wire(name + "-dev", "working")};
  };
  auto results = list_all_members({"a", "broken", "c"}, list);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].first, "a");
  EXPECT_EQ(results[2].second->at(0).name, "c-dev");
  ASSERT_FALSE(results[1].second.ok());
  EXPECT_EQ(results[1].second.error().kind, MemberListError::Kind::Message);
  EXPECT_EQ(member_list_error_text(false, results[1].second.error()), "the task failed");
  EXPECT_EQ(most.load(), 3);
}

AgentSnapshot agent(std::string worktree, std::string role_key, AgentStatus status) {
  AgentSnapshot a;
  a.worktree = std::move(worktree);
  a.role_key = std::move(role_key);
  a.status = status;
  return a;
}

TEST(MemberStatesInTheSnapshot, MembersCorrectStatusesCountsAndOrder) {
  std::map<std::string, ProjectListing> listings;
  // Each entry tests one rule of the join: the developer works without a window, the reviewer is
  // stuck, the maintainer is idle while its agent still says NeedsYou, and ghost has no agent and
  // must not add one.
  listings["shop"].members = {{"shop-developer", wire("shop-developer", "working", std::nullopt, false)},
                              {"shop-reviewer", wire("shop-reviewer", "stuck", "hung")},
                              {"shop-maintainer", wire("shop-maintainer", "idle")},
                              {"ghost", wire("ghost", "working")}};
  listings["zoo"].error = MemberListError{MemberListError::Kind::TimedOut, "", {}, 20s};
  // Members kept from an earlier success are still joined although the latest listing failed.
  listings["zoo"].members = {{"zoo-developer", wire("zoo-developer", "asking")}};
  std::vector<ProjectSnapshot> projects(3);
  projects[0].name = "alpha";
  projects[0].agents = {agent("alpha-developer", "developer", AgentStatus::Working)};
  projects[1].name = "shop";
  projects[1].status_error = "old";
  projects[1].agents = {agent("shop-developer", "developer", AgentStatus::Inactive),
                        agent("shop-maintainer", "maintainer", AgentStatus::NeedsYou),
                        agent("shop-reviewer", "reviewer", AgentStatus::Working),
                        agent("shop-tester", "tester", AgentStatus::NeedsYou)};
  projects[2].name = "zoo";
  projects[2].agents = {agent("zoo-developer", "developer", AgentStatus::Working)};

  attach_member_listings(false, listings, projects);

  ASSERT_EQ(projects[0].name, "shop");  // the stuck member brings it first
  const ProjectSnapshot& shop = projects[0];
  EXPECT_EQ(shop.status_error, std::nullopt);
  // A member without a window does not run, whatever its status.
  EXPECT_EQ(shop.running, 3u);  // the reviewer's and maintainer's windows, the tester by its status
  EXPECT_EQ(shop.needs_you, 1u);
  // The reviewer is shown as NeedsYou but counted as stuck only; needs_you holds just the tester.
  EXPECT_EQ(shop.stuck, 1u);
  std::vector<std::pair<std::string, AgentStatus>> order;
  for (const auto& a : shop.agents) order.emplace_back(a.worktree, a.status);
  // The listing's state wins over the status the agent came with: the reviewer goes from Working
  // to NeedsYou, the developer from Inactive to Working, the maintainer from NeedsYou to Inactive.
  EXPECT_EQ(order, (std::vector<std::pair<std::string, AgentStatus>>{{"shop-reviewer", AgentStatus::NeedsYou},
                                                                      {"shop-tester", AgentStatus::NeedsYou},
                                                                      {"shop-developer", AgentStatus::Working},
                                                                      {"shop-maintainer", AgentStatus::Inactive}}));
  EXPECT_EQ(shop.agents[1].member, std::nullopt);
  EXPECT_TRUE(record::write(shop.agents[0].member.value()).starts_with(R"({"state":"stuck","reason":"hung")"));

  EXPECT_EQ(projects[1].name, "zoo");
  EXPECT_EQ(projects[1].status_error, "no answer within 20 s");
  EXPECT_EQ(projects[1].needs_you, 1u);
  EXPECT_EQ(projects[2].status_error, std::nullopt);
  EXPECT_EQ(projects[2].agents[0].member, std::nullopt);
}

TEST(MemberStatesInTheSnapshot, EachListingFailureIsWordedInTheAskedLanguage) {
  using Kind = MemberListError::Kind;
  struct Case {
    MemberListError error;
    const char* en;
    const char* de;
  };
  // An unknown refusal code falls back to the general sentence, while a known one fills its params
  // into its own text; Message passes through unchanged in both languages.
  const Case cases[] = {
      {{Kind::Message, "as is", {}, {}}, "as is", "as is"},
      {{Kind::Refused, "refused", {}, {}}, "quillmere could not do this.", "quillmere konnte das nicht ausf\u00fchren."},
      {{Kind::Refused, "list-not-a-repository", {{"path", "/p"}}, {}},
       "The folder /p is not a project, so its team cannot be listed.",
       "Der Ordner /p ist kein Projekt, deshalb l\u00e4sst sich sein Team nicht auflisten."},
      {{Kind::Unreadable, "bad", {}, {}}, "could not read the team's state: bad",
       "Der Zustand des Teams lie\u00df sich nicht lesen: bad"},
      {{Kind::NoState, "", {}, {}}, "the team's state could not be read",
       "Der Zustand des Teams lie\u00df sich nicht abfragen"},
      {{Kind::NotRun, "gone", {}, {}}, "could not run quillmere's core: gone",
       "Der Kern von quillmere lie\u00df sich nicht ausf\u00fchren: gone"},
      {{Kind::TimedOut, "", {}, 20s}, "no answer within 20 s", "Keine Antwort innerhalb von 20 s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(member_list_error_text(false, c.error), c.en);
    EXPECT_EQ(member_list_error_text(true, c.error), c.de);
  }
  EXPECT_NE(member_list_error_text(false, {Kind::BadRepo, "-x", {}, {}}).find("-x"), std::string::npos);
}

}  // namespace
}  // namespace qmr::app
