/*
 * Turns one run of the readiness tool into either a compact report or one sentence of refusal.
 * check_ready runs the command and hands the exit status and both outputs to ready_answer, which
 * decides by the status whether standard output is parsed as a report. Parsing builds a value tree
 * first, then small readers walk it and return the first fault they meet, or nullopt when all went
 * well. A fully read report is written out again from the structs, so unknown keys and the tool's
 * own key order do not reach the page.
 */
#include "app/core/keys/ready.h"

#include "core/record.h"
#include "app/core/texts/i18n.h"
#include "app/core/bridge/qmr_run.h"
#include "core/text.h"

namespace qmr::app {

namespace {

using json::Error;
using json::Member;
using json::Value;

// Reads the members of an object into named slots: each slot at most once, unknown keys
// skipped, the first fault in the order written wins.
template <class F>
std::optional<Error> each_member(std::string_view text, const Value& object,
                                 std::vector<std::string_view> names, F&& read) {
  // One flag per slot. The index handed to `read` is the position in `names`, so that list and the
  // caller's switch must stay in the same order.
  std::vector<bool> seen(names.size(), false);
  for (const Member& m : object.members) {
    std::size_t i = 0;
    while (i < names.size() && names[i] != m.key) ++i;
    // An unknown key is skipped before the duplicate check, so it may appear twice without a
    // fault.
    if (i == names.size()) continue;
    if (seen[i]) return json::duplicate_field(text, m);
    seen[i] = true;
    if (auto e = read(i, m.value)) return e;
  }
  return std::nullopt;
}

std::optional<Error> read_text(std::string_view text, const Value& v, std::string& into) {
  auto s = json::as_string(text, v);
  if (!s) return s.error();
  into = std::move(*s);
  return std::nullopt;
}

std::optional<Error> read_optional_text(std::string_view text, const Value& v,
                                        std::optional<std::string>& into) {
  // An explicit null and an absent key end alike, as an empty optional, which is written back as
  // null.
  if (v.is_null()) {
    into.reset();
    return std::nullopt;
  }
  auto s = json::as_string(text, v);
  if (!s) return s.error();
  into = std::move(*s);
  return std::nullopt;
}

std::optional<Error> read_params(std::string_view text, const Value& v,
                                 std::map<std::string, std::string>& into) {
  if (!v.is_object()) return json::invalid_type(text, v, "a map");
  for (const Member& m : v.members) {
    // Checked before the value is read, so {"a":"1","a":2} is reported as a duplicate and not as a
    // wrong type.
    if (into.contains(m.key)) return json::duplicate_field(text, m);
    auto s = json::as_string(text, m.value);
    if (!s) return s.error();
    into.emplace(m.key, std::move(*s));
  }
  return std::nullopt;
}

Result<ReadyItem, Error> read_item(std::string_view text, const Value& v) {
  if (!v.is_object()) return err(json::invalid_type(text, v, "struct ReadyItem"));
  ReadyItem item;
  bool has_id = false, has_state = false, has_why = false;
  auto fault = each_member(
      text, v, {"id", "state", "found", "action", "why", "code", "params"},
      [&](std::size_t i, const Value& val) -> std::optional<Error> {
        switch (i) {
          case 0: has_id = true; return read_text(text, val, item.id);
          case 1: has_state = true; return read_text(text, val, item.state);
          case 2: return read_optional_text(text, val, item.found);
          case 3: return read_optional_text(text, val, item.action);
          case 4: has_why = true; return read_text(text, val, item.why);
          case 5: return read_optional_text(text, val, item.code);
          // `params` is the last of the seven names, so the default can only mean index 6.
          default: return read_params(text, val, item.params);
        }
      });
  // Faults inside the members come before missing keys: {"found":3} is reported for its type,
  // though `id` is missing too. Only then are the required keys checked, in the order id, state,
  // why.
  if (fault) return err(*fault);
  if (!has_id) return err(json::missing_field(text, v, "id"));
  if (!has_state) return err(json::missing_field(text, v, "state"));
  if (!has_why) return err(json::missing_field(text, v, "why"));
  return item;
}

Result<NoteCode, Error> read_note_code(std::string_view text, const Value& v) {
  if (!v.is_object()) return err(json::invalid_type(text, v, "struct NoteCode"));
  NoteCode note;
  bool has_code = false;
  auto fault = each_member(text, v, {"code", "params"},
                           [&](std::size_t i, const Value& val) -> std::optional<Error> {
                             if (i == 0) {
                               has_code = true;
                               return read_text(text, val, note.code);
                             }
                             return read_params(text, val, note.params);
                           });
  if (fault) return err(*fault);
  if (!has_code) return err(json::missing_field(text, v, "code"));
  return note;
}

template <class T, class F>
std::optional<Error> read_sequence(std::string_view text, const Value& v, std::vector<T>& into,
                                   F&& read_one) {
  if (!v.is_array()) return json::invalid_type(text, v, "a sequence");
  for (const Value& element : v.items) {
    auto one = read_one(text, element);
    // Elements read before the fault stay in `into`; read_ready_report then drops the whole
    // report.
    if (!one) return one.error();
    into.push_back(std::move(*one));
  }
  return std::nullopt;
}


}  // namespace

Result<ReadyReport, Error> read_ready_report(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return err(parsed.error());
  const Value& top = *parsed;
  if (!top.is_object()) return err(json::invalid_type(text, top, "struct ReadyReport"));
  ReadyReport report;
  bool has_ready = false, has_items = false, has_notes = false;
  auto fault = each_member(
      text, top, {"ready", "items", "notes", "note_codes"},
      [&](std::size_t i, const Value& val) -> std::optional<Error> {
        switch (i) {
          case 0: {
            has_ready = true;
            auto b = json::as_bool(text, val);
            if (!b) return b.error();
            report.ready = *b;
            return std::nullopt;
          }
          case 1:
            has_items = true;
            return read_sequence(text, val, report.items, read_item);
          case 2:
            has_notes = true;
            return read_sequence(text, val, report.notes,
                                 [](std::string_view t, const Value& v) { return json::as_string(t, v); });
          // `note_codes` may be absent, so no flag records it; a null is still a fault, because
          // read_sequence demands an array.
          default:
            return read_sequence(text, val, report.note_codes, read_note_code);
        }
      });
  if (fault) return err(*fault);
  if (!has_ready) return err(json::missing_field(text, top, "ready"));
  if (!has_items) return err(json::missing_field(text, top, "items"));
  if (!has_notes) return err(json::missing_field(text, top, "notes"));
  return report;
}

std::string write_ready_report(const ReadyReport& report) { return record::write(report); }

Result<std::string, std::string> ready_answer(bool german, const ReadyRun& run) {
  const std::string out = text::lossy_utf8(run.out);
  const std::string errs = text::lossy_utf8(run.err);
  // Exit 1 is the tool's "not ready", which still carries a report.
  if (run.code != 0 && run.code != 1) {
    // Standard error speaks first; the two are looked at apart, so that an unfinished last
    // line of one never runs into the other.
    auto line = first_output_line(errs, {});
    if (!line) line = first_output_line(out, {});
    if (line) return err(app_text(german, "ready-check-failed", {{"why", *line}}));
    // Reached when both outputs are blank: status 5 is then told as "exit status: 5".
    return err(app_text(german, "ready-check-ended", {{"ending", "exit status: " + std::to_string(run.code)}}));
  }
  auto report = read_ready_report(text::trim(out));
  if (report) return write_ready_report(*report);
  // With status 0 or 1, standard error matters only when the report cannot be read; its first line
  // then replaces the parse fault. Output "garbage" with "warning: x" on standard error is told as
  // "warning: x".
  if (auto line = first_output_line(errs, {})) return err(app_text(german, "ready-check-failed", {{"why", *line}}));
  return err(app_text(german, "ready-check-unreadable", {{"why", report.error().text()}}));
}

Answer check_ready(Call& ctx, const Args&) {
  auto run = run_core(ctx.german, ctx.runner, cli_command(cli_path(ctx.env), {"ready", "--json"}), kReadyTimeLimit,
                      /*may_have_written=*/false);
  // A run that gives no result is refused with run_core's own error and does not reach
  // ready_answer.
  if (!run) return Answer::refuse(run.error());
  // Both outputs are moved out of `run`, so they must not be read from it after this line.
  auto answer = ready_answer(ctx.german, {run->code, std::move(run->stdout_bytes), std::move(run->stderr_text)});
  if (!answer) return Answer::refuse(answer.error());
  return Answer::value(std::move(*answer));
}

}  // namespace qmr::app
