/*
 * Carries what the steps of a run say along two paths: as text through the `say` function of
 * InitOutput, and as coded lines into its optional RunReport. The steps append results and next
 * items while they run; run_init_with settles outcome and refusal after they return, so the report
 * is complete only then. Refusals that come before the steps take a separate route and are printed
 * directly. The prerequisite check reads the environment through functions passed in, which lets
 * it run without the real one.
 */
#include "core/init/run_report.h"

#include <unistd.h>

#include <istream>
#include <ostream>

#include "core/session/tmux.h"
#include "core/sys/console.h"
#include "core/text.h"

namespace qmr {

namespace {

// readlink adds no terminator and cuts a long path without an error. A result that fills all 4096
// bytes may therefore be cut and counts as none, and the caller then falls back to plain "qmr".
std::optional<std::string> own_executable() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return text::lossy_utf8(buf);
}

// Takes off line feeds only. Blanks must stay, because report_text still has to see the indent of
// the first line.
std::string_view trim_line_feeds(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// substr stops at the end of `s`, so a text shorter than the prefix simply compares unequal.
bool begins_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

void print_said(const Said& said) {
  if (said.to == Said::To::Person) {
    sys::write_out(said.text);
  } else {
    sys::write_err(said.text);
  }
}

InitOutput plain_output(bool yes) { return InitOutput{print_said, &sys::in_stream(), yes, std::nullopt}; }

InitOutput collecting_output(bool yes) {
  // Questions are still shown, on standard error, because the run waits for their answers even
  // when its other text is dropped.
  auto questions_only = [](const Said& said) {
    if (said.to == Said::To::Asked) print_said(said);
  };
  return InitOutput{questions_only, &sys::in_stream(), yes, RunReport{}};
}

// The returned function holds a reference, so `into` must outlive it and each copy of it.
std::function<void(const Said&)> keep_said(std::vector<Said>& into) {
  return [&into](const Said& said) { into.push_back(said); };
}

std::string said_text(const std::vector<Said>& said, Said::To to) {
  std::string text;
  for (const Said& s : said) {
    if (s.to == to) text += s.text;
  }
  return text;
}

void say(InitOutput& output, std::string_view text, Said::To to) {
  // Calling an empty std::function throws, so an output without `say` is skipped here.
  if (output.say) output.say(Said{to, std::string(text)});
}

PrerequisiteCheck check_prerequisites_from(bool yes_given, const EnvReader& env,
                                           const std::function<bool(std::string_view)>& on_path,
                                           const std::optional<std::string>& exe) {
  // An empty variable counts as not set, and otherwise the value is not looked at:
  // QMR_NO_NETWORK=0 turns the network off just as 1 does.
  auto set = [&](const char* name) {
    const std::optional<std::string> v = env(name);
    return v && !v->empty();
  };
  PrerequisiteCheck c;
  c.yes = yes_given || set("QMR_YES");
  c.network = !set("QMR_NO_NETWORK");
  if (set("QMR_SELF")) {
    c.self_program = *env("QMR_SELF");
  } else {
    c.self_program = exe ? *exe : "qmr";
  }
  // The loop fixes the order of `found`, whatever order the tools have on the search path.
  for (const char* tool : {"git", "gh", "tmux"}) {
    if (on_path(tool)) c.found.emplace_back(tool);
  }
  return c;
}

PrerequisiteCheck check_prerequisites(bool yes_given, const EnvReader& env) {
  const std::optional<std::string> path = env("PATH");
  auto on_path = [&path](std::string_view tool) { return find_on_path_in(path, tool); };
  PrerequisiteCheck check = check_prerequisites_from(yes_given, env, on_path, own_executable());
  // Set here because check_prerequisites_from sees only the `on_path` test, not the PATH behind
  // it.
  check.search_path = path;
  return check;
}

std::optional<std::string_view> step_name(int exit) {
  // The numbers are kExitStepBase plus the step, so 21 is step 1. A new step needs a case here, or
  // its refusal is reported with a null step.
  switch (exit) {
    case 21: return "AGENTS.md";
    case 22: return "labels";
    case 23: return "environment";
    case 24: return "worktrees";
    case 25: return "signing key";
    default: return std::nullopt;
  }
}

void settle_report(RunReport& report, const InitAnswer& answer) {
  if (answer.ok()) {
    // Any accepted status other than kExitOk counts as nothing to do, not just 3. The reset drops
    // a refusal left in the report from before.
    report.outcome = answer.value() == kExitOk ? "done" : "nothing_to_do";
    report.refusal.reset();
    return;
  }
  const InitRefusal& r = answer.error();
  report.outcome = "refused";
  // The report does not repeat the "qmr init: refused at step N (step)" prefix.
  constexpr std::string_view kDash = " \u2014 ";
  // Cuts at the first dash only: "refused at step 1 (AGENTS.md) — entry is intent-to-add — resolve
  // it" keeps its second dash. A text without a dash is kept whole, "qmr: " included.
  const std::size_t dash = r.text.find(kDash);
  RefusalLine line;
  line.text = dash == std::string::npos ? r.text : r.text.substr(dash + kDash.size());
  line.code = r.code.value_or("usage");
  line.params = r.params;
  if (const auto step = step_name(r.exit)) line.step = std::string(*step);
  line.exit = r.exit;
  report.refusal = std::move(line);
}

InitAnswer run_init_with(const std::function<InitAnswer(InitOutput&)>& steps, InitOutput& output) {
  InitAnswer answer = steps(output);
  // Comes after the steps, since the outcome depends on their answer. Results and next items
  // collected so far stay as they are, also after a refusal.
  if (output.report) settle_report(*output.report, answer);
  return answer;
}

ExitStatus print_exit_text(const InitRefusal& refusal, std::ostream& out, std::ostream& err) {
  // A refusal's text gets a line feed added; a text with status 0 is printed as it is and must
  // bring its own.
  if (refusal.exit != kExitOk) {
    err << refusal.text << '\n' << std::flush;
  } else {
    out << refusal.text << std::flush;
  }
  return refusal.exit;
}

ExitStatus print_exit_text(const InitRefusal& refusal) { return print_exit_text(refusal, sys::out_stream(), sys::err_stream()); }

std::string run_report_json(const RunReport& report) { return record::write(report); }

bool write_run_report(const RunReport& report, std::ostream& out, std::ostream&) {
  // Built from texts alone, the JSON cannot fail; the flag is for a writer that could.
  out << run_report_json(report) << '\n' << std::flush;
  return false;
}

bool write_run_report(const RunReport& report) { return write_run_report(report, sys::out_stream(), sys::err_stream()); }

// Unlike settle_report this removes a leading "qmr: " rather than cutting at a dash, and leaves
// `step` null because no step has run.
RefusalLine refusal_from_text(const InitRefusal& refusal) {
  RefusalLine line;
  line.text = without_qmr_prefix(refusal.text);
  line.code = refusal.code.value_or("usage");
  line.params = refusal.params;
  line.exit = refusal.exit;
  return line;
}

ExitStatus report_refusal(bool json, const InitRefusal& refusal, std::ostream& out, std::ostream& err) {
  if (json) out << refusal_answer_json(refusal_from_text(refusal)) << "\n" << std::flush;
  err << refusal.text << '\n' << std::flush;
  return refusal.exit;
}

ExitStatus report_refusal(bool json, const InitRefusal& refusal) {
  return report_refusal(json, refusal, sys::out_stream(), sys::err_stream());
}

void record_line(RunReport* report, std::string_view text, std::string code, Params params,
                 std::vector<std::string> details) {
  if (!report) return;
  report->results.push_back({std::move(code), std::move(params), report_text(text), std::move(details)});
}

void say_and_record(InitOutput& output, std::string_view text, std::string code, Params params,
                    std::vector<std::string> details) {
  say(output, text);
  record_line(output.report ? &*output.report : nullptr, text, std::move(code), std::move(params), std::move(details));
}

std::string report_text(std::string_view t) {
  const std::string_view body = trim_line_feeds(t);
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = body.find('\n', start);
    // Takes one indent off each line, so deeper lines keep their relative depth: "\n  a\n
    // b\n\n" becomes "a\n  b". The last line has no line feed and ends the loop, as does an empty
    // text on the first pass.
    std::string_view line = body.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (begins_with(line, "  ")) line.remove_prefix(2);
    out += line;
    if (lf == std::string_view::npos) return out;
    out += '\n';
    start = lf + 1;
  }
}

std::string as_line(std::string_view t) {
  while (!t.empty() && t.back() == '\n') t.remove_suffix(1);
  std::string line(t);
  line += '\n';
  return line;
}

std::string prompt_yes_no(InitOutput& output, std::string_view question, std::string_view default_answer) {
  const std::string fallback(default_answer);
  // Returns before anything is said, so no question appears under `yes`.
  if (output.yes) return fallback;
  say(output, "  " + std::string(question) + " [" + fallback + "] ", Said::To::Asked);
  std::string line;
  // A missing reader, end of input and a failed read all give the default, so a run without a
  // terminal does not hang here.
  if (!output.reader || !std::getline(*output.reader, line)) return fallback;
  const std::string_view answer = text::trim(line);
  // The answer is not checked against y or n; the caller gets whatever was typed, without the
  // blanks around it.
  return answer.empty() ? fallback : std::string(answer);
}

void record_next_item(InitOutput& output, std::string_view t, std::string code, Params params) {
  say(output, t);
  if (!output.report) return;
  // The first ". " is taken as the end of the item number, so "  2. Put it in. See docs" leaves
  // "Put it in. See docs". Later ones are part of the sentence.
  const std::size_t number_end = t.find(". ");
  const std::string_view item = number_end == std::string_view::npos ? t : t.substr(number_end + 2);
  std::string joined;
  std::vector<std::string> details;
  std::size_t start = 0;
  // `<=` lets `start` equal the size, as it does after a final line feed. substr then yields an
  // empty line, which is skipped, and the loop ends.
  while (start <= item.size()) {
    const std::size_t lf = item.find('\n', start);
    std::string_view line = item.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    line = text::trim(line);
    if (!line.empty()) {
      // Only the beginning of the trimmed line decides. Prose in an item should therefore not wrap
      // so that a line starts with "git ", "qmr " or "gh ", or that line moves into the details.
      const bool command = (line.size() > 3 && (begins_with(line, "git ") || begins_with(line, "qmr "))) ||
                           begins_with(line, "gh ");
      if (command) {
        details.emplace_back(line);
      } else {
        // Wrapped prose is joined with single blanks, so the recorded sentence does not depend on
        // where the printed one was broken.
        if (!joined.empty()) joined += ' ';
        joined += line;
      }
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  output.report->next.push_back({std::move(code), std::move(params), std::move(joined), std::move(details)});
}

void set_param(Params& params, std::string_view key, std::string_view value) {
  params.insert_or_assign(std::string(key), std::string(value));
}

}  // namespace qmr
