#include "desktop/assistant/mercury/mercury_answers.h"

namespace ostrel::mercury {

namespace {

using json::Json;

// The first fault met while reading a record, kept as its description.
class Reader {
 public:
  explicit Reader(const Json& object, std::string where) : object_(object), where_(std::move(where)) {
    if (!object_.is_object()) fault("expected an object");
  }

  std::string text(const char* key) {
    const Json* value = find(key, true);
    if (value == nullptr) return {};
    if (!value->is_string()) return wrong(key, "a string"), std::string();
    return value->get<std::string>();
  }

  std::optional<std::string> optional_text(const char* key) {
    const Json* value = find(key, false);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) return wrong(key, "a string or null"), std::nullopt;
    return value->get<std::string>();
  }

  double number(const char* key) {
    const Json* value = find(key, true);
    if (value == nullptr) return 0;
    if (!value->is_number()) return wrong(key, "a number"), 0;
    return value->get<double>();
  }

  const Json* array(const char* key) {
    const Json* value = find(key, true);
    if (value != nullptr && !value->is_array()) return wrong(key, "an array"), nullptr;
    return value;
  }

  const std::optional<std::string>& fault() const { return fault_; }

 private:
  const Json* find(const char* key, bool required) {
    if (fault_) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
      if (required) fault("missing field `" + std::string(key) + "`");
      return nullptr;
    }
    return &*it;
  }
  void wrong(const char* key, const char* expected) {
    fault("invalid type for `" + std::string(key) + "`, expected " + expected);
  }
  void fault(std::string what) {
    if (!fault_) fault_ = where_.empty() ? std::move(what) : where_ + ": " + what;
  }

  const Json& object_;
  std::string where_;
  std::optional<std::string> fault_;
};

// Reads the answer's one list with `read_item` for each element.
template <typename T, typename ReadItem>
std::expected<std::vector<T>, std::string> read_list(std::string_view body, const char* key, ReadItem read_item) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Reader answer(*parsed, "");
  const Json* items = answer.array(key);
  if (answer.fault()) return std::unexpected(*answer.fault());
  std::vector<T> out;
  out.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    Reader item((*items)[i], std::string(key) + "[" + std::to_string(i) + "]");
    T record = read_item(item);
    if (item.fault()) return std::unexpected(*item.fault());
    out.push_back(std::move(record));
  }
  return out;
}

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::expected<std::vector<MercuryAccount>, std::string> read_accounts(std::string_view body) {
  return read_list<MercuryAccount>(body, "accounts", [](Reader& r) {
    MercuryAccount a;
    a.id = r.text("id");
    a.name = r.text("name");
    a.current_balance = r.number("currentBalance");
    a.available_balance = r.number("availableBalance");
    a.status = r.text("status");
    a.type = r.text("type");
    return a;
  });
}

std::expected<std::vector<MercuryTransaction>, std::string> read_transactions(std::string_view body) {
  return read_list<MercuryTransaction>(body, "transactions", [](Reader& r) {
    MercuryTransaction t;
    t.id = r.text("id");
    t.amount = r.number("amount");
    t.posted_at = r.optional_text("postedAt");
    t.created_at = r.text("createdAt");
    t.status = r.text("status");
    t.bank_description = r.optional_text("bankDescription");
    t.counterparty_name = r.optional_text("counterpartyName");
    t.note = r.optional_text("note");
    t.kind = r.optional_text("kind");
    return t;
  });
}

double total_balance(const std::vector<MercuryAccount>& accounts) {
  double sum = 0;
  for (const auto& account : accounts) sum += account.current_balance;
  return sum;
}

Json to_json(const MercuryTransaction& t) {
  return Json{{"id", t.id},
              {"amount", t.amount},
              {"postedAt", text_or_null(t.posted_at)},
              {"createdAt", t.created_at},
              {"status", t.status},
              {"bankDescription", text_or_null(t.bank_description)},
              {"counterpartyName", text_or_null(t.counterparty_name)},
              {"note", text_or_null(t.note)},
              {"kind", text_or_null(t.kind)}};
}

}  // namespace ostrel::mercury
