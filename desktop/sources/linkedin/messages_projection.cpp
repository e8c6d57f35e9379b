#include "desktop/sources/linkedin/messages_projection.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_set>

#include "core/crypto.h"
#include "desktop/shell/linkedin_profile_key.h"
#include "desktop/shell/site_windows.h"
#include "desktop/sources/linkedin/export_dates.h"
#include "desktop/sources/linkedin/export_table.h"
#include "desktop/sources/linkedin/export_text.h"

namespace ostrel::linkedin {

namespace {

struct Recipient {
  std::string name;
  std::optional<std::string> key;
};

struct RawMessage {
  std::string_view conversation;  // a view into the table's text
  std::string sender;
  std::optional<std::string> sender_key;
  std::vector<Recipient> recipients;
  std::string text;
  std::int64_t at = 0;
};

// The first 16 bytes of the SHA-256 digest, as 32 hexadecimal digits.
std::string short_digest(std::string_view text) { return crypto::sha256_hex(text).substr(0, 32); }

std::vector<std::string_view> split_pieces(std::string_view text, const std::function<bool(char)>& separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || separator(text[at])) {
      if (at > start) pieces.push_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return pieces;
}

bool url_separator(char c) { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The places of the message columns, found once for every row.
struct MessageColumns {
  explicit MessageColumns(const Table& table)
      : date(table.index("date")), draft(table.index("draft")), conversation(table.index("conversation")),
        folder(table.index("folder")), to_urls(table.index("to_urls")), to(table.index("to")),
        content(table.index("content")), subject(table.index("subject")), from(table.index("from")),
        from_url(table.index("from_url")) {}
  std::optional<std::size_t> date, draft, conversation, folder, to_urls, to, content, subject, from, from_url;
};

std::optional<RawMessage> raw_message(const MessageColumns& columns, const Row& row) {
  auto cell = [&row](std::optional<std::size_t> index) { return Table::cell(row, index); };
  auto at = parse_message_time(cell(columns.date));
  const std::string draft = lower(cell(columns.draft));
  std::string_view conversation = cell(columns.conversation);
  if (!at || *at <= 0 || draft == "true" || draft == "yes" || conversation.empty() ||
      lower(cell(columns.folder)) == "spam") {
    return std::nullopt;
  }
  RawMessage message;
  message.conversation = conversation;
  message.at = *at;
  std::vector<std::string> keys;
  for (std::string_view piece : split_pieces(cell(columns.to_urls), url_separator)) {
    if (auto key = profile_key(piece)) keys.push_back(std::move(*key));
  }
  std::vector<std::string> names;
  for (std::string_view piece : split_pieces(cell(columns.to), [](char c) { return c == ','; })) {
    std::string name = clean(piece);
    if (!name.empty()) names.push_back(std::move(name));
  }
  if (!keys.empty()) {
    const bool paired = names.size() == keys.size();
    for (std::size_t i = 0; i < keys.size(); ++i) message.recipients.push_back({paired ? names[i] : "", keys[i]});
  } else if (names.size() == 1) {
    message.recipients.push_back({names[0], std::nullopt});
  }
  std::string_view text = cell(columns.content);
  if (text.empty()) text = cell(columns.subject);
  message.text = std::string(cut_bytes(clip(trim(text), kMaxBodyChars), kMaxBodyBytes));
  message.sender = std::string(cut_bytes(clip(clean(cell(columns.from)), kMaxSenderChars), kMaxSenderBytes));
  message.sender_key = profile_key(cell(columns.from_url));
  return message;
}

using Conversations = std::map<std::string_view, std::vector<const RawMessage*>>;

std::optional<std::string> owner_by_name(const std::vector<RawMessage>& rows, const std::optional<std::string>& owner_name) {
  if (!owner_name) return std::nullopt;
  const std::string wanted = lower(clean(*owner_name));
  if (wanted.empty()) return std::nullopt;
  std::set<std::string> found;
  for (const RawMessage& row : rows) {
    if (row.sender_key && lower(row.sender) == wanted) found.insert(*row.sender_key);
    for (const Recipient& recipient : row.recipients) {
      if (recipient.key && lower(recipient.name) == wanted) found.insert(*recipient.key);
    }
  }
  if (found.size() == 1) return *found.begin();
  return std::nullopt;
}

std::set<std::string> participants(const std::vector<const RawMessage*>& rows) {
  std::set<std::string> keys;
  for (const RawMessage* row : rows) {
    if (row->sender_key) keys.insert(*row->sender_key);
    for (const Recipient& recipient : row->recipients) {
      if (recipient.key) keys.insert(*recipient.key);
    }
  }
  return keys;
}

std::optional<std::string> owner_by_presence(const Conversations& conversations) {
  std::optional<std::set<std::string>> shared;
  std::size_t sets = 0;
  for (const auto& [id, rows] : conversations) {
    std::set<std::string> keys = participants(rows);
    if (keys.size() < 2) continue;
    ++sets;
    if (!shared) {
      shared = std::move(keys);
      continue;
    }
    std::set<std::string> both;
    std::set_intersection(shared->begin(), shared->end(), keys.begin(), keys.end(), std::inserter(both, both.begin()));
    shared = std::move(both);
  }
  if (sets >= 2 && shared && shared->size() == 1) return *shared->begin();
  return std::nullopt;
}

}  // namespace

void to_json(json::Json& out, const LocalMessage& message) {
  out = json::Json{{"id", message.id},         {"conversation", message.conversation},
                   {"profileKey", message.profile_key}, {"direction", message.direction},
                   {"at", message.at},         {"sender", message.sender},
                   {"body", message.body}};
}

Messages project_messages(std::string text, const std::optional<std::string>& owner_name) {
  Messages result;
  auto table = read_table(std::move(text), message_columns());
  if (!table) return result;
  // One pass reads each row and files it under its conversation; the rows
  // never move, as room for all of them is taken first.
  const MessageColumns columns(*table);
  std::vector<RawMessage> rows;
  rows.reserve(table->rows.size());
  Conversations conversations;
  for (const Row& row : table->rows) {
    if (auto message = raw_message(columns, row)) {
      rows.push_back(std::move(*message));
      conversations[rows.back().conversation].push_back(&rows.back());
    } else {
      ++result.rows_skipped;
    }
  }

  std::optional<std::string> owner = owner_by_name(rows, owner_name);
  if (!owner) owner = owner_by_presence(conversations);
  if (!owner) return result;
  result.owner_known = true;

  std::unordered_set<std::string> ids;
  for (const auto& [id, thread] : conversations) {
    std::set<std::string> others = participants(thread);
    others.erase(*owner);
    bool one_to_one = others.size() == 1;
    const std::string counterpart = one_to_one ? *others.begin() : std::string();
    for (const RawMessage* row : thread) {
      one_to_one = one_to_one && row->sender_key && (*row->sender_key == *owner || *row->sender_key == counterpart);
    }
    if (!one_to_one) {
      ++result.group_skipped;
      continue;
    }
    ++result.conversations;
    const std::string conversation = short_digest(id);
    for (const RawMessage* row : thread) {
      const bool out = *row->sender_key == *owner;
      if (!result.names.contains(counterpart)) {
        if (!out && !row->sender.empty()) {
          result.names[counterpart] = row->sender;
        } else if (out) {
          for (const Recipient& recipient : row->recipients) {
            if (recipient.key == counterpart && !recipient.name.empty()) {
              result.names[counterpart] = recipient.name;
              break;
            }
          }
        }
      }
      std::string seed(id);
      seed += '\x1F';
      seed += *row->sender_key;
      seed += '\x1F';
      seed += std::to_string(row->at);
      seed += '\x1F';
      seed += row->text;
      std::string message_id = short_digest(seed);
      if (!ids.insert(message_id).second) continue;
      result.messages.push_back(
          {std::move(message_id), conversation, counterpart, row->sender, row->text, out ? "out" : "in", row->at});
    }
  }
  std::stable_sort(result.messages.begin(), result.messages.end(), [](const LocalMessage& a, const LocalMessage& b) {
    return a.at != b.at ? a.at < b.at : a.id < b.id;
  });
  return result;
}

}  // namespace ostrel::linkedin
