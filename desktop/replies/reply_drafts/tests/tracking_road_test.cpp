// The owed-reply list, the auto-reply second check and the history summary
// on a signed-in owner with the real worker.
#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/local_store/tests/store_fixture.h"
#include "desktop/replies/reply_drafts/history_summary.h"
#include "desktop/replies/reply_drafts/runners.h"
#include "desktop/replies/reply_drafts/second_check.h"
#include "desktop/replies/reply_drafts/suggestion.h"
#include "desktop/replies/reply_drafts/tracking.h"
#include "desktop/sources/source_avatars/display_names.h"
#include "runtime-connections/local_chat.h"
#include "testing/acp_peer.h"
#include "testing/fake_account_service.h"
#include "testing/fake_model_server.h"
#include "testing/setup_skip.h"
#include "testing/temp_folder.h"

namespace ostrel::reply_drafts {
namespace {

using json::Json;
using testing::FakeModelServer;
using namespace std::chrono_literals;

constexpr char kOwner[] = "owner-1";
constexpr char kAutomated[] = "phone:+6580000000";

struct Owner {
  ostrel::testing::FakeAccountService service;
  ostrel::testing::TempFolder data{"owed"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path(), local_store::testing::bin_dir()};

  Owner() {
    t.core->options.reply_service_number = kAutomated;
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
    t.app.state<source_access::SourceAccess>().set_mode("messages", "read_only");
  }

  Json store(Json action) {
    auto result = t.run(local_store::request(t.app, ostrel_account::account_generation(t.app), kOwner, action));
    EXPECT_TRUE(result) << result.error();
    return result ? *result : Json();
  }
};

// Sixty spellings of the automated sender's number, each its own thread.
std::vector<std::string> automated_spellings() {
  std::vector<std::string> out;
  const std::string digits = "6580000000";
  for (unsigned mask = 0; out.size() < 60; ++mask) {
    std::string peer = "+";
    for (std::size_t i = 0; i < digits.size(); ++i) {
      peer += digits[i];
      if (i + 1 < digits.size() && (mask >> i) & 1) peer += ' ';
    }
    out.push_back(peer);
  }
  return out;
}

TEST(OwedListRoad, TheAutomatedSenderIsClosedFiftyAtATimeAndNeverListed) {
  Owner owner;
  const std::int64_t now = now_seconds();
  Json observations = Json::array();
  for (const auto& peer : automated_spellings()) {
    observations.push_back({{"peer", peer}, {"lastInboundAt", now - 7'200}});
  }
  observations.push_back({{"peer", "+6591234567"}, {"lastInboundAt", now - 7'200}});
  Json opened = owner.store({{"command", "observe_replies"}, {"source", "imessage"},
                             {"observations", observations}, {"now", now - 3'600}});
  ASSERT_EQ(opened["opened"], 61) << opened;

  auto listed = owner.t.run(reply_owed_list(owner.t.app, kOwner));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ((*listed)["items"].size(), 1u) << *listed;
  EXPECT_EQ((*listed)["items"][0]["source"], "messages");
  EXPECT_EQ((*listed)["items"][0]["key"], "phone:+6591234567");

  Json remaining = owner.store({{"command", "reply_list"}, {"now", now_seconds()}});
  EXPECT_EQ(remaining["items"].size(), 11u);  // ten automated threads wait for the next list
  listed = owner.t.run(reply_owed_list(owner.t.app, kOwner));
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["items"].size(), 1u);
  EXPECT_EQ(owner.store({{"command", "reply_list"}, {"now", now_seconds()}})["items"].size(), 1u);

  owner.t.app.state<source_access::SourceAccess>().set_mode("messages", "off");
  listed = owner.t.run(reply_owed_list(owner.t.app, kOwner));
  ASSERT_TRUE(listed);
  EXPECT_TRUE((*listed)["items"].empty());
  EXPECT_EQ(owner.store({{"command", "reply_list"}, {"now", now_seconds()}})["items"].size(), 1u);  // not closed
}

// An address book that answers from memory, and counts how often it is read.
struct MemoryBook final : source_avatars::ContactsBook {
  std::string word = "authorized";
  std::string given = "Ada";
  mutable std::atomic<int> reads{0};
  std::string status() const override { return word; }
  std::expected<std::vector<source_avatars::BookContact>, std::string> photos() const override {
    return std::vector<source_avatars::BookContact>{};
  }
  std::expected<std::vector<source_avatars::BookName>, std::string> names() const override {
    ++reads;
    return std::vector<source_avatars::BookName>{{{"+6591234567"}, {}, given, "Lovelace", ""}};
  }
};

// The owner's address book, as the owed list names its people: one book and
// one clock for the test, given back to the program's own at its end.
struct BookAndClock {
  std::shared_ptr<MemoryBook> book = std::make_shared<MemoryBook>();
  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
  BookAndClock() {
    source_avatars::use_name_sources({[book = book] { return book; }, [clock = clock] { return clock->load(); }});
  }
  ~BookAndClock() { source_avatars::use_name_sources({}); }
};

Json owed_item(Owner& owner) {
  auto listed = owner.t.run(reply_owed_list(owner.t.app, kOwner));
  EXPECT_TRUE(listed) << listed.error();
  if (!listed || (*listed)["items"].size() != 1u) {
    ADD_FAILURE() << (listed ? listed->dump() : "");
    return Json();
  }
  return (*listed)["items"][0];
}

// A contact whose saved name is only white space, of any script, counts as
// one without a name: the owed list then asks the address book.
TEST(OwedListRoad, ANameOfUnicodeWhiteSpaceIsBlank) {
  Owner owner;
  BookAndClock names;
  owner.t.app.state<source_access::SourceAccess>().set_mode("contacts", "read_only");
  const std::int64_t now = now_seconds();
  for (Json action : {Json{{"command", "contacts_begin"}, {"as_of", "snap"}, {"started_at", 1}},
                      Json{{"command", "contacts_apply"}, {"as_of", "snap"}, {"cursor", nullptr}, {"next_cursor", nullptr},
                           {"items", {{{"id", "p-ada"}, {"name", "\u00a0\u3000"}}}}, {"fetched_at", 1000}}}) {
    owner.store(std::move(action));
  }
  owner.store({{"command", "observe_replies"}, {"source", "imessage"},
               {"observations", {{{"peer", "+6591234567"}, {"personId", "p-ada"}, {"lastInboundAt", now - 7'200}}}},
               {"now", now - 3'600}});
  Json item = owed_item(owner);
  EXPECT_EQ(item["name"], "\u00a0\u3000") << item;
  EXPECT_EQ(item["contactName"], "Ada Lovelace") << item;
}

// The address book's names are read once for 599 seconds, dropped when the
// owner turns Contacts off, and an empty map after a refusal is kept as well.
TEST(OwedListRoad, TheAddressBookNamesAreReusedForTenMinutesAndForgottenWithAccess) {
  Owner owner;
  BookAndClock names;
  auto& access = owner.t.app.state<source_access::SourceAccess>();
  access.set_mode("contacts", "read_only");
  const std::int64_t now = now_seconds();
  owner.store({{"command", "observe_replies"}, {"source", "imessage"},
               {"observations", {{{"peer", "+6591234567"}, {"lastInboundAt", now - 7'200}}}}, {"now", now - 3'600}});

  EXPECT_EQ(owed_item(owner)["contactName"], "Ada Lovelace");
  EXPECT_EQ(names.book->reads, 1);
  names.book->given = "Augusta";
  *names.clock += 599;
  EXPECT_EQ(owed_item(owner)["contactName"], "Ada Lovelace");  // still the map read 599 seconds ago
  EXPECT_EQ(names.book->reads, 1);
  *names.clock += 1;
  EXPECT_EQ(owed_item(owner)["contactName"], "Augusta Lovelace");
  EXPECT_EQ(names.book->reads, 2);

  // Turned off, no name is left; turned on again, the book is read afresh.
  access.set_mode("contacts", "off");
  EXPECT_FALSE(owed_item(owner).contains("contactName"));
  names.book->given = "Countess";
  access.set_mode("contacts", "read_only");
  EXPECT_EQ(owed_item(owner)["contactName"], "Countess Lovelace");
  EXPECT_EQ(names.book->reads, 3);

  // A refusal gives an empty map, which is kept like any other.
  access.set_mode("contacts", "off");
  owed_item(owner);
  names.book->word = "denied";
  access.set_mode("contacts", "read_only");
  EXPECT_FALSE(owed_item(owner).contains("contactName"));
  names.book->word = "authorized";
  *names.clock += 599;
  EXPECT_FALSE(owed_item(owner).contains("contactName"));
  EXPECT_EQ(names.book->reads, 3);
  *names.clock += 1;
  EXPECT_EQ(owed_item(owner)["contactName"], "Countess Lovelace");
}

TEST(SecondCheckRoad, ItsOwnStopEndsAStalledCheck) {
  Owner owner;
  FakeModelServer model;
  model.stay_silent("/v1/chat/completions");
  auto& state = owner.t.app.state<ReplyDraftState>();
  state.limits.second_check = 300ms;
  state.limits.local = 20s;
  // A draft holding the slot does not block the check.
  ASSERT_TRUE(state.permits.try_lock());
  SlotHold held(state);
  auto started = std::chrono::steady_clock::now();
  auto result = owner.t.run(auto_reply_check(owner.t.app, kOwner, ostrel_account::account_generation(owner.t.app),
                                             "local", std::string("m1"), model.address(), "check this"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kSecondCheckStoppedText);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  FakeModelServer answering;
  answering.stream("/v1/chat/completions",
                   {FakeModelServer::content_event("{\"factual_claim\":false}"), "data: [DONE]\n\n"},
                   FakeModelServer::Framing::UntilClose);
  state.limits.second_check = 20s;
  result = owner.t.run(auto_reply_check(owner.t.app, kOwner, ostrel_account::account_generation(owner.t.app), "local",
                                        std::string("m1"), answering.address(), "check this"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->text, "{\"factual_claim\":false}");

  owner.t.app.state<source_access::SourceAccess>().set_mode("messages", "off");
  result = owner.t.run(auto_reply_check(owner.t.app, kOwner, ostrel_account::account_generation(owner.t.app), "local",
                                        std::string("m1"), answering.address(), "check this"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kTurnOnAccessText);
}

TEST(HistorySummaryRoad, OnlyAPlainAnswerIsASummary) {
  Owner owner;
  ostrel::testing::TempFolder cache{"summary-cache"};
  owner.t.core->options.cache_dir = cache.path();
  std::atomic<bool> cancel{false};
  auto summarize = [&](chat_context::SummaryRequest request) {
    return owner.t.run(ostrel_agent::provider_summary(owner.t.app, request, "summarize", 5s, cancel));
  };

  FakeModelServer plain;
  plain.stream("/v1/chat/completions", {FakeModelServer::content_event("They planned lunch."), "data: [DONE]\n\n"},
               FakeModelServer::Framing::UntilClose);
  chat_context::SummaryRequest local;
  local.runtime = "local";
  local.local = ostrel_agent::LocalTarget{*runtimes::local::Endpoint::parse(plain.address()), "m1"};
  EXPECT_EQ(summarize(local), "They planned lunch.");

  FakeModelServer tool;
  tool.stream("/v1/chat/completions",
              {FakeModelServer::event({{"choices", {{{"delta", {{"content", "x"}, {"tool_calls", {{{"id", "c1"}}}}}}}}}}),
               "data: [DONE]\n\n"},
              FakeModelServer::Framing::UntilClose);
  local.local = ostrel_agent::LocalTarget{*runtimes::local::Endpoint::parse(tool.address()), "m1"};
  EXPECT_EQ(summarize(local), std::nullopt);

  auto& state = owner.t.app.state<ReplyDraftState>();
  state.adapter = [](std::string_view) -> Outcome<std::filesystem::path> {
    return std::unexpected(std::string("Install Claude Code first"));
  };
  chat_context::SummaryRequest runtime;
  runtime.runtime = "claude";
  EXPECT_EQ(summarize(runtime), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(cache.path() / "reply-drafts"));

  if (!ostrel::testing::AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "run scripts/setup for the peer";
  ostrel::testing::AcpPeer peer;
  peer.scenario({{"sessionError", true}});
  state.adapter = [&peer](std::string_view) -> Outcome<std::filesystem::path> { return peer.program("other"); };
  runtime.runtime = "other";
  EXPECT_EQ(summarize(runtime), std::nullopt);
  ASSERT_TRUE(std::filesystem::exists(cache.path() / "reply-drafts"));
  EXPECT_TRUE(std::filesystem::is_empty(cache.path() / "reply-drafts"));
}

// The summariser gives the turn's local model 45 seconds, not the whole of
// its own wait: a silent local server ends the summary after 45 seconds.
TEST(HistorySummaryRoad, ASilentLocalServerHasFortyFiveSeconds) {
  Owner owner;
  attach(owner.t.app);
  FakeModelServer silent;
  silent.stay_silent("/v1/chat/completions");
  std::vector<chat_context::HistoryMessage> history;
  for (int i = 0; i < 6; ++i) history.push_back({i % 2 ? "assistant" : "user", "message " + std::to_string(i)});
  chat_context::SummaryRequest request;
  request.owner = kOwner;
  request.runtime = "local";
  request.history = history;
  request.count = 4;
  request.local = ostrel_agent::LocalTarget{*runtimes::local::Endpoint::parse(silent.address()), "m1"};
  auto& summaries = owner.t.app.state<chat_context::HistorySummaries>();
  std::atomic<bool> cancel{false};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(owner.t.run(chat_context::summarize_history(summaries, request, summaries.provider, cancel)), std::nullopt);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 45s);
  EXPECT_LT(waited, 49s);
}

}  // namespace
}  // namespace ostrel::reply_drafts
