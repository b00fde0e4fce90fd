/*
 * Finds the question a waiting task puts to the person and turns the member's free-form note into
 * choices with ready-made answers. find_choices walks a task's moves and notes from the last one
 * back, picks one note and hands its text to read_choices. That function goes over the note's
 * lines in passes: fences, heading, options, keys, labels with their bracket tags, recommendation
 * lines, and last the lead from the lines left over. The passes share line and option indexes, so
 * neither list may be reordered before the recommendations are settled. A note that does not fit
 * the grammar gives no choices at all, not a partial list.
 */
#include "app/core/tasks/tasks_choices.h"

#include <algorithm>

#include "app/core/tasks/tasks_view.h"
#include "core/json.h"
#include "core/text.h"

namespace qmr::app {

namespace {

// Counted in code points, not bytes, and without the ellipsis: 300 characters pass unchanged, 301
// become the first 300 plus the ellipsis.
constexpr std::size_t kLabelLimit = 300;

// The bytes a character takes in UTF-8, to step past one that was read with char_at; the bullet
// U+2022 takes 3.
std::size_t utf8_length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

bool white_at(std::string_view s, std::size_t pos) {
  return pos < s.size() && text::is_white_space(text::char_at(s, pos));
}

// White space or the end of the text follows.
bool ends_word(std::string_view s, std::size_t pos) { return pos >= s.size() || white_at(s, pos); }

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The prefix must be given in lower case, because only the text is folded before comparing.
bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::ascii_lower(s.substr(0, prefix.size())) == prefix;
}

// The note's lines: split at line feeds, a carriage return before one dropped, no empty
// last line after a final line feed.
std::vector<std::string_view> note_lines(std::string_view text) {
  // The lines are views into the text, so it must outlive them. "a\r\nb\n" gives "a" and "b"; an
  // empty text gives no lines.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A heading's word: white space and the marks of Markdown emphasis, headings and a colon
// taken off both ends, lower-cased.
std::string heading_word(std::string_view line) {
  // Decoded first so that stripping works on whole characters. "## Options:" and "**Options**"
  // both give "options", while "Options to consider" keeps its other words and so matches no
  // heading.
  std::u32string s = text::decode(line);
  auto strip = [](char32_t c) {
    return text::is_white_space(c) || c == U'#' || c == U'*' || c == U'_' || c == U':';
  };
  std::size_t b = 0, e = s.size();
  while (b < e && strip(s[b])) ++b;
  while (e > b && strip(s[e - 1])) --e;
  return text::to_lower(text::encode(s.substr(b, e - b)));
}

// One option as written: the key is absent for a bulleted line, and the label may still be empty
// here; read_choices refuses that later.
struct OptionLine {
  std::optional<std::string> key;
  std::string label;
};

// Expects a trimmed line. Tries a bullet first, then a number or letter that may follow "Option "
// or an opening parenthesis; nothing means the line is no option.
std::optional<OptionLine> read_option_line(std::string_view line) {
  if (!line.empty()) {
    const char32_t first = text::char_at(line, 0);
    if (first == U'*' || first == U'-' || first == U'\u2022') {
      const std::size_t after = utf8_length(first);
      // A bullet needs white space or the line's end after it, so "-second" is not taken for an
      // option.
      if (ends_word(line, after)) return OptionLine{std::nullopt, std::string(text::trim(line.substr(after)))};
    }
  }
  std::string_view part;
  // The marks that may close a number depend on how the line began. Letters below accept only "."
  // or ")" whatever stands here, so "Option 1: x" is read but "Option B: y" is not.
  std::string_view marks;
  if (auto rest = strip_option_word(line)) {
    part = *rest;
    marks = ":.)";
  } else if (line.starts_with('(')) {
    part = line.substr(1);
    marks = ")";
  } else {
    part = line;
    marks = ".):";
  }
  if (part.empty()) return std::nullopt;
  std::size_t digits = 0;
  while (digits < part.size() && ascii_digit(part[digits])) ++digits;
  if (digits > 0) {
    // A number needs a closing mark and then a word's end: "1. x" gives key "1", while "1.5 x"
    // fails because "5" follows the mark directly.
    if (digits >= part.size() || marks.find(part[digits]) == std::string_view::npos) return std::nullopt;
    if (!ends_word(part, digits + 1)) return std::nullopt;
    return OptionLine{std::string(part.substr(0, digits)), std::string(text::trim(part.substr(digits + 1)))};
  }
  const char letter = ascii_upper(part[0]);
  if (letter >= 'A' && letter <= 'I' && part.size() >= 2 && (part[1] == '.' || part[1] == ')') &&
      ends_word(part, 2)) {
    return OptionLine{std::string(1, letter), std::string(text::trim(part.substr(2)))};
  }
  return std::nullopt;
}

bool one_of(const std::string& tag, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), tag) != words.end();
}

bool undo_tag(const std::string& t) { return one_of(t, {"undoable", "can be undone", "reversible"}); }
bool one_way_tag(const std::string& t) {
  return one_of(t, {"one-way", "one way", "permanent", "irreversible", "not reversible", "can't be undone",
                    "cannot be undone"});
}
bool recommend_tag(const std::string& t) { return t == "recommended"; }

std::string cut_label(const std::string& label) {
  std::u32string s = text::decode(label);
  if (s.size() <= kLabelLimit) return label;
  return text::encode(s.substr(0, kLabelLimit)) + "\u2026";
}

}  // namespace

std::optional<std::string_view> strip_option_word(std::string_view text) {
  // The prefix is 7 bytes long, the same 7 skipped below. "Option 2, because" leaves "2, because".
  if (!starts_with_ascii_nocase(text, "option ")) return std::nullopt;
  return text::trim_start(text.substr(7));
}

std::vector<std::string> annotation_tags(std::string_view inside) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  while (true) {
    std::size_t end = inside.find_first_of(",;/", start);
    // Empty pieces are kept as empty tags, so there is at least one tag even for empty brackets;
    // an empty tag matches none of the known words.
    std::string piece(text::trim(inside.substr(start, end == std::string_view::npos ? end : end - start)));
    std::string plain;
    for (std::size_t i = 0; i < piece.size();) {
      if (piece.compare(i, 3, "\u2019") == 0) {
        plain += '\'';
        i += 3;
      } else {
        plain += piece[i++];
      }
    }
    tags.push_back(text::to_lower(plain));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return tags;
}

std::optional<RecommendationLine> read_recommendation(std::string_view line) {
  // Emphasis marks are dropped from the whole line, not just its ends, so "**RECOMMENDATION:**
  // option 12" still begins with a known prefix.
  std::string bare;
  for (char c : line)
    if (c != '*' && c != '_') bare += c;
  std::string_view s = text::trim(bare);
  std::string_view rest;
  bool found = false;
  for (std::string_view prefix : {"recommended:", "recommendation:", "recommend:"}) {
    if (starts_with_ascii_nocase(s, prefix)) {
      rest = s.substr(prefix.size());
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  rest = text::trim_start(rest);
  if (auto after_word = strip_option_word(rest)) rest = *after_word;

  // From here on the line counts as a recommendation even if no key can be read. An empty result
  // differs from nothing: read_choices takes it as a recommendation that names no choice.
  RecommendationLine read;
  std::size_t key_end = 0;
  while (key_end < rest.size() && ascii_digit(rest[key_end])) ++key_end;
  // A key is a run of digits or a single letter.
  if (key_end == 0 && !rest.empty() && ascii_letter(rest[0])) key_end = 1;
  if (key_end == 0) return read;
  // The key must not run on into a word: "2x faster" and "Both" give no key rather than "2" or
  // "B".
  if (key_end < rest.size() && text::is_alphabetic_or_numeric(text::char_at(rest, key_end))) return read;
  std::string key(rest.substr(0, key_end));
  for (char& c : key) c = ascii_upper(c);
  read.key = std::move(key);

  std::string_view why = text::trim_start(rest.substr(key_end));
  for (std::string_view mark : {",", ".", ":", "-", "\u2013", "\u2014"}) {
    if (why.starts_with(mark)) {
      why.remove_prefix(mark.size());
      break;
    }
  }
  why = text::trim(why);
  if (!why.empty()) read.why = std::string(why);
  return read;
}

std::optional<ChoicesView> read_choices(std::string_view note_text) {
  const std::vector<std::string_view> lines = note_lines(note_text);
  if (lines.empty()) return std::nullopt;

  // Lines inside fenced code blocks (the fences included) are only ever plain text.
  std::vector<bool> fenced(lines.size(), false);
  // Each fence line flips the state, so a fence that is not closed covers the rest of the note.
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool fence = text::trim_start(lines[i]).starts_with("```");
    fenced[i] = fence || inside;
    if (fence) inside = !inside;
  }

  std::optional<std::size_t> heading;
  // Searched from the end so that the last heading wins; the decrement inside the condition keeps
  // the unsigned index from wrapping.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (fenced[i]) continue;
    const std::string word = heading_word(lines[i]);
    if (word == "options" || word == "choices") {
      heading = i;
      break;
    }
  }
  if (!heading) return std::nullopt;

  std::vector<OptionLine> options;
  // The last line that belongs to the list. Blank lines after the final option stay outside it and
  // are left for the lead.
  std::size_t block_end = *heading;
  for (std::size_t i = *heading + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // Tested before the indent, since a line of spaces would otherwise count as a continuation.
    if (text::is_blank(line)) continue;
    if (fenced[i] || read_recommendation(line)) break;
    const bool indented = line.starts_with('\t') || line.starts_with("  ");
    // The first option may itself be indented. After it, an indented line joins the option above
    // even if it looks like one: "  B) still y" becomes label text.
    if (!options.empty() && indented) {
      options.back().label += " ";
      options.back().label += text::trim(line);
      block_end = i;
      continue;
    }
    auto option = read_option_line(text::trim(line));
    if (!option) break;
    options.push_back(std::move(*option));
    block_end = i;
  }
  if (options.size() < 2 || options.size() > 9) return std::nullopt;

  // The members' keys are used only if every option has one and no two are equal; otherwise all
  // are numbered from 1. "A) x" and "A) y" become 1 and 2. A missing key ends the check before the
  // comparison could dereference it.
  bool own_keys = true;
  for (std::size_t i = 0; i < options.size() && own_keys; ++i) {
    if (!options[i].key) own_keys = false;
    for (std::size_t j = 0; j < i && own_keys; ++j)
      if (*options[j].key == *options[i].key) own_keys = false;
  }

  // Which choice each recommendation names; none for one that names no choice.
  std::vector<std::optional<std::size_t>> recommendations;
  ChoicesView view;
  for (std::size_t i = 0; i < options.size(); ++i) {
    ChoiceView choice;
    choice.key = own_keys ? *options[i].key : std::to_string(i + 1);
    std::string label(text::trim(options[i].label));
    // One option without a label voids the whole list, before and again after its tags are
    // removed.
    if (label.empty()) return std::nullopt;
    const char close = label.back();
    const char open = close == ')' ? '(' : close == ']' ? '[' : '\0';
    // The last opening bracket of the same kind as the closing one. In "x (undoable)", 12 bytes
    // with the bracket at 2, the 8 bytes from 3 on are the tags.
    const std::size_t at = open ? label.rfind(open, label.size() - 1) : std::string::npos;
    if (at != std::string::npos) {
      const auto tags = annotation_tags(std::string_view(label).substr(at + 1, label.size() - at - 2));
      const bool undo = std::any_of(tags.begin(), tags.end(), undo_tag);
      const bool one_way = std::any_of(tags.begin(), tags.end(), one_way_tag);
      const bool recommend = std::any_of(tags.begin(), tags.end(), recommend_tag);
      // Brackets without a known tag are part of the label: "x (see below)" stays whole.
      if (undo || one_way || recommend) {
        label = std::string(text::trim_end(std::string_view(label).substr(0, at)));
        // Tags that contradict each other, as in "undoable / irreversible", leave reversible unset
        // although the bracket is removed.
        if (undo != one_way) choice.reversible = undo;
        if (label.empty()) return std::nullopt;
        if (recommend) recommendations.push_back(i);
      }
    }
    choice.label = cut_label(label);
    // Built from the label as cut, and it must begin with "Chosen:", the mark by which
    // find_choices knows an answered question.
    choice.answer = "Chosen: " + choice.key + " \u2014 " + choice.label;
    view.choices.push_back(std::move(choice));
  }

  std::optional<std::string> why;
  // Recommendation lines count anywhere outside fences, above the heading too. They are matched
  // with the final keys, so after renumbering "Recommended: A" names nothing.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (fenced[i]) continue;
    auto line = read_recommendation(lines[i]);
    if (!line) continue;
    std::optional<std::size_t> named;
    for (std::size_t c = 0; line->key && c < view.choices.size(); ++c)
      if (view.choices[c].key == *line->key) named = c;
    // Added even when no choice was named, which keeps any recommendation from holding.
    recommendations.push_back(named);
    if (!why && line->why) why = line->why;
  }
  // The emptiness test must come first. With "1. x (recommended)" and "Recommended: 2" the entries
  // are 0 and 1, so neither choice is marked.
  const bool holds = !recommendations.empty() && recommendations[0] &&
                     std::all_of(recommendations.begin(), recommendations.end(),
                                 [&](const auto& r) { return r == recommendations[0]; });
  if (holds) {
    const std::size_t chosen = *recommendations[0];
    // Moved out before the erase shifts the others. The keys stay as they were, so B may stand
    // before A.
    ChoiceView first = std::move(view.choices[chosen]);
    first.recommended = true;
    view.choices.erase(view.choices.begin() + static_cast<std::ptrdiff_t>(chosen));
    view.choices.insert(view.choices.begin(), std::move(first));
    view.why = std::move(why);
  }

  std::string lead;
  bool taken_any = false, last_blank = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i >= *heading && i <= block_end) continue;
    if (!fenced[i] && read_recommendation(lines[i])) continue;
    const bool blank = text::is_blank(lines[i]);
    // Compares with the last line kept, not the line just above, so the blank lines on both sides
    // of the removed list become one.
    if (blank && taken_any && last_blank) continue;
    if (taken_any) lead += '\n';
    lead += lines[i];
    taken_any = true;
    last_blank = blank;
  }
  view.lead = std::string(text::trim(lead));
  return view;
}

NoteView note_view(bool german, const WireNote& note, const std::vector<std::string>& person_ids) {
  return {who_word(german, note.author, person_ids), note.written_at, note.text};
}

QuestionView find_choices(bool german, const WireShow& show, const std::vector<std::string>& person_ids) {
  QuestionView question;
  // Stands in when the answer has no moves, so that the loop needs no special case.
  const std::vector<WireMove> none;
  const std::vector<WireMove>& moves = show.moves ? *show.moves : none;
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    if (move->state != "waiting-for-person") continue;
    if (move->reason) {
      std::string_view reason = text::trim(*move->reason);
      if (!reason.empty()) question.reason = std::string(reason);
    }
    // Only the last such move counts; if its reason is missing or blank, an earlier one is not
    // used instead.
    break;
  }
  auto note = std::find_if(show.notes.rbegin(), show.notes.rend(),
                           [](const WireNote& n) { return n.author.kind == "member"; });
  // Without a member's note the question may still carry a reason.
  if (note == show.notes.rend()) return question;
  question.note = note_view(german, *note, person_ids);
  // A person's "Chosen:" note after the member's note has answered it.
  for (auto later = note.base(); later != show.notes.end(); ++later) {
    // The base of the reverse iterator is the note right after the member's, where this loop
    // starts. The match is case-sensitive, and an answered question keeps its note and reason but
    // gets no choices.
    if (later->author.kind == "person" && text::trim_start(later->text).starts_with("Chosen:")) return question;
  }
  // Only this note is read; options in a member's earlier note are not offered again.
  question.choices = read_choices(note->text);
  return question;
}

}  // namespace qmr::app
