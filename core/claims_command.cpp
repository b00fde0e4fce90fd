/*
 * Lists the claims origin holds and prints them as text or JSON. The command's words settle a
 * repository folder, origin is asked for its refs under the claims prefix, and each listed line
 * becomes one row through its own checks, fetch and blob read. A row that cannot be read carries
 * its error along instead of stopping the rest, so printing comes first and the exit status is
 * decided from the rows afterwards. One reading of the clock serves both the staleness cutoff and
 * the ages. The argument and folder helpers sit outside the unnamed namespace because the header
 * offers them to another command.
 */
#include "core/claims_command.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/claims.h"
#include "core/coded.h"
#include "core/context.h"
#include "core/dirs.h"
#include "core/git.h"
#include "core/provider/selection.h"
#include "core/record.h"
#include "core/session/member_words.h"
#include "core/sys/console.h"
#include "core/task/wire.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace qmr {
namespace {

constexpr std::string_view kGiveARepo =
    "qmr: give a repo: qmr claims <repo> [--json], or qmr claims --repo <path>";

std::string lf_trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A carriage return or line feed inside a value becomes a space, so a printed row or message
// cannot spill onto a second line.
std::string on_one_line(std::string_view s) { return text::replace_either_char(s, '\r', '\n', ' '); }

// Seconds since the epoch of a date and time "YYYY-MM-DDTHH:MM:SS" followed by "Z" or an
// offset "+HH:MM" / "-HH:MM" (a fraction of a second allowed); none for anything else.
std::optional<int64_t> iso_seconds(std::string_view text) {
  int64_t offset = 0;
  std::string utc(text);
  // The length test comes first because the offset is cut from the last six characters; a shorter
  // text would make the subtraction wrap around.
  if (text.size() > 6 && !text.ends_with("Z")) {
    std::string_view tail = text.substr(text.size() - 6);
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if ((tail[0] != '+' && tail[0] != '-') || !digit(tail[1]) || !digit(tail[2]) ||
        tail[3] != ':' || !digit(tail[4]) || !digit(tail[5]))
      return std::nullopt;
    int hours = (tail[1] - '0') * 10 + (tail[2] - '0');
    int minutes = (tail[4] - '0') * 10 + (tail[5] - '0');
    if (hours > 23 || minutes > 59) return std::nullopt;
    offset = (hours * 3600 + minutes * 60) * (tail[0] == '-' ? -1 : 1);
    // The offset is swapped for "Z" so that one UTC parser handles both spellings; the offset
    // itself is applied at the end.
    utc = std::string(text.substr(0, text.size() - 6)) + "Z";
  }
  auto normal = parse_utc_time(utc);
  if (!normal) return std::nullopt;
  // The normal form is "YYYY-MM-DDTHH:MM:SSZ".
  auto num = [&](std::size_t at, std::size_t len) {
    int n = 0;
    for (std::size_t i = at; i < at + len; ++i) n = n * 10 + ((*normal)[i] - '0');
    return n;
  };
  using namespace std::chrono;
  sys_days day{year(num(0, 4)) / month(static_cast<unsigned>(num(5, 2))) /
               std::chrono::day(static_cast<unsigned>(num(8, 2)))};
  int64_t secs = day.time_since_epoch().count() * int64_t{86400} + num(11, 2) * 3600 +
                 num(14, 2) * 60 + num(17, 2);
  // A clock ahead of UTC has to lose its offset: "2026-01-02T05:04:05+02:00" is first counted as
  // 05:04:05 UTC, then 7200 seconds come off, which gives 03:04:05 UTC.
  return secs - offset;
}

// Shows the largest whole unit and drops the remainder: 7199 seconds reads "1h ago" and 90000
// seconds reads "1d ago".
std::string age_text(std::optional<int64_t> age) {
  if (!age) return "unknown";
  if (*age < 60) return std::to_string(*age) + "s ago";
  if (*age < 3600) return std::to_string(*age / 60) + "m ago";
  if (*age < 86400) return std::to_string(*age / 3600) + "h ago";
  return std::to_string(*age / 86400) + "d ago";
}

struct ClaimRow {
  // ReadFailure makes the whole command exit as failed, while NotBlob is only reported in its row.
  enum class Kind : uint8_t { Claim, ReadFailure, NotBlob };
  Kind kind = Kind::Claim;
  std::string name;
  std::string ref;
  std::string claimed_at;            // Claim
  std::optional<int64_t> age;        // Claim
  bool orphaned = false;             // Claim
  std::string error;                 // ReadFailure, NotBlob
};

std::string name_without_prefix(std::string_view ref) {
  if (ref.starts_with(kClaimsPrefix)) ref.remove_prefix(kClaimsPrefix.size());
  return std::string(ref);
}

// Turns one listing line, "<object>\t<ref>", into a row. The name and ref are filled in before any
// check, so a failed row still says which ref it is about. The checks must stay ahead of the
// fetch, since the ref and the object id are handed to git after them.
ClaimRow read_row(const sys::Git& git, std::string_view line,
                  const std::string& cutoff, int64_t now_secs) {
  ClaimRow row;
  std::size_t tab = line.find('\t');
  std::string object(line.substr(0, tab));
  row.ref = tab == std::string_view::npos ? std::string(line) : std::string(line.substr(tab + 1));
  row.name = name_without_prefix(row.ref);
  auto failed = [&](std::string text) {
    row.kind = ClaimRow::Kind::ReadFailure;
    row.error = std::move(text);
    return row;
  };
  // What origin lists reaches git only in forms that cannot read as anything else.
  if (!row.ref.starts_with(kClaimsPrefix) || !valid_claim_name(row.name))
    return failed("not read: " + quote_value(row.name) +
                  " is not a claim name — a claim is named only with letters, digits, '-' and '_'");
  if (!looks_like_commit_id(object))
    return failed("not read: origin names it by " + quote_value(object) +
                  ", which is not an object id");

  // The object id comes from origin's listing, so the object may not be in this checkout until its
  // ref is fetched; asking for its type or content has to wait for that.
  if (auto fetched = git.fetch("origin", row.ref); !fetched)
    return failed("could not ask: " + fetched.error().message);
  auto type = git.object_type(object);
  std::string type_text = type && *type ? text::lossy_utf8(**type) : std::string();
  if (type_text != "blob") {
    row.kind = ClaimRow::Kind::NotBlob;
    row.error = "not a claim blob: a " + type_text;
    return row;
  }
  auto blob = git.read_blob(object);
  if (!blob) return failed("could not ask: " + blob.error().message);

  std::string content = lf_trimmed(text::lossy_utf8(*blob));
  std::size_t first = content.find(' ');
  bool has_time = first != std::string::npos;
  // The time is taken by position, between the first and second space: in "claim
  // 2026-01-02T03:04:05Z ab dev" the first space is at 5 and the time starts at 6. Content without
  // a space leaves the time empty, and the row is still a claim, of unknown age.
  if (has_time) {
    std::string_view rest = std::string_view(content).substr(first + 1);
    row.claimed_at = std::string(rest.substr(0, rest.find(' ')));
  }
  // Texts are compared, not parsed times, which works because fixed-width UTC texts sort in time
  // order. A claim exactly at the cutoff is not orphaned, and an empty cutoff orphans nothing.
  row.orphaned = has_time && !row.claimed_at.empty() && !cutoff.empty() && row.claimed_at < cutoff;
  if (auto at = iso_seconds(row.claimed_at)) row.age = now_secs - *at;
  return row;
}

// JSON does not allow a number to begin with extra zeros, so "007" becomes "7"; a text that is
// empty or all zeros becomes "0".
std::string threshold_number(const std::string& timeout_text) {
  std::size_t zeros = timeout_text.find_first_not_of('0');
  return zeros == std::string::npos ? "0" : timeout_text.substr(zeros);
}

// A row as `--json` writes it: a claim's time, age and standing, or why it could not be read.
struct ClaimJson {
  std::string name;
  std::string ref;
  // This field, the age, the standing and the threshold are filled together for a claim; any other
  // row fills only the error. Fields left empty are omitted from the output.
  std::optional<std::string> claimed_at;
  // Null when the claim's time does not read as one.
  std::optional<std::optional<int64_t>> age_seconds;
  std::optional<bool> orphaned;
  std::optional<record::Digits> threshold_days;
  std::optional<std::string> error;
  static constexpr std::string_view kName = "ClaimRow";
  static constexpr bool kObjectOnly = true;
  template <class S, class F>
  static void fields(S& s, F&& f) {
    f("name", record::Need::Required, s.name);
    f("ref", record::Need::Required, s.ref);
    f("claimed_at", record::Need::Omitted, s.claimed_at);
    f("age_seconds", record::Need::Omitted, s.age_seconds);
    f("orphaned", record::Need::Omitted, s.orphaned);
    f("threshold_days", record::Need::Omitted, s.threshold_days);
    f("error", record::Need::Omitted, s.error);
  }
};

std::string rows_json(const std::vector<ClaimRow>& rows, const std::string& timeout_text) {
  std::vector<ClaimJson> written;
  for (const ClaimRow& r : rows) {
    // The reference is used only within this pass of the loop, because the next emplace_back may
    // move the elements.
    ClaimJson& row = written.emplace_back(ClaimJson{r.name, r.ref, {}, {}, {}, {}, {}});
    if (r.kind == ClaimRow::Kind::Claim) {
      row.claimed_at = r.claimed_at;
      // Assigning an empty age still engages the outer optional, so the key is written with null;
      // only an outer optional left unset drops the key.
      row.age_seconds = r.age;
      row.orphaned = r.orphaned;
      row.threshold_days = record::Digits{threshold_number(timeout_text)};
    } else {
      row.error = r.error;
    }
  }
  return record::write(written) + "\n";
}

std::string rows_text(const std::vector<ClaimRow>& rows, const std::string& timeout_text) {
  if (rows.empty()) return "(none)\n";
  std::string out;
  for (const ClaimRow& r : rows) {
    std::string name = on_one_line(r.name);
    out += name;
    // Pads by characters, not bytes, to a width of ten. "task-aaaa" has nine and gets one space; a
    // longer name gets none, and the space that opens the next part still separates them.
    for (std::size_t n = text::char_count(name); n < 10; ++n) out += ' ';
    switch (r.kind) {
      case ClaimRow::Kind::Claim:
        out += " claimed " + on_one_line(r.claimed_at) + "   " + age_text(r.age);
        if (r.orphaned) out += "   orphaned (threshold: " + timeout_text + " days)";
        break;
      case ClaimRow::Kind::ReadFailure:
        out += " " + on_one_line(r.error);
        break;
      case ClaimRow::Kind::NotBlob:
        out += " " + on_one_line(r.error) + " (an older quillmere wrote these as commits)";
        break;
    }
    out += "\n";
  }
  return out;
}

}  // namespace

// A later path replaces an earlier one, so "--repo a --repo=b" gives "b". The word after a bare
// "--repo" is consumed as its path whatever it looks like, and a bare "--repo" at the very end
// changes nothing.
ClaimsArgs claims_repo_args(const Words& words) {
  ClaimsArgs args;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string word = text::lossy_utf8(words[i]);
    if (word.starts_with("--repo=")) {
      args.repo = word.substr(7);
    } else if (word == "--repo") {
      if (i + 1 < words.size()) args.repo = text::lossy_utf8(words[++i]);
    } else {
      args.positional.push_back(std::move(word));
    }
  }
  return args;
}

std::optional<std::string> claims_repo_folder(const Context& ctx, const std::string& repo_word,
                                              const std::optional<std::string>& repo_path) {
  std::string folder;
  // A given path wins and skips the word check below, since it may name a folder outside the
  // projects directory.
  if (repo_path) {
    folder = *repo_path;
  } else {
    // The word becomes a path inside the projects directory: one component only.
    if (auto refused = check_repo_word(repo_word)) {
      print_refusal(*refused);
      return std::nullopt;
    }
    auto projects = projects_dir_from(ctx.env.reader());
    if (!projects) {
      print_refusal(make_refusal(std::string(kNoProjectsDirText), "refused"));
      return std::nullopt;
    }
    folder = (*projects / repo_word).string();
  }
  std::error_code ec;
  // Any kind of ".git" entry passes, which matters because linked worktrees have a file there
  // instead of a directory. The link itself is examined, not its target, and errors land in ec
  // instead of being thrown.
  if (!std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(folder) / ".git", ec))) {
    print_refusal(make_refusal("qmr: " + on_one_line(folder) + " is not a git repository",
                               "claims-not-a-repository", {{"path", folder}}));
    return std::nullopt;
  }
  return folder;
}

ExitStatus claims_command(const Context& ctx, Words words) {
  ClaimsArgs args = claims_repo_args(words);
  bool json = false;
  std::string repo_word;
  for (const std::string& word : args.positional) {
    if (word == "--json") {
      json = true;
    } else {
      // The last word that is not "--json" names the repository; earlier ones are overwritten.
      repo_word = word;
    }
  }
  if (repo_word.empty() && !args.repo) {
    print_refusal(make_refusal(std::string(kGiveARepo), "refused"));
    return kExitFailed;
  }
  auto folder = claims_repo_folder(ctx, repo_word, args.repo);
  if (!folder) return kExitFailed;

  ClaimTimeout timeout = claim_timeout_days(*folder);
  // Taken once, so that every row is measured against the same moment however long the fetches
  // take.
  auto now = std::chrono::system_clock::now();
  const sys::RunnerGit git = ctx.git(*folder);
  auto listed = git.remote_refs("origin", std::string(kClaimsPrefix) + "*");
  if (!listed) {
    std::string message = "could not ask: " + listed.error().message;
    sys::write_out(json ? write_error(message) + "\n" : on_one_line(message) + "\n");
    return kExitFailed;
  }

  std::vector<ClaimRow> rows;
  std::string answer = lf_trimmed(std::move(*listed));
  if (!answer.empty()) {
    std::optional<uint64_t> days;
    // A negative count is treated as no count, because the cast to unsigned would turn -1 into an
    // enormous number of days.
    if (timeout.days && *timeout.days >= 0) days = static_cast<uint64_t>(*timeout.days);
    std::string cutoff = claim_stale_before(now, days);
    int64_t now_secs =
        std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    std::string_view rest = answer;
    // The trailing line feeds are already gone, so the last line has none after it; finding no
    // line feed means that line was just handled and the loop ends.
    while (true) {
      std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (!line.empty()) rows.push_back(read_row(git, line, cutoff, now_secs));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }

  sys::write_out(json ? rows_json(rows, timeout.text) : rows_text(rows, timeout.text));
  // Checked only after printing, so the readable claims are shown even when one failure decides
  // the status.
  for (const ClaimRow& r : rows) {
    if (r.kind == ClaimRow::Kind::ReadFailure) return kExitFailed;
  }
  return kExitOk;
}

}  // namespace qmr
