#include "replies/faces/face_rules.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "protocol/field_access.h"
#include "replies/faces/faces.h"
#include "store/statements.h"
#include "text/text_rules.h"

namespace ostrel::worker::faces {

namespace {

using json::Json;

constexpr std::size_t kThreadKeyChars = 64;
constexpr std::size_t kMaxPeerBytes = 320;
constexpr std::size_t kMaxBioChars = 2000;
constexpr std::size_t kMaxFaqs = 30;
constexpr std::size_t kMaxLinks = 20;
constexpr std::size_t kMaxQuestionChars = 300;
constexpr std::size_t kMaxAnswerChars = 1000;
constexpr std::size_t kMinLinkBytes = 9;
constexpr std::size_t kMaxLinkBytes = 2048;
constexpr std::string_view kLinkPrefix = "https://";

// Controls below U+0020 other than a line feed, and U+007F to U+009F.
bool controls_but_line_feed(std::string_view text) {
  auto points = text::code_points(text);
  if (!points) return true;
  for (char32_t c : *points) {
    if ((c < 0x20 && c != U'\n') || (c >= 0x7f && c <= 0x9f)) return true;
  }
  return false;
}

// No character up to U+0020, none from U+007F to U+009F, no white space.
bool tight(std::string_view text) {
  auto points = text::code_points(text);
  if (!points) return false;
  for (char32_t c : *points) {
    if (c <= 0x20 || (c >= 0x7f && c <= 0x9f) || text::unicode_space(c)) return false;
  }
  return true;
}

bool exact_keys(const Json& value, std::initializer_list<const char*> keys) {
  if (!value.is_object() || value.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!value.contains(key)) return false;
  }
  return true;
}

bool link_ok(std::string_view link) {
  return link.size() >= kMinLinkBytes && link.size() <= kMaxLinkBytes && link.substr(0, kLinkPrefix.size()) == kLinkPrefix &&
         tight(link);
}

constexpr std::size_t kDraftIdBytes = 36;
constexpr std::array<std::string_view, 3> kCloneFaceNames = {"work", "friends", "family"};
constexpr std::size_t kMaxDraftChars = 2100;
constexpr std::size_t kMaxDraftBytes = 32'000;

bool string_member(const Json& draft, const char* key, std::string& out) {
  auto value = fields::member_or_null(draft, key);
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

}  // namespace

bool clone_face_name(std::string_view face) {
  for (auto name : kCloneFaceNames) {
    if (name == face) return true;
  }
  return false;
}

bool face_name(std::string_view face) { return face == kPublic || clone_face_name(face); }

bool thread_key(std::string_view text) {
  if (text.size() != kThreadKeyChars) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool peer_handle(std::string_view text) { return !text.empty() && text.size() <= kMaxPeerBytes && tight(text); }

bool bounded(std::string_view text, std::size_t limit) {
  auto count = text::char_count(text);
  if (!count || *count > limit || text::blank(text)) return false;
  return !controls_but_line_feed(text);
}

std::optional<Audience> read_audience(const Json& value) {
  if (!exact_keys(value, {"threadId", "peer", "allowed"})) return std::nullopt;
  const auto& thread = value["threadId"];
  const auto& peer = value["peer"];
  const auto& allowed = value["allowed"];
  if (!thread.is_string() || !peer.is_string() || !allowed.is_boolean()) return std::nullopt;
  return Audience{thread.get<std::string>(), peer.get<std::string>(), allowed.get<bool>()};
}

bool audience_ok(const Audience& entry) { return thread_key(entry.thread_id) && peer_handle(entry.peer); }

Result<Audience> audience_argument(const Json& args) {
  auto entry = read_audience(fields::member_or_null(args, "audience"));
  if (!entry || !audience_ok(*entry)) return std::unexpected(Error::InvalidPage);
  return std::move(*entry);
}

Result<std::string> profile_text(const Json& value) {
  if (!exact_keys(value, {"bio", "faqs", "links"})) return std::unexpected(Error::InvalidPage);
  const auto& bio = value["bio"];
  const auto& faqs = value["faqs"];
  const auto& links = value["links"];
  if (!bio.is_string() || !faqs.is_array() || !links.is_array()) return std::unexpected(Error::InvalidPage);
  for (const auto& faq : faqs) {
    if (!exact_keys(faq, {"question", "answer"}) || !faq["question"].is_string() || !faq["answer"].is_string()) {
      return std::unexpected(Error::InvalidPage);
    }
  }
  for (const auto& link : links) {
    if (!link.is_string()) return std::unexpected(Error::InvalidPage);
  }
  const auto& bio_text = bio.get_ref<const std::string&>();
  auto bio_chars = text::char_count(bio_text);
  if (!bio_chars || *bio_chars > kMaxBioChars || controls_but_line_feed(bio_text)) {
    return std::unexpected(Error::InvalidPage);
  }
  if (faqs.size() > kMaxFaqs || links.size() > kMaxLinks) return std::unexpected(Error::InvalidPage);
  for (const auto& faq : faqs) {
    if (!bounded(faq["question"].get_ref<const std::string&>(), kMaxQuestionChars) ||
        !bounded(faq["answer"].get_ref<const std::string&>(), kMaxAnswerChars)) {
      return std::unexpected(Error::InvalidPage);
    }
  }
  for (const auto& link : links) {
    if (!link_ok(link.get_ref<const std::string&>())) return std::unexpected(Error::InvalidPage);
  }
  std::string out;
  json::OrderedWriter w(out);
  w.begin_object().text_member("bio", bio_text).key("faqs").begin_array();
  for (const auto& faq : faqs) {
    w.begin_object()
        .text_member("question", faq["question"].get_ref<const std::string&>())
        .text_member("answer", faq["answer"].get_ref<const std::string&>())
        .end_object();
  }
  w.end_array().key("links").begin_array();
  for (const auto& link : links) w.string(link.get_ref<const std::string&>());
  w.end_array().end_object();
  return out;
}

std::string empty_profile_text() { return R"({"bio":"","faqs":[],"links":[]})"; }

Result<bool> disclosure_choice(const Json& args) {
  auto disclosure = fields::member_or_null(args, "disclosure");
  if (!disclosure.is_boolean()) return std::unexpected(Error::InvalidPage);
  if (disclosure.get<bool>()) return true;
  auto acknowledged = fields::member_or_null(args, "acknowledged");
  if (!acknowledged.is_boolean() || !acknowledged.get<bool>()) return std::unexpected(Error::OperationConflict);
  return false;
}

std::optional<std::int64_t> whole_number(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return value.get<std::int64_t>();
}

Result<std::int64_t> revision_argument(const Json& args) {
  auto revision = whole_number(fields::member_or_null(args, "revision"));
  if (!revision || *revision < 0) return std::unexpected(Error::InvalidPage);
  return *revision;
}

Result<void> add_missing_column(Replica& replica, std::string_view table, std::string_view column,
                                std::string_view declaration) {
  if (replica.schema_stamped()) return {};
  auto& db = replica.db();
  auto present = single_int(db, "SELECT count(*) FROM pragma_table_info(?1) WHERE name=?2", table, column);
  if (!present) return std::unexpected(present.error());
  if (*present > 0) return {};
  std::string sql = "ALTER TABLE ";
  sql.append(table).append(" ADD COLUMN ").append(column).append(" ").append(declaration);
  if (!db.exec(sql)) return std::unexpected(Error::Storage);
  return {};
}

bool draft_id_shape(std::string_view id) {
  if (id.size() != kDraftIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

std::optional<DraftEvent> read_draft_event(const Json& args) {
  static constexpr std::array<std::string_view, 9> kKeys = {"id",       "face",    "threadId",   "peer",    "revision",
                                                            "decision", "factIds", "background", "turnHash"};
  if (!args.is_object()) return std::nullopt;
  for (const auto& [key, value] : args.items()) {
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) return std::nullopt;
  }
  DraftEvent d;
  for (auto [key, out] : {std::pair{"id", &d.id}, {"face", &d.face}, {"threadId", &d.thread_id}, {"peer", &d.peer},
                          {"decision", &d.decision}}) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  auto revision = args.find("revision");
  if (revision == args.end()) return std::nullopt;
  auto whole = whole_number(*revision);
  if (!whole) return std::nullopt;
  d.revision = *whole;
  auto facts = args.find("factIds");
  if (facts == args.end() || !facts->is_array()) return std::nullopt;
  for (const auto& fact : *facts) {
    if (!fact.is_string()) return std::nullopt;
    d.facts.push_back(fact.get<std::string>());
  }
  if (auto it = args.find("background"); it != args.end()) {
    if (!it->is_boolean()) return std::nullopt;
    d.background = it->get<bool>();
  }
  if (auto it = args.find("turnHash"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    d.turn_hash = it->get<std::string>();
  }
  return d;
}

// The index after `prefix`: unsigned decimal, a leading plus allowed.
std::optional<std::uint64_t> fact_index(std::string_view fact, std::string_view prefix) {
  if (fact.substr(0, prefix.size()) != prefix) return std::nullopt;
  auto digits = fact.substr(prefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

Result<QueuedDraft> read_queued_draft(const Json& draft, std::string_view owner) {
  QueuedDraft q;
  auto face = fields::member_or_null(draft, "face");
  q.face = face.is_string() ? face.get<std::string>() : std::string(kPublic);
  if (!face_name(q.face)) return std::unexpected(Error::OwnerMismatch);
  auto owner_value = fields::member_or_null(draft, "owner");
  if (!owner_value.is_string() || owner_value.get_ref<const std::string&>() != owner) {
    return std::unexpected(Error::OwnerMismatch);
  }
  std::string decision, text;
  auto revision = whole_number(fields::member_or_null(draft, "revision"));
  if (!string_member(draft, "threadId", q.thread_id) || !thread_key(q.thread_id) ||
      !string_member(draft, "peer", q.peer) || !revision || !string_member(draft, "draftId", q.activity_id) ||
      !string_member(draft, "conversationHash", q.turn_hash) || !thread_key(q.turn_hash) ||
      !string_member(draft, "decision", decision) || (decision != "answer" && decision != "needs_you") ||
      !string_member(draft, "draft", text)) {
    return std::unexpected(Error::InvalidPage);
  }
  auto chars = text::char_count(text);
  if (!chars || *chars > kMaxDraftChars) return std::unexpected(Error::InvalidPage);
  q.revision = *revision;
  q.kind = decision == "answer" ? "review" : "needs_you";
  q.text = json::dump(draft);
  if (q.text.size() > kMaxDraftBytes) return std::unexpected(Error::InvalidPage);
  return q;
}

Result<std::string> scopes_text(std::string_view face, const Json& value) {
  if (!value.is_object()) return std::unexpected(Error::InvalidPage);
  bool availability = false, location = false;
  for (const auto& [key, switch_value] : value.items()) {
    if (!switch_value.is_boolean()) return std::unexpected(Error::InvalidPage);
    if (key == "availability") {
      availability = switch_value.get<bool>();
    } else if (key == "location") {
      location = switch_value.get<bool>();
    } else {
      return std::unexpected(Error::InvalidPage);
    }
  }
  if ((availability && face != "work") || (location && face != "family")) return std::unexpected(Error::InvalidPage);
  std::string text = "{\"availability\":";
  text.append(availability ? "true" : "false").append(",\"location\":").append(location ? "true" : "false").append("}");
  return text;
}

Result<Json> audience_entries(sqlite::Statement& rows) {
  Json entries = Json::array();
  for (;;) {
    auto next = step_row(rows);
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    auto thread = rows.column_optional_text(0);
    auto peer = rows.column_optional_text(1);
    if (!thread || !peer) return std::unexpected(Error::Storage);
    entries.push_back({{"threadId", std::move(*thread)}, {"peer", std::move(*peer)}});
  }
  return entries;
}

Result<void> cancel_automatic(sqlite::Database& db, const std::string& thread_id, bool missions) {
  if (auto r = execute(db, "UPDATE auto_reply_outbox SET state='cancelled',reason=?2 WHERE thread_id=?1 AND state='held'",
                       thread_id, kClonedReason);
      !r) {
    return r;
  }
  if (!missions) return {};
  return execute(db, "UPDATE auto_reply_missions SET state='cancelled' WHERE thread_id=?1 AND state='active'", thread_id);
}

std::string topics_text(const Json& topics) { return json::dump(topics); }

}  // namespace ostrel::worker::faces
