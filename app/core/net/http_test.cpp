/*
 * Exercises system_http() against a local server that gives a canned answer and records the
 * requests it received. The helper to() builds the common request with plain http allowed, and the
 * tests vary the fields they are about. Together they pin the header lines sent, the body limit,
 * the protocol rules and the timeout.
 */
#include "app/core/net/http.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/local_http.h"

namespace qmr::app {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;

HttpRequest to(const LocalHttpServer& server, std::size_t body_limit) {
  return HttpRequest{.url = server.base_url() + "/path?q=1",
                     .plain_http = true,
                     .limit = 10s,
                     .body_limit = body_limit};
}

TEST(Http, AnswersStatusAndBodyAndSendsTheRequestsHeaders) {
  LocalHttpServer server({.status = 404, .headers = "", .body = "not here"});
  HttpRequest request = to(server, 100);
  request.headers = {"x-api-key: secret-value", "anthropic-version: 2023-06-01"};
  request.user_agent = "quillmere-app/1.2.3";
  HttpAnswer answer = system_http().get(request);
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.body, "not here");
  EXPECT_FALSE(answer.cut);
  // The streamed text is evaluated only when the check fails, so the empty optional is not read on
  // success.
  EXPECT_FALSE(answer.failure) << *answer.failure;
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string head = server.requests()[0];
  EXPECT_EQ(head.rfind("GET /path?q=1 HTTP/1.1\r\n", 0), 0u) << head;
  for (const char* line : {"x-api-key: secret-value\r\n", "anthropic-version: 2023-06-01\r\n",
                           "User-Agent: quillmere-app/1.2.3\r\n"})
    EXPECT_NE(head.find(line), std::string::npos) << line << " in " << head;
}

TEST(Http, ABodyPastItsLimitEndsTheTransferWithTheStatusKept) {
  LocalHttpServer server({.status = 200, .headers = "", .body = std::string(4096, 'b')});
  struct Case {
    std::size_t limit;
    bool cut;
  } cases[] = {{0, true}, {100, true}, {4096, false}};
  // At 0 and 100 the chunk that crosses the limit is discarded whole, so the body is empty; 4096
  // equals the limit and still fits.
  for (const Case& c : cases) {
    HttpAnswer answer = system_http().get(to(server, c.limit));
    EXPECT_EQ(answer.status, 200) << c.limit;
    EXPECT_EQ(answer.cut, c.cut) << c.limit;
    EXPECT_FALSE(answer.failure) << c.limit << ": " << *answer.failure;
    EXPECT_EQ(answer.body.size(), c.cut ? 0u : 4096u) << c.limit;
  }
}

TEST(Http, PlainHttpOnlyWhenAskedAndRedirectsOnlyToHttps) {
  LocalHttpServer server({.status = 302, .headers = "Location: http://127.0.0.1:9/elsewhere\r\n", .body = ""});
  HttpRequest https_only = to(server, 100);
  https_only.plain_http = false;
  HttpAnswer refused = system_http().get(https_only);
  EXPECT_EQ(refused.status, 0);
  EXPECT_TRUE(refused.failure);
  // libcurl refuses the scheme before connecting, so the server sees nothing.
  EXPECT_TRUE(server.requests().empty());

  // Not followed: the answer is the redirect itself.
  HttpAnswer kept = system_http().get(to(server, 100));
  EXPECT_EQ(kept.status, 302);
  EXPECT_FALSE(kept.failure);

  // Followed, but never to plain http.
  HttpRequest following = to(server, 100);
  following.follow_redirects = true;
  HttpAnswer stopped = system_http().get(following);
  EXPECT_TRUE(stopped.failure);
  // One request each from kept and following; the refused one added none.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(Http, NoAnswerIsAFailureInTheClientsWords) {
  LocalHttpServer server({.headers = "", .body = "", .hold = true});
  HttpRequest held = to(server, 100);
  // The server holds its answer back, so this limit ends the request; the one from to() would take
  // 10 seconds.
  held.limit = 200ms;
  HttpAnswer answer = system_http().get(held);
  EXPECT_EQ(answer.status, 0);
  ASSERT_TRUE(answer.failure);
  // Only the start is compared, because the rest of the message holds the measured time.
  EXPECT_EQ(answer.failure->rfind("Operation timed out after ", 0), 0u) << *answer.failure;
}

}  // namespace
}  // namespace qmr::app
