// The Telegram line protocol: the lines the desktop writes, the checks of
// each helper line (the first failing check decides the code), how a run
// classifies accepted lines, and how sign-in moves from step to step.
#include <gtest/gtest.h>

#include "desktop/sources/telegram_helper/telegram_protocol.h"

namespace {

using namespace ostrel::telegram_helper;
using ostrel::json::Json;
namespace hs = ostrel::helper_supervisor;

const std::string kKey(64, 'a');
const std::string kHash(32, 'b');
const std::string kId = "0b5e4a9c-1d2f-4e3a-9b8c-7d6e5f4a3b2c";

Secrets secrets() { return Secrets(kKey, kHash, 12345); }

std::string code_of(const Json& line) {
  auto result = validate_line(ostrel::json::dump(line));
  return result ? "ok" : result.error();
}

Json peers(int count, bool reset, int first = 1) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back({{"id", std::to_string(first + i)}, {"name", "P"}});
  return Json{{"type", "peers"}, {"reset", reset}, {"peers", list}};
}

TEST(TelegramProtocol, Hello) {
  Json caps{{"receive", true}, {"history", true}, {"login", true}, {"send", true}, {"media", true}};
  TelegramRun run(Mode::Start, secrets(), 0);
  EXPECT_TRUE(run.validate_hello(R"({ "capabilities":{"media":true,"send":true,"login":true,"history":true,"receive":true},"protocol":1,"type":"hello"})"));
  EXPECT_EQ(run.validate_hello("{").error(), "not_json");
  Json extra = caps;
  extra["voice"] = true;
  Json off = caps;
  off["send"] = false;
  for (const auto& hello : {Json{{"type", "hello"}, {"protocol", 1}, {"capabilities", extra}},
                            Json{{"type", "hello"}, {"protocol", 1}, {"capabilities", off}}}) {
    EXPECT_EQ(run.validate_hello(ostrel::json::dump(hello)).error(), "bad_hello");
  }
  EXPECT_EQ(run.validate_hello(R"({"type":"hello","protocol":1.0,"capabilities":{"receive":true,"history":true,"login":true,"send":true,"media":true}})").error(),
            "bad_hello");
}

TEST(TelegramProtocol, OpeningLines) {
  EXPECT_EQ(opening_line(Mode::Login, secrets(), true, 99),
            R"({"apiHash":")" + kHash + R"(","apiId":12345,"key":")" + kKey + R"(","protocol":1,"type":"login"})" "\n");
  EXPECT_EQ(opening_line(Mode::Start, secrets(), true, 99),
            R"({"apiHash":")" + kHash + R"(","apiId":12345,"historyFrom":99,"key":")" + kKey +
                R"(","protocol":1,"send":true,"type":"start"})" "\n");
  EXPECT_EQ(opening_line(Mode::Start, secrets(), false, 5).find("send"), std::string::npos);
  EXPECT_EQ(precheck(Secrets(std::string(64, 'A'), kHash, 1)), "store_key");
  EXPECT_EQ(precheck(Secrets(kKey, kHash, 0)), "credentials_missing");
  EXPECT_EQ(precheck(Secrets(kKey, std::string(31, 'b'), 1)), "credentials_missing");
  EXPECT_EQ(precheck(secrets()), std::nullopt);
}

TEST(TelegramProtocol, HelperLineChecks) {
  struct Case {
    Json line;
    const char* code;
  };
  Json ready{{"type", "download_result"}, {"id", kId}, {"state", "ready"}, {"mime", "image/png"}, {"bytes", 3},
             {"sha256", std::string(64, 'c')}, {"file", "media/" + std::string(64, 'c') + ".png"}};
  auto change = [](Json line, const char* key, Json value) {
    line[key] = std::move(value);
    return line;
  };
  Json ok_view{{"type", "view_result"}, {"id", kId}, {"state", "ok"}, {"more", false}, {"messages", Json::array()}};
  for (int i = 0; i < 101; ++i) ok_view["messages"].push_back({{"id", "1"}, {"direction", "in"}, {"sentAt", "2024-01-01T00:00:00Z"}, {"text", "x"}});
  std::vector<Case> cases = {
      {Json::array(), "not_object"},
      {Json{{"state", "connected"}}, "missing_field"},
      {Json{{"type", 1}}, "bad_type"},
      {Json{{"type", "hello"}}, "unknown_type"},
      {Json{{"type", "status"}, {"state", "connecting"}, {"account", "5"}}, "bad_account"},
      {Json{{"type", "status"}, {"state", "connected"}, {"account", "05"}}, "bad_account"},
      {Json{{"type", "status"}, {"state", "connected"}, {"account", "5"}}, "ok"},
      {Json{{"type", "status"}, {"state", "Connected"}}, "unknown_value"},
      {Json{{"type", "login"}, {"state", "code_sent"}}, "bad_shape"},
      {Json{{"type", "login"}, {"state", "code_sent"}, {"via", "sms"}, {"hint", "x"}}, "bad_shape"},
      {Json{{"type", "login"}, {"state", "password_required"}, {"hint", ""}}, "bad_hint"},
      {Json{{"type", "login"}, {"state", "password_required"}, {"hint", "pet"}}, "ok"},
      {Json{{"type", "login"}, {"state", "failed"}, {"code", "code_invalid"}}, "ok"},
      {Json{{"type", "history"}, {"conversations", 1}, {"messages", 1}}, "bad_type"},
      {Json{{"type", "history"}, {"conversations", 4294967296ULL}, {"messages", 1}, {"done", true}}, "ok"},
      {Json{{"type", "history"}, {"conversations", 4294967297ULL}, {"messages", 1}, {"done", true}}, "bad_number"},
      {peers(501, true), "too_many"},
      {Json{{"type", "peers"}, {"reset", true}, {"peers", {{{"id", "1"}, {"name", ""}}}}}, "ok"},
      {Json{{"type", "peers"}, {"reset", true}, {"peers", {{{"id", "1"}, {"name", "a"}, {"lastAt", 946684799}}}}}, "bad_time"},
      {Json{{"type", "peers"}, {"reset", true}, {"peers", {{{"id", "1"}, {"name", "a"}, {"lastAt", 946684800}}}}}, "ok"},
      {Json{{"type", "peers"}, {"reset", true}, {"peers", {{{"id", "1"}, {"name", "a"}, {"lastAt", nullptr}}}}}, "ok"},
      {Json{{"type", "peers"}, {"reset", true}, {"peers", {{{"id", "1"}, {"name", "a"}, {"lastAt", 1e9}}}}}, "bad_time"},
      {Json{{"type", "peers"}, {"reset", true}, {"peers", {{{"id", "1"}, {"name", "a"}, {"phone", "+1234567"}}}}}, "ok"},
      {Json{{"type", "peers"}, {"reset", true}, {"peers", {{{"id", "1"}, {"name", "a"}, {"phone", "+123456"}}}}}, "bad_phone"},
      {Json{{"type", "stats"}, {"emitted", 1}, {"skipped", {{"bot", 2}}}}, "ok"},
      {Json{{"type", "stats"}, {"emitted", 1}, {"skipped", {{"bots", 2}}}}, "unknown_value"},
      {Json{{"type", "stats"}, {"emitted", 1}, {"skipped", {{"bot", -1}}}}, "bad_number"},
      {Json{{"type", "error"}, {"code", "store_key"}}, "ok"},
      {Json{{"type", "send_result"}, {"id", kId}, {"state", "not_started"}, {"messageId", "5"}}, "bad_id"},
      {Json{{"type", "send_result"}, {"id", kId}, {"state", "submitted"}, {"messageId", "5"}}, "ok"},
      {ready, "ok"},
      {change(ready, "reason", "expired"), "bad_shape"},
      {change(ready, "bytes", 0), "bad_number"},
      {change(ready, "file", "media/" + std::string(64, 'c') + ".PNG"), "bad_path"},
      {change(ready, "sha256", std::string(64, 'C')), "bad_hash"},
      {Json{{"type", "download_result"}, {"id", kId}, {"state", "retry"}, {"mime", "image/png"}}, "unexpected_field"},
      {Json{{"type", "view_result"}, {"id", kId}, {"state", "busy"}, {"more", false}}, "unexpected_field"},
      {Json{{"type", "view_result"}, {"id", kId}, {"state", "busy"}}, "ok"},
      {ok_view, "too_many"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(c.line), c.code) << ostrel::json::dump(c.line).substr(0, 200);
  EXPECT_EQ(validate_line(std::string(262145, ' ')).error(), "too_long");
  EXPECT_EQ(validate_line("{} x").error(), "not_json");
}

TEST(TelegramProtocol, LoginInputsFollowTheStep) {
  TelegramRun run(Mode::Login, secrets(), 0);
  EXPECT_EQ(*run.input_line(login_input(LoginStep::Code, "12345")), std::nullopt);  // waits for the phone
  EXPECT_EQ(*run.input_line(login_input(LoginStep::Phone, "+1234567")), std::nullopt);  // too short to sign in
  EXPECT_EQ(**run.input_line(login_input(LoginStep::Phone, "+12345678")), "{\"type\":\"phone\",\"phone\":\"+12345678\"}\n");
  EXPECT_EQ(run.login_step(), LoginStep::None);
  run.classify(*validate_line(R"({"type":"login","state":"code_sent","via":"app"})"));
  EXPECT_EQ(run.login_step(), LoginStep::Code);
  EXPECT_EQ(*run.input_line(login_input(LoginStep::Phone, "+12345678")), std::nullopt);
  EXPECT_EQ(**run.input_line(login_input(LoginStep::Code, "12345")), "{\"type\":\"code\",\"code\":\"12345\"}\n");
  EXPECT_EQ(run.login_step(), LoginStep::None);
  run.classify(*validate_line(R"({"type":"login","state":"failed","code":"network"})"));
  EXPECT_EQ(run.login_step(), LoginStep::Code);
  run.classify(*validate_line(R"({"type":"login","state":"authorized"})"));
  EXPECT_TRUE(run.authorized());
  EXPECT_EQ(run.login_step(), LoginStep::None);
  // Requests belong to start runs only.
  EXPECT_EQ(*run.input_line(view_request(kId, "42", "0")), std::nullopt);
}

TEST(TelegramProtocol, NextStep) {
  EXPECT_EQ(next_step("failed", "network", LoginStep::Password), LoginStep::Password);
  EXPECT_EQ(next_step("failed", std::nullopt, LoginStep::Code), LoginStep::Code);
  EXPECT_EQ(next_step("code_sent", std::nullopt, LoginStep::Password), LoginStep::Code);
  EXPECT_EQ(next_step("failed", "timeout", LoginStep::Code), LoginStep::None);
  EXPECT_EQ(next_step("failed", "phone_banned", LoginStep::Code), LoginStep::Phone);
  EXPECT_EQ(next_step("failed", "password_invalid", LoginStep::Code), LoginStep::Password);
}

TEST(TelegramProtocol, RequestsAndSends) {
  TelegramRun run(Mode::Start, secrets(), 0);
  EXPECT_EQ(**run.input_line(view_request(kId, "42", "0")),
            R"({"before":"0","id":")" + kId + R"(","peer":"42","type":"view"})" "\n");
  EXPECT_EQ(*run.input_line(download_request(kId, "42", "0")), std::nullopt);
  EXPECT_EQ(**run.input_line(download_request(kId, "42", "9")),
            R"({"id":")" + kId + R"(","msg":"9","peer":"42","type":"download"})" "\n");
  EXPECT_EQ(*run.input_line(login_input(LoginStep::Phone, "+12345678")), std::nullopt);
  auto send = [&](std::string to, std::string text) {
    return run.valid_send(hs::SendRequest{kId, std::move(to), std::move(text), nullptr});
  };
  EXPECT_TRUE(send("42", "hello"));
  EXPECT_FALSE(send("042", "hello"));
  EXPECT_FALSE(send("42", " \n "));
  EXPECT_FALSE(send("42", std::string(8001, 'a')));
  EXPECT_FALSE(send("42", std::string("a\0b", 3)));
}

TEST(TelegramProtocol, Classification) {
  TelegramRun start(Mode::Start, secrets(), 0);
  auto message = *validate_line(
      R"({"type":"message","seq":1,"kind":"delete","peer":"42","id":"3","revision":1,"observedAt":"2024-01-01T00:00:00Z","provenance":"live"})");
  auto delivered = std::get<hs::MessageEvent>(start.classify(message));
  EXPECT_EQ(delivered.seq, 1u);
  EXPECT_EQ(delivered.row["peer"], "telegram:user:42");
  auto status = std::get<hs::StatusEvent>(start.classify(*validate_line(R"({"type":"status","state":"connected","account":"77"})")));
  EXPECT_EQ(status.account, "77");
  EXPECT_EQ(status.connected, true);
  EXPECT_TRUE(std::holds_alternative<hs::Violation>(start.classify(*validate_line(R"({"type":"login","state":"authorized"})"))));
  // Eleven lines of 500 peers end the run at the eleventh; a reset starts the count again.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(std::holds_alternative<hs::Violation>(start.classify(peers(500, false, i * 500 + 1))));
  EXPECT_TRUE(std::holds_alternative<hs::Violation>(start.classify(peers(500, false))));
  EXPECT_FALSE(std::holds_alternative<hs::Violation>(start.classify(peers(500, true))));

  TelegramRun logout(Mode::Logout, secrets(), 0);
  EXPECT_TRUE(std::holds_alternative<hs::Violation>(logout.classify(message)));
  EXPECT_TRUE(std::holds_alternative<hs::Violation>(logout.classify(*validate_line(R"({"type":"status","state":"connected","account":"77"})"))));
  logout.classify(*validate_line(R"({"type":"status","state":"logged_out"})"));
  EXPECT_TRUE(logout.logged_out());
  EXPECT_EQ(account_hash("77").size(), 64u);
  EXPECT_NE(account_hash("77"), account_hash("78"));
}

}  // namespace
