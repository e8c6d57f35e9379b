#include "desktop/assistant/mercury/mercury_answers.h"

#include <gtest/gtest.h>

namespace ostrel::mercury {
namespace {

using json::Json;

std::string account(const std::string& balance, const std::string& extra = "") {
  return R"({"id":"a","name":"Checking","currentBalance":)" + balance +
         R"(,"availableBalance":1,"status":"active","type":"mercury")" + extra + "}";
}

TEST(MercuryAccounts, TheBalanceIsTheSumOfTheCurrentBalances) {
  auto accounts = read_accounts(R"({"accounts":[)" + account("10.5") + "," + account("-3") + "]}");
  ASSERT_TRUE(accounts);
  EXPECT_EQ(total_balance(*accounts), 7.5);
  EXPECT_EQ(total_balance(read_accounts(R"({"accounts":[],"page":{}})").value()), 0);
  EXPECT_EQ(total_balance(read_accounts(R"({"accounts":[)" + account("2", R"(,"kind":{"x":[1]})") + "]}").value()), 2);
}

TEST(MercuryAccounts, AnyMissingOrMistypedFieldFailsTheWholeList) {
  const char* cases[] = {
      R"({"accounts":[{"id":"a","name":"n","currentBalance":1,"status":"s","type":"t"}]})",
      R"({"accounts":[{"id":"a","name":"n","currentBalance":"1","availableBalance":1,"status":"s","type":"t"}]})",
      R"({"accounts":[{"id":1,"name":"n","currentBalance":1,"availableBalance":1,"status":"s","type":"t"}]})",
      R"({"accounts":[{"id":"a","name":null,"currentBalance":1,"availableBalance":1,"status":"s","type":"t"}]})",
      R"({"accounts":[1]})",
      R"({"accounts":{}})",
      R"({"account":[]})",
      R"([])",
      R"(not json)",
      "",
  };
  for (const char* body : cases) EXPECT_FALSE(read_accounts(body)) << body;
  EXPECT_EQ(read_accounts(R"({"account":[]})").error(), "missing field `accounts`");
  EXPECT_EQ(read_accounts(cases[0]).error(), "accounts[0]: missing field `availableBalance`");
}

TEST(MercuryTransactions, MissingOptionalFieldsBecomeNullInTheirOrder) {
  auto list = read_transactions(
      R"({"total":2,"transactions":[)"
      R"({"id":"t1","amount":-12.25,"createdAt":"2024-01-02T00:00:00Z","status":"sent","other":1},)"
      R"({"id":"t2","amount":100,"postedAt":"2024-01-03","createdAt":"c","status":"pending",)"
      R"("bankDescription":"b","counterpartyName":"Acme","note":null,"kind":"externalTransfer"}]})");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(to_json((*list)[0]), (Json{{"id", "t1"}, {"amount", -12.25}, {"postedAt", nullptr},
                                       {"createdAt", "2024-01-02T00:00:00Z"}, {"status", "sent"},
                                       {"bankDescription", nullptr}, {"counterpartyName", nullptr},
                                       {"note", nullptr}, {"kind", nullptr}}));
  EXPECT_EQ(to_json((*list)[1])["counterpartyName"], "Acme");
  EXPECT_EQ(to_json((*list)[1])["amount"], 100.0);
}

TEST(MercuryTransactions, ARequiredFieldMissingOrAnOptionalOneMistypedFailsTheList) {
  const char* cases[] = {
      R"({"transactions":[{"id":"t","createdAt":"c","status":"s"}]})",
      R"({"transactions":[{"id":"t","amount":1,"status":"s"}]})",
      R"({"transactions":[{"id":"t","amount":1,"createdAt":"c","status":"s","note":5}]})",
      R"({"transactions":null})",
  };
  for (const char* body : cases) EXPECT_FALSE(read_transactions(body)) << body;
  EXPECT_EQ(read_transactions(cases[0]).error(), "transactions[0]: missing field `amount`");
}

}  // namespace
}  // namespace ostrel::mercury
