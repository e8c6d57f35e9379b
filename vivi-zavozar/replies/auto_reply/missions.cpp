// Reply missions: an owner-approved goal (a meeting or an invitation) that
// automatic replies pursue in one conversation, offering only the options
// the owner listed. At most one mission per conversation is active.
#include <string>

#include "replies/auto_reply/arguments.h"
#include "replies/auto_reply/operations.h"
#include "replies/auto_reply/record_forms.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "store/replica.h"
#include "store/statements.h"

namespace ostrel::worker::auto_reply {

namespace {

using json::Json;

constexpr std::size_t kMaxNameChars = 120;
constexpr std::size_t kMaxGoalChars = 300;
constexpr std::size_t kMaxLabelChars = 160;
constexpr std::size_t kMaxOffers = 12;
constexpr std::size_t kMaxOfferIdChars = 8;

bool offer_id(const Json& value) {
  if (!value.is_string()) return false;
  const auto& id = value.get_ref<const std::string&>();
  if (id.empty() || id.size() > kMaxOfferIdChars) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// The offers as stored: id, label, and start and end only together.
Result<Json> normalised_offers(const Json& given) {
  Json offers = Json::array();
  for (const auto& offer : given) {
    auto id = arg(offer, "id");
    if (!offer_id(id)) return std::unexpected(Error::InvalidPage);
    auto label = line(arg(offer, "label"), kMaxLabelChars);
    if (!label) return std::unexpected(label.error());
    if (!*label || offer_listed(offers, id.get_ref<const std::string&>())) return std::unexpected(Error::InvalidPage);
    auto start = minute_arg(arg(offer, "start"));
    if (!start) return std::unexpected(start.error());
    auto end = minute_arg(arg(offer, "end"));
    if (!end) return std::unexpected(end.error());
    Json stored{{"id", id}, {"label", **label}};
    if (*start && *end) {
      stored["start"] = **start;
      stored["end"] = **end;
    }
    offers.push_back(std::move(stored));
  }
  return offers;
}

Result<Json> mission_row(Replica& replica, const std::string& id) {
  auto stmt = prepare(replica.db(), std::string("SELECT ") + kMissionColumns + " FROM auto_reply_missions WHERE id=?1",
                      id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Json(nullptr);
  return mission_json(*stmt);
}

Result<Json> mission_answer(Replica& replica, const std::string& id, std::optional<bool> changed) {
  auto mission = mission_row(replica, id);
  if (!mission) return mission;
  Json answer{{"mission", std::move(*mission)}};
  if (changed) answer["changed"] = *changed;
  return owned(replica, std::move(answer));
}

}  // namespace

Result<Json> mission_start(Replica& replica, const Json& args, std::int64_t now) {
  std::string id, thread, person, peer, kind;
  for (auto [key, out] : {std::pair{"id", &id}, {"threadId", &thread}, {"personId", &person}, {"peer", &peer},
                          {"kind", &kind}}) {
    auto value = text_arg(args, key);
    if (!value) return std::unexpected(value.error());
    *out = std::move(*value);
  }
  auto name = line(arg(args, "name"), kMaxNameChars);
  if (!name) return std::unexpected(name.error());
  auto goal = line(arg(args, "goal"), kMaxGoalChars);
  if (!goal) return std::unexpected(goal.error());
  auto given = arg(args, "offers");
  if (!*goal || !item_id(id) || !reply_outbox::thread_id_form(thread) || !reply_outbox::person_id_form(person) ||
      !reply_outbox::conversation_peer(peer) || (kind != "invite" && kind != "meeting") ||
      !given.is_array() || given.empty() || given.size() > kMaxOffers) {
    return std::unexpected(Error::InvalidPage);
  }
  auto offers = normalised_offers(given);
  if (!offers) return std::unexpected(offers.error());
  auto known = contact_exists(replica, person);
  if (!known) return std::unexpected(known.error());
  if (!*known) return std::unexpected(Error::OperationConflict);
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db, "UPDATE auto_reply_missions SET state='cancelled',updated_at=?2 WHERE thread_id=?1 "
                           "AND state='active'",
                       thread, now);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = execute(db,
                       "INSERT INTO auto_reply_missions(id,thread_id,person_id,name,peer,kind,goal,offers,state,"
                       "created_at,updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,'active',?9,?9)",
                       id, thread, person, *name, peer, kind, **goal, json::dump(*offers), now);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return mission_answer(replica, id, std::nullopt);
}

Result<Json> mission_opened(Replica& replica, const Json& args, std::int64_t now) {
  auto id = text_arg(args, "id");
  if (!id || !item_id(*id)) return std::unexpected(Error::InvalidPage);
  if (auto r = execute(replica.db(), "UPDATE auto_reply_missions SET opened=1,updated_at=?2 WHERE id=?1 AND "
                                     "state='active'",
                       *id, now);
      !r) {
    return std::unexpected(r.error());
  }
  return mission_answer(replica, *id, replica.db().changes() == 1);
}

Result<Json> mission_end(Replica& replica, const Json& args, std::int64_t now) {
  auto id = text_arg(args, "id");
  auto state = text_arg(args, "state");
  if (!id || !item_id(*id) || !state || (*state != "done" && *state != "cancelled")) {
    return std::unexpected(Error::InvalidPage);
  }
  auto mission = mission_row(replica, *id);
  if (!mission) return mission;
  if (mission->is_null()) return std::unexpected(Error::InvalidPage);
  std::optional<std::string> outcome;
  if (*state == "done") {
    auto chosen = arg(args, "outcome");
    if (!chosen.is_string() || !offer_listed((*mission)["offers"], chosen.get_ref<const std::string&>())) {
      return std::unexpected(Error::InvalidPage);
    }
    outcome = chosen.get<std::string>();
  }
  if (auto r = execute(replica.db(), "UPDATE auto_reply_missions SET state=?2,outcome=?3,updated_at=?4 WHERE id=?1 "
                                     "AND state='active'",
                       *id, *state, outcome, now);
      !r) {
    return std::unexpected(r.error());
  }
  return mission_answer(replica, *id, replica.db().changes() == 1);
}

}  // namespace ostrel::worker::auto_reply
