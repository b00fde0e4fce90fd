#include "app/core/tasks/tasks_choices.h"

#include <gtest/gtest.h>


namespace qmr::app {
namespace {

// The choices as one readable text: the lead, the why, then one line per choice with its
// key, label, reversibility and a star when recommended.
std::string describe(const std::optional<ChoicesView>& view) {
  if (!view) return "null";
  std::string out = "lead=" + view->lead + "|why=" + view->why.value_or("-");
  for (const ChoiceView& c : view->choices) {
    out += "|" + c.key + ")" + c.label;
    out += !c.reversible ? "" : *c.reversible ? " [undo]" : " [one-way]";
    if (c.recommended) out += " *";
    EXPECT_EQ(c.answer, "Chosen: " + c.key + " \u2014 " + c.label);
  }
  return out;
}

TEST(TaskChoices, TheGrammar) {
  const std::string long_label(301, 'x');
  const std::string just_fits(300, 'y');
  struct Case {
    std::string note;
    std::string want;
  } cases[] = {
      // Heading, tags in brackets, a recommendation line with its reason; the lead keeps the rest.
      {"Two ways on.\n\n## Options:\nA) Pause the job (can be undone)\nB) Delete the branch (cannot be "
       "undone, recommended)\nRecommended: B \u2014 it is smaller\n\nSay which.",
       "lead=Two ways on.\n\nSay which.|why=it is smaller|B)Delete the branch [one-way] *|A)Pause the job [undo]"},
      {"**Choices**\n1. x\n2) y\n3: z", "lead=|why=-|1)x|2)y|3)z"},
      {"Options to consider\n1. x\n2. y", "null"},
      {"A: x\nOptions\nA: x\nB: y", "null"},
      {"Options\nJ) x\nK) y", "null"},
      // The later heading counts; one inside a fenced block never does.
      {"Options\n1. old\n2. older\nChoices\n1. new\n2. newer\n```\nOptions\n1. a\n2. b\n```",
       "lead=Options\n1. old\n2. older\n```\nOptions\n1. a\n2. b\n```|why=-|1)new|2)newer"},
      {"```\nOptions\n1. a\n2. b\n```", "null"},
      {"Options\nOption 1: x\noption b) y", "lead=|why=-|1)x|B)y"},
      {"Options\nOption A) x\nOption B: y", "null"},
      {"Options\n- first\n* second\n\u2022 third", "lead=|why=-|1)first|2)second|3)third"},
      {"Options\n- first\n-second", "null"},
      {"Options\nA) x\nA) y", "lead=|why=-|1)x|2)y"},
      {"Options\n1. only", "null"},
      {"Options\n1. a\n2. b\n3. c\n4. d\n5. e\n6. f\n7. g\n8. h\n9. i\n10. j", "null"},
      // Indented lines continue an option, blank lines do not end the list, plain text does.
      {"Options\n1. x\n  more of x\n\n2) y\n\tand y\n  B) still y\nAfter the list.",
       "lead=After the list.|why=-|1)x more of x|2)y and y B) still y"},
      {"Options\n1. (recommended)\n2. y", "null"},
      {"Options\n1.\n2. y", "null"},
      {"Options\n1. x (see below)\n2. y [one way; permanent]\n3. z (undoable / irreversible)",
       "lead=|why=-|1)x (see below)|2)y [one-way]|3)z"},
      {"Options\n1. x (can\u2019t be undone)\n2. y (Reversible)", "lead=|why=-|1)x [one-way]|2)y [undo]"},
      // A recommendation holds only when every one names the same choice.
      {"Options\n1. x (recommended)\n2. y (recommended)", "lead=|why=-|1)x|2)y"},
      {"Options\n1. x (recommended)\n2. y\nRecommended: 2", "lead=|why=-|1)x|2)y"},
      {"Options\n1. x\n2. y\nRecommended: 3", "lead=|why=-|1)x|2)y"},
      {"Options\n1. x\n2. y\nRecommendation: Option 2, because it is faster",
       "lead=|why=because it is faster|2)y *|1)x"},
      {"Options\n1. x\n2. y\nRecommended: Both", "lead=|why=-|1)x|2)y"},
      {"**Recommend:** A - it is safe\nOptions\nA) x\nB) y (recommended)", "lead=|why=-|A)x|B)y"},
      {"Options\nA) x (recommended)\nB) y\n_Recommended_: a: first reason\nrecommended: A, second",
       "lead=|why=first reason|A)x *|B)y"},
      {"Options\n1. " + long_label + "\n2. " + just_fits,
       "lead=|why=-|1)" + std::string(300, 'x') + "\u2026|2)" + just_fits},
      {"Pick\r\n\r\n\r\n\r\none\r\nOptions:\r\n1. x\r\n2. y\r\n", "lead=Pick\n\none|why=-|1)x|2)y"},
      {"", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(read_choices(c.note)), c.want) << c.note;
}

TEST(TaskChoices, RecommendationLines) {
  struct Case {
    std::string line;
    bool is;
    std::optional<std::string> key, why;
  } cases[] = {
      {"Recommended: B \u2014 it is smaller", true, "B", "it is smaller"},
      {"**RECOMMENDATION:** option 12. Faster", true, "12", "Faster"},
      {"recommend:c", true, "C", std::nullopt},
      {"Recommended: 2x faster", true, std::nullopt, std::nullopt},
      {"Recommended: B\u00e9", true, std::nullopt, std::nullopt},
      {"Recommended:", true, std::nullopt, std::nullopt},
      {"We recommended: A", false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = read_recommendation(c.line);
    ASSERT_EQ(read.has_value(), c.is) << c.line;
    if (!read) continue;
    EXPECT_EQ(read->key, c.key) << c.line;
    EXPECT_EQ(read->why, c.why) << c.line;
  }
}

WireActor member(std::string role) { return {"host-" + role + "-aaaa", "member", std::move(role)}; }
WireActor person(std::string id) { return {std::move(id), "person", std::nullopt}; }

TEST(TaskChoices, TheQuestionOfAWaitingTask) {
  const std::string asked = "Which?\nOptions\n1. x\n2. y";
  WireShow show;
  show.moves = std::vector<WireMove>{{member("developer"), "waiting-for-person", "  first  "},
                                    {member("developer"), "in-progress", "back"},
                                    {member("developer"), "waiting-for-person", "  stuck on y \n"}};
  show.notes = {{member("reviewer"), "t1", "Older\nOptions\n1. a\n2. b", std::nullopt},
                {person("ann"), "t2", "a person's note is no question", std::nullopt}};
  QuestionView q = find_choices(false, show, {"ann"});
  EXPECT_EQ(q.reason, "stuck on y");
  ASSERT_TRUE(q.note);
  EXPECT_EQ(q.note->who, "reviewer");
  EXPECT_EQ(q.note->text, "Older\nOptions\n1. a\n2. b");
  EXPECT_EQ(describe(q.choices), "lead=Older|why=-|1)a|2)b");

  // A person's "Chosen:" note after the member's answers it; a member's later note asks again.
  show.notes.push_back({person("ann"), "t3", "  Chosen: 1 \u2014 a", std::nullopt});
  q = find_choices(false, show, {"ann"});
  EXPECT_TRUE(q.note);
  EXPECT_FALSE(q.choices);
  show.notes.push_back({member("developer"), "t4", asked, std::nullopt});
  q = find_choices(false, show, {"ann"});
  EXPECT_EQ(q.note->who, "developer");
  EXPECT_EQ(describe(q.choices), "lead=Which?|why=-|1)x|2)y");
  // "chosen:" in another letter case is an ordinary note.
  show.notes.push_back({person("ann"), "t5", "chosen: 2", std::nullopt});
  EXPECT_TRUE(find_choices(false, show, {"ann"}).choices);

  // No reason: the last waiting move has a blank one, or none ever waited.
  show.moves->back().reason = "   ";
  EXPECT_EQ(find_choices(false, show, {}).reason, std::nullopt);
  show.moves->back().reason.reset();
  EXPECT_EQ(find_choices(false, show, {}).reason, std::nullopt);
  show.moves = std::vector<WireMove>{{member("developer"), "Waiting-for-person", "x"}};
  EXPECT_EQ(find_choices(false, show, {}).reason, std::nullopt);

  // Without a member's note there is nothing to choose.
  show.notes = {{person("ann"), "t1", asked, std::nullopt}};
  q = find_choices(false, show, {});
  EXPECT_FALSE(q.note);
  EXPECT_FALSE(q.choices);
}

}  // namespace
}  // namespace qmr::app
