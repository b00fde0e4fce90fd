// The git provider: reading the board and its cache, the writes and their rules, and
// claims; on the in-memory git, and on real repositories where git's own runs, an origin,
// the trunk or the log's lock file are what is tested.
#include "core/provider/git/provider_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "core/provider/git/append.h"
#include "core/provider/git/append_facts.h"
#include "core/provider/git/board_memory.h"
#include "core/sys/random.h"
#include "tests/support/git_repo.h"
#include "tests/support/memory_git.h"
#include "tests/support/runners.h"

namespace qmr {
namespace {

using testing::GitRepo;
using testing::RecordingRunner;

// Keeps the signing key in memory.
class MemoryKeychain final : public Keychain {
 public:
  Result<KeychainValue, KeychainError> lookup(const std::string& s,
                                              const std::string& a) const override {
    auto found = values_.find(s + "/" + a);
    if (found == values_.end()) return KeychainValue();
    return KeychainValue(found->second);
  }
  Result<Unit, KeychainError> store(const std::string& s, const std::string& a,
                                    const std::string& v) const override {
    values_[s + "/" + a] = v;
    return Unit{};
  }
  Result<std::vector<std::string>, KeychainError> accounts(const std::string&) const override {
    return std::vector<std::string>{};
  }
  Result<KeychainValue, KeychainError> lookup_service(const std::string&) const override {
    return KeychainValue();
  }
  Result<bool, KeychainError> has_service(const std::string&) const override { return false; }

 private:
  mutable std::map<std::string, std::string> values_;
};

const TimePoint kNow = TimePoint(std::chrono::seconds(1790000000));  // 2026-09-21T14:13:20Z
const std::string kMember = "studio-developer-aaaaaaaa";
const std::string kPerson = "studio-person-bbbbbbbb";

std::unique_ptr<GitProvider> provider_for(const GitRepo& repo, const std::string& actor,
                                          TimePoint now = kNow, const Runner* runner = nullptr,
                                          ClaimTimeout timeout = {"2", 2}) {
  std::string role = actor_id_parts(actor)[1];
  const Runner& through = runner ? *runner : repo.runner();
  GitProviderConfig config{timeout, repo.dir(), actor, role, now, through, std::nullopt, {},
                           std::make_shared<sys::RunnerGit>(through, repo.dir())};
  return std::make_unique<GitProvider>(config, std::make_unique<MemoryKeychain>());
}

// A provider on the in-memory git, which has no origin: nothing may start a program.
std::unique_ptr<GitProvider> provider_for(const testing::MemoryGit& git, const std::string& actor,
                                          TimePoint now = kNow, ClaimTimeout timeout = {"2", 2}) {
  static const testing::ScriptedRunner no_runs([](const testing::RunCall& call) -> Result<RawOutput, RunError> {
    ADD_FAILURE() << "ran " << call.program;
    return err(RunError{RunError::Kind::NotFound, call.program, {}});
  });
  std::string role = actor_id_parts(actor)[1];
  // The test keeps the git: the provider only borrows it.
  std::shared_ptr<const sys::Git> borrowed(&git, [](const sys::Git*) {});
  GitProviderConfig config{timeout, git.folder(), actor, role, now, no_runs, std::nullopt, {}, borrowed};
  return std::make_unique<GitProvider>(config, std::make_unique<MemoryKeychain>());
}

const Actor kMemberActor{kMember, "developer"};
const Actor kAlice{"alice", std::nullopt};

TEST(FindTask, WholeIdsAndPrefixes) {
  std::vector<Task> tasks(3);
  tasks[0].id = "abcdefgh";
  tasks[1].id = "abcxyzzz";
  tasks[2].id = "abc";
  EXPECT_EQ(find_task(tasks, "abc").value(), "abc");  // an id that prefixes another
  EXPECT_EQ(find_task(tasks, " abcd\t").value(), "abcdefgh");
  EXPECT_EQ(find_task(tasks, "abcx").value(), "abcxyzzz");
  auto many = find_task({tasks[0], tasks[1]}, "abc");
  EXPECT_EQ(many.error().kind, TaskError::Kind::Refused);
  EXPECT_EQ(many.error().sentence, "'abc' names more than one task — abcdefgh, abcxyzzz: say more of the id");
  auto caps = find_task(tasks, "ABC");
  EXPECT_EQ(caps.error().kind, TaskError::Kind::Missing);
  EXPECT_EQ(caps.error().sentence, "no task whose id starts with 'ABC'");
  EXPECT_EQ(find_task(tasks, " \u00a0 ").error().sentence, "a task id cannot be empty");
}

TEST(Actors, FromIds) {
  EXPECT_EQ(actor_for_id(kPerson), (Actor{kPerson, std::nullopt}));
  EXPECT_EQ(actor_for_id(kMember), kMemberActor);
  EXPECT_EQ(actor_for_id("Not An Id"), (Actor{"Not An Id", std::nullopt}));
  EXPECT_EQ(actor_from_id(kPerson), (Actor{kPerson, "person"}));
  EXPECT_EQ(actor_from_id("loner"), (Actor{"loner", ""}));
  EXPECT_EQ(board_actor(ClaimBlob{"t", std::nullopt, std::nullopt}), (Actor{"somebody", std::nullopt}));
  EXPECT_EQ(event_body({{"a", json::make_string("1")}}, kAlice).size(), 2u);
}

TEST(GitProviderRead, FirstEventAnnouncesTheActorAndReadsAreCached) {
  GitRepo repo;
  RecordingRunner recording(repo.runner());
  auto p = provider_for(repo, kMember, kNow, &recording);

  auto made = p->create_task("Fix the thing", "details", kMemberActor);
  ASSERT_TRUE(made.ok()) << made.error().sentence;
  EXPECT_EQ(made->title, "Fix the thing");
  EXPECT_EQ(made->author, kMemberActor);
  EXPECT_EQ(made->created_at, "2026-09-21T14:13:20Z");
  EXPECT_EQ(made->state, TaskState::NotStarted);
  EXPECT_EQ(made->reference, made->id);

  // The actor's announcement, then the task, in the first chunk of its own log.
  std::string chunk = repo.git({"cat-file", "blob", "refs/qmr/log/" + kMember + ":events-0001.jsonl"});
  std::size_t first_end = chunk.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  auto announce = parse_event(chunk.substr(0, first_end));
  auto created = parse_event(chunk.substr(first_end + 1, chunk.size() - first_end - 2));
  ASSERT_TRUE(announce.ok() && created.ok());
  EXPECT_EQ(announce->kind.text(), "actor");
  EXPECT_EQ(announce->counter, 1u);
  EXPECT_EQ(announce->body.at("machine").str, "studio");
  EXPECT_EQ(announce->body.at("role").str, "developer");
  EXPECT_EQ(announce->body.at("public_key").str.size(), 64u);
  EXPECT_EQ(created->counter, 2u);
  EXPECT_EQ(created->task, made->id);
  EXPECT_EQ(created->body.at("author_role").str, "developer");

  // A second event does not announce again.
  ASSERT_TRUE(p->add_note(made->id, "a note", kMemberActor).ok());
  EXPECT_EQ(repo.git_line({"rev-list", "--count", "refs/qmr/log/" + kMember}), "3");

  // Unchanged refs: one git run per read, and the same board.
  auto first = p->read_board();
  ASSERT_TRUE(first.ok());
  recording.clear();
  auto second = p->read_board();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(recording.calls().size(), 1u);
  EXPECT_EQ(first->board.get(), second->board.get());

  // The concerns shown with a list come from the board the list was read from.
  ASSERT_TRUE(p->list_tasks(ListFilter{}).ok());
  recording.clear();
  ASSERT_TRUE(p->concerns().ok());
  EXPECT_EQ(recording.count("git"), 0u);
  ASSERT_TRUE(p->concerns().ok());
  EXPECT_EQ(recording.count("git"), 1u);

  auto notes = p->notes(made->id.substr(0, 3));
  ASSERT_TRUE(notes.ok());
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ((*notes)[0], (Note{kMemberActor, "2026-09-21T14:13:20Z", "a note", std::nullopt}));
}

TEST(GitProviderRead, ListFilterSeesClaimsAndActivity) {
  testing::MemoryGit repo;
  auto early = provider_for(repo, kMember);
  auto a = early->create_task("alpha", "", kMemberActor);
  auto b = early->create_task("beta", "", kMemberActor);
  ASSERT_TRUE(a.ok() && b.ok());
  auto later = provider_for(repo, kMember, kNow + std::chrono::hours(1));
  ASSERT_TRUE(later->add_note(b->id, "moved on", kMemberActor).ok());
  ASSERT_EQ(later->claim(a->id, kMemberActor).value(), (ClaimOutcome{true, std::nullopt}));

  auto all = later->list_tasks(ListFilter{});
  ASSERT_TRUE(all.ok()) << all.error().sentence;
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].assignee, kMemberActor);
  EXPECT_EQ((*all)[1].assignee, std::nullopt);
  // The board's refs and the claims are one listing.
  const std::size_t listings = repo.asked("list_refs");
  ASSERT_TRUE(later->list_tasks(ListFilter{}).ok());
  EXPECT_EQ(repo.asked("list_refs") - listings, 1u);

  ListFilter since;
  since.since = "2026-09-21T15:13:20Z";
  auto recent = later->list_tasks(since);
  ASSERT_EQ(recent.value().size(), 1u);
  EXPECT_EQ(recent.value()[0].id, b->id);
  ListFilter mine;
  mine.mine = kMemberActor;
  EXPECT_EQ(later->list_tasks(mine).value().size(), 1u);
}

TEST(GitProviderWrite, DoneIsForIntegratedChangesOrPeople) {
  testing::MemoryGit repo;
  auto member = provider_for(repo, kMember);
  auto t = member->create_task("t", "", kMemberActor);
  ASSERT_TRUE(t.ok());
  const std::string refusal = "task " + t->id +
                              "'s newest change was never integrated, and only integrating a "
                              "task says it is done — a person can close it by hand";
  EXPECT_EQ(member->set_state(t->id, TaskState::Done, "").error().sentence, refusal);

  auto write = [&](EventKind kind, BodyEntries body) {
    auto id = member->record_event(kind, t->id, std::move(body));
    ASSERT_TRUE(id.ok()) << id.error().sentence;
  };
  auto s = [](const char* v) { return json::make_string(v); };
  write(EventKind::Id::ChangeRecorded, event_body({{"branch", s("b")}, {"commit", s("c1")}, {"summary", s("")}}, kMemberActor));
  write(EventKind::Id::TaskIntegrated, {{"commit", s("c1")}});
  EXPECT_TRUE(member->set_state(t->id, TaskState::Done, "merged").ok());
  write(EventKind::Id::ChangeRecorded, event_body({{"branch", s("b")}, {"commit", s("c2")}, {"summary", s("")}}, kMemberActor));
  EXPECT_EQ(member->set_state(t->id, TaskState::Done, "").error().sentence, refusal);

  auto person = provider_for(repo, kPerson);
  EXPECT_TRUE(person->set_state(t->id, TaskState::Done, "").ok());
  auto moves = person->moves(t->id);
  ASSERT_TRUE(moves.ok());
  ASSERT_EQ(moves->size(), 2u);
  EXPECT_EQ((*moves)[0], (Move{kMemberActor, "merged", TaskState::Done}));
  EXPECT_EQ((*moves)[1], (Move{Actor{kPerson, std::nullopt}, "", TaskState::Done}));

  // A remark names one of the task's commits exactly.
  EXPECT_TRUE(member->add_remark(t->id, "c2", "looks odd", kMemberActor).ok());
  auto prefix = member->add_remark(t->id, "c", "x", kMemberActor);
  EXPECT_EQ(prefix.error().kind, TaskError::Kind::Missing);
  EXPECT_EQ(prefix.error().sentence, "no change at c on task " + t->id);
}

TEST(GitProviderWrite, MarkingsAndBlockers) {
  testing::MemoryGit repo;
  auto member = provider_for(repo, kMember);
  auto person = provider_for(repo, kPerson);
  auto t = member->create_task("t", "", kMemberActor);
  auto u = member->create_task("u", "", kMemberActor);
  ASSERT_TRUE(t.ok() && u.ok());
  for (bool on : {true, false}) {
    EXPECT_EQ(member->set_marking(t->id, Marking::ReportWanted, on).error().sentence,
              "'report-wanted' is a marking a person puts on a task, and this session is one of "
              "the team's members — it can read the marking and cannot set it. Ask for it on "
              "the task instead.");
  }
  ASSERT_TRUE(person->set_marking(t->id, Marking::Released, true).ok());
  ASSERT_TRUE(member->set_blocked_by(t->id, u->id, true).ok());
  EXPECT_EQ(member->set_blocked_by(t->id, t->id.substr(0, 5), true).error().sentence,
            "task " + t->id + " cannot be blocked by itself — nothing would ever be able to unblock it");
  auto shown = person->show_task(t->id);
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(shown->marks, std::vector<Marking>{Marking::Released});
  EXPECT_EQ(shown->blocked_by, std::vector<std::string>{u->id});
  // The person's marking event names its author with the role word "person".
  EXPECT_NE(repo.read_blob("refs/qmr/log/" + kPerson + ":events-0001.jsonl").value().find(
                "\"author_role\":\"person\""),
            std::string::npos);
}

TEST(GitProviderClaims, ClaimReleaseAndTakeOver) {
  testing::MemoryGit repo;
  auto member = provider_for(repo, kMember);
  auto t = member->create_task("t", "", kMemberActor);
  ASSERT_TRUE(t.ok());

  EXPECT_EQ(member->take_over(t->id, kAlice).error().sentence,
            "no claim held on task " + t->id + " — nothing to take over");
  ASSERT_EQ(member->claim(t->id, kMemberActor).value(), (ClaimOutcome{true, std::nullopt}));
  auto held = member->claim(t->id, kAlice);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held->held, (ClaimHolder{t->id, kMemberActor, std::string("2026-09-21T14:13:20Z")}));
  EXPECT_EQ(member->claim_holder(t->id).value(),
            (ClaimHolder{t->id, kMemberActor, std::string("2026-09-21T14:13:20Z")}));

  // Not past the timeout: refused. Two days later to the second is not stale either.
  auto soon = provider_for(repo, kPerson, kNow + std::chrono::hours(47));
  EXPECT_EQ(soon->take_over(t->id, kAlice).error().sentence,
            "the claim on task " + t->id +
                " was made at 2026-09-21T14:13:20Z and is not past this project's timeout of 2 "
                "days — it is somebody's live session, not an orphan");
  auto exactly = provider_for(repo, kPerson, kNow + std::chrono::hours(48));
  EXPECT_EQ(exactly->take_over(t->id, kAlice).error().kind, TaskError::Kind::Refused);
  auto stale = provider_for(repo, kPerson, kNow + std::chrono::hours(48) + std::chrono::seconds(1));
  ASSERT_TRUE(stale->take_over(t->id, kAlice).ok());
  EXPECT_EQ(stale->claim_holder(t->id).value().held_by, kAlice);

  // A release does not ask who holds the claim; one that is gone is released again.
  EXPECT_TRUE(member->release(t->id).ok());
  EXPECT_EQ(member->claim_holder(t->id).value(), (ClaimHolder{t->id, std::nullopt, std::nullopt}));
  EXPECT_TRUE(member->release(t->id).ok());
}

TEST(GitProviderClaims, NoTimeoutMeansNothingIsStale) {
  testing::MemoryGit repo;
  auto member = provider_for(repo, kMember);
  auto t = member->create_task("t", "", kMemberActor);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(member->claim(t->id, kMemberActor).ok());
  auto years = provider_for(repo, kPerson, kNow + std::chrono::hours(24 * 900),
                            ClaimTimeout{"99999999999999999999999", std::nullopt});
  EXPECT_EQ(years->take_over(t->id, kAlice).error().kind, TaskError::Kind::Refused);
}

TEST(GitProviderRead, WhoSupportsConcerns) {
  GitRepo repo;
  auto person = provider_for(repo, kPerson);
  EXPECT_EQ(person->who().value(), (Actor{kPerson, std::nullopt}));
  EXPECT_EQ(provider_for(repo, kMember)->who().value(), kMemberActor);
  Supports s = person->supports();
  EXPECT_TRUE(s.works_offline);
  EXPECT_TRUE(s.can_mark && s.can_relate_tasks && s.can_fetch_change);
  EXPECT_FALSE(s.has_web_view || s.can_publish_from_remote || s.tells_somebody);
  repo.git({"remote", "add", "origin", repo.dir()});
  EXPECT_FALSE(person->supports().works_offline);

  EXPECT_TRUE(person->concerns().value().empty());
  // A log whose ref names a chunk that is not an event makes a concern; the board still reads.
  repo.set_ref("refs/qmr/log/x-developer-cccccccc",
               repo.commit(repo.files({{"events-0001.jsonl", "not json\n"}})));
  auto concerns = person->concerns();
  ASSERT_TRUE(concerns.ok());
  ASSERT_EQ(concerns->size(), 1u);
  EXPECT_EQ((*concerns)[0].about, std::nullopt);
  EXPECT_EQ((*concerns)[0].message.rfind("a member's whole log could not be read and nothing in it "
                                         "is on this board — refs/qmr/log/x-developer-cccccccc:"
                                         "events-0001.jsonl, line 1: ", 0),
            0u);
}

TEST(GitProviderRead, Trunk) {
  GitRepo repo;
  auto p = provider_for(repo, kMember);
  testing::write_file(repo.dir() + "/AGENTS.md", "trunk: stable # the trunk\n");
  EXPECT_EQ(p->trunk().value(), (Trunk{"stable", std::nullopt}));
  std::string commit = repo.commit(repo.files({{"a", "b"}}));
  repo.set_ref("refs/heads/stable", commit);
  EXPECT_EQ(p->trunk().value(), (Trunk{"stable", commit}));
  testing::write_file(repo.dir() + "/AGENTS.md", "trunk: -x\n");
  EXPECT_EQ(p->trunk().error().kind, TaskError::Kind::Refused);
}

}  // namespace
}  // namespace qmr

namespace qmr {
namespace {

// Writers of one log on one machine take turns: none of their events is lost.
TEST(GitProviderWrite, ConcurrentWritersOfOneLog) {
  GitRepo repo;
  auto first = provider_for(repo, kMember);
  auto t = first->create_task("t", "", kMemberActor);
  ASSERT_TRUE(t.ok());
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      auto p = provider_for(repo, kMember);
      for (int k = 0; k < 3; ++k) {
        auto done = p->add_note(t->id, std::to_string(w) + "/" + std::to_string(k), kMemberActor);
        if (!done) {
          ADD_FAILURE() << done.error().sentence;
          ++failed;
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failed, 0);
  auto read = provider_for(repo, kMember)->read_board();
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(read->logs->unreadable.empty());
  EXPECT_EQ(read->board->notes_by_task.at(t->id).size(), 24u);
}

// A provider whose tips memory, and with it the remembered board, is in `folder`.
std::unique_ptr<GitProvider> remembering(const GitRepo& repo, const std::string& folder,
                                         const Runner* runner = nullptr) {
  const Runner& through = runner ? *runner : repo.runner();
  GitProviderConfig config{{"2", 2}, repo.dir(), kMember, "developer", kNow, through, folder, {},
                           std::make_shared<sys::RunnerGit>(through, repo.dir())};
  return std::make_unique<GitProvider>(config, std::make_unique<MemoryKeychain>());
}

std::vector<std::string> note_texts(GitProvider& p, const std::string& task) {
  std::vector<std::string> texts;
  auto notes = p.notes(task);
  EXPECT_TRUE(notes.ok());
  if (notes)
    for (const Note& n : *notes) texts.push_back(n.text);
  return texts;
}

// A remembered board stands only for the very refs it was folded from: when nothing
// moved it is all a read takes, and when a log moved back, was replaced or went, the logs
// are verified again and say so as they always did.
TEST(GitProviderRead, RememberedBoardOnlyWhileNoRefMoves) {
  GitRepo repo;
  const std::string folder = repo.isolated().path("cache/quillmere/tips");
  const std::string ref = "refs/qmr/log/" + kMember;
  auto writer = remembering(repo, folder);
  auto task = writer->create_task("Remembered", "", kMemberActor);
  ASSERT_TRUE(task.ok());
  ASSERT_TRUE(writer->add_note(task->id, "one", kMemberActor).ok());
  const std::string one = repo.git_line({"rev-parse", ref});
  ASSERT_TRUE(writer->add_note(task->id, "two", kMemberActor).ok());
  ASSERT_EQ(note_texts(*writer, task->id), (std::vector<std::string>{"one", "two"}));

  // Nothing moved: the refs are listed and nothing else is asked of git.
  RecordingRunner recording(repo.runner());
  auto reader = remembering(repo, folder, &recording);
  EXPECT_EQ(note_texts(*reader, task->id), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(recording.count("git"), 1u);
  EXPECT_TRUE(reader->concerns().value().empty());

  // Grown: read again, the new note with it.
  ASSERT_TRUE(writer->add_note(task->id, "three", kMemberActor).ok());
  EXPECT_EQ(note_texts(*remembering(repo, folder), task->id),
            (std::vector<std::string>{"one", "two", "three"}));

  // Rewritten: a commit on top changes what the log already held. The whole log is
  // withheld and reported; put back, the board remembered before serves again.
  const std::string three = repo.git_line({"rev-parse", ref});
  std::string changed = repo.git({"cat-file", "blob", three + ":events-0001.jsonl"});
  ASSERT_NE(changed.find("\"one\""), std::string::npos);
  changed.replace(changed.find("\"one\""), 5, "\"uno\"");
  repo.set_ref(ref, repo.commit(repo.files({{"events-0001.jsonl", changed}}), {three}));
  auto rewritten = remembering(repo, folder);
  auto withheld = rewritten->concerns();
  ASSERT_TRUE(withheld.ok());
  ASSERT_EQ(withheld->size(), 1u);
  EXPECT_NE((*withheld)[0].message.find("was rewritten rather than added to"), std::string::npos)
      << (*withheld)[0].message;
  EXPECT_TRUE(rewritten->list_tasks(ListFilter{}).value().empty());
  repo.set_ref(ref, three);
  recording.clear();
  EXPECT_EQ(note_texts(*remembering(repo, folder, &recording), task->id),
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(recording.count("git"), 1u);

  // Moved back: the later notes are gone and the log is reported replaced, as the tips
  // memory reports it.
  repo.set_ref(ref, one);
  auto back = remembering(repo, folder);
  EXPECT_EQ(note_texts(*back, task->id), (std::vector<std::string>{"one"}));
  auto concerns = back->concerns();
  ASSERT_TRUE(concerns.ok());
  ASSERT_EQ(concerns->size(), 1u);
  EXPECT_NE((*concerns)[0].message.find(ref + " no longer continues the history"), std::string::npos);
  EXPECT_EQ(note_texts(*remembering(repo, folder), task->id), (std::vector<std::string>{"one"}));
  // Told on every read until a listing has shown it.
  auto listing = remembering(repo, folder);
  EXPECT_EQ(listing->concerns().value().size(), 1u);
  listing->concerns_listed();
  EXPECT_TRUE(remembering(repo, folder)->concerns().value().empty());

  // Replaced by a history of other content: verified from its first commit.
  std::string chunk = repo.git({"cat-file", "blob", one + ":events-0001.jsonl"});
  std::string first_two = chunk.substr(0, chunk.find('\n', chunk.find('\n') + 1) + 1);
  repo.set_ref(ref, repo.commit(repo.files({{"events-0001.jsonl", first_two}})));
  auto replaced = remembering(repo, folder);
  EXPECT_TRUE(note_texts(*replaced, task->id).empty());
  EXPECT_EQ(replaced->concerns().value().size(), 1u);

  // Withheld: the log's ref is gone, and its task with it.
  repo.delete_ref(ref);
  auto tasks = remembering(repo, folder)->list_tasks(ListFilter{});
  ASSERT_TRUE(tasks.ok());
  EXPECT_TRUE(tasks->empty());
}

const std::string kReviewer = "studio-reviewer-cccccccc";

// Grows a log by one commit holding `lines`: in its last chunk, or in a chunk after it.
void grow_log(const GitRepo& repo, const std::string& ref, const std::vector<std::string>& lines,
              bool new_chunk = false) {
  const std::string tip = repo.git_line({"rev-parse", ref});
  std::vector<std::pair<std::string, std::string>> chunks;
  std::string names = repo.git({"ls-tree", "--name-only", tip});
  for (std::size_t at = 0, nl; (nl = names.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string name = names.substr(at, nl - at);
    chunks.emplace_back(name, repo.git({"cat-file", "blob", tip + ":" + name}));
  }
  std::string added;
  for (const std::string& line : lines) added += line + "\n";
  if (new_chunk || chunks.empty()) {
    chunks.emplace_back(chunk_file_name(static_cast<uint32_t>(chunks.size() + 1)), added);
  } else {
    chunks.back().second += added;
  }
  repo.set_ref(ref, repo.commit(repo.files(chunks), {tip}));
}

// A note line as another writer would have made it, with the counter and time given.
std::string note_line(const std::string& actor, const std::string& task, uint64_t counter,
                      const std::string& at, const std::string& text) {
  return stored_line(new_event(sys::random_id(), EventKind::Id::NoteAdded, actor, counter, at, task,
                               {{"text", json::make_string(text)},
                                {"author", json::make_string(actor)}}))
      .value();
}

// The board as bytes, so that two boards compare whole.
std::string board_text(const Board& board) { return board_bytes("repository", "listing", board); }

std::vector<std::string> concern_texts(GitProvider& p) {
  std::vector<std::string> texts;
  auto concerns = p.concerns();
  EXPECT_TRUE(concerns.ok());
  if (concerns)
    for (const Concern& c : *concerns) texts.push_back(c.message);
  return texts;
}

// Whether any git run was given `id` in its arguments or its input.
bool named_to_git(const RecordingRunner& recording, const std::string& id) {
  for (const testing::RunCall& call : recording.calls()) {
    if (call.input && call.input->find(id) != std::string::npos) return true;
    for (const std::string& arg : call.args)
      if (arg.find(id) != std::string::npos) return true;
  }
  return false;
}

// After logs only grew, a read goes on from what the last read remembered: the logs that
// did not move are not asked of git at all, and the board is the one a read of every log
// from its first commit gives, also when the new events fold before remembered ones.
TEST(GitProviderRead, GrownLogsReadOnFromTheRememberedLogs) {
  GitRepo repo;
  const std::string folder = repo.isolated().path("cache/quillmere/tips");
  const std::string member_log = "refs/qmr/log/" + kMember;
  const std::string reviewer_log = "refs/qmr/log/" + kReviewer;
  const std::string third_log = "refs/qmr/log/" + kPerson;
  auto member = remembering(repo, folder);
  auto reviewer = provider_for(repo, kReviewer);
  const Actor reviewer_actor{kReviewer, "reviewer"};
  auto first = member->create_task("First", "", kMemberActor);
  ASSERT_TRUE(first.ok());
  auto second = reviewer->create_task("Second", "", reviewer_actor);
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(provider_for(repo, kPerson)->add_note(first->id, "seen", kAlice).ok());
  ASSERT_TRUE(remembering(repo, folder)->read_board().ok());

  struct Case {
    std::string what;
    std::function<void()> grow;
    std::vector<std::string> unmoved;  // logs that must not be read again
  };
  const std::string early = "2026-01-01T00:00:00Z";
  std::vector<Case> cases{
      {"a note to an old task",
       [&] { ASSERT_TRUE(member->add_note(first->id, "more", kMemberActor).ok()); },
       {reviewer_log, third_log}},
      {"a new task",
       [&] { ASSERT_TRUE(reviewer->create_task("Third", "", reviewer_actor).ok()); },
       {member_log, third_log}},
      {"two logs grew",
       [&] {
         ASSERT_TRUE(member->add_note(second->id, "both", kMemberActor).ok());
         ASSERT_TRUE(reviewer->add_note(first->id, "both", reviewer_actor).ok());
       },
       {third_log}},
      {"events that fold before remembered ones",
       [&] {
         grow_log(repo, reviewer_log,
                  {note_line(kReviewer, first->id, 1, early, "before the task"),
                   note_line(kReviewer, second->id, 4, early, "among the others")});
       },
       {member_log, third_log}},
      {"a new chunk",
       [&] { grow_log(repo, member_log, {note_line(kMember, first->id, 99, early, "next chunk")}, true); },
       {reviewer_log, third_log}},
      {"grown again after a new chunk",
       [&] { grow_log(repo, member_log, {note_line(kMember, second->id, 100, early, "and on")}); },
       {reviewer_log, third_log}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> unmoved;
    for (const std::string& ref : c.unmoved) unmoved[ref] = repo.git_line({"rev-parse", ref});
    c.grow();
    RecordingRunner recording(repo.runner());
    auto warm = remembering(repo, folder, &recording);
    auto read = warm->read_board();
    ASSERT_TRUE(read.ok()) << c.what;
    for (const auto& [ref, tip] : unmoved) {
      EXPECT_EQ(repo.git_line({"rev-parse", ref}), tip) << c.what;
      EXPECT_FALSE(named_to_git(recording, tip)) << c.what << ": " << ref << " was read again";
    }
    auto cold = provider_for(repo, kMember);
    auto whole = cold->read_board();
    ASSERT_TRUE(whole.ok()) << c.what;
    EXPECT_EQ(board_text(*read->board), board_text(*whole->board)) << c.what;
    EXPECT_EQ(concern_texts(*warm), concern_texts(*cold)) << c.what;
  }
  // Not a board that only looks the same: the early note folds first, before every
  // remembered one.
  auto notes = remembering(repo, folder)->notes(first->id);
  ASSERT_TRUE(notes.ok());
  std::vector<std::string> texts;
  for (const Note& n : *notes) texts.push_back(n.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"before the task", "seen", "more", "both", "next chunk"}));
}

// A read after any move but growth reads every log as a first read would, and reports what
// it finds; the remembered logs are never taken for the logs that did not move either.
TEST(GitProviderRead, RememberedLogsThrownAwayOnAnyMoveButGrowth) {
  GitRepo repo;
  const std::string member_log = "refs/qmr/log/" + kMember;
  const std::string reviewer_log = "refs/qmr/log/" + kReviewer;
  auto setup = remembering(repo, repo.isolated().path("cache/setup/tips"));
  auto task = setup->create_task("Task", "", kMemberActor);
  ASSERT_TRUE(task.ok());
  ASSERT_TRUE(setup->add_note(task->id, "one", kMemberActor).ok());
  const std::string one = repo.git_line({"rev-parse", member_log});
  ASSERT_TRUE(setup->add_note(task->id, "two", kMemberActor).ok());
  auto reviewer = provider_for(repo, kReviewer);
  ASSERT_TRUE(reviewer->add_note(task->id, "looked", Actor{kReviewer, "reviewer"}).ok());
  const std::string member_tip = repo.git_line({"rev-parse", member_log});
  const std::string reviewer_tip = repo.git_line({"rev-parse", reviewer_log});
  const std::string chunk = repo.git({"cat-file", "blob", member_tip + ":events-0001.jsonl"});

  auto rewrite = [&] {
    std::string changed = chunk;
    changed.replace(changed.find("\"one\""), 5, "\"uno\"");
    repo.set_ref(member_log, repo.commit(repo.files({{"events-0001.jsonl", changed}}), {member_tip}));
  };
  struct Case {
    std::string what;
    std::function<void()> move;
    bool reported;  // the read reports a concern
  };
  std::vector<Case> cases{
      {"rewritten", rewrite, true},
      {"moved back", [&] { repo.set_ref(member_log, one); }, true},
      {"replaced by another history",
       [&] { repo.set_ref(member_log, repo.commit(repo.files({{"events-0001.jsonl", chunk}}))); }, true},
      {"removed", [&] { repo.delete_ref(member_log); }, false},
      {"a new log",
       [&] {
         repo.set_ref("refs/qmr/log/" + kPerson,
                      repo.commit(repo.files({{"events-0001.jsonl",
                                               note_line(kPerson, task->id, 9, "2026-01-01T00:00:00Z", "new") + "\n"}})));
       },
       false},
      {"grown, and another log rewritten",
       [&] {
         grow_log(repo, reviewer_log, {note_line(kReviewer, task->id, 9, "2026-01-01T00:00:00Z", "more")});
         rewrite();
       },
       true},
      {"not a commit", [&] { repo.set_ref(member_log, repo.git_line({"rev-parse", member_tip + "^{tree}"})); }, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = repo.isolated().path("cache/" + std::to_string(++n) + "/tips");
    ASSERT_TRUE(remembering(repo, folder)->read_board().ok()) << c.what;
    c.move();
    auto after = remembering(repo, folder);
    auto read = after->read_board();
    ASSERT_TRUE(read.ok()) << c.what;
    // Read cold, with the tips memory of the same folder, as before there were remembered logs.
    std::filesystem::remove_all(boards_folder(folder));
    auto cold = remembering(repo, folder);
    auto whole = cold->read_board();
    ASSERT_TRUE(whole.ok()) << c.what;
    EXPECT_EQ(board_text(*read->board), board_text(*whole->board)) << c.what;
    auto concerns = concern_texts(*after);
    EXPECT_EQ(concerns, concern_texts(*cold)) << c.what;
    EXPECT_EQ(!concerns.empty(), c.reported) << c.what;

    repo.set_ref(member_log, member_tip);
    repo.set_ref(reviewer_log, reviewer_tip);
    if (!repo.git({"for-each-ref", "refs/qmr/log/" + kPerson}).empty())
      repo.delete_ref("refs/qmr/log/" + kPerson);
  }
}

// A log that only grew is read on by what it gained alone: one more commit costs one
// cat-file after the listing, and chunks it did not touch are never asked of git. Every
// other move, and every fault in what it gained, is found exactly as a read without the
// remembered logs finds it.
TEST(GitProviderRead, GrownLogReadByWhatItGainedAndNothingElseTaken) {
  GitRepo repo;
  const std::string log = "refs/qmr/log/" + kMember;
  const std::string early = "2026-01-01T00:00:00Z";
  auto member = provider_for(repo, kMember);
  auto task = member->create_task("Task", "", kMemberActor);
  ASSERT_TRUE(task.ok());
  ASSERT_TRUE(member->add_note(task->id, "one", kMemberActor).ok());
  auto line = [&](uint64_t counter, const std::string& text) {
    return note_line(kMember, task->id, counter, early, text) + "\n";
  };
  // Two chunks with a gap in their numbers, the last ending without a line feed as a
  // chunk may.
  const std::string written = repo.git_line({"rev-parse", log});
  const std::string first = repo.git({"cat-file", "blob", written + ":events-0001.jsonl"});
  std::string last = line(10, "in the third chunk");
  last.pop_back();
  const std::string base =
      repo.commit(repo.files({{"events-0001.jsonl", first}, {"events-0003.jsonl", last}}), {written});
  const std::string first_blob = repo.git_line({"rev-parse", base + ":events-0001.jsonl"});
  const std::string grown = last + "\n" + line(11, "more");
  auto on = [&](const std::vector<std::pair<std::string, std::string>>& files,
                const std::vector<std::string>& parents) { return repo.commit(repo.files(files), parents); };

  struct Case {
    std::string what;
    std::function<std::string()> tip;
    bool reported;          // the read reports a concern
    std::size_t runs = 0;   // git runs after the listing, when the log is settled by its gains
  };
  const std::vector<Case> cases{
      {"one note", [&] { return on({{"events-0001.jsonl", first}, {"events-0003.jsonl", grown}}, {base}); },
       false, 1},
      {"an empty commit", [&] { return repo.commit(repo.git_line({"rev-parse", base + "^{tree}"}), {base}); },
       false, 1},
      {"a new chunk",
       [&] {
         return on({{"events-0001.jsonl", first}, {"events-0003.jsonl", last}, {"events-0004.jsonl", line(11, "next")}},
                   {base});
       },
       false, 2},
      {"several commits",
       [&] {
         std::string one = on({{"events-0001.jsonl", first}, {"events-0003.jsonl", grown}}, {base});
         return on({{"events-0001.jsonl", first}, {"events-0003.jsonl", grown + line(12, "and more")}}, {one});
       },
       false},
      {"another file beside the chunks",
       [&] { return on({{"README", "x"}, {"events-0001.jsonl", first}, {"events-0003.jsonl", grown}}, {base}); },
       false},
      {"the last line continued",
       [&] { return on({{"events-0001.jsonl", first}, {"events-0003.jsonl", last + "x\n"}}, {base}); }, true},
      {"the last chunk rewritten",
       [&] { return on({{"events-0001.jsonl", first}, {"events-0003.jsonl", line(11, "instead")}}, {base}); },
       true},
      {"a chunk that is not the last changed",
       [&] { return on({{"events-0001.jsonl", first + line(11, "late")}, {"events-0003.jsonl", last}}, {base}); },
       true},
      {"a new chunk of a lower number",
       [&] {
         return on({{"events-0001.jsonl", first}, {"events-0002.jsonl", line(11, "between")}, {"events-0003.jsonl", last}},
                   {base});
       },
       true},
      {"a chunk removed", [&] { return on({{"events-0003.jsonl", grown}}, {base}); }, true},
      {"a merge",
       [&] {
         std::string other = on({{"events-0001.jsonl", first}}, {});
         return on({{"events-0001.jsonl", first}, {"events-0003.jsonl", grown}}, {base, other});
       },
       true},
      {"rewritten below the remembered tip",
       [&] { return on({{"events-0001.jsonl", first}, {"events-0003.jsonl", grown}}, {written}); }, true},
      {"a bad line gained",
       [&] { return on({{"events-0001.jsonl", first}, {"events-0003.jsonl", last + "\nnot an event\n"}}, {base}); },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = repo.isolated().path("cache/" + std::to_string(++n) + "/tips");
    const std::string cold_folder = repo.isolated().path("cache/" + std::to_string(n) + "-cold/tips");
    repo.set_ref(log, base);
    ASSERT_TRUE(remembering(repo, folder)->read_board().ok()) << c.what;
    // The tips memory as the move finds it, for a read without the remembered logs.
    std::filesystem::create_directories(cold_folder);
    std::filesystem::copy(folder, cold_folder, std::filesystem::copy_options::recursive);
    repo.set_ref(log, c.tip());

    RecordingRunner recording(repo.runner());
    auto warm = remembering(repo, folder, &recording);
    auto read = warm->read_board();
    ASSERT_TRUE(read.ok()) << c.what;
    if (c.runs) {
      EXPECT_EQ(recording.count("git"), 1 + c.runs) << c.what;
      EXPECT_FALSE(named_to_git(recording, first_blob)) << c.what;
    }
    auto cold = remembering(repo, cold_folder);
    auto whole = cold->read_board();
    ASSERT_TRUE(whole.ok()) << c.what;
    EXPECT_EQ(board_text(*read->board), board_text(*whole->board)) << c.what;
    auto concerns = concern_texts(*warm);
    EXPECT_EQ(concerns, concern_texts(*cold)) << c.what;
    EXPECT_EQ(!concerns.empty(), c.reported) << c.what;
  }
}

// A list after growth keeps only what the tasks gained beside the remembered board, and a
// later read of the whole board finds every note there, as a read of every log does; a
// spoilt piece means the board is folded again, never a board without it.
TEST(GitProviderRead, ListsAfterGrowthKeepWhatTheTasksGained) {
  GitRepo repo;
  const std::string folder = repo.isolated().path("cache/quillmere/tips");
  auto member = remembering(repo, folder);
  auto task = member->create_task("Task", "", kMemberActor);
  ASSERT_TRUE(task.ok());
  ASSERT_TRUE(member->add_note(task->id, "one", kMemberActor).ok());
  ASSERT_TRUE(remembering(repo, folder)->read_board().ok());
  std::string board_file = board_file_name(boards_folder(folder), repo.dir());
  std::string tail_file = board_file.substr(0, board_file.size() - 6) + ".tail";

  auto same_as_cold = [&](const std::string& what) {
    auto cold = provider_for(repo, kMember);
    auto whole = cold->read_board();
    ASSERT_TRUE(whole.ok()) << what;
    auto warm = remembering(repo, folder);
    EXPECT_EQ(note_texts(*warm, task->id), note_texts(*cold, task->id)) << what;
    auto read = warm->read_board();
    ASSERT_TRUE(read.ok()) << what;
    EXPECT_EQ(board_text(*read->board), board_text(*whole->board)) << what;
  };
  for (const std::string note : {"two", "three", "four"}) {
    auto other = provider_for(repo, kReviewer);
    ASSERT_TRUE(other->add_note(task->id, note, Actor{kReviewer, "reviewer"}).ok());
    ASSERT_TRUE(member->set_state(task->id, TaskState::InProgress, note).ok());
    auto listed = remembering(repo, folder)->list_tasks(ListFilter{});
    ASSERT_TRUE(listed.ok()) << note;
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().state, TaskState::InProgress) << note;
    EXPECT_TRUE(std::filesystem::exists(tail_file)) << note;
    same_as_cold(note);
  }

  ASSERT_TRUE(member->add_note(task->id, "five", kMemberActor).ok());
  ASSERT_TRUE(remembering(repo, folder)->list_tasks(ListFilter{}).ok());
  auto listing = list_board_refs(sys::RunnerGit(repo.runner(), repo.dir()));
  ASSERT_TRUE(listing.ok());
  EXPECT_TRUE(load_board(boards_folder(folder), repo.dir(), *listing));
  std::string tail = testing::read_file(tail_file);
  tail[tail.size() - 2] ^= 1;
  testing::write_file(tail_file, tail);
  EXPECT_FALSE(load_board(boards_folder(folder), repo.dir(), *listing));
  EXPECT_TRUE(load_board(boards_folder(folder), repo.dir(), *listing, BoardNeed::Summary));
  same_as_cold("a spoilt piece");
}

// What an append checks moves on with the writer's own log and stands only for the refs it
// was made for: whenever it is remembered it equals what a read of the whole board gives.
TEST(GitProviderWrite, AppendFactsFollowTheBoard) {
  GitRepo repo;
  const std::string folder = repo.isolated().path("cache/quillmere/tips");
  auto remembered = [&]() -> std::optional<AppendFacts> {
    auto listing = list_board_refs(sys::RunnerGit(repo.runner(), repo.dir()));
    EXPECT_TRUE(listing.ok());
    auto kept = load_append_facts(boards_folder(folder), repo.dir(), listing.value());
    // A provider that remembers nothing reads the whole board.
    auto read = provider_for(repo, kPerson)->read_board();
    EXPECT_TRUE(read.ok());
    if (kept) {
      EXPECT_EQ(*kept, append_facts(*read.value().board));
    }
    return kept;
  };
  auto writer = remembering(repo, folder);
  auto task = writer->create_task("Facts", "", kMemberActor);
  ASSERT_TRUE(task.ok());
  // A new task is left to the next read of the board.
  EXPECT_FALSE(remembered());
  ASSERT_TRUE(writer->add_note(task->id, "one", kMemberActor).ok());
  EXPECT_TRUE(remembered());
  ASSERT_TRUE(writer->set_state(task->id, TaskState::InProgress, "").ok());
  ASSERT_TRUE(writer->add_note(task->id, "two", kMemberActor).ok());
  EXPECT_TRUE(remembered());

  // Another log moved: the facts are of other refs, and the next append counts past it.
  ASSERT_TRUE(provider_for(repo, kPerson)->add_note(task->id, "three", kAlice).ok());
  EXPECT_FALSE(remembered());
  ASSERT_TRUE(writer->add_note(task->id.substr(0, 4), "four", kMemberActor).ok());
  auto facts = remembered();
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->highest_counter, 8u);
  EXPECT_EQ(facts->actors, (std::vector<std::string>{kMember, kPerson}));
  EXPECT_EQ(note_texts(*writer, task->id), (std::vector<std::string>{"one", "two", "three", "four"}));

  // A task that is not there is refused from the facts as from the board.
  EXPECT_EQ(writer->add_note("zzzz", "x", kMemberActor).error().sentence,
            "no task whose id starts with 'zzzz'");
}

// git's gc run while a member writes can remove the commit its log's ref was just moved
// to. The log then says in plain words which log is broken and the one command that
// repairs it; after that command the member writes again.
TEST(GitProviderRead, ALogWhoseTipGcRemovedNamesItsRepair) {
  GitRepo repo;
  const std::string folder = repo.isolated().path("cache/quillmere/tips");
  const std::string ref = "refs/qmr/log/" + kMember;
  auto writer = remembering(repo, folder);
  auto task = writer->create_task("Pruned", "", kMemberActor);
  ASSERT_TRUE(task.ok());
  ASSERT_TRUE(writer->add_note(task->id, "kept", kMemberActor).ok());
  ASSERT_EQ(note_texts(*writer, task->id), (std::vector<std::string>{"kept"}));
  const std::string kept = repo.git_line({"rev-parse", ref});
  ASSERT_TRUE(writer->add_note(task->id, "lost", kMemberActor).ok());
  const std::string lost = repo.git_line({"rev-parse", ref});

  // The ref moved back for gc to prune the newer commit, then put where the write left it.
  repo.set_ref(ref, kept);
  repo.git({"-c", "gc.reflogExpire=now", "-c", "gc.reflogExpireUnreachable=now", "gc",
            "--prune=now", "--quiet"});
  ASSERT_NE(repo.git({"cat-file", "--batch-check"}, lost + "\n").find("missing"), std::string::npos);
  const std::string loose = repo.dir() + "/.git/" + ref;
  qmr::testing::make_dirs(loose.substr(0, loose.rfind('/')));
  qmr::testing::write_file(loose, lost + "\n");

  const std::string repair = "git update-ref " + ref + " " + kept + " " + lost;
  // Its own tasks are off the board with the log; a new one is refused at the append.
  auto refused = remembering(repo, folder)->create_task("More", "", kMemberActor);
  ASSERT_FALSE(refused.ok());
  const std::string text = refused.error().sentence;
  EXPECT_NE(text.find("the log " + ref + " is broken: it points at commit " + lost), std::string::npos) << text;
  EXPECT_NE(text.find(" git update-ref "), std::string::npos) << text;
  auto concerns = remembering(repo, folder)->concerns();
  ASSERT_TRUE(concerns.ok());
  ASSERT_EQ(concerns->size(), 1u);
  EXPECT_TRUE((*concerns)[0].message.ends_with(repair)) << (*concerns)[0].message;

  // Without a remembered commit the log can only start anew.
  auto unknown = remembering(repo, repo.isolated().path("cache/elsewhere"))->concerns();
  ASSERT_TRUE(unknown.ok());
  ASSERT_EQ(unknown->size(), 1u);
  EXPECT_TRUE((*unknown)[0].message.ends_with("git update-ref -d " + ref + " " + lost));

  repo.git({"update-ref", ref, kept, lost});
  auto repaired = remembering(repo, folder);
  ASSERT_TRUE(repaired->add_note(task->id, "again", kMemberActor).ok());
  EXPECT_EQ(note_texts(*repaired, task->id), (std::vector<std::string>{"kept", "again"}));
}

}  // namespace
}  // namespace qmr
