/*
 * Runs the bridge against a fake entry that records its calls and answers at once, so a test can
 * compare what reached the app with what the page got back. `send` collects the replies to one
 * message, and their number counts as much as their text. The page script itself is not run here;
 * addresses and the text of the event script are compared as strings.
 */
#include "app/core/dispatch/page_bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qmr::app {
namespace {

// Records what reached the app and answers as told.
struct FakeEntry : IpcEntry {
  struct Call {
    std::string label, command, args;
  };
  std::vector<Call> calls;
  bool ok = true;
  std::string answer = "null";
  bool reply_twice = false;
  // Replies before it returns, which `send` depends on. The second reply is a success with another
  // value, so it could be told from the first if it got through.
  void call(const std::string& window_label, const std::string& command, const std::string& args_json,
            IpcReply reply) override {
    calls.push_back({window_label, command, args_json});
    reply(ok, answer);
    if (reply_twice) reply(true, "\"again\"");
  }
};

const std::string kPage = "qmrapp://localhost/settings";

std::vector<std::string> send(FakeEntry& entry, const std::string& label, std::string_view uri, std::string_view msg) {
  std::vector<std::string> replies;
  // The lambda holds `replies` by reference, which works because the fake answers during the call;
  // an entry that replied later would write to a vector that is gone.
  receive_page_message(entry, label, uri, msg, [&](std::string r) { replies.push_back(std::move(r)); });
  return replies;
}

TEST(PageBridge, TheWindowIsTheSendersNeverTheMessages) {
  FakeEntry entry;
  entry.answer = "\"en\"";
  // "window" and "label" in the message both claim the main window; neither may change the label
  // that the entry gets. The arguments must arrive as the same text.
  auto replies = send(entry, "settings", kPage,
                      R"({"cmd":"ui_language","args":{"a":[1,2]},"window":"main","label":"main"})");
  ASSERT_EQ(entry.calls.size(), 1u);
  EXPECT_EQ(entry.calls[0].label, "settings");
  EXPECT_EQ(entry.calls[0].command, "ui_language");
  EXPECT_EQ(entry.calls[0].args, R"({"a":[1,2]})");
  EXPECT_EQ(replies, std::vector<std::string>{R"({"ok":true,"value":"en"})"});
}

TEST(PageBridge, ArgumentsDefaultToTheEmptyObjectAndRejectionsCarryTheValue) {
  FakeEntry entry;
  entry.ok = false;
  entry.answer = "\"Command get_snapshot not allowed by ACL\"";
  // The message has no "args" at all. The refusal text is JSON already, so it must appear in the
  // envelope without a second pair of quotes.
  auto replies = send(entry, "settings", kPage, R"({"cmd":"get_snapshot"})");
  ASSERT_EQ(entry.calls.size(), 1u);
  EXPECT_EQ(entry.calls[0].args, "{}");
  EXPECT_EQ(replies[0], R"({"ok":false,"value":"Command get_snapshot not allowed by ACL"})");
}

TEST(PageBridge, RefusedBeforeTheApp) {
  // Each row passes the checks that come before the one it is meant for: the first two fail on the
  // address, the later ones use the app's own page and fail on the message.
  struct Case {
    const char* name;
    std::string uri;
    std::string message;
    std::string reply;
  } cases[] = {
      {"a page of another origin", "https://example.org/", R"({"cmd":"get_settings"})",
       R"({"ok":false,"value":"IPC refused: the page is not the app's own"})"},
      {"a look-alike host", "qmrapp://localhost.example.org/", R"({"cmd":"get_settings"})",
       R"({"ok":false,"value":"IPC refused: the page is not the app's own"})"},
      {"not JSON", kPage, "get_settings", R"({"ok":false,"value":"invalid IPC message: not a JSON object"})"},
      {"an array", kPage, R"(["get_settings"])", R"({"ok":false,"value":"invalid IPC message: not a JSON object"})"},
      {"no command", kPage, R"({"args":{}})", R"({"ok":false,"value":"invalid IPC message: no command name"})"},
      {"a number as command", kPage, R"({"cmd":7})", R"({"ok":false,"value":"invalid IPC message: no command name"})"},
      {"arguments not an object", kPage, R"({"cmd":"get_settings","args":[1]})",
       R"({"ok":false,"value":"invalid IPC message: the arguments are not an object"})"},
  };
  for (const auto& c : cases) {
    // A fresh entry for each row, so `calls` being empty speaks for this row alone.
    FakeEntry entry;
    auto replies = send(entry, "main", c.uri, c.message);
    EXPECT_TRUE(entry.calls.empty()) << c.name;
    EXPECT_EQ(replies, std::vector<std::string>{c.reply}) << c.name;
  }
}

TEST(PageBridge, APageIsAnsweredOnce) {
  FakeEntry entry;
  entry.reply_twice = true;
  // The fake replies twice here; without the bridge's flag there would be two envelopes, one with
  // null and one with "again".
  EXPECT_EQ(send(entry, "main", kPage, R"({"cmd":"get_settings"})").size(), 1u);
}

TEST(PageBridge, SiteAddresses) {
  EXPECT_EQ(site_url("/"), "qmrapp://localhost/index.html");
  EXPECT_EQ(site_url("/settings"), "qmrapp://localhost/settings");
  EXPECT_EQ(site_url("settings"), "qmrapp://localhost/settings");
  for (const char* own : {"qmrapp://localhost/", "qmrapp://localhost/settings?x=1"}) EXPECT_TRUE(is_own_site(own)) << own;
  // The first has the origin but no slash after it. In the second, "localhost" is a user name and
  // the host is "evil"; the '@' stands where the slash must be.
  for (const char* other : {"qmrapp://localhost", "qmrapp://localhost@evil/", "qmrapp://evil/", "file:///etc/passwd",
                            "about:blank", "http://localhost:1420/"}) {
    EXPECT_FALSE(is_own_site(other)) << other;
  }
}

TEST(PageBridge, AnEventPayloadReachesThePageAsDataOnly) {
  // The raw literal shows the script as the page gets it: the payload's own quotes are escaped
  // inside the outer pair.
  EXPECT_EQ(event_script("quillmere://language", "\"de\""),
            R"(window.__QMR_EVENTS__ && window.__QMR_EVENTS__.dispatch("quillmere://language", "\"de\"");)");
  // A payload that would close the call and run code stays inside the string.
  std::string s = event_script("e", "\"\");alert(1);//");
  // This payload is not one JSON value, so in a page `JSON.parse` would throw and no handler would
  // be called.
  EXPECT_EQ(s, R"(window.__QMR_EVENTS__ && window.__QMR_EVENTS__.dispatch("e", "\"\");alert(1);//");)");
}

}  // namespace
}  // namespace qmr::app
