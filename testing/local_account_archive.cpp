// The message archive of the local account service: consent per source with
// a generation that only grows, batches of rows stored once per account and
// row key (a deletion or a newer revision wins), their media uploaded to the
// storage host through signed addresses and confirmed on the completion
// route, relinks of the conversations it holds, and a source's removal with
// its media. Every call names the generation it works under; another one is
// refused as the outside service refuses it, and a token of another owner
// is refused before anything is read.
#include <algorithm>
#include <ctime>
#include <set>

#include "core/crypto.h"
#include "core/uuid.h"
#include "testing/local_account.h"

namespace ostrel::testing {

using json::Json;
using Request = LocalAccount::Request;
using Response = LocalAccount::Response;

namespace {

constexpr const char* kSources[] = {"imessage", "whatsapp", "instagram", "telegram"};
constexpr std::size_t kMaxRows = 100;
constexpr std::size_t kMaxRelinks = 50;
constexpr std::int64_t kMaxMediaBytes = 26'214'400;
constexpr char kMediaFolder[] = "messageMedia/";

Response reply(unsigned status, const Json& body) { return FakeAccountService::json(status, body); }
Response refusal(unsigned status, const char* code, const std::string& message) {
  return reply(status, {{"error", code}, {"code", code}, {"message", message}});
}
Response bad(const std::string& message) { return refusal(400, "invalid_request", message); }
Response not_stored() { return reply(500, {{"error", "not_stored"}}); }

std::string now_rfc3339() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return out;
}

const std::string* text_of(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> integer_of(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
  return it->get<std::int64_t>();
}

bool key_text(const std::string* text) {
  return text != nullptr && text->size() == 64 && text->find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool known_source(const std::string* source) {
  return source != nullptr && std::any_of(std::begin(kSources), std::end(kSources),
                                          [&](const char* s) { return *source == s; });
}

std::string row_id(const std::string& source, const std::string& account, const std::string& row) {
  return source + "|" + account + "|" + row;
}

// Whether every media entry of a stored row is held or known unavailable.
bool whole(const Json& row) {
  for (const auto& m : row["media"]) {
    if (m.value("state", std::string()) != "unavailable" && !m.value("stored", false)) return false;
  }
  return true;
}

// A media entry of a batch as kept: its kind, size and digest, or why it
// cannot be had. Nothing for an entry the service does not take.
std::optional<Json> media_entry(const Json& entry, std::set<std::int64_t>& positions) {
  auto position = integer_of(entry, "position");
  if (!position || *position < 0 || *position > 9 || !positions.insert(*position).second) return std::nullopt;
  if (text_of(entry, "state") != nullptr) {
    const std::string* reason = text_of(entry, "reason");
    if (*text_of(entry, "state") != "unavailable" || reason == nullptr || reason->empty()) return std::nullopt;
    return Json{{"position", *position}, {"state", "unavailable"}, {"reason", *reason}};
  }
  const std::string* mime = text_of(entry, "mime");
  const std::string* sha = text_of(entry, "sha256");
  auto bytes = integer_of(entry, "bytes");
  if (mime == nullptr || mime->empty() || !key_text(sha) || !bytes || *bytes < 1 || *bytes > kMaxMediaBytes) {
    return std::nullopt;
  }
  // What this service cannot hold is kept as too large, never asked for.
  if (*bytes > std::int64_t(kMaxUploadBytes)) {
    return Json{{"position", *position}, {"state", "unavailable"}, {"reason", "too_large"}, {"sha256", *sha}};
  }
  return Json{{"position", *position}, {"mime", *mime}, {"bytes", *bytes}, {"sha256", *sha}, {"stored", false}};
}

}  // namespace

void LocalAccount::add_archive_routes() {
  const std::vector<std::string> messages = {"messages.write"};
  auto add = [&](const char* method, const char* path, std::function<Response(const Request&)> handle) {
    routes_.push_back({method, std::string("/api/v1/") + path, Audience::Api, messages,
                       [this, handle](const Request& r, const FakeOAuth::Token& token) {
                         if (token.sub != options_.owner) {
                           return refusal(403, "wrong_owner", "The token belongs to another account.");
                         }
                         std::lock_guard hold(archive_lock_);
                         return handle(r);
                       }});
  };
  add("GET", "desktop/messages/status", [this](const Request& r) { return message_status(r); });
  add("POST", "desktop/messages/consent", [this](const Request& r) { return message_consent(r); });
  add("POST", "desktop/messages", [this](const Request& r) { return message_rows(r); });
  add("POST", "desktop/messages/media/complete", [this](const Request& r) { return message_media(r); });
  add("POST", "desktop/messages/relinks", [this](const Request& r) { return message_relinks(r); });
  add("DELETE", "desktop/messages", [this](const Request& r) { return message_source_removal(r); });
}

std::string LocalAccount::signed_media_upload(const std::string& sha) {
  static const std::string kSecret = [] {
    auto id = uuid::random();
    return id ? uuid::hyphenated(*id) : now_rfc3339();
  }();
  std::string token = crypto::sha256_hex(kSecret + "\n" + kMediaFolder + sha);
  return storage_.issuer() + kStoragePath + kMediaFolder + sha + "?token=" + token;
}

std::optional<Response> LocalAccount::store_media_upload(const Request& r) {
  const std::string prefix = std::string(kStoragePath) + kMediaFolder;
  if (!r.path.starts_with(prefix)) return std::nullopt;
  if (r.method != "PUT") return refusal(404, "not_found", "The storage service has no such object.");
  const std::string sha = r.path.substr(prefix.size());
  auto fields = r.query_fields();
  if (!key_text(&sha) || signed_media_upload(sha) != storage_.issuer() + r.path + "?token=" + fields["token"]) {
    return refusal(403, "invalid_signature", "The upload address is not one this service signed.");
  }
  if (r.body.empty() || r.body.size() > kMaxUploadBytes) return bad("An upload holds 1 byte to 8 MiB.");
  if (crypto::sha256_hex(r.body) != sha) return bad("The upload's bytes do not match the declared SHA-256.");
  Json kept = {{"sha256", sha}, {"bytes", r.body.size()}, {"contentType", r.header("content-type")},
               {"storedAt", now_rfc3339()}};
  if (!store_.put(kind::kMessageMedia, {sha, sha, kept})) return not_stored();
  return reply(200, {{"Key", std::string("ostrel-private/") + kMediaFolder + sha}});
}

// The consent of a source, and the generation a call names checked
// against it; the refusal when it does not hold.
std::optional<Response> LocalAccount::fenced(const Json& body, const std::string& source) {
  auto consent = store_.get(kind::kMessageConsent, source);
  if (!consent) return refusal(403, "needs_consent", "The owner has not consented to archive this source.");
  auto generation = integer_of(body, "generation");
  if (!generation || *generation != consent->body.value("generation", std::int64_t{0})) {
    return refusal(409, "consent_fenced", "The call names another consent generation than the archive holds.");
  }
  return std::nullopt;
}

Response LocalAccount::message_status(const Request&) {
  Json sources = Json::object();
  for (const auto& consent : store_.all(kind::kMessageConsent)) {
    Json state = consent.body;
    state["rows"] = store_.range(kind::kMessageRow, consent.id, consent.id, "", 1'000'000).size();
    sources[consent.id] = std::move(state);
  }
  return reply(200, {{"owner_id", options_.owner}, {"sources", std::move(sources)}, {"enabled", true},
                     {"allowed", true}, {"encryption", true},
                     {"mediaTypes", {"image/jpeg", "image/png", "image/gif", "image/webp", "image/heic", "video/mp4",
                                     "video/quicktime", "audio/mp4", "audio/ogg", "application/pdf"}}});
}

Response LocalAccount::message_consent(const Request& r) {
  auto body = json_object_body(r);
  if (!body) return reply(body.error().status, error_body(body.error()));
  const std::string* source = text_of(*body, "source");
  const std::string* action = text_of(*body, "action");
  const std::string* account = text_of(*body, "accountKey");
  if (!known_source(source) || action == nullptr || *action != "enable" || !key_text(account)) {
    return bad("A consent names its source, the action \"enable\" and the account key.");
  }
  Json state;
  bool stored = store_.write([&](LocalAccountStore& s) {
    auto held = s.get(kind::kMessageConsent, *source);
    // The same consent given again changes nothing; a new one is newer
    // than every one before it, removals included.
    if (held && held->body.value("accountKey", std::string()) == *account) {
      state = held->body;
      return true;
    }
    const std::string counter = "message_generation." + *source;
    std::int64_t last = s.setting(counter).value_or(Json(0)).get<std::int64_t>();
    state = {{"source", *source}, {"accountKey", *account}, {"generation", last + 1}, {"enabledAt", now_rfc3339()}};
    return s.put_setting(counter, last + 1) && s.put(kind::kMessageConsent, {*source, *source, state});
  });
  if (!stored) return not_stored();
  return reply(200, state);
}

Response LocalAccount::message_rows(const Request& r) {
  auto body = json_object_body(r, kMaxUploadBytes);
  if (!body) return reply(body.error().status, error_body(body.error()));
  const std::string* source = text_of(*body, "source");
  const std::string* account = text_of(*body, "accountKey");
  const Json* rows = body->contains("rows") ? &(*body)["rows"] : nullptr;
  if (!known_source(source) || !key_text(account) || rows == nullptr || !rows->is_array() || rows->empty() ||
      rows->size() > kMaxRows) {
    return bad("A batch names its source and account key and holds 1 to 100 rows.");
  }
  if (auto refused = fenced(*body, *source)) return *refused;
  const std::int64_t generation = (*body)["generation"];

  // The whole batch is read first: one bad row refuses it all.
  std::vector<Json> taken;
  std::set<std::string> keys;
  for (const Json& row : *rows) {
    const std::string* kind_name = text_of(row, "kind");
    auto revision = integer_of(row, "revision");
    if (!key_text(text_of(row, "rowKey")) || !key_text(text_of(row, "messageKey")) ||
        !key_text(text_of(row, "threadKey")) || kind_name == nullptr ||
        (*kind_name != "upsert" && *kind_name != "delete" && *kind_name != "reaction") || !revision || *revision < 0 ||
        !row.contains("media") || !row["media"].is_array() || row["media"].size() > 10) {
      return bad("Every row has its keys, kind, revision and media list.");
    }
    if (!keys.insert(row["rowKey"]).second) return bad("A batch names each row once.");
    Json kept = row;
    kept["media"] = Json::array();
    std::set<std::int64_t> positions;
    for (const Json& entry : row["media"]) {
      auto media = media_entry(entry, positions);
      if (!media) return bad("Every media entry has its position and either its digest or why it is missing.");
      kept["media"].push_back(std::move(*media));
    }
    kept["source"] = *source;
    kept["accountKey"] = *account;
    kept["generation"] = generation;
    taken.push_back(std::move(kept));
  }

  Json synced = Json::array();
  Json uploads = Json::array();
  bool stored = store_.write([&](LocalAccountStore& s) {
    for (Json& row : taken) {
      const std::string key = row["rowKey"];
      const std::string id = row_id(*source, *account, key);
      auto held = s.get(kind::kMessageRow, id);
      bool keep_held = false;
      if (held) {
        const bool held_delete = held->body.value("kind", "") == "delete";
        const bool new_delete = row["kind"] == "delete";
        keep_held = (held_delete && !new_delete) ||
                    (held_delete == new_delete && held->body.value("revision", std::int64_t{0}) > row["revision"]);
      }
      Json& kept = keep_held ? held->body : row;
      for (Json& m : kept["media"]) {
        if (m.value("state", std::string()) == "unavailable") continue;
        const std::string sha = m["sha256"];
        if (s.get(kind::kMessageMedia, sha)) {
          m["stored"] = true;
        } else {
          m["stored"] = false;
          uploads.push_back({{"rowKey", key}, {"position", m["position"]}, {"sha256", sha},
                             {"signedUrl", signed_media_upload(sha)}});
        }
      }
      if (!keep_held) {
        kept["storedAt"] = now_rfc3339();
        if (held && held->body.contains("relinkedAt")) {
          kept["personId"] = held->body.value("personId", Json());
          kept["relinkedAt"] = held->body["relinkedAt"];
        }
      }
      if (!s.put(kind::kMessageRow, {id, *source, kept})) return false;
      if (whole(kept)) synced.push_back(key);
    }
    return true;
  });
  if (!stored) return not_stored();
  return reply(200, {{"synced", std::move(synced)}, {"dropped", Json::array()}, {"uploads", std::move(uploads)}});
}

Response LocalAccount::message_media(const Request& r) {
  auto body = json_object_body(r);
  if (!body) return reply(body.error().status, error_body(body.error()));
  const std::string* source = text_of(*body, "source");
  const std::string* account = text_of(*body, "accountKey");
  const Json* items = body->contains("items") ? &(*body)["items"] : nullptr;
  if (!known_source(source) || !key_text(account) || items == nullptr || !items->is_array() || items->empty() ||
      items->size() > kMaxRows * 10) {
    return bad("A media completion names its source and account key and lists its items.");
  }
  if (auto refused = fenced(*body, *source)) return *refused;
  for (const Json& item : *items) {
    auto position = integer_of(item, "position");
    if (!key_text(text_of(item, "rowKey")) || !key_text(text_of(item, "sha256")) || !position) {
      return bad("Every completed item names its row, position and digest.");
    }
  }
  Json synced = Json::array();
  Json missing = Json::array();
  bool stored = store_.write([&](LocalAccountStore& s) {
    std::set<std::string> touched;
    for (const Json& item : *items) {
      const std::string key = item["rowKey"], sha = item["sha256"];
      auto row = s.get(kind::kMessageRow, row_id(*source, *account, key));
      bool found = false;
      if (row && s.get(kind::kMessageMedia, sha)) {
        for (Json& m : row->body["media"]) {
          if (m.value("position", Json()) == item["position"] && m.value("sha256", std::string()) == sha) {
            m["stored"] = true;
            found = true;
          }
        }
      }
      if (!found) {
        missing.push_back(item);
        continue;
      }
      if (!s.put(kind::kMessageRow, *row)) return false;
      touched.insert(key);
    }
    for (const auto& key : touched) {
      auto row = s.get(kind::kMessageRow, row_id(*source, *account, key));
      if (row && whole(row->body)) synced.push_back(key);
    }
    return true;
  });
  if (!stored) return not_stored();
  return reply(200, {{"synced", std::move(synced)}, {"missing", std::move(missing)}});
}

Response LocalAccount::message_relinks(const Request& r) {
  auto body = json_object_body(r);
  if (!body) return reply(body.error().status, error_body(body.error()));
  const std::string* source = text_of(*body, "source");
  const std::string* account = text_of(*body, "accountKey");
  const Json* relinks = body->contains("relinks") ? &(*body)["relinks"] : nullptr;
  if (!known_source(source) || !key_text(account) || relinks == nullptr || !relinks->is_array() ||
      relinks->empty() || relinks->size() > kMaxRelinks) {
    return bad("A relink names its source and account key and holds 1 to 50 conversations.");
  }
  if (!store_.get(kind::kMessageConsent, *source)) {
    return refusal(403, "needs_consent", "The owner has not consented to archive this source.");
  }
  for (const Json& relink : *relinks) {
    const Json& person = relink.is_object() ? relink.value("personId", Json()) : Json();
    if (!key_text(text_of(relink, "threadKey")) || !integer_of(relink, "updatedAt") ||
        !(person.is_null() || (person.is_string() && !person.get<std::string>().empty() &&
                               person.get<std::string>().size() <= 200))) {
      return bad("Every relink names its conversation, its person or null, and its time.");
    }
  }
  Json relinked = Json::array();
  Json unknown = Json::array();
  bool stored = store_.write([&](LocalAccountStore& s) {
    auto rows = s.range(kind::kMessageRow, *source, *source, "", 1'000'000);
    for (const Json& relink : *relinks) {
      const std::string thread = relink["threadKey"];
      bool any = false;
      for (auto& row : rows) {
        if (row.body.value("accountKey", "") != *account || row.body.value("threadKey", "") != thread) continue;
        row.body["personId"] = relink["personId"];
        row.body["relinkedAt"] = relink["updatedAt"];
        if (!s.put(kind::kMessageRow, row)) return false;
        any = true;
      }
      // Only conversations the archive holds are relinked.
      (any ? relinked : unknown).push_back(thread);
    }
    return true;
  });
  if (!stored) return not_stored();
  return reply(200, {{"relinked", std::move(relinked)}, {"unknown", std::move(unknown)}});
}

Response LocalAccount::message_source_removal(const Request& r) {
  auto source = named_field(r, "source", {"imessage", "whatsapp", "instagram", "telegram"});
  if (!source) return reply(source.error().status, error_body(source.error()));
  std::size_t rows = 0, media = 0;
  bool removed = store_.write([&](LocalAccountStore& s) {
    std::set<std::string> theirs, others;
    for (const auto& row : s.all(kind::kMessageRow)) {
      auto& into = row.sort == *source ? theirs : others;
      for (const auto& m : row.body["media"]) {
        if (m.contains("sha256")) into.insert(m["sha256"].get<std::string>());
      }
    }
    for (const auto& row : s.range(kind::kMessageRow, *source, *source, "", 1'000'000)) {
      if (!s.remove(kind::kMessageRow, row.id)) return false;
      ++rows;
    }
    // Media go with the source unless another source's rows hold them too.
    for (const auto& sha : theirs) {
      if (others.contains(sha) || !s.get(kind::kMessageMedia, sha)) continue;
      if (!s.remove(kind::kMessageMedia, sha)) return false;
      ++media;
    }
    return !s.get(kind::kMessageConsent, *source) || s.remove(kind::kMessageConsent, *source);
  });
  if (!removed) return reply(500, {{"error", "not_removed"}});
  return reply(200, {{"ok", true}, {"source", *source}, {"rows", rows}, {"media", media}});
}

std::vector<std::string> LocalAccount::archived_lines() {
  std::vector<std::string> lines;
  for (const char* source : kSources) {
    for (const auto& record : store_.range(kind::kMessageRow, source, source, "", 1'000'000)) {
      const Json& row = record.body;
      std::string line = std::string(source) + " · " + row.value("kind", "") + " · thread " +
                         row.value("threadKey", "").substr(0, 8) + " · " +
                         (row.value("direction", Json()).is_string() ? row["direction"].get<std::string>() : "-");
      if (const std::string* person = text_of(row, "personId")) line += " · person " + *person;
      if (const std::string* title = text_of(row, "title")) line += " · " + *title;
      if (const std::string* body = text_of(row, "text")) line += " · “" + *body + "”";
      if (row.contains("reaction") && row["reaction"].is_object()) {
        line += " · reacted " + row["reaction"].value("emoji", std::string());
      }
      std::size_t held = 0, asked = 0;
      for (const auto& m : row["media"]) {
        ++asked;
        if (m.value("stored", false)) ++held;
      }
      if (asked) line += " · media " + std::to_string(held) + "/" + std::to_string(asked);
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

}  // namespace ostrel::testing
