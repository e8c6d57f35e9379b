#include "calendar/invitations/invitations.h"

#include <cmath>
#include <set>

#include "people/contacts/contact_matching.h"
#include "calendar/invitations/invitation_plan.h"
#include "replies/message_outbox/message_ledger.h"
#include "protocol/field_access.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker {

namespace {

constexpr std::uint32_t kMaxFollowupHours = 720;
constexpr std::size_t kMaxGuests = 50;
constexpr std::size_t kMaxPeerBytes = 320;
constexpr std::int64_t kMaxPlans = 1000;
constexpr std::int64_t kListedPlans = 100;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr char kPolicy[] =
    "iMessage only. Each send needs review. A reply stops the scheduled follow-up; accepted/declined/stopped stop all "
    "sends. No automatic sending or closed-app monitoring. Submitted means automation accepted, not delivered.";

// True when the guest's handle matches exactly one contact, and that is the guest.
Result<bool> handle_is_guest(Replica& replica, const std::string& peer, const std::string& person_id) {
  auto key = contact_key(peer);
  if (!key) return false;
  auto matches = contact_matches(replica, "communication", {*key});
  if (!matches) return std::unexpected(matches.error());
  const auto& people = (*matches)[*key];
  return people.is_array() && people.size() == 1 && people[0]["id"] == person_id;
}

// The stage record: the ledger's record of the stage message, or {"state": "draft"}.
Result<json::Json> stage_record(Replica& replica, const std::string& message) {
  auto recorded = message_recorded(replica, message);
  if (!recorded) return std::unexpected(recorded.error());
  if (!*recorded) return json::Json{{"state", "draft"}};
  return message_record(replica, message);
}

std::string state_of(const json::Json& record) {
  auto it = record.find("state");
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The follow-up falls due `hours` after the invitation was recorded; no due
// time without an integer record time, or when the sum leaves 64 bits.
json::Json followup_due_at(const json::Json& initial, std::uint32_t hours) {
  auto draft = initial.find("draft");
  if (draft == initial.end() || !draft->is_object()) return nullptr;
  auto created = draft->find("created_at");
  if (created == draft->end() || !created->is_number_integer()) return nullptr;
  if (created->is_number_unsigned() && created->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return nullptr;
  }
  std::int64_t due = 0;
  if (__builtin_add_overflow(created->get<std::int64_t>(), static_cast<std::int64_t>(hours) * kSecondsPerHour, &due)) {
    return nullptr;
  }
  return due;
}

struct StoredPlan {
  InvitationPlan plan;
  std::int64_t created_at = 0;
};

Result<StoredPlan> load_plan(Replica& replica, const std::string& campaign) {
  auto stmt = prepare(replica.db(), "SELECT body,created_at FROM invitation_plans WHERE id=?1", campaign);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row || !*row) return std::unexpected(Error::Storage);
  auto body = decode(stmt->column_text(0));
  if (!body) return std::unexpected(body.error());
  auto plan = InvitationPlan::from_json(*body);
  if (!plan) return std::unexpected(Error::Storage);
  return StoredPlan{std::move(*plan), stmt->column_int64(1)};
}

Result<json::Json> invitation_get(Replica& replica, const std::string& campaign, std::int64_t now) {
  auto stored = load_plan(replica, campaign);
  if (!stored) return std::unexpected(stored.error());
  const auto& plan = stored->plan;
  auto& db = replica.db();

  json::Json event = nullptr;
  auto event_row = prepare(db, "SELECT body FROM event_history_current WHERE id=?1", plan.event_id);
  if (!event_row) return std::unexpected(event_row.error());
  auto has_event = step_row(*event_row);
  if (!has_event) return std::unexpected(has_event.error());
  if (*has_event) {
    auto body = decode(event_row->column_text(0));
    if (!body) return std::unexpected(body.error());
    event = std::move(*body);
  }

  auto guest_row = db.prepare("SELECT response,reply_at,checked_at FROM invitation_guests WHERE campaign=?1 AND person=?2");
  auto name_row = db.prepare("SELECT name FROM contacts_current WHERE id=?1");
  if (!guest_row || !name_row) return std::unexpected(Error::Storage);
  json::Json guests = json::Json::array();
  for (const auto& guest : plan.guests) {
    if (auto r = rebind(*guest_row, campaign, guest.person_id); !r) return std::unexpected(r.error());
    auto found = step_row(*guest_row);
    if (!found || !*found) return std::unexpected(Error::Storage);
    const std::string response = guest_row->column_text(0);
    const double reply_at = guest_row->column_double(1);
    const std::int64_t checked_at = guest_row->column_int64(2);

    if (auto r = rebind(*name_row, guest.person_id); !r) return std::unexpected(r.error());
    auto named = step_row(*name_row);
    if (!named) return std::unexpected(named.error());
    json::Json name = *named ? json::Json(name_row->column_text(0)) : json::Json(nullptr);

    auto initial = stage_record(replica, message_id(campaign, guest.person_id, "initial"));
    if (!initial) return std::unexpected(initial.error());
    auto followup = stage_record(replica, message_id(campaign, guest.person_id, "followup"));
    if (!followup) return std::unexpected(followup.error());

    json::Json due_at = followup_due_at(*initial, plan.followup_after_hours);
    const std::string followup_state = state_of(*followup);
    const bool due = response == "pending" && reply_at == 0 && state_of(*initial) == "submitted" &&
                     (followup_state == "draft" || followup_state == "prepared") && !due_at.is_null() &&
                     due_at.get<std::int64_t>() <= now;

    guests.push_back({{"person_id", guest.person_id},
                      {"name", std::move(name)},
                      {"peer", guest.peer},
                      {"text", guest.text},
                      {"followup_text", guest.followup_text},
                      {"response", response},
                      {"reply_at", reply_at},
                      {"checked_at", checked_at},
                      {"initial", std::move(*initial)},
                      {"followup", std::move(*followup)},
                      {"followup_due_at", std::move(due_at)},
                      {"followup_due", due}});
  }
  return json::Json{{"id", campaign},
                    {"event_id", plan.event_id},
                    {"event", std::move(event)},
                    {"created_at", stored->created_at},
                    {"followup_after_hours", plan.followup_after_hours},
                    {"guests", std::move(guests)},
                    {"policy", kPolicy}};
}

// The plan's own rules, each guest's handle tied to exactly that contact.
Result<void> check_plan(Replica& replica, const InvitationPlan& plan, std::int64_t now) {
  if (!token(plan.event_id) || plan.followup_after_hours < 1 || plan.followup_after_hours > kMaxFollowupHours ||
      plan.guests.empty() || plan.guests.size() > kMaxGuests || now <= 0) {
    return std::unexpected(Error::InvalidPage);
  }
  std::set<std::string> person_ids;
  std::set<std::string> peers;
  for (const auto& guest : plan.guests) {
    if (!token(guest.person_id) || !person_ids.insert(guest.person_id).second || !peers.insert(guest.peer).second ||
        !message_text_ok(guest.text) || !message_text_ok(guest.followup_text) || guest.peer.empty() ||
        guest.peer.size() > kMaxPeerBytes || !contact_key(guest.peer)) {
      return std::unexpected(Error::InvalidPage);
    }
    auto matched = handle_is_guest(replica, guest.peer, guest.person_id);
    if (!matched) return std::unexpected(matched.error());
    if (!*matched) return std::unexpected(Error::InvalidPage);
  }
  return {};
}

Result<json::Json> invitation_create(Replica& replica, const json::Json& fields) {
  auto plan = InvitationPlan::from_json(fields.at("plan"));
  if (!plan) return std::unexpected(Error::InvalidPage);
  const auto now = fields::integer(fields, "now");
  if (auto r = check_plan(replica, *plan, now); !r) return std::unexpected(r.error());

  const std::string campaign = message_id(replica.owner(), plan->event_id, "invitation");
  const std::string body = plan->body();
  if (body.size() > kMaxStoredJsonBytes) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();

  // The same plan again is harmless; another plan for the event is not.
  auto existing = prepare(db, "SELECT body FROM invitation_plans WHERE id=?1", campaign);
  if (!existing) return std::unexpected(existing.error());
  auto found = step_row(*existing);
  if (!found) return std::unexpected(found.error());
  if (*found) {
    if (existing->column_text(0) != body) return std::unexpected(Error::OperationConflict);
    return invitation_get(replica, campaign, now);
  }

  auto event = prepare(db, "SELECT 1 FROM event_history_current WHERE id=?1", plan->event_id);
  if (!event) return std::unexpected(event.error());
  auto has_event = step_row(*event);
  if (!has_event) return std::unexpected(has_event.error());
  if (!*has_event) return std::unexpected(Error::InvalidPage);

  auto count = prepare(db, "SELECT count(*) FROM invitation_plans");
  if (!count) return std::unexpected(count.error());
  auto counted = step_row(*count);
  if (!counted || !*counted) return std::unexpected(Error::Storage);
  if (count->column_int64(0) >= kMaxPlans) return std::unexpected(Error::InvalidPage);

  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db, "INSERT INTO invitation_plans(id,event_id,body,created_at) VALUES(?1,?2,?3,?4)", campaign,
                       plan->event_id, body, now);
      !r) {
    return std::unexpected(r.error());
  }
  auto insert = db.prepare("INSERT INTO invitation_guests(campaign,person) VALUES(?1,?2)");
  if (!insert) return std::unexpected(Error::Storage);
  for (const auto& guest : plan->guests) {
    if (auto r = rebind(*insert, campaign, guest.person_id); !r) return std::unexpected(r.error());
    if (!insert->run()) return std::unexpected(Error::Storage);
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return invitation_get(replica, campaign, now);
}

Result<json::Json> invitation_list(Replica& replica, const json::Json& fields) {
  const auto now = fields::integer(fields, "now");
  auto stmt = prepare(replica.db(), "SELECT id FROM invitation_plans ORDER BY created_at DESC,id ASC LIMIT ?1", kListedPlans);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> ids;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    ids.push_back(stmt->column_text(0));
  }
  json::Json items = json::Json::array();
  for (const auto& id : ids) {
    auto plan = invitation_get(replica, id, now);
    if (!plan) return std::unexpected(plan.error());
    const auto& event = (*plan)["event"];
    std::int64_t due = 0;
    for (const auto& guest : (*plan)["guests"]) due += guest["followup_due"] == true ? 1 : 0;
    items.push_back({{"id", id},
                     {"event_id", (*plan)["event_id"]},
                     {"title", event.is_object() && event.contains("title") ? event["title"] : json::Json(nullptr)},
                     {"guest_count", (*plan)["guests"].size()},
                     {"followups_due", due}});
  }
  return json::Json{{"items", std::move(items)}, {"limit", kListedPlans}};
}

Result<json::Json> invitation_message(Replica& replica, const json::Json& fields) {
  const auto& campaign = fields::text(fields, "campaign");
  const auto& person = fields::text(fields, "person");
  const auto& stage = fields::text(fields, "stage");
  const auto now = fields::integer(fields, "now");
  if (stage != "initial" && stage != "followup") return std::unexpected(Error::InvalidPage);
  auto plan = invitation_get(replica, campaign, now);
  if (!plan) return std::unexpected(plan.error());
  const json::Json* guest = nullptr;
  for (const auto& g : (*plan)["guests"]) {
    if (g["person_id"] == person) {
      guest = &g;
      break;
    }
  }
  if (guest == nullptr) return std::unexpected(Error::InvalidPage);
  const std::string peer = (*guest)["peer"].get<std::string>();

  // The handle must still belong to exactly this guest.
  auto matched = handle_is_guest(replica, peer, person);
  if (!matched) return std::unexpected(matched.error());
  if (!*matched) return std::unexpected(Error::OperationConflict);

  const std::string id = message_id(campaign, person, stage);
  const auto& record = (*guest)[stage];
  const std::string state = state_of(record);
  if (state != "draft" && state != "prepared") return json::Json{{"existing", record}};
  if ((*guest)["response"] != "pending") return std::unexpected(Error::OperationConflict);
  if (stage == "followup" && (*guest)["followup_due"] != true) return std::unexpected(Error::OperationConflict);
  return json::Json{{"id", id},
                    {"peer", peer},
                    {"text", (*guest)[stage == "initial" ? "text" : "followup_text"]},
                    {"person_id", person},
                    {"name", (*guest)["name"]},
                    {"stage", stage}};
}

Result<json::Json> invitation_observe(Replica& replica, const json::Json& fields) {
  const auto& campaign = fields::text(fields, "campaign");
  const auto& person = fields::text(fields, "person");
  double reply_at = fields.at("reply_at").get<double>();
  const auto now = fields::integer(fields, "now");
  if (!std::isfinite(reply_at) || reply_at < 0 || now < 1 || reply_at > static_cast<double>(now)) {
    return std::unexpected(Error::InvalidPage);
  }
  if (reply_at == 0) reply_at = 0;  // -0 is stored as 0
  auto& db = replica.db();
  auto update = prepare(db,
                        "UPDATE invitation_guests SET reply_at=max(reply_at,?3),checked_at=max(checked_at,?4) "
                        "WHERE campaign=?1 AND person=?2",
                        campaign, person);
  if (!update) return std::unexpected(update.error());
  if (!update->bind(3, reply_at) || !update->bind(4, now) || !update->run()) return std::unexpected(Error::Storage);
  if (db.changes() != 1) return std::unexpected(Error::InvalidPage);
  return invitation_get(replica, campaign, now);
}

Result<json::Json> invitation_response(Replica& replica, const json::Json& fields) {
  const auto& campaign = fields::text(fields, "campaign");
  const auto& person = fields::text(fields, "person");
  const auto& response = fields::text(fields, "response");
  const auto now = fields::integer(fields, "now");
  if (response != "accepted" && response != "declined" && response != "stopped") {
    return std::unexpected(Error::InvalidPage);
  }
  auto& db = replica.db();
  if (auto r = execute(db, "UPDATE invitation_guests SET response=?3 WHERE campaign=?1 AND person=?2", campaign, person,
                       response);
      !r) {
    return std::unexpected(r.error());
  }
  if (db.changes() != 1) return std::unexpected(Error::InvalidPage);
  return invitation_get(replica, campaign, now);
}

}  // namespace

Result<void> initialize_invitations(Replica& replica) {
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS invitation_plans(id TEXT PRIMARY KEY,event_id TEXT NOT NULL UNIQUE,"
          "body TEXT NOT NULL,created_at INTEGER NOT NULL);"
          "CREATE TABLE IF NOT EXISTS invitation_guests(campaign TEXT NOT NULL,person TEXT NOT NULL,"
          "response TEXT NOT NULL DEFAULT 'pending',reply_at REAL NOT NULL DEFAULT 0,"
          "checked_at INTEGER NOT NULL DEFAULT 0,PRIMARY KEY(campaign,person));")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

void register_invitations_handlers(Handlers& handlers) {
  handlers.add(Command::invitation_create, invitation_create);
  handlers.add(Command::invitation_get, [](Replica& replica, const json::Json& fields) {
    return invitation_get(replica, fields::text(fields, "campaign"), fields::integer(fields, "now"));
  });
  handlers.add(Command::invitation_list, invitation_list);
  handlers.add(Command::invitation_message, invitation_message);
  handlers.add(Command::invitation_observe, invitation_observe);
  handlers.add(Command::invitation_response, invitation_response);
}

}  // namespace ostrel::worker
