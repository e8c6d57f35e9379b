#include <algorithm>
#include <unordered_set>

#include "desktop/sources/messages/imessage_view.h"
#include "desktop/sources/messages/row_values.h"
#include "desktop/sources/messages/whatsapp_view.h"

namespace ostrel::whatsapp_view {

namespace {

using namespace local_messages;

constexpr std::size_t kShown = 200;
constexpr std::size_t kConversationRows = 800;
constexpr std::size_t kThumbnailRows = 4;
constexpr int kTextPrefixChars = 8000;
constexpr std::size_t kTextChars = 8000;
constexpr std::size_t kTitleChars = 120;
constexpr std::uint64_t kMaxMediaBytes = 26'214'400;
constexpr std::uint64_t kMaxThumbnailFileBytes = 1'048'576;

std::string media_expression(bool join, const ColumnList& media, const char* column) {
  return join && has_column(media, column) ? std::string("i.") + column : std::string("NULL");
}

std::optional<ThreadRow> read_row(const sqlite::Statement& s) {
  auto key = int_at(s, 0);
  auto text = opt_text_at(s, 1);
  auto from_me = opt_int_at(s, 2);
  auto date = opt_real_at(s, 3);
  auto type = opt_int_at(s, 4);
  auto title = opt_text_at(s, 5);
  auto thumbnail = opt_text_at(s, 6);
  auto media = opt_text_at(s, 7);
  auto hidden = opt_bool_at(s, 8);
  if (!key || !text || !from_me || !date || !type || !title || !thumbnail || !media || !hidden) return std::nullopt;
  return ThreadRow{*key,
                   std::move(*text),
                   from_me->value_or(-1),
                   *date,
                   type->value_or(-1),
                   std::move(*title),
                   std::move(*thumbnail),
                   std::move(*media),
                   *hidden};
}

std::optional<fs::path> look_for(const fs::path& root, const std::string& relative_path, std::uint64_t limit) {
  for (const fs::path& candidate : {root / "Message" / relative_path, root / relative_path}) {
    if (auto found = inside_up_to(root, candidate, limit)) return found;
  }
  return std::nullopt;
}

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

std::optional<Json> message_record(const ThreadRow& row, const fs::path& root) {
  auto kind = kind_of(row.type);
  if (!kind || (row.from_me != 0 && row.from_me != 1)) return std::nullopt;
  std::optional<fs::path> file;
  bool looked = false;
  auto find_file = [&]() -> const std::optional<fs::path>& {
    if (!looked) file = media_on_disk(root, row);
    looked = true;
    return file;
  };
  bool thumbnail = row.hidden == false && find_file().has_value();
  Json photo = nullptr;
  if (*kind == "image") {
    if (row.hidden == true) {
      photo = "hidden";
    } else if (!find_file()) {
      photo = "not_downloaded";
    } else {
      photo = row.hidden.has_value() ? "photo" : "unconfirmed";
    }
  }
  return Json{{"id", std::to_string(row.key)},
              {"kind", *kind},
              {"sent", row.from_me == 1},
              {"at", row.date ? Json(unix_time(*row.date)) : Json()},
              {"text", row.text ? optional_json(clean(*row.text, kTextChars)) : Json()},
              {"title", row.title ? optional_json(one_line(*row.title, kTitleChars)) : Json()},
              {"thumbnail", thumbnail},
              {"photo", photo},
              {"disappearing", row.hidden == true}};
}

bool has_photo(sqlite::Database& db, const Store& store, const std::string& jid) {
  auto digits = phone_digits(jid);
  auto index = digits ? profile_index(store.root, digits) : std::map<std::string, fs::path>{};
  std::vector<std::string> jids{jid};
  auto items = lookup(db, "ZWAPROFILEPICTUREITEM", "ZJID", "ZPATH", jids);
  return picture_paths(store.root, jids, items, index).contains(jid);
}

}  // namespace

std::string thread_sql(sqlite::Database& db, const ColumnList& message, const ColumnList& chat,
                       std::string_view filter, std::size_t limit) {
  ColumnList media = columns(db, "ZWAMEDIAITEM");
  bool join = has_column(media, "ZMESSAGE");
  std::string hidden;
  auto add = [&](const char* alias, const ColumnList& markers) {
    std::string part = message_archive_read::marked(alias, markers);
    if (part.empty()) return;
    hidden += (hidden.empty() ? "" : " OR ") + part;
  };
  add("m", marker_columns(message));
  add("c", marker_columns(chat));
  if (join) add("i", marker_columns(media));
  hidden = hidden.empty() ? "NULL" : "(" + hidden + ")";
  return "SELECT m.Z_PK,substr(m.ZTEXT,1," + std::to_string(kTextPrefixChars) +
         "),m.ZISFROMME,m.ZMESSAGEDATE,m.ZMESSAGETYPE," + media_expression(join, media, "ZTITLE") + "," +
         media_expression(join, media, "ZTHUMBNAILLOCALPATH") + "," + media_expression(join, media, "ZMEDIALOCALPATH") +
         "," + hidden + " FROM ZWAMESSAGE m JOIN ZWACHATSESSION c ON c.Z_PK=m.ZCHATSESSION " +
         (join ? "LEFT JOIN ZWAMEDIAITEM i ON i.ZMESSAGE=m.Z_PK" : "") + " WHERE " + std::string(filter) +
         " AND m.ZMESSAGETYPE IN (" + kListedTypes + ") ORDER BY m.ZMESSAGEDATE DESC,m.Z_PK DESC LIMIT " +
         std::to_string(limit);
}

ReadResult<std::vector<ThreadRow>> thread_rows(sqlite::Database& db, const std::string& sql,
                                               const std::vector<std::int64_t>& parameters) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::string(kConversationViewUnsupportedText));
  if (stmt->parameter_count() != static_cast<int>(parameters.size())) {
    return std::unexpected(std::string(kConversationUnavailableText));
  }
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (!stmt->bind(static_cast<int>(i + 1), parameters[i])) {
      return std::unexpected(std::string(kConversationUnavailableText));
    }
  }
  std::vector<ThreadRow> rows;
  std::unordered_set<std::int64_t> seen;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(std::string(kConversationUnavailableText));
    if (*step == sqlite::Step::Done) break;
    auto row = read_row(*stmt);
    if (!row) return std::unexpected(std::string(kConversationUnavailableText));
    if (seen.insert(row->key).second) rows.push_back(std::move(*row));
  }
  return rows;
}

std::optional<fs::path> media_on_disk(const fs::path& root, const ThreadRow& row) {
  bool full = row.type == 1 || row.type == 15;
  if (full && row.media_path) {
    if (auto rel = relative(*row.media_path)) {
      if (auto found = look_for(root, *rel, kMaxMediaBytes)) return found;
    }
  }
  if (full || row.type == 2 || row.type == 11) {
    if (row.thumbnail_path) {
      if (auto rel = relative(*row.thumbnail_path)) return look_for(root, *rel, kMaxThumbnailFileBytes);
    }
  }
  return std::nullopt;
}

ReadResult<Json> conversation(const Store& store, std::string_view peer) {
  auto db = open(store.chat_db);
  if (!db) return std::unexpected(db.error());
  auto columns = session_columns(*db);
  if (!columns) return std::unexpected(columns.error());
  auto session = resolve(*db, columns->session, peer);
  if (!session) return std::unexpected(session.error());

  auto rows = thread_rows(*db, thread_sql(*db, columns->message, columns->session, "m.ZCHATSESSION=?1",
                                          kConversationRows),
                          {session->pk});
  if (!rows) return std::unexpected(rows.error());
  bool more = rows->size() >= kShown;
  if (more) rows->resize(kShown);
  std::reverse(rows->begin(), rows->end());

  Json messages = Json::array();
  for (const auto& row : *rows) {
    if (auto record = message_record(row, store.root)) messages.push_back(std::move(*record));
  }

  std::optional<std::string> profile;
  auto push = lookup(*db, "ZWAPROFILEPUSHNAME", "ZJID", "ZPUSHNAME", {session->jid});
  if (auto it = push.find(session->jid); it != push.end()) profile = one_line(it->second, kNameChars);
  auto about = abouts(store.contacts_db, {session->jid});
  std::string number = display_number(session->jid);
  std::string name = session->name ? *session->name : profile ? *profile : number;
  return Json{{"peer", session->peer},
              {"number", number},
              {"name", name},
              {"profileName", optional_json(profile)},
              {"about", about.contains(session->jid) ? Json(about[session->jid]) : Json()},
              {"hasAvatar", has_photo(*db, store, session->jid)},
              {"messages", std::move(messages)},
              {"more", more},
              {"coverage", kConversationCoverage}};
}

ReadResult<std::optional<std::string>> media_thumbnail(const Store& store, std::string_view peer,
                                                       std::string_view id) {
  auto key = imessage_view::parse_id(id);
  if (!key) return std::unexpected(std::string(kChooseMessageText));
  auto db = open(store.chat_db);
  if (!db) return std::unexpected(db.error());
  auto columns = session_columns(*db);
  if (!columns) return std::unexpected(columns.error());
  auto session = resolve(*db, columns->session, peer);
  if (!session) return std::unexpected(session.error());
  auto rows = thread_rows(*db,
                          thread_sql(*db, columns->message, columns->session, "m.ZCHATSESSION=?1 AND m.Z_PK=?2",
                                     kThumbnailRows),
                          {session->pk, *key});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty() || rows->front().hidden != false) return std::optional<std::string>();
  auto file = media_on_disk(store.root, rows->front());
  if (!file) return std::optional<std::string>();
  return imessage_view::thumbnail_data_url(*file);
}

}  // namespace ostrel::whatsapp_view
