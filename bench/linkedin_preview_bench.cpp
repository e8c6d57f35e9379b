// A LinkedIn export preview of 200,000 connections and 100,000 messages
// against 100,000 saved contacts (read from the extracted folder, tables,
// connections, match plan, messages projection and the answer), beside
// Debian's sqlite3 importing the same CSV files (`.import --csv`) and
// running the e-mail and name matches as indexed joins. Prints the medians
// of three runs; the goal is at most 1.6 times sqlite3's time, a margin
// below twice it.
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "bench/figures.h"
#include "core/json.h"
#include "core/process.h"
#include "desktop/sources/linkedin/export_preview.h"
#include "desktop/sources/linkedin/export_reader.h"
#include "desktop/sources/linkedin/export_text.h"
#include "testing/linkedin_export.h"
#include "testing/temp_folder.h"

using namespace ostrel;
using json::Json;

int main() {
  testing::TempFolder root{"linkedin-preview-bench"};
  const auto folder = root.path() / "export";
  testing::LinkedInShape shape;
  shape.connections = 200'000;
  shape.conversations = 1'000;
  shape.messages_per_conversation = 100;
  const std::string connections = testing::linkedin_connections_csv(shape);
  testing::write_file(folder / "Connections.csv", connections);
  testing::write_file(folder / "messages.csv", testing::linkedin_messages_csv(shape));
  testing::write_file(folder / "Profile.csv", testing::linkedin_profile_csv());
  // sqlite3 reads the same rows from the header on.
  testing::write_file(root.path() / "connections.csv", connections.substr(connections.find("First Name,")));
  testing::write_file(root.path() / "messages.csv", testing::linkedin_messages_csv(shape));

  // Every other contact carries a connection's e-mail, every fourth its name.
  constexpr int kContacts = 100'000;
  Json contacts = Json::array();
  std::string contacts_csv = "id,lname,email\n";
  for (int i = 0; i < kContacts; ++i) {
    const std::string id = fmt::format("00000000-0000-4000-8000-{:012}", i);
    const std::string name = i % 4 == 0 ? fmt::format("Person{} Example", i) : fmt::format("Contact {}", i);
    const std::string email = i % 2 == 0 ? fmt::format("person{}@example.com", i * 2) : fmt::format("c{}@example.org", i);
    contacts.push_back({{"id", id}, {"name", name}, {"emails", Json::array({email})}, {"workKnown", false},
                        {"company", nullptr}, {"occupation", nullptr}});
    contacts_csv += fmt::format("{},{},{}\n", id, linkedin::lower(name), email);
  }
  testing::write_file(root.path() / "contacts.csv", contacts_csv);
  const Json directory{{"owner", "owner-1"}, {"links", Json::object()}, {"contacts", std::move(contacts)},
                       {"contactsFetchedAt", nullptr}};

  std::vector<double> ours, sqlite;
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    auto files = linkedin::read_export(folder);
    if (!files) {
      std::printf("read failed: %s\n", files.error().c_str());
      return 1;
    }
    auto preview = linkedin::build_preview(std::move(*files), directory);
    if (!preview) {
      std::printf("preview failed: %s\n", preview.error().c_str());
      return 1;
    }
    Json answer = linkedin::preview_json(preview->plan, preview->messages, preview->profile, directory, "token",
                                         preview->has_connections, preview->has_messages);
    ours.push_back(bench::ms_since(start));
    if (run == 0) {
      std::printf("connections %s, e-mail matches %s, name matches %s, messages %s\n", answer["unique"].dump().c_str(),
                  answer["emailMatches"].dump().c_str(), answer["nameMatches"].dump().c_str(),
                  answer["messages"]["count"].dump().c_str());
    }
  }
  const std::string script =
      ".import --csv connections.csv connections\n"
      ".import --csv contacts.csv contacts\n"
      ".import --csv messages.csv messages\n"
      "CREATE INDEX contact_email ON contacts(email);\n"
      "CREATE INDEX contact_name ON contacts(lname);\n"
      "SELECT count(*) FROM connections c JOIN contacts k ON k.email = lower(trim(c.\"Email Address\"));\n"
      "SELECT count(*) FROM connections c JOIN contacts k ON k.lname = lower(c.\"First Name\" || ' ' || c.\"Last Name\");\n";
  testing::write_file(root.path() / "match.sql", script);
  for (int run = 0; run < 3; ++run) {
    std::filesystem::remove(root.path() / "match.db");
    process::SpawnOptions options;
    options.argv = {"/bin/sh", "-c", "cd \"$1\" && /usr/bin/sqlite3 match.db < match.sql", "sh", root.path().string()};
    options.environment = {"PATH=/usr/bin:/bin"};
    auto start = std::chrono::steady_clock::now();
    auto child = process::Child::spawn(options);
    if (!child) {
      std::printf("sqlite3 failed to start: %s\n", child.error().c_str());
      return 1;
    }
    auto deadline = process::Clock::now() + std::chrono::minutes(5);
    std::string counts;
    for (int i = 0; i < 2; ++i) counts += child->read_line(64, deadline).line + " ";
    child->wait(deadline);
    sqlite.push_back(bench::ms_since(start));
    if (run == 0) std::printf("sqlite3 matches (e-mail, name): %s\n", counts.c_str());
  }
  double a = bench::median(ours), b = bench::median(sqlite);
  std::printf("linkedin preview (read, plan, projection, answer): %.1f ms median\n", a);
  std::printf("sqlite3 .import --csv and indexed joins:           %.1f ms median\n", b);
  std::printf("ratio: %.2f (goal: at most 1.60)\n", a / b);
  return 0;
}
