// How fast the worker answers the people and calendar questions the desktop
// asks most, each through a freshly started worker as the store bridge does
// it: a contact name search over 50,000 contacts (with and without an
// Instagram username filter), a handle match, and availability over 10,000
// events. Also prints how long the two scans that fill the store took, and
// sets the handle match beside the scan of every body that the worker's
// handle index replaced, run on the same store opened with its key.
//
// Usage: people_bench [path of ostrel-vivi-zavozar] [runs]
// (default: the worker beside this program, 15 runs). Prints its figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_worker.h"
#include "core/json.h"
#include "core/process.h"
#include "core/sqlite.h"

namespace {

using ostrel::json::Json;
using ostrel::bench::PrivateFolder;
using ostrel::bench::Worker;
using ostrel::bench::worker_beside;
using ostrel::process::Clock;

constexpr char kOwner[] = "bench-owner";
constexpr int kContacts = 50'000;
constexpr int kContactsPerPage = 100;
constexpr int kEvents = 10'000;
constexpr int kEventsPerPage = 200;

std::string numbered(std::string prefix, long n, int width = 6) {
  std::string digits = std::to_string(n);
  if (static_cast<int>(digits.size()) < width) prefix.append(static_cast<std::size_t>(width) - digits.size(), '0');
  return prefix += digits;
}

std::string handshake() {
  return ostrel::json::dump(Json{{"protocol", 1}, {"owner", kOwner}, {"key", std::vector<int>(32, 42)}}) + "\n";
}

std::string request(const std::string& id, const Json& action) {
  return ostrel::json::dump(Json{{"id", id}, {"owner", kOwner}, {"action", action}}) + "\n";
}

static const char* const kFirstNames[] = {"Anna", "Ben", "Clara", "David", "Eva", "Felix", "Greta", "Hugo", "Ida", "Jonas"};
static const char* const kLastNames[] = {"Meyer", "Schmidt", "Larsen", "Rossi", "Novak", "Silva", "Kowalski", "Dubois"};

Json contact(int n) {
  std::string name = std::string(kFirstNames[n % 10]) + " " + kLastNames[(n / 10) % 8] + " " + std::to_string(n);
  Json body{{"id", numbered("person-", n)},
            {"name", name},
            {"relationship", n % 3 == 0 ? "friend" : "colleague"},
            {"communication_handles", {numbered("phone:+49151", n, 7), numbered("email:p", n) + "@example.org"}},
            {"profile_image_url", nullptr}};
  if (n % 4 == 0) body["instagram_usernames"] = Json::array({numbered("gram.", n)});
  return body;
}

Json event(int n) {
  const unsigned u = static_cast<unsigned>(n);
  char day[16];
  std::snprintf(day, sizeof day, "%04u-%02u-%02u", 2020 + u % 6, 1 + u % 12, 1 + u % 28);
  return {{"id", numbered("event-", n)},
          {"title", "Meeting " + std::to_string(n)},
          {"event_date", day},
          {"event_time", n % 2 ? "09:30" : "14:00"},
          {"location", "Room " + std::to_string(n % 40)},
          {"description", "Weekly sync about project " + std::to_string(n % 300)}};
}

// The begin line and the page lines of one scan.
std::vector<std::string> scan_lines(const char* prefix, int count, int per_page, Json (*record)(int)) {
  std::vector<std::string> lines{request("b", {{"command", std::string(prefix) + "_begin"}, {"as_of", "bench"}, {"started_at", 1}})};
  Json cursor = nullptr;
  for (int at = 0; at < count; at += per_page) {
    Json items = Json::array();
    for (int n = at; n < std::min(count, at + per_page); ++n) items.push_back(record(n));
    Json next = at + per_page < count ? items.back()["id"] : Json(nullptr);
    lines.push_back(request("p", {{"command", std::string(prefix) + "_apply"},
                                  {"as_of", "bench"},
                                  {"cursor", cursor},
                                  {"next_cursor", next},
                                  {"items", items},
                                  {"fetched_at", 2}}));
    cursor = next;
  }
  return lines;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median_total;
  double p95_total;
  double median_request;
};

// Start, handshake and open, one request, reply: `runs` times.
Figures fresh_worker(const std::string& program, const std::string& db, const std::string& line, int runs,
                     std::size_t& reply_bytes) {
  std::vector<double> totals, requests;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    Worker worker = Worker::start(program, db, handshake());
    auto ready = Clock::now();
    reply_bytes = worker.expect(line).size();
    auto replied = Clock::now();
    worker.close();
    totals.push_back(ms(replied - start));
    requests.push_back(ms(replied - ready));
  }
  std::sort(totals.begin(), totals.end());
  std::sort(requests.begin(), requests.end());
  return {totals[totals.size() / 2], totals[std::min(totals.size() - 1, totals.size() * 95 / 100)],
          requests[requests.size() / 2]};
}

const std::vector<std::string> kMatchKeys = {
    "phone:+491510000010", "phone:+491510000020", "phone:+491510000030", "phone:+491510000040",
    "phone:+491510000050", "phone:+491510000060", "phone:+491510000070", "phone:+491510000080",
    "phone:+491510000090", "phone:+491519999999"};

// The match as it was before the handle index: each body's handles parsed
// for every key, spared only for bodies without the key's JSON text.
constexpr char kScanMatch[] =
    "SELECT c.body FROM contacts_current c WHERE instr(c.body,?2)>0 AND "
    "EXISTS(SELECT 1 FROM json_each(c.body,'$.communication_handles') h WHERE h.value=?1) ORDER BY c.id LIMIT 10";

// The median time of the scan's SQL for the ten keys on the open store.
double scan_match_ms(const std::string& db_path, int runs) {
  auto db = ostrel::sqlite::Database::open(db_path, ostrel::sqlite::OpenMode::ReadOnly);
  const std::vector<unsigned char> key(32, 42);
  if (!db || !db->key_raw(ostrel::ByteView(key.data(), key.size()))) {
    std::fprintf(stderr, "the store could not be opened with its key\n");
    std::exit(1);
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto stmt = db->prepare(kScanMatch);
    if (!stmt) std::exit(1);
    for (const auto& k : kMatchKeys) {
      (void)stmt->reset();
      (void)stmt->bind(1, std::string_view(k));
      (void)stmt->bind(2, std::string_view(ostrel::json::dump(Json(k))));
      while (stmt->step().value_or(ostrel::sqlite::Step::Done) == ostrel::sqlite::Step::Row) {
      }
    }
    times.push_back(ms(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : worker_beside(argv[0]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  PrivateFolder folder;
  const std::string db = folder.db();

  auto contact_lines = scan_lines("contacts", kContacts, kContactsPerPage, contact);
  auto event_lines = scan_lines("event_history", kEvents, kEventsPerPage, event);
  Worker filler = Worker::start(program, db, handshake());
  auto contacts_start = Clock::now();
  for (const auto& line : contact_lines) filler.expect(line);
  auto contacts_filled = Clock::now();
  for (const auto& line : event_lines) filler.expect(line);
  auto events_filled = Clock::now();
  filler.close();

  struct Probe {
    const char* name;
    Json action;
  };
  const Probe probes[] = {
      {"contacts_rows \"anna\" (substring of names and usernames)",
       {{"command", "contacts_rows"}, {"query", "anna"}, {"offset", 0}}},
      {"contacts_rows \"Meyer 4\", page 3", {{"command", "contacts_rows"}, {"query", "Meyer 4"}, {"offset", 200}}},
      {"contacts_rows with one Instagram username",
       {{"command", "contacts_rows"}, {"query", ""}, {"offset", 0}, {"instagram_username", "GRAM.004000"}}},
      {"contact_matches, 10 phone keys",
       {{"command", "contact_matches"},
        {"kind", "communication"},
        {"keys", kMatchKeys}}},
      {"availability_calendar over 10,000 events",
       {{"command", "availability_calendar"}, {"from", "2024-01-01"}, {"to", "2024-01-07"}}},
      {"event_history_rows \"project 12\"", {{"command", "event_history_rows"}, {"query", "project 12"}, {"offset", 0}}},
  };

  std::printf("people and calendar store, SQLCipher (WAL, synchronous FULL)\n");
  std::printf("  contacts scan: %d contacts in pages of %d: %.2f s\n", kContacts, kContactsPerPage,
              ms(contacts_filled - contacts_start) / 1000.0);
  std::printf("  event scan:    %d events in pages of %d: %.2f s\n", kEvents, kEventsPerPage,
              ms(events_filled - contacts_filled) / 1000.0);
  std::printf("fresh worker per request (start, handshake, open, request, reply), %d runs each\n", runs);
  double match_request_ms = 0;
  std::printf("  %-52s %10s %10s %12s %10s\n", "request", "median ms", "p95 ms", "request ms", "reply KiB");
  for (const auto& probe : probes) {
    std::size_t bytes = 0;
    auto f = fresh_worker(program, db, request("q", probe.action), runs, bytes);
    std::printf("  %-52s %10.1f %10.1f %12.1f %10.1f\n", probe.name, f.median_total, f.p95_total, f.median_request,
                static_cast<double>(bytes) / 1024.0);
    if (probe.action["command"] == "contact_matches") match_request_ms = f.median_request;
  }
  const double scan = scan_match_ms(db, runs);
  std::printf("handle match, 10 keys: indexed request %.2f ms (fresh worker) against the scan's SQL %.2f ms on the "
              "same store: %.3f of the scan (goal at most 0.020)\n",
              match_request_ms, scan, match_request_ms / scan);
  return 0;
}
