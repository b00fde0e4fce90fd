#pragma once
// The work one caller allows a parse and what it does with the parse. A short line can
// nest substitutions and brace expansions so that following them takes minutes, so a
// caller that reads lines from outside (the guard) draws every step from one budget and
// treats a spent budget as a line it could not read.
#include <cstddef>

namespace qmr::shell {

struct WorkBudget {
  std::size_t left = 0;
  bool spent = false;  // once set, stays set
};

// While alive, spend_work on this thread draws from `budget`. Not nested: the outermost
// caller owns the budget.
class WorkBudgetScope {
 public:
  explicit WorkBudgetScope(WorkBudget& budget);
  ~WorkBudgetScope();
  WorkBudgetScope(const WorkBudgetScope&) = delete;
  WorkBudgetScope& operator=(const WorkBudgetScope&) = delete;
};

// Takes `units` from the budget in force; false once it is spent (and from then on).
// Without a budget in force it answers true.
bool spend_work(std::size_t units);

// What one word the parser makes costs: a line of more words than a budget can follow
// is given up while it is read, not after.
inline constexpr std::size_t kParsedWordWork = 32;

}  // namespace qmr::shell
