/*
 * Drives the tray logic from its pure fold up to whole poll passes and clicks. Fold cases go
 * through run_steps, which threads one memory through a list of refreshes, so a step's expected
 * result depends on the steps before it. Poll cases queue snapshots in a fake source, run passes
 * on a TrayPoll and compare what the logging shell recorded; take() hands that log over and
 * empties it, so each comparison covers just the calls since the last one.
 */
#include "app/core/desktop/tray.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/core/desktop/settings.h"
#include "tests/support/fake_shell.h"
#include "tests/support/isolated.h"

namespace qmr::app {
namespace {

using testing::CallLogShell;

// "proj/worktree:status[:member state]", status one of w (working), n (needs you),
// i (inactive), u (unknown).
std::vector<TrayProject> members(std::initializer_list<std::string_view> specs) {
  // The first slash and the first colon split a spec: "a/x:n:waiting" gives project a, worktree x,
  // status NeedsYou and member state "waiting".
  std::vector<TrayProject> out;
  for (std::string_view spec : specs) {
    std::size_t slash = spec.find('/'), colon = spec.find(':');
    std::string project(spec.substr(0, slash));
    TrayAgent agent;
    agent.worktree = std::string(spec.substr(slash + 1, colon - slash - 1));
    agent.role = "Developer";
    std::string_view rest = spec.substr(colon + 1);
    char s = rest[0];
    agent.status = s == 'w' ? AgentStatus::Working : s == 'n' ? AgentStatus::NeedsYou
                 : s == 'i' ? AgentStatus::Inactive : AgentStatus::Unknown;
    // The rest is "n" or "n:waiting", so a length above 2 means a state follows the letter and its
    // colon.
    if (rest.size() > 2) agent.member_state = std::string(rest.substr(2));
    // Only neighbouring specs of one project share an entry, which keeps the walk order exactly as
    // written: "b/a", "a/z", "a/B" gives b with one member, then a with two.
    if (out.empty() || out.back().name != project) out.push_back({project, {}});
    out.back().agents.push_back(agent);
  }
  return out;
}

// One refresh of a run: what goes into the fold and what must come out of it.
struct Step {
  std::vector<TrayProject> snapshot;
  bool full;
  std::string title;                  // tray_title of the counts
  std::string selection;              // "proj/worktree" or ""
  std::vector<std::string> notified;  // "proj/worktree", in order
};

// The memory starts unprimed for each list, so the first step is always the silent first refresh
// and no list affects another.
void run_steps(const char* name, const std::vector<Step>& steps) {
  TrayMemory memory;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    TrayFold fold = fold_tray(memory, steps[i].snapshot, steps[i].full);
    std::vector<std::string> notified;
    for (const auto& n : fold.notices) notified.push_back(n.project + "/" + n.agent.worktree);
    std::string selection = fold.selection ? fold.selection->project + "/" + fold.selection->worktree : "";
    EXPECT_EQ(tray_title(fold.running, fold.needing), steps[i].title) << name << ", step " << i;
    EXPECT_EQ(selection, steps[i].selection) << name << ", step " << i;
    EXPECT_EQ(notified, steps[i].notified) << name << ", step " << i;
  }
}

TEST(TrayFold, NotifiesOncePerNewNeed) {
  // Step two tells only y, since x needed the person before. Step four ends both needs, so step
  // five counts them as new and tells both in walk order.
  run_steps("first refresh is silent, a new need is told once",
            {
                {members({"a/x:n", "a/y:w"}), true, "2 · ● 1", "a/x", {}},
                {members({"a/x:n", "a/y:n"}), false, "2 · ● 2", "a/x", {"a/y"}},
                {members({"a/x:n", "a/y:n"}), false, "2 · ● 2", "a/x", {}},
                {members({"a/x:w", "a/y:i"}), false, "1", "", {}},
                {members({"a/x:n", "a/y:n"}), false, "2 · ● 2", "a/x", {"a/x", "a/y"}},
            });
  // Here the status goes from working to needing you, which would normally be told; the joined
  // member state alone keeps the notices empty while the count rises.
  run_steps("the member watch's own states are counted, never told",
            {
                {members({"a/x:w"}), true, "1", "", {}},
                {members({"a/x:n:waiting"}), false, "1 · ● 1", "a/x", {}},
                {members({"a/x:w", "a/y:w"}), false, "2", "", {}},
                {members({"a/x:n:asking", "a/y:n:stuck"}), false, "2 · ● 2", "a/x", {}},
            });
  // The empty refresh drops x's remembered status. When x returns already in need there is no
  // earlier status to compare with, so it is counted and selected but not told.
  run_steps("a member that leaves is forgotten and comes back as new",
            {
                {members({"a/x:w"}), true, "1", "", {}},
                {members({}), false, "0", "", {}},
                {members({"a/x:n"}), false, "1 · ● 1", "a/x", {}},
            });
  // The two members swap inactive and unknown while z keeps working, so the title stays at 1
  // throughout.
  run_steps("inactive and unknown members count in neither number",
            {
                {members({"a/x:i", "a/y:u", "a/z:w"}), true, "1", "", {}},
                {members({"a/x:u", "a/y:i", "a/z:w"}), false, "1", "", {}},
            });
}

TEST(TrayFold, SelectionIsTheFirstNeedInByteOrder) {
  // The walk starts with b, yet a/B is selected: project a sorts before b, and capital B before
  // small z. The working a/c is no candidate, but it is counted as running, as the needing members
  // are, hence 4 and 3.
  run_steps("project first, then worktree, capitals before small letters",
            {
                {members({"b/a:n", "a/z:n", "a/B:n", "a/c:w"}), true, "4 · ● 3", "a/B", {}},
                {members({"b/a:n", "a/z:n"}), false, "2 · ● 2", "a/z", {}},
                {members({"b/a:n"}), false, "1 · ● 1", "b/a", {}},
            });
}

TEST(TrayFold, ANeedOnlyTheFullRefreshSeesLastsWhileWorking) {
  // Steps three and four see x working in a quick refresh and still count the need that the full
  // one found. Inactive in step five ends it, and working again in step six does not bring it
  // back.
  run_steps("kept through quick refreshes, cleared by another status",
            {
                {members({"a/x:w"}), true, "1", "", {}},
                {members({"a/x:n"}), true, "1 · ● 1", "a/x", {"a/x"}},
                {members({"a/x:w"}), false, "1 · ● 1", "a/x", {}},
                {members({"a/x:w"}), false, "1 · ● 1", "a/x", {}},
                {members({"a/x:i"}), false, "0", "", {}},
                {members({"a/x:w"}), false, "1", "", {}},
            });
  // The first refresh tells nobody but still remembers the need, so step two shows it. The full
  // refresh in step three replaces what was remembered, and the quick one after it has nothing
  // left to carry.
  run_steps("cleared by a full refresh that no longer sees it",
            {
                {members({"a/x:n"}), true, "1 · ● 1", "a/x", {}},
                {members({"a/x:w"}), false, "1 · ● 1", "a/x", {}},
                {members({"a/x:w"}), true, "1", "", {}},
                {members({"a/x:w"}), false, "1", "", {}},
            });
  // Step two reports the need with a member state of its own. If that dropped the remembered need,
  // step three would read "1" instead of "1 · ● 1".
  run_steps("a reported member's quick refresh keeps the full refresh's need",
            {
                {members({"a/x:n"}), true, "1 · ● 1", "a/x", {}},
                {members({"a/x:n:waiting"}), false, "1 · ● 1", "a/x", {}},
                {members({"a/x:w"}), false, "1 · ● 1", "a/x", {}},
            });
}

TEST(TrayTexts, TitleAndTooltipInBothLanguages) {
  struct Case {
    uint64_t running, needing;
    std::string title, en, de;
  } cases[] = {
      {0, 0, "0", "0 running", "0 aktiv"},
      {3, 1, "3 · ● 1", "3 running · 1 needs you", "3 aktiv · 1 braucht dich"},
      {3, 2, "3 · ● 2", "3 running · 2 needs you", "3 aktiv · 2 brauchen dich"},
  };
  // With nobody in need the second part is left out altogether. German changes the verb between
  // one and two members, while English keeps "needs you" for both.
  for (const auto& c : cases) {
    EXPECT_EQ(tray_title(c.running, c.needing), c.title);
    EXPECT_EQ(tray_tooltip_text(false, c.running, c.needing), c.en);
    EXPECT_EQ(tray_tooltip_text(true, c.running, c.needing), c.de);
  }
  EXPECT_EQ(tray_items(true)[0].text, "quillmere öffnen");
  EXPECT_EQ(tray_items(true)[1].text, "Beenden");
  EXPECT_EQ(tray_items(false)[0].id, "open");
  EXPECT_EQ(tray_items(false)[0].text, "Open quillmere");
  EXPECT_EQ(tray_items(false)[1].text, "Quit");
}

TEST(TraySnapshot, ReadsMembersAndTheirJoinedStates) {
  ProjectSnapshot p;
  p.name = "p";
  AgentSnapshot asking;
  asking.worktree = "p-developer";
  asking.role = "Developer";
  asking.role_key = "developer";
  asking.status = AgentStatus::NeedsYou;
  asking.headline = "Which branch?";
  asking.member.emplace();
  asking.member->state = MemberState::Asking;
  // The word differs from the state on purpose: the tray must read "asking", which comes from the
  // state, and not "asks".
  asking.member->word = "asks";
  AgentSnapshot plain;
  plain.worktree = "p-reviewer";
  plain.status = AgentStatus::Inactive;
  p.agents = {asking, plain};
  ProjectSnapshot q;
  q.name = "q";
  auto read = tray_projects({p, q});
  ASSERT_EQ(read.size(), 2u);
  ASSERT_EQ(read[0].agents.size(), 2u);
  const TrayAgent& a = read[0].agents[0];
  EXPECT_EQ(a.worktree, "p-developer");
  EXPECT_EQ(a.role_key, std::optional<std::string>("developer"));
  EXPECT_EQ(a.status, AgentStatus::NeedsYou);
  EXPECT_EQ(a.headline, std::optional<std::string>("Which branch?"));
  EXPECT_EQ(a.member_state, std::optional<std::string>("asking"));
  EXPECT_EQ(read[0].agents[1].member_state, std::nullopt);
  // A project without agents is kept as an entry, not skipped.
  EXPECT_EQ(read[1].name, "q");
}

// Answers the queued snapshots in turn and remembers which kind each request was.
class QueuedTraySource final : public TraySource {
 public:
  std::deque<Result<std::vector<TrayProject>, std::string>> answers;
  std::string kinds;  // "F" full, "q" quick
  Result<std::vector<TrayProject>, std::string> projects(bool full, bool) override {
    kinds += full ? 'F' : 'q';
    // An empty queue is a successful snapshot without members, not an error, so a test may run
    // more passes than it queued answers for.
    if (answers.empty()) return std::vector<TrayProject>{};
    auto a = std::move(answers.front());
    answers.pop_front();
    return a;
  }
};

// The poll keeps a reference to this shell and a callback that captures this rig, so a rig must
// stay where it was built. The poll is declared last and therefore destroyed first, while the
// shell still exists. The raw source pointer looks into the object the poll owns and is valid as
// long as the poll is.
struct TrayRig {
  testing::Isolated iso;
  CallLogShell shell;
  std::shared_ptr<TrayState> selection = std::make_shared<TrayState>();
  QueuedTraySource* source = nullptr;
  std::unique_ptr<TrayPoll> poll;

  TrayRig() {
    shell.data_folder = iso.path("data");
    auto owned = std::make_unique<QueuedTraySource>();
    source = owned.get();
    poll = std::make_unique<TrayPoll>(TrayPoll::Parts{shell, selection, std::move(owned), [this] { return shell.data_folder; }});
  }
};

TEST(TrayPollPass, EveryFifteenthTickIsFullAndAFailedSnapshotChangesNothing) {
  TrayRig rig;
  // The 31 passes are ticks 0 to 30, so the full ones are 0, 15 and 30, with 14 quick ones in each
  // gap.
  for (int i = 0; i < 31; ++i) rig.poll->pass(false);
  EXPECT_EQ(rig.source->kinds, "F" + std::string(14, 'q') + "F" + std::string(14, 'q') + "F");

  TrayRig failing;
  failing.source->answers.push_back(members({"a/x:n"}));
  failing.source->answers.push_back(err(std::string("tmux is gone")));
  failing.poll->pass(false);
  // Drops the first pass's calls, so that the next comparison shows what the failed pass did on
  // its own.
  failing.shell.take();
  failing.poll->pass(false);
  EXPECT_EQ(failing.shell.take(), std::vector<std::string>{});
  // The selection found by the first pass outlives the error.
  EXPECT_EQ(failing.selection->copy(), (std::optional<Selection>(Selection{"a", "x"})));
}

TEST(TrayPollPass, NotifiesWithRoleAndHeadlineUnlessSwitchedOff) {
  TrayRig rig;
  auto needing = members({"p/p-developer:n", "p/p-odd:n"});
  needing[0].agents[0].role_key = "developer";
  needing[0].agents[0].headline = "Which branch?";
  needing[0].agents[1].role = "Odd one";
  // Both members start as working because the first refresh notifies nobody; the second snapshot
  // then holds two new needs.
  rig.source->answers.push_back(members({"p/p-developer:w", "p/p-odd:w"}));
  rig.source->answers.push_back(needing);
  rig.poll->pass(false);
  EXPECT_EQ(rig.shell.take(), (std::vector<std::string>{"tray_title 2", "tray_tooltip 2 running"}));
  rig.poll->pass(false);
  // Title and tooltip come first, then for each notice the notification followed by the event that
  // selects that member. A member without a headline gets no dash after the project, and one
  // without a role key is named by its role as written.
  EXPECT_EQ(rig.shell.take(), (std::vector<std::string>{
                                  "tray_title 2 · ● 2",
                                  "tray_tooltip 2 running · 2 needs you",
                                  "notify Developer needs you | p — Which branch?",
                                  R"(emit quillmere://select-agent * {"project":"p","worktree":"p-developer"})",
                                  "notify Odd one needs you | p",
                                  R"(emit quillmere://select-agent * {"project":"p","worktree":"p-odd"})",
                              }));

  // Switched off in settings.json: counts and selection still change, nobody is told.
  TrayRig quiet;
  Settings off;
  off.notifications_enabled = false;
  testing::make_dirs(quiet.shell.data_folder);
  // Saved before the first pass, in the folder that the rig's data_dir callback answers with.
  ASSERT_TRUE(save_settings(off, quiet.shell.data_folder + "/settings.json"));
  quiet.source->answers.push_back(members({"p/x:w"}));
  quiet.source->answers.push_back(members({"p/x:n"}));
  quiet.poll->pass(true);
  quiet.poll->pass(true);
  EXPECT_EQ(quiet.shell.take(), (std::vector<std::string>{"tray_title 1", "tray_tooltip 1 aktiv", "tray_title 1 · ● 1",
                                                          "tray_tooltip 1 aktiv · 1 braucht dich"}));
  EXPECT_EQ(quiet.selection->copy(), (std::optional<Selection>(Selection{"p", "x"})));
}

TEST(TrayPollPass, WithoutAProjectsFolderItSaysSoOnceAndStops) {
  CallLogShell shell;
  TrayPoll poll({shell, std::make_shared<TrayState>(), nullptr, [] { return std::string(); }});
  ::testing::internal::CaptureStderr();
  poll.pass(false);
  // The second pass must add nothing: both the error output and the shell's log below hold one
  // message for the two passes.
  poll.pass(false);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "quillmere: neither QMR_PROJECTS_DIR nor a home directory is set (HOME; APPDATA on Windows) — set "
                 "QMR_PROJECTS_DIR to the directory quillmere keeps its projects in\n");
  EXPECT_EQ(shell.take(), (std::vector<std::string>{"tray_tooltip quillmere cannot find a home folder for this user, "
                                                    "so it has nowhere to keep your projects — start it from your "
                                                    "normal user account"}));
  EXPECT_TRUE(poll.no_home_folder());
}

TEST(TrayClicks, IconAndMenuBringTheMainWindowForward) {
  CallLogShell shell;
  TrayState state;
  shell.visible.clear();
  on_tray_click(shell, state);
  // With no selection pending the window comes forward and no event is sent.
  EXPECT_EQ(shell.take(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  state.replace(Selection{"p", "w"});
  on_tray_click(shell, state);
  EXPECT_EQ(shell.take(), (std::vector<std::string>{"show main", "unminimize main", "focus main",
                                                    R"(emit quillmere://select-agent * {"project":"p","worktree":"w"})"}));
  EXPECT_EQ(state.copy(), (std::optional<Selection>(Selection{"p", "w"})));  // a click keeps it

  int quits = 0;
  on_tray_menu_event(shell, "open", [&] { ++quits; });
  // An unknown menu id does nothing, so the log below holds the single reveal from "open".
  on_tray_menu_event(shell, "other", [&] { ++quits; });
  EXPECT_EQ(shell.take(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  on_tray_menu_event(shell, "quit", [&] { ++quits; });
  EXPECT_EQ(quits, 1);

  // Without a main window the selection is still sent.
  shell.windows.clear();
  reveal_main_window(shell, Selection{"p", "w"});
  EXPECT_EQ(shell.take(), (std::vector<std::string>{R"(emit quillmere://select-agent * {"project":"p","worktree":"w"})"}));
  // An event name with a space is answered with false, and the shell logs no emit for it.
  EXPECT_FALSE(emit_to_main(shell, "bad name"));
  EXPECT_EQ(shell.take(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qmr::app
