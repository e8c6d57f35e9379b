#include "desktop/app/arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ostrel::app {

namespace {

using Tag = Kind::Tag;

// ---- signature parsing ----

class SignatureParser {
 public:
  explicit SignatureParser(std::string_view text) : text_(text) {}

  std::expected<std::vector<Param>, std::string> parse() {
    std::vector<Param> params;
    while (true) {
      skip_spaces();
      if (pos_ == text_.size()) break;
      Param p;
      p.key = identifier();
      if (p.key.empty() || !eat(':')) return fail("expected key:kind");
      auto kind = parse_kind();
      if (!kind) return std::unexpected(kind.error());
      p.kind = std::move(*kind);
      p.optional = eat('?');
      for (const auto& other : params) {
        if (other.key == p.key) return fail("key declared twice");
      }
      params.push_back(std::move(p));
      if (pos_ < text_.size() && text_[pos_] != ' ') return fail("expected a space");
    }
    return params;
  }

 private:
  std::expected<Kind, std::string> parse_kind() {
    Kind k;
    if (eat('[')) {
      if (eat('[')) {
        k.tag = Tag::Tuple;
        do {
          auto slot = parse_kind();
          if (!slot) return slot;
          k.items.push_back(std::move(*slot));
        } while (eat(','));
        if (!eat(']')) return fail("expected ]");
        Kind array;
        array.tag = Tag::Array;
        array.items.push_back(std::move(k));
        if (!eat(']')) return fail("expected ]");
        return array;
      }
      k.tag = Tag::Array;
      auto item = parse_kind();
      if (!item) return item;
      k.items.push_back(std::move(*item));
      if (!eat(']')) return fail("expected ]");
      return k;
    }
    if (eat('{')) {
      k.tag = Tag::Object;
      do {
        std::string field = identifier();
        if (field.empty() || !eat(':')) return fail("expected field:kind");
        auto kind = parse_kind();
        if (!kind) return kind;
        if (eat('?')) k.optional_fields.push_back(field);
        k.fields.emplace_back(std::move(field), std::move(*kind));
      } while (eat(','));
      if (!eat('}')) return fail("expected }");
      return k;
    }
    std::string word = identifier();
    if (word == "word") {
      k.tag = Tag::Word;
      if (!eat('(')) return fail("expected (");
      do {
        std::string w = identifier();
        if (w.empty()) return fail("empty word");
        k.words.push_back(std::move(w));
      } while (eat('|'));
      if (!eat(')')) return fail("expected )");
      return k;
    }
    static const std::pair<std::string_view, Tag> kScalars[] = {
        {"text", Tag::Text},     {"flag", Tag::Flag},     {"uint32", Tag::UInt32}, {"int32", Tag::Int32},
        {"uint64", Tag::UInt64}, {"int64", Tag::Int64},   {"number", Tag::Number}, {"json", Tag::Any},
        {"uuid", Tag::Uuid},
    };
    for (const auto& [name, tag] : kScalars) {
      if (word == name) {
        k.tag = tag;
        return k;
      }
    }
    return fail("unknown kind '" + word + "'");
  }

  std::string identifier() {
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!ok) break;
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }
  bool eat(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void skip_spaces() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  std::unexpected<std::string> fail(std::string why) const {
    return std::unexpected(why + " at " + std::to_string(pos_) + " in '" + std::string(text_) + "'");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// ---- value conversion ----

std::string float_text(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
    if (ec == std::errc()) return std::string(buffer, end);
  }
  return json::dump(Json(v));
}

// How a received value is described in a mismatch text.
std::string found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + json::dump(v);
    case Json::value_t::array: return "sequence";
    default: return "map";
  }
}

std::string wanted(const Kind& k) {
  switch (k.tag) {
    case Tag::Text: return "a string";
    case Tag::Flag: return "a boolean";
    case Tag::UInt32: return "u32";
    case Tag::Int32: return "i32";
    case Tag::UInt64: return "u64";
    case Tag::Int64: return "i64";
    case Tag::Number: return "f64";
    case Tag::Any: return "any valid JSON value";
    case Tag::Uuid: return "a UUID";
    case Tag::Word: {
      std::string s = "one of ";
      for (std::size_t i = 0; i < k.words.size(); ++i) s += (i ? ", `" : "`") + k.words[i] + "`";
      return s;
    }
    case Tag::Array: return "a sequence";
    case Tag::Tuple: return "a tuple of size " + std::to_string(k.items.size());
    case Tag::Object: {
      std::string s = "struct with fields ";
      for (std::size_t i = 0; i < k.fields.size(); ++i) s += (i ? ", `" : "`") + k.fields[i].first + "`";
      return s;
    }
  }
  return "a value";
}

std::unexpected<std::string> invalid_type(const Json& v, const Kind& k) {
  return std::unexpected("invalid type: " + found(v) + ", expected " + wanted(k));
}
std::unexpected<std::string> invalid_value(const Json& v, const Kind& k) {
  return std::unexpected("invalid value: " + found(v) + ", expected " + wanted(k));
}

bool is_uuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

template <typename Int>
std::expected<Json, std::string> integer(const Json& v, const Kind& k) {
  if (!v.is_number_integer()) return invalid_type(v, k);
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return invalid_value(v, k);
    return Json(static_cast<Int>(u));
  }
  auto i = v.get<std::int64_t>();
  if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      (i >= 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))) {
    return invalid_value(v, k);
  }
  return Json(static_cast<Int>(i));
}

std::expected<Json, std::string> convert(const Json& v, const Kind& k) {
  switch (k.tag) {
    case Tag::Text:
      if (!v.is_string()) return invalid_type(v, k);
      return v;
    case Tag::Flag:
      if (!v.is_boolean()) return invalid_type(v, k);
      return v;
    case Tag::UInt32: return integer<std::uint32_t>(v, k);
    case Tag::Int32: return integer<std::int32_t>(v, k);
    case Tag::UInt64: return integer<std::uint64_t>(v, k);
    case Tag::Int64: return integer<std::int64_t>(v, k);
    case Tag::Number:
      if (!v.is_number()) return invalid_type(v, k);
      return v;
    case Tag::Any: return v;
    case Tag::Uuid:
      if (!v.is_string()) return invalid_type(v, k);
      if (!is_uuid(v.get_ref<const std::string&>())) return invalid_value(v, k);
      return v;
    case Tag::Word: {
      if (!v.is_string()) return invalid_type(v, k);
      for (const auto& w : k.words) {
        if (v.get_ref<const std::string&>() == w) return v;
      }
      return invalid_value(v, k);
    }
    case Tag::Array: {
      if (!v.is_array()) return invalid_type(v, k);
      Json out = Json::array();
      for (const auto& item : v) {
        auto converted = convert(item, k.items.front());
        if (!converted) return converted;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    case Tag::Tuple: {
      if (!v.is_array()) return invalid_type(v, k);
      if (v.size() != k.items.size()) return invalid_value(v, k);
      Json out = Json::array();
      for (std::size_t i = 0; i < v.size(); ++i) {
        auto converted = convert(v[i], k.items[i]);
        if (!converted) return converted;
        out.push_back(std::move(*converted));
      }
      return out;
    }
    case Tag::Object: {
      if (!v.is_object()) return invalid_type(v, k);
      Json out = Json::object();
      for (const auto& [field, kind] : k.fields) {
        auto it = v.find(field);
        const bool optional = std::ranges::find(k.optional_fields, field) != k.optional_fields.end();
        if (optional && (it == v.end() || it->is_null())) continue;
        if (it == v.end()) return invalid_value(v, k);
        auto converted = convert(*it, kind);
        if (!converted) return converted;
        out[field] = std::move(*converted);
      }
      return out;
    }
  }
  return invalid_type(v, k);
}

std::string wrap(std::string_view command, std::string_view key, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + detail;
}

}  // namespace

std::expected<std::vector<Param>, std::string> parse_signature(std::string_view signature) {
  return SignatureParser(signature).parse();
}

std::expected<Args, std::string> extract_args(std::string_view command, const std::vector<Param>& params,
                                              const Json& payload) {
  Json values = Json::object();
  for (const auto& p : params) {
    const Json* value = nullptr;
    if (payload.is_object()) {
      auto it = payload.find(p.key);
      if (it != payload.end()) value = &*it;
    }
    if (value == nullptr) {
      if (p.optional) continue;
      return std::unexpected(wrap(command, p.key,
                                  "command " + std::string(command) + " missing required key " + p.key));
    }
    if (value->is_null() && (p.optional || p.kind.tag != Tag::Any)) {
      if (p.optional) continue;
      return std::unexpected(wrap(command, p.key, invalid_type(*value, p.kind).error()));
    }
    auto converted = convert(*value, p.kind);
    if (!converted) return std::unexpected(wrap(command, p.key, converted.error()));
    values[p.key] = std::move(*converted);
  }
  return Args(std::move(values));
}

std::expected<Args, std::string> extract_args(std::string_view command, const std::vector<Param>& params,
                                              const RawPayload&) {
  if (params.empty()) return Args();
  const auto& key = params.front().key;
  return std::unexpected(wrap(command, key,
                              "command " + std::string(command) + " expected a value for key " + key +
                                  " but the IPC call used a bytes payload"));
}

// ---- Args ----

bool Args::has(std::string_view key) const { return values_.contains(key); }

const Json& Args::at(std::string_view key) const {
  static const Json kNull;
  auto it = values_.find(key);
  return it == values_.end() ? kNull : *it;
}

std::string Args::text(std::string_view key) const { return at(key).get<std::string>(); }

std::optional<std::string> Args::optional_text(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return text(key);
}

bool Args::flag(std::string_view key) const { return at(key).get<bool>(); }

std::optional<bool> Args::optional_flag(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return flag(key);
}

std::int64_t Args::int64(std::string_view key) const { return at(key).get<std::int64_t>(); }
std::uint64_t Args::uint64(std::string_view key) const { return at(key).get<std::uint64_t>(); }

}  // namespace ostrel::app
