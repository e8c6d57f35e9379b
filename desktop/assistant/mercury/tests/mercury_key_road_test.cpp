// The Mercury key's road through the real back end: the governance page's
// own calls, as it makes them, go to `ostrel-desktop-harness` with the
// in-memory keyring and the stand-in bank, which refuses any key but its
// own. The page never holds the key: it stores it, asks whether one is set,
// fetches without it and removes it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop/assistant/mercury/mercury_connector.h"
#include "desktop/assistant/mercury/mercury_key.h"
#include "testing/fake_mercury.h"
#include "testing/harness_lines.h"
#include "testing/temp_folder.h"

namespace ostrel::mercury {
namespace {

using json::Json;
using ostrel::testing::FakeMercury;

constexpr char kNoService[] = "http://127.0.0.1:9";

Json call(const std::string& command, Json args = Json::object()) {
  return Json{{"command", command}, {"args", std::move(args)}};
}

// The page's load: transactions and balance together, without a key.
std::vector<Json> page_load() { return {call("fetch_mercury_transactions"), call("fetch_mercury_balance")}; }

std::string error_of(const Json& answer) { return answer.value("error", std::string()); }

struct KeyRoad {
  ostrel::testing::TempFolder home{"mercury-key"};
  FakeMercury bank;
  ostrel::testing::HarnessLines harness{home, kNoService, "", {"--mercury", bank.address()}};

  KeyRoad() {
    bank.serve(kAccountsPath,
               {200, "OK",
                R"({"accounts":[{"id":"a","name":"Ops","currentBalance":1200.5,"availableBalance":1200,)"
                R"("status":"active","type":"mercury"}]})"});
    bank.serve(kTransactionsPath,
               {200, "OK", R"({"transactions":[{"id":"t1","amount":-42,"createdAt":"2026-05-02T10:00:00Z",)"
                           R"("status":"sent","counterpartyName":"Wyoming SOS"}]})"});
  }
};

TEST(MercuryKeyRoad, AStoredKeyIsUsedByTheBackEndAndNeverComesBack) {
  KeyRoad r;
  auto before = r.harness.send({call("mercury_api_key", {{"action", "status"}}), call("fetch_mercury_balance"),
                                call("fetch_mercury_transactions", {{"apiKey", nullptr}})});
  EXPECT_EQ(before[0], (Json{{"ok", {{"set", false}}}}));
  EXPECT_EQ(error_of(before[1]), kNoKeyText);
  EXPECT_EQ(error_of(before[2]), kNoKeyText);
  EXPECT_TRUE(r.bank.heads().empty());

  auto stored = r.harness.send({call("mercury_api_key", {{"action", "set"}, {"apiKey", FakeMercury::kKey}}),
                                call("mercury_api_key", {{"action", "status"}})});
  EXPECT_EQ(stored[0], (Json{{"ok", {{"set", true}}}}));
  EXPECT_EQ(stored[1], (Json{{"ok", {{"set", true}}}}));

  auto live = r.harness.send(page_load());
  ASSERT_TRUE(live[0].contains("ok")) << live[0];
  ASSERT_EQ(live[0]["ok"].size(), 1u);
  EXPECT_EQ(live[0]["ok"][0]["counterpartyName"], "Wyoming SOS");
  EXPECT_EQ(live[1], (Json{{"ok", 1200.5}}));
  auto heads = r.bank.heads();
  ASSERT_EQ(heads.size(), 2u);
  for (const auto& head : heads) {
    EXPECT_NE(head.find(std::string("Authorization: Bearer ") + FakeMercury::kKey + "\r\n"), std::string::npos);
  }

  r.harness.finish();
  for (const auto& line : r.harness.others) EXPECT_EQ(json::dump(line).find(FakeMercury::kKey), std::string::npos);
  EXPECT_EQ(r.harness.stderr_text().find(FakeMercury::kKey), std::string::npos);
}

TEST(MercuryKeyRoad, AWrongKeyIsTheBanksRefusalAndARemovedKeySendsNothing) {
  KeyRoad r;
  auto wrong = r.harness.send({call("mercury_api_key", {{"action", "set"}, {"apiKey", "not-the-key"}}),
                               call("fetch_mercury_balance")});
  EXPECT_EQ(wrong[0], (Json{{"ok", {{"set", true}}}}));
  EXPECT_EQ(error_of(wrong[1]), std::string("Mercury API error (401 Unauthorized): ") + FakeMercury::kRefusedBody);
  ASSERT_EQ(r.bank.heads().size(), 1u);

  auto removed = r.harness.send({call("mercury_api_key", {{"action", "remove"}}),
                                 call("mercury_api_key", {{"action", "status"}}),
                                 call("mercury_api_key", {{"action", "remove"}})});
  EXPECT_EQ(removed[0], (Json{{"ok", {{"set", false}}}}));
  EXPECT_EQ(removed[1], (Json{{"ok", {{"set", false}}}}));
  EXPECT_EQ(removed[2], (Json{{"ok", {{"set", false}}}}));
  auto after = r.harness.send(page_load());
  EXPECT_EQ(error_of(after[0]), kNoKeyText);
  EXPECT_EQ(error_of(after[1]), kNoKeyText);
  EXPECT_EQ(r.bank.heads().size(), 1u);
  r.harness.finish();
}

TEST(MercuryKeyRoad, AKeyThatCannotBeSentIsNotStored) {
  KeyRoad r;
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"no key", {{"action", "set"}}, kEmptyKeyText},
      {"empty key", {{"action", "set"}, {"apiKey", ""}}, kEmptyKeyText},
      {"line break", {{"action", "set"}, {"apiKey", "key\r\nX-Injected: 1"}}, kKeyCharactersText},
      {"unknown action", {{"action", "show"}}, ""},
  };
  for (const auto& c : cases) {
    auto answer = r.harness.send({call("mercury_api_key", c.args)});
    ASSERT_TRUE(answer[0].contains("error")) << c.name;
    if (!c.error.empty()) EXPECT_EQ(error_of(answer[0]), c.error) << c.name;
  }
  auto status = r.harness.send({call("mercury_api_key", {{"action", "status"}})});
  EXPECT_EQ(status[0], (Json{{"ok", {{"set", false}}}}));
  r.harness.finish();
}

}  // namespace
}  // namespace ostrel::mercury
