#include "desktop/assistant/mercury/mercury_connector.h"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "testing/program_states.h"
#include "testing/fake_mercury.h"
#include "testing/fake_shell.h"

namespace ostrel::mercury {
namespace {

using json::Json;
using ostrel::testing::FakeMercury;
using namespace std::chrono_literals;
using Result = std::expected<Json, std::string>;

struct MercuryApp {
  ostrel::testing::FakeShell shell;
  FakeMercury bank;
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;

  explicit MercuryApp(std::chrono::milliseconds limit = 30s) {
    app::AppOptions options;
    options.mercury_base = bank.address();
    options.mercury_limit = limit;
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    ostrel::testing::register_program_states(core->states);
    app = app::AppHandle(core);
  }
  ~MercuryApp() { core->shut_down(); }

  Result run(boost::asio::awaitable<Result> task) {
    return boost::asio::co_spawn(core->runtime.executor(), std::move(task), boost::asio::use_future).get();
  }
  Result balance(std::string key = "secret-key") { return run(fetch_mercury_balance(app, std::move(key))); }
  Result transactions(std::string key = "secret-key") {
    return run(fetch_mercury_transactions(app, std::move(key)));
  }
};

std::string error_of(const Result& r) { return r ? "" : r.error(); }

constexpr char kTwoAccounts[] =
    R"({"accounts":[{"id":"a","name":"Ops","currentBalance":10.5,"availableBalance":10,"status":"active","type":"mercury"},)"
    R"({"id":"b","name":"Tax","currentBalance":-3,"availableBalance":0,"status":"active","type":"mercury"}]})";

TEST(MercuryConnector, SendsOneGetWithTheKeyAndAnswersTheSum) {
  MercuryApp t;
  t.bank.serve(kAccountsPath, {200, "OK", kTwoAccounts});
  EXPECT_EQ(t.balance().value(), Json(7.5));
  auto heads = t.bank.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET /api/v1/accounts HTTP/1.1\r\n")) << heads[0];
  EXPECT_NE(heads[0].find("Authorization: Bearer secret-key\r\n"), std::string::npos);
  EXPECT_NE(heads[0].find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(heads[0].find("User-Agent: Ostrel-Desktop-App\r\n"), std::string::npos);
}

TEST(MercuryConnector, AnswersTheTransactionsInTheOrderReceived) {
  MercuryApp t;
  t.bank.serve(kTransactionsPath,
               {200, "OK",
                R"({"transactions":[{"id":"2","amount":5,"createdAt":"c","status":"sent"},)"
                R"({"id":"1","amount":-1.5,"createdAt":"c","status":"sent","note":"n"}]})"});
  auto list = t.transactions().value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "2");
  EXPECT_EQ(list[1]["note"], "n");
  EXPECT_EQ(list[1]["kind"], nullptr);
}

TEST(MercuryConnector, RefusalsAndUnreadableAnswersCarryTheBodyWhole) {
  MercuryApp t;
  t.bank.serve(kAccountsPath, {401, "Unauthorized", R"({"errors":{"message":"bad key"}})"});
  EXPECT_EQ(error_of(t.balance()), R"(Mercury API error (401 Unauthorized): {"errors":{"message":"bad key"}})");
  t.bank.serve(kAccountsPath, {200, "OK", "<html>"});
  auto unparsed = error_of(t.balance());
  EXPECT_TRUE(unparsed.starts_with("Parsing error: ")) << unparsed;
  EXPECT_TRUE(unparsed.ends_with(" | Body: <html>")) << unparsed;
  t.bank.serve(kTransactionsPath, {200, "OK", R"({"data":[]})"});
  EXPECT_EQ(error_of(t.transactions()), R"(Parsing error: missing field `transactions` | Body: {"data":[]})");
  t.bank.serve(kAccountsPath, {200, "OK", "{\"accounts\":", false, true});  // the body breaks off
  EXPECT_FALSE(error_of(t.balance()).empty());
  EXPECT_FALSE(error_of(t.balance()).starts_with("Network error: "));
}

TEST(MercuryConnector, AKeyWithALineBreakIsNeverSentButATabIs) {
  MercuryApp t;
  t.bank.serve(kAccountsPath, {200, "OK", R"({"accounts":[]})"});
  for (std::string key : {std::string("key\r\nX-Injected: 1"), std::string("key\n"), std::string("key\r"),
                          std::string("k\0y", 3), std::string("key\x7f")}) {
    EXPECT_EQ(error_of(t.balance(key)), kHeaderValueText);
  }
  EXPECT_TRUE(t.bank.heads().empty());
  // Both go out; the bank refuses them, as they are not its key.
  const std::string refused = std::string("Mercury API error (401 Unauthorized): ") + FakeMercury::kRefusedBody;
  EXPECT_EQ(error_of(t.balance("key\twith tab")), refused);
  EXPECT_EQ(error_of(t.balance("")), refused);
  auto heads = t.bank.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_NE(heads[0].find("Authorization: Bearer key\twith tab\r\n"), std::string::npos);
}

TEST(MercuryConnector, NoAnswerIsANetworkErrorAndAStalledOneEndsAtTheLimit) {
  std::string closed_address;
  {
    FakeMercury gone;
    closed_address = gone.address();
  }
  MercuryApp t(1s);
  t.bank.serve(kAccountsPath, {200, "OK", "", true});
  auto started = std::chrono::steady_clock::now();
  auto stalled = error_of(t.balance());
  EXPECT_TRUE(stalled.starts_with("Network error: ")) << stalled;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  auto refused = get(closed_address + kAccountsPath, "k", 1s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Network error: ")) << refused.error();
}

TEST(MercuryConnector, StatusesAreWrittenWithTheirStandardReason) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599");
}

}  // namespace
}  // namespace ostrel::mercury
