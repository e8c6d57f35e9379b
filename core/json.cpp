#include "core/json.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace ostrel::json {

namespace {

// Builds the value while refusing duplicate keys and excessive nesting.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    Json& object = *stack_.back();
    if (object.contains(k)) return fail("duplicate key");
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { stack_.pop_back(); return true; }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { stack_.pop_back(); return true; }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    auto [it, inserted] = parent.emplace(std::move(pending_key_), std::move(value));
    (void)inserted;
    return &it.value();
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (stack_.size() >= kMaxDepth) return fail("nesting too deep");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::string error_;
};

void write_string(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

template <typename Number>
void write_integer(Number v, std::string& out) {
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, written.ptr);
}

// A binary value as the array of its bytes, each in decimal; the text is
// sized once for the widest bytes.
void write_bytes(const Json::binary_t& bytes, std::string& out) {
  out.reserve(out.size() + bytes.size() * 4 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(',');
    const unsigned byte = bytes[i];
    if (byte >= 100) out.push_back(static_cast<char>('0' + byte / 100));
    if (byte >= 10) out.push_back(static_cast<char>('0' + byte / 10 % 10));
    out.push_back(static_cast<char>('0' + byte % 10));
  }
  out.push_back(']');
}

void write_float(double v, std::string& out) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // nlohmann's own number writer gives the shortest round-trip form and
  // keeps ".0" on whole values.
  out += Json(v).dump();
}

}  // namespace

void dump_to(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      write_integer(value.get<Json::number_integer_t>(), out);
      return;
    case Json::value_t::number_unsigned:
      write_integer(value.get<Json::number_unsigned_t>(), out);
      return;
    case Json::value_t::number_float:
      write_float(value.get<double>(), out);
      return;
    case Json::value_t::string:
      write_string(value.get_ref<const std::string&>(), out);
      return;
    case Json::value_t::binary:
      write_bytes(value.get_binary(), out);
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        dump_to(element, out);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      // std::map<std::string, ...> orders keys by char_traits<char>, which
      // compares as unsigned bytes.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(key, out);
        out.push_back(':');
        dump_to(element, out);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string dump(const Json& value) {
  std::string out;
  dump_to(value, out);
  return out;
}

OrderedWriter& OrderedWriter::begin_object() { return open('{'); }
OrderedWriter& OrderedWriter::end_object() { return close('}'); }
OrderedWriter& OrderedWriter::begin_array() { return open('['); }
OrderedWriter& OrderedWriter::end_array() { return close(']'); }

OrderedWriter& OrderedWriter::key(std::string_view name) {
  before_value();
  write_string(name, out_);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

OrderedWriter& OrderedWriter::value(const Json& value) {
  before_value();
  dump_to(value, out_);
  return *this;
}

OrderedWriter& OrderedWriter::string(std::string_view text) {
  before_value();
  write_string(text, out_);
  return *this;
}

OrderedWriter& OrderedWriter::integer(std::int64_t number) {
  before_value();
  out_ += std::to_string(number);
  return *this;
}

OrderedWriter& OrderedWriter::unsigned_integer(std::uint64_t number) {
  before_value();
  out_ += std::to_string(number);
  return *this;
}

OrderedWriter& OrderedWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

OrderedWriter& OrderedWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  empty_.push_back(true);
  return *this;
}

OrderedWriter& OrderedWriter::close(char bracket) {
  out_.push_back(bracket);
  empty_.pop_back();
  return *this;
}

// A member's value follows its key directly; anything else after the first
// entry of its container is preceded by a comma.
void OrderedWriter::before_value() {
  if (std::exchange(after_key_, false)) return;
  if (empty_.empty()) return;
  if (!empty_.back()) out_.push_back(',');
  empty_.back() = false;
}

std::expected<Json, std::string> parse_strict(std::string_view text) {
  // nlohmann's reader takes a NUL byte for the end of input, so `{}\0junk`
  // would read as `{}`, and it skips a leading byte-order mark. Neither is
  // JSON text: a NUL can only stand escaped inside a string, and a mark is
  // not white space.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("NUL byte"));
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte-order mark"));
  StrictBuilder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

}  // namespace ostrel::json
