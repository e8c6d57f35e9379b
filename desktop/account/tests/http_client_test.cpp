#include "desktop/account/http_client.h"

#include <gtest/gtest.h>

#include "desktop/account/transports.h"
#include "testing/fake_account_service.h"

namespace ostrel::ostrel_account {
namespace {

using namespace std::chrono_literals;
using Service = ostrel::testing::FakeAccountService;

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

TEST(HttpClient, IsSharedAndNeverFollowsARedirect) {
  ASSERT_TRUE(http());
  EXPECT_EQ(http()->get(), http()->get());
  Service service;
  service.answer("GET", "/moved", {302, "", {{"Location", service.issuer() + "/elsewhere"}}, {}});
  auto answer = (*http())->perform(get(service.issuer() + "/moved"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(answer->header("location"), service.issuer() + "/elsewhere");
  EXPECT_TRUE(service.requests_to("GET", "/elsewhere").empty());
}

TEST(HttpClient, SendsTheBearerTokenAndTheBody) {
  Service service;
  service.answer("PUT", "/doc", Service::json(200, {{"ok", true}}));
  HttpRequest put = get(service.issuer() + "/doc");
  put.method = "PUT";
  put.bearer = "token-1";
  put.content_type = "application/json";
  put.body = SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>("{\"a\":1}"), 7));
  auto answer = (*http())->perform(put);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body.text(), R"({"ok":true})");
  auto seen = service.requests_to("PUT", "/doc");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer token-1");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
}

TEST(HttpClient, ResolvesHostNamesItself) {
  Service service;
  service.answer("GET", "/named", Service::json(200, {{"ok", true}}));
  HttpRequest named = get("http://localhost:" + std::to_string(service.port()) + "/named");
  named.names = ServiceNames{"localhost", std::nullopt};
  auto answer = (*http())->perform(named);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ((*http())->perform(get("https://no-such-host.invalid/x")).error(), HttpFailure::NoAnswer);
}

TEST(HttpClient, TellsATimeOutFromNoAnswer) {
  Service service;
  service.answer("GET", "/slow", {200, "{}", {}, 3s});
  HttpRequest slow = get(service.issuer() + "/slow");
  slow.timeout = 300ms;
  EXPECT_EQ((*http())->perform(slow).error(), HttpFailure::TimedOut);
  EXPECT_EQ((*http())->perform(get("http://127.0.0.1:1/closed")).error(), HttpFailure::NoAnswer);
}

TEST(HttpClient, PlainHttpOnlyToThisComputer) {
  struct Case {
    const char* url;
    bool sendable;
  };
  const Case cases[] = {
      {"https://ostrel.app/api/v1/context", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://localhost:8080/x", true},
      {"http://[::1]:8080/x", true},
      {"http://ostrel.app/api/v1", false},
      {"http://192.168.1.5/x", false},
      {"ftp://127.0.0.1/x", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sendable_url(c.url), c.sendable) << c.url;
  EXPECT_EQ((*http())->perform(get("http://example.com/")).error(), HttpFailure::NoAnswer);
}

TEST(HttpClient, FormsAreEncodedInOrder) {
  EXPECT_EQ(form_encode({{"grant_type", "refresh_token"}, {"token", "a b&c=d/é"}}),
            "grant_type=refresh_token&token=a+b%26c%3Dd%2F%C3%A9");
}

TEST(ReplyFields, RetryAfterIsAPlainNumberOfSeconds) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> seconds;
  };
  const Case cases[] = {
      {"120", 120},
      {"+5", 5},
      {"  7  ", 7},
      {"\t7", 7},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"1\x01", std::nullopt},
  };
  for (const auto& c : cases) {
    HttpResponse r;
    r.headers = {{"Content-Type", "x"}, {"Retry-After", c.value}, {"retry-after", "99"}};
    EXPECT_EQ(retry_after(r), c.seconds) << "'" << c.value << "'";
  }
}

TEST(ReplyFields, TheErrorCodeIsALowerCaseWord) {
  struct Case {
    std::string body;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {R"({"code":"rate_limited"})", "rate_limited"},
      {R"({"code":""})", ""},
      {R"({"code":"Rate_limited"})", std::nullopt},
      {R"({"code":"limit2"})", std::nullopt},
      {R"({"code":")" + std::string(41, 'a') + "\"}", std::nullopt},
      {R"({"code":")" + std::string(40, 'a') + "\"}", std::string(40, 'a')},
      {R"({"code":5})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(error_code(c.body, 1024), c.code) << c.body;
  EXPECT_EQ(error_code(R"({"code":"x"})" + std::string(1100, ' '), 1024), std::nullopt);
}

}  // namespace
}  // namespace ostrel::ostrel_account
