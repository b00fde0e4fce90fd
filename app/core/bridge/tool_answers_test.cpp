// The tool's refusal answers and the texts the app makes of them.
#include "app/core/bridge/tool_answers.h"

#include <gtest/gtest.h>

#include "app/core/texts/i18n.h"

namespace qmr::app {
namespace {

std::string refusal(const std::string& code, const std::string& params, const std::string& text = "tool text") {
  return R"({"refusal":{"code":")" + code + R"(","params":)" + params + R"(,"text":")" + text +
         R"(","details":[],"step":null,"exit":1}})";
}

TEST(AnswerFailure, WordsRefusalsAndHidesRawReasons) {
  struct Case {
    std::string out, err;
    bool german;
    std::string message;
    std::optional<std::string> details;
  } cases[] = {
      {refusal("not-writable", R"({"dir":"/w","reason":"open: Permission denied"})"), "", false,
       "/w cannot be written to, so quillmere cannot set it up. The folder cannot be written to. Check the folder's "
       "permissions (in the file manager: Properties \u2192 Permissions) and try again; nothing was changed.",
       "open: Permission denied"},
      {refusal("link-failed", R"({"dir":"/w","reason":"fatal: Authentication failed"})"), "", false, "tool text",
       "fatal: Authentication failed"},
      {refusal("upload-failed", R"({"reason":"fatal: Authentication failed for x"})"), "", false,
       "No access to the online storage \u2014 it did not accept this computer's sign-in.",
       "fatal: Authentication failed for x"},
      {refusal("upload-failed", R"({"reason":"The requested URL returned error 403 and timed out"})"), "", false,
       "No access to the online storage \u2014 it did not accept this computer's sign-in.",
       "The requested URL returned error 403 and timed out"},
      {refusal("upload-failed", R"({"reason":"403"})"), "", false,
       "Something unexpected went wrong; the details say what.", "403"},
      {refusal("upload-failed", R"({"reason":""})"), "", true,
       "Etwas Unerwartetes ist schiefgegangen; die Details sagen, was.", ""},
      {refusal("upload-failed", R"({"reason":"write error: No space left on device"})"), "", true,
       "Auf dem Datentr\u00e4ger ist kein Platz mehr.", "write error: No space left on device"},
      {refusal("inside-project", R"({"dir":"/w/sub"})"), "", false,
       "/w/sub holds only a project's history, without its files, so quillmere cannot work in it. Choose the folder "
       "where the project's files are; nothing was changed.",
       std::nullopt},
      {refusal("risky-config", R"({"key":"core.fsmonitor"})"), "", false,
       setup_code_text(false, "risky-config", {{"key", "core.fsmonitor"}}, "tool text"), "core.fsmonitor"},
      {R"({"result":"uploaded"})", "\n  \nqmr: the push failed  \nmore", false, "qmr: the push failed", std::nullopt},
      {R"({"refusal":{"code":"x","exit":3000000000}})", "first", false, "first", std::nullopt},
  };
  for (const Case& c : cases) {
    AnswerFailure f = answer_failure_text(c.out, c.err, c.german);
    EXPECT_EQ(f.message, c.message) << c.out;
    EXPECT_EQ(f.details, c.details) << c.out;
  }
}

TEST(AnswerFailure, APasswordInARemotesUrlNeverShows) {
  const std::string reason =
      "fatal: unable to access 'https://ann:s3cret@git.example.com/team/web.git/': could not resolve host";
  AnswerFailure f = answer_failure_text(refusal("upload-failed", "{\"reason\":\"" + reason + "\"}"), "", false);
  ASSERT_TRUE(f.details);
  EXPECT_EQ(*f.details, "fatal: unable to access 'https://***@git.example.com/team/web.git/': could not resolve host");
  EXPECT_EQ(answer_failure_text("", "fatal: 'http://tok@h:8080/p' x", false).message, "fatal: 'http://***@h:8080/p' x");
  EXPECT_EQ(redact_url_credentials("ssh://git@host/a and https://host/b"), "ssh://***@host/a and https://host/b");
  EXPECT_EQ(proposal_failure_text(refusal("zzz", "{}", "see https://u:p@h/x"), "", false), "see https://***@h/x");
}

TEST(ToolAnswers, ReadersAndFirstLines) {
  EXPECT_TRUE(read_run_report("[]"));
  EXPECT_FALSE(read_run_report(R"({"refusal":["c"]})"));
  EXPECT_FALSE(read_answer_refusal(R"({"refusal":null})"));
  EXPECT_FALSE(read_answer_refusal(R"({"outcome":"done"})"));
  EXPECT_FALSE(read_answer_refusal(R"({"refusal":{"code":"c"}} x)"));
  EXPECT_EQ(read_answer_refusal(R"( {"refusal":{"code":"c","step":"labels","exit":23}} )")->code, "c");
  EXPECT_TRUE(record::read_text<UploadAnswer>(R"(["uploaded"])"));
  EXPECT_FALSE(record::read_text<UploadAnswer>(R"(["uploaded","main"])"));
  EXPECT_EQ(first_line("\n  \r\n  word  \nnext"), "word");
  EXPECT_FALSE(first_line(" \n\t\r\n"));
  EXPECT_EQ(proposal_failure_text("", " \n", true), "quillmere konnte f\u00fcr dieses Projekt keinen Vorschlag machen");
}

}  // namespace
}  // namespace qmr::app
