#pragma once
// The app's message catalogue: its own texts for the tool's refusal codes and set-up
// codes, in English and German, and the one placeholder filling every template of the app
// goes through. The tool's English sentence is never shown for a refusal; a set-up code
// the catalogue does not know shows the tool's sentence unchanged.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/dispatch/environment.h"

namespace qmr::app {

using TextParams = std::map<std::string, std::string>;

// The language setting of settings.json.
enum class Language { Auto, De, En };

// German or not: "de"/"en" decide alone; auto follows the preferred language tag, German
// when the part before the first "-" or "_" is two bytes reading "de" in any letter case.
bool is_german(Language setting, const std::optional<std::string>& preferred);

// The first of the person's preferred languages: the first entry of LANGUAGE (a colon
// list) when that is set, else LC_ALL, LC_MESSAGES, LANG; none when empty or unset.
std::optional<std::string> preferred_language(const AppEnvironment& env);

// "{name}" placeholders filled from `params`; "{english}" is `english`, an empty
// "{branch}" names a detached HEAD. None when a placeholder has no value or a brace is
// left open: a text is never shown partly filled. `german` chooses only the language of
// the detached HEAD's text.
std::optional<std::string> fill_placeholders(bool german, std::string_view templ,
                                             const TextParams& params, std::string_view english);

// The generic sentence for a refusal the app cannot put in its own words.
std::string generic_refusal(bool german);

// The app's sentence for one of the tool's refusal codes, or the generic sentence.
std::string refusal_text(bool german, std::string_view code, const TextParams& params);

// The app's sentence for one of the tool's set-up codes, or `english` (the tool's own
// sentence) when the code is unknown or its template cannot be filled.
std::string setup_code_text(bool german, std::string_view code, const TextParams& params,
                            std::string_view english);

// The string members of a JSON object text, by key (a repeated key takes its later
// value); empty for anything that is not one JSON object.
TextParams collect_notes(std::string_view json_object);

// One row of a catalogue, for the tests that check every row.
struct CatalogueRow {
  std::string_view code;
  std::string_view en;
  std::string_view de;
  std::string_view params;  // the placeholders the row uses, comma separated, sorted
};
const std::vector<CatalogueRow>& refusal_rows();
// The set-up rows; the two singular forms come under the codes "stack-more#1" and
// "language-files#1".
const std::vector<CatalogueRow>& setup_rows();

// The app's own texts (its refusals, labels and notices), one row per text, by room.
const std::vector<CatalogueRow>& app_rows();

// The app's own text `code` in the language, its "{name}" placeholders filled from
// `params` (values are never refilled). A code without a row, or a row its call cannot
// fill, is a slip the catalogue tests look for; it shows as the code itself. A "{count}"
// of one takes the row "<code>#1" when there is one.
std::string app_text(bool german, std::string_view code, const TextParams& params = {});

// app_text for a code that may have no row (none then); a row its call cannot fill gives
// `unfilled`, the sentence the text stands in for.
std::optional<std::string> app_text_if_row(bool german, std::string_view code, const TextParams& params,
                                           std::string_view unfilled);

}  // namespace qmr::app
