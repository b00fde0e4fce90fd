/*
 * Checks the texts in two ways: tables of inputs with exact expected results, and sweeps over the
 * rows of a catalogue in both languages. The sweeps rest on two helpers. names_in reads the
 * placeholder names out of a template, and check_rows compares them with the list the row
 * declares; params_of turns that list into made-up values, so that a test can drop one at a time
 * and expect the fallback. A new row is picked up by the loops without a test of its own, but the
 * fixed row counts for refusals and set-up texts must then change too.
 */
#include "app/core/texts/i18n.h"

#include <gtest/gtest.h>

#include <set>


namespace qmr::app {
namespace {

TEST(FillPlaceholders, FillsEveryPlaceholderOrNothing) {
  // The expected value is optional so that a refused fill (nullopt) stays distinct from a text.
  // The brace cases fix how a name is read: it runs to the first closing brace, so "{a{b}" asks
  // for "a{b", "{}" asks for the empty name, and a closing brace without an opening one is plain
  // text.
  struct Case {
    std::string_view templ;
    TextParams params;
    bool german;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", {}, false, "plain"},
      {"a {x} b {y}", {{"x", "1"}, {"y", "{z}"}}, false, "a 1 b {z}"},  // values never refilled
      {"a {x} b {y}", {{"x", "1"}}, false, std::nullopt},               // never partly filled
      {"open {x", {{"x", "1"}}, false, std::nullopt},
      {"ends {", {}, false, std::nullopt},
      {"only } closes", {}, false, "only } closes"},
      {"{}", {{"", "empty name"}}, false, "empty name"},
      {"{a{b}", {{"a{b", "nested"}}, false, "nested"},
      {"committed: {place} on {branch}", {{"place", "p"}, {"branch", ""}}, false,
       "committed: p on a detached HEAD"},
      {"committed: {place} on {branch}", {{"place", "p"}, {"branch", ""}}, true,
       "committed: p on einem losgelösten HEAD"},
      {"committed: {place} on {branch}", {{"place", "p"}, {"branch", "main"}}, true, "committed: p on main"},
      {"committed: {place} on {branch}", {{"place", "p"}}, false, std::nullopt},
      {"said: {english}", {{"english", "not this"}}, false, "said: the tool's"},
      {"say {x}", {{"x", " spaced \"quoted\" <b> "}}, false, "say  spaced \"quoted\" <b> "},
  };
  // The same English sentence goes into each case, which shows in "said: {english}" that this
  // argument wins over a parameter of that name.
  for (const auto& c : cases)
    EXPECT_EQ(fill_placeholders(c.german, c.templ, c.params, "the tool's"), c.want) << c.templ;
}

TEST(IsGerman, SettingFirstThenTheTwoLetterLanguage) {
  // The cases mark the edges of the rule: only the part before the first separator counts, so
  // "en-DE" is not German although its region is, and "gsw-CH" is not either, because its first
  // part has three letters. An explicit setting wins over the tag in both directions.
  struct Case {
    Language setting;
    std::optional<std::string> preferred;
    bool want;
  } cases[] = {
      {Language::Auto, "de-CH", true},   {Language::Auto, "DE", true},
      {Language::Auto, "de_AT", true},   {Language::Auto, "De-CH", true},
      {Language::Auto, "de-Latn-DE", true}, {Language::Auto, "de", true},
      {Language::Auto, "deu-DE", false}, {Language::Auto, "d", false},
      {Language::Auto, "gsw-CH", false}, {Language::Auto, "en-DE", false},
      {Language::Auto, "", false},       {Language::Auto, std::nullopt, false},
      {Language::En, "de-DE", false},    {Language::De, "en-US", true},
      {Language::De, std::nullopt, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_german(c.setting, c.preferred), c.want) << c.preferred.value_or("(none)");
}

TEST(PreferredLanguage, LanguageListFirstThenTheLocaleVariables) {
  // A null pointer stands for a variable that is not set and "" for one that is set but empty. The
  // case with an empty LANGUAGE needs that difference: it must fall through to LC_ALL and give
  // "de_DE". "C" comes back as an ordinary tag, and is_german later says no to it.
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::optional<std::string> want;
  } cases[] = {
      {"de", "C.UTF-8", nullptr, nullptr, "de"},
      {"de_DE:en", "en_US.UTF-8", nullptr, nullptr, "de_DE"},
      {":de", nullptr, nullptr, nullptr, std::nullopt},
      {"", "de_DE.UTF-8", "en_US", "en_US", "de_DE"},
      {nullptr, nullptr, "de_CH.UTF-8@euro", "en_US", "de_CH"},
      {nullptr, nullptr, nullptr, "C.UTF-8", "C"},
      {nullptr, nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> vars;
    // Null values are left out of the list altogether, so the lookup really meets an absent
    // variable and not an empty one.
    for (auto [name, value] : {std::pair{"LANGUAGE", c.language}, std::pair{"LC_ALL", c.lc_all},
                               std::pair{"LC_MESSAGES", c.lc_messages}, std::pair{"LANG", c.lang}})
      if (value) vars.emplace_back(name, value);
    EXPECT_EQ(preferred_language(AppEnvironment(Environment(vars))), c.want) << (c.language ? c.language : "-");
  }
}

TEST(EnvNonempty, TrimsAndTreatsBlankAsUnset) {
  // Blank text and bytes that are not valid UTF-8 must both come back as unset, while "  alice  "
  // loses only its outer spaces.
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> want;
  } cases[] = {{"  alice  ", "alice"}, {"   ", std::nullopt}, {"\xff\xfe", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> vars;
    if (c.value) vars.emplace_back("QMR_APP_TEST_VALUE", *c.value);
    EXPECT_EQ(AppEnvironment(Environment(vars)).nonempty("QMR_APP_TEST_VALUE"), c.want) << c.value.value_or("(unset)");
  }
}

// The placeholder names a template uses, comma separated and sorted ("english" and the
// set-up rows' own names included).
std::string names_in(std::string_view templ) {
  // A set sorts the names and drops repeats, which is the form the params field has to follow.
  // "{name} is not a project in {folder}" gives "folder,name", though name comes first in the
  // sentence.
  std::set<std::string> names;
  for (std::size_t open = templ.find('{'); open != std::string_view::npos; open = templ.find('{', open + 1)) {
    std::size_t close = templ.find('}', open);
    // This marker equals no row's list of names, so a template with an open brace makes the
    // comparison in check_rows fail visibly.
    if (close == std::string_view::npos) return "<open brace>";
    names.insert(std::string(templ.substr(open + 1, close - open - 1)));
    // Continues after the closing brace, so a second "{" inside a name is not taken for another
    // placeholder. This reads names the way fill_placeholders does.
    open = close;
  }
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

void check_rows(const std::vector<CatalogueRow>& rows) {
  std::set<std::string_view> codes;
  for (const auto& row : rows) {
    // insert reports false in second when the code is already there. Lookup stops at the first
    // match, so a repeated code would hide its later row.
    EXPECT_TRUE(codes.insert(row.code).second) << "twice: " << row.code;
    // Equality works in both directions: a placeholder missing from the list fails, and so does a
    // listed name that the template does not use.
    EXPECT_EQ(names_in(row.en), row.params) << row.code << " (English)";
    EXPECT_EQ(names_in(row.de), row.params) << row.code << " (German)";
    // The conventions: German has no em dash and no straight double quotes.
    EXPECT_EQ(std::string_view(row.de).find("\u2014"), std::string_view::npos) << row.code;
    EXPECT_EQ(std::string_view(row.de).find('"'), std::string_view::npos) << row.code;
    // The counterpart for English, which sets an em dash where the German text has an en dash.
    EXPECT_EQ(std::string_view(row.en).find("\u2013"), std::string_view::npos) << row.code;
  }
}

TEST(RefusalText, EveryRowUsesExactlyItsCodesPlaceholders) {
  check_rows(refusal_rows());
  // Pins the size, so adding or removing a refusal row means changing this number as well.
  EXPECT_EQ(refusal_rows().size(), 54u);
}

// A value for every placeholder a row names.
TextParams params_of(const CatalogueRow& row) {
  // For "folder,name" this gives folder = "<folder>" and name = "<name>". The values hold no
  // brace, so a "{" in a finished text can only come from the template.
  TextParams params;
  std::string_view list = row.params;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string name(list.substr(0, comma));
    // "english" is left out because the filler takes it from its own argument. Dropping it from
    // the params would not make a fill fail, and the tests that remove one name at a time expect a
    // failure.
    if (name != "english") params[name] = "<" + name + ">";
    // The npos test is needed to end the loop: npos + 1 wraps round to 0, and substr(0) would
    // start the same list again.
    list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
  }
  return params;
}

TEST(RefusalText, EveryRowFillsWithItsParametersAndOnlyThem) {
  for (bool german : {false, true}) {
    for (const auto& row : refusal_rows()) {
      TextParams params = params_of(row);
      std::string full = refusal_text(german, row.code, params);
      // A text equal to the generic sentence would mean that the lookup or the fill had failed.
      // The row "refused" is the one for which this is not asked.
      if (row.code != "refused") {
        EXPECT_NE(full, generic_refusal(german)) << row.code;
      }
      EXPECT_EQ(full.find('{'), std::string::npos) << row.code;
      // One missing parameter gives the generic sentence, never a partly filled one.
      for (const auto& [name, value] : params) {
        // Works on a copy, because erasing from the map being looped over would invalidate the
        // loop's position.
        TextParams less = params;
        less.erase(name);
        EXPECT_EQ(refusal_text(german, row.code, less), generic_refusal(german)) << row.code << " without " << name;
      }
      // Parameters the row does not name change nothing.
      TextParams more = params;
      // The filler looks up only the names it meets in the template, so a surplus parameter must
      // leave the text as it was.
      more["unnamed"] = "x";
      EXPECT_EQ(refusal_text(german, row.code, more), full) << row.code;
    }
  }
}

TEST(SetupCodeText, EveryRowFillsWithItsParametersOrGivesTheToolsSentence) {
  const std::string english = "the tool's sentence";
  for (bool german : {false, true}) {
    for (const auto& row : setup_rows()) {
      // These rows are meant to be reached through their base code with a count of "1", which the
      // table of set-up cases below covers.
      if (row.code.find('#') != std::string_view::npos) continue;  // the singular forms
      TextParams params = params_of(row);
      std::string full = setup_code_text(german, row.code, params, english);
      // Holds even for a row that quotes the tool through "{english}", such as "usage", because
      // that row adds words of its own around the sentence.
      EXPECT_NE(full, english) << row.code;
      EXPECT_EQ(full.find("<english>"), std::string::npos) << row.code;
      // For these two codes setup_code_text works out "why" itself, from the generic sentence or
      // the nested refusal. Taking "why" away from the params therefore changes nothing, and no
      // fallback may be expected.
      bool computes_why = row.code == "first-task-failed" || row.code == "first-task-board-unreadable";
      for (const auto& [name, value] : params) {
        if (computes_why && name == "why") continue;
        TextParams less = params;
        less.erase(name);
        EXPECT_EQ(setup_code_text(german, row.code, less, english), english) << row.code << " without " << name;
      }
    }
  }
}

TEST(AppText, EveryRowUsesExactlyItsPlaceholdersAndFillsWithThem) {
  check_rows(app_rows());
  for (bool german : {false, true}) {
    for (const auto& row : app_rows()) {
      TextParams params = params_of(row);
      std::string full = app_text(german, row.code, params);
      // The code is what app_text returns on failure, so a text equal to its code would mean that
      // the row was not found or not filled.
      EXPECT_NE(full, row.code) << row.code;
      EXPECT_EQ(full.find('{'), std::string::npos) << row.code;
      for (const auto& [name, value] : params) {
        TextParams less = params;
        less.erase(name);
        EXPECT_EQ(app_text(german, row.code, less), row.code) << row.code << " without " << name;
      }
    }
  }
  // A value is never filled in again, and a code without a row shows as itself.
  EXPECT_EQ(app_text(false, "could-not-run", {{"program", "{why}"}, {"why", "gone"}}), "could not run {why}: gone");
  EXPECT_EQ(app_text(true, "no-such-text"), "no-such-text");
}

TEST(RefusalText, KnownRowsAndUnknownCodes) {
  // The count is "3", so the plain row is used. It fills the number of waiting changes and cap
  // fills the limit, which is why "3" stands twice in the sentence.
  TextParams cap{{"repo", "shop"}, {"count", "3"}, {"cap", "3"}};
  EXPECT_EQ(refusal_text(false, "open-pr-cap", cap),
            "shop already has 3 changes from agents waiting for review — that is its limit (3) — and a "
            "Developer is already working. Review the waiting changes first, then start another one. The "
            "limit can be changed in AGENTS.md.");
  // The holder's value looks like a placeholder and must appear as it is, which shows that
  // refusals do not fill values again either.
  EXPECT_EQ(refusal_text(true, "task-held-by-another", {{"id", "T1"}, {"holder", "{count}"}}),
            "Aufgabe T1 gehört {count} – nur der Besitzer kann sie freigeben.");
  // Near misses on purpose: another case, a trailing space and an empty code must all miss, since
  // codes are matched exactly. The params would fill the real row, so only the lookup can be the
  // reason for the generic sentence.
  for (std::string_view code : {"no-such-code", "OPEN-PR-CAP", "open-pr-cap ", ""}) {
    EXPECT_EQ(refusal_text(false, code, cap), "quillmere could not do this.") << code;
    EXPECT_EQ(refusal_text(true, code, cap), "quillmere konnte das nicht ausführen.") << code;
  }
}

TEST(RefusalText, ACountOfOneTakesTheSingular) {
  // "01" is a number equal to one but not the text "1", so it must keep the plural row: "DEV has
  // 01 saved changes".
  struct Case {
    bool german;
    std::string_view code;
    std::string count;
    std::string_view starts;
  } cases[] = {
      {false, "drop-unpushed", "1", "DEV has 1 saved change that is not on the online copy yet,"},
      {false, "drop-unpushed", "2", "DEV has 2 saved changes that are not on the online copy yet,"},
      {false, "drop-unpushed", "01", "DEV has 01 saved changes"},
      {true, "drop-unpushed", "1", "DEV hat 1 gesicherte Änderung, die noch nicht in der Online-Kopie ist,"},
      {true, "drop-unpushed", "3", "DEV hat 3 gesicherte Änderungen, die noch nicht in der Online-Kopie sind,"},
      {false, "drop-uncommitted", "1", "DEV has 1 changed file that is not saved in a commit,"},
      {true, "drop-uncommitted", "1", "DEV hat 1 geänderte Datei, die in keinem Commit gesichert ist,"},
      {false, "drop-uncommitted", "4", "DEV has 4 changed files that are not saved in a commit,"},
  };
  for (const Case& c : cases) {
    std::string text = refusal_text(c.german, c.code, {{"label", "DEV"}, {"count", c.count}});
    // Compares only the beginning, where singular and plural differ, so the rest of the sentence
    // can be reworded without touching this test.
    EXPECT_TRUE(text.starts_with(c.starts)) << c.code << " " << c.count << ": " << text;
  }
}

TEST(SetupCodeText, EveryRowUsesExactlyItsCodesPlaceholders) {
  check_rows(setup_rows());
  // Two codes have a singular form; two more say why a project name's tmux session is taken.
  EXPECT_EQ(setup_rows().size(), 158u + 2u + 2u);
}

TEST(SetupCodeText, FallsBackToTheToolsSentence) {
  const std::string_view english = "the tool's own sentence";
  // The cases go through the ways a set-up text can be made. An unknown code gives the tool's
  // sentence, and so does "stack-more" without a count, which finds the plural row but cannot fill
  // it. For the first-task codes a "why" from the caller is replaced. Nested parameters that are
  // not a JSON object come out empty, so the inner refusal turns generic while the outer sentence
  // is still filled.
  struct Case {
    bool german;
    std::string_view code;
    TextParams params;
    std::string want;
  } cases[] = {
      {false, "made-up-by-a-newer-qmr", {{"x", "1"}}, std::string(english)},
      {true, "made-up-by-a-newer-qmr", {}, std::string(english)},
      {true, "usage", {}, "Die Einrichtung hat den Aufruf abgelehnt: the tool's own sentence"},
      {false, "worktree", {{"name", "alpha"}}, "worktree: alpha"},
      {true, "worktree", {{"name", "alpha"}}, "Worktree: alpha"},
      {false, "stack-more", {{"stack", "Rust"}, {"count", "1"}}, "Rust in 1 more place"},
      {true, "stack-more", {{"stack", "Rust"}, {"count", "1"}}, "Rust an 1 weiteren Stelle"},
      {false, "stack-more", {{"stack", "Rust"}, {"count", "01"}}, "Rust in 01 more places"},
      {false, "stack-more", {{"stack", "Rust"}, {"count", "2"}}, "Rust in 2 more places"},
      {false, "stack-more", {{"stack", "Rust"}}, std::string(english)},
      {false, "language-files", {{"name", "Go"}, {"count", "1"}}, "Go, 1 file"},
      {false, "agents-md-committed", {{"branch", ""}}, "committed: AGENTS.md on a detached HEAD"},
      {true, "agents-md-committed", {{"branch", ""}}, "committet: AGENTS.md auf einem losgelösten HEAD"},
      {false, "first-task-failed", {{"why", "the tool's why"}},
       "could not write the first task: quillmere could not do this. — write it yourself under \"New task\" in Tasks."},
      {true, "first-task-failed", {},
       "die erste Aufgabe ließ sich nicht schreiben: quillmere konnte das nicht ausführen. – schreibe sie selbst "
       "unter „Neue Aufgabe“ bei den Aufgaben."},
      {false, "first-task-failed",
       {{"task_code", "task-held-by-another"}, {"task_params", R"({"id":"T7","holder":"dev-1","n":3})"}},
       "could not write the first task: Task T7 is held by dev-1 — only its holder can release it. — write it "
       "yourself under \"New task\" in Tasks."},
      {false, "first-task-board-unreadable",
       {{"task_code", "task-held-by-another"}, {"task_params", "not json"}},
       "no first task: the board could not be read — quillmere could not do this."},
      {false, "first-task-board-unreadable",
       {{"task_code", "task-held-by-another"}, {"task_params", R"(["T7","dev-1"])"}},
       "no first task: the board could not be read — quillmere could not do this."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(setup_code_text(c.german, c.code, c.params, english), c.want) << c.code;
}

TEST(CollectNotes, StringMembersOnly) {
  // The number, the null and the nested object are all left out, and "k" is not lifted up from
  // inside "o". The result is a map, so the order of the members does not matter.
  EXPECT_EQ(collect_notes(R"({"b":"2","a":"1","n":3,"x":null,"o":{"k":"v"}})"),
            (TextParams{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(collect_notes(R"({"a":"1","a":"2"})"), (TextParams{{"a", "2"}}));
  // An array is valid JSON but has no members to collect; the next case is not valid JSON at all.
  // Both give an empty map, not an error, so callers cannot tell them from an object without
  // strings.
  EXPECT_EQ(collect_notes("[1]"), TextParams{});
  EXPECT_EQ(collect_notes("{"), TextParams{});
}

}  // namespace
}  // namespace qmr::app
