/*
 * Pins the exact sentences of the name checks in English and German, and the escaping of quoted
 * values. A nullopt means that the name is accepted. The wording comes from `app_text`, so a
 * change to those texts has to be made here as well.
 */
#include "app/core/dispatch/names.h"

#include <gtest/gtest.h>

#include "app/core/texts/i18n.h"

namespace qmr::app {
namespace {

TEST(Names, ValidateNameTellsWhatWasWrongInBothLanguages) {
  // The two sides of the limit: 128 bytes pass, 129 are refused.
  const std::string a128(128, 'a');
  const std::string a129(129, 'a');
  std::string umlauts;
  // The letter takes two bytes in UTF-8, so the text has 100 characters but 200 bytes; it is over
  // the limit only because bytes are counted.
  for (int i = 0; i < 100; ++i) umlauts += "\u00e4";
  struct Case {
    std::string value;
    std::string subject;
    std::optional<std::string> en;
    std::optional<std::string> de;
  } cases[] = {
      {"web-app_2.0", "repository", std::nullopt, std::nullopt},
      {"a..b.", "worktree", std::nullopt, std::nullopt},
      {"-dash", "repository", std::nullopt, std::nullopt},
      {a128, "name", std::nullopt, std::nullopt},
      {"", "repository", "repository must not be empty", "Der Projektname darf nicht leer sein"},
      {a129, "worktree", "worktree is too long (129 characters)",
       "Der Worktree ist zu lang (129 Zeichen)"},
      // Counted in bytes, before any character is looked at.
      {umlauts, "role", "role is too long (200 characters)", "Die Rolle ist zu lang (200 Zeichen)"},
      {".hidden", "repository", "repository must not start with a dot: \".hidden\"",
       "Der Projektname darf nicht mit einem Punkt beginnen: \".hidden\""},
      {"my claim", "claim name",
       "claim name contains ' ', which is not allowed \u2014 only letters, digits, '-', '_' and '.'",
       "Der Name der Reservierung enth\u00e4lt ' ', das ist nicht erlaubt \u2013 nur Buchstaben, "
       "Ziffern, \u201e-\u201c, \u201e_\u201c und \u201e.\u201c"},
      {"caf\u00e9", "name",
       "name contains '\u00e9', which is not allowed \u2014 only letters, digits, '-', '_' and '.'",
       "Der Name enth\u00e4lt '\u00e9', das ist nicht erlaubt \u2013 nur Buchstaben, Ziffern, "
       "\u201e-\u201c, \u201e_\u201c und \u201e.\u201c"},
      {"a\nb", "window label",
       "window label contains '\\n', which is not allowed \u2014 only letters, digits, '-', '_' and '.'",
       "Der Fenstername enth\u00e4lt '\\n', das ist nicht erlaubt \u2013 nur Buchstaben, Ziffern, "
       "\u201e-\u201c, \u201e_\u201c und \u201e.\u201c"},
      // A subject outside the table stays as given, in German too.
      {"", "Widget", "Widget must not be empty", "Widget darf nicht leer sein"},
  };
  // Each row runs in both languages, so a name accepted in one and refused in the other would
  // show. The value is printed on failure, since the rows have no names.
  for (const Case& c : cases) {
    EXPECT_EQ(validate_name(false, c.value, c.subject), c.en) << c.value;
    EXPECT_EQ(validate_name(true, c.value, c.subject), c.de) << c.value;
  }
}

TEST(Names, QuotingEscapesWhatCouldHideOrEndTheQuote) {
  // The row with the zero byte gives its length, 8, because a string built from the bare literal
  // would end before that byte. The row with U+200B stands for characters that take no visible
  // space and could hide in a message.
  struct Case {
    std::string value;
    std::string want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("t\tr\rn\nz\0", 8), "\"t\\tr\\rn\\nz\\0\""},
      {"\x7f\u200b", "\"\\u{7f}\\u{200b}\""},
      {"it's", "\"it's\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_value(c.value), c.want);
  // The reverse of the "it's" row above: in apostrophes the apostrophe is escaped and the double
  // quote stays bare.
  EXPECT_EQ(quote_char(U'\''), "'\\''");
  EXPECT_EQ(quote_char(U'"'), "'\"'");
  EXPECT_EQ(quote_char(U'\x1b'), "'\\u{1b}'");
}

TEST(Names, ArgumentsOfQmrMustNotLookLikeOptionsOrCommands) {
  EXPECT_EQ(check_not_dash(false, "web", "worktree"), std::nullopt);
  // `validate_name` accepts a leading dash, as the "-dash" row above shows, so this refusal comes
  // from the step that `check_not_dash` adds.
  EXPECT_EQ(check_not_dash(false, "-rf", "worktree"), "worktree must not start with a dash: \"-rf\"");
  // The dot is refused by `validate_name`, whose message has to come through unchanged.
  EXPECT_EQ(check_not_dash(false, ".x", "worktree"), "worktree must not start with a dot: \".x\"");
  EXPECT_EQ(check_project_name(false, "web"), std::nullopt);
  EXPECT_EQ(check_project_name(false, "listing"), std::nullopt);
  // Stops at the dash step, before the command words are asked; the subject "repository" is set by
  // `check_project_name` itself.
  EXPECT_EQ(check_project_name(false, "--help"), "repository must not start with a dash: \"--help\"");
  // The dash inside is no obstacle to the form checks, so the refusal can only come from the
  // lookup of command words.
  EXPECT_EQ(check_project_name(false, "claim-release"),
            "repository must not be one of quillmere's command words: \"claim-release\"");
  EXPECT_EQ(check_not_dash(true, "-rf", "worktree"),
            "Der Worktree darf nicht mit einem Bindestrich beginnen: \"-rf\"");
  EXPECT_EQ(check_project_name(true, "task"),
            "Der Projektname darf keines der Befehlsw\u00f6rter von quillmere sein: \"task\"");
}

// The table holds "der Projektname" and "ein Testbefehl"; the capital is added on the way out. An
// unknown subject skips that step too and keeps its small first letter.
TEST(Names, GermanSubjects) {
  EXPECT_EQ(name_subject("repository"), "Der Projektname");
  EXPECT_EQ(name_subject("A test command"), "Ein Testbefehl");
  EXPECT_EQ(name_subject("Trunk"), "Der Hauptbranch (Trunk)");
  EXPECT_EQ(name_subject("something else"), "something else");
}

}  // namespace
}  // namespace qmr::app
