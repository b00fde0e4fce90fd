// `qmr status`: the board of one GitHub owner, as text or as one JSON object.
#include <chrono>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/dirs.h"
#include "core/handlers.h"
#include "core/status/engine.h"
#include "core/sys/console.h"
#include "core/task/wire.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace qmr {

namespace {

// Users and scripts read this as the contract of the command. The limit of 100, the section names
// and the item members repeat what the engine defines, so they have to be kept in step with it by
// hand.
constexpr std::string_view kUsage =
    "Usage:\n"
    "  qmr status [owner]                         the board, as text\n"
    "  qmr status [owner] --json                  the same board, as one JSON object\n"
    "  qmr status [owner] --json --since <time>   only what changed since <time>\n"
    "\n"
    "  <owner> defaults to QMR_OWNER. <time> is ISO-8601 UTC with a date and\n"
    "  a time: 2026-09-22T08:00:00Z, also with fractional seconds\n"
    "  (2026-09-22T08:00:00.000Z) or +00:00 instead of Z. It is handed to gh \u2014 and\n"
    "  echoed as \"since\" \u2014 as YYYY-MM-DDTHH:MM:SSZ, fractions dropped. Any other\n"
    "  offset, or a date alone, is refused.\n"
    "\n"
    "JSON sections \u2014 each {\"ok\": true, \"truncated\": false, \"items\": [...]}, or\n"
    "{\"ok\": false, \"error\": \"<first line of gh's error>\"} when it could not be\n"
    "asked (never an empty list):\n"
    "  waiting_on_you       open issues and PRs labelled needs-decision\n"
    "  approved             open PRs approved \u2014 natively, or by the `approved` label\n"
    "                       (single-account mode, see roles/reviewer.md)\n"
    "  waiting_for_review   as on the text board (QMR_REVIEWER, or the approximation)\n"
    "  ready                open issues released (released or ready), not held,\n"
    "                       not in progress\n"
    "  merged               only with --since: PRs merged at or after <time>\n"
    "\n"
    "An item is {\"repo\", \"number\", \"title\", \"url\", \"updated_at\"}, plus \"kind\"\n"
    "(\"issue\" or \"pr\") in waiting_on_you and \"merged_at\" in merged. The top level\n"
    "also carries \"owner\", \"since\" (or null) and \"generated_at\".\n"
    "\n"
    "--since keeps what was *updated* at or after <time>. That approximates\n"
    "\"changed since\": a new label or a comment counts as an update, and so does\n"
    "anything else that touches the item \u2014 it is not a list of events.\n"
    "\n"
    "Each search asks for at most 100 results, as on the text board. A section\n"
    "whose search came back with exactly 100 has \"truncated\": true \u2014 there may be\n"
    "more, which the text board says as \"(showing the first 100 \u2026)\".\n"
    "\n"
    "Exit status: 0 when every section could be asked, 1 when any could not,\n"
    "2 for a usage error (--since without --json, a malformed <time>).\n";

void print_error(std::string_view text) { sys::err_line("qmr: " + std::string(text)); }

// Treats a variable set to the empty string like one that is not set. Otherwise an empty
// QMR_REVIEWER would turn the review queue into a search for a reviewer without a name.
std::optional<std::string> non_empty_env(const Environment& env, const char* name) {
  auto value = env.get(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace

// Reads all the words before acting, so options and owner may come in any order. A missing owner
// or projects folder gives kExitFailed, while a misused option gives kExitUsage.
ExitStatus cmd_status(const Context& ctx, Words words) {
  bool json = false;
  std::optional<std::string> since;
  std::optional<std::string> owner;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string word = text::lossy_utf8(words[i]);
    // Help wins over everything after it, but an unknown option earlier in the line has already
    // ended the command.
    if (word == "-h" || word == "--help") {
      sys::write_out(kUsage);
      return kExitOk;
    }
    if (word == "--json") {
      json = true;
    } else if (word == "--since") {
      // The value is the next word, whatever it looks like: in "--since --json" the second word
      // becomes the time, and `json` stays false.
      if (i + 1 == words.size()) {
        sys::write_err(kUsage);
        return kExitUsage;
      }
      since = text::lossy_utf8(words[++i]);
    } else if (word.starts_with("--since=")) {
      // Skips the eight characters of "--since=". An empty rest still counts as given and is
      // judged by the checks below.
      since = word.substr(8);
    } else if (word.starts_with("-")) {
      sys::write_err("qmr: unknown option " + word + "\n" + std::string(kUsage));
      return kExitUsage;
    } else if (!word.empty() && !owner) {
      owner = word;
    }
  }
  // Taken once, so all ages on a text board, or the generated_at of a JSON one, refer to the same
  // moment.
  const TimePoint now = std::chrono::system_clock::now();
  if (!owner) owner = non_empty_env(ctx.env, "QMR_OWNER");

  if (!json) {
    // Refused rather than ignored, because the text board has no way to narrow its searches and
    // would show everything.
    if (since) {
      print_error("--since needs --json (see qmr status --help)");
      return kExitUsage;
    }
    if (!owner) {
      print_error("give an owner: qmr status <owner>  (or set QMR_OWNER)");
      return kExitFailed;
    }
    // Only the text board lists local projects, so the JSON path works without a projects folder.
    const auto projects = projects_dir_from(ctx.env.reader());
    if (!projects) {
      sys::write_err(std::string(kNoProjectsDirText) + "\n");
      return kExitFailed;
    }
    const StatusBoard board = status_text_board(*owner, non_empty_env(ctx.env, "QMR_REVIEWER"), projects->string(),
                                          now, ctx);
    // The board is written before the failure is reported: the sections that could be asked are
    // still useful, and the warning goes to standard error so the output stays the board alone.
    sys::write_out(board.text);
    if (board.incomplete) {
      sys::write_err("\nSome questions could not be asked \u2014 this board is incomplete.\n");
      return kExitFailed;
    }
    return kExitOk;
  }

  if (!owner) {
    print_error("give an owner: qmr status <owner> --json  (or set QMR_OWNER)");
    return kExitFailed;
  }
  // The time is checked before any search runs, so a malformed one costs no request.
  if (since) {
    auto normal = parse_utc_time(*since);
    if (!normal) {
      print_error("--since '" + *since +
                  "' is not an ISO-8601 UTC time (e.g. 2026-09-22T08:00:00Z)");
      return kExitUsage;
    }
    // From here on the normalised form is used, both in the searches and as the echoed "since";
    // 2026-09-22T08:00:00.000Z becomes 2026-09-22T08:00:00Z.
    since = std::move(normal);
  }
  const StatusBoard board =
      status_json_board(*owner, since, non_empty_env(ctx.env, "QMR_REVIEWER"), now, ctx.runner);
  // No warning is printed for an incomplete JSON board: each failed section carries its own error,
  // and the exit status tells a script to look for it.
  sys::write_out(board.text);
  return board.incomplete ? kExitFailed : kExitOk;
}

}  // namespace qmr
