// Contact links driven through the command harness as the interface drives
// them: the real back end, the real worker and the people tools of a fake
// account service. Contacts are put into the local mirror directly through
// the worker, as a finished contact sync leaves them.
#include <map>

#include <gtest/gtest.h>

#include "desktop/people/contact_links/peer_link_sync.h"
#include "desktop/data/tests/signed_in_harness.h"
#include "testing/fake_people_links.h"

namespace ostrel::contact_links {
namespace {

using json::Json;
using ostrel::testing::FakePeopleLinks;
using ostrel::testing::TempFolder;
using namespace ostrel_data::testing;

constexpr char kAda[] = "8a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kPeer[] = "+15550001";
constexpr char kInstagramId[] = "17841400000000001";

// What one harness run answered after its account status, apart from its events.
struct Run {
  std::vector<Json> answers, events;
};

Run run(const fs::path& data, const Service& service, std::vector<Json> commands) {
  // The interface asks for the account status first, which loads the sign-in.
  commands.insert(commands.begin(), Json{{"command", "ostrel_account_status"}});
  Run out;
  for (auto& line : run_signed_in(data, service, commands)) {
    (line.contains("event") ? out.events : out.answers).push_back(line);
  }
  if (!out.answers.empty()) out.answers.erase(out.answers.begin());
  return out;
}

void add_contact(const fs::path& data, const std::string& id, const std::string& name) {
  worker(data, {{"command", "contact_upsert"}, {"person", {{"id", id}, {"name", name}}}});
}

Json link(std::string operation, std::optional<std::string> person = std::nullopt) {
  Json args = {{"expectedOwner", kOwner}, {"source", "messages"}, {"peer", kPeer}, {"operation", std::move(operation)}};
  if (person) args["personId"] = *person;
  return command("sync_peer_contact_link", std::move(args));
}

Json instagram(std::string operation, std::optional<std::string> person = std::nullopt) {
  Json args = {{"expectedOwner", kOwner}, {"instagramId", kInstagramId}, {"username", " @@Ada.Codes "},
               {"operation", std::move(operation)}};
  if (person) args["personId"] = *person;
  return command("sync_instagram_contact_link", std::move(args));
}

const Json read_link = command("peer_contact_link", {{"expectedOwner", kOwner}, {"source", "messages"}, {"peer", kPeer}});

TEST(ContactLinkRoad, ASaveWritesTheCloudThenThisComputerAndAnUnlinkRemovesBoth) {
  TempFolder data{"links"};
  Service service;
  FakePeopleLinks people(service);
  people.add_person(kAda, {.name = "Ada Lovelace"});
  ASSERT_TRUE(run(data.path(), service, {read_link}).answers.at(0).contains("ok"));
  add_contact(data.path(), kAda, "Ada Lovelace");

  auto saved = run(data.path(), service, {link("save", kAda), read_link, link("unlink"), read_link});
  ASSERT_EQ(saved.answers.size(), 4u);
  const Json& result = saved.answers[0]["ok"];
  ASSERT_TRUE(result.is_object()) << saved.answers[0];
  EXPECT_EQ(result["linkKey"], "phone:+15550001");
  EXPECT_EQ(result["link"]["personId"], kAda);
  EXPECT_EQ(result["sync"]["personId"], kAda);
  EXPECT_EQ(result["sync"]["pending"], nullptr);
  const Json account_id = result["sync"]["accountId"];
  EXPECT_EQ(saved.answers[1]["ok"]["link"]["personId"], kAda) << "the local link stays";
  EXPECT_EQ(saved.answers[1]["ok"]["sync"], result["sync"]);

  auto set = people.calls_to("set_person_account");
  ASSERT_EQ(set.size(), 1u);
  Json arguments = set[0]["arguments"];
  EXPECT_EQ(arguments["request_id"], set[0]["id"]);
  arguments.erase("request_id");
  EXPECT_EQ(arguments, Json({{"person_id", kAda}, {"platform", "other"}, {"kind", "personal"},
                             {"handle", kPeer}, {"label", "iMessage"}}));

  const Json& removed = saved.answers[2]["ok"];
  ASSERT_TRUE(removed.is_object()) << saved.answers[2];
  EXPECT_EQ(removed["link"], nullptr);
  EXPECT_EQ(removed["sync"], Json::object());
  auto remove = people.calls_to("remove_person_account");
  ASSERT_EQ(remove.size(), 1u);
  EXPECT_EQ(remove[0]["arguments"]["account_id"], account_id);
  EXPECT_TRUE(people.person(kAda).accounts.empty());
  EXPECT_EQ(saved.answers[3]["ok"]["link"], nullptr);

  ASSERT_EQ(saved.events.size(), 2u) << "one change event per completed change";
  for (const auto& event : saved.events) {
    EXPECT_EQ(event["event"], "ostrel-contacts-changed");
    EXPECT_EQ(event["payload"], Json({{"owner", kOwner}}));
  }
}

TEST(ContactLinkRoad, ASavedLinkRelinksTheArchivedThreadsOfItsConversation) {
  TempFolder data{"links-relink"};
  Service service;
  FakePeopleLinks people(service);
  people.add_person(kAda, {.name = "Ada Lovelace"});
  ASSERT_TRUE(run(data.path(), service, {read_link}).answers.at(0).contains("ok"));
  add_contact(data.path(), kAda, "Ada Lovelace");
  // One message of the conversation went to the archive, so its thread is known there.
  const std::int64_t now = 1'800'000'000;
  worker(data.path(), {{"command", "archive_settings"}, {"source", "imessage"}, {"operation", "enable"}, {"now", now}});
  worker(data.path(), {{"command", "archive_consented"}, {"source", "imessage"}, {"generation", 1}, {"now", now}});
  Json message = {{"peer", kPeer}, {"nativeId", "m1"}, {"direction", "in"}, {"sentAt", now - 100}, {"text", "hi"}};
  worker(data.path(), {{"command", "archive_enqueue"}, {"source", "imessage"}, {"cursor", "c1"},
                       {"messages", {message}}, {"partial", false}, {"now", now}});
  Json due = worker(data.path(), {{"command", "archive_due"}, {"source", "imessage"}, {"now", now}});
  ASSERT_EQ(due["rows"].size(), 1u) << due;
  worker(data.path(), {{"command", "archive_finish"}, {"source", "imessage"}, {"keys", {due["rows"][0]["rowKey"]}},
                       {"outcome", "synced"}, {"now", now}});
  Json before = worker(data.path(), {{"command", "archive_relinks_due"}, {"source", "imessage"}});
  EXPECT_TRUE(before["rows"].empty()) << before;

  auto saved = run(data.path(), service, {link("save", kAda)});
  ASSERT_TRUE(saved.answers.at(0).contains("ok")) << saved.answers[0];
  Json relinks = worker(data.path(), {{"command", "archive_relinks_due"}, {"source", "imessage"}});
  ASSERT_EQ(relinks["rows"].size(), 1u) << relinks;
  EXPECT_EQ(relinks["rows"][0]["personId"], kAda);
  Json thread = worker(data.path(), {{"command", "archive_thread_key"}, {"source", "imessage"}, {"peer", kPeer}});
  EXPECT_EQ(relinks["rows"][0]["threadKey"], thread["threadKey"]);

  // An unlink detaches the thread again.
  ASSERT_TRUE(run(data.path(), service, {link("unlink")}).answers.at(0).contains("ok"));
  relinks = worker(data.path(), {{"command", "archive_relinks_due"}, {"source", "imessage"}});
  ASSERT_EQ(relinks["rows"].size(), 1u) << relinks;
  EXPECT_EQ(relinks["rows"][0]["personId"], nullptr);
}

TEST(ContactLinkRoad, AContactsConversationsComeFromItsOwnHandlesAndLinksInAllowedSources) {
  TempFolder data{"links-conversations"};
  Service service;
  FakePeopleLinks people(service);
  ASSERT_TRUE(run(data.path(), service, {read_link}).answers.at(0).contains("ok"));
  constexpr char kBo[] = "1b2c3d4e-5f60-4a7b-8c9d-0e1f2a3b4c5d";
  worker(data.path(), {{"command", "contact_upsert"},
                       {"person", {{"id", kAda}, {"name", "Ada"},
                                   {"communication_handles", {"phone:+15550001", "phone:+15550002"}}}}});
  worker(data.path(), {{"command", "contact_upsert"},
                       {"person", {{"id", kBo}, {"name", "Bo"}, {"communication_handles", {"phone:+15550002"}}}}});
  for (const char* source : {"messages", "signal"}) {
    worker(data.path(), {{"command", "peer_contact_link"}, {"link_key", "phone:+15550003"}, {"operation", "save"},
                         {"source", source}, {"peer", "+15550003"}, {"person_id", kAda}});
  }
  auto row = [](const char* peer, std::int64_t last) {
    return Json{{"peer", peer}, {"name", peer}, {"lastAt", last}, {"sent", 1}, {"received", 0},
                {"lastOutboundAt", last},
                {"days", {{{"day", "1970-01-01"}, {"in", false}, {"out", true}, {"firstInAt", nullptr},
                           {"firstOutAt", last}}}}};
  };
  Json snapshot = {{"schemaVersion", 2}, {"source", "messages"}, {"checkedAt", 5'000}, {"windowDays", 30},
                   {"partial", false},
                   {"rows", {row("+15550001", 4'000), row("+15550002", 4'100), row("+15550003", 4'200),
                             row("+15550009", 4'300)}}};
  worker(data.path(), {{"command", "save_source_snapshot"}, {"snapshot", snapshot}});

  // The page asks for every source; the owner allows Messages and Signal only.
  Json modes = {{"messages", "read_only"}, {"whatsapp", "interact"}, {"signal", "interact"}, {"telegram", "off"}};
  auto got = run(data.path(), service,
                 {Json{{"access", {{"source", "messages"}, {"mode", "read_only"}}}},
                  Json{{"access", {{"source", "signal"}, {"mode", "read_only"}}}},
                  command("contact_conversations", {{"expectedOwner", kOwner}, {"personId", kAda},
                                                    {"accessModes", modes}})});
  ASSERT_EQ(got.answers.size(), 3u);
  const Json& answer = got.answers[2]["ok"];
  ASSERT_TRUE(answer.is_object()) << got.answers[2];
  EXPECT_EQ(answer["hasHandles"], true);
  std::map<std::string, Json> by_source;
  for (const Json& entry : answer["sources"]) by_source[entry["source"]] = entry;
  const Json& messages = by_source["messages"];
  EXPECT_EQ(messages["status"], "saved");
  EXPECT_EQ(messages["checkedAt"], 5'000);
  std::map<std::string, Json> basis;
  for (const Json& item : messages["items"]) basis[item["peer"]] = item["basis"];
  // The shared number belongs to two contacts and the stranger to none.
  EXPECT_EQ(basis, (std::map<std::string, Json>{{"+15550001", "exact_phone_or_email"},
                                                {"+15550003", "explicit_link"}}))
      << messages;
  EXPECT_EQ(by_source["whatsapp"], Json({{"source", "whatsapp"}, {"status", "off"}, {"linked", 0}}));
  EXPECT_EQ(by_source["telegram"], Json({{"source", "telegram"}, {"status", "off"}, {"linked", 0}}));
  const Json& signal = by_source["signal"];
  EXPECT_EQ(signal["status"], "not_read");  // no Signal snapshot yet
  ASSERT_EQ(signal["items"].size(), 1u) << signal;
  EXPECT_EQ(signal["items"][0], Json({{"peer", "+15550003"}, {"name", nullptr}, {"lastAt", nullptr},
                                      {"basis", "explicit_link"}}));
}

TEST(ContactLinkRoad, ARetryAfterALostReplyResendsTheSameRequest) {
  TempFolder data{"links"};
  Service service;
  FakePeopleLinks people(service);
  people.add_person(kAda, {.name = "Ada Lovelace"});
  ASSERT_TRUE(run(data.path(), service, {read_link}).answers.at(0).contains("ok"));
  add_contact(data.path(), kAda, "Ada Lovelace");
  people.lose_replies(1);

  auto out = run(data.path(), service, {link("save", kAda), read_link, link("save", "another-contact"),
                                       link("retry")});
  ASSERT_EQ(out.answers.size(), 4u);
  EXPECT_TRUE(out.answers[0].contains("error")) << out.answers[0];
  const Json pending = out.answers[1]["ok"]["sync"]["pending"];
  EXPECT_EQ(pending["phase"], "cloud");
  EXPECT_EQ(out.answers[1]["ok"]["link"], nullptr) << "nothing written here before the cloud confirmed";
  EXPECT_EQ(out.answers[2], Json({{"error", kFinishPendingText}}));
  ASSERT_TRUE(out.answers[3].contains("ok")) << out.answers[3];
  EXPECT_EQ(out.answers[3]["ok"]["link"]["personId"], kAda);

  auto set = people.calls_to("set_person_account");
  ASSERT_EQ(set.size(), 2u);
  for (const auto& call : set) {
    EXPECT_EQ(call["id"], pending["id"]);
    EXPECT_EQ(call["arguments"]["request_id"], pending["id"]);
  }
  EXPECT_EQ(people.person(kAda).accounts.size(), 1u) << "applied once";
}

TEST(ContactLinkRoad, ARetryAfterAFailedLocalWriteMakesNoCloudCall) {
  TempFolder data{"links"};
  Service service;
  FakePeopleLinks people(service);
  people.add_person(kAda, {.name = "Ada Lovelace"});

  // Not in the local contact mirror yet: the cloud takes it, this computer refuses.
  auto first = run(data.path(), service, {link("save", kAda), read_link});
  ASSERT_EQ(first.answers.size(), 2u);
  EXPECT_EQ(first.answers[0], Json({{"error", kLocalSaveFailedText}}));
  EXPECT_EQ(first.answers[1]["ok"]["sync"]["pending"]["phase"], "local");
  EXPECT_TRUE(first.events.empty());

  add_contact(data.path(), kAda, "Ada Lovelace");
  auto second = run(data.path(), service, {link("retry"), link("retry")});
  ASSERT_EQ(second.answers.size(), 2u);
  ASSERT_TRUE(second.answers[0].contains("ok")) << second.answers[0];
  EXPECT_EQ(second.answers[0]["ok"]["link"]["personId"], kAda);
  EXPECT_EQ(second.answers[1], Json({{"error", kNothingToRetryText}}));
  EXPECT_EQ(people.calls_to("set_person_account").size(), 1u);
}

TEST(ContactLinkRoad, AnInstagramSaveInTheOlderFormIsConfirmedByReadingThePersonBack) {
  TempFolder data{"links"};
  Service service;
  FakePeopleLinks people(service);
  people.add_person(kAda, {.name = "Ada Lovelace"});
  people.answer_instagram_saves_in_legacy_form(true);
  auto get = command("instagram_contact_link",
                     {{"expectedOwner", kOwner}, {"instagramId", kInstagramId}, {"operation", "get"}});
  ASSERT_TRUE(run(data.path(), service, {get}).answers.at(0).contains("ok"));
  add_contact(data.path(), kAda, "Ada Lovelace");

  auto out = run(data.path(), service, {instagram("save", kAda), get});
  ASSERT_EQ(out.answers.size(), 2u);
  const Json& result = out.answers[0]["ok"];
  ASSERT_TRUE(result.is_object()) << out.answers[0];
  EXPECT_EQ(result["link"]["personId"], kAda);
  EXPECT_EQ(result["sync"]["username"], "ada.codes");
  EXPECT_EQ(result["sync"]["accountId"], people.person(kAda).accounts.at(0)["id"]);
  EXPECT_EQ(out.answers[1]["ok"]["sync"], result["sync"]);

  auto set = people.calls_to("set_person_account");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0]["arguments"]["handle"], "ada.codes");
  EXPECT_EQ(set[0]["arguments"]["platform"], "instagram");
  auto readback = people.calls_to("get_people");
  ASSERT_EQ(readback.size(), 1u);
  EXPECT_EQ(readback[0]["arguments"], Json({{"query", "Ada Lovelace"}, {"limit", 500}, {"include_notes", false}}));
  EXPECT_NE(readback[0]["id"], set[0]["id"]) << "the read-back is a request of its own";
}

struct HandleCase {
  std::string name;
  Json fields;  // the contact's phone, email, contact_methods, updated_at
  std::string source, peer;
  bool replace;
  FakePeopleLinks::HandleRefusal refusal;
  Json result;
  bool writes;
};

TEST(ContactLinkRoad, AddingAHandleFollowsItsPlan) {
  using Refusal = FakePeopleLinks::HandleRefusal;
  const std::vector<HandleCase> cases = {
      {"primary written with punctuation", {{"phone", "+1 (555) 123-4567"}}, "messages", "+15551234567", false,
       Refusal::None, {{"status", "present"}}, false},
      {"only in the phones list", {{"contact_methods", {{"phones", {" +1 555 123 4567 "}}}}}, "whatsapp",
       "15551234567@s.whatsapp.net", false, Refusal::None, {{"status", "present"}}, false},
      {"another primary asks first", {{"phone", "555-123-4567"}}, "messages", "+15551234567", false, Refusal::None,
       {{"status", "confirm_replace"}, {"field", "phone"}, {"value", "+15551234567"}, {"current", "555-123-4567"}},
       false},
      {"replace does not force a known handle", {{"phone", "+15551234567"}}, "messages", "+15551234567", true,
       Refusal::None, {{"status", "present"}}, false},
      {"a Signal account id", Json::object(), "signal", "signal:0b3c1f0e-8a4d-4c52-9e7e-2f1d3a4b5c6d", false,
       Refusal::None, {{"status", "unsupported"}}, false},
      {"blank primary is written at once", {{"phone", "   "}, {"updated_at", "2026-01-02T03:04:05Z"}}, "messages",
       "+15551234567", false, Refusal::None, {{"status", "added"}, {"field", "phone"}, {"value", "+15551234567"}},
       true},
      {"confirmed replace", {{"email", "old@example.com"}}, "messages", "Ada@Example.com", true, Refusal::None,
       {{"status", "added"}, {"field", "email"}, {"value", "ada@example.com"}}, true},
      {"isError", Json::object(), "messages", "+15551234567", false, Refusal::IsError,
       {{"status", "not_saved"}, {"field", "phone"}}, true},
      {"ok false alone", Json::object(), "messages", "+15551234567", false, Refusal::OkFalse,
       {{"status", "not_saved"}, {"field", "phone"}}, true},
      {"field not applied", Json::object(), "messages", "+15551234567", false, Refusal::NotApplied,
       {{"status", "not_saved"}, {"field", "phone"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder data{"links"};
    Service service;
    FakePeopleLinks people(service);
    people.add_person(kAda, {.name = "Ada Lovelace", .fields = c.fields});
    people.refuse_handles(c.refusal);
    auto out = run(data.path(), service,
                   {command("contact_add_handle", {{"expectedOwner", kOwner}, {"personId", kAda}, {"source", c.source},
                                                   {"peer", c.peer}, {"replace", c.replace}})});
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(out.answers[0], Json({{"ok", c.result}}));
    auto calls = people.calls_to("update_person");
    ASSERT_EQ(calls.size(), c.writes ? 1u : 0u);
    if (c.writes) {
      const Json& arguments = calls[0]["arguments"];
      EXPECT_EQ(arguments["request_id"], calls[0]["id"]);
      EXPECT_EQ(arguments.contains("expected_updated_at"), c.fields.contains("updated_at"));
      EXPECT_EQ(arguments[c.result["field"].get<std::string>()], c.result.value("value", c.peer));
    }
    EXPECT_EQ(out.events.size(), c.result["status"] == "added" ? 1u : 0u);
  }
}

}  // namespace
}  // namespace ostrel::contact_links
