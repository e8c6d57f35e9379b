// A strict JSON scanner that reads a text once and hands its events to a
// handler in the style of nlohmann's SAX interface (`null`, `boolean`,
// `number_integer`, `number_unsigned`, `number_float`, `string`, `key`,
// `start_object`, `end_object`, `start_array`, `end_array`, each returning
// false to stop), so a reader keeps only the fields it wants and never
// builds a document.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::json {

// RFC 8259 strictly: one value, nothing but white space around it, strings
// of valid UTF-8 with valid escapes. Strings are gathered in one reused
// buffer: the bytes that need no decoding (plain ASCII, eight at a time, and
// checked UTF-8 sequences) are copied in one run up to the next escape or the
// closing quote, so each text costs one copy rather than a call per
// character. A handler whose `key` and `string` take a `std::string_view`
// is handed a text without escapes where it stands in the input, uncopied;
// the view lasts until the next text. A scanner kept for many texts keeps
// its buffers.
template <typename Sax>
class Scanner {
 public:
  Scanner(std::string_view in, Sax& sax) : sax_(sax) { start(in); }

  // After a failed parse: whether the input ended before the value did.
  bool ran_out() const { return at_ >= end_; }
  // How many bytes have been read: inside an event, the offset just past
  // what it reports (a container's opening or closing bracket).
  std::size_t offset() const { return static_cast<std::size_t>(at_ - begin_); }

  // Reads `in` instead of the text given so far.
  bool parse(std::string_view in) {
    start(in);
    return parse();
  }

  bool parse() {
    constexpr std::size_t kUnknown = std::size_t(-1);
    std::string& closers = closers_;  // the closing brackets of the open containers, innermost last
    closers.clear();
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
            closers.push_back('}');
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
            closers.push_back(']');
          }
          continue;
        }
        if (!scalar()) return false;
        need_value = false;
        continue;
      }
      spaces();
      if (closers.empty()) return at_ == end_;
      const char c = peek();
      const char closer = closers.back();
      if (c == ',') {
        ++at_;
        spaces();
        if (closer == '}' && !key()) return false;
        need_value = true;
      } else if (c == closer) {
        ++at_;
        closers.pop_back();
        if (!(closer == '}' ? sax_.end_object() : sax_.end_array())) return false;
      } else {
        return false;
      }
    }
  }

 private:
  void start(std::string_view in) {
    begin_ = at_ = in.data();
    end_ = in.data() + in.size();
  }

  char peek() const { return at_ < end_ ? *at_ : '\0'; }

  static bool space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  void spaces() {
    while (at_ < end_ && static_cast<unsigned char>(*at_) <= ' ' && space(*at_)) ++at_;
  }

  // A key, its colon and the white space up to its value.
  bool key() {
    if (peek() != '"' || !string()) return false;
    if constexpr (kViews) {
      if (!sax_.key(view_)) return false;
    } else if (!sax_.key(text_)) {
      return false;
    }
    spaces();
    if (peek() != ':') return false;
    ++at_;
    spaces();
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool scalar() {
    const char c = peek();
    if (c == '"') {
      if constexpr (kViews) return string() && sax_.string(view_);
      return string() && sax_.string(text_);
    }
    if (c == 't') return literal("true") && sax_.boolean(true);
    if (c == 'f') return literal("false") && sax_.boolean(false);
    if (c == 'n') return literal("null") && sax_.null();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return false;
  }

  bool digits() {
    const char* from = at_;
    while (at_ < end_ && static_cast<unsigned char>(*at_ - '0') <= 9) ++at_;
    return at_ > from;
  }

  bool number() {
    const char* first = at_;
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
    const char* last = at_;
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
    if (end_ - at_ < 4) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex(at_[i]);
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
    if (at_ >= end_) return false;
    const char c = *at_++;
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

  // Steps over one UTF-8 sequence of two to four bytes, as RFC 3629 allows
  // them; it stays in the run being gathered.
  bool sequence() {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(at_[i]); };
    const unsigned char lead = byte(0);
    std::ptrdiff_t length;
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
    if (end_ - at_ < length) return false;
    if (byte(1) < low || byte(1) > high) return false;
    for (std::ptrdiff_t i = 2; i < length; ++i) {
      if (byte(i) < 0x80 || byte(i) > 0xBF) return false;
    }
    at_ += length;
    return true;
  }

  // The first byte from `at` on that a string cannot take as it is: a
  // quote, a backslash, a control byte or the lead of a longer UTF-8
  // sequence; `end` when there is none. Eight bytes are tested at a time:
  // in each test below a byte's flag can be wrong only above a byte that
  // truly matches, so the lowest flag of all is the first such byte.
  static const char* plain(const char* at, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
      while (end - at >= 8) {
        std::uint64_t x;
        std::memcpy(&x, at, 8);
        const std::uint64_t quote = x ^ (ones * '"'), backslash = x ^ (ones * '\\');
        const std::uint64_t found = (x | ((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) |
                                     ((backslash - ones) & ~backslash)) &
                                    highs;
        if (found != 0) return at + (std::countr_zero(found) >> 3);
        at += 8;
      }
    }
    while (at < end) {
      const auto b = static_cast<unsigned char>(*at);
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++at;
    }
    return at;
  }

  // A string from its opening quote: in `view_`, and decoded into `text_`
  // unless the handler takes views and the string has no escapes. Built
  // into its two callers: most strings are short names, for which a call
  // costs as much as reading them.
  [[gnu::always_inline]] bool string() {
    ++at_;
    const char* run = at_;  // the bytes taken as they are since the last escape
    bool escaped = false;
    for (;;) {
      at_ = plain(at_, end_);
      if (at_ >= end_) return false;
      const auto b = static_cast<unsigned char>(*at_);
      if (b == '"') {
        const auto size = static_cast<std::size_t>(at_ - run);
        ++at_;
        if (kViews && !escaped) {
          view_ = std::string_view(run, size);
        } else {
          if (!escaped) text_.clear();
          text_.append(run, size);
          view_ = text_;
        }
        return true;
      }
      if (b < 0x20) return false;
      if (b == '\\') {
        if (!escaped) text_.clear();
        escaped = true;
        text_.append(run, static_cast<std::size_t>(at_ - run));
        ++at_;
        if (!escape()) return false;
        run = at_;
      } else if (!sequence()) {
        return false;
      }
    }
  }

  static constexpr bool kViews = requires(Sax& sax, std::string_view text) {
    sax.key(text);
    sax.string(text);
  };

  Sax& sax_;
  const char* begin_ = nullptr;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  std::string text_;
  std::string_view view_;  // the last string read
  std::string closers_;
};

}  // namespace ostrel::json
