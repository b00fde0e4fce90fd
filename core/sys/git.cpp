/*
 * Runs git's command line through a Runner and turns exit codes and printed bytes into typed
 * answers or a GitError. A RunnerGit method builds its words, text_run, bytes_run or run adds the
 * folder and the standing environment, and a small helper then tells a git that did not start from
 * one that refused and one that answered. Objects are read with `cat-file --batch`, as a run of
 * its own for a single call or, through object_reader, as one conversation kept open over many
 * reads. Some questions are put to the repository's files first, to spare starting git. The
 * parsers near the end work on views of git's output and copy out what they return, except
 * parse_batch, whose contents still view the bytes given to it.
 */
#include "core/sys/git.h"

#include <algorithm>

#include "core/githash.h"
#include "core/sys/files.h"
#include "core/sys/git_files.h"
#include "core/text.h"

namespace qmr::sys {
namespace {

// Into a pipe, git's listings write and flush every commit on its own, and each write
// wakes this reader: at 100,000 commits that cost more processor time than the listing
// itself. Whole buffers give the same bytes.
const EnvChanges kWholeBuffers = {{"GIT_FLUSH", "0"}};

// runner_words recognises both sentences made here by their exact text, so a change of wording has
// to be made in both places.
GitError not_started(const RunError& e) {
  if (e.kind == RunError::Kind::NotFound) return {GitError::Kind::NotStarted, "git is not installed"};
  return {GitError::Kind::NotStarted, "git: " + e.message};
}

// git's first line of standard error, or "git <what> exited <code>" when it said nothing.
GitError refused(std::string err_line, const std::string& what, int code) {
  // With a line from git, that line is the whole message and the code keeps its default; the exit
  // code is stored just for the silent case.
  if (!err_line.empty()) return {GitError::Kind::Failed, std::move(err_line)};
  return {GitError::Kind::Failed, "git " + what + " exited " + std::to_string(code), code};
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// Splits at line feeds and drops empty lines: "a\n\nb" gives "a" and "b". Spaces and carriage
// returns stay, so a line holding just a space still counts as one.
std::vector<std::string> non_empty_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    if (nl != 0) lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Standard output of a text run that exited 0.
Result<std::string, GitError> text_of(Result<Output, RunError> out, const std::string& what) {
  // The start is tested first, because without it there is no exit code to look at. On success the
  // text is handed on untrimmed; callers that want a bare id trim it themselves.
  if (!out) return err(not_started(out.error()));
  if (out->code != 0) return err(refused(std::move(out->stderr_line), what, out->code));
  return std::move(out->stdout_text);
}

// A step whose output is not needed: only whether git did it.
Result<Unit, GitError> done(Result<std::string, GitError> out) {
  if (!out) return err(std::move(out.error()));
  return Unit{};
}

// The counterpart of text_of for runs made with Keep::Bytes, with the same order of tests and the
// same wording of refusals.
Result<std::string, GitError> bytes_of(Result<ByteOutput, RunError> out, const std::string& what) {
  if (!out) return err(not_started(out.error()));
  if (out->code != 0) return err(refused(std::move(out->stderr_line), what, out->code));
  return std::move(out->stdout_bytes);
}

// The value `config --get` printed, without its line feed; none when it is not set (1).
Result<std::optional<std::string>, GitError> config_value(Result<Output, RunError> out) {
  if (!out) return err(not_started(out.error()));
  // Exit 1 must be taken before the general refusal, or a key that is not set would be reported as
  // an error.
  if (out->code == 1) return std::optional<std::string>();
  if (out->code != 0) return err(refused(std::move(out->stderr_line), "config", out->code));
  std::string value = std::move(out->stdout_text);
  // Just one line feed is removed, so "x \n" gives "x " with its space. A key set to nothing
  // prints "\n" and gives an empty value, which differs from none.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return std::optional<std::string>(std::move(value));
}

}  // namespace

// Author and committer get the same name and email. commit_tree adds these to the environment of
// its own run.
EnvChanges identity_env(const GitIdentity& who) {
  return {{"GIT_AUTHOR_NAME", who.name},
          {"GIT_AUTHOR_EMAIL", who.email},
          {"GIT_COMMITTER_NAME", who.name},
          {"GIT_COMMITTER_EMAIL", who.email}};
}

// Builds the batch from read_objects, for a Git without a quicker way. RunnerGit goes the other
// way round, its read_objects calling its own read_object_batch; without that override the two
// would call each other without end.
Result<ObjectBatch, GitError> Git::read_object_batch(const std::vector<std::string>& revs) const {
  auto objects = read_objects(revs);
  if (!objects) return err(std::move(objects.error()));
  auto bytes = std::make_shared<std::string>();
  std::vector<std::size_t> starts;
  for (const auto& o : *objects) {
    // A start is noted for a missing object too, so that starts[i] stays in step with objects[i].
    // Contents of 3 and 5 bytes with a missing object between them give 0, 3, 3.
    starts.push_back(bytes->size());
    if (o) *bytes += o->content;
  }
  ObjectBatch batch;
  // Views are taken in a second pass, once the string has stopped growing: an append may move its
  // bytes and leave earlier views dangling.
  for (std::size_t i = 0; i < objects->size(); ++i) {
    const auto& o = (*objects)[i];
    if (!o) {
      batch.objects.emplace_back(std::nullopt);
      continue;
    }
    // Each object found shares ownership of the whole string, so its view stays valid as long as
    // that object is kept, even after the batch is gone.
    batch.objects.emplace_back(ObjectBatch::Object{
        o->id, o->type, std::string_view(*bytes).substr(starts[i], o->content.size()), bytes});
  }
  return batch;
}

RunnerGit::RunnerGit(const Runner& runner, std::string folder, EnvChanges env)
    : runner_(runner), folder_(std::move(folder)), env_(std::move(env)) {}

// The one place where words, environment, input and what to keep come together. `extra` is for a
// single call and is put after the standing changes.
Command RunnerGit::command(const Args& args, Keep keep, std::optional<std::string_view> input,
                           const EnvChanges& extra) const {
  Command cmd{"git", words(args)};
  cmd.env = env_;
  cmd.env.insert(cmd.env.end(), extra.begin(), extra.end());
  cmd.input = input;
  cmd.keep = keep;
  return cmd;
}

// Keeps just the first line of standard error. Callers that need the rest, such as the pushes
// through push_answer, go to runner_.run directly.
Result<Output, RunError> RunnerGit::text_run(const Args& args,
                                             std::optional<std::string_view> input,
                                             const EnvChanges& extra) const {
  auto raw = runner_.run(command(args, Keep::Text, input, extra));
  if (!raw) return err(std::move(raw).error());
  return Output{std::move(raw->stdout_bytes), first_line(raw->stderr_text), raw->code};
}

Result<ByteOutput, RunError> RunnerGit::bytes_run(const Args& args,
                                                  std::optional<std::string_view> input,
                                                  const EnvChanges& extra) const {
  auto raw = runner_.run(command(args, Keep::Bytes, input, extra));
  if (!raw) return err(std::move(raw).error());
  return ByteOutput{std::move(raw->stdout_bytes), first_line(raw->stderr_text), raw->code};
}

// "-C" is an option of git itself and has to stand before the subcommand, so it goes in front:
// "status" becomes "-C <folder> status". Arguments that begin with "-c" settings still work, as
// those may follow "-C".
Args RunnerGit::words(const Args& args) const {
  Args all;
  all.reserve(args.size() + 2);
  all.emplace_back("-C");
  all.emplace_back(text::lossy_utf8(folder_));
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// One string holds the whole listing in the caller's format. Patterns that match nothing are not
// an error to git: the answer is then empty.
Result<std::string, GitError> RunnerGit::list_refs(const std::string& format,
                                                   const std::vector<std::string>& patterns) const {
  Args args = {"for-each-ref", "--format=" + format};
  args.insert(args.end(), patterns.begin(), patterns.end());
  return text_of(text_run(args), "for-each-ref");
}

Result<std::optional<std::string>, GitError> RunnerGit::rev_parse(const std::string& rev) const {
  // "--quiet" makes a name that does not resolve a silent exit 1, which becomes none below.
  // "--end-of-options" keeps a revision that begins with a dash from being read as an option.
  auto out = text_run({"rev-parse", "--verify", "--quiet", "--end-of-options", rev});
  if (!out) return err(not_started(out.error()));
  if (out->code == 1) return std::optional<std::string>();
  if (out->code != 0) return err(refused(std::move(out->stderr_line), "rev-parse " + rev, out->code));
  std::string id = trimmed(out->stdout_text);
  if (id.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(id));
}

// Any refusal counts as "not there", not just a missing object; an error comes back only when git
// could not be started.
Result<bool, GitError> RunnerGit::has_object(const std::string& rev) const {
  auto out = text_run({"cat-file", "-e", rev});
  if (!out) return err(not_started(out.error()));
  return out->code == 0;
}

// A missing object is an error here, where read_objects would give none in its place. The bytes
// come back as git stores them, line endings and NULs included.
Result<std::string, GitError> RunnerGit::read_blob(const std::string& rev) const {
  return bytes_of(
      bytes_run({"cat-file", "blob", rev}),
      "cat-file");
}

// Copies the contents out of the batch's shared buffers, so a result kept for long holds no more
// than its own bytes. Slots match `revs` in number and order, with none for an object that is
// missing.
Result<std::vector<std::optional<GitObject>>, GitError> RunnerGit::read_objects(
    const std::vector<std::string>& revs) const {
  auto batch = read_object_batch(revs);
  if (!batch) return err(std::move(batch.error()));
  std::vector<std::optional<GitObject>> objects;
  objects.reserve(batch->objects.size());
  for (const auto& o : batch->objects) {
    if (!o) {
      objects.emplace_back(std::nullopt);
      continue;
    }
    objects.emplace_back(GitObject{o->id, o->type, std::string(o->content)});
  }
  return objects;
}

namespace {

// git's default cache of delta bases (96 MB) is filled and faulted in as a batch
// resolves its deltas: reading a large board's chunks, a small one made git about three
// times faster and its resident memory a fifth. Only the cache changes, never an answer.
const Args kBatchArgs = {"-c", "core.deltaBaseCacheLimit=8m", "cat-file", "--batch"};

// One request a line. A revision must hold no line feed: it would count as two requests, and git
// would give more answers than the reader expects.
std::string batch_input(const std::vector<std::string>& revs) {
  std::string input;
  for (const std::string& r : revs) input += r + "\n";
  return input;
}

GitError unreadable_batch() {
  return GitError{GitError::Kind::Failed, "git cat-file --batch answered in a form this tool cannot read"};
}

// The answer is moved to its shared home before it is parsed, because the objects view it there.
// parse_batch leaves `bytes` null, and the loop then gives each found object its share of the
// ownership.
Result<ObjectBatch, GitError> batch_of(std::string out, std::size_t count) {
  auto bytes = std::make_shared<const std::string>(std::move(out));
  auto objects = parse_batch(*bytes, count);
  if (!objects) return err(unreadable_batch());
  for (auto& o : *objects)
    if (o) o->bytes = bytes;
  return ObjectBatch{std::move(*objects)};
}

// A `cat-file --batch` header: "<id> <type> <size>" for an object, "<rev> missing" or
// "<rev> ambiguous" for none (no size). None when it is neither.
struct BatchHeader {
  // Views into the line handed to parse_batch_header. BatchAnswer gathers that line in header_, so
  // it copies them before the line is cleared.
  std::string_view id, type;
  std::optional<uint64_t> size;
};

// The number of spaces decides the form. "ab12 blob 12" has two and gives id "ab12", type "blob"
// and size 12; "ab12 missing" has one, and the word after it must be one of the two known answers.
std::optional<BatchHeader> parse_batch_header(std::string_view header) {
  std::size_t s1 = header.find(' ');
  if (s1 == std::string_view::npos) return std::nullopt;
  std::size_t s2 = header.find(' ', s1 + 1);
  if (s2 == std::string_view::npos) {
    std::string_view answer = header.substr(s1 + 1);
    if (answer != "missing" && answer != "ambiguous") return std::nullopt;
    return BatchHeader{header.substr(0, s1), {}, std::nullopt};
  }
  std::string_view size_text = header.substr(s2 + 1);
  uint64_t size = 0;
  if (size_text.empty()) return std::nullopt;
  for (char c : size_text) {
    // The bound is tested before multiplying, so size * 10 + 9 cannot overflow. The largest size
    // that gets through is 18446744073709551609.
    if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) return std::nullopt;
    size = size * 10 + static_cast<uint64_t>(c - '0');
  }
  return BatchHeader{header.substr(0, s1), header.substr(s1 + 1, s2 - s1 - 1), size};
}

// A `cat-file --batch` answer to `count` requests taken in as it arrives: each object's
// content is put once where it stays, in buffers of a megabyte (one of its own for a
// larger object) that are never regrown, and the headers are read on the way. Gathering
// the answer first and copying it into one string faulted in every page twice.
class BatchAnswer {
 public:
  explicit BatchAnswer(std::size_t count) : count_(count) { objects_.reserve(count); }

  // The next piece; true once the answer is whole, or once it shows it cannot be read
  // (batch() then says so). What comes after the last answer is not looked at.
  bool take(std::string_view piece) {
    // A piece may end anywhere, so the place reached is kept in the fields: first the content
    // still due, then the line feed after it, then a header. For "ab12 blob 3\nabc\n" cut after
    // "ab", the first call leaves left_ at 1, and the next takes "c" and then the line feed.
    while (!piece.empty() && !bad_) {
      if (left_ > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left_, piece.size()));
        buffers_.back()->append(piece.substr(0, n));
        left_ -= n;
        piece.remove_prefix(n);
        continue;
      }
      if (line_feed_) {
        // Content is followed by one line feed of git's own. Another byte there means the size and
        // the bytes disagree, and nothing after it could be trusted to be a header.
        bad_ = piece.front() != '\n';
        line_feed_ = false;
        piece.remove_prefix(1);
        continue;
      }
      // Tested after the content and line feed steps, so that the last object is finished before
      // the answer counts as whole.
      if (objects_.size() == count_) return true;
      std::size_t nl = piece.find('\n');
      // A header cut between two pieces is gathered here. With no line feed in sight the whole
      // piece is taken and the next call goes on from there.
      header_.append(piece.substr(0, nl));
      if (nl == std::string_view::npos) return false;
      piece.remove_prefix(nl + 1);
      bad_ = !read_header();
      header_.clear();
    }
    // Says the answer is whole when its last byte ends the piece exactly; waiting for another
    // piece would then wait for bytes git has no reason to send.
    return bad_ || (objects_.size() == count_ && left_ == 0 && !line_feed_);
  }

  // The objects, each viewing the buffer it holds; none when the answer cannot be read.
  std::optional<ObjectBatch> batch() {
    // An answer that broke off is refused as well: objects_ gets its entry at the header, so the
    // count alone does not show that the last content arrived.
    if (bad_ || objects_.size() != count_ || left_ > 0 || line_feed_) return std::nullopt;
    ObjectBatch out;
    out.objects.reserve(count_);
    for (Placed& o : objects_) {
      if (!o.buffer) {
        out.objects.emplace_back(std::nullopt);
        continue;
      }
      // The view is taken before the buffer's ownership is moved out on the next statement. That
      // move empties the entries, so batch() is good for one call.
      std::string_view content = std::string_view(*o.buffer).substr(o.offset, o.size);
      out.objects.emplace_back(
          ObjectBatch::Object{std::move(o.id), std::move(o.type), content, std::move(o.buffer)});
    }
    return out;
  }

 private:
  // Where one object's content lies, written down from its header before the content has arrived.
  struct Placed {
    std::string id, type;
    std::shared_ptr<const std::string> buffer;  // none for a missing object
    std::size_t offset = 0, size = 0;
  };

  // One header, and a place for the content it announces. False when it cannot be read.
  bool read_header() {
    std::optional<BatchHeader> header = parse_batch_header(header_);
    if (!header || header->size == UINT64_MAX) return false;
    Placed placed{std::string(header->id), std::string(header->type), nullptr, 0, 0};
    if (header->size) {
      // Tested before the cast, which could cut a 64-bit size down where size_t is narrower, and
      // before a reserve that could not be met.
      if (*header->size > SIZE_MAX / 2) return false;
      const std::size_t size = static_cast<std::size_t>(*header->size);
      constexpr std::size_t kBuffer = std::size_t{1} << 20;
      // The object must fit into the room left, because a buffer that regrew would move contents
      // already placed. With 1,048,576 bytes of capacity and 1,000,000 used, 48,576 are left: an
      // object of 60,000 opens a new buffer and the rest stays unused. An object of three
      // megabytes gets a buffer of that size.
      if (buffers_.empty() || buffers_.back()->capacity() - buffers_.back()->size() < size) {
        auto fresh = std::make_shared<std::string>();
        fresh->reserve(std::max(kBuffer, size));
        buffers_.push_back(std::move(fresh));
      }
      placed.buffer = buffers_.back();
      placed.offset = buffers_.back()->size();
      placed.size = size;
      left_ = size;
      line_feed_ = true;  // after the content
    }
    objects_.push_back(std::move(placed));
    return true;
  }

  std::size_t count_;
  std::vector<Placed> objects_;
  // Just the last buffer is still being filled; take appends to the one read_header put or left at
  // the back.
  std::vector<std::shared_ptr<std::string>> buffers_;
  std::string header_;
  // Bytes of the current object's content still to come. An empty object leaves this at 0 and goes
  // straight to its line feed.
  uint64_t left_ = 0;
  bool line_feed_ = false;
  // Once set it stays set: take does no more work and batch gives none.
  bool bad_ = false;
};

// The plain reader: nothing is kept between reads, so one failed read does not spoil the next. It
// refers to the Git it was made from, which must outlive it.
class BatchEachRead final : public ObjectReader {
 public:
  explicit BatchEachRead(const Git& git) : git_(git) {}
  Result<ObjectBatch, GitError> read(const std::vector<std::string>& revs) override {
    return git_.read_object_batch(revs);
  }

 private:
  const Git& git_;
};

// One `cat-file --batch` answering every read in turn; reads made as runs when the runner
// holds no child between turns. The first failure ends it, and every later read fails
// alike.
class ConversingReader final : public ObjectReader {
 public:
  // Starts nothing yet; git is started by the first read that asks for something. The Git and the
  // Runner are held by reference and must outlive the reader.
  ConversingReader(const Git& git, const Runner& runner, Command command)
      : git_(git), runner_(runner), command_(std::move(command)) {}
  ~ConversingReader() override {
    // Ends a conversation still open. Its outcome is dropped, as no read is left to report it to.
    if (talk_) (void)talk_->end();
  }

  Result<ObjectBatch, GitError> read(const std::vector<std::string>& revs) override {
    // Answered before anything else, so an empty request neither starts git nor meets an earlier
    // failure.
    if (revs.empty()) return ObjectBatch{};
    if (failed_) return err(*failed_);
    if (!started_) {
      // Set before the attempt, so that starting is tried once, however it turns out.
      started_ = true;
      auto talk = runner_.converse(command_);
      if (!talk) return fail(not_started(talk.error()));
      talk_ = std::move(*talk);
    }
    // The runner gave no conversation and no error: this read and the later ones are runs of their
    // own. A conversation lost to a failure does not get here, since failed_ is tested above.
    if (!talk_) return git_.read_object_batch(revs);
    BatchAnswer answer(revs.size());
    Result<Unit, RunError> said = Unit{};
    try {
      // The runner passes on pieces as they come, and take returning true ends the turn. `answer`
      // is captured by reference and lives through the call.
      said = talk_->turn(batch_input(revs), [&answer](std::string_view piece) { return answer.take(piece); });
    } catch (...) {
      // Part of an answer may still be on its way: no later read may take it for its own.
      talk_.reset();
      // Remembering the failure makes later reads return this error, while the exception itself
      // goes on to the caller.
      failed_ = GitError{GitError::Kind::Failed, "git cat-file --batch was given up in the middle of an answer"};
      throw;
    }
    if (!said) {
      // Ending the child gives its exit code and standard error, which may explain the broken
      // turn. A refusal is told in git's words; a clean exit or a failed ending leaves just the
      // general message.
      auto ended = talk_->end();
      talk_.reset();
      if (ended && ended->code != 0) return fail(refused(first_line(ended->stderr_text), "cat-file", ended->code));
      return fail(unreadable_batch());
    }
    auto batch = answer.batch();
    // The turn itself can succeed on a malformed answer, because take returns true for that too.
    // talk_ may then still be open, but failed_ keeps reads away from it until the destructor ends
    // it.
    if (!batch) return fail(unreadable_batch());
    return std::move(*batch);
  }

 private:
  // Stores a copy and returns the error, so that the first failure is the one all later reads
  // repeat.
  Result<ObjectBatch, GitError> fail(GitError e) {
    failed_ = e;
    return err(std::move(e));
  }
  const Git& git_;
  const Runner& runner_;
  Command command_;
  // Needed beside talk_, which is null both before the first attempt and after a runner offered no
  // conversation.
  bool started_ = false;
  std::unique_ptr<Conversation> talk_;
  std::optional<GitError> failed_;
};

}  // namespace

std::unique_ptr<ObjectReader> Git::object_reader() const { return std::make_unique<BatchEachRead>(*this); }

Result<ObjectBatch, GitError> RunnerGit::read_object_batch(const std::vector<std::string>& revs) const {
  // Spares a run that has nothing to ask.
  if (revs.empty()) return ObjectBatch{};
  // The input is a temporary passed on as a view; it lives until the end of this statement, and by
  // then the run is over.
  auto out = bytes_of(bytes_run(kBatchArgs, batch_input(revs)), "cat-file");
  if (!out) return err(std::move(out.error()));
  return batch_of(std::move(*out), revs.size());
}

// The command, environment included, is put together here and stored in the reader, ready for when
// its first read starts git.
std::unique_ptr<ObjectReader> RunnerGit::object_reader() const {
  return std::make_unique<ConversingReader>(*this, runner_, command(kBatchArgs, Keep::Bytes));
}

// Asks for type and size without the contents. An answer line is "<id> <type> <size>", of which
// the id is dropped, or "<rev> missing"; slots follow `revs` in order, with none for a missing
// object.
Result<std::vector<std::optional<ObjectInfo>>, GitError> RunnerGit::object_infos(
    const std::vector<std::string>& revs) const {
  std::vector<std::optional<ObjectInfo>> infos;
  if (revs.empty()) return infos;
  std::string input;
  for (const std::string& r : revs) input += r + "\n";
  auto out = bytes_of(bytes_run({"cat-file", "--batch-check"}, input),
                      "cat-file");
  if (!out) return err(std::move(out.error()));
  const GitError unreadable{GitError::Kind::Failed,
                            "git cat-file --batch-check answered in a form this tool cannot read"};
  std::string_view rest = *out;
  for (std::size_t i = 0; i < revs.size(); ++i) {
    std::size_t nl = rest.find('\n');
    // An answer line must end with a line feed, so a listing that breaks off early is an error and
    // not a shorter result.
    if (nl == std::string_view::npos) return err(unreadable);
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    std::size_t s1 = line.find(' ');
    // A missing first space is carried over into s2, which keeps the search from starting at npos
    // + 1, that is, at 0.
    std::size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    if (s1 == std::string_view::npos) return err(unreadable);
    if (s2 == std::string_view::npos) {
      if (line.substr(s1 + 1) != "missing" && line.substr(s1 + 1) != "ambiguous") return err(unreadable);
      infos.emplace_back(std::nullopt);
      continue;
    }
    uint64_t size = 0;
    std::string_view size_text = line.substr(s2 + 1);
    if (size_text.empty()) return err(unreadable);
    for (char c : size_text) {
      if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) return err(unreadable);
      size = size * 10 + static_cast<uint64_t>(c - '0');
    }
    infos.emplace_back(ObjectInfo{std::string(line.substr(s1 + 1, s2 - s1 - 1)), size});
  }
  return infos;
}

Result<bool, GitError> RunnerGit::is_ancestor(const std::string& ancestor,
                                              const std::string& commit) const {
  auto out = text_run({"merge-base", "--is-ancestor", "--end-of-options", ancestor, commit});
  if (!out) return err(not_started(out.error()));
  // Both codes are answers: 0 for yes, 1 for no. Others, as for a commit git does not know, are
  // errors. A commit counts as its own ancestor.
  if (out->code == 0 || out->code == 1) return out->code == 0;
  return err(refused(std::move(out->stderr_line), "merge-base", out->code));
}

Result<std::vector<std::string>, GitError> RunnerGit::dangling_commits() const {
  // "--no-reflogs" makes commits that just a reflog still mentions count as dangling;
  // "--connectivity-only" spares reading file contents.
  auto out = text_run({"fsck", "--dangling", "--no-reflogs", "--connectivity-only", "--no-progress"});
  if (!out) return err(not_started(out.error()));
  // Faults fsck finds set bits below 128 and leave its listing whole; 128 is git giving up.
  if (out->code >= 128) return err(refused(std::move(out->stderr_line), "fsck", out->code));
  constexpr std::string_view kDangling = "dangling commit ";
  std::vector<std::string> ids;
  for (const std::string& line : non_empty_lines(out->stdout_text)) {
    // fsck lists dangling blobs, trees and tags in the same way; the prefix picks out the commits.
    if (line.starts_with(kDangling)) ids.emplace_back(text::trim(std::string_view(line).substr(kDangling.size())));
  }
  // Sorted so that the same set of commits gives the same list, whatever order fsck prints them
  // in.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Oldest commit first. The format puts a NUL before each commit's id, and that is where parse_walk
// cuts; "--root" lets a first commit show its files as added, and "--no-renames" keeps a change to
// a single path.
Result<std::vector<WalkedCommit>, GitError> RunnerGit::walk(
    const std::vector<std::string>& revisions) const {
  Args args = {"log", "--reverse", "--root", "--no-renames", "--no-abbrev",
               "--format=%x00%H %P", "--raw", "--end-of-options"};
  args.insert(args.end(), revisions.begin(), revisions.end());
  auto out = text_of(text_run(args, std::nullopt, kWholeBuffers), "log");
  if (!out) return err(std::move(out.error()));
  return parse_walk(*out);
}

// Hands over lines of "<commit> <tree> <parents>" while git is still listing. The inner handler
// returns false to go on to the end. When an error comes back, `line` may already have seen part
// of the listing.
Result<Unit, GitError> RunnerGit::commit_trees(const std::vector<std::string>& revisions,
                                               const LineHandler& line) const {
  Args args = {"rev-list", "--no-commit-header", "--format=%H %T %P", "--end-of-options"};
  args.insert(args.end(), revisions.begin(), revisions.end());
  auto out = runner_.stream(command(args, Keep::Bytes, std::nullopt, kWholeBuffers), '\n',
                            [&line](std::string_view record) {
                              line(record);
                              return false;
                            });
  if (!out) return err(not_started(out.error()));
  if (out->code != 0) return err(refused(first_line(out->stderr_text), "rev-list", out->code));
  return Unit{};
}

// Lists one level of the tree, without going into subfolders. An entry is "<mode> <type>
// <object>", a tab and the name, ended by a NUL, so names with line feeds come through whole.
Result<std::vector<TreeEntry>, GitError> RunnerGit::ls_tree(const std::string& rev) const {
  auto out = bytes_of(
      bytes_run({"ls-tree", "-z", rev}),
      "ls-tree");
  if (!out) return err(std::move(out.error()));
  std::vector<TreeEntry> entries;
  std::string_view rest = *out;
  while (!rest.empty()) {
    std::size_t nul = rest.find('\0');
    std::string_view piece = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    if (piece.empty()) continue;
    std::size_t tab = piece.find('\t');
    std::string_view head = piece.substr(0, tab);
    std::size_t first = head.find(' ');
    // Like the first space, the second is looked for in the part before the tab, so spaces in a
    // name do not count. "100644 blob ab12\tmy file" gives 6 and 11.
    std::size_t second = first == std::string_view::npos ? first : head.find(' ', first + 1);
    // Tested before the pieces are cut out: with no tab, tab + 1 would wrap to 0 and the whole
    // entry would pass for the name.
    if (tab == std::string_view::npos || second == std::string_view::npos)
      return err(GitError{GitError::Kind::Failed,
                          "git ls-tree answered in a form this tool cannot read"});
    std::string_view object = head.substr(second + 1);
    object = object.substr(0, object.find(' '));
    entries.push_back(TreeEntry{std::string(head.substr(0, first)),
                                std::string(head.substr(first + 1, second - first - 1)),
                                std::string(object), std::string(piece.substr(tab + 1))});
  }
  return entries;
}

// Stores the content in the object database and returns its id. No path is given to hash-object,
// so no line-ending or other filter changes the bytes.
Result<std::string, GitError> RunnerGit::write_blob(std::string_view content) const {
  auto id = text_of(text_run({"hash-object", "-w", "--stdin"}, content),
                    "hash-object");
  if (!id) return err(std::move(id.error()));
  return trimmed(*id);
}

// Builds one tree level from entries in ls_tree's form. mktree sorts them itself, so their order
// here does not matter, but the objects they name must already exist.
Result<std::string, GitError> RunnerGit::make_tree(const std::vector<TreeEntry>& entries) const {
  // NUL-terminated entries, so that no name can break the listing.
  std::string listing;
  for (const TreeEntry& e : entries) {
    listing += e.mode + " " + e.type + " " + e.object + "\t" + e.name;
    listing += '\0';
  }
  auto id = text_of(
      text_run({"mktree", "-z"}, listing), "mktree");
  if (!id) return err(std::move(id.error()));
  return trimmed(*id);
}

Result<std::string, GitError> RunnerGit::commit_tree(const std::string& tree,
                                                     const std::vector<std::string>& parents,
                                                     const std::string& message,
                                                     const GitIdentity& who) const {
  // The configuration's identity is given too: git refuses to commit without one even
  // when the environment names it.
  Args args = {"-c", "user.name=" + who.name, "-c", "user.email=" + who.email, "commit-tree", tree};
  // Parents are written in the order given; the first is the one that first-parent walks follow.
  // With no parents the result is a root commit.
  for (const std::string& p : parents) {
    args.push_back("-p");
    args.push_back(p);
  }
  args.push_back("-m");
  args.push_back(message);
  // Creates the commit object and moves no ref. Until a ref such as one set by update_ref reaches
  // it, the commit is dangling.
  auto id = text_of(text_run(args, std::nullopt, identity_env(who)),
                    "commit-tree");
  if (!id) return err(std::move(id.error()));
  return trimmed(*id);
}

// A compare and swap: git checks the old value while it holds the ref's lock, so a ref that
// someone else moved in the meantime makes this fail instead of being overwritten. set_ref is the
// form without the check.
Result<Unit, GitError> RunnerGit::update_ref(const std::string& ref, const std::string& new_id,
                                             const std::optional<std::string>& expected) const {
  auto out = text_run({"update-ref", ref, new_id, expected.value_or("")});
  if (!out) return err(not_started(out.error()));
  if (out->code != 0) return err(refused(std::move(out->stderr_line), "update-ref " + ref, out->code));
  return Unit{};
}

// The ref goes away just while it still holds `expected`; if it has moved since the caller read
// it, git refuses and the newer value stays.
Result<Unit, GitError> RunnerGit::delete_ref(const std::string& ref,
                                             const std::string& expected) const {
  auto out = text_run({"update-ref", "-d", ref, expected});
  if (!out) return err(not_started(out.error()));
  if (out->code != 0) return err(refused(std::move(out->stderr_line), "update-ref -d " + ref, out->code));
  return Unit{};
}

// Names in git's order, trimmed. A repository without remotes gives an empty list, not an error.
Result<std::vector<std::string>, GitError> RunnerGit::remotes() const {
  auto out = text_of(text_run({"remote"}), "remote");
  if (!out) return err(std::move(out.error()));
  std::vector<std::string> names;
  std::string_view rest = *out;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view name = text::trim(rest.substr(0, nl));
    if (!name.empty()) names.emplace_back(name);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return names;
}

// ---- members' branches: syncing, integrating, reviewing ----

namespace {

// A push's answer. Why it failed can stand below git's "To <remote>" line: all of
// standard error is looked at.
Result<Unit, GitError> push_answer(Result<RawOutput, RunError> out) {
  if (!out) return err(not_started(out.error()));
  if (out->code == 0) return Unit{};
  // The first telling line is preferred. When standard error holds nothing but "To" lines, the
  // message falls back to "git push exited <code>".
  if (auto line = push_refusal_line(out->stderr_text)) return err(GitError{GitError::Kind::Failed, std::move(*line)});
  return err(refused("", "push", out->code));
}

// What follows `key` on the lines of a `worktree list --porcelain` answer that start with it.
Result<std::vector<std::string>, GitError> porcelain_values(Result<std::string, GitError> out,
                                                            std::string_view key) {
  if (!out) return err(std::move(out.error()));
  std::vector<std::string> values;
  // The key carries its own space, so "branch " turns "branch refs/heads/main" into
  // "refs/heads/main". A work tree with a detached HEAD has no branch line and adds nothing for
  // that key.
  for (const std::string& line : non_empty_lines(*out))
    if (line.starts_with(key)) values.push_back(line.substr(key.size()));
  return values;
}

}  // namespace

// Several refspecs go in one run, so the remote is contacted for them together. With an empty list
// git falls back on what the remote's configuration says to fetch.
Result<Unit, GitError> RunnerGit::fetch_refs(const std::string& remote,
                                             const std::vector<std::string>& refspecs) const {
  Args args{"fetch", "-q", "--end-of-options", remote};
  args.insert(args.end(), refspecs.begin(), refspecs.end());
  return done(text_of(text_run(args), "fetch"));
}

Result<Unit, GitError> RunnerGit::push_quietly(const std::string& remote, const std::string& refspec) const {
  return push_answer(runner_.run(command({"push", "-q", "--end-of-options", remote, refspec}, Keep::Bytes)));
}

// Moves or creates the ref whatever it held before. Use update_ref where another process may have
// moved it.
Result<Unit, GitError> RunnerGit::set_ref(const std::string& ref, const std::string& id) const {
  return done(text_of(text_run({"update-ref", ref, id}), "update-ref"));
}

// Full ref names such as "refs/heads/main", over the main work tree and the linked ones.
Result<std::vector<std::string>, GitError> RunnerGit::checked_out_branches() const {
  auto branches = porcelain_values(text_of(text_run({"worktree", "list", "--porcelain"}), "worktree"), "branch ");
  if (branches)
    for (std::string& branch : *branches) branch = trimmed(branch);
  return branches;
}

Result<std::optional<std::string>, GitError> RunnerGit::head_name() const {
  // Two questions in order: the branch's short name, which git refuses for a detached HEAD, then
  // the abbreviated commit id. So "main" on a branch, an id such as "ab12cd3" when detached, and
  // none when both are refused.
  for (const Args& args : {Args{"symbolic-ref", "--short", "HEAD"}, Args{"rev-parse", "--short", "HEAD"}}) {
    auto out = text_run(args);
    if (!out) return err(not_started(out.error()));
    if (out->code != 0) continue;
    std::string name = std::move(out->stdout_text);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    if (!name.empty()) return std::optional<std::string>(std::move(name));
  }
  return std::optional<std::string>();
}

namespace {

GitError unreadable_head(const std::string& why) { return {GitError::Kind::Failed, "HEAD: " + why}; }

}  // namespace

// Reads HEAD from disk without starting git. A symbolic HEAD is returned by name and the ref
// itself is not looked up, so a branch without commits is answered like any other.
Result<WorktreeHead, GitError> RunnerGit::worktree_head() const {
  auto dirs = git_dirs_of(folder_);
  if (!dirs) return err(unreadable_head("no .git in " + folder_ + " that names a git folder"));
  WorktreeHead head;
  head.git_dir = dirs->git_dir;
  head.common_dir = dirs->common_dir;
  // HEAD is read from the work tree's own git folder; a linked work tree has one apart from the
  // common folder that holds the shared refs.
  auto bytes = read_small_file(dirs->git_dir + "/HEAD", kMarkerFileLimit);
  if (!bytes) return err(unreadable_head("cannot read " + dirs->git_dir + "/HEAD"));
  // Just the first line counts, with or without its line feed: find gives npos when there is none,
  // and substr then takes everything.
  std::string_view t = std::string_view(*bytes).substr(0, bytes->find('\n'));
  if (t.ends_with('\r')) t.remove_suffix(1);
  if (t.starts_with("ref: ")) {
    t.remove_prefix(5);
    // The reftable storage keeps HEAD elsewhere and leaves this placeholder.
    if (!t.starts_with("refs/") || t == "refs/heads/.invalid") return err(unreadable_head("kept elsewhere"));
    head.kind = WorktreeHead::Kind::Symbolic;
    head.target = std::string(t);
    return head;
  }
  // A HEAD that is no ref must be a complete object id; an abbreviated or damaged one is an error
  // and not a guess.
  if (!full_object_id(t)) return err(unreadable_head("not a ref or a commit id"));
  head.kind = WorktreeHead::Kind::Detached;
  head.target = std::string(t);
  return head;
}

// Lines are kept as git prints them, two status letters first. They are not trimmed, because the
// first letter may be a space, as in " M notes.txt".
Result<std::vector<std::string>, GitError> RunnerGit::changed_files() const {
  auto out = text_of(text_run({"status", "--porcelain"}), "status");
  if (!out) return err(std::move(out.error()));
  return non_empty_lines(*out);
}

// Counts the commits of HEAD that no remote-tracking ref reaches, one "--oneline" line for each.
// Without such refs the whole history counts. What the remote holds is known just as of the last
// fetch or push.
Result<std::size_t, GitError> RunnerGit::unpushed_commits() const {
  auto out = text_of(text_run({"log", "HEAD", "--not", "--remotes", "--oneline"}), "log");
  if (!out) return err(std::move(out.error()));
  return non_empty_lines(*out).size();
}

Result<bool, GitError> Git::has_origin() const {
  auto names = remotes();
  if (!names) return err(std::move(names.error()));
  return std::find(names->begin(), names->end(), "origin") != names->end();
}

// Lets the file shortcuts ask for a variable with this object's own changes applied, so that they
// go by the environment its git runs get.
std::optional<std::string> RunnerGit::child_env(const std::string& name) const {
  return child_env_after(runner_, env_, name);
}

Result<bool, GitError> RunnerGit::has_origin() const {
  // The files can settle just the "no". A mention of "origin" may mean something other than a
  // remote, so git is asked in that case.
  if (config_never_mentions(folder_, "origin", [this](const std::string& name) { return child_env(name); }))
    return false;
  return Git::has_origin();
}

// Passes an error on instead of folding it into the answer, so that "could not ask" is not taken
// for "no origin".
Result<bool, GitError> no_origin(const Git& git) {
  auto has = git.has_origin();
  if (!has) return err(std::move(has.error()));
  return !*has;
}

Result<std::optional<std::string>, GitError> RunnerGit::config(const std::string& key) const {
  return config_value(text_run({"config", "--get", key}));
}

// A nonzero exit is no error here: the caller gets the code, the output and standard error and
// decides for itself. An error means git did not start.
Result<GitRun, GitError> RunnerGit::run(const Args& args,
                                        std::optional<std::string_view> input) const {
  auto out = runner_.run(command(args, Keep::Bytes, input));
  if (!out) return err(not_started(out.error()));
  // Taken before stderr_text is moved into the result below.
  std::string line = first_line(out->stderr_text);
  return GitRun{std::move(out->stdout_bytes), std::move(line), out->code, std::move(out->stderr_text)};
}

// ---- remotes, work trees and checkouts ----

Result<std::string, GitError> RunnerGit::remote_refs(const std::string& remote,
                                                     const std::string& pattern) const {
  // Asks the remote itself, not the local remote-tracking refs. A pattern that matches nothing
  // gives empty text.
  return text_of(text_run({"ls-remote", remote, pattern}), "ls-remote");
}

Result<Unit, GitError> RunnerGit::fetch(const std::string& remote, const std::string& refspec) const {
  return done(text_of(text_run({"fetch", "-q", remote, refspec}), "fetch"));
}

Result<Unit, GitError> RunnerGit::push(const std::string& remote, const std::string& refspec,
                                       const std::optional<std::string>& lease) const {
  Args args{"push"};
  // `lease` is the text after the equals sign, "<ref>:<expected id>" in git's form. The remote ref
  // may then be rewritten, but just while it still holds the expected id; without a lease this is
  // an ordinary push.
  if (lease) args.push_back("--force-with-lease=" + *lease);
  args.push_back(remote);
  args.push_back(refspec);
  return push_answer(runner_.run(command(args, Keep::Bytes)));
}

// Any refusal by git gives none, so an unknown revision and a folder that is no repository look
// alike here.
Result<std::optional<std::string>, GitError> RunnerGit::object_type(const std::string& rev) const {
  auto out = text_run({"cat-file", "-t", rev});
  if (!out) return err(not_started(out.error()));
  if (out->code != 0) return std::optional<std::string>();
  std::string type = std::move(out->stdout_text);
  while (!type.empty() && type.back() == '\n') type.pop_back();
  return std::optional<std::string>(std::move(type));
}

Result<std::optional<std::string>, GitError> RunnerGit::head_ref() const {
  // "-q" turns a detached HEAD into a silent exit 1, read as none below. The answer is the full
  // ref name, where head_name gives the short one.
  auto out = text_run({"symbolic-ref", "-q", "HEAD"});
  if (!out) return err(not_started(out.error()));
  if (out->code == 1) return std::optional<std::string>();
  if (out->code != 0) return err(refused(std::move(out->stderr_line), "symbolic-ref", out->code));
  return std::optional<std::string>(trimmed(out->stdout_text));
}

namespace {

// A path git printed: without the line breaks after it.
Result<std::string, GitError> printed_path(Result<std::string, GitError> out) {
  if (!out) return err(std::move(out.error()));
  // Line breaks alone are stripped, not other white space: a folder's name may end with a space.
  std::string path = std::move(*out);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

}  // namespace

namespace {

// A name git printed, without its line feed; none when git refused or printed nothing.
Result<std::optional<std::string>, GitError> printed_name(Result<Output, RunError> out) {
  if (!out) return err(not_started(out.error()));
  if (out->code != 0) return std::optional<std::string>();
  std::string name = std::move(out->stdout_text);
  while (!name.empty() && name.back() == '\n') name.pop_back();
  if (name.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(name));
}

}  // namespace

Result<std::optional<std::string>, GitError> RunnerGit::short_symbolic_ref(const std::string& ref) const {
  return printed_name(text_run({"symbolic-ref", "--short", ref}));
}

// None also for a repository without commits, where HEAD names a branch that does not exist yet
// and git refuses.
Result<std::optional<std::string>, GitError> RunnerGit::head_commit() const {
  return printed_name(text_run({"rev-parse", "HEAD"}));
}

Result<std::string, GitError> RunnerGit::head_subject() const {
  return text_of(text_run({"log", "-1", "--format=%s"}), "log");
}

// git reads "<rev>:<path>" from the top of the tree, not from the folder the command runs in.
Result<std::string, GitError> RunnerGit::file_at(const std::string& rev, const std::string& path) const {
  return bytes_of(bytes_run({"show", rev + ":" + path}), "show");
}

Result<std::string, GitError> RunnerGit::common_dir(bool absolute) const {
  Args args = {"rev-parse", "--git-common-dir"};
  // "--path-format" acts on the options after it, so it is put in before "--git-common-dir".
  // Without it the path may be relative to the folder this object works in.
  if (absolute) args.insert(args.begin() + 1, "--path-format=absolute");
  return printed_path(text_of(text_run(args), "rev-parse"));
}

Result<std::string, GitError> RunnerGit::git_dir() const {
  return printed_path(text_of(text_run({"rev-parse", "--absolute-git-dir"}), "rev-parse"));
}

Result<std::string, GitError> RunnerGit::git_path(const std::string& name) const {
  return printed_path(text_of(text_run({"rev-parse", "--git-path", name}), "rev-parse"));
}

Result<std::size_t, GitError> RunnerGit::commits_held_nowhere(const std::vector<std::string>& held) const {
  // "--not" holds for what follows it, so the refs in `held` are excluded along with the remotes.
  // If HEAD reaches 5 commits, of which the remotes have 2 and `held` 1 more, the answer is 2.
  Args args{"rev-list", "--count", "HEAD", "--not", "--remotes"};
  args.insert(args.end(), held.begin(), held.end());
  auto out = text_of(text_run(args), "rev-list");
  if (!out) return err(std::move(out.error()));
  auto count = text::plus_decimal_u64(text::trim(*out));
  if (!count) return err(GitError{GitError::Kind::Failed, "git rev-list --count answered in a form this tool cannot read"});
  return static_cast<std::size_t>(*count);
}

// With `new_branch` the work tree starts on that branch, created at the current HEAD. Without it
// git picks the branch itself, from the last part of the path.
Result<Unit, GitError> RunnerGit::add_worktree(const std::string& path,
                                               const std::optional<std::string>& new_branch) const {
  Args args{"worktree", "add", path};
  if (new_branch) {
    args.push_back("-b");
    args.push_back(*new_branch);
  }
  return done(text_of(text_run(args), "worktree add"));
}

Result<Unit, GitError> RunnerGit::remove_worktree(const std::string& path, bool force) const {
  Args args{"worktree", "remove"};
  // Without "--force" git refuses to remove a work tree that has changed or untracked files.
  if (force) args.push_back("--force");
  args.push_back(path);
  return done(text_of(text_run(args), "worktree remove"));
}

Result<std::optional<CheckoutDirs>, GitError> RunnerGit::checkout_dirs() const {
  // Every `qmr task` verb asks first, the app's polls every few seconds: the top of a
  // plain work tree is read from its files.
  if (auto dirs = checkout_dirs_from_files(folder_, [this](const std::string& name) { return child_env(name); }))
    return std::optional<CheckoutDirs>(std::move(*dirs));
  // Both paths are asked for in one run, and the answer is a line for each, in the order of the
  // options.
  Args args = {"rev-parse", "--show-toplevel", "--absolute-git-dir"};
  auto out = text_run(args);
  if (!out) return err(not_started(out.error()));
  if (out->code != 0 || text::is_blank(out->stdout_text)) return std::optional<CheckoutDirs>();
  // Each path to the letter, but for the line feed git ends it with: a folder's name may
  // begin or end with a space.
  std::string_view both = out->stdout_text;
  std::size_t first = both.find('\n');
  // Exactly two line feeds, the second at the very end, mean two plain paths. For "/a\n/a/.git\n"
  // they stand at 2 and 10 in 11 characters. More of them mean a path that holds a line feed, and
  // where to cut can no longer be told.
  if (first == std::string_view::npos || both.find('\n', first + 1) != both.size() - 1) {
    // Drops "--absolute-git-dir" and asks for the top alone: whatever is printed, less its last
    // line feed, is then one path. The git folder is left as none.
    args.pop_back();
    out = text_run(args);
    if (!out) return err(not_started(out.error()));
    if (out->code != 0 || text::is_blank(out->stdout_text)) return std::optional<CheckoutDirs>();
    std::string_view top = out->stdout_text;
    if (top.ends_with('\n')) top.remove_suffix(1);
    return std::optional<CheckoutDirs>(CheckoutDirs{std::string(top), std::nullopt});
  }
  // What stands between the two line feeds: 11 - 2 - 2 = 7 characters in the example, "/a/.git".
  std::string git_dir(both.substr(first + 1, both.size() - first - 2));
  return std::optional<CheckoutDirs>(CheckoutDirs{
      std::string(both.substr(0, first)), git_dir.empty() ? std::nullopt : std::optional<std::string>(git_dir)});
}

Result<std::vector<std::string>, GitError> RunnerGit::worktrees() const {
  return porcelain_values(text_of(text_run({"worktree", "list", "--porcelain"}), "worktree list"), "worktree ");
}

Result<Unit, GitError> RunnerGit::add_detached_worktree(const std::string& path,
                                                        const std::string& commit) const {
  // "--detach" keeps the work tree off any branch, so the same commit can be checked out in
  // several places. "--force" lets git reuse a path still registered for a work tree whose folder
  // is gone.
  return done(text_of(
      text_run({"worktree", "add", "--quiet", "--force", "--detach", "--end-of-options", path, commit}),
      "worktree add"));
}

// "--force" throws away local changes to tracked files. Untracked files stay unless they are in
// the way; clean_untracked removes those.
Result<Unit, GitError> RunnerGit::checkout_detached(const std::string& commit) const {
  return done(text_of(text_run({"checkout", "--quiet", "--force", "--detach", commit}), "checkout"));
}

Result<Unit, GitError> RunnerGit::clean_untracked() const {
  // "-d" includes untracked folders. Ignored files are kept, since "-x" is not given.
  return done(text_of(text_run({"clean", "--quiet", "-f", "-d"}), "clean"));
}

// Records reach the handler as they arrive, cut at `separator`; a handler that returns true stops
// the listing, as list_files relies on.
Result<Output, RunError> RunnerGit::stream_lines(const Args& args, char separator,
                                                 const RecordHandler& handler) const {
  return runner_.stream_lines("git", words(args), std::nullopt, env_, separator, handler);
}

// Setting a project up, and uploading it.

namespace {

// Whether a question git answers by its status was answered yes (0) or no (1).
Result<bool, GitError> yes_or_no(Result<Output, RunError> out, const std::string& what) {
  if (!out) return err(not_started(out.error()));
  if (out->code == 0) return true;
  if (out->code == 1) return false;
  return err(refused(std::move(out->stderr_line), what, out->code));
}

}  // namespace

Result<std::string, GitError> RunnerGit::verify_commit(const std::string& rev) const {
  // "^{commit}" follows an annotated tag to its commit and refuses a tree or blob. "-q" keeps git
  // silent about a name that does not resolve, so the error then reads "git rev-parse exited 1".
  auto id = text_of(text_run({"rev-parse", "--verify", "-q", "--end-of-options", rev + "^{commit}"}), "rev-parse");
  if (!id) return err(std::move(id.error()));
  return trimmed(*id);
}

Result<std::vector<FileChange>, GitError> RunnerGit::changed_between(const std::string& from,
                                                                     const std::string& to) const {
  // "-r" goes down to the files instead of stopping at changed folders. "-z" leaves paths
  // unquoted, which parse_diff_tree counts on.
  auto out = bytes_of(bytes_run({"diff-tree", "-r", "-z", "--no-renames", from, to}), "diff-tree");
  if (!out) return err(std::move(out.error()));
  auto changes = parse_diff_tree(*out);
  if (!changes) return err(GitError{GitError::Kind::Failed, "git diff-tree answered in a form this tool cannot read"});
  return std::move(*changes);
}

// Pushes one commit to one ref while the remote ref still holds `expected`. No tags or submodules
// go along, whatever the configuration asks for.
Result<Unit, GitError> RunnerGit::push_leased(const std::string& remote, const std::string& commit,
                                              const std::string& ref, const std::string& expected) const {
  return done(text_of(text_run({"push", "-q", "--no-follow-tags", "--no-recurse-submodules",
                                "--force-with-lease=" + ref + ":" + expected, "--end-of-options", remote,
                                commit + ":" + ref}),
                      "push"));
}

Result<std::optional<std::string>, GitError> RunnerGit::top_level() const {
  auto out = bytes_run({"rev-parse", "--show-toplevel"});
  if (!out) return err(not_started(out.error()));
  // A refusal, as outside a work tree, is turned into empty text and so into none by the test
  // below.
  std::string top = out->code == 0 ? std::move(out->stdout_bytes) : std::string();
  while (!top.empty() && (top.back() == '\n' || top.back() == '\r')) top.pop_back();
  if (top.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(top));
}

Result<GitRun, GitError> RunnerGit::init(const std::string& branch) const {
  return run({"init", "-q", "-b", branch});
}

Result<GitRun, GitError> RunnerGit::init_bare(const std::string& path) const {
  return run({"init", "-q", "--bare", path});
}

Result<std::optional<std::string>, GitError> RunnerGit::local_config(const std::string& key) const {
  return config_value(text_run({"config", "--local", "--get", key}));
}

Result<GitRun, GitError> RunnerGit::set_local_config(const std::string& key,
                                                     const std::string& value) const {
  return run({"config", "--local", key, value});
}

Result<std::string, GitError> RunnerGit::config_matching(const std::string& pattern) const {
  auto out = bytes_run({"config", "--get-regexp", pattern});
  // Exit 1 means that no key matched. It has to be caught before bytes_of, which would make an
  // error of it.
  if (out && out->code == 1) return std::string();
  return bytes_of(std::move(out), "config");
}

// Returns the run as it is, so here the caller tells "no match", exit 1, from a real failure.
// "--show-scope" puts the scope before each key.
Result<GitRun, GitError> RunnerGit::scoped_config_matching(const std::string& pattern) const {
  return run({"config", "--includes", "--show-scope", "--get-regexp", pattern});
}

Result<Unit, GitError> RunnerGit::list_files(const std::optional<std::string>& rules_of,
                                             const RecordHandler& name) const {
  Args args;
  // With a git folder named, the index and ignore rules come from there while the files are those
  // of this object's folder, "." after "-C".
  if (rules_of) args = {"--git-dir=" + *rules_of, "--work-tree=."};
  // The two "-c" differ by place: before `ls-files` it is git's own option for a setting, after it
  // the listing's option for tracked files. "-o" with "--exclude-standard" adds untracked files
  // that are not ignored.
  for (const char* word : {"-c", "core.fsmonitor=false", "ls-files", "-c", "-o", "--exclude-standard", "-z"})
    args.emplace_back(word);
  bool stopped = false;
  // The assignment is meant: it remembers that the handler asked to stop. A listing cut short may
  // end with a nonzero code, which the test below then does not take for a refusal.
  auto out = stream_lines(args, '\0', [&](std::string_view record) { return stopped = name(record); });
  if (!out) return err(not_started(out.error()));
  if (out->code != 0 && !stopped) return err(refused(std::move(out->stderr_line), "ls-files", out->code));
  return Unit{};
}

Result<GitRun, GitError> RunnerGit::stage_all() const {
  return run({"-c", "core.fsmonitor=false", "add", "-A"});
}

Result<GitRun, GitError> RunnerGit::staged_names() const {
  // "--no-renames" lists a renamed file under both its old and its new name. Names are separated
  // by NULs and unquoted.
  return run({"diff", "--cached", "--name-only", "-z", "--no-renames"});
}

Result<GitRun, GitError> RunnerGit::commit_staged_plainly(const std::string& message,
                                                          const std::string& hooks_path) const {
  // "--no-verify" skips just some hooks, those that may reject a commit, so core.hooksPath is also
  // pointed at the folder given, for the others. "--allow-empty" lets the commit succeed with
  // nothing staged.
  return run({"-c", "commit.gpgsign=false", "-c", "core.hooksPath=" + hooks_path, "-c", "core.fsmonitor=false",
              "commit", "-q", "--no-verify", "--allow-empty", "-m", message});
}

Result<Unit, GitError> RunnerGit::unstage(const std::string& path) const {
  // Takes the path out of the index and leaves the file on disk. It does not go back to HEAD's
  // version: a path HEAD holds is then staged as deleted. "--ignore-unmatch" makes an untracked
  // path a success.
  return done(text_of(text_run({"rm", "--cached", "-r", "-q", "--ignore-unmatch", "--", path}), "rm"));
}

// A file already in the index is reported as not ignored, even when a rule matches it, because
// check-ignore consults the index by default.
Result<bool, GitError> RunnerGit::is_ignored(const std::string& path) const {
  return yes_or_no(text_run({"check-ignore", "-q", "--", path}), "check-ignore");
}

Result<bool, GitError> RunnerGit::is_tracked(const std::string& path) const {
  // "--error-unmatch" is what gives the no: without it ls-files exits 0 for a path it does not
  // know.
  return yes_or_no(text_run({"ls-files", "--error-unmatch", "--", path}), "ls-files");
}

// Lines of "<mode> <id> <stage>", a tab and the path. Text is empty for an untracked path, and a
// path in conflict has a line for each stage.
Result<std::string, GitError> RunnerGit::index_entries(const std::string& path) const {
  return text_of(text_run({"ls-files", "-s", "--", path}), "ls-files");
}

Result<bool, GitError> RunnerGit::intent_to_add(const std::string& path) const {
  auto out = text_of(text_run({"status", "--porcelain=v2", "--untracked-files=no", "--", path}), "status");
  if (!out) return err(std::move(out.error()));
  // In the v2 format "1" is an ordinary entry, "." an index with no change against HEAD and "A" a
  // file added in the work tree: the mark left by `git add -N`. Just the first line is looked at,
  // so `path` should name one file.
  return out->starts_with("1 .A ");
}

// True for staged, unstaged and untracked changes alike; a blank answer means the path matches
// HEAD or is ignored.
Result<bool, GitError> RunnerGit::path_changed(const std::string& path) const {
  auto out = text_of(text_run({"status", "--porcelain", "--", path}), "status");
  if (!out) return err(std::move(out.error()));
  return !text::is_blank(*out);
}

Result<GitRun, GitError> RunnerGit::stage(const std::string& path) const {
  return run({"add", "--", path});
}

// Naming the path makes git commit that path's content from the work tree and leave other staged
// changes staged.
Result<GitRun, GitError> RunnerGit::commit_only(const std::string& path, const std::string& message) const {
  return run({"commit", "-q", "-m", message, "--", path});
}

Result<Unit, GitError> RunnerGit::set_index_entry(const std::string& mode, const std::string& object,
                                                  const std::string& path) const {
  // Changes the index alone; the file on disk is not touched. Since "--add" is not given, the path
  // must be in the index already.
  return done(text_of(text_run({"update-index", "--cacheinfo", mode, object, path}), "update-index"));
}

Result<std::string, GitError> RunnerGit::recent_history(std::size_t count) const {
  constexpr std::string_view kLazyFetch = "--no-lazy-fetch";
  // A commit's part begins with the byte 0x1e, then its subject, then its file names, one a line.
  // With "core.quotePath=false" names beyond ASCII are printed as they are.
  Args args = {"-c", "core.quotePath=false", std::string(kLazyFetch), "log", "-n", std::to_string(count),
               "--no-merges", "--no-renames", "--no-show-signature", "--format=%x1e%s", "--name-only"};
  auto out = text_run(args);
  // A git older than the option rejects it as a usage error (129); the history is the same
  // without it, only a partial clone might then fetch.
  if (out && out->code == 129 && out->stderr_line.find(kLazyFetch) != std::string::npos) {
    // Removing the single word is enough, as it takes no value. The second outcome replaces the
    // first and goes through text_of like any other.
    args.erase(std::find(args.begin(), args.end(), kLazyFetch));
    out = text_run(args);
  }
  return text_of(std::move(out), "log");
}

std::optional<std::string> push_refusal_line(std::string_view stderr_text) {
  std::string_view rest = stderr_text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // For "To origin\n ! [rejected] main -> main\n" the first line is passed over and "!
    // [rejected] main -> main" returned, trimmed. The space in "To " keeps other words that begin
    // with "To" from being skipped.
    if (!line.empty() && !line.starts_with("To ")) return text::lossy_utf8(line);
  }
  return std::nullopt;
}

Result<Output, RunError> git_version(const Runner& runner) {
  return runner.output("git", {"--version"}, std::nullopt);
}

// Runs the git at kSystemGit instead of the one found by name, and gives up waiting after `limit`.
Result<TimedOutput, RunError> system_git_version(const Runner& runner, std::chrono::nanoseconds limit) {
  return runner.output_with_timeout(std::string(kSystemGit), {"--version"}, std::nullopt, limit);
}

// None both when git did not start and when it refused, as it does without an origin. The text
// keeps git's line feed, so callers must trim it or test it for blankness, not emptiness.
std::optional<std::string> origin_url(const Git& git) {
  auto out = git.run({"remote", "get-url", "origin"});
  if (!out || out->code != 0) return std::nullopt;
  return text::lossy_utf8(out->out);
}

bool origin_has_url(const Git& git) {
  std::optional<std::string> url = origin_url(git);
  return url && !text::is_blank(*url);
}

// Flattens the ways to fail into one sentence: why git did not start, else git's first line of
// standard error, else its exit code.
Result<std::string, std::string> output_text(const Git& git, const Args& args,
                                             std::optional<std::string_view> input) {
  auto out = git.run(args, input);
  if (!out) return err(std::move(out.error().message));
  if (out->code == 0) return text::lossy_utf8(out->out);
  if (!out->err_line.empty()) return err(std::move(out->err_line));
  return err("git exited " + std::to_string(out->code));
}

// Undoes the wording of not_started to give the reason as the runner would: "git: Permission
// denied" becomes "Permission denied", and the sentence for a missing git becomes "git: command
// not found". Refusals pass unchanged.
std::string runner_words(const GitError& e) {
  if (e.kind != GitError::Kind::NotStarted) return e.message;
  if (e.message == "git is not installed") return "git: command not found";
  return e.message.starts_with("git: ") ? e.message.substr(5) : e.message;
}

// These variables tell git where a repository and its parts are and outweigh the search from a
// folder. A process started from a git hook can inherit them, and its commands would then act on
// that repository and not on the one "-C" leads to.
EnvChanges locating_unset() {
  return {{"GIT_DIR", kUnsetEnv},
          {"GIT_WORK_TREE", kUnsetEnv},
          {"GIT_INDEX_FILE", kUnsetEnv},
          {"GIT_OBJECT_DIRECTORY", kUnsetEnv},
          {"GIT_ALTERNATE_OBJECT_DIRECTORIES", kUnsetEnv},
          {"GIT_COMMON_DIR", kUnsetEnv}};
}

// Reads a complete answer held in one string; BatchAnswer does the same for one that arrives in
// pieces. The contents returned are views into `out`, which must outlive them. Bytes after the
// last answer are not looked at.
std::optional<std::vector<std::optional<ObjectBatch::Object>>> parse_batch(
    std::string_view out, std::size_t count) {
  std::vector<std::optional<ObjectBatch::Object>> objects;
  objects.reserve(count);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t nl = out.find('\n', pos);
    if (nl == std::string_view::npos) return std::nullopt;
    std::optional<BatchHeader> header = parse_batch_header(out.substr(pos, nl - pos));
    pos = nl + 1;
    if (!header) return std::nullopt;
    if (!header->size) {
      objects.emplace_back(std::nullopt);
      continue;
    }
    const uint64_t size = *header->size;
    // The order matters: the size is compared with what is left before it is subtracted, or the
    // unsigned result would wrap. For "ab12 blob 3\nabc\n", pos is 12 of 16 bytes, 4 are left, and
    // after 3 of content the last must be the line feed.
    if (size > out.size() - pos || out.size() - pos - size < 1 || out[pos + size] != '\n')
      return std::nullopt;
    // The caller hands the answer's bytes to each object that views them.
    objects.emplace_back(ObjectBatch::Object{std::string(header->id), std::string(header->type),
                                             out.substr(pos, size), nullptr});
    pos += size + 1;
  }
  return objects;
}

std::optional<std::vector<FileChange>> parse_diff_tree(std::string_view out) {
  // Each record is a header ":<old mode> <new mode> <old id> <new id> <status>" and a
  // path, each ended by a NUL; without renames there is never a second path.
  std::vector<FileChange> changes;
  while (!out.empty()) {
    // For ":100644 100644 a1 b2 M" the colon is dropped and five fields remain, the last being the
    // status. The path is looked for after the header's NUL has been removed, so both searches use
    // the same separator.
    const std::size_t header_end = out.find('\0');
    if (header_end == std::string_view::npos || out.front() != ':') return std::nullopt;
    const std::vector<std::string_view> fields = text::split_white_space(out.substr(1, header_end - 1));
    out.remove_prefix(header_end + 1);
    const std::size_t path_end = out.find('\0');
    // Any record out of form rejects the whole listing, so a caller does not work from half of the
    // changes. Empty input is fine and gives no changes.
    if (fields.size() != 5 || path_end == std::string_view::npos || path_end == 0) return std::nullopt;
    changes.push_back(FileChange{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                                 std::string(fields[3]), std::string(fields[4]),
                                 std::string(out.substr(0, path_end))});
    out.remove_prefix(path_end + 1);
  }
  return changes;
}

// Reads walk's listing leniently: lines out of form are skipped, not refused. Commits keep the
// order of the listing.
std::vector<WalkedCommit> parse_walk(std::string_view out) {
  std::vector<WalkedCommit> commits;
  std::size_t nul = out.find('\0');
  // Text without a NUL holds no commit, as when the revisions select nothing.
  if (nul == std::string_view::npos) return commits;
  out.remove_prefix(nul + 1);
  while (true) {
    // The piece up to the next NUL is one commit. At the last one there is no further NUL: the
    // piece is then the rest, and the loop ends after it is stored.
    nul = out.find('\0');
    std::string_view piece = out.substr(0, nul);
    WalkedCommit commit;
    bool first = true;
    while (!piece.empty()) {
      std::size_t nl = piece.find('\n');
      std::string_view line = piece.substr(0, nl);
      piece = nl == std::string_view::npos ? std::string_view() : piece.substr(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The first line is the id followed by the parents: "c3 a1 b2" is commit c3 with two
      // parents, "a1" alone a root commit.
      if (first) {
        first = false;
        std::vector<std::string_view> fields = text::split_white_space(line);
        if (!fields.empty()) commit.id = std::string(fields[0]);
        for (std::size_t i = 1; i < fields.size(); ++i) commit.parents.emplace_back(fields[i]);
        continue;
      }
      // Passes over the blank line git prints between the ids and the raw changes.
      if (line.empty() || line.front() != ':') continue;
      line.remove_prefix(1);
      std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) continue;
      std::vector<std::string_view> fields = text::split_white_space(line.substr(0, tab));
      if (fields.size() < 5) continue;
      // Just the first letter of the status is kept, without a score that may follow it. It is
      // decoded first, so a character of several bytes would not be cut in two.
      std::u32string status = text::decode(fields[4]);
      std::string letter;
      text::append_utf8(letter, status.empty() ? U'?' : status[0]);
      // Fields 2 and 3 are the old and the new object id; the modes in fields 0 and 1 are dropped.
      // The path is what follows the tab, spaces included.
      commit.changes.push_back(RawChange{letter, std::string(fields[2]), std::string(fields[3]),
                                         std::string(line.substr(tab + 1))});
    }
    commits.push_back(std::move(commit));
    if (nul == std::string_view::npos) break;
    out.remove_prefix(nul + 1);
  }
  return commits;
}

}  // namespace qmr::sys
