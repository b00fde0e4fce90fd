/*
 * Reads two things about a running member: a usage-limit or login message on its screen, and how
 * much processor time its processes use. For the first, pane_text captures and shortens the
 * screen, and find_signal tries its lines from the bottom up with read_signals. For the second,
 * process_table lists the processes, tree_cpu_seconds adds up one process and its descendants, and
 * cpu_percent compares that total with earlier samples. Those samples are kept in a file in the
 * member's agents folder, so the figure depends on previous calls.
 */
#include "core/session/signals.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "core/session/files.h"
#include "core/session/tmux.h"
#include "core/session/worktree.h"
#include "core/sys/files.h"
#include "core/sys/tmux.h"
#include "core/text.h"

namespace qmr {

// Each row is a kind, white space and a phrase; rows starting with "#" are skipped. Phrases have
// to be in lower case, because read_signals lowers the screen line before it searches, and the
// first matching row decides.
const std::string_view kSignalTable =
    "# UNVERIFIED: written from published wording, not recorded (2026-09-27)\n"
    "limit  usage limit reached\n"
    "limit  limit reached \u2219 resets\n"
    "limit  hit your limit\n"
    "limit  limit will reset at\n"
    "login  invalid api key\n"
    "login  please run /login\n"
    "login  oauth token has expired\n";

namespace {

// Counts lines with text on them; blank ones are dropped before the count.
constexpr std::size_t kPaneLines = 15;
// In seconds, the least age a sample needs before a percentage is worked out from it.
constexpr int64_t kSampleAge = 30;

struct SignalRow {
  StateReason kind;
  std::string phrase;
};

// The table is parsed on the first call and kept for the life of the program, so the returned
// reference stays valid.
const std::vector<SignalRow>& signal_rows() {
  static const std::vector<SignalRow> rows = [] {
    std::vector<SignalRow> out;
    std::string_view rest = kSignalTable;
    while (!rest.empty()) {
      auto lf = rest.find('\n');
      std::string_view line = text::trim(rest.substr(0, lf));
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
      if (line.empty() || line.front() == '#') continue;
      // The kind ends at the first space or tab, and trimming removes the gap: "login  invalid api
      // key" gives "login" and "invalid api key".
      std::size_t end = 0;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
      std::string_view kind = line.substr(0, end);
      std::string phrase(text::trim(line.substr(end)));
      // A row of any other kind is dropped without notice.
      if (kind == "limit") out.push_back({StateReason::Limit, std::move(phrase)});
      if (kind == "login") out.push_back({StateReason::Login, std::move(phrase)});
    }
    return out;
  }();
  return rows;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string two_digits(unsigned n) {
  std::string s = std::to_string(n);
  return n < 10 ? "0" + s : s;
}

// The reset time of a lower-cased usage-limit line, "HH:MM".
std::optional<std::string> reset_time(std::string_view line) {
  // Takes the first run of digits after "reset" as the hour, so "resets 3pm" gives "15:00".
  auto at = line.find("reset");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at;
  while (i < line.size() && !is_digit(line[i])) ++i;
  if (i == line.size()) return std::nullopt;
  std::size_t run = i;
  while (run < line.size() && is_digit(line[run])) ++run;
  uint32_t hour = 0;
  // Fails when the digits do not fit 32 bits.
  if (std::from_chars(line.data() + i, line.data() + run, hour).ec != std::errc()) {
    return std::nullopt;
  }
  unsigned minutes = 0;
  std::string_view rest;
  bool with_minutes = run < line.size() && line[run] == ':';
  if (with_minutes) {
    std::size_t m = run + 1, m_end = m;
    while (m_end < line.size() && is_digit(line[m_end])) ++m_end;
    // Minutes need exactly two digits, so "3:5" and "3:005" give no time.
    if (m_end - m != 2) return std::nullopt;
    minutes = static_cast<unsigned>((line[m] - '0') * 10 + (line[m + 1] - '0'));
    if (minutes >= 60) return std::nullopt;
    rest = text::trim_start(line.substr(m_end));
  } else {
    rest = text::trim_start(line.substr(run));
    // A bare hour counts just with "am" or "pm" after it; "resets 15" could be a day or a count
    // and gives nothing.
    if (rest.size() < 2) return std::nullopt;
  }
  // With minutes given, other text or nothing may follow, and the time is read as a 24-hour one:
  // "15:30" stays "15:30".
  if (rest.size() >= 2) {
    std::string_view half = rest.substr(0, 2);
    if (half == "am" || half == "pm") {
      if (hour < 1 || hour > 12) return std::nullopt;
      // Twelve is the odd case: 12am is 00:00 and 12pm stays 12:00, while 3pm becomes 15:00.
      if (half == "am" && hour == 12) hour = 0;
      if (half == "pm" && hour < 12) hour += 12;
    } else if (!with_minutes) {
      return std::nullopt;
    }
  }
  // Reached by 24-hour times such as "24:00", which are refused.
  if (hour > 23) return std::nullopt;
  return two_digits(hour) + ":" + two_digits(minutes);
}

// Reads a whole word as a number; "12x", an empty word and a value out of range for T all give
// nothing. std::from_chars accepts no leading plus, so it is removed by hand, and a second sign is
// refused because "+-5" would otherwise read as -5.
template <class T>
std::optional<T> read_number(std::string_view word, bool plus_allowed, bool minus_allowed) {
  if (!word.empty() && word.front() == '+' && plus_allowed) {
    word.remove_prefix(1);
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) return std::nullopt;
  } else if (!word.empty() && word.front() == '-' && !minus_allowed) {
    return std::nullopt;
  }
  if (word.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<double> read_float(std::string_view word) {
  if (!word.empty() && word.front() == '+') {
    word.remove_prefix(1);
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) return std::nullopt;
  }
  if (word.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Decimal digits only, at least one.
std::optional<double> read_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // Summed as a double, so a long run of digits loses precision and does not overflow.
  double value = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// One line of the sample file: the root process, when it was measured, and the processor seconds
// its tree had used by then.
struct Sample {
  uint32_t pid = 0;
  int64_t time = 0;
  double cpu = 0;
};

// One malformed line, even an empty one, discards the whole file. An empty file gives an empty
// list, and cpu_percent starts afresh in both cases.
std::optional<std::vector<Sample>> read_samples(const std::string& path) {
  auto bytes = sys::read_small_file(path);
  if (!bytes) return std::nullopt;
  std::string_view rest = *bytes;
  std::vector<Sample> samples;
  while (!rest.empty()) {
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    auto words = text::split_white_space(line);
    if (words.size() != 3) return std::nullopt;
    auto pid = read_number<uint32_t>(words[0], true, false);
    auto time = read_number<int64_t>(words[1], true, true);
    auto cpu = read_float(words[2]);
    if (!pid || !time || !cpu) return std::nullopt;
    samples.push_back({*pid, *time, *cpu});
  }
  return samples;
}

// The shortest decimal text that reads back to the same value, never with an exponent.
std::string sample_number(double value) {
  // The largest double has 309 digits before the point in fixed form, so it fits.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

void write_samples(const std::string& path, const std::vector<Sample>& samples) {
  std::string text;
  for (const auto& s : samples) {
    text += std::to_string(s.pid) + " " + std::to_string(s.time) + " " + sample_number(s.cpu) +
            "\n";
  }
  // A sample that cannot be written only delays the figure to a later scan.
  (void)replace_file(path, text);
}

}  // namespace

// A line that matches both kinds goes to the earlier table row. A limit whose reset time cannot be
// read is still reported, just without the time.
std::optional<Signal> read_signals(std::string_view line) {
  const std::string lower = text::to_lower(line);
  for (const auto& row : signal_rows()) {
    if (lower.find(row.phrase) == std::string::npos) continue;
    Signal signal{row.kind, std::nullopt};
    if (row.kind == StateReason::Limit) signal.reset = reset_time(lower);
    return signal;
  }
  return std::nullopt;
}

std::string last_pane_lines(std::string_view capture) {
  std::vector<std::string_view> kept;
  for (auto line : text::split_lines(capture)) {
    if (!text::is_blank(line)) kept.push_back(line);
  }
  // With 20 lines of text this is 5, so the lines at indexes 5 to 19 are kept in their order.
  std::size_t from = kept.size() > kPaneLines ? kept.size() - kPaneLines : 0;
  std::string out;
  for (std::size_t i = from; i < kept.size(); ++i) {
    if (i > from) out += '\n';
    out += kept[i];
  }
  return out;
}

std::optional<std::string> pane_text(const Runner& runner, std::string_view project,
                                     std::string_view label) {
  // Joining puts a message that wrapped at the window's edge back on one line, which matters
  // because phrases are searched for line by line.
  auto screen = sys::Tmux(runner).capture_pane(window_target(project, label), /*joined=*/true);
  if (!screen) return std::nullopt;
  return last_pane_lines(*screen);
}

FoundSignal find_signal(const std::optional<std::string>& pane,
                        const std::optional<std::string>& handled) {
  FoundSignal found;
  if (!pane) return found;
  auto lines = text::split_lines(*pane);
  // The newest text is at the bottom, so the latest signal wins.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = text::trim(*it);
    // Whatever stands above the handled line is older, so the search ends there and an old message
    // is not reported again. The comparison is with the trimmed line, so handled has to be trimmed
    // too.
    if (handled && line == *handled) break;
    if (auto signal = read_signals(line)) {
      found.signal = signal;
      found.line = std::string(line);
      break;
    }
  }
  // Needs its own pass, because the search above may stop at a newer signal before it gets to the
  // handled line. Without a pane or a handled line, the field keeps its default.
  if (handled) {
    found.handled_visible = HandledVisible::No;
    for (auto line : lines) {
      if (text::trim(line) == *handled) found.handled_visible = HandledVisible::Yes;
    }
  }
  return found;
}

// Reads [days-][hours:]minutes:seconds with an optional fraction. "1-02:03:04" gives 86400 + 7200
// + 180 + 4 = 93784 seconds.
std::optional<double> parse_cpu_time(std::string_view text) {
  double days = 0;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto d = read_digits(text.substr(0, dash));
    if (!d) return std::nullopt;
    days = *d;
    text.remove_prefix(dash + 1);
  }
  std::vector<std::string_view> parts;
  for (;;) {
    auto colon = text.find(':');
    parts.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  double hours = 0;
  if (parts.size() == 3) {
    auto h = read_digits(parts[0]);
    if (!h) return std::nullopt;
    hours = *h;
  }
  auto minutes = read_digits(parts[parts.size() - 2]);
  // Without an hours part the minutes may pass 59: "75:10" gives 4510 seconds.
  if (!minutes || (parts.size() == 3 && *minutes > 59)) return std::nullopt;
  std::string_view seconds = parts.back();
  std::string_view fraction;
  // Either a point or a comma may start the fraction, but digits have to follow it.
  if (auto point = seconds.find_first_of(".,"); point != std::string_view::npos) {
    fraction = seconds.substr(point + 1);
    seconds = seconds.substr(0, point);
    if (fraction.empty()) return std::nullopt;
  }
  auto whole = read_digits(seconds);
  if (!whole || *whole > 59) return std::nullopt;
  double frac = 0;
  if (!fraction.empty()) {
    auto f = read_digits(fraction);
    if (!f) return std::nullopt;
    // The number of digits sets the scale: "56" becomes 56 / 100 = 0.56, and "05" becomes 0.05.
    frac = *f / std::pow(10.0, static_cast<double>(fraction.size()));
  }
  return days * 86400 + hours * 3600 + *minutes * 60 + *whole + frac;
}

// A line that cannot be read is left out and the others still count, so one odd row does not cost
// the whole table.
std::vector<ProcessRow> parse_process_table(std::string_view text) {
  std::vector<ProcessRow> rows;
  for (auto line : text::split_lines(text)) {
    auto words = text::split_white_space(line);
    if (words.size() < 3) continue;
    auto pid = read_number<uint32_t>(words[0], true, false);
    auto ppid = read_number<uint32_t>(words[1], true, false);
    // The rest of the line from the third word on.
    std::string_view time =
        text::trim(line.substr(static_cast<std::size_t>(words[2].data() - line.data())));
    auto cpu = parse_cpu_time(time);
    if (!pid || !ppid || !cpu) continue;
    rows.push_back({*pid, *ppid, *cpu});
  }
  return rows;
}

std::optional<std::vector<ProcessRow>> process_table(const Runner& runner) {
  // The "=" after each column name gives it an empty heading, so ps prints no header line.
  auto run = runner.output("ps", {"-A", "-o", "pid=,ppid=,time="}, std::nullopt);
  if (!run || run->code != 0) return std::nullopt;
  return parse_process_table(run->stdout_text);
}

// Nothing when pid is not in the table, which tells a process that has gone from one that has used
// no time.
std::optional<double> tree_cpu_seconds(const std::vector<ProcessRow>& table, uint32_t pid) {
  auto root = std::find_if(table.begin(), table.end(), [&](const ProcessRow& r) { return r.pid == pid; });
  if (root == table.end()) return std::nullopt;
  double total = root->cpu_seconds;
  std::vector<uint32_t> stack{pid};
  // A table read while processes come and go may hold a loop; each process counts once.
  std::set<uint32_t> seen{pid};
  while (!stack.empty()) {
    uint32_t parent = stack.back();
    stack.pop_back();
    for (const auto& row : table) {
      // A process listed as its own parent is not its own child.
      if (row.ppid != parent || row.pid == parent) continue;
      if (!seen.insert(row.pid).second) continue;
      total += row.cpu_seconds;
      stack.push_back(row.pid);
    }
  }
  return total;
}

// Processor time used since an earlier sample, as a share of the time passed. From 5 s at time 100
// to 35 s at time 160 is 30 / 60, or 50 percent; a tree busy on several cores can pass 100.
std::optional<double> cpu_percent(const std::string& worktree, int64_t now, uint32_t pid,
                                  double total) {
  const std::string dir = agents_dir(worktree);
  if (!sys::is_folder(dir)) return std::nullopt;
  const std::string path = dir + "/cpu-sample";
  auto samples = read_samples(path);
  bool usable = samples && !samples->empty();
  if (usable) {
    for (const auto& s : *samples) {
      // A different pid means another process, a later time means the clock went back, and a
      // larger total means a process of the tree has ended. The difference would mean nothing in
      // these cases, so sampling starts again.
      if (s.pid != pid || s.time > now || s.cpu > total) usable = false;
    }
  }
  if (!usable) {
    write_samples(path, {{pid, now, total}});
    return std::nullopt;
  }
  std::optional<double> percent;
  // Goes from the newest back, so the figure covers the shortest span of at least kSampleAge.
  for (auto it = samples->rbegin(); it != samples->rend(); ++it) {
    int64_t age = now - it->time;
    if (age >= kSampleAge) {
      percent = (total - it->cpu) / static_cast<double>(age) * 100.0;
      break;
    }
  }
  // Adding no sample sooner keeps frequent calls from pushing out the one that is old enough.
  if (now - samples->back().time >= kSampleAge) samples->push_back({pid, now, total});
  // Two are enough because they lie at least kSampleAge apart. With samples at 0 and 30, a call at
  // 40 finds the second too young and measures from the first.
  if (samples->size() > 2) samples->erase(samples->begin(), samples->end() - 2);
  write_samples(path, *samples);
  return percent;
}

}  // namespace qmr
