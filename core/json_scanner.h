// A strict JSON scanner that reads a text once and hands its events to a
// handler in the style of nlohmann's SAX interface (`null`, `boolean`,
// `number_integer`, `number_unsigned`, `number_float`, `string`, `key`,
// `start_object`, `end_object`, `start_array`, `end_array`, each returning
// false to stop), so a reader keeps only the fields it wants and never
// builds a document.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::json {

// RFC 8259 strictly: one value, nothing but white space around it, strings
// of valid UTF-8 with valid escapes. Strings are gathered in one reused
// buffer, runs without escapes copied whole, so each text costs one copy
// rather than a call per character. A scanner kept for many texts keeps its
// buffers.
template <typename Sax>
class Scanner {
 public:
  Scanner(std::string_view in, Sax& sax) : in_(in), sax_(sax) {}

  // After a failed parse: whether the input ended before the value did.
  bool ran_out() const { return at_ >= in_.size(); }
  // How many bytes have been read: inside an event, the offset just past
  // what it reports (a container's opening or closing bracket).
  std::size_t offset() const { return at_; }

  // Reads `in` instead of the text given so far.
  bool parse(std::string_view in) {
    in_ = in;
    at_ = 0;
    return parse();
  }

  bool parse() {
    constexpr std::size_t kUnknown = std::size_t(-1);
    std::vector<bool>& objects = objects_;  // the open containers, innermost last: object or array
    objects.clear();
    spaces();
    bool need_value = true;
    for (;;) {
      if (need_value) {
        const char c = peek();
        if (c == '{') {
          ++at_;
          if (!sax_.start_object(kUnknown)) return false;
          spaces();
          if (peek() == '}') {
            ++at_;
            if (!sax_.end_object()) return false;
            need_value = false;
          } else {
            objects.push_back(true);
            if (!key()) return false;
          }
          continue;
        }
        if (c == '[') {
          ++at_;
          if (!sax_.start_array(kUnknown)) return false;
          spaces();
          if (peek() == ']') {
            ++at_;
            if (!sax_.end_array()) return false;
            need_value = false;
          } else {
            objects.push_back(false);
          }
          continue;
        }
        if (!scalar()) return false;
        need_value = false;
        continue;
      }
      spaces();
      if (objects.empty()) return at_ == in_.size();
      const char c = peek();
      if (c == ',') {
        ++at_;
        spaces();
        if (objects.back() && !key()) return false;
        need_value = true;
      } else if (c == (objects.back() ? '}' : ']')) {
        ++at_;
        const bool object = objects.back();
        objects.pop_back();
        if (!(object ? sax_.end_object() : sax_.end_array())) return false;
      } else {
        return false;
      }
    }
  }

 private:
  char peek() const { return at_ < in_.size() ? in_[at_] : '\0'; }

  void spaces() {
    while (at_ < in_.size() && (in_[at_] == ' ' || in_[at_] == '\n' || in_[at_] == '\r' || in_[at_] == '\t')) ++at_;
  }

  // A key, its colon and the white space up to its value.
  bool key() {
    if (peek() != '"' || !string() || !sax_.key(text_)) return false;
    spaces();
    if (peek() != ':') return false;
    ++at_;
    spaces();
    return true;
  }

  bool literal(std::string_view word) {
    if (in_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool scalar() {
    const char c = peek();
    if (c == '"') return string() && sax_.string(text_);
    if (c == 't') return literal("true") && sax_.boolean(true);
    if (c == 'f') return literal("false") && sax_.boolean(false);
    if (c == 'n') return literal("null") && sax_.null();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return false;
  }

  bool digits() {
    const std::size_t from = at_;
    while (at_ < in_.size() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
    return at_ > from;
  }

  bool number() {
    const std::size_t from = at_;
    const bool negative = peek() == '-';
    if (negative) ++at_;
    if (peek() == '0') {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    bool integer = true;
    if (peek() == '.') {
      ++at_;
      if (!digits()) return false;
      integer = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (peek() == '+' || peek() == '-') ++at_;
      if (!digits()) return false;
      integer = false;
    }
    const char* first = in_.data() + from;
    const char* last = in_.data() + at_;
    if (integer) {
      if (negative) {
        std::int64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) return sax_.number_integer(value);
      } else {
        std::uint64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) return sax_.number_unsigned(value);
      }
    }
    text_.assign(first, last);
    const double value = std::strtod(text_.c_str(), nullptr);
    return std::isfinite(value) && sax_.number_float(value, text_);
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u".
  std::optional<char32_t> code_unit() {
    if (at_ + 4 > in_.size()) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex(in_[at_ + i]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + char32_t(digit);
    }
    at_ += 4;
    return value;
  }

  void append_utf8(char32_t point) {
    if (point < 0x80) {
      text_ += char(point);
    } else if (point < 0x800) {
      text_ += char(0xC0 | (point >> 6));
      text_ += char(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      text_ += char(0xE0 | (point >> 12));
      text_ += char(0x80 | ((point >> 6) & 0x3F));
      text_ += char(0x80 | (point & 0x3F));
    } else {
      text_ += char(0xF0 | (point >> 18));
      text_ += char(0x80 | ((point >> 12) & 0x3F));
      text_ += char(0x80 | ((point >> 6) & 0x3F));
      text_ += char(0x80 | (point & 0x3F));
    }
  }

  bool escape() {
    if (at_ >= in_.size()) return false;
    const char c = in_[at_++];
    switch (c) {
      case '"': text_ += '"'; return true;
      case '\\': text_ += '\\'; return true;
      case '/': text_ += '/'; return true;
      case 'b': text_ += '\b'; return true;
      case 'f': text_ += '\f'; return true;
      case 'n': text_ += '\n'; return true;
      case 'r': text_ += '\r'; return true;
      case 't': text_ += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    auto unit = code_unit();
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    char32_t point = *unit;
    if (point >= 0xD800 && point <= 0xDBFF) {
      if (!literal("\\u")) return false;
      auto low = code_unit();
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(point);
    return true;
  }

  // One UTF-8 sequence of two to four bytes, as RFC 3629 allows them.
  bool sequence() {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in_[i]); };
    const unsigned char lead = byte(at_);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (at_ + length > in_.size()) return false;
    if (byte(at_ + 1) < low || byte(at_ + 1) > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (byte(at_ + i) < 0x80 || byte(at_ + i) > 0xBF) return false;
    }
    text_.append(in_.data() + at_, length);
    at_ += length;
    return true;
  }

  // A string from its opening quote, decoded into `text_`.
  bool string() {
    ++at_;
    text_.clear();
    for (;;) {
      const std::size_t run = at_;
      while (at_ < in_.size()) {
        const auto b = static_cast<unsigned char>(in_[at_]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++at_;
      }
      text_.append(in_.data() + run, at_ - run);
      if (at_ >= in_.size()) return false;
      const auto b = static_cast<unsigned char>(in_[at_]);
      if (b == '"') {
        ++at_;
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        ++at_;
        if (!escape()) return false;
      } else if (!sequence()) {
        return false;
      }
    }
  }

  std::string_view in_;
  Sax& sax_;
  std::size_t at_ = 0;
  std::string text_;
  std::vector<bool> objects_;
};

}  // namespace ostrel::json
