// A home folder a new owner might have: a few Messages and WhatsApp
// conversations in those apps' own stores, dated in the last days (one of
// each with 45 messages, longer than a window), and a
// Telegram Desktop export in the downloads folder, so the readers and the
// feeds have something to show in the pictures. One Messages photo was not
// copied with the Attachments folder, as happens when only chat.db is
// brought from a macOS computer; `remove_copies` then leaves the home as one
// that never had the copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/imessage_fixture.h"
#include "testing/telegram_export.h"
#include "testing/whatsapp_fixture.h"

namespace ostrel::gtk_shell {

// Seconds since 2001 (as both apps date their rows), `ago` seconds before now.
inline std::int64_t seconds_since_2001(std::int64_t ago) {
  constexpr std::int64_t kAppleEpoch = 978'307'200;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return now.count() - kAppleEpoch - ago;
}

// The Messages handle of the home's one conversation with someone who is in
// no address book (screens_views.js opens it for the linking dialog).
inline constexpr char kStrangerHandle[] = "+15550123";

// How many messages the long conversations hold in all.
inline constexpr int kLongConversation = 45;

// The line of an earlier message in a long conversation, numbered from 1.
inline std::string earlier_line(int n) {
  return "Earlier message " + std::to_string(n) + " of " + std::to_string(kLongConversation);
}

// Ostrel contacts whose last Messages message, a day old, still waits for
// the owner's answer: Today lists them among the people to reply to and
// offers to reply to them. Their names are long, as a full name often is.
struct OwedReply {
  const char* name;
  const char* phone;
  const char* text;
};
inline constexpr OwedReply kOwedReplies[] = {
    {"Maximilian Featherstonehaugh", "+15550012", "Could you look over the lease before Monday?"},
    {"Philippa Worthington-Smythe", "+15550013", "Are you coming to the reunion in June?"},
    {"Rosalind Abernathy-Castellano", "+15550014", "Did the parcel ever arrive?"},
};

// The account's contacts for a seed file of the local account service, so
// that the people above are Ostrel contacts.
inline std::string owed_reply_contacts() {
  std::string out = "[";
  for (const auto& owed : kOwedReplies) {
    if (out.size() > 1) out += ", ";
    out += std::string(R"({"name": ")") + owed.name + R"(", "phone": ")" + owed.phone + R"("})";
  }
  return out + "]";
}

inline void build_fixture_home(const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  constexpr std::int64_t kHour = 3'600, kDay = 86'400;
  {
    testing::MessagesFixture chats(home);
    auto anna = chats.handle("+15550001");
    auto boris = chats.handle("boris@example.com");
    auto anna_chat = chats.direct_chat(anna);
    auto boris_chat = chats.direct_chat(boris);
    // Anna's conversation began the day before: 41 messages before the 4 below.
    for (int n = 1; n <= kLongConversation - 4; ++n) {
      chats.message(anna_chat, {.text = earlier_line(n), .from_me = n % 3 == 0 ? 1 : 0,
                                .date = seconds_since_2001(kDay + (kLongConversation - n) * 10 * 60)});
    }
    chats.message(anna_chat, {.text = std::string("Are we still on for Friday?"), .date = seconds_since_2001(2 * kHour)});
    chats.message(anna_chat, {.text = std::string("Yes, 7 at the usual place"), .from_me = 1,
                              .date = seconds_since_2001(kHour)});
    chats.message(anna_chat, {.text = std::string("Perfect, see you then"), .date = seconds_since_2001(kHour / 2)});
    // Its file is not in the Attachments folder.
    auto photo = chats.message(anna_chat, {.text = std::string("The view from the top"),
                                           .date = seconds_since_2001(kHour / 4)});
    chats.attachment(photo, {.filename = std::string("~/Library/Messages/Attachments/4f/15/IMG_0042.jpeg"),
                             .mime_type = std::string("image/jpeg"), .transfer_name = std::string("IMG_0042.jpeg")});
    chats.message(boris_chat, {.text = std::string("Could you send me the photos from the trip?"),
                               .date = seconds_since_2001(3 * kDay)});
    // A number that is nobody's contact yet: its conversation offers to link
    // it to one.
    auto stranger_chat = chats.direct_chat(chats.handle(kStrangerHandle));
    chats.message(stranger_chat, {.text = std::string("Hi, it's Dana from the climbing gym"),
                                  .date = seconds_since_2001(4 * kDay)});
    // A little over a day old, so that Today says "received 1 d ago".
    for (const auto& owed : kOwedReplies) {
      auto chat = chats.direct_chat(chats.handle(owed.phone));
      chats.message(chat, {.text = std::string(owed.text), .date = seconds_since_2001(kDay + 2 * kHour)});
    }
  }
  {
    testing::WhatsAppFixture whatsapp(home);
    auto chat = whatsapp.chat({.jid = "447700900123@s.whatsapp.net", .partner = std::string("Clara Nguyen"),
                               .last_date = double(seconds_since_2001(5 * kHour))});
    whatsapp.push_name("447700900123@s.whatsapp.net", "Clara Nguyen");
    // Clara's began the day before: 43 messages before the 2 below.
    for (int n = 1; n <= kLongConversation - 2; ++n) {
      whatsapp.message(chat, {.text = earlier_line(n), .from_me = n % 3 == 0 ? 1 : 0,
                              .date = double(seconds_since_2001(kDay + (kLongConversation - n) * 10 * 60))});
    }
    whatsapp.message(chat, {.text = std::string("Happy birthday! 🎉"), .date = double(seconds_since_2001(6 * kHour))});
    whatsapp.message(chat, {.text = std::string("Thank you so much!"), .from_me = 1,
                            .date = double(seconds_since_2001(5 * kHour))});
    auto other = whatsapp.chat({.jid = "447700900456@s.whatsapp.net", .partner = std::string("Dmitri Ivanov"),
                                .last_date = double(seconds_since_2001(2 * kDay))});
    whatsapp.message(other, {.text = std::string("Lunch next week?"), .date = double(seconds_since_2001(2 * kDay))});
  }
  testing::ExportShape shape;
  shape.now = std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count() - kDay;
  auto folder = home / "Downloads" / "Telegram Desktop" / "DataExport";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "result.json") << testing::export_file(shape);
}

// The views named so show the home without the Messages and WhatsApp copies.
inline constexpr char kWithoutCopies[] = "-without-copies";

inline void remove_copies(const std::filesystem::path& home) {
  std::error_code ignored;
  std::filesystem::remove_all(home / "Library/Messages", ignored);
  std::filesystem::remove_all(home / "Library/Group Containers/group.net.whatsapp.WhatsApp.shared", ignored);
}

}  // namespace ostrel::gtk_shell
