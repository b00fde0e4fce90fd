// The proposal as read from the tool's text and from the page's value, worded in both
// languages and written back as the view.
#include "app/core/setup/setup_proposal.h"

#include <gtest/gtest.h>

#include "app/core/texts/i18n.h"

namespace qmr::app {
namespace {

// The twelve members every proposal has; `tail` adds members after them.
std::string proposal_text(const std::string& tail = "", const std::string& repo_key = "repo") {
  // The `branch` key is left out, so each case that reads also shows that a Nullable key may be
  // missing. A tail must start with its own comma, and `repo_key` lets a case misspell or escape
  // the first key.
  return "{\"" + repo_key + R"(":"web","dir":"/p/web","prerequisites":{"git":true,"gh":false,"tmux":true},)"
         R"("trunk":"main","stack":["Rust"],"tests":["cargo test"],)"
         R"("agents_md":{"path":"/p/web/AGENTS.md","exists":false,"committed":false,"content":"# A\n"},)"
         R"("boundary_given":false,"labels":{"names":["in-progress"],"existing":null},)"
         R"("environment":{"name":"production","slug":null,"exists":null},)"
         R"("worktrees":[{"role":"developer","path":"/p/web/.worktrees/web-developer","branch":"web-developer","exists":false}])" +
         tail + "}";
}

// The closing bracket is left off so that a case can append the Default elements; each use must
// add the "]" itself.
const char* kTwelveArray =
    R"(["web","/p/web",[true,false,true],null,"main",[],[],["/p/web/AGENTS.md",true,true,null],false,[[],null],["production",null,null],[])";

// Each case changes one thing in an otherwise good answer, so the expected message can only come
// from that change.
TEST(ProposalRecord, ReadsOrRefusesTheToolsText) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  } cases[] = {
      {proposal_text(), ""},
      {proposal_text(R"(,"branch":null,"codes":null,"extra":{"a":[1,{"b":null}]})"), ""},
      {proposal_text(R"(,"claude_md_shadows":null)"), "invalid type: null, expected a sequence"},
      {proposal_text("", "Repo"), "missing field `repo`"},
      {proposal_text("", "\\u0072epo"), ""},
      {proposal_text(R"(,"repo":"web")"), "duplicate field `repo`"},
      {proposal_text(R"(,"codes":4294967295)"), ""},
      {proposal_text(R"(,"codes":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
      {proposal_text(R"(,"codes":-1)"), "invalid value: integer `-1`, expected u32"},
      {proposal_text(R"(,"codes":1.0)"), "invalid type: floating point `1.0`, expected u32"},
      {proposal_text(R"(,"provider":{"name":null,"why":"w"})"), "missing field `given`"},
      {proposal_text(R"(,"provider":[])"), "invalid length 0, expected struct ProviderProposal with 5 elements"},
      {proposal_text(R"(,"provider":[null,"w",false])"), ""},
      {proposal_text(R"(,"provider":{"why":"w","given":true,"why_params":null})"), "invalid type: null, expected a map"},
      {proposal_text(R"(,"signing_key":[true])"), "invalid length 1, expected struct SigningKeyProposal with 2 elements"},
      {proposal_text(R"(,"claude_md_shadows":[["CLAUDE.local.md","s"]])"), ""},
      {proposal_text(R"(,"survey":{"found":[],"understood":[],"not_understood":[]})"), "missing field `proposals`"},
      {proposal_text(R"(,"survey":{"understood":[],"not_understood":[]})"), "missing field `found`"},
      {proposal_text(R"(,"survey":{"found":[],"found":[],"understood":[],"not_understood":[],"proposals":[]})"),
       "duplicate field `found`"},
      {proposal_text(R"(,"survey":[[],[],[],[],[]])"), "invalid length 0, expected struct SurveyHistory with 4 elements"},
      {proposal_text(R"(,"survey":[[["x","p"]],[],[],null,[]])"), "invalid length 2, expected struct SurveyFound with 5 elements"},
      {proposal_text(R"(,"survey":[[],[],[],[-1,true,[],[]],[]])"), "invalid value: integer `-1`, expected u64"},
      {proposal_text(R"(,"survey":[[],[],[],[3.0,true,[],[]],[]])"), "invalid type: floating point `3.0`, expected u64"},
      {proposal_text(R"(,"survey":[[{"kind":{"ci":1},"path":"p"}],[],[],null,[]])"), "invalid type: integer `1`, expected unit variant"},
      {proposal_text(R"(,"survey":[[],[],[],null,[["a","t","AGENTS.md",true,[],null,"x"]]])"),
       "invalid length 7, expected struct SurveyProposal with 10 elements"},
      {proposal_text(R"(,"survey":[[],[],[],null,[["a","t","AGENTS.md",true,[],null,"x",null,null,{},1]]])"),
       "trailing characters"},
      {std::string(kTwelveArray) + "]", ""},
      {R"(["web","/p/web",[true,false,true],null,"main",[],[],["/p/web/AGENTS.md",true,true,null],false,[[],null],["production",null,null]])",
       "invalid length 11, expected struct Proposal with 21 elements"},
      {std::string(kTwelveArray) + ",null,null,null,null,null,null,[],null,null,1]", "trailing characters"},
      {proposal_text() + "\n", ""},
      {proposal_text() + "\nqmr: done", "trailing characters"},
  };
  for (const Case& c : cases) {
    std::string trimmed = c.text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    auto read = read_proposal(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << c.text << "\n" << (read ? "" : read.error().text());
    } else {
      // Asserts instead of expecting, because the lines below take the error and there is none if
      // the read succeeded.
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_EQ(read.error().message, c.error) << c.text;
      // Errors from text carry a place. The message is compared without it, so the table does not
      // depend on columns.
      EXPECT_TRUE(read.error().has_position) << c.text;
    }
  }
}

TEST(ProposalRecord, DefaultsAndKindsComeBackInTheView) {
  // Fills all 21 places with awkward values: an unknown kind, a kind in object form, a note given
  // only by its code, and the map key "k" twice. In a map the later value wins, giving "2",
  // whereas a repeated member of a record is an error.
  auto p = read_proposal(std::string(kTwelveArray) +
                         R"(,null,null,null,null,null,null,[],[[{"kind":"spaceship","path":"a","note":null,"note_code":"x"},)"
                         R"({"kind":{"ci":null},"path":".github","note":"n","note_params":{"k":"1","k":"2"}}],[],[],null,[]],0])");
  ASSERT_TRUE(p.ok()) << p.error().text();
  // Comparing the whole text fixes the member order as well as the values. It also shows that
  // codes 0 is written as 0 and not as null, and that a missing code is written out as null.
  EXPECT_EQ(write_proposal_view(*p),
            R"({"repo":"web","dir":"/p/web","prerequisites":{"git":true,"gh":false,"tmux":true},"branch":null,)"
            R"("trunk":"main","stack":[],"tests":[],"agents_md":{"path":"/p/web/AGENTS.md","exists":true,"committed":true,"content":null},)"
            R"("boundary_given":false,"labels":{"names":[],"existing":null},"environment":{"name":"production","slug":null,"exists":null},)"
            R"("worktrees":[],"first_task":null,"link":null,"provider":null,"provider_line":null,"signing_key":null,)"
            R"("claude_md":null,"claude_md_shadows":[],"survey":{"found":[{"kind":"other","path":"a","note":null,)"
            R"("note_code":"x","note_params":{}},{"kind":"ci","path":".github","note":"n","note_code":null,)"
            R"("note_params":{"k":"2"}}],"understood":[],"not_understood":[],"history":null,"proposals":[]},"codes":0})");
  // Texts are escaped as JSON needs and nothing else.
  p->repo = "q\"b\\t\tu\x01 \xc3\xa9/";
  EXPECT_NE(write_proposal_view(*p).find(R"("repo":"q\"b\\t\tu\u0001 é/")"), std::string::npos);
}

TEST(ProposalRecord, ThePagesValueReadsByKeyOrderWithoutPlaces) {
  // Two wrong members: the text reports the first in the text, the value the first by key.
  const std::string text = proposal_text(R"(,"labels":5,"agents_md":5)");
  auto from_text = read_proposal(text);
  ASSERT_FALSE(from_text.ok());
  // The repeated key is refused before its value is judged; otherwise the message would complain
  // about the 5.
  EXPECT_EQ(from_text.error().message, "duplicate field `labels`");
  // Here each key appears once, with `labels` ahead of `agents_md`, which is the reverse of their
  // alphabetical order. That makes the two ways of reading report different members.
  const std::string swapped =
      R"({"labels":5,"agents_md":5,"repo":"w","dir":"d","prerequisites":[true,true,true],"trunk":"m","stack":[],"tests":[],"boundary_given":true,"environment":["p",null,null],"worktrees":[]})";
  auto text_first = read_proposal(swapped);
  ASSERT_FALSE(text_first.ok());
  EXPECT_EQ(text_first.error().message, "invalid type: integer `5`, expected struct Labels");
  auto parsed = json::parse(swapped);
  ASSERT_TRUE(parsed.ok());
  // A parsed value is walked by key, so `agents_md` is met before `labels` although the text had
  // them the other way round.
  auto by_key = record::read_parsed<Proposal>(*parsed);
  ASSERT_FALSE(by_key.ok());
  // Compares text() and not only the message: with no place to report, the two are the same.
  EXPECT_EQ(by_key.error().text(), "invalid type: integer `5`, expected struct AgentsMd");

  auto long_array = json::parse(std::string(kTwelveArray) + ",null,null,null,null,null,null,[],null,null,1]");
  ASSERT_TRUE(long_array.ok());
  auto too_long = record::read_parsed<Proposal>(*long_array);
  ASSERT_FALSE(too_long.ok());
  // 12 elements and 10 more make 22. The text reader calls the surplus trailing characters, but a
  // parsed array knows its length and names it.
  EXPECT_EQ(too_long.error().text(), "invalid length 22, expected fewer elements in array");
}

// Covers a text with a code, one without, and one whose template asks for a parameter that was not
// sent; only the first kind may change.
TEST(ProposalLocalisation, CodedTextsFollowTheLanguageAndKeepTheirCodes) {
  auto p = read_proposal(proposal_text(
      R"(,"provider":{"name":"git","why":"origin is elsewhere","given":false,"why_code":"provider-elsewhere","why_params":{}},)"
      R"("claude_md_shadows":[{"path":"CLAUDE.local.md","sentence":"tool words","code":null,"params":{}},)"
      R"({"path":"/up/CLAUDE.md","sentence":"tool words","code":"shadow-above","params":{}}],)"
      R"("survey":{"found":[],"understood":[{"what":"tool what","evidence":["Cargo.toml"],"code":"stack-at-root","params":{"stack":"Rust"}}],)"
      R"("not_understood":[],"proposals":[]})"));
  ASSERT_TRUE(p.ok()) << p.error().text();
  // Localising changes the proposal in place, so each language starts from its own copy of what
  // the tool said.
  Proposal english = *p;
  localise_proposal(english, false);
  Proposal german = *p;
  localise_proposal(german, true);
  // The "x" is the fallback wording. If the code had no template, the right side would be "x" and
  // the comparison would fail, so the test cannot pass on a missing text.
  EXPECT_EQ(german.provider->why, setup_code_text(true, "provider-elsewhere", {}, "x"));
  // Without this check, a German text that was the same as the English one would go unnoticed.
  EXPECT_NE(german.provider->why, english.provider->why);
  EXPECT_EQ(german.claude_md_shadows[0].sentence, "tool words");  // no code
  EXPECT_EQ(german.claude_md_shadows[1].sentence, "tool words");  // its template lacks `path`
  EXPECT_EQ(german.survey->understood[0].what, setup_code_text(true, "stack-at-root", {{"stack", "Rust"}}, "x"));
  // Evidence has no code of its own and must stay as the tool gave it.
  EXPECT_EQ(german.survey->understood[0].evidence, std::vector<std::string>{"Cargo.toml"});
  EXPECT_EQ(*german.provider->why_code, "provider-elsewhere");

  // The English view handed back and worded in German is the German view.
  auto back = json::parse(write_proposal_view(english));
  ASSERT_TRUE(back.ok());
  // The same reader that takes the page's proposal argument, so the trip is the one the page
  // makes.
  auto again = record::read_parsed<Proposal>(*back);
  ASSERT_TRUE(again.ok()) << again.error().text();
  localise_proposal(*again, true);
  // Equal views mean the English wording lost neither codes nor parameters, which is what lets the
  // page switch languages without asking the tool again.
  EXPECT_EQ(write_proposal_view(*again), write_proposal_view(german));
}

}  // namespace
}  // namespace qmr::app
