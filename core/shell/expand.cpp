// The words bash makes of one word before running it: brace expansion ({a,b}, {1..3})
// and field splitting at an unquoted $IFS. An option or a command word spelled that way
// is judged as the word the program receives.
#include <cstdlib>
#include <deque>
#include <span>

#include "core/shell/work_budget.h"
#include "core/shell/parser.h"

namespace qmr::shell::detail {
namespace {

// More words than this from one word, deeper nesting than this, or more marks than this
// in one word: no everyday command comes close, and the guard would only spend time.
constexpr std::size_t kMaxMadeWords = 1024;
constexpr unsigned kMaxBraceDepth = 64;
constexpr std::size_t kMaxMarks = 4096;

// A piece of a word: a mark (kind as in WordMark) or literal text (kind 0).
struct ExpandUnit {
  std::string_view text;
  std::string_view shape;
  char kind = 0;
};
using Units = std::vector<ExpandUnit>;

class BraceExpander {
 public:
  bool expand(std::span<const ExpandUnit> u, unsigned depth, std::vector<Units>& out);

 private:
  bool sequence(std::span<const ExpandUnit> inside, std::vector<Units>& out);
  void add_item(std::string text, std::vector<Units>& out);
  std::deque<std::string> store_;  // the text of sequence items; stable addresses
  bool too_large_ = false;          // a sequence of more than kMaxMadeWords items
};

std::size_t matching_close(std::span<const ExpandUnit> u, std::size_t open) {
  std::size_t level = 0;
  for (std::size_t j = open; j < u.size(); ++j) {
    if (u[j].kind == '{') {
      ++level;
    } else if (u[j].kind == '}' && --level == 0) {
      return j;
    }
  }
  return std::string_view::npos;
}

bool BraceExpander::expand(std::span<const ExpandUnit> u, unsigned depth,
                           std::vector<Units>& out) {
  if (depth > kMaxBraceDepth || !spend_work(u.size())) return false;
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (u[i].kind != '{') continue;
    const std::size_t close = matching_close(u, i);
    if (close == std::string_view::npos) continue;  // an unclosed brace is a letter

    std::vector<Units> items;
    std::size_t from = i + 1;
    std::size_t level = 0;
    bool comma = false;
    for (std::size_t j = i + 1; j < close; ++j) {
      if (u[j].kind == '{') ++level;
      if (u[j].kind == '}') --level;
      if (u[j].kind == ',' && level == 0) {
        comma = true;
        if (!expand(u.subspan(from, j - from), depth + 1, items)) return false;
        from = j + 1;
      }
    }
    if (comma) {
      if (!expand(u.subspan(from, close - from), depth + 1, items)) return false;
    } else if (!sequence(u.subspan(i + 1, close - i - 1), items)) {
      if (too_large_) return false;
      continue;  // {a} and {x..} are letters too
    }
    if (items.size() > kMaxMadeWords) return false;

    std::vector<Units> rests;
    if (!expand(u.subspan(close + 1), depth + 1, rests)) return false;
    for (const Units& item : items) {
      for (const Units& rest : rests) {
        if (out.size() >= kMaxMadeWords) return false;
        Units made(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(i));
        made.insert(made.end(), item.begin(), item.end());
        made.insert(made.end(), rest.begin(), rest.end());
        out.push_back(std::move(made));
      }
    }
    return true;
  }
  if (out.size() >= kMaxMadeWords) return false;
  out.emplace_back(u.begin(), u.end());
  return true;
}

void BraceExpander::add_item(std::string text, std::vector<Units>& out) {
  std::string shape = text;
  for (char& c : shape) {
    if (c == '$' || c == '~') c = kOpaque;  // made letters are never expanded again
  }
  const std::string& t = store_.emplace_back(std::move(text));
  const std::string& s = store_.emplace_back(std::move(shape));
  out.push_back(Units{ExpandUnit{t, s, 0}});
}

// An integer as bash reads one in a sequence: an optional sign and at most 9 digits.
std::optional<long> sequence_number(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::strtol(std::string(s).c_str(), nullptr, 10);
}

bool BraceExpander::sequence(std::span<const ExpandUnit> inside, std::vector<Units>& out) {
  // literal .. literal [.. literal]
  if (inside.size() != 3 && inside.size() != 5) return false;
  for (std::size_t k = 0; k < inside.size(); ++k) {
    if (inside[k].kind != (k % 2 == 0 ? 0 : '.')) return false;
  }
  const std::string_view a = inside[0].text;
  const std::string_view b = inside[2].text;
  long step = 1;
  if (inside.size() == 5) {
    auto s = sequence_number(inside[4].text);
    if (!s) return false;
    step = *s == 0 ? 1 : std::labs(*s);
  }
  const auto na = sequence_number(a);
  const auto nb = sequence_number(b);
  long from = 0;
  long to = 0;
  bool letters = false;
  if (na && nb) {
    from = *na;
    to = *nb;
  } else if (a.size() == 1 && b.size() == 1 && !na && !nb) {
    from = static_cast<unsigned char>(a[0]);
    to = static_cast<unsigned char>(b[0]);
    letters = true;
  } else {
    return false;
  }
  if (std::labs(to - from) / step + 1 > static_cast<long>(kMaxMadeWords)) {
    too_large_ = true;
    return false;
  }
  // {01..10}: a leading zero pads every number to the longer end's width.
  auto padded = [](std::string_view s) {
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    return s.size() > 1 && s[0] == '0';
  };
  const std::size_t width = padded(a) || padded(b) ? std::max(a.size(), b.size()) : 0;
  for (long v = from;; v += from <= to ? step : -step) {
    if (from <= to ? v > to : v < to) break;
    if (letters) {
      add_item(std::string(1, static_cast<char>(v)), out);
      continue;
    }
    std::string digits = std::to_string(v < 0 ? -v : v);
    const std::size_t sign = v < 0 ? 1 : 0;
    if (digits.size() + sign < width) digits.insert(0, width - digits.size() - sign, '0');
    add_item((v < 0 ? "-" : "") + digits, out);
  }
  return true;
}

}  // namespace

bool expand_word(const Word& w, std::vector<std::pair<std::string, std::string>>& out) {
  if (w.marks.size() > kMaxMarks) return false;
  Units units;
  units.reserve(w.marks.size() * 2 + 1);
  std::size_t t = 0;
  std::size_t s = 0;
  for (const WordMark& m : w.marks) {
    if (m.text > t) {
      units.push_back(ExpandUnit{std::string_view(w.text).substr(t, m.text - t),
                                 std::string_view(w.shape).substr(s, m.shape - s), 0});
    }
    units.push_back(ExpandUnit{std::string_view(w.text).substr(m.text, m.size),
                               std::string_view(w.shape).substr(m.shape, m.size), m.kind});
    t = m.text + m.size;
    s = m.shape + m.size;
  }
  if (t < w.text.size() || s < w.shape.size()) {
    units.push_back(ExpandUnit{std::string_view(w.text).substr(t),
                               std::string_view(w.shape).substr(s), 0});
  }

  BraceExpander braces;
  std::vector<Units> made;
  if (!braces.expand(units, 0, made)) return false;

  // Each made word splits where an unquoted $IFS stood; the empty fields that leaves
  // are no words (a word of quotes alone still is one).
  for (const Units& one : made) {
    std::string text;
    std::string shape;
    bool split = false;
    auto field = [&] {
      if (!text.empty() || (w.quoted && !split)) out.emplace_back(std::move(text), std::move(shape));
      text.clear();
      shape.clear();
    };
    for (const ExpandUnit& u : one) {
      if (u.kind == 'I') {
        field();
        split = true;
        continue;
      }
      text += u.text;
      shape += u.shape;
    }
    field();
  }
  return true;
}

}  // namespace qmr::shell::detail
