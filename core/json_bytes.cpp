#include "core/json_bytes.h"

#include <optional>
#include <vector>

#include "core/bytes.h"

namespace ostrel::json {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads "[n,n,...]" of canonical byte values from `pos`; on success `pos`
// stands just past the closing bracket.
std::optional<Json::binary_t> canonical_bytes(std::string_view text, std::size_t& pos) {
  std::size_t at = pos;
  if (at >= text.size() || text[at] != '[') return std::nullopt;
  ++at;
  Json::binary_t out;
  out.reserve(text.size() / 2);
  if (at < text.size() && text[at] == ']') {
    pos = at + 1;
    return out;
  }
  for (;;) {
    const std::size_t start = at;
    unsigned value = 0;
    while (at < text.size() && at - start < 3 && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(value));
    if (at >= text.size()) return std::nullopt;
    if (text[at] == ']') {
      pos = at + 1;
      return out;
    }
    if (text[at] != ',') return std::nullopt;
    ++at;
  }
}

struct Found {
  std::size_t begin = 0;
  std::size_t end = 0;
  Json::binary_t bytes;
};

// Walks the text's tokens (exact for valid JSON; on anything else it gives
// up and the strict reader decides) to the canonical byte array at `path`.
class PathFinder {
 public:
  PathFinder(std::string_view text, std::initializer_list<std::string_view> path) : text_(text), path_(path) {}

  std::optional<Found> find() {
    struct Frame {
      bool object;
      bool on_path;       // this container stands at path_[0, depth)
      bool expect_key;    // object: a member name comes next
      bool key_on_path;   // object: the last member name is the next path name
    };
    std::vector<Frame> stack;
    std::size_t pos = 0;
    while (pos < text_.size()) {
      const char c = text_[pos];
      if (space(c) || c == ',' || c == ':') {
        if (c == ',' && !stack.empty() && stack.back().object) stack.back().expect_key = true;
        ++pos;
        continue;
      }
      if (c == '"') {
        const std::size_t start = pos;
        if (!skip_string(pos)) return std::nullopt;
        if (!stack.empty() && stack.back().object && stack.back().expect_key) {
          Frame& top = stack.back();
          top.expect_key = false;
          const std::size_t depth = stack.size() - 1;
          top.key_on_path = top.on_path && depth < path_.size() && names(start, pos, path_.begin()[depth]);
        }
        continue;
      }
      // A value other than a member name starts here.
      bool on_path = stack.empty();
      if (!stack.empty()) {
        const Frame& top = stack.back();
        on_path = top.object && top.key_on_path;
      }
      if (on_path && stack.size() == path_.size()) {
        if (c != '[') return std::nullopt;
        std::size_t end = pos;
        auto bytes = canonical_bytes(text_, end);
        if (!bytes) return std::nullopt;
        return Found{pos, end, std::move(*bytes)};
      }
      if (c == '{' || c == '[') {
        stack.push_back(Frame{c == '{', on_path, c == '{', false});
        ++pos;
        continue;
      }
      if (c == '}' || c == ']') {
        if (stack.empty()) return std::nullopt;
        stack.pop_back();
        ++pos;
        continue;
      }
      while (pos < text_.size() && !space(text_[pos]) && text_[pos] != ',' && text_[pos] != ']' &&
             text_[pos] != '}' && text_[pos] != ':') {
        ++pos;
      }
    }
    return std::nullopt;
  }

 private:
  // From an opening quotation mark to just past its closing one.
  bool skip_string(std::size_t& pos) const {
    for (++pos; pos < text_.size(); ++pos) {
      if (text_[pos] == '\\') {
        ++pos;
      } else if (text_[pos] == '"') {
        ++pos;
        return true;
      }
    }
    return false;
  }

  // A name written with an escape is never the path's: it is read the
  // usual way.
  bool names(std::size_t begin, std::size_t end, std::string_view name) const {
    std::string_view token = text_.substr(begin + 1, end - begin - 2);
    return token == name;
  }

  std::string_view text_;
  std::initializer_list<std::string_view> path_;
};

}  // namespace

std::expected<Json, std::string> parse_strict_lifting_bytes(std::string_view text,
                                                            std::initializer_list<std::string_view> path) {
  auto found = path.size() > 0 ? PathFinder(text, path).find() : std::nullopt;
  if (!found) return parse_strict(text);
  // The array gives way to an empty one, which leaves the text exactly as
  // valid as it was; the strict reader checks everything else.
  std::string masked;
  masked.reserve(text.size() - (found->end - found->begin) + 2);
  masked.append(text.substr(0, found->begin)).append("[]").append(text.substr(found->end));
  auto value = parse_strict(masked);
  wipe(masked);
  if (!value) return value;
  Json* at = &*value;
  for (std::string_view name : path) {
    if (!at->is_object()) return parse_strict(text);
    auto member = at->find(std::string(name));
    if (member == at->end()) return parse_strict(text);
    at = &*member;
  }
  if (*at != Json::array()) return parse_strict(text);
  *at = Json::binary(std::move(found->bytes));
  return value;
}

}  // namespace ostrel::json
