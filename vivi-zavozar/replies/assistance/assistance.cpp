#include "replies/assistance/assistance.h"

#include <algorithm>
#include <optional>
#include <string>

#include "protocol/handlers.h"
#include "replies/message_outbox/message_draft.h"
#include "replies/message_outbox/message_ledger.h"
#include "protocol/field_access.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker {

namespace {

using json::Json;

bool draft_id_form(const Json& value) {
  if (!value.is_string()) return false;
  const auto& id = value.get_ref<const std::string&>();
  return id.size() == 36 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
         });
}

// The stored source of a request's conversation, or nothing.
std::optional<std::string> stored_source(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  if (s == "messages" || s == "imessage") return std::string("imessage");
  if (s == "whatsapp" || s == "instagram") return s;
  return std::nullopt;
}

struct Conversation {
  std::string source;
  std::string peer;
};

Result<Conversation> conversation(const Json& args) {
  auto source = stored_source(fields::member_or_null(args, "source"));
  auto peer = fields::member_or_null(args, "peer");
  if (!source || !peer.is_string() || !reply_outbox::conversation_peer(peer.get_ref<const std::string&>())) {
    return std::unexpected(Error::InvalidPage);
  }
  return Conversation{*source, peer.get<std::string>()};
}

// The `origin` argument: none, or a draft issued for this conversation.
Result<std::optional<std::string>> assistance_origin(Replica& replica, const Conversation& c, const Json& args) {
  auto origin = fields::member_or_null(args, "origin");
  if (origin.is_null()) return std::optional<std::string>();
  if (!draft_id_form(origin)) return std::unexpected(Error::InvalidPage);
  auto id = origin.get<std::string>();
  auto known = single_int(replica.db(), "SELECT EXISTS(SELECT 1 FROM assisted_drafts WHERE id=?1 AND source=?2 AND peer=?3)",
                          id, c.source, c.peer);
  if (!known) return std::unexpected(known.error());
  if (*known == 0) return std::unexpected(Error::OperationConflict);
  return std::optional<std::string>(std::move(id));
}

Json origin_json(const std::optional<std::string>& origin) { return origin ? Json(*origin) : Json(nullptr); }

Result<Json> prepare(Replica& replica, const Json& args) {
  auto draft = MessageDraft::from_json(fields::member_or_null(args, "draft"));
  if (!draft) return std::unexpected(Error::InvalidPage);
  std::optional<std::string> origin;
  if (draft->source == "signal" || draft->source == "telegram") {
    if (!fields::member_or_null(args, "origin").is_null()) return std::unexpected(Error::InvalidPage);
  } else {
    auto source = stored_source(Json(draft->source));
    if (!source) return std::unexpected(Error::InvalidPage);
    auto found = assistance_origin(replica, Conversation{*source, draft->peer}, args);
    if (!found) return std::unexpected(found.error());
    origin = std::move(*found);
  }
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto record = prepare_message(replica, *draft);
  if (!record) return std::unexpected(record.error());
  if (origin) {
    if (auto r = execute(db, "INSERT INTO assisted_message_origins(message_id,draft_id) VALUES(?1,?2)", draft->id, *origin);
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  (*record)["assisted"] = origin.has_value();
  return std::move(*record);
}

Result<Json> save(Replica& replica, const Conversation& c, const Json& args, std::int64_t now) {
  auto origin = assistance_origin(replica, c, args);
  if (!origin) return std::unexpected(origin.error());
  auto text = fields::member_or_null(args, "text");
  auto summary = fields::member_or_null(args, "summary");
  if (!text.is_string() || !(summary.is_null() || summary.is_string())) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto saved = reply_outbox::save_reply_draft(
      replica, c.source, c.peer, text.get<std::string>(),
      summary.is_null() ? std::optional<std::string>() : std::optional<std::string>(summary.get<std::string>()), now);
  if (!saved) return std::unexpected(saved.error());
  if (saved->at("saved").get<bool>()) {
    auto thread_id = reply_outbox::reply_thread_id(replica, c.source, c.peer);
    if (!thread_id) return std::unexpected(thread_id.error());
    if (auto r = execute(db, "UPDATE reply_threads SET draft_origin=?2 WHERE thread_id=?1", *thread_id, *origin); !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return std::move(*saved);
}

Result<Json> issue(Replica& replica, const Conversation& c, const Json& args, std::int64_t now) {
  auto id = fields::member_or_null(args, "id");
  auto text = fields::member_or_null(args, "text");
  auto kind = fields::member_or_null(args, "kind");
  if (!draft_id_form(id) || !text.is_string() || !kind.is_string()) return std::unexpected(Error::InvalidPage);
  auto hash = body_hash(text.get_ref<const std::string&>());
  if (!hash) return std::unexpected(hash.error());
  const auto& k = kind.get_ref<const std::string&>();
  if (k != "draft" && k != "birthday" && k != "mission") return std::unexpected(Error::InvalidPage);
  auto thread_id = reply_outbox::reply_thread_id(replica, c.source, c.peer);
  if (!thread_id) return std::unexpected(thread_id.error());
  auto& db = replica.db();
  std::optional<std::string> mission;
  if (k == "mission") {
    auto mission_id = fields::member_or_null(args, "missionId");
    if (!draft_id_form(mission_id)) return std::unexpected(Error::InvalidPage);
    if (c.source != "imessage") return std::unexpected(Error::OperationConflict);
    // Missions live in the auto-reply store; without its tables there is none.
    auto tables = single_int(db, "SELECT count(*) FROM sqlite_schema WHERE type='table' AND name='auto_reply_missions'");
    if (!tables) return std::unexpected(tables.error());
    if (*tables == 0) return std::unexpected(Error::OperationConflict);
    auto found = single_int(db, "SELECT EXISTS(SELECT 1 FROM auto_reply_missions WHERE id=?1 AND thread_id=?2 AND peer=?3)",
                            mission_id.get<std::string>(), *thread_id, c.peer);
    if (!found) return std::unexpected(found.error());
    if (*found == 0) return std::unexpected(Error::OperationConflict);
    mission = mission_id.get<std::string>();
  }
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  const auto& draft_id = id.get_ref<const std::string&>();
  auto insert = db.prepare(
      "INSERT INTO assisted_drafts(id,source,peer,thread_id,kind,mission_id,created_at) VALUES(?1,?2,?3,?4,?5,?6,?7)");
  if (!insert || !insert->bind(1, std::string_view(draft_id)) || !insert->bind(2, std::string_view(c.source)) ||
      !insert->bind(3, std::string_view(c.peer)) || !insert->bind(4, std::string_view(*thread_id)) ||
      !insert->bind(5, std::string_view(k)) || !insert->bind(6, mission) || !insert->bind(7, now) || !insert->run()) {
    return std::unexpected(Error::Storage);
  }
  if (auto r = execute(db, "INSERT INTO assisted_draft_bodies(draft_id,body_hash) VALUES(?1,?2)", draft_id, *hash); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"owner", replica.owner()}, {"origin", draft_id}};
}

Result<Json> alias(Replica& replica, const Conversation& c, const Json& args) {
  auto origin = assistance_origin(replica, c, args);
  if (!origin) return std::unexpected(origin.error());
  auto text = fields::member_or_null(args, "text");
  if (!text.is_string()) return std::unexpected(Error::InvalidPage);
  auto hash = body_hash(text.get_ref<const std::string&>());
  if (!hash) return std::unexpected(hash.error());
  if (*origin) {
    if (auto r = execute(replica.db(), "INSERT OR IGNORE INTO assisted_draft_bodies(draft_id,body_hash) VALUES(?1,?2)",
                         **origin, *hash);
        !r) {
      return std::unexpected(r.error());
    }
  }
  return Json{{"owner", replica.owner()}, {"origin", origin_json(*origin)}};
}

Result<Json> assistance(Replica& replica, const Json& fields) {
  const auto& operation = fields::text(fields, "operation");
  const auto& args = fields.at("args");
  const auto now = fields::integer(fields, "now");
  if (!valid_time(now)) return std::unexpected(Error::InvalidPage);
  if (operation == "prepare") return prepare(replica, args);
  if (operation != "save" && operation != "lookup" && operation != "issue" && operation != "alias") {
    return std::unexpected(Error::InvalidPage);
  }
  auto c = conversation(args);
  if (!c) return std::unexpected(c.error());
  if (operation == "save") return save(replica, *c, args, now);
  if (operation == "issue") return issue(replica, *c, args, now);
  if (operation == "alias") return alias(replica, *c, args);
  auto origin = assistance_origin(replica, *c, args);
  if (!origin) return std::unexpected(origin.error());
  return Json{{"owner", replica.owner()}, {"origin", origin_json(*origin)}};
}

}  // namespace

Result<void> initialize_assistance(Replica& replica) {
  if (!create_schema(replica,
          "CREATE TABLE IF NOT EXISTS assisted_drafts(id TEXT PRIMARY KEY,source TEXT NOT NULL,peer TEXT NOT NULL,"
          "thread_id TEXT NOT NULL,kind TEXT NOT NULL,mission_id TEXT,created_at INTEGER NOT NULL);"
          "CREATE TABLE IF NOT EXISTS assisted_draft_bodies(draft_id TEXT NOT NULL REFERENCES assisted_drafts(id),"
          "body_hash TEXT NOT NULL,PRIMARY KEY(draft_id,body_hash));"
          "CREATE INDEX IF NOT EXISTS assisted_drafts_peer ON assisted_drafts(source,peer,created_at);"
          "CREATE INDEX IF NOT EXISTS assisted_draft_body ON assisted_draft_bodies(body_hash,draft_id);"
          "CREATE TABLE IF NOT EXISTS assisted_message_origins(message_id TEXT PRIMARY KEY "
          "REFERENCES local_message_outbox(id),draft_id TEXT NOT NULL REFERENCES assisted_drafts(id));")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

void register_assistance_handlers(Handlers& handlers) { handlers.add(Command::assistance, assistance); }

}  // namespace ostrel::worker
