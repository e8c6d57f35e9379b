// 1,000 contacts synced through the local account service beside the same
// pages read from its SQLite file directly, in the same run: the service
// program started with a seed of 1,000 contacts, signed in through its
// password sign-in, then every page of GET /api/v1/desktop/contacts followed
// by its cursor through the desktop's own HTTP client (HTTP on 127.0.0.1,
// its shared connection kept open from page to page as in a sync), against
// the same pages read with a read-only connection to account.db and parsed
// alike. Median of 9 runs each; goal: the service within 3x of the bare
// reads.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/figures.h"
#include "core/base64.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/process.h"
#include "core/sqlite.h"
#include "desktop/account/http_client.h"
#include "testing/loopback_post.h"

namespace fs = std::filesystem;
using namespace ostrel;
using json::Json;

namespace {

constexpr int kContacts = 1000;
constexpr int kRuns = 9;
constexpr std::size_t kPage = 100;
constexpr char kRedirect[] = "http://127.0.0.1:5555/callback";
constexpr char kVerifier[] = "local-account-bench-verifier-0123456789abcdef0123";

Json post_json(const std::string& url, const Json& body, const std::string& type = "application/json",
               const std::string& text = "") {
  testing::LoopbackCall c{url, "POST", {"Content-Type: " + type}, text.empty() ? json::dump(body) : text};
  auto parsed = json::parse_strict(testing::loopback_post(c).body);
  return parsed ? *parsed : Json();
}

std::string sign_in(const std::string& address, const std::string& email, const std::string& password) {
  Json client = post_json(address + "/api/oauth/register",
                          {{"token_endpoint_auth_method", "none"}, {"redirect_uris", {kRedirect}}});
  auto digest = crypto::sha256(crypto::as_bytes(std::string_view(kVerifier)));
  std::string challenge = base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  while (!challenge.empty() && challenge.back() == '=') challenge.pop_back();
  std::string id = client.value("client_id", "");
  Json code = post_json(address + "/api/auth/desktop/sign-in",
                        {{"identifier", email}, {"password", password}, {"client_id", id},
                         {"redirect_uri", kRedirect}, {"code_challenge", challenge}});
  Json tokens = post_json(address + "/api/oauth/token", {}, "application/x-www-form-urlencoded",
                          "grant_type=authorization_code&code=" + code.value("code", "") + "&client_id=" + id +
                              "&redirect_uri=" + kRedirect + "&code_verifier=" + kVerifier +
                              "&resource=" + address + "/api/v1");
  return tokens.value("access_token", "");
}

// Every page through the service; the number of contacts read.
std::size_t through_service(ostrel_account::HttpClient& client, const std::string& address, const std::string& token) {
  std::size_t read = 0;
  std::string cursor;
  for (;;) {
    ostrel_account::HttpRequest request;
    request.url = address + "/api/v1/desktop/contacts" + (cursor.empty() ? "" : "?cursor=" + cursor);
    request.bearer = token;
    auto answer = client.perform(request);
    if (!answer || answer->status != 200) return read;
    auto page = json::parse_strict(answer->body.text());
    if (!page) return read;
    read += (*page)["items"].size();
    if (!(*page)["next_cursor"].is_string()) return read;
    cursor = (*page)["next_cursor"].get<std::string>();
  }
}

// The same pages straight from the file, each row's body parsed.
std::size_t from_file(sqlite::Database& db) {
  std::size_t read = 0;
  std::string cursor;
  auto statement = db.prepare("SELECT id, body FROM records WHERE kind='contact' AND id>?1 ORDER BY id LIMIT ?2");
  for (;;) {
    (void)statement->reset();
    (void)statement->bind(1, std::string_view(cursor));
    (void)statement->bind(2, static_cast<std::int64_t>(kPage + 1));
    std::vector<Json> items;
    std::string last;
    for (;;) {
      auto step = statement->step();
      if (!step || *step != sqlite::Step::Row) break;
      last = statement->column_text(0);
      if (auto body = json::parse_strict(statement->column_text(1))) items.push_back(std::move(*body));
    }
    const bool more = items.size() > kPage;
    if (more) items.pop_back();
    read += items.size();
    if (!more) return read;
    cursor = items.back()["id"].get<std::string>();
  }
}

}  // namespace

int main() {
  char pattern[] = "/tmp/ostrel-local-account-bench-XXXXXX";
  fs::path dir = ::mkdtemp(pattern);
  Json contacts = Json::array();
  for (int i = 0; i < kContacts; ++i) {
    contacts.push_back({{"name", "Person " + std::to_string(i)}, {"email", "person" + std::to_string(i) + "@example.com"},
                        {"phone", "+1555" + std::to_string(1000000 + i)}});
  }
  std::ofstream(dir / "seed.json") << json::dump(Json{{"contacts", contacts}});

  const char* bin = std::getenv("OSTREL_BIN_DIR");
  fs::path program = fs::path(bin ? bin : fs::path(OSTREL_BIN_DIR_DEFAULT)) / "ostrel-local-account-service";
  process::SpawnOptions options;
  options.argv = {program.string(), "--state", (dir / "state").string(), "--seed", (dir / "seed.json").string()};
  auto child = process::Child::spawn(options);
  if (!child) {
    std::fprintf(stderr, "the service did not start: %s\n", child.error().c_str());
    return 1;
  }
  std::string address, email, password;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < 5; ++i) {
    auto line = child->read_line(4096, deadline);
    if (line.status != process::LineStatus::Line) break;
    std::string text = line.line.substr(0, line.line.size() - 1);
    if (auto at = text.find(" at http"); at != std::string::npos) address = text.substr(at + 4);
    if (auto at = text.find("test account: "); at != std::string::npos) email = text.substr(at + 14);
    if (auto at = text.find("password:     "); at != std::string::npos) password = text.substr(at + 14);
  }
  std::string token = sign_in(address, email, password);
  auto db = sqlite::Database::open((dir / "state" / "account.db").string(), sqlite::OpenMode::ReadOnly);
  if (token.empty() || !db) {
    std::fprintf(stderr, "no sign-in or no database\n");
    return 1;
  }

  ostrel_account::HttpClient client;
  if (!client.ready()) {
    std::fprintf(stderr, "no HTTP client\n");
    return 1;
  }

  std::vector<double> service, file;
  std::size_t served = 0, read = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto start = std::chrono::steady_clock::now();
    served = through_service(client, address, token);
    service.push_back(bench::ms_since(start));
    start = std::chrono::steady_clock::now();
    read = from_file(*db);
    file.push_back(bench::ms_since(start));
  }
  double s = bench::median(service), f = bench::median(file);
  std::printf("contacts synced through the local account service: %zu in %.2f ms (median of %d)\n", served, s, kRuns);
  std::printf("the same pages read from account.db directly:      %zu in %.2f ms (median of %d)\n", read, f, kRuns);
  std::printf("ratio: %.2fx (goal <= 3x)\n", s / f);
  child->kill();
  fs::remove_all(dir);
  return served == static_cast<std::size_t>(kContacts) && read == served ? 0 : 1;
}
