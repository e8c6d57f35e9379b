// The local account service program, started as scripts/run starts it and
// spoken to over HTTP on 127.0.0.1: signed in through its password sign-in
// and token endpoint, it lists the seeded contacts and events, applies a
// tool request once, keeps what it stored across a restart, refuses bad
// requests without storing anything, and refuses a state file that is not
// its database.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "core/json.h"
#include "core/process.h"
#include "testing/local_account_process.h"
#include "testing/loopback_post.h"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr char kSeed[] = R"({
  "contacts": [{"name": "Ada Lovelace", "email": "ada@example.com", "birthday": "1815-12-10"},
               {"id": "0b7d3b9e-1c1a-4d57-9a3e-4c4f1d2a9b10", "name": "Alan Turing"}],
  "events": [{"title": "Lunch with Ada", "event_date": "2030-03-04", "time": "12:30"},
             {"title": "Chess club", "event_date": "2030-03-09"}],
  "timeline": [{"date": "2030-03-04", "story": "A quiet day"}]
})";

using Service = LocalAccountProcess;
using Answer = LocalAccountAnswer;

class LocalAccountService : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ostrel-local-account-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::ofstream(dir_ / "seed.json") << kSeed;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path state() const { return dir_ / "state"; }

  // Starts the program; nothing when it did not say where it listens.
  std::optional<Service> start(std::vector<std::string> extra = {}) { return start_local_account(state(), extra, &stderr_); }

  static Answer call(const Service& s, const std::string& method, const std::string& path, const std::string& body = "",
                     const std::string& token = "") {
    return local_account_call(s, method, path, body, token);
  }
  static std::string sign_in(const Service& s, bool tools = false) { return local_account_sign_in(s, tools); }

  fs::path dir_;
  std::string stderr_;
};

std::vector<std::string> names_of(const Json& items, const char* key) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.value(key, ""));
  return out;
}

TEST_F(LocalAccountService, ServesTheSeededAccountAndKeepsWhatItStoredAcrossARestart) {
  auto s = start({"--seed", (dir_ / "seed.json").string()});
  ASSERT_TRUE(s) << stderr_;
  EXPECT_EQ(::access((state() / "account.db").c_str(), F_OK), 0);
  struct stat file{}, folder{};
  ASSERT_EQ(::stat((state() / "account.db").c_str(), &file), 0);
  ASSERT_EQ(::stat(state().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  std::string token = sign_in(*s);
  ASSERT_FALSE(token.empty());
  Answer contacts = call(*s, "GET", "/api/v1/desktop/contacts", "", token);
  ASSERT_EQ(contacts.status, 200) << contacts.text;
  EXPECT_EQ(contacts.body["owner_id"], "local-owner");
  EXPECT_EQ(names_of(contacts.body["items"], "name"), (std::vector<std::string>{"Alan Turing", "Ada Lovelace"}))
      << "pages run in id order";
  Answer window = call(*s, "GET", "/api/v1/desktop/events?from=2030-03-01&to=2030-03-05", "", token);
  EXPECT_EQ(names_of(window.body["items"], "title"), std::vector<std::string>{"Lunch with Ada"}) << window.text;
  Answer detail = call(*s, "GET", "/api/v1/desktop/contacts/0B7D3B9E-1C1A-4D57-9A3E-4C4F1D2A9B10", "", token);
  EXPECT_EQ(detail.body["person"]["name"], "Alan Turing") << detail.text;
  Answer timeline = call(*s, "GET", "/api/v1/desktop/timeline?end=2030-03-04&days=2", "", token);
  ASSERT_EQ(timeline.status, 200) << timeline.text;
  EXPECT_EQ(timeline.body["owner"], "local-owner");
  EXPECT_EQ(timeline.body["days"][0]["story"], "A quiet day");
  EXPECT_EQ(timeline.body["days"][0]["events"][0]["title"], "Lunch with Ada");
  Answer inbox = call(*s, "GET", "/api/v1/desktop/inbox", "", token);
  EXPECT_EQ(inbox.status, 200);
  EXPECT_EQ(inbox.body["owner"], "local-owner");

  // The sign-in token is for the data API: the tool endpoint and uploads refuse it.
  Json log = {{"jsonrpc", "2.0"}, {"id", "call-1"}, {"method", "tools/call"},
              {"params", {{"name", "log_event"},
                          {"arguments", {{"title", "Dentist"}, {"event_date", "2030-03-05"}, {"request_id", "req-1"}}}}}};
  EXPECT_EQ(call(*s, "POST", "/api/mcp", json::dump(log), token).status, 401);
  EXPECT_EQ(call(*s, "POST", "/api/v1/desktop/interactions", R"({"interactions":[]})", token).status, 403);

  // Through the tools grant: a request_id applied once, and read back.
  std::string tools = sign_in(*s, true);
  ASSERT_FALSE(tools.empty());
  Answer first = call(*s, "POST", "/api/mcp", json::dump(log), tools);
  Answer repeated = call(*s, "POST", "/api/mcp", json::dump(log), tools);
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_EQ(first.body["result"]["structuredContent"]["verified"], true) << first.text;
  EXPECT_EQ(repeated.body["result"], first.body["result"]);
  Json read = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"},
               {"params", {{"name", "get_events"}, {"arguments", {{"from", "2030-03-05"}, {"to", "2030-03-05"}}}}}};
  Answer events = call(*s, "POST", "/api/mcp", json::dump(read), tools);
  EXPECT_EQ(names_of(events.body["result"]["structuredContent"]["events"], "title"),
            std::vector<std::string>{"Dentist"}) << events.text;
  EXPECT_EQ(call(*s, "GET", "/api/v1/desktop/contacts", "", tools).status, 401) << "a tool token is not a data token";

  // The pages of the web app list what it holds.
  EXPECT_NE(call(*s, "GET", "/contacts").text.find("Ada Lovelace"), std::string::npos);
  EXPECT_NE(call(*s, "GET", "/calendar").text.find("Chess club"), std::string::npos);
  // A contact's own page, by first name, whole name or id; none for a
  // contact it does not hold.
  for (const char* page : {"/contacts/ada", "/contacts/Ada-Lovelace"}) {
    Answer contact = call(*s, "GET", page);
    EXPECT_EQ(contact.status, 200) << page;
    EXPECT_NE(contact.text.find("email: ada@example.com"), std::string::npos) << contact.text;
  }
  Answer turing = call(*s, "GET", "/contacts/0b7d3b9e-1c1a-4d57-9a3e-4c4f1d2a9b10");
  EXPECT_NE(turing.text.find("Ostrel &middot; contacts · Alan Turing"), std::string::npos) << turing.text;
  Answer nobody = call(*s, "GET", "/contacts/grace");
  EXPECT_EQ(nobody.status, 404);
  EXPECT_NE(nobody.text.find("This account has no contact named grace."), std::string::npos) << nobody.text;

  // The owner's changes to seeded records: an edit and a deletion.
  Json edit = {{"jsonrpc", "2.0"}, {"id", "call-2"}, {"method", "tools/call"},
               {"params", {{"name", "update_person"},
                           {"arguments", {{"person_id", "0b7d3b9e-1c1a-4d57-9a3e-4c4f1d2a9b10"},
                                          {"notes", "met at the club"}, {"request_id", "req-2"}}}}}};
  Answer edited = call(*s, "POST", "/api/mcp", json::dump(edit), tools);
  ASSERT_EQ(edited.status, 200) << edited.text;
  ASSERT_NE(edited.body["result"].value("isError", false), true) << edited.text;
  Answer lunch = call(*s, "GET", "/api/v1/desktop/events?from=2030-03-04&to=2030-03-04", "", token);
  ASSERT_EQ(lunch.body["items"].size(), 1u) << lunch.text;
  std::string qa = local_account_grant(*s, "openid email context.read context.write context.delete offline_access",
                                       "/api/mcp/personal");
  ASSERT_FALSE(qa.empty());
  Json remove = {{"jsonrpc", "2.0"}, {"id", "call-3"}, {"method", "tools/call"},
                 {"params", {{"name", "delete_event"},
                             {"arguments", {{"event_id", lunch.body["items"][0]["id"]}, {"request_id", "req-3"}}}}}};
  Answer removed = call(*s, "POST", "/api/mcp/personal", json::dump(remove), qa);
  ASSERT_EQ(removed.status, 200) << removed.text;
  ASSERT_NE(removed.body["result"].value("isError", false), true) << removed.text;

  // A restart keeps the sign-in and the records; the seed given again adds
  // nothing and undoes none of the owner's changes.
  s->child.kill();
  auto again = start({"--seed", (dir_ / "seed.json").string()});
  ASSERT_TRUE(again) << stderr_;
  EXPECT_EQ(again->password, s->password);
  Answer kept = call(*again, "GET", "/api/v1/desktop/contacts", "", token);
  ASSERT_EQ(kept.status, 200) << kept.text;
  EXPECT_EQ(kept.body["items"].size(), 2u);
  Answer all = call(*again, "GET", "/api/v1/desktop/events?scope=all", "", token);
  auto titles = names_of(all.body["items"], "title");
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Chess club", "Dentist"})) << "the deleted event stays deleted: " << all.text;
  Answer alan = call(*again, "GET", "/api/v1/desktop/contacts/0b7d3b9e-1c1a-4d57-9a3e-4c4f1d2a9b10", "", token);
  EXPECT_EQ(alan.body["person"]["notes"], "met at the club") << alan.text;
  EXPECT_EQ(call(*again, "POST", "/api/mcp", json::dump(log), tools).body["result"], first.body["result"]);
  again->child.kill();
}

TEST_F(LocalAccountService, RefusesBadRequestsClearlyStoresNothingAndKeepsServing) {
  auto s = start({"--seed", (dir_ / "seed.json").string()});
  ASSERT_TRUE(s) << stderr_;
  std::string token = sign_in(*s);
  ASSERT_FALSE(token.empty());
  struct Case {
    std::string name, method, path, body, token;
    long status;
  };
  const std::string huge = R"({"preferences":")" + std::string(9 * 1024 * 1024, 'x') + R"("})";
  const Case cases[] = {
      {"a body over the limit", "PUT", "/api/v1/desktop/chat-preferences", huge, token, 413},
      {"invalid JSON", "PUT", "/api/v1/desktop/chat-preferences", R"({"preferences":)", token, 400},
      {"not an object", "PUT", "/api/v1/desktop/chat-preferences", "[1]", token, 400},
      {"an unknown route", "GET", "/api/v1/desktop/nothing-here", "", token, 404},
      {"a wrong token", "PUT", "/api/v1/desktop/chat-preferences", R"({"preferences":{"tone":"x"}})", "at_wrong", 401},
      {"no token", "GET", "/api/v1/desktop/contacts", "", "", 401},
      {"a window without days", "GET", "/api/v1/desktop/events?from=2030-13-01&to=2030-03-05", "", token, 400},
      {"a contact that is not a UUID", "GET", "/api/v1/desktop/contacts/42", "", token, 400},
      {"a bad escape in the query", "GET", "/api/v1/desktop/events?from=%zz&to=2030", "", token, 400},
  };
  for (const Case& c : cases) {
    Answer a = call(*s, c.method, c.path, c.body, c.token);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.text.substr(0, 200);
    EXPECT_TRUE(a.body.is_object() && a.body.contains("error")) << c.name << ": " << a.text;
  }
  // Nothing was stored, and the service still answers.
  Answer preferences = call(*s, "GET", "/api/v1/desktop/chat-preferences", "", token);
  ASSERT_EQ(preferences.status, 200) << preferences.text;
  EXPECT_TRUE(preferences.body["preferences"].is_null()) << preferences.text;
  Answer stored = call(*s, "PUT", "/api/v1/desktop/chat-preferences", R"({"preferences":{"tone":"warm"}})", token);
  EXPECT_EQ(stored.body["preferences"]["tone"], "warm") << stored.text;
  s->child.kill();
}

// The desktop polls the service all day, a connection per request: ended
// connections must give their sockets back, or the service runs out of file
// descriptors and stops answering.
TEST_F(LocalAccountService, GivesBackTheSocketsOfEndedConnections) {
  auto s = start({"--seed", (dir_ / "seed.json").string()});
  ASSERT_TRUE(s) << stderr_;
  std::string token = sign_in(*s);
  ASSERT_FALSE(token.empty());
  auto open_files = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(s->child.pid()) + "/fd")) ++n;
    return n;
  };
  const std::size_t before = open_files();
  for (int i = 0; i < 300; ++i) {
    Answer a = call(*s, "GET", "/api/v1/desktop/contacts", "", token);
    ASSERT_EQ(a.status, 200) << a.text;
  }
  // Every call has ended; the service closes its side as it sees each end.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (open_files() > before + 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(open_files(), before + 2);
  s->child.kill();
}

TEST_F(LocalAccountService, TakesInAnEarlierStateFileOnceAndRefusesAFileThatIsNotItsDatabase) {
  fs::create_directories(state());
  std::ofstream(state() / "state.json")
      << R"({"port":0,"service":{"clients":{},"accounts":[{"sub":"local-owner","email":"owner@example.com",)"
         R"("username":"owner","password":"kept-password-1234","browser_only":false}],"tokens":[]}})";
  auto s = start();
  ASSERT_TRUE(s) << stderr_;
  EXPECT_EQ(s->password, "kept-password-1234");
  EXPECT_FALSE(fs::exists(state() / "state.json"));
  s->child.kill();

  fs::remove_all(state());
  fs::create_directories(state());
  std::ofstream(state() / "account.db") << std::string(8192, 'z');
  EXPECT_FALSE(start());
  EXPECT_NE(stderr_.find("move it away to start afresh"), std::string::npos) << stderr_;
  EXPECT_EQ(fs::file_size(state() / "account.db"), 8192u) << "the file is left as it was";

  std::ofstream(dir_ / "bad-seed.json") << R"({"contacts":[{"email":"x@example.com"}]})";
  fs::remove_all(state());
  EXPECT_FALSE(start({"--seed", (dir_ / "bad-seed.json").string()}));
  EXPECT_NE(stderr_.find("contacts[0] needs a text \"name\""), std::string::npos) << stderr_;
}


// The message archive as the outside service keeps it: a batch under the
// consent's generation is stored once however often it is sent, its media
// are asked for until their bytes reach the storage host, a relink reaches
// only conversations it holds, and a removal takes the source's rows and
// media; a wrong generation, owner or token is refused and stores nothing.
TEST_F(LocalAccountService, KeepsTheMessageArchiveOnceAndRefusesWhatTheServiceRefuses) {
  auto s = start({"--seed", (dir_ / "seed.json").string()});
  ASSERT_TRUE(s) << stderr_;
  ASSERT_FALSE(s->storage.empty());
  const std::string token = local_account_grant(*s, "openid email messages.write offline_access", "/api/v1");
  const std::string other = local_account_grant(*s, "openid email context.read offline_access", "/api/v1");
  ASSERT_FALSE(token.empty());
  const std::string key(64, 'a'), thread(64, 'b'), lone(64, 'c');
  const std::string bytes = "a photo's bytes";
  const std::string sha = crypto::sha256_hex(bytes);
  auto post = [&](const std::string& path, const Json& body, const std::string& with = "") {
    return call(*s, "POST", "/api/v1/desktop/messages" + path, json::dump(body), with.empty() ? token : with);
  };
  auto row = [&](char key_char, Json media, std::int64_t revision = 0) {
    return Json{{"rowKey", std::string(64, key_char)}, {"messageKey", std::string(64, key_char)},
                {"threadKey", thread}, {"kind", "upsert"}, {"revision", revision}, {"text", "hi"},
                {"media", std::move(media)}};
  };
  auto batch = [&](std::int64_t generation, Json rows) {
    return Json{{"source", "imessage"}, {"accountKey", key}, {"generation", generation}, {"rows", std::move(rows)}};
  };
  const Json photo = {{"position", 0}, {"mime", "image/jpeg"}, {"bytes", bytes.size()}, {"sha256", sha}};
  const Json without_digest = {{"position", 0}, {"mime", "image/jpeg"}};

  // No consent yet; then consent, given twice, keeps its generation.
  EXPECT_EQ(post("", batch(1, Json::array({row('1', Json::array())}))).status, 403);
  Answer consent = post("/consent", {{"source", "imessage"}, {"action", "enable"}, {"accountKey", key}});
  ASSERT_EQ(consent.status, 200) << consent.text;
  EXPECT_EQ(consent.body["generation"], 1);
  EXPECT_EQ(post("/consent", {{"source", "imessage"}, {"action", "enable"}, {"accountKey", key}}).body["generation"], 1);

  struct Refused {
    const char* name;
    Answer answer;
    long status;
  };
  const Refused refused[] = {
      {"a wrong generation", post("", batch(2, Json::array({row('1', Json::array())}))), 409},
      {"a token without the messages grant", post("", batch(1, Json::array({row('1', Json::array())})), other), 403},
      {"a wrong token", post("", batch(1, Json::array({row('1', Json::array())})), "at_wrong"), 401},
      {"a row without keys", post("", batch(1, Json::array({{{"kind", "upsert"}, {"media", Json::array()}}}))), 400},
      {"a media entry without its digest", post("", batch(1, Json::array({row('1', Json::array({without_digest}))}))), 400},
      {"a relink of a source without consent",
       post("/relinks", {{"source", "whatsapp"}, {"accountKey", key},
                         {"relinks", Json::array({{{"threadKey", thread}, {"personId", "p"}, {"updatedAt", 1}}})}}),
       403},
  };
  for (const auto& r : refused) EXPECT_EQ(r.answer.status, r.status) << r.name << ": " << r.answer.text;

  // A row with a photo is held only once the photo reached the storage host.
  Answer first = post("", batch(1, Json::array({row('1', Json::array()), row('2', Json::array({photo}))})));
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_EQ(first.body["synced"], Json::array({std::string(64, '1')}));
  ASSERT_EQ(first.body["uploads"].size(), 1u) << first.text;
  const std::string url = first.body["uploads"][0]["signedUrl"];
  EXPECT_EQ(url.find("http://" + s->storage + "/"), 0u) << url;
  Json done = {{"source", "imessage"}, {"accountKey", key}, {"generation", 1},
               {"items", Json::array({{{"rowKey", std::string(64, '2')}, {"position", 0}, {"sha256", sha}}})}};
  EXPECT_EQ(post("/media/complete", done).body["synced"], Json::array()) << "no bytes arrived yet";
  auto put = [&](const std::string& address, const std::string& body) {
    return loopback_post({.url = address, .method = "PUT", .headers = {"Content-Type: image/jpeg"}, .body = body});
  };
  EXPECT_EQ(put(url, "other bytes").status, 400);
  EXPECT_EQ(put(url.substr(0, url.size() - 4) + "beef", bytes).status, 403);
  EXPECT_EQ(put(url, bytes).status, 200);
  EXPECT_EQ(post("/media/complete", done).body["synced"], Json::array({std::string(64, '2')}));

  // The same batch again stores nothing twice and asks for nothing more; an
  // older revision does not replace a newer one.
  Answer again = post("", batch(1, Json::array({row('1', Json::array(), 3), row('2', Json::array({photo}))})));
  EXPECT_EQ(again.body["synced"].size(), 2u) << again.text;
  EXPECT_EQ(again.body["uploads"], Json::array());
  EXPECT_EQ(post("", batch(1, Json::array({row('1', Json::array(), 1)}))).status, 200);
  Answer status = call(*s, "GET", "/api/v1/desktop/messages/status", "", token);
  EXPECT_EQ(status.body["sources"]["imessage"]["rows"], 2) << status.text;

  // Only conversations the archive holds are relinked.
  Answer relinked = post("/relinks", {{"source", "imessage"}, {"accountKey", key},
                                      {"relinks", Json::array({{{"threadKey", thread}, {"personId", "ada"}, {"updatedAt", 5}},
                                                               {{"threadKey", lone}, {"personId", "ada"}, {"updatedAt", 5}}})}});
  EXPECT_EQ(relinked.body["relinked"], Json::array({thread})) << relinked.text;
  EXPECT_EQ(relinked.body["unknown"], Json::array({lone})) << relinked.text;
  const std::string page = call(*s, "GET", "/messages").text;
  EXPECT_NE(page.find("Archived messages (2)"), std::string::npos) << page;
  EXPECT_NE(page.find("person ada"), std::string::npos) << page;
  EXPECT_NE(page.find("media 1/1"), std::string::npos) << page;

  // A removal takes the rows and the photo; a new consent is newer.
  Answer removed = call(*s, "DELETE", "/api/v1/desktop/messages?source=imessage", "", token);
  EXPECT_EQ(removed.body["rows"], 2) << removed.text;
  EXPECT_EQ(removed.body["media"], 1) << removed.text;
  EXPECT_EQ(call(*s, "GET", "/api/v1/desktop/messages/status", "", token).body["sources"], Json::object());
  EXPECT_EQ(post("/consent", {{"source", "imessage"}, {"action", "enable"}, {"accountKey", key}}).body["generation"], 2);
  Answer fresh = post("", batch(2, Json::array({row('2', Json::array({photo}))})));
  EXPECT_EQ(fresh.body["uploads"].size(), 1u) << "the removed photo is asked for again";
  s->child.kill();
}

}  // namespace
}  // namespace ostrel::testing
