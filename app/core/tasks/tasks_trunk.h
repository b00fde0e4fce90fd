#pragma once
// The last step of a waiting task: looking at the change it offers and putting exactly
// that change into the trunk on the person's word. The tool refuses any change other
// than the one named, so a newer offer or a trunk that moved meanwhile goes nowhere.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/dispatch/call.h"
#include "app/core/tasks/tasks.h"
#include "core/record.h"

namespace qmr::app {

struct DiffFileView {
  std::string path;
  std::string stat;  // "+added −removed", or the word for a binary file
  bool rules = false;
  static constexpr std::string_view kName = "DiffFileView";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("path", Need::Required, s.path);
    f("stat", Need::Required, s.stat);
    f("rules", Need::Required, s.rules);
  }
};

// The answer of `look_at_change` (the page's DiffView).
struct DiffView {
  std::string commit;
  std::vector<DiffFileView> files;
  bool rules = false;  // some file is a rules file
  std::string rules_diff;
  bool cut = false;
  bool cleared = false;
  std::optional<std::string> why_not;
  static constexpr std::string_view kName = "DiffView";
  template <class S, class F>
  static void fields(S& s, F&& f) {
    using record::Need;
    f("commit", Need::Required, s.commit);
    f("files", Need::Required, s.files);
    f("rules", Need::Required, s.rules);
    f("rules_diff", Need::Required, s.rules_diff);
    f("cut", Need::Required, s.cut);
    f("cleared", Need::Required, s.cleared);
    f("why_not", Need::Nullable, s.why_not);
  }
};

// What the person sees of a change, compact JSON with its keys in their fixed order, worded
// in German when `german`.
std::string diff_view_json(bool german, const WireDiff& diff);

Answer look_at_change(Call& ctx, const Args& args);
Answer put_task_in(Call& ctx, const Args& args);

}  // namespace qmr::app
