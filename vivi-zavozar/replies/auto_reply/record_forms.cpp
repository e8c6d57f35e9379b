#include "replies/auto_reply/record_forms.h"

#include <array>

#include "replies/auto_reply/gates.h"
#include "store/replica.h"
#include "store/statements.h"
#include "text/text_rules.h"

namespace ostrel::worker::auto_reply {

namespace {

using json::Json;
using sqlite::ColumnType;

constexpr std::string_view kFamilyWords[] = {"mum",    "mom",    "mother", "dad",  "father",   "parent", "sister",
                                             "brother", "sibling", "aunt",  "uncle", "cousin", "grand",  "family",
                                             "wife",   "husband", "son",   "daughter", "niece", "nephew"};
constexpr std::string_view kWorkWords[] = {"work",    "colleague", "coworker",  "co-worker",  "boss",
                                           "manager", "client",    "team",      "investor",   "recruiter",
                                           "partner at", "employee", "founder"};
constexpr std::string_view kNewWords[] = {"acquaint", "met ", "new"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&words)[N]) {
  for (auto word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// Reads the columns of one row by their expected types; the first column of
// another type makes `failed` true and the row unusable.
class RowReader {
 public:
  explicit RowReader(const sqlite::Statement& row) : row_(row) {}

  Json text(int column) {
    if (row_.column_type(column) != ColumnType::Text) return fail();
    return row_.column_text(column);
  }
  Json optional_text(int column) { return row_.is_null(column) ? Json(nullptr) : text(column); }
  Json integer(int column) {
    if (row_.column_type(column) != ColumnType::Integer) return fail();
    return row_.column_int64(column);
  }
  Json optional_integer(int column) { return row_.is_null(column) ? Json(nullptr) : integer(column); }
  // A flag column reads true only when it holds exactly 1.
  Json flag(int column) {
    if (row_.column_type(column) != ColumnType::Integer) return fail();
    return row_.column_int64(column) == 1;
  }
  bool failed() const { return failed_; }

 private:
  Json fail() {
    failed_ = true;
    return nullptr;
  }
  const sqlite::Statement& row_;
  bool failed_ = false;
};

Result<Json> finished(const RowReader& reader, Json value) {
  if (reader.failed()) return std::unexpected(Error::Storage);
  return value;
}

}  // namespace

bool valid_text(std::string_view reply) {
  if (text::blank(reply) || reply.find('\0') != std::string_view::npos) return false;
  auto chars = text::char_count(reply);
  return chars && *chars <= kMaxReplyChars;
}

Result<std::optional<std::string>> line(const Json& value, std::size_t max_chars) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return std::unexpected(Error::InvalidPage);
  const auto& raw = value.get_ref<const std::string&>();
  std::string joined;
  std::size_t chars = 0;
  bool space_before = false;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t start = i;
    auto c = text::next_code_point(raw, i);
    if (!c) return std::unexpected(Error::InvalidPage);
    if (text::unicode_space(*c)) {
      space_before = !joined.empty();
      continue;
    }
    if (space_before) {
      joined.push_back(' ');
      ++chars;
      space_before = false;
    }
    joined.append(raw, start, i - start);
    if (++chars > max_chars) return std::unexpected(Error::InvalidPage);
  }
  if (joined.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(joined));
}

std::string_view voice_bucket(std::string_view relationship) {
  auto lowered = text::unicode_lower(relationship).value_or(std::string(relationship));
  if (contains_any(lowered, kFamilyWords)) return "family";
  if (contains_any(lowered, kWorkWords)) return "work";
  if (contains_any(lowered, kNewWords)) return "new";
  return "friends";
}

Json AutoReplySettings::json() const {
  return Json{{"enabled", enabled},       {"delayMinutes", delay_minutes}, {"dailyCap", daily_cap},
              {"quietStart", quiet_start}, {"quietEnd", quiet_end},         {"signature", signature}};
}

Result<Json> row_json(const sqlite::Statement& row) {
  RowReader r(row);
  Json item{{"id", r.text(0)},
            {"threadId", r.text(1)},
            {"personId", r.text(2)},
            {"name", r.optional_text(3)},
            {"peer", r.text(4)},
            {"receivedAt", r.integer(5)},
            {"ownerOutAt", r.integer(6)},
            {"text", r.text(7)},
            {"state", r.text(8)},
            {"reason", r.optional_text(9)},
            {"dueAt", r.integer(10)},
            {"forced", r.flag(11)},
            {"edited", r.flag(12)},
            {"claimedAt", r.optional_integer(13)},
            {"sentAt", r.optional_integer(14)},
            {"createdAt", r.integer(15)},
            {"updatedAt", r.integer(16)},
            {"contextHash", r.optional_text(17)}};
  return finished(r, std::move(item));
}

Result<Json> mission_json(const sqlite::Statement& row) {
  RowReader r(row);
  Json offers = r.text(7);
  if (offers.is_string()) {
    auto parsed = json::parse_strict(offers.get_ref<const std::string&>());
    offers = parsed ? std::move(*parsed) : Json::array();
  }
  Json mission{{"id", r.text(0)},         {"threadId", r.text(1)},    {"personId", r.text(2)},
               {"name", r.optional_text(3)}, {"peer", r.text(4)},     {"kind", r.text(5)},
               {"goal", r.text(6)},       {"offers", std::move(offers)}, {"state", r.text(8)},
               {"outcome", r.optional_text(9)}, {"opened", r.flag(10)}, {"createdAt", r.integer(11)},
               {"updatedAt", r.integer(12)}};
  return finished(r, std::move(mission));
}

Result<Json> turn_json(const sqlite::Statement& row) {
  RowReader r(row);
  Json turn{{"threadId", r.text(0)},
            {"handledThrough", r.integer(1)},
            {"needsOwnerReceivedAt", r.optional_integer(2)},
            {"needsOwnerOutAt", r.optional_integer(3)}};
  return finished(r, std::move(turn));
}

Result<Json> shadow_person_json(const sqlite::Statement& row) {
  RowReader r(row);
  Json person{{"threadId", r.text(0)},      {"personId", r.text(1)}, {"peer", r.text(2)},
              {"name", r.optional_text(3)}, {"enabled", r.flag(4)},  {"revision", r.integer(5)},
              {"blockedThrough", r.integer(6)}};
  return finished(r, std::move(person));
}

Result<Json> shadow_run_json(const sqlite::Statement& row) {
  RowReader r(row);
  Json wrong = r.optional_integer(11);
  if (wrong.is_number_integer()) wrong = wrong.get<std::int64_t>() != 0;
  Json run{{"id", r.text(0)},
           {"threadId", r.text(1)},
           {"personId", r.text(2)},
           {"peer", r.text(3)},
           {"name", r.optional_text(4)},
           {"state", r.text(5)},
           {"decision", r.optional_text(6)},
           {"text", r.optional_text(7)},
           {"reason", r.optional_text(8)},
           {"at", r.integer(9)},
           {"finishedAt", r.optional_integer(10)},
           {"wrong", std::move(wrong)},
           {"voice", r.optional_integer(12)}};
  return finished(r, std::move(run));
}

Result<bool> has_active_mission(Replica& replica, std::string_view thread_id) {
  return exists(replica.db(),
                "SELECT EXISTS(SELECT 1 FROM auto_reply_missions WHERE thread_id=?1 AND state='active')", thread_id);
}

Result<bool> contact_exists(Replica& replica, std::string_view person_id) {
  return exists(replica.db(), "SELECT EXISTS(SELECT 1 FROM contacts_current WHERE id=?1)", person_id);
}

bool offer_listed(const Json& offers, std::string_view offer_id) {
  if (!offers.is_array()) return false;
  for (const auto& offer : offers) {
    if (!offer.is_object()) continue;
    auto id = offer.find("id");
    if (id != offer.end() && id->is_string() && id->get_ref<const std::string&>() == offer_id) return true;
  }
  return false;
}

}  // namespace ostrel::worker::auto_reply
