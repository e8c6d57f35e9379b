#include "desktop/sources/source_avatars/nickname_store.h"

#include <cstdlib>
#include <unordered_set>

#include <plist/plist.h>

#include "desktop/sources/messages/reader_services.h"
#include "desktop/sources/messages/source_database.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::source_avatars {

namespace {

using Kind = PlistValue::Kind;

// Archives are shallow; anything deeper is not one of them.
constexpr int kMaxDepth = 64;
constexpr char kReferenceKey[] = "CF$UID";

// An archive reference written as the dictionary {"CF$UID" = n;}.
void as_reference(PlistValue& value) {
  if (value.members.size() != 1 || value.members[0].first != kReferenceKey) return;
  const PlistValue& n = value.members[0].second;
  if ((n.kind != Kind::Text && n.kind != Kind::Number) || n.text.empty() || n.text.size() > 9) return;
  std::uint64_t index = 0;
  for (char c : n.text) {
    if (c < '0' || c > '9') return;
    index = index * 10 + static_cast<std::uint64_t>(c - '0');
  }
  value = PlistValue{};
  value.kind = Kind::Reference;
  value.reference = index;
}

// --- binary and XML forms, through libplist ---

// libplist stops the whole program on a dictionary key holding a NUL, which
// its binary form can carry; such lists are refused before it reads them.
// Every string object of the table is looked at; a table that cannot be
// walked is refused too.
bool binary_strings_safe(std::string_view data) {
  auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(data[at]); };
  auto number = [&](std::size_t at, std::size_t size, std::uint64_t& out) {
    if (size == 0 || size > 8 || at > data.size() || data.size() - at < size) return false;
    out = 0;
    for (std::size_t i = 0; i < size; ++i) out = (out << 8) | byte(at + i);
    return true;
  };
  if (data.size() < 8 + 32) return false;
  const std::size_t trailer = data.size() - 32;
  const std::size_t offset_size = byte(trailer + 6);
  std::uint64_t count = 0, table = 0;
  if (!number(trailer + 8, 8, count) || !number(trailer + 24, 8, table)) return false;
  if (offset_size == 0 || offset_size > 8 || table > trailer || count > (trailer - table) / offset_size) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t at = 0;
    if (!number(static_cast<std::size_t>(table + i * offset_size), offset_size, at) || at >= trailer) return false;
    const std::uint8_t marker = byte(static_cast<std::size_t>(at));
    const std::uint8_t kind = marker >> 4;
    if (kind != 0x5 && kind != 0x6) continue;
    std::uint64_t length = marker & 0x0F;
    std::size_t start = static_cast<std::size_t>(at) + 1;
    if (length == 0x0F) {
      if (start >= trailer || (byte(start) >> 4) != 0x1) return false;
      std::size_t size = std::size_t{1} << (byte(start) & 0x0F);
      if (!number(start + 1, size, length)) return false;
      start += 1 + size;
    }
    const std::uint64_t unit = kind == 0x6 ? 2 : 1;
    if (start > trailer || length > (trailer - start) / unit) return false;
    for (std::uint64_t k = 0; k < length; ++k) {
      std::size_t pos = start + static_cast<std::size_t>(k * unit);
      if (byte(pos) == 0 && (unit == 1 || byte(pos + 1) == 0)) return false;
    }
  }
  return true;
}

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

std::optional<PlistValue> convert(plist_t node, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  PlistValue out;
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      out.kind = Kind::Text;
      if (text != nullptr) out.text.assign(text, length);
      break;
    }
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      out.kind = Kind::Boolean;
      out.boolean = value != 0;
      break;
    }
    case PLIST_UINT: {
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      out.kind = Kind::Number;
      out.text = std::to_string(value);
      break;
    }
    case PLIST_UID:
      out.kind = Kind::Reference;
      plist_get_uid_val(node, &out.reference);
      break;
    case PLIST_ARRAY: {
      out.kind = Kind::Array;
      std::uint32_t size = plist_array_get_size(node);
      out.items.reserve(size);
      for (std::uint32_t i = 0; i < size; ++i) {
        auto item = convert(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        out.items.push_back(std::move(*item));
      }
      break;
    }
    case PLIST_DICT: {
      out.kind = Kind::Dictionary;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (it == nullptr) return std::nullopt;
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (value == nullptr) {
          std::free(key);
          break;
        }
        std::string name = key != nullptr ? key : "";
        std::free(key);
        auto member = convert(value, depth + 1);
        if (!member) {
          std::free(it);
          return std::nullopt;
        }
        out.members.emplace_back(std::move(name), std::move(*member));
      }
      std::free(it);
      as_reference(out);
      break;
    }
    default:
      break;
  }
  return out;
}

// --- the older text form, read by hand ---

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  std::optional<PlistValue> document() {
    auto value = read(0);
    skip();
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  static bool bare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
  }

  void skip() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        auto end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(pos_, 2) == "/*") {
        auto end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        break;
      }
    }
  }

  bool take(char c) {
    skip();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::optional<std::string> quoted(char quote) {
    std::string out;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == quote) return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      char e = text_[pos_++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'U': {
          if (pos_ + 4 > text_.size()) return std::nullopt;
          char32_t code = 0;
          for (int i = 0; i < 4; ++i) {
            int d = hex(text_[pos_++]);
            if (d < 0) return std::nullopt;
            code = code * 16 + static_cast<char32_t>(d);
          }
          if (code >= 0xD800 && code <= 0xDFFF) code = local_messages::kReplacementCharacter;
          local_messages::append_utf8(out, code);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            int value = e - '0';
            for (int i = 0; i < 2 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++i) {
              value = value * 8 + (text_[pos_++] - '0');
            }
            out.push_back(static_cast<char>(value & 0xFF));
          } else {
            out.push_back(e);
          }
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> word() {
    skip();
    if (pos_ >= text_.size()) return std::nullopt;
    char c = text_[pos_];
    if (c == '"' || c == '\'') {
      ++pos_;
      return quoted(c);
    }
    std::size_t start = pos_;
    while (pos_ < text_.size() && bare(text_[pos_])) ++pos_;
    if (pos_ == start) return std::nullopt;
    return std::string(text_.substr(start, pos_ - start));
  }

  std::optional<PlistValue> read(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    skip();
    if (pos_ >= text_.size()) return std::nullopt;
    PlistValue out;
    char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      out.kind = Kind::Dictionary;
      while (!take('}')) {
        auto key = word();
        if (!key || !take('=')) return std::nullopt;
        auto value = read(depth + 1);
        if (!value || !take(';')) return std::nullopt;
        out.members.emplace_back(std::move(*key), std::move(*value));
      }
      as_reference(out);
    } else if (c == '(') {
      ++pos_;
      out.kind = Kind::Array;
      if (take(')')) return out;
      for (;;) {
        auto item = read(depth + 1);
        if (!item) return std::nullopt;
        out.items.push_back(std::move(*item));
        if (take(')')) break;
        if (!take(',')) return std::nullopt;
        if (take(')')) break;
      }
    } else if (c == '<') {
      ++pos_;
      auto end = text_.find('>', pos_);
      if (end == std::string_view::npos) return std::nullopt;
      for (char h : text_.substr(pos_, end - pos_)) {
        if (hex(h) < 0 && h != ' ' && h != '\n' && h != '\t' && h != '\r') return std::nullopt;
      }
      pos_ = end + 1;
      out.kind = Kind::Other;
    } else {
      auto text = word();
      if (!text) return std::nullopt;
      out.kind = Kind::Text;
      out.text = std::move(*text);
    }
    return out;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

const PlistValue* follow(const std::vector<PlistValue>& objects, const PlistValue& value) {
  if (value.kind != Kind::Reference) return &value;
  if (value.reference >= objects.size()) return nullptr;
  return &objects[value.reference];
}

constexpr local_messages::OpenTexts kStoreTexts{"unavailable", "unavailable", "busy", "unavailable"};

}  // namespace

const PlistValue* PlistValue::member(std::string_view name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<PlistValue> read_plist(ByteView bytes) {
  if (bytes.size() > kMaxArchiveBytes) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto first = text.find_first_not_of(" \t\r\n");
  if (text.starts_with("bplist00") || (first != std::string_view::npos && text[first] == '<')) {
    plist_t node = nullptr;
    if (text.starts_with("bplist00")) {
      if (!binary_strings_safe(text)) return std::nullopt;
      plist_from_bin(text.data(), static_cast<std::uint32_t>(text.size()), &node);
    } else {
      plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &node);
    }
    if (node == nullptr) return std::nullopt;
    std::unique_ptr<void, PlistFree> owned(node);
    return convert(node, 0);
  }
  return TextReader(text).document();
}

std::optional<Archive> Archive::parse(ByteView bytes) {
  auto top = read_plist(bytes);
  if (!top || top->kind != Kind::Dictionary) return std::nullopt;
  const PlistValue* objects = top->member("$objects");
  const PlistValue* head = top->member("$top");
  if (objects == nullptr || objects->kind != Kind::Array || head == nullptr || head->kind != Kind::Dictionary) {
    return std::nullopt;
  }
  const PlistValue* root = head->member("root");
  if (root == nullptr) return std::nullopt;
  return Archive{objects->items, *root};
}

std::optional<PlistValue> Archive::get(const PlistValue& value, std::string_view name) const {
  const PlistValue* dict = follow(objects, value);
  if (dict == nullptr || dict->kind != Kind::Dictionary) return std::nullopt;
  const PlistValue* member = nullptr;
  const PlistValue* keys = dict->member("NS.keys");
  const PlistValue* values = dict->member("NS.objects");
  if (keys != nullptr && values != nullptr && keys->kind == Kind::Array && values->kind == Kind::Array) {
    for (std::size_t i = 0; i < keys->items.size(); ++i) {
      const PlistValue* key = follow(objects, keys->items[i]);
      if (key == nullptr || key->kind != Kind::Text || key->text != name) continue;
      if (i >= values->items.size()) return std::nullopt;
      member = &values->items[i];
      break;
    }
  } else {
    member = dict->member(name);
  }
  if (member == nullptr) return std::nullopt;
  // A reference outside the table is answered as it stands; it is no text,
  // boolean or dictionary, so no reader takes it.
  const PlistValue* followed = follow(objects, *member);
  return followed != nullptr ? *followed : *member;
}

std::optional<std::string> Archive::text(const PlistValue& value, std::string_view name) const {
  auto member = get(value, name);
  if (!member || member->kind != Kind::Text) return std::nullopt;
  return member->text;
}

std::optional<bool> Archive::boolean(const PlistValue& value, std::string_view name) const {
  auto member = get(value, name);
  if (!member || member->kind != Kind::Boolean) return std::nullopt;
  return member->boolean;
}

std::optional<sqlite::Database> open_ro(const fs::path& database) {
  auto db = local_messages::open_source(database, kStoreTexts);
  if (!db) return std::nullopt;
  return std::move(*db);
}

void scan_store(const fs::path& folder, const std::function<void(const std::string&, const Bytes&)>& visit) {
  for (const char* name : kNicknameDatabases) {
    auto db = open_ro(folder / name);
    if (!db) continue;
    auto stmt = db->prepare("SELECT key,value FROM kvtable ORDER BY ROWID DESC LIMIT ?1");
    if (!stmt || !stmt->bind(1, std::int64_t{kRecordsPerDatabase})) continue;
    for (;;) {
      auto step = stmt->step();
      if (!step || *step == sqlite::Step::Done) break;
      if (stmt->column_type(0) != sqlite::ColumnType::Text || stmt->column_type(1) != sqlite::ColumnType::Blob) {
        continue;
      }
      visit(stmt->column_text(0), stmt->column_blob(1));
    }
  }
}

std::string display_name(std::string_view text) {
  auto chars = local_messages::decode_utf8(local_messages::repair_utf8(text));
  std::u32string out;
  if (chars) {
    for (char32_t c : *chars) {
      if (local_messages::is_white_space(c)) {
        if (!out.empty() && out.back() != U' ') out.push_back(U' ');
      } else {
        out.push_back(c);
      }
    }
  }
  if (!out.empty() && out.back() == U' ') out.pop_back();
  if (out.size() > kDisplayNameChars) out.resize(kDisplayNameChars);
  return local_messages::encode_utf8(out);
}

NameMap imessage_names(const fs::path& folder) {
  NameMap names;
  std::unordered_set<std::string> seen;
  scan_store(folder, [&](const std::string& key, const Bytes& value) {
    auto person = local_messages::communication_key(key);
    if (!person || !seen.insert(*person).second) return;
    auto archive = Archive::parse(ByteView(value));
    if (!archive) return;
    std::string name = display_name(archive->text(archive->root, "dn").value_or(""));
    if (name.empty()) {
      std::string first = display_name(archive->text(archive->root, "fn").value_or(""));
      std::string last = display_name(archive->text(archive->root, "ln").value_or(""));
      name = first.empty() ? last : last.empty() ? first : first + " " + last;
      name = display_name(name);
    }
    if (!name.empty()) names.emplace(*person, std::move(name));
  });
  return names;
}

}  // namespace ostrel::source_avatars
