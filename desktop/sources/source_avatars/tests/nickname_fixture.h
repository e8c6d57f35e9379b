// Nickname store records as Messages writes them: keyed archives in the
// binary, XML or older text property-list form, in the store's databases.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <plist/plist.h>

#include "core/bytes.h"
#include "core/sqlite.h"

namespace ostrel::source_avatars::fixture {

enum class Form { Binary, Xml, Text };

struct Nickname {
  std::optional<std::string> dn, fn, ln, image_path, rid;
  std::optional<bool> sensitive;  // not in the text form, which has no booleans
  bool archived_avatar = true;    // "ai" as an NS.keys/NS.objects dictionary
};

inline std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

inline Bytes text_archive(const Nickname& n) {
  // $objects: 0 "$null", 1 root, then the texts; "ai" at the end.
  std::vector<std::string> objects{"\"$null\"", ""};
  std::string root = "{";
  auto add_text = [&](const std::string& text) {
    objects.push_back(quoted(text));
    return objects.size() - 1;
  };
  auto ref = [](std::size_t i) { return "{ \"CF$UID\" = " + std::to_string(i) + "; }"; };
  for (auto [key, value] : {std::pair{"dn", &n.dn}, {"fn", &n.fn}, {"ln", &n.ln}, {"rid", &n.rid}}) {
    if (*value) root += std::string(key) + " = " + ref(add_text(**value)) + "; ";
  }
  if (n.image_path) {
    std::size_t path = add_text(*n.image_path);
    std::size_t key = add_text("imageFilePath");
    objects.push_back("{ \"NS.keys\" = (" + ref(key) + "); \"NS.objects\" = (" + ref(path) + "); }");
    root += "ai = " + ref(objects.size() - 1) + "; ";
  }
  objects[1] = root + "}";
  std::string text = "// written by hand\n{ \"$archiver\" = NSKeyedArchiver; \"$objects\" = (";
  for (std::size_t i = 0; i < objects.size(); ++i) text += (i ? ", " : "") + objects[i];
  text += "); \"$top\" = { root = " + ref(1) + "; }; }";
  return Bytes(text.begin(), text.end());
}

inline Bytes archive(const Nickname& n, Form form) {
  if (form == Form::Text) return text_archive(n);
  plist_t objects = plist_new_array();
  plist_array_append_item(objects, plist_new_string("$null"));
  plist_t root = plist_new_dict();
  plist_array_append_item(objects, root);
  auto add = [&](plist_t item) {
    plist_array_append_item(objects, item);
    return plist_new_uid(plist_array_get_size(objects) - 1);
  };
  for (auto [key, value] : {std::pair{"dn", &n.dn}, {"fn", &n.fn}, {"ln", &n.ln}, {"rid", &n.rid}}) {
    if (*value) plist_dict_set_item(root, key, add(plist_new_string((*value)->c_str())));
  }
  if (n.image_path || n.sensitive) {
    plist_t ai = plist_new_dict();
    if (n.archived_avatar) {
      plist_t keys = plist_new_array();
      plist_t values = plist_new_array();
      if (n.image_path) {
        plist_array_append_item(keys, add(plist_new_string("imageFilePath")));
        plist_array_append_item(values, add(plist_new_string(n.image_path->c_str())));
      }
      if (n.sensitive) {
        plist_array_append_item(keys, plist_new_string("contentIsSensitive"));
        plist_array_append_item(values, plist_new_bool(*n.sensitive));
      }
      plist_dict_set_item(ai, "NS.keys", keys);
      plist_dict_set_item(ai, "NS.objects", values);
    } else {
      if (n.image_path) plist_dict_set_item(ai, "imageFilePath", plist_new_string(n.image_path->c_str()));
      if (n.sensitive) plist_dict_set_item(ai, "contentIsSensitive", plist_new_bool(*n.sensitive));
    }
    plist_dict_set_item(root, "ai", add(ai));
  }
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, "root", plist_new_uid(1));
  plist_t whole = plist_new_dict();
  plist_dict_set_item(whole, "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_dict_set_item(whole, "$objects", objects);
  plist_dict_set_item(whole, "$top", top);
  char* out = nullptr;
  std::uint32_t length = 0;
  if (form == Form::Binary) {
    plist_to_bin(whole, &out, &length);
  } else {
    plist_to_xml(whole, &out, &length);
  }
  plist_free(whole);
  Bytes bytes(out, out + length);
  std::free(out);
  return bytes;
}

// Rows are written oldest first, so the last row is the newest.
inline void write_database(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, Bytes>>& rows) {
  auto db = sqlite::Database::open(path.string(), sqlite::OpenMode::ReadWriteCreate);
  if (!db) throw std::runtime_error("cannot create " + path.string());
  if (!db->exec("CREATE TABLE IF NOT EXISTS kvtable (key TEXT, value BLOB)")) throw std::runtime_error("no table");
  if (!db->exec("BEGIN")) throw std::runtime_error("no transaction");
  for (const auto& [key, value] : rows) {
    auto stmt = db->prepare("INSERT INTO kvtable (key, value) VALUES (?1, ?2)");
    if (!stmt || !stmt->bind(1, std::string_view(key)) || !stmt->bind(2, ByteView(value)) || !stmt->step()) {
      throw std::runtime_error("cannot insert");
    }
  }
  if (!db->exec("COMMIT")) throw std::runtime_error("cannot commit");
}

}  // namespace ostrel::source_avatars::fixture
