#pragma once
// The question a waiting task asks the person: why it waits, the member's last note, and
// the options that note lists, read leniently from what a member wrote. Each choice
// carries the exact answer text the page sends back, which begins "Chosen:"; a person's
// note of that form after the member's note marks the question as answered.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/tasks/tasks.h"
#include "core/record.h"

namespace qmr::app {

// One note as the app shows it.
struct NoteView {
  std::string who;
  std::string written_at;
  std::string text;
  static constexpr std::string_view kName = "NoteView";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("who", Need::Required, s.who);
    f("written_at", Need::Required, s.written_at);
    f("text", Need::Required, s.text);
  }
};

struct ChoiceView {
  std::string key;
  std::string label;
  std::optional<bool> reversible;
  bool recommended = false;
  std::string answer;
  static constexpr std::string_view kName = "ChoiceView";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("key", Need::Required, s.key);
    f("label", Need::Required, s.label);
    f("reversible", Need::Nullable, s.reversible);
    f("recommended", Need::Required, s.recommended);
    f("answer", Need::Required, s.answer);
  }
};

struct ChoicesView {
  std::string lead;
  std::vector<ChoiceView> choices;  // the recommended one first
  std::optional<std::string> why;
  static constexpr std::string_view kName = "ChoicesView";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("lead", Need::Required, s.lead);
    f("choices", Need::Required, s.choices);
    f("why", Need::Nullable, s.why);
  }
};

struct QuestionView {
  std::optional<std::string> reason;
  std::optional<NoteView> note;
  std::optional<ChoicesView> choices;
  static constexpr std::string_view kName = "QuestionView";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("reason", Need::Nullable, s.reason);
    f("note", Need::Nullable, s.note);
    f("choices", Need::Nullable, s.choices);
  }
};

NoteView note_view(bool german, const WireNote& note, const std::vector<std::string>& person_ids);

// The question of a waiting task, from its `show` answer and the person's ids.
QuestionView find_choices(bool german, const WireShow& show, const std::vector<std::string>& person_ids);

// The choices one note's text offers; none when it holds no readable list of 2 to 9.
std::optional<ChoicesView> read_choices(std::string_view note_text);

// A line that recommends one option ("Recommended: B — smaller"), with its key in upper
// case and its reason when it gives them.
struct RecommendationLine {
  std::optional<std::string> key;
  std::optional<std::string> why;
};
std::optional<RecommendationLine> read_recommendation(std::string_view line);

// The rest after a leading "option " (any letter case), its leading white space removed.
std::optional<std::string_view> strip_option_word(std::string_view text);

// The words inside an option's trailing bracket: split at ",", ";" and "/", trimmed,
// typographic apostrophes made plain, lower-cased.
std::vector<std::string> annotation_tags(std::string_view text);

}  // namespace qmr::app
