/*
 * Each thread points at the budget its scope set. A request beyond what is left empties that
 * budget and marks it spent, so smaller requests fail afterwards too.
 */
#include "core/shell/work_budget.h"

namespace qmr::shell {
namespace {

thread_local WorkBudget* current_budget = nullptr;

}  // namespace

WorkBudgetScope::WorkBudgetScope(WorkBudget& budget) { current_budget = &budget; }

WorkBudgetScope::~WorkBudgetScope() { current_budget = nullptr; }

bool spend_work(std::size_t units) {
  WorkBudget* b = current_budget;
  if (b == nullptr) return true;
  if (b->spent || units > b->left) {
    b->spent = true;
    b->left = 0;
    return false;
  }
  b->left -= units;
  return true;
}

}  // namespace qmr::shell
