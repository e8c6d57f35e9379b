// A strict JSON scanner that reads a text once and hands its events to a
// handler in the style of nlohmann's SAX interface (`null`, `boolean`,
// `number_integer`, `number_unsigned`, `number_float`, `string`, `key`,
// `start_object`, `end_object`, `start_array`, `end_array`, each returning
// false to stop), so a reader keeps only the fields it wants and never
// builds a document.
#pragma once

#include <algorithm>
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
#include <vector>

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

  // The steps below read through a cursor of their own, kept in a register
  // for the whole text, and store it back where a handler could ask for
  // `offset()` and where the parse ends: a cursor in the scanner itself
  // would be written and read again around every byte a handler stores.
  bool parse() {
    Cursor in{at_, end_};
    const bool parsed = values(in);
    at_ = in.at;
    return parsed;
  }

 private:
  struct Cursor {
    const char* at;
    const char* const end;
  };

  // The end of a step taken out of line, which cannot share the cursor:
  // where it stopped and whether it succeeded.
  struct Step {
    const char* at;
    bool ok;
  };

  [[gnu::always_inline]] bool values(Cursor& in) {
    constexpr std::size_t kUnknown = std::size_t(-1);
    // The open containers, one bit each (set for an object), the innermost
    // lowest: a word kept in a register, its outer levels past 64 moved to
    // `outer_` a word at a time.
    std::uint64_t open = 0;
    std::size_t depth = 0;
    outer_.clear();
    const auto enter = [&](bool object) {
      if (depth != 0 && depth % 64 == 0) {
        outer_.push_back(open);
        open = 0;
      }
      open = open << 1 | std::uint64_t(object);
      ++depth;
    };
    bool need_key = false;  // before the next value, a member's name
    for (;;) {
      if (need_key && !key(in)) return false;
      const char c = next(in);
      if (c == '{') {
        ++in.at;
        at_ = in.at;
        if (!sax_.start_object(kUnknown)) return false;
        if (next(in) != '}') {
          enter(true);
          need_key = true;
          continue;
        }
        ++in.at;
        at_ = in.at;
        if (!sax_.end_object()) return false;
      } else if (c == '[') {
        ++in.at;
        at_ = in.at;
        if (!sax_.start_array(kUnknown)) return false;
        if (next(in) != ']') {
          enter(false);
          need_key = false;
          continue;
        }
        ++in.at;
        at_ = in.at;
        if (!sax_.end_array()) return false;
      } else if (!scalar(in)) {
        return false;
      }
      // After a value: the containers it closes, up to the comma before the
      // next one.
      for (;;) {
        const char mark = next(in);
        if (depth == 0) return in.at == in.end;
        const char closer = open & 1 ? '}' : ']';
        if (mark == ',') {
          ++in.at;
          need_key = closer == '}';
          break;
        }
        if (mark != closer) return false;
        ++in.at;
        open >>= 1;
        if (--depth != 0 && depth % 64 == 0) {
          open = outer_.back();
          outer_.pop_back();
        }
        at_ = in.at;
        if (!(closer == '}' ? sax_.end_object() : sax_.end_array())) return false;
      }
    }
  }

  void start(std::string_view in) {
    begin_ = at_ = in.data();
    end_ = in.data() + in.size();
  }

  [[gnu::always_inline]] static char peek(const Cursor& in) { return in.at < in.end ? *in.at : '\0'; }

  static bool space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  // The byte that starts the next token, past any white space, or '\0' at
  // the end. Every token is read through it: most follow the last without
  // a space, and the one test of the byte both finds that and hands it on.
  [[gnu::always_inline]] static char next(Cursor& in) {
    if (in.at >= in.end) return '\0';
    const char c = *in.at;
    if (static_cast<unsigned char>(c) > ' ' || !space(c)) return c;
    do {
      ++in.at;
    } while (in.at < in.end && static_cast<unsigned char>(*in.at) <= ' ' && space(*in.at));
    return peek(in);
  }

  // White space before a key, the key and its colon. Built into the
  // loop at its one place there (both ways into a member lead to it): in
  // two places the handler's work on names would swell the loop past what
  // the compiler builds in elsewhere.
  [[gnu::always_inline]] bool key(Cursor& in) {
    if (next(in) != '"' || !string(in)) return false;
    at_ = in.at;
    if constexpr (kViews) {
      if (!sax_.key(view_)) return false;
    } else if (!sax_.key(text_)) {
      return false;
    }
    if (next(in) != ':') return false;
    ++in.at;
    return true;
  }

  static bool literal(Cursor& in, std::string_view word) {
    if (static_cast<std::size_t>(in.end - in.at) < word.size() || std::string_view(in.at, word.size()) != word) {
      return false;
    }
    in.at += word.size();
    return true;
  }

  [[gnu::always_inline]] bool scalar(Cursor& in) {
    const char c = peek(in);
    if (c == '"') {
      if (!string(in)) return false;
      at_ = in.at;
      if constexpr (kViews) return sax_.string(view_);
      return sax_.string(text_);
    }
    bool known = false;
    if (c == 't') known = literal(in, "true");
    if (c == 'f') known = literal(in, "false");
    if (c == 'n') known = literal(in, "null");
    if (c == '-' || (c >= '0' && c <= '9')) {
      const Step step = number(in.at, in.end);
      in.at = step.at;
      return step.ok;
    }
    if (!known) return false;
    at_ = in.at;
    if (c == 't') return sax_.boolean(true);
    if (c == 'f') return sax_.boolean(false);
    return sax_.null();
  }

  static const char* digits(const char* at, const char* end) {
    while (at < end && static_cast<unsigned char>(*at - '0') <= 9) ++at;
    return at;
  }

  Step number(const char* at, const char* end) {
    const char* first = at;
    const auto next = [&] { return at < end ? *at : '\0'; };
    const auto more = [&] {
      const char* from = at;
      at = digits(at, end);
      return at > from;
    };
    const bool negative = next() == '-';
    if (negative) ++at;
    if (next() == '0') {
      ++at;
    } else if (!more()) {
      return {at, false};
    }
    bool integer = true;
    if (next() == '.') {
      ++at;
      if (!more()) return {at, false};
      integer = false;
    }
    if (next() == 'e' || next() == 'E') {
      ++at;
      if (next() == '+' || next() == '-') ++at;
      if (!more()) return {at, false};
      integer = false;
    }
    const char* last = at;
    at_ = at;
    if (integer) {
      if (negative) {
        std::int64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) return {at, sax_.number_integer(value)};
      } else {
        std::uint64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) return {at, sax_.number_unsigned(value)};
      }
    }
    text_.assign(first, last);
    // Read without the locale: the program runs under the owner's, where
    // the decimal sign may be a comma.
    double value = 0;
    const auto read = std::from_chars(first, last, value);
    if (read.ec == std::errc::result_out_of_range && underflows(first, last)) {
      value = negative ? -0.0 : 0.0;
    } else if (read.ec != std::errc() || read.ptr != last) {
      return {at, false};
    }
    return {at, std::isfinite(value) && sax_.number_float(value, text_)};
  }

  // Whether a number a double cannot hold is too small (it reads as zero)
  // rather than too large (refused). The text is already a JSON number.
  static bool underflows(const char* at, const char* end) {
    if (at < end && *at == '-') ++at;
    long long magnitude = 0;  // the power of ten just above the first significant digit
    bool seen = false;
    bool point = false;
    for (; at < end && *at != 'e' && *at != 'E'; ++at) {
      if (*at == '.') {
        point = true;
      } else if (!seen && *at == '0') {
        if (point) --magnitude;
      } else {
        seen = true;
        if (!point) ++magnitude;
      }
    }
    long long exponent = 0;
    bool minus = false;
    if (at < end) {
      ++at;
      if (at < end && (*at == '+' || *at == '-')) minus = *at++ == '-';
      for (; at < end; ++at) exponent = std::min<long long>(exponent * 10 + (*at - '0'), 1'000'000'000);
    }
    return magnitude + (minus ? -exponent : exponent) < 0;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u".
  static std::optional<char32_t> code_unit(Cursor& in) {
    if (in.end - in.at < 4) return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex(in.at[i]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + char32_t(digit);
    }
    in.at += 4;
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

  // An escape from the byte after its backslash.
  Step escape(const char* at, const char* end) {
    Cursor in{at, end};
    const bool ok = escape(in);
    return {in.at, ok};
  }

  bool escape(Cursor& in) {
    if (in.at >= in.end) return false;
    const char c = *in.at++;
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
    auto unit = code_unit(in);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    char32_t point = *unit;
    if (point >= 0xD800 && point <= 0xDBFF) {
      if (!literal(in, "\\u")) return false;
      auto low = code_unit(in);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(point);
    return true;
  }

  // The length of the UTF-8 sequence of two to four bytes at `at`, as RFC
  // 3629 allows them, or 0 where there is none; it stays in the run being
  // gathered.
  static std::ptrdiff_t sequence(const char* at, const char* end) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(at[i]); };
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
      return 0;
    }
    if (end - at < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::ptrdiff_t i = 2; i < length; ++i) {
      if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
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
  [[gnu::always_inline]] bool string(Cursor& in) {
    ++in.at;
    const char* run = in.at;  // the bytes taken as they are since the last escape
    bool escaped = false;
    for (;;) {
      in.at = plain(in.at, in.end);
      if (in.at >= in.end) return false;
      const auto b = static_cast<unsigned char>(*in.at);
      if (b == '"') {
        const auto size = static_cast<std::size_t>(in.at - run);
        ++in.at;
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
        text_.append(run, static_cast<std::size_t>(in.at - run));
        const Step step = escape(in.at + 1, in.end);
        in.at = step.at;
        if (!step.ok) return false;
        run = in.at;
      } else {
        const std::ptrdiff_t length = sequence(in.at, in.end);
        if (length == 0) return false;
        in.at += length;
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
  std::vector<std::uint64_t> outer_;
};

}  // namespace ostrel::json
