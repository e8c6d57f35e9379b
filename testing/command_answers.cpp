#include "testing/command_answers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/process.h"
#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/sources/source_avatars/tests/nickname_fixture.h"
#include "testing/fake_account_service.h"
#include "testing/messages_fixtures.h"

namespace ostrel::testing {

namespace {

using json::Json;

constexpr char kOwner[] = "owner-1";
constexpr char kMessagesPeer[] = "+14155550123";
constexpr char kWhatsAppPeer[] = "15551234567@s.whatsapp.net";
constexpr char kSecondPeer[] = "ann@example.com";
constexpr auto kHarnessLimit = std::chrono::seconds(120);
constexpr std::size_t kMaxAnswerBytes = 16 << 20;

// One command call whose answer is recorded under `name`.
struct Recording {
  std::string name;
  std::string command;
  Json args;
};

// Dana's conversations: an iMessage one with rich text, a reaction, a photo
// on disk beside one that was not copied and a delivered last message of the
// owner's, with her address book card and the name she shares; a WhatsApp
// one with a text, a photo on disk, one not downloaded, a view-once one, a
// voice message, a named document, her about text and her profile photo.
// Beside them an unread iMessage from Ann, whom no card names.
struct DanaHome {
  TempHome home{"command-answers"};
  fs::path book = home.path() / "book.json";
  std::int64_t whatsapp_photo = 0;

  DanaHome() {
    std::ofstream(book) << json::dump(Json{
        {"status", 3}, {"contacts", {{{"phones", {"+1 415 555 0123"}}, {"given", "Dana"}, {"family", "Reyes"}}}}});
    fs::create_directories(home.path() / "Library/Messages/NickNameCache");
    namespace nickname = source_avatars::fixture;
    nickname::write_database(home.path() / "Library/Messages/NickNameCache/nickNameKeyStore.db",
                             {{kMessagesPeer, nickname::archive({.dn = "Dana R."}, nickname::Form::Binary)}});

    MessagesFixture messages(home.path());
    auto ann = messages.direct_chat(messages.handle(kSecondPeer));
    messages.message(ann, {.text = "Thanks", .date = 787'000'000, .is_read = 0});
    auto chat = messages.direct_chat(messages.handle(kMessagesPeer));
    messages.message(chat, {.text = "hi Dana, still on?", .from_me = 1, .date = 788'000'000});
    messages.message(chat, {.text = "Yes!\n- Dana", .date = 788'000'060, .guid = "G-DANA"});
    messages.message(chat, {.body = attributed_body("See you at 7"), .date = 788'000'120});
    messages.message(chat, {.from_me = 1, .date = 788'000'130, .associated_type = 2001,
                            .associated_guid = "p:0/G-DANA"});
    messages.attachment_file("table.png", tiny_png());
    auto photos = messages.message(chat, {.date = 788'000'180, .cache_has_attachments = 1});
    messages.attachment(photos, {.filename = "~/Library/Messages/Attachments/table.png", .mime_type = "image/png",
                                 .transfer_name = "table.png"});
    messages.attachment(photos, {.filename = "~/Library/Messages/Attachments/gone.jpg", .mime_type = "image/jpeg",
                                 .transfer_name = "gone.jpg"});
    messages.message(chat, {.text = "On my way", .from_me = 1, .date = 788'000'240, .date_delivered = 788'000'250});

    WhatsAppFixture whatsapp(home.path());
    auto session = whatsapp.chat({.jid = kWhatsAppPeer, .partner = "Dana", .last_date = 788'000'300.0, .unread = 2});
    whatsapp.push_name(kWhatsAppPeer, "Dana R.");
    whatsapp.about(kWhatsAppPeer, "Hey there");
    whatsapp.file("Media/Profile/15551234567-1.jpg", tiny_jpeg());
    whatsapp.message(session, {.text = "Hi there", .date = 788'000'000.0});
    whatsapp.file("Message/Media/beach.jpg", tiny_jpeg());
    whatsapp_photo = whatsapp.message(session, {.text = "the beach", .date = 788'000'060.0, .type = 1});
    whatsapp.media(whatsapp_photo, {.local_path = "Media/beach.jpg"});
    auto missing = whatsapp.message(session, {.date = 788'000'120.0, .type = 1});
    whatsapp.media(missing, {.local_path = "Media/missing.jpg"});
    whatsapp.file("Message/Media/once.jpg", tiny_jpeg());
    auto once = whatsapp.message(session, {.date = 788'000'180.0, .type = 1});
    whatsapp.media(once, {.local_path = "Media/once.jpg", .view_once = 1});
    whatsapp.message(session, {.date = 788'000'200.0, .type = 3});
    auto document = whatsapp.message(session, {.date = 788'000'220.0, .type = 8});
    whatsapp.media(document, {.title = "Plan.pdf"});
    whatsapp.message(session, {.text = "ciao", .from_me = 1, .date = 788'000'300.0});
  }
};

// A WhatsApp store without the columns that mark view-once and disappearing
// media, holding one photo on disk: it cannot be confirmed.
struct UnmarkedHome {
  TempHome home{"command-answers"};

  UnmarkedHome() {
    WhatsAppFixture whatsapp(home.path(), WhatsAppFixture::Markers::None);
    auto session = whatsapp.chat({.jid = kWhatsAppPeer, .partner = "Dana"});
    whatsapp.file("Message/Media/beach.jpg", tiny_jpeg());
    auto photo = whatsapp.message(session, {.date = 788'000'060.0, .type = 1});
    whatsapp.media(photo, {.local_path = "Media/beach.jpg"});
  }
};

// A Messages copy and a WhatsApp copy that each lost one message's time
// (its date is NULL), between two that kept theirs.
struct LostTimeHome {
  TempHome home{"command-answers"};

  LostTimeHome() {
    MessagesFixture messages(home.path());
    auto chat = messages.direct_chat(messages.handle(kMessagesPeer));
    messages.message(chat, {.text = "Dinner on Friday?", .date = 788'000'000});
    messages.message(chat, {.text = "Sent before the copy lost its time", .from_me = 1, .date = std::nullopt});
    messages.message(chat, {.text = "Friday works", .from_me = 1, .date = 788'000'060});
    WhatsAppFixture whatsapp(home.path());
    auto session = whatsapp.chat({.jid = kWhatsAppPeer, .partner = "Dana", .last_date = 788'000'060.0});
    whatsapp.message(session, {.text = "Dinner on Friday?", .date = 788'000'000.0});
    whatsapp.message(session, {.text = "Sent before the copy lost its time", .from_me = 1, .date = std::nullopt});
    whatsapp.message(session, {.text = "Friday works", .from_me = 1, .date = 788'000'060.0});
  }
};

constexpr std::int64_t kAppleEpoch = 978'307'200;
constexpr std::int64_t kHour = 3'600, kDay = 86'400;
// The day the recent recordings are written as made on (a midnight, UTC),
// and the moment of the reads themselves, at its noon.
constexpr std::int64_t kRecordedDay = 1'766'361'600;
constexpr std::int64_t kRecordedNow = kRecordedDay + 12 * kHour;
// Keys of the moment a read or an import ran, not of a message.
constexpr const char* kRunTimes[] = {"checkedAt", "observedAt", "startedAt", "updatedAt"};

// Dana's iMessage and WhatsApp conversations of the last days, dated at
// fixed hours of the days before `today` (a midnight, UTC), for the reads of
// recent activity; her Messages handle carries the name she shares.
struct RecentHome {
  TempHome home{"command-answers"};

  explicit RecentHome(std::int64_t today) {
    // Dana shares her name through Messages, as the chat list shows it.
    fs::create_directories(home.path() / "Library/Messages/NickNameCache");
    namespace nickname = source_avatars::fixture;
    nickname::write_database(home.path() / "Library/Messages/NickNameCache/nickNameKeyStore.db",
                             {{kMessagesPeer, nickname::archive({.dn = "Dana R."}, nickname::Form::Binary)}});
    MessagesFixture messages(home.path());
    auto chat = messages.direct_chat(messages.handle(kMessagesPeer));
    messages.message(chat, {.text = "Yes!\n- Dana", .date = today - 2 * kDay + 9 * kHour - kAppleEpoch});
    messages.message(chat, {.text = "On my way", .from_me = 1, .date = today - kDay + 18 * kHour - kAppleEpoch});
    WhatsAppFixture whatsapp(home.path());
    auto session = whatsapp.chat({.jid = kWhatsAppPeer, .partner = "Dana",
                                  .last_date = double(today - kDay + 18 * kHour - kAppleEpoch)});
    whatsapp.message(session, {.text = "Hi there", .date = double(today - 3 * kDay + 9 * kHour - kAppleEpoch)});
    whatsapp.message(session, {.text = "ciao", .from_me = 1, .date = double(today - kDay + 18 * kHour - kAppleEpoch)});
  }
};

std::optional<std::int64_t> day_number(const std::string& text) {
  int y = 0, m = 0, d = 0;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  return static_cast<std::int64_t>(timegm(&tm)) / kDay;
}

std::string day_text(std::int64_t day) {
  std::time_t t = day * kDay;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// A recent activity answer as if read on kRecordedDay: the times and days of
// its messages moved by whole days from `today`, the moments of the read to
// kRecordedNow, and the import's id and fingerprint to fixed values.
void move_times(Json& value, std::int64_t today, const std::string& key = "") {
  const std::int64_t shift = kRecordedDay - today;
  if (value.is_array()) {
    for (auto& item : value) move_times(item, today, key);
  } else if (value.is_object()) {
    for (auto& [name, item] : value.items()) move_times(item, today, name);
    if (key == "ingestion") {
      if (value.contains("id")) value["id"] = "00000000-0000-4000-8000-000000000001";
      if (value.contains("payloadHash")) value["payloadHash"] = std::string(64, '0');
    }
  } else if (value.is_number_integer() && std::ranges::find(kRunTimes, key) != std::end(kRunTimes)) {
    value = kRecordedNow;
  } else if (value.is_number_integer() && std::llabs(value.get<std::int64_t>() - today) <= 40 * kDay) {
    value = value.get<std::int64_t>() + shift;
  } else if (value.is_string() && key == "day") {
    if (auto day = day_number(value.get<std::string>())) value = day_text(*day + shift / kDay);
  }
}

Json call_line(const Recording& r) {
  Json args = r.args;
  args["expectedOwner"] = kOwner;
  return {{"command", r.command}, {"args", std::move(args)}};
}

// Runs the harness on `home` with the owner signed in and Messages and
// WhatsApp readable, and gives each recording's answer in order.
std::expected<std::vector<Json>, std::string> answers_on(const fs::path& bin_dir, const fs::path& home,
                                                         const std::optional<fs::path>& book,
                                                         const std::vector<Recording>& recordings) {
  FakeAccountService service;
  ostrel_account::Session session;
  session.client_id = "ostrel_client_test";
  session.access_token = "access-1";
  session.refresh_token = "refresh-1";
  session.expires_at = ostrel_account::now() + 3600;
  session.granted_scopes = {"desktop.session"};
  session.resource = service.issuer() + "/api/v1";
  session.user = {kOwner, "owner@example.com"};
  std::vector<Json> lines = {
      {{"keyring",
        {{"service", "app.ostrel.desktop.ostrel-account"},
         {"account", "ostrel-user"},
         {"secret", std::string(ostrel_account::write_session(session).text())}}}},
      {{"access", {{"source", "messages"}, {"mode", "read_only"}}}},
      {{"access", {{"source", "whatsapp"}, {"mode", "read_only"}}}},
      {{"access", {{"source", "contacts"}, {"mode", "read_only"}}}},
  };
  const std::size_t setup = lines.size();
  for (const auto& r : recordings) lines.push_back(call_line(r));

  std::vector<std::string> argv = {(bin_dir / "ostrel-desktop-harness").string(),
                                   "--data-dir", (home / "data").string(), "--home", home.string(),
                                   "--account-service", service.issuer(), "--keyring", "memory"};
  if (book) argv.insert(argv.end(), {"--contacts-book", book->string()});
  auto child = process::Child::spawn({.argv = argv, .environment = {"HOME=" + home.string(), "TZ=UTC"}});
  if (!child) return std::unexpected("ostrel-desktop-harness does not start: " + child.error());
  std::string input;
  for (const auto& line : lines) input += json::dump(line) + "\n";
  const auto deadline = process::Clock::now() + kHarnessLimit;
  if (!child->write_stdin(input, deadline)) return std::unexpected(std::string("the harness took no input"));
  child->close_stdin();
  std::vector<Json> out;
  for (;;) {
    auto line = child->read_line(kMaxAnswerBytes, deadline);
    if (line.status != process::LineStatus::Line) break;
    auto value = json::parse_strict(line.line);
    if (value && (value->contains("ok") || value->contains("error"))) out.push_back(std::move(*value));
  }
  auto status = child->wait(deadline);
  if (!status || *status != 0) return std::unexpected("the harness failed: " + child->stderr_text());
  if (out.size() != lines.size()) return std::unexpected("the harness answered " + std::to_string(out.size()) +
                                                         " of " + std::to_string(lines.size()) + " lines");
  std::vector<Json> answers;
  for (std::size_t i = setup; i < out.size(); ++i) {
    const std::string& name = recordings[i - setup].name;
    if (!out[i].contains("ok")) return std::unexpected(name + " failed: " + json::dump(out[i]));
    answers.push_back(std::move(out[i]["ok"]));
  }
  return answers;
}

}  // namespace

std::expected<std::string, std::string> command_answers_text(const fs::path& bin_dir) {
  DanaHome dana;
  UnmarkedHome unmarked;
  const Json messages_peer = {{"peer", kMessagesPeer}};
  const Json whatsapp_peer = {{"peer", kWhatsAppPeer}};
  const std::vector<Recording> on_dana = {
      {"local_message_thread", "local_message_thread", {{"source", "messages"}, {"peer", kMessagesPeer}}},
      {"local_message_thread whatsapp", "local_message_thread", {{"source", "whatsapp"}, {"peer", kWhatsAppPeer}}},
      {"whatsapp_local_conversation", "whatsapp_local_conversation", whatsapp_peer},
      {"whatsapp_local_media_thumbnail",
       "whatsapp_local_media_thumbnail",
       {{"peer", kWhatsAppPeer}, {"id", std::to_string(dana.whatsapp_photo)}}},
      {"whatsapp_local_chats", "whatsapp_local_chats", Json::object()},
      {"imessage_local_conversation", "imessage_local_conversation", messages_peer},
      {"imessage_local_chats", "imessage_local_chats", Json::object()},
      {"imessage_local_search", "imessage_local_search", {{"query", "Dana"}}},
      {"whatsapp_local_search", "whatsapp_local_search", {{"query", "ciao"}}},
  };
  LostTimeHome lost;
  const std::vector<Recording> on_lost = {
      {"imessage_local_conversation lost time", "imessage_local_conversation", messages_peer},
      {"local_message_thread lost time", "local_message_thread", {{"source", "messages"}, {"peer", kMessagesPeer}}},
      {"whatsapp_local_conversation lost time", "whatsapp_local_conversation", whatsapp_peer},
  };
  const std::vector<Recording> on_unmarked = {
      {"whatsapp_local_conversation unconfirmed", "whatsapp_local_conversation", whatsapp_peer},
  };
  const std::int64_t today = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count() / kDay * kDay;
  RecentHome recent(today);
  const Json messages_mode = {{"source", "messages"}, {"accessMode", "read_only"}};
  const Json whatsapp_mode = {{"source", "whatsapp"}, {"accessMode", "read_only"}};
  const std::vector<Recording> on_recent = {
      {"saved_recent_interactions before a read", "saved_recent_interactions", messages_mode},
      {"recent_local_interactions", "recent_local_interactions", messages_mode},
      {"recent_local_interactions whatsapp", "recent_local_interactions", whatsapp_mode},
      {"saved_recent_interactions", "saved_recent_interactions", messages_mode},
      {"saved_recent_interactions instagram",
       "saved_recent_interactions",
       {{"source", "instagram"}, {"accessMode", "read_only"}}},
  };

  std::vector<std::pair<const Recording*, Json>> recorded;
  struct Run {
    const TempHome* home;
    std::optional<fs::path> book;
    const std::vector<Recording>* recordings;
  };
  for (const Run& run : {Run{&dana.home, dana.book, &on_dana}, Run{&unmarked.home, std::nullopt, &on_unmarked},
                         Run{&lost.home, std::nullopt, &on_lost},
                         Run{&recent.home, std::nullopt, &on_recent}}) {
    auto answers = answers_on(bin_dir, run.home->path(), run.book, *run.recordings);
    if (!answers) return std::unexpected(answers.error());
    for (std::size_t i = 0; i < answers->size(); ++i) {
      if (run.recordings == &on_recent) move_times((*answers)[i], today);
      recorded.emplace_back(&(*run.recordings)[i], std::move((*answers)[i]));
    }
  }

  std::string out = "{\"answers\": {\n";
  bool first = true;
  for (const auto& [r, answer] : recorded) {
    Json args = r->args;
    args["expectedOwner"] = kOwner;
    Json entry{{"command", r->command}, {"args", std::move(args)}, {"answer", answer}};
    std::string line = json::dump(Json(r->name)) + ": " + json::dump(entry);
    for (const auto* home : {&dana.home, &unmarked.home, &lost.home, &recent.home}) {
      if (line.find(home->path().string()) != std::string::npos) {
        return std::unexpected(r->name + " names the fixture's folder, which differs on every run: " + line);
      }
    }
    if (!first) out += ",\n";
    first = false;
    out += line;
  }
  out += "\n}}\n";
  return out;
}

}  // namespace ostrel::testing
