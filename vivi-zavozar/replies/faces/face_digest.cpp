// The face activity digest: what each face did in a window of at most 31
// days, read from the log of that window once in append order.
#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "protocol/field_access.h"
#include "replies/faces/face_rules.h"
#include "replies/faces/faces.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::faces {

namespace {

using json::Json;

constexpr std::int64_t kMaxWindow = 2'678'400;  // 31 days
constexpr std::int64_t kFutureSlack = 86'400;
constexpr std::size_t kMaxEntries = 200;
constexpr std::array<std::string_view, 4> kFaceOrder = {"public", "work", "friends", "family"};
constexpr std::string_view kMessagePrefix = "message:";
constexpr std::string_view kCounting =
    "Reviewed clone messages submitted to Messages; delivery is unverified. Wrapped up is marked by you.";

struct Conversation {
  std::string face;
  std::string thread_id;
  std::string peer;
  std::string review_peer;  // the peer of the review activity
  std::vector<std::string> topics;
  std::string state;
  std::optional<std::string> review_activity;
  std::int64_t at = 0;
  std::uint64_t order = 0;
  bool helped = false;
  bool unconfirmed = false;
};

// Keys of the working tables: the parts joined by a unit separator, which
// no face name, thread key or event id holds.
std::string key_of(std::string_view a, std::string_view b) {
  std::string key;
  key.reserve(a.size() + b.size() + 1);
  key.append(a).push_back('\x1f');
  key.append(b);
  return key;
}

std::string state_of(const std::string& kind) {
  if (kind == "unknown" || kind == "attempted") return "unconfirmed";
  if (kind == "cancelled" || kind == "not_started") return "not_sent";
  if (kind == "handed_off") return "handoff";
  return kind;
}

// The message id of a message event, or nothing for another event.
std::optional<std::string> message_of(std::string_view event_id) {
  if (event_id.size() < kMessagePrefix.size() || event_id.substr(0, kMessagePrefix.size()) != kMessagePrefix) {
    return std::nullopt;
  }
  auto rest = event_id.substr(kMessagePrefix.size());
  auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, colon));
}

Result<std::map<std::string, std::string>> read_origins(sqlite::Database& db) {
  auto stmt = prepare(db, "SELECT message_id,activity_id FROM face_message_origins");
  if (!stmt) return std::unexpected(stmt.error());
  std::map<std::string, std::string> origins;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    origins.emplace(stmt->column_text(0), stmt->column_text(1));
  }
  return origins;
}

Result<std::vector<std::string>> parse_topics(std::string_view text) {
  if (text == "[]") return std::vector<std::string>();
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_array()) return std::unexpected(Error::Storage);
  std::vector<std::string> topics;
  for (const auto& topic : *parsed) {
    if (!topic.is_string()) return std::unexpected(Error::Storage);
    topics.push_back(topic.get<std::string>());
  }
  return topics;
}

// What a review needs to keep its authority: its face on at the draft's
// revision, with the conversation and peer in its audience.
struct Authority {
  std::unordered_map<std::string, std::int64_t> enabled;  // face → revision
  std::unordered_set<std::string> audience;                // face, thread, peer
};

Result<Authority> read_authority(sqlite::Database& db) {
  Authority a;
  auto faces = prepare(db,
                       "SELECT 'public',revision FROM public_face_profile WHERE id=1 AND enabled=1 UNION ALL "
                       "SELECT face,revision FROM clone_face_profiles WHERE enabled=1");
  if (!faces) return std::unexpected(faces.error());
  for (;;) {
    auto row = step_row(*faces);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    a.enabled.emplace(faces->column_text(0), faces->column_int64(1));
  }
  auto audience = prepare(db,
                          "SELECT 'public',thread_id,peer FROM public_face_audience UNION ALL "
                          "SELECT face,thread_id,peer FROM clone_face_audience");
  if (!audience) return std::unexpected(audience.error());
  for (;;) {
    auto row = step_row(*audience);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    a.audience.insert(key_of(key_of(audience->column_text(0), audience->column_text(1)), audience->column_text(2)));
  }
  return a;
}

// Whether the review activity of a conversation still in review lost its
// authority: no draft authority, or its face, revision or audience moved.
Result<bool> lost(sqlite::Statement& authority, const Authority& faces, const Conversation& c) {
  if (auto r = rebind(authority, *c.review_activity); !r) return std::unexpected(r.error());
  auto row = step_row(authority);
  if (!row) return std::unexpected(row.error());
  if (!*row) return true;
  auto face = faces.enabled.find(c.face);
  if (face == faces.enabled.end() || face->second != authority.column_int64(0)) return true;
  return !faces.audience.contains(key_of(key_of(c.face, c.thread_id), c.review_peer));
}

// The form of one conversation in a face's entries.
Json entry_form(const std::string& thread_id, const Conversation& c) {
  return Json{{"threadId", thread_id}, {"peer", c.peer},       {"topics", c.topics},          {"state", c.state},
              {"at", c.at},            {"helped", c.helped}, {"unconfirmed", c.unconfirmed}};
}

}  // namespace

Result<Json> face_digest(Replica& replica, const Json& args, std::int64_t now) {
  auto from = whole_number(fields::member_or_null(args, "from"));
  auto to = whole_number(fields::member_or_null(args, "to"));
  if (!from || !to || !valid_time(*from) || !valid_time(*to) || *from >= *to || *to - *from > kMaxWindow ||
      *to > now + kFutureSlack) {
    return std::unexpected(Error::InvalidPage);
  }
  auto& db = replica.db();
  auto origins = read_origins(db);
  if (!origins) return std::unexpected(origins.error());
  std::unordered_map<std::string, Conversation> conversations;
  std::set<std::string> helped_threads;
  std::unordered_map<std::string, std::pair<std::string, std::string>> holders;  // thread → (face, state)
  std::unordered_map<std::string, std::pair<Conversation*, std::string>> outcomes;  // message → latest kind
  std::unordered_map<std::string, std::vector<std::string>> topics_seen;
  auto events = prepare(db,
                        "SELECT event_id,face,thread_id,peer,kind,topics,at FROM face_events "
                        "WHERE at>=?1 AND at<?2 ORDER BY seq",
                        *from, *to);
  if (!events) return std::unexpected(events.error());
  for (std::uint64_t order = 0;; ++order) {
    auto row = step_row(*events);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto event_id = events->column_text(0);
    auto face = events->column_text(1);
    auto thread = events->column_text(2);
    auto kind = events->column_text(4);
    auto message = message_of(event_id);
    auto [it, added] = conversations.try_emplace(key_of(face, thread));
    auto& c = it->second;
    if (added) {
      c.face = face;
      c.thread_id = thread;
    }
    if (message) outcomes[key_of(it->first, *message)] = {&c, kind};
    c.peer = events->column_text(3);
    c.at = events->column_int64(6);
    c.order = order;
    auto topics_text = events->column_text(5);
    auto seen = topics_seen.find(topics_text);
    if (seen == topics_seen.end()) {
      auto topics = parse_topics(topics_text);
      if (!topics) return std::unexpected(topics.error());
      seen = topics_seen.emplace(std::move(topics_text), std::move(*topics)).first;
    }
    if (!seen->second.empty()) c.topics = seen->second;
    if (kind == "submitted") {
      c.helped = true;
      helped_threads.insert(thread);
    }
    bool moves = !message;
    if (message && c.state != "wrapped" && c.state != "reopened") {
      auto origin = origins->find(*message);
      moves = !c.review_activity || (origin != origins->end() && origin->second == *c.review_activity);
    }
    if (!moves) continue;
    c.state = state_of(kind);
    auto holder = holders.find(thread);
    if (kind == "review" || kind == "needs_you") {
      c.review_activity = std::move(event_id);
      c.review_peer = c.peer;
      holders[thread] = {face, c.state};
    } else if (holder == holders.end() || holder->second.first == face) {
      holders[thread] = {face, c.state};
    }
  }
  for (const auto& [key, outcome] : outcomes) {
    if (outcome.second == "unknown" || outcome.second == "attempted") outcome.first->unconfirmed = true;
  }
  auto authority = read_authority(db);
  if (!authority) return std::unexpected(authority.error());
  auto drafts = prepare(db, "SELECT revision FROM face_draft_authority WHERE activity_id=?1");
  if (!drafts) return std::unexpected(drafts.error());
  for (auto& [key, c] : conversations) {
    if (c.state != "review" || !c.review_activity) continue;
    auto gone = lost(*drafts, *authority, c);
    if (!gone) return std::unexpected(gone.error());
    if (*gone) c.state = "expired";
  }
  Json faces = Json::array();
  for (auto face : kFaceOrder) {
    std::vector<std::pair<const std::string*, const Conversation*>> list;
    for (const auto& [key, c] : conversations) {
      if (c.face == face) list.emplace_back(&c.thread_id, &c);
    }
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second->order > b.second->order; });
    std::int64_t helped = 0, wrapped = 0, needs_you = 0, review = 0, expired = 0, unconfirmed = 0;
    Json entries = Json::array();
    for (const auto& [thread, c] : list) {
      helped += c->helped;
      unconfirmed += c->unconfirmed;
      wrapped += c->state == "wrapped";
      needs_you += c->state == "needs_you";
      review += c->state == "review";
      expired += c->state == "expired";
      if (entries.size() < kMaxEntries) entries.push_back(entry_form(*thread, *c));
    }
    faces.push_back({{"face", face},
                     {"helped", helped},
                     {"wrappedUp", wrapped},
                     {"needsYou", needs_you},
                     {"review", review},
                     {"expired", expired},
                     {"unconfirmed", unconfirmed},
                     {"conversations", static_cast<std::int64_t>(list.size())},
                     {"entries", std::move(entries)},
                     {"entriesLimited", list.size() > kMaxEntries}});
  }
  std::int64_t wrapped_up = 0;
  for (const auto& [thread, holder] : holders) wrapped_up += holder.second == "wrapped";
  auto incomplete = single_int(db,
                               "SELECT EXISTS(SELECT 1 FROM local_message_outbox o WHERE o.state='submitted' "
                               "AND NOT EXISTS(SELECT 1 FROM local_message_outcomes c WHERE c.message_id=o.id) "
                               "AND (EXISTS(SELECT 1 FROM public_face_reviews r WHERE r.message_id=o.id) "
                               "OR EXISTS(SELECT 1 FROM clone_face_reviews r WHERE r.message_id=o.id)))");
  if (!incomplete) return std::unexpected(incomplete.error());
  return Json{{"owner", replica.owner()},
              {"from", *from},
              {"to", *to},
              {"helped", static_cast<std::int64_t>(helped_threads.size())},
              {"wrappedUp", wrapped_up},
              {"faces", std::move(faces)},
              {"historyIncomplete", *incomplete != 0},
              {"counting", kCounting}};
}

}  // namespace ostrel::worker::faces
