/*
 * Collects the state of the developer tools, tmux, claude, its sign-in and the first project into
 * one report, and prints it as text or JSON. Two checks run on threads beside the claude ones, but
 * their results are joined in a fixed order, because the verdict goes by an item's position. The
 * command turns that verdict into its exit status.
 */
#include "core/ready/ready.h"

#include <exception>
#include <thread>

#include "core/coded.h"
#include "core/context.h"
#include "core/dirs.h"
#include "core/handlers.h"
#include "core/sys/console.h"
#include "core/task/wire.h"
#include "core/text.h"

namespace qmr {

namespace {

constexpr std::uint64_t kReadyTimeoutDefault = 10;
constexpr std::uint64_t kReadyTimeoutMinimum = 1;

// Runs `work` on a thread of its own; when no thread can be started it runs here, which
// only costs the overlap.
template <class T, class F>
class Beside {
 public:
  // The thread starts in the constructor's body, when all members are built, since it writes
  // `result_` through `this`. `work` must not throw there: an exception leaving a thread ends the
  // program.
  explicit Beside(F work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { result_ = work_(); });
    } catch (const std::exception&) {
      result_ = work_();
    }
  }
  // To be called once, as it moves the result out. Waiting first is what makes reading `result_`
  // sound.
  T join() {
    if (thread_.joinable()) thread_.join();
    return std::move(*result_);
  }
  // Covers leaving the scope before `join`, for example by an exception; destroying a std::thread
  // that is still joinable would end the program.
  ~Beside() {
    if (thread_.joinable()) thread_.join();
  }
  // The thread holds `this`: the object never moves.
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

 private:
  F work_;
  std::optional<T> result_;
  std::thread thread_;
};

// Names T and lets the compiler deduce F. The object is built directly in the caller's variable,
// so returning it needs no move.
template <class T, class F>
Beside<T, F> beside(F work) {
  return Beside<T, F>(std::move(work));
}

}  // namespace

ReadyReport ready_report(const Context& ctx, std::chrono::nanoseconds limit,
                         const std::optional<std::filesystem::path>& projects) {
  const Runner& runner = ctx.runner;
  ReadyReport report;
  TmuxCheck tmux;
  {
    auto tools = beside<ReadyItem>([&runner, limit] { return check_developer_tools(runner, limit); });
    auto multiplexer = beside<TmuxCheck>([&runner, limit] { return check_tmux(runner, limit); });
    ReadyItem claude = check_claude(runner, ctx.env, limit);
    ReadyItem sign_in =
        claude.state == ReadyState::Ok ? check_sign_in(runner, limit) : sign_in_blocked_item();
    report.items.push_back(tools.join());
    tmux = multiplexer.join();
    report.items.push_back(tmux.item);
    report.items.push_back(std::move(claude));
    report.items.push_back(std::move(sign_in));
  }
  report.items.push_back(first_project_item(projects));
  if (tmux.note) report.notes.push_back(std::move(*tmux.note));
  report.ready = true;
  // Only items 0 to 3 decide. The first project, at index 4, is shown but may be absent on a
  // machine that is ready.
  for (std::size_t i = 0; i < 4; ++i) {
    if (report.items[i].state != ReadyState::Ok) report.ready = false;
  }
  return report;
}

std::string ready_text(const ReadyReport& report) {
  std::string out;
  for (const auto& item : report.items) {
    out += item.id;
    out += ": ";
    out += ready_state_text(item.state);
    out += " \u2014 ";
    out += item.state == ReadyState::Ok ? item.found.value_or("") : item.why;
    out.push_back('\n');
  }
  for (const auto& note : report.notes) {
    out += "note: ";
    out += note.text;
    out.push_back('\n');
  }
  return out;
}

ReadyAnswer ready_answer(const ReadyReport& report) {
  ReadyAnswer out;
  out.ready = report.ready;
  for (const ReadyItem& item : report.items)
    out.items.push_back({item.id, std::string(ready_state_text(item.state)), item.found, item.action, item.why,
                         item.code, item.params});
  // Both lists grow in step, so note i belongs to code i.
  for (const ReadyNote& note : report.notes) {
    out.notes.push_back(note.text);
    out.note_codes.push_back(note.code);
  }
  return out;
}

std::string ready_json(const ReadyReport& report) { return record::write(ready_answer(report)); }

ExitStatus cmd_ready(const Context& ctx, Words words) {
  for (const auto& word : words) {
    if (word != "--json") {
      const std::string line = "qmr ready: unknown argument '" + text::lossy_utf8(word) + "'\n";
      sys::write_err(line);
      return kExitUsage;
    }
  }
  // The loop let only "--json" through, so having any word at all means JSON.
  const bool as_json = !words.empty();
  const auto limit =
      limit_of(env_seconds_of(ctx.env.get("QMR_READY_TIMEOUT"), kReadyTimeoutDefault,
                              kReadyTimeoutMinimum));
  const ReadyReport report = ready_report(ctx, limit, projects_dir_from(ctx.env.reader()));
  if (as_json) {
    sys::write_out(ready_json(report) + "\n");
  } else {
    const std::string text = ready_text(report);
    sys::write_out(text);
  }
  return report.ready ? kExitOk : kExitFailed;
}

}  // namespace qmr
