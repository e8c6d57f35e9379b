#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "desktop/sources/messages/row_values.h"
#include "desktop/sources/messages/unicode_text.h"
#include "desktop/sources/messages/whatsapp_view.h"

namespace ostrel::whatsapp_view {

namespace {

using namespace local_messages;

constexpr std::size_t kMaxChats = 200;
constexpr int kRowLimit = 401;
constexpr std::size_t kPartialRows = 400;
constexpr int kPreviewPrefixChars = 640;
constexpr std::size_t kPreviewChars = 160;
constexpr std::size_t kAboutChars = 300;
constexpr std::int64_t kMaxUnread = 9999;
constexpr std::size_t kMaxProfileEntries = 10'000;
constexpr char kProfileFolder[] = "Media/Profile";

struct ChatRow {
  std::optional<std::string> jid, identifier, partner;
  std::optional<double> date;
  std::optional<std::string> text;
  std::optional<std::int64_t> from_me, type, unread, archived;
};

std::optional<ChatRow> read_row(const sqlite::Statement& s) {
  auto jid = opt_text_at(s, 0);
  auto identifier = opt_text_at(s, 1);
  auto partner = opt_text_at(s, 2);
  auto date = opt_real_at(s, 3);
  auto text = opt_text_at(s, 4);
  auto from_me = opt_int_at(s, 5);
  auto type = opt_int_at(s, 6);
  auto unread = opt_int_at(s, 7);
  auto archived = opt_int_at(s, 8);
  if (!jid || !identifier || !partner || !date || !text || !from_me || !type || !unread || !archived) {
    return std::nullopt;
  }
  return ChatRow{std::move(*jid), std::move(*identifier), std::move(*partner), *date, std::move(*text),
                 *from_me,        *type,                    *unread,             *archived};
}

std::string column_or(const ColumnList& columns, const char* name, const char* fallback) {
  return has_column(columns, name) ? std::string("c.") + name : std::string(fallback);
}

std::string list_query(const ColumnList& session) {
  return "SELECT c.ZCONTACTJID," + identifier(session) + "," + column_or(session, "ZPARTNERNAME", "NULL") +
         ",COALESCE(lm.ZMESSAGEDATE," + column_or(session, "ZLASTMESSAGEDATE", "NULL") + "),substr(lm.ZTEXT,1," +
         std::to_string(kPreviewPrefixChars) + "),lm.ZISFROMME,lm.ZMESSAGETYPE," +
         column_or(session, "ZUNREADCOUNT", "0") + "," + column_or(session, "ZARCHIVED", "0") +
         " FROM ZWACHATSESSION c LEFT JOIN ZWAMESSAGE lm ON lm.Z_PK=(SELECT m.Z_PK FROM ZWAMESSAGE m WHERE "
         "m.ZCHATSESSION=c.Z_PK AND m.ZMESSAGETYPE IN (" +
         kListedTypes + ") ORDER BY m.ZMESSAGEDATE DESC LIMIT 1) WHERE c.ZSESSIONTYPE=0" + visibility_filter(session) +
         " ORDER BY 4 DESC LIMIT " + std::to_string(kRowLimit);
}

bool usable_peer(const std::string& s) {
  return !s.empty() && s.size() <= kMaxJidBytes && valid_utf8(s) && !has_control(s);
}

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

Json record(const ChatRow& row, const std::map<std::string, std::string>& push_names,
            const std::map<std::string, std::string>& about_texts, const std::map<std::string, fs::path>& photos) {
  const std::string& jid = *row.jid;
  std::string number = display_number(jid);
  std::optional<std::string> partner = row.partner ? one_line(*row.partner, kNameChars) : std::nullopt;
  std::optional<std::string> push;
  if (auto it = push_names.find(jid); it != push_names.end()) push = one_line(it->second, kNameChars);
  std::optional<std::string> kind = row.type ? kind_of(*row.type) : std::nullopt;
  Json preview = nullptr;
  if (kind) {
    if (*kind == "text" || *kind == "link") {
      if (row.text) preview = optional_json(one_line(*row.text, kPreviewChars));
    } else {
      preview = kind_label(*kind);
    }
  }
  std::optional<std::string> about;
  if (auto it = about_texts.find(jid); it != about_texts.end()) about = it->second;
  return {{"peer", row.identifier && usable_peer(*row.identifier) ? *row.identifier : jid},
          {"number", number},
          {"name", partner ? *partner : push ? *push : number},
          {"profileName", optional_json(push)},
          {"lastAt", row.date ? Json(unix_time(*row.date)) : Json()},
          {"preview", preview},
          {"lastKind", optional_json(kind)},
          {"lastFromMe", row.from_me == 1},
          {"unread", std::clamp<std::int64_t>(row.unread.value_or(0), 0, kMaxUnread)},
          {"archived", row.archived.value_or(0) != 0},
          {"about", optional_json(about)},
          {"hasAvatar", photos.contains(jid)}};
}

struct Timestamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  auto operator<=>(const Timestamp&) const = default;
};

Timestamp modified(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

}  // namespace

ReadResult<Json> chats(const Store& store) {
  auto db = open(store.chat_db);
  if (!db) return std::unexpected(db.error());
  auto columns = session_columns(*db);
  if (!columns) return std::unexpected(columns.error());

  auto stmt = db->prepare(list_query(columns->session));
  if (!stmt) return std::unexpected(std::string(kUnsupportedText));
  if (stmt->parameter_count() != 0) return std::unexpected(std::string(kChatsUnavailableText));
  std::vector<ChatRow> rows;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(std::string(kChatsUnavailableText));
    if (*step == sqlite::Step::Done) break;
    auto row = read_row(*stmt);
    if (!row) return std::unexpected(std::string(kChatsUnavailableText));
    rows.push_back(std::move(*row));
  }

  std::vector<const ChatRow*> kept;
  for (const auto& row : rows) {
    if (kept.size() >= kMaxChats) break;
    if (row.jid && direct_jid(*row.jid)) kept.push_back(&row);
  }
  bool partial = rows.size() > kPartialRows || kept.size() >= kMaxChats;

  std::vector<std::string> jids;
  for (const auto* row : kept) jids.push_back(*row->jid);
  auto push_names = lookup(*db, "ZWAPROFILEPUSHNAME", "ZJID", "ZPUSHNAME", jids);
  auto index = profile_index(store.root, std::nullopt);
  auto items = lookup(*db, "ZWAPROFILEPICTUREITEM", "ZJID", "ZPATH", jids);
  auto photos = picture_paths(store.root, jids, items, index);
  auto about_texts = abouts(store.contacts_db, jids);

  Json list = Json::array();
  for (const auto* row : kept) list.push_back(record(*row, push_names, about_texts, photos));
  return Json{{"chats", std::move(list)}, {"partial", partial}, {"coverage", kChatsCoverage}};
}

std::map<std::string, std::string> abouts(const fs::path& contacts_db, const std::vector<std::string>& jids) {
  std::map<std::string, std::string> out;
  if (jids.empty() || !regular_file(contacts_db)) return out;
  auto db = open(contacts_db);
  if (!db) return out;
  std::vector<std::string> keys = jids;
  for (const auto& jid : jids) {
    if (auto at = jid.find('@'); at != std::string::npos) keys.push_back(jid.substr(0, at));
  }
  auto found = lookup(*db, "ZWAADDRESSBOOKCONTACT", "ZWHATSAPPID", "ZABOUTTEXT", keys);
  for (const auto& jid : jids) {
    auto it = found.find(jid);
    if (it == found.end()) it = found.find(jid.substr(0, jid.find('@')));
    if (it == found.end()) continue;
    if (auto text = clean(it->second, kAboutChars)) out[jid] = *text;
  }
  return out;
}

std::map<std::string, fs::path> profile_index(const fs::path& root, const std::optional<std::string>& digits) {
  std::map<std::string, fs::path> out;
  std::map<std::string, Timestamp> times;
  fs::path folder = root / kProfileFolder;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  std::size_t seen = 0;
  while (seen < kMaxProfileEntries) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        ++seen;
        continue;
      }
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++seen;
    if (!valid_utf8(name)) continue;
    auto dash = name.find('-');
    if (dash == std::string::npos) continue;
    std::string number = name.substr(0, dash);
    if (number.empty() || number.size() > 24 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    if (digits && number != *digits) continue;
    auto dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string ext = ascii_lower(name.substr(dot + 1));
    if (ext != "thumb" && ext != "jpeg" && ext != "webp" && ext != "jpg" && ext != "png") continue;
    auto path = inside_up_to(root, folder / name, kMaxPhotoBytes);
    if (!path) continue;
    Timestamp time = modified(*path);
    auto it = times.find(number);
    if (it == times.end() || time > it->second) {
      times[number] = time;
      out[number] = *path;
    }
  }
  ::closedir(dir);
  return out;
}

std::optional<fs::path> picture_from_table(const fs::path& root, const std::optional<std::string>& zpath) {
  if (!zpath) return std::nullopt;
  auto rel = relative(*zpath);
  if (!rel) return std::nullopt;
  fs::path joined = root / *rel;
  if (joined.has_extension()) return inside_up_to(root, joined, kMaxPhotoBytes);
  for (const char* suffix : {"", ".jpg", ".thumb"}) {
    if (auto found = inside_up_to(root, joined.string() + suffix, kMaxPhotoBytes)) return found;
  }
  return std::nullopt;
}

std::map<std::string, fs::path> picture_paths(const fs::path& root, const std::vector<std::string>& jids,
                                              const std::map<std::string, std::string>& picture_items,
                                              const std::map<std::string, fs::path>& index) {
  std::map<std::string, fs::path> out;
  for (const auto& jid : jids) {
    if (auto it = picture_items.find(jid); it != picture_items.end()) {
      if (auto path = picture_from_table(root, it->second)) {
        out[jid] = *path;
        continue;
      }
    }
    if (auto digits = phone_digits(jid)) {
      if (auto it = index.find(*digits); it != index.end()) out[jid] = it->second;
    }
  }
  return out;
}

ReadResult<std::optional<std::string>> avatar(const Store& store, std::string_view peer) {
  auto db = open(store.chat_db);
  if (!db) return std::unexpected(db.error());
  auto columns = session_columns(*db);
  if (!columns) return std::unexpected(columns.error());
  auto session = resolve(*db, columns->session, peer);
  if (!session) return std::unexpected(session.error());
  auto digits = phone_digits(session->jid);
  auto index = digits ? profile_index(store.root, digits) : std::map<std::string, fs::path>{};
  std::vector<std::string> jids{session->jid};
  auto items = lookup(*db, "ZWAPROFILEPICTUREITEM", "ZJID", "ZPATH", jids);
  auto paths = picture_paths(store.root, jids, items, index);
  auto it = paths.find(session->jid);
  if (it == paths.end()) return std::optional<std::string>();
  return image_data_url(it->second);
}

std::vector<std::pair<std::string, std::optional<std::string>>> pairs(sqlite::Database& db, std::string_view sql) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  auto stmt = db.prepare(sql);
  if (!stmt || stmt->parameter_count() != 0) return out;
  for (;;) {
    auto step = stmt->step();
    if (!step || *step == sqlite::Step::Done) break;
    auto first = text_at(*stmt, 0);
    auto second = opt_text_at(*stmt, 1);
    if (first && second) out.emplace_back(std::move(*first), std::move(*second));
  }
  return out;
}

std::optional<std::string> phone_jid(const std::map<std::string, std::optional<std::string>>& lid_to_phone,
                                     std::string_view jid) {
  if (jid.ends_with(kPhoneSuffix)) return std::string(jid);
  if (jid.ends_with(kLidSuffix)) {
    auto it = lid_to_phone.find(std::string(jid));
    if (it != lid_to_phone.end() && it->second && !it->second->empty()) return *it->second;
  }
  return std::nullopt;
}

}  // namespace ostrel::whatsapp_view
