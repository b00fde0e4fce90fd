/*
 * Decides between German and English and turns a code with its parameters into a finished
 * sentence. The text functions share one path: counted_row finds the row, and its English or
 * German template goes through fill_placeholders. They differ in what a missing row or a failed
 * fill gives: the generic refusal, the code itself, no value or a sentence from the caller. Two
 * set-up codes first build their "why" by running refusal_text on nested parameters. The functions
 * keep no state of their own between calls.
 */
#include <cstdlib>

#include "app/core/texts/i18n.h"
#include "core/json.h"
#include "core/sys/runner.h"
#include "core/text.h"

namespace qmr::app {

bool is_german(Language setting, const std::optional<std::string>& preferred) {
  if (setting == Language::De) return true;
  if (setting == Language::En) return false;
  if (!preferred) return false;
  const std::string& tag = *preferred;
  std::size_t end = tag.find_first_of("-_");
  if (end == std::string::npos) end = tag.size();
  // Exactly two bytes, so "deu-DE" (end is 3) and "d" (end is 1) are not German. The check also
  // guarantees that tag[0] and tag[1] exist below.
  if (end != 2) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return lower(tag[0]) == 'd' && lower(tag[1]) == 'e';
}

namespace {
// A locale name ("de_DE.UTF-8", "de@euro") as a language tag: its codeset and modifier
// say nothing about the language.
std::optional<std::string> as_tag(std::string name) {
  // Cuts at whichever mark comes first: "de_CH.UTF-8@euro" becomes "de_CH". With neither mark the
  // position is npos and the whole name stays.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty()) return std::nullopt;
  return name;
}
}  // namespace

std::optional<std::string> preferred_language(const AppEnvironment& env) {
  // A non-empty LANGUAGE settles the answer even when its first entry is empty: ":de" gives none,
  // and the locale variables are not asked.
  if (auto list = env.var("LANGUAGE"); list && !list->empty())
    return as_tag(list->substr(0, list->find(':')));
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env.var(name);
    if (v && !v->empty()) return as_tag(*v);
  }
  return std::nullopt;
}

std::optional<std::string> fill_placeholders(bool german, std::string_view templ,
                                             const TextParams& params, std::string_view english) {
  std::string out;
  out.reserve(templ.size() + 32);
  std::string_view rest = templ;
  for (;;) {
    std::size_t open = rest.find('{');
    if (open == std::string_view::npos) {
      out += rest;
      return out;
    }
    out += rest.substr(0, open);
    std::size_t close = rest.find('}', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string name(rest.substr(open + 1, close - open - 1));
    // Tested before the lookup, so a parameter that happens to be called "english" cannot replace
    // the argument.
    if (name == "english") {
      out += english;
    } else {
      auto it = params.find(name);
      if (it == params.end()) return std::nullopt;
      if (name == "branch" && it->second.empty())
        out += app_text(german, "detached-head");
      else
        out += it->second;
    }
    // Only the rest of the template is scanned, not the output, so a value of "{z}" stays as those
    // three characters.
    rest = rest.substr(close + 1);
  }
}

std::string generic_refusal(bool german) { return app_text(german, "generic-refusal"); }

namespace {
const CatalogueRow* find_row(const std::vector<CatalogueRow>& rows, std::string_view code) {
  for (const auto& r : rows)
    if (r.code == code) return &r;
  return nullptr;
}

// The code's row, or its singular "<code>#1" when the count is one and the code has one.
const CatalogueRow* counted_row(const std::vector<CatalogueRow>& rows, std::string_view code,
                                const TextParams& params) {
  const CatalogueRow* row = find_row(rows, code);
  auto count = params.find("count");
  // The count is compared as text: "1" asks for the singular, while "01" keeps the plain row.
  if (row == nullptr || count == params.end() || count->second != "1") return row;
  const CatalogueRow* one = find_row(rows, std::string(code) + "#1");
  return one != nullptr ? one : row;
}
}  // namespace

std::string refusal_text(bool german, std::string_view code, const TextParams& params) {
  const CatalogueRow* row = counted_row(refusal_rows(), code, params);
  // Serves twice: as the fallback and as the value of "{english}", so the tool's own sentence
  // cannot slip in through a template.
  const std::string generic = generic_refusal(german);
  if (!row) return generic;
  auto filled = fill_placeholders(german, german ? row->de : row->en, params, generic);
  return filled ? *filled : generic;
}

std::string app_text(bool german, std::string_view code, const TextParams& params) {
  const CatalogueRow* row = counted_row(app_rows(), code, params);
  if (!row) return std::string(code);
  auto filled = fill_placeholders(german, german ? row->de : row->en, params, "");
  return filled ? *filled : std::string(code);
}

std::optional<std::string> app_text_if_row(bool german, std::string_view code, const TextParams& params,
                                           std::string_view unfilled) {
  const CatalogueRow* row = counted_row(app_rows(), code, params);
  if (!row) return std::nullopt;
  auto filled = fill_placeholders(german, german ? row->de : row->en, params, unfilled);
  return filled ? *filled : std::string(unfilled);
}

TextParams collect_notes(std::string_view json_object) {
  TextParams out;
  auto v = json::parse(json_object);
  if (!v || !v->is_object()) return out;
  for (const auto& m : v->members) {
    // The last member with a key decides, whatever its type: if members hold "a" as "1" and then
    // as 3, the erase leaves no "a".
    if (m.value.is_string())
      out[m.key] = m.value.str;
    else
      out.erase(m.key);
  }
  return out;
}

std::string setup_code_text(bool german, std::string_view code, const TextParams& params,
                            std::string_view english) {
  const auto& rows = setup_rows();
  const CatalogueRow* row = counted_row(rows, code, params);
  if (!row) return std::string(english);
  // Points at the caller's map unless a "why" has to be added, which saves a copy. The changed
  // copy is declared outside the branch because it must outlive it.
  const TextParams* use = &params;
  TextParams with_why;
  if (code == "first-task-failed" || code == "first-task-board-unreadable") {
    with_why = params;
    auto task_code = params.find("task_code");
    if (task_code == params.end()) {
      with_why["why"] = std::string(generic_refusal(german));
    } else {
      auto task_params = params.find("task_params");
      TextParams nested =
          task_params == params.end() ? TextParams{} : collect_notes(task_params->second);
      // Overwrites a "why" that the caller passed. If the nested parameters cannot fill the task's
      // row, refusal_text gives the generic sentence here, and the outer text can still be filled.
      with_why["why"] = refusal_text(german, task_code->second, nested);
    }
    use = &with_why;
  }
  auto filled = fill_placeholders(german, german ? row->de : row->en, *use, english);
  return filled ? *filled : std::string(english);
}

}  // namespace qmr::app
