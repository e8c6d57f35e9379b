// The LinkedIn commands as the interface calls them, on a whole application
// with the build's real worker and the people tools of a fake account
// service on 127.0.0.1; the export dialog answers with a generated export.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "desktop/account/grants.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/app/arguments.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/linkedin/export_preview.h"
#include "desktop/sources/linkedin/export_reader.h"
#include "desktop/sources/linkedin/linkedin_commands.h"
#include "desktop/sources/linkedin/linkedin_state.h"
#include "testing/bin_dir.h"
#include "testing/fake_account_service.h"
#include "testing/fake_people_links.h"
#include "testing/linkedin_export.h"
#include "testing/temp_folder.h"

namespace ostrel::linkedin {
namespace {

using json::Json;
namespace fs = std::filesystem;
using ostrel::testing::FakePeopleLinks;

constexpr char kOwner[] = "owner-1";
constexpr char kAnna[] = "8a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
constexpr char kExpired[] = "This preview has expired. Choose the export again.";

struct LinkedInApp {
  ostrel::testing::TempFolder root{"linkedin"};
  ostrel::testing::FakeAccountService service;
  FakePeopleLinks people{service};
  // The build's worker, or the fake one behaving as `fake_worker` says.
  std::string fake_worker;
  fs::path resources = worker_resources();
  ostrel_account::testing::AccountApp account{service.issuer(), root.path(), resources};
  app::AppHandle app = account.app;
  app::CommandTable table;
  fs::path zip = root.path() / "export.zip";

  fs::path worker_resources() {
    const fs::path bin = ::ostrel::testing::bin_dir();
    if (fake_worker.empty()) return bin;
    const fs::path folder = root.path() / "fake" / "resources" / "vivi-zavozar";
    fs::create_directories(folder);
    fs::copy_file(bin / "ostrel-fake-worker", folder / "ostrel-vivi-zavozar");
    std::ofstream(folder / "fake-worker-mode") << fake_worker;
    return root.path() / "fake";
  }

  explicit LinkedInApp(const testing::LinkedInShape& shape = {}, std::string fake = {})
      : fake_worker(std::move(fake)) {
    using ostrel_account::testing::session_for;
    const auto expires = ostrel_account::now() + 3600;
    account.store("ostrel-user", session_for(kOwner, service.issuer() + "/api/v1", {"desktop.session"}, expires));
    account.store("ostrel-tools", session_for(kOwner, service.issuer() + "/api/mcp",
                                              ostrel_account::scope_words(ostrel_account::kToolsScope), expires,
                                              "tools-access"));
    register_commands(table);
    write_export(shape);
    const fs::path chosen = zip;
    app.state<LinkedInState>().picker = [chosen](const app::AppHandle&, const std::string&, const std::string&,
                                                 const std::string&) { return FileChoice(chosen.string()); };
  }
  void write_export(const testing::LinkedInShape& shape) {
    testing::write_file(zip, testing::linkedin_zip(root.path(), testing::linkedin_items(shape)));
  }
  app::CommandReply call(const std::string& name, Json args) {
    const auto* entry = table.find(name);
    auto extracted = app::extract_args(name, entry->params, args);
    EXPECT_TRUE(extracted) << (extracted ? "" : extracted.error());
    app::CommandCall call{app, "main"};
    return account.run(entry->async_body(call, *extracted));
  }
  Json ok(const std::string& name, Json args) {
    auto reply = call(name, std::move(args));
    EXPECT_TRUE(reply) << name << ": " << (reply ? "" : reply.error());
    return reply ? std::get<Json>(*reply) : Json();
  }
  std::string error(const std::string& name, Json args) {
    auto reply = call(name, std::move(args));
    return reply ? std::string("(no error)") : reply.error();
  }
  Json preview() { return ok("linkedin_export_preview", {{"expectedOwner", kOwner}, {"choose", "zip"}}); }
  Json import_args(const std::string& token, bool messages = true) {
    return {{"expectedOwner", kOwner}, {"token", token}, {"includeMessages", messages}, {"useNameMatches", false}};
  }
  Json store(Json action) {
    auto generation = account.run(ostrel_account::owner_generation(app, kOwner));
    EXPECT_TRUE(generation);
    auto reply = account.run(local_store::request(app, *generation, kOwner, std::move(action)));
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    return reply ? *reply : Json();
  }
  void add_contact(const std::string& id, const std::string& name, const std::string& email) {
    store({{"command", "contact_upsert"}, {"person", {{"id", id}, {"name", name}, {"communication_handles", Json::array({"email:" + email})}}}});
  }
  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (const auto& event : account.shell.events()) {
      if (event.event == name) out.push_back(event.payload);
    }
    return out;
  }
  int stored_messages() { return ok("linkedin_status", {{"expectedOwner", kOwner}})["messages"].get<int>(); }
};

TEST(LinkedInRoad, PreviewCountsThenImportStoresMessagesAndSavesEachConnection) {
  testing::LinkedInShape shape;
  shape.connections = 4;
  shape.messages_per_conversation = 617;  // 1,234 one-to-one messages in two conversations
  LinkedInApp t(shape);
  t.people.add_person(kAnna, {.name = "Anna Petrova"});
  t.add_contact(kAnna, "Anna Petrova", "person0@example.com");

  Json summary = t.preview();
  EXPECT_EQ(summary["files"], Json({{"connections", true}, {"messages", true}, {"profile", true}}));
  EXPECT_EQ(summary["profile"], Json({{"name", "Olga Owner"}, {"headline", "Founder, Ostrel"}}));
  EXPECT_EQ(summary["connections"], 4);
  EXPECT_EQ(summary["unique"], 4);
  EXPECT_EQ(summary["emailMatches"], 1);
  EXPECT_EQ(summary["new"], 3);
  EXPECT_EQ(summary["matchList"],
            Json::array({{{"name", "Person0 Example"}, {"contact", "Anna Petrova"}, {"basis", "email"}}}));
  EXPECT_EQ(summary["messages"],
            Json({{"count", 1234}, {"conversations", 2}, {"groupSkipped", 1}, {"rowsSkipped", 2}, {"ownerKnown", true},
                  {"withConnections", 1234}}));
  const std::string token = summary["token"];
  ASSERT_EQ(token.size(), 36u);

  EXPECT_EQ(t.error("linkedin_export_import", t.import_args("another-token")), kExpired);
  Json result = t.ok("linkedin_export_import", t.import_args(token));
  EXPECT_EQ(result["cancelled"], false);
  EXPECT_EQ(result["messagesAdded"], 1234);
  EXPECT_EQ(result["created"], 3);
  EXPECT_EQ(result["updated"], 1);
  EXPECT_EQ(result["total"], 4);
  EXPECT_EQ(result["done"], 4);
  EXPECT_EQ(result["errors"], Json::array());
  EXPECT_EQ(t.stored_messages(), 1234);
  auto progress = t.events("ostrel-linkedin-import-progress");
  ASSERT_EQ(progress.size(), 4u) << "one progress event per connection";
  EXPECT_EQ(progress[3], Json({{"owner", kOwner}, {"done", 4}, {"total", 4}}));
  EXPECT_EQ(t.events("ostrel-contacts-changed").size(), 1u);
  EXPECT_EQ(t.people.person(kAnna).accounts.size(), 1u);
  EXPECT_EQ(t.people.person(kAnna).accounts[0]["handle"], "person-0");

  // The same token again: every row again, no message twice, no second contact.
  Json again = t.ok("linkedin_export_import", t.import_args(token));
  EXPECT_EQ(again["messagesAdded"], 0);
  EXPECT_EQ(again["created"], 0);
  EXPECT_EQ(t.people.ids_named("Person1 Example").size(), 1u);
  EXPECT_EQ(t.people.calls_to("create_person").size(), 3u) << "a linked profile is never created again";

  // A newer preview makes the older token useless; a discard forgets the item.
  const std::string fresh = t.preview()["token"];
  EXPECT_EQ(t.error("linkedin_export_import", t.import_args(token)), kExpired);
  t.ok("linkedin_import_discard", Json::object());
  EXPECT_EQ(t.error("linkedin_export_import", t.import_args(fresh)), kExpired);
}

TEST(LinkedInRoad, MessagesAtTheWorkersLimitsImport) {
  std::string chinese;
  for (int i = 0; i < 6'000; ++i) chinese += "\u4E2D";
  const std::string header = "CONVERSATION ID,FROM,SENDER PROFILE URL,TO,RECIPIENT PROFILE URLS,DATE,CONTENT\n";
  const std::string owner = testing::kLinkedInOwnerUrl, anna = testing::linkedin_person_url(0);
  const std::string messages = header + "c1,Person0 Example," + anna + ",Olga Owner," + owner + ",2024-01-15 10:00:00 UTC," +
                               chinese + "\n" + "c1,Olga Owner," + owner + ",Person0 Example," + anna +
                               ",1969-07-20 20:17:00 UTC,moon\n" + "c2,Person1 Example," + testing::linkedin_person_url(1) +
                               ",Olga Owner," + owner + ",2024-01-15 11:00:00 UTC,hi\n";
  testing::LinkedInShape shape;
  shape.connections = 0;
  LinkedInApp t(shape);
  testing::write_file(t.zip, testing::linkedin_zip(t.root.path(), {{"messages.csv", messages}, {"Profile.csv", testing::linkedin_profile_csv()}}));
  Json summary = t.preview();
  EXPECT_EQ(summary["files"]["connections"], false);
  EXPECT_EQ(summary["messages"]["count"], 2);
  EXPECT_EQ(summary["messages"]["rowsSkipped"], 1) << "the 1969 message";
  Json result = t.ok("linkedin_export_import", t.import_args(summary["token"]));
  EXPECT_EQ(result["messagesAdded"], 2);
  EXPECT_EQ(result["total"], 0);
  EXPECT_TRUE(t.events("ostrel-linkedin-import-progress").empty());
  EXPECT_EQ(t.events("ostrel-contacts-changed").size(), 1u);
}

TEST(LinkedInRoad, CancelStopsBeforeTheNextConnectionAndDiscardWaitsForTheRun) {
  testing::LinkedInShape shape;
  shape.connections = 3;
  LinkedInApp t(shape);
  const std::string token = t.preview()["token"];
  t.people.hold("set_person_account");
  auto running = std::async(std::launch::async, [&] { return t.call("linkedin_export_import", t.import_args(token, false)); });
  while (t.people.calls_to("set_person_account").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(t.error("linkedin_export_preview", {{"expectedOwner", kOwner}, {"choose", "zip"}}),
            "A LinkedIn import is already running");
  EXPECT_EQ(t.error("linkedin_save_profile", {{"expectedOwner", kOwner}, {"fields", {{"profileUrl", "in/x"}, {"name", "X"}}}}),
            "A LinkedIn import is running. Save this profile when it finishes.");
  t.ok("linkedin_import_cancel", Json::object());
  auto discard = std::async(std::launch::async, [&] { return t.call("linkedin_import_discard", Json::object()); });
  EXPECT_EQ(discard.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the run holds the pending item";
  t.people.release();
  auto reply = running.get();
  ASSERT_TRUE(reply) << reply.error();
  const Json result = std::get<Json>(*reply);
  EXPECT_EQ(result["cancelled"], true);
  EXPECT_EQ(result["done"], 1);
  EXPECT_EQ(result["total"], 3);
  EXPECT_TRUE(discard.get());
  EXPECT_EQ(t.error("linkedin_export_import", t.import_args(token)), kExpired);
}

TEST(LinkedInRoad, AnotherAccountGenerationExpiresThePreview) {
  LinkedInApp t;
  const std::string token = t.preview()["token"];
  t.account.account().generation.fetch_add(1);
  EXPECT_EQ(t.error("linkedin_export_import", t.import_args(token)), kExpired);
  EXPECT_EQ(t.stored_messages(), 0);
}

TEST(LinkedInRoad, AGrantRefusalAbortsTheRunAfterTheContactsEvent) {
  LinkedInApp t;
  const std::string token = t.preview()["token"];
  t.people.fail_tool("create_person", "INSUFFICIENT_SCOPE");
  const std::string failure = t.error("linkedin_export_import", t.import_args(token, false));
  EXPECT_NE(failure.find("did not grant"), std::string::npos) << failure;
  EXPECT_EQ(t.events("ostrel-contacts-changed").size(), 1u);
  EXPECT_TRUE(t.events("ostrel-linkedin-import-progress").empty());
  EXPECT_EQ(t.people.calls_to("create_person").size(), 1u);
}

TEST(LinkedInRoad, ASaveWhoseAnswerWasLostResumesWithTheSameRequestId) {
  LinkedInApp t;
  const Json fields{{"profileUrl", "https://www.linkedin.com/in/Anna-P/?trk=x"}, {"name", "Anna Petrova"},
                    {"company", "Acme"}, {"role", "CTO"}, {"photoUrl", "http://cdn.example/a.jpg"}};
  t.people.lose_replies(1);
  EXPECT_NE(t.error("linkedin_save_profile", {{"expectedOwner", kOwner}, {"fields", fields}}), "(no error)");
  Json saved = t.ok("linkedin_save_profile", {{"expectedOwner", kOwner}, {"fields", fields}});
  auto creates = t.people.calls_to("create_person");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0]["arguments"]["request_id"], creates[1]["arguments"]["request_id"]);
  EXPECT_EQ(creates[0]["id"], creates[0]["arguments"]["request_id"]);
  EXPECT_EQ(t.people.ids_named("Anna Petrova").size(), 1u);
  EXPECT_EQ(saved["profileKey"], "in/anna-p");
  EXPECT_EQ(saved["created"], true);
  EXPECT_EQ(saved["workSaved"], true);
  Json link = t.store({{"command", "linkedin"}, {"operation", "get"}, {"args", {{"profileKey", "in/anna-p"}}}, {"now", 1}});
  EXPECT_EQ(link["link"]["body"]["photoUrl"], nullptr) << "only an https photo is kept";
  EXPECT_EQ(link["link"]["body"]["source"], "browser");
  EXPECT_FALSE(link["link"]["body"].contains("createOp"));
  EXPECT_EQ(link["link"]["accountId"], saved["accountId"]);
}

TEST(LinkedInRoad, TheSaveCommandChecksItsFieldsAndKeepsThePersonIdAsWritten) {
  LinkedInApp t;
  const std::string braced = std::string("{") + kAnna + "}";
  t.people.add_person(braced, {.name = "Anna Petrova"});
  struct Case {
    Json fields;
    Json person;
    std::string error;
  };
  const Case kCases[] = {
      {{{"profileUrl", "https://www.linkedin.com/pub/anna"}, {"name", "Anna"}}, nullptr, kNotProfileText},
      {"not an object", nullptr, kNotProfileText},
      {{{"profileUrl", "in/anna"}}, kAnna, "Add a name for this contact"},
      {{{"profileUrl", "in/anna"}, {"name", "Anna"}}, "not-a-uuid", "Choose a saved Ostrel contact"},
  };
  for (const Case& c : kCases) {
    Json args{{"expectedOwner", kOwner}, {"fields", c.fields}};
    if (!c.person.is_null()) args["personId"] = c.person;
    EXPECT_EQ(t.error("linkedin_save_profile", args), c.error) << c.fields;
  }
  Json saved = t.ok("linkedin_save_profile", {{"expectedOwner", kOwner},
                                              {"fields", {{"profileUrl", "in/anna"}, {"name", "Anna"}, {"headline", "Builder"}}},
                                              {"personId", braced}});
  EXPECT_EQ(saved["personId"], braced);
  auto accounts = t.people.calls_to("set_person_account");
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["arguments"]["person_id"], braced);
  EXPECT_EQ(accounts[0]["arguments"]["notes"], "Builder") << "the headline stands in for missing work";
  EXPECT_EQ(accounts[0]["arguments"]["url"], "https://www.linkedin.com/in/anna");
  EXPECT_EQ(t.events("ostrel-contacts-changed").size(), 1u);
}

TEST(LinkedInRoad, StatusProfileMatchAndContactMessagesReadTheStore) {
  LinkedInApp t;
  EXPECT_EQ(t.ok("linkedin_status", {{"expectedOwner", kOwner}}),
            Json({{"owner", kOwner}, {"messages", 0}, {"linkedContacts", 0}}));
  EXPECT_EQ(t.error("linkedin_status", {{"expectedOwner", "someone-else"}}), "Ostrel account changed");
  t.add_contact(kAnna, "Anna Petrova", "anna@example.com");
  t.add_contact("9b1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "Dan Twin", "dan1@example.com");
  t.add_contact("ab1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "Dan Twin", "dan2@example.com");
  auto match = [&](const std::string& profile, const std::string& name) {
    return t.ok("linkedin_profile_match", {{"expectedOwner", kOwner}, {"profile", profile}, {"name", name}});
  };
  EXPECT_EQ(match("https://www.linkedin.com/in/anna-p", " Anna  Petrova "),
            Json({{"profileKey", "in/anna-p"}, {"basis", "name"}, {"person", {{"id", kAnna}, {"name", "Anna Petrova"}}}}));
  EXPECT_EQ(match("in/dan", "Dan Twin"),
            Json({{"profileKey", "in/dan"}, {"basis", "ambiguous"}, {"reason", "Several contacts have this name"}}));
  EXPECT_EQ(match("in/nobody", "No Body"), Json({{"profileKey", "in/nobody"}, {"basis", "new"}}));
  EXPECT_EQ(t.error("linkedin_profile_match", {{"expectedOwner", kOwner}, {"profile", "pub/anna"}, {"name", "Anna"}}),
            kNotProfileText);
  Json messages = t.ok("linkedin_contact_messages", {{"expectedOwner", kOwner}, {"personId", kAnna}});
  EXPECT_EQ(messages["profileKeys"], Json::array());
  EXPECT_EQ(messages["total"], 0);
  EXPECT_EQ(messages["messages"], Json::array());
}

TEST(LinkedInRoad, APreviewThatFailsLeavesTheEarlierItemUsable) {
  LinkedInApp t;
  const std::string token = t.preview()["token"];
  auto& state = t.app.state<LinkedInState>();
  const FilePicker chosen = state.picker;
  struct Case {
    std::string name;
    FilePicker picker;
    std::vector<testing::ZipItem> items;
    std::string error;
  };
  const auto answering = [](FileChoice choice) {
    return [choice](const app::AppHandle&, const std::string&, const std::string&, const std::string&) { return choice; };
  };
  const Case kCases[] = {
      {"the dialog closed without a choice", answering(std::nullopt), {}, "No LinkedIn export selected"},
      {"a path that is no file system path", answering(std::string("export.zip")), {}, "No LinkedIn export selected"},
      {"the shell's dialog cannot open here", nullptr, {}, "The file picker is unavailable"},
      {"a profile alone", chosen, {{"Profile.csv", testing::linkedin_profile_csv()}}, kNoExportFilesText},
      {"connections without name columns", chosen,
       {{"Connections.csv", "Vorname,Firma\nAnna,Acme\n"}, {"messages.csv", testing::linkedin_messages_csv({})}},
       kNoNameColumnsText},
      {"a UTF-16 export", chosen, {{"Connections.csv", testing::utf16_of("First Name,Last Name\n")}}, kNotUtf8Text},
  };
  for (const Case& c : kCases) {
    state.picker = c.picker;
    if (!c.items.empty()) testing::write_file(t.zip, testing::linkedin_zip(t.root.path(), c.items));
    EXPECT_EQ(t.error("linkedin_export_preview", {{"expectedOwner", kOwner}, {"choose", "folder"}}), c.error) << c.name;
  }
  Json result = t.ok("linkedin_export_import", t.import_args(token, false));
  EXPECT_EQ(result["total"], 3) << "the earlier preview is still the pending item";
}

TEST(LinkedInRoad, MessagesGoInBatchesOf500AndARefusedBatchEndsTheImport) {
  testing::LinkedInShape shape;
  shape.messages_per_conversation = 617;  // 1,234 messages
  LinkedInApp t(shape, "linkedin-refuses-third-batch");
  const std::string token = t.preview()["token"];
  EXPECT_EQ(t.error("linkedin_export_import", t.import_args(token)), local_store::kOperationFailedText);
  std::ifstream in(t.resources / "resources" / "vivi-zavozar" / "fake-worker-batches");
  std::vector<std::string> batches;
  for (std::string line; std::getline(in, line);) batches.push_back(line);
  EXPECT_EQ(batches, (std::vector<std::string>{"500", "500", "234"}));
  EXPECT_TRUE(t.people.calls().empty()) << "no connection is handled";
  EXPECT_TRUE(t.account.shell.events().empty()) << "no event is sent";
}

}  // namespace
}  // namespace ostrel::linkedin
