// A Telegram Desktop export (`result.json`) as the app writes a full export
// with personal information and personal chats: `about`,
// `personal_information`, `contacts`, `frequent_contacts`, `chats` with
// personal chats, saved messages, a private group and a public channel,
// `left_chats`; messages with `text` as a string or as an entity array,
// `text_entities`, service messages with `action`, `from_id` of "user…" and
// "channel…", and photo, voice and file media fields. Test and bench code.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"

namespace ostrel::testing {

struct ExportShape {
  std::uint64_t owner = 1'000'001;
  int persons = 3;                 // personal chats with ids 2000001, 2000002, …
  int messages_per_person = 4;     // alternating from the person and the owner
  std::int64_t now = 1'760'000'000;
  std::int64_t spacing = 3'600;    // seconds between a chat's messages, newest at `now`
  int group_messages = 3;          // in the group and the channel each
  std::size_t text_bytes = 24;     // the length of each plain text
};

inline std::string export_text(std::size_t bytes, std::uint64_t salt) {
  static const char words[] = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ";
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = 0; text.size() < bytes; ++i) text += words[(i + salt) % (sizeof words - 1)];
  return text;
}

inline json::Json export_message(std::int64_t id, std::int64_t at, const std::string& from_name,
                                 const std::string& from_id, std::size_t text_bytes, int variant) {
  json::Json message{{"id", id},
                     {"type", "message"},
                     {"date", "2025-10-09T10:00:00"},
                     {"date_unixtime", std::to_string(at)},
                     {"from", from_name},
                     {"from_id", from_id}};
  std::string text = export_text(text_bytes, std::uint64_t(id));
  switch (variant % 4) {
    case 0:
      message["text"] = text;
      message["text_entities"] = json::Json::array({{{"type", "plain"}, {"text", text}}});
      break;
    case 1:
      message["text"] = json::Json::array({"see ", {{"type", "link"}, {"text", "https://example.org"}}, " " + text});
      message["text_entities"] = json::Json::array(
          {{{"type", "plain"}, {"text", "see "}}, {{"type", "link"}, {"text", "https://example.org"}}});
      message["edited"] = "2025-10-09T10:05:00";
      message["edited_unixtime"] = std::to_string(at + 300);
      break;
    case 2:
      message["photo"] = "photos/photo_" + std::to_string(id) + "@09-10-2025_10-00-00.jpg";
      message["width"] = 1280;
      message["height"] = 960;
      message["text"] = "";
      message["text_entities"] = json::Json::array();
      break;
    default:
      message["file"] = "voice_messages/audio_" + std::to_string(id) + ".ogg";
      message["media_type"] = "voice_message";
      message["mime_type"] = "audio/ogg";
      message["duration_seconds"] = 7;
      message["reply_to_message_id"] = id - 1;
      message["text"] = text;
      message["text_entities"] = json::Json::array({{{"type", "plain"}, {"text", text}}});
      break;
  }
  return message;
}

inline json::Json export_document(const ExportShape& shape) {
  using json::Json;
  const std::string owner_from = "user" + std::to_string(shape.owner);
  Json chats = Json::array();
  // Saved messages: the owner's own chat.
  chats.push_back(Json{{"id", shape.owner},
                       {"type", "saved_messages"},
                       {"messages", Json::array({export_message(1, shape.now - 10, "Me", owner_from, 8, 0)})}});
  std::int64_t next_id = 10;
  for (int p = 0; p < shape.persons; ++p) {
    const std::uint64_t person = 2'000'001 + std::uint64_t(p);
    const std::string name = "Person " + std::to_string(p + 1);
    Json messages = Json::array();
    messages.push_back(Json{{"id", next_id++},
                            {"type", "service"},
                            {"date", "2025-10-01T09:00:00"},
                            {"date_unixtime", std::to_string(shape.now - 400'000)},
                            {"actor", name},
                            {"actor_id", "user" + std::to_string(person)},
                            {"action", "phone_call"},
                            {"duration_seconds", 42},
                            {"discard_reason", "hangup"},
                            {"text", ""},
                            {"text_entities", Json::array()}});
    for (int m = 0; m < shape.messages_per_person; ++m) {
      const std::int64_t at = shape.now - shape.spacing * (shape.messages_per_person - 1 - m);
      bool from_person = m % 2 == 0;
      messages.push_back(export_message(next_id++, at, from_person ? name : "Me",
                                        from_person ? "user" + std::to_string(person) : owner_from,
                                        shape.text_bytes, m));
    }
    chats.push_back(Json{{"name", name}, {"type", "personal_chat"}, {"id", person}, {"messages", std::move(messages)}});
  }
  Json group = Json::array(), channel = Json::array();
  for (int m = 0; m < shape.group_messages; ++m) {
    group.push_back(export_message(next_id++, shape.now - 60 * m, "Person 1", "user2000001", shape.text_bytes, m));
    channel.push_back(export_message(next_id++, shape.now - 60 * m, "News", "channel3000001", shape.text_bytes, m));
  }
  chats.push_back(Json{{"name", "Family"}, {"type", "private_group"}, {"id", 4'000'001}, {"messages", group}});
  chats.push_back(Json{{"name", "News"}, {"type", "public_channel"}, {"id", 3'000'001}, {"messages", channel}});
  return Json{
      {"about", "Here is the data you requested. Remember: Telegram is ad free, it doesn't sell your data."},
      {"personal_information",
       {{"user_id", shape.owner},
        {"first_name", "Owner"},
        {"last_name", ""},
        {"phone_number", "+1 555 0100"},
        {"username", "@owner"},
        {"bio", ""}}},
      {"contacts",
       {{"about", "This is your contact list."},
        {"list",
         Json::array({{{"user_id", 2'000'001},
                       {"first_name", "Person"},
                       {"last_name", "1"},
                       {"phone_number", "+1 555 0101"},
                       {"date", "2024-01-01T00:00:00"},
                       {"date_unixtime", "1704067200"}}})}}},
      {"frequent_contacts",
       {{"about", "Frequent contacts."},
        {"list", Json::array({{{"id", 2'000'001}, {"category", "people"}, {"type", "user"}, {"name", "Person 1"},
                               {"rating", 1.5}}})}}},
      {"chats", {{"about", "This page lists all chats from this export."}, {"list", std::move(chats)}}},
      {"left_chats",
       {{"about", "This page lists all supergroups and channels you've left."},
        {"list", Json::array({{{"name", "Old"}, {"type", "public_supergroup"}, {"id", 5'000'001},
                               {"messages", Json::array()}}})}}},
  };
}

inline std::string export_file(const ExportShape& shape) { return json::dump(export_document(shape)); }

}  // namespace ostrel::testing
