#include "desktop/sources/source_avatars/photo_readers.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <dirent.h>

#include "desktop/sources/messages/reader_services.h"
#include "desktop/sources/messages/unicode_text.h"
#include "desktop/sources/messages/whatsapp_view.h"
#include "desktop/sources/source_avatars/nickname_store.h"

namespace ostrel::source_avatars {

namespace {

using local_messages::communication_key;

bool listable(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  ::closedir(dir);
  return true;
}

// A path a record names: no ".." anywhere and no control character.
bool plain_path(std::string_view path) {
  if (path.find("..") != std::string_view::npos) return false;
  auto chars = local_messages::decode_utf8(path);
  if (!chars) return false;
  return std::none_of(chars->begin(), chars->end(), local_messages::is_control);
}

bool plain_rid(std::string_view rid) {
  if (rid.size() < 8 || rid.size() > 64) return false;
  return std::all_of(rid.begin(), rid.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '=' || c == '_';
  });
}

}  // namespace

Candidates contacts_photos(const ContactsBook& book, std::int64_t now) {
  if (!contacts_readable(book.status())) return std::unexpected(std::string("needs_permission"));
  auto contacts = book.photos();
  if (!contacts) return std::unexpected(contacts.error());
  // Key to the one thumbnail seen for it; nothing marks a conflict.
  std::unordered_map<std::string, std::optional<const std::string*>> photos;
  for (const auto& contact : *contacts) {
    if (contact.thumb.empty()) continue;
    std::set<std::string> keys;
    for (const auto* list : {&contact.phones, &contact.emails}) {
      for (const auto& handle : *list) {
        if (auto key = communication_key(handle)) keys.insert(std::move(*key));
      }
    }
    for (const auto& key : keys) {
      auto [it, fresh] = photos.try_emplace(key, &contact.thumb);
      if (!fresh && it->second && **it->second != contact.thumb) it->second.reset();
    }
  }
  std::vector<Found> out;
  for (const auto& [key, thumb] : photos) {
    if (!thumb) continue;
    out.push_back(Found{BytesImage{**thumb}, key, thumbnail_origin(**thumb), now});
  }
  return out;
}

Candidates imessage_photos(const fs::path& root) {
  if (!listable(root)) return std::unexpected(std::string("unavailable"));
  std::unordered_set<std::string> settled;
  std::vector<Found> out;
  scan_store(root, [&](const std::string& handle, const Bytes& value) {
    auto key = communication_key(handle);
    if (!key || settled.contains(*key)) return;
    auto archive = Archive::parse(ByteView(value));
    if (!archive) return;
    auto avatar = archive->get(archive->root, "ai");
    if (!avatar) return;
    auto image_path = archive->text(*avatar, "imageFilePath");
    bool sensitive = archive->boolean(*avatar, "contentIsSensitive").value_or(false);
    auto rid = archive->text(archive->root, "rid");
    if (sensitive) {
      settled.insert(*key);
      return;
    }
    std::optional<CheckedFile> file;
    if (image_path && plain_path(*image_path)) file = inside(root, *image_path);
    if (!file && rid && plain_rid(*rid)) file = inside(root, root / (*rid + "-ad"));
    if (!file) return;
    settled.insert(*key);
    out.push_back(found(*key, *file));
  });
  return out;
}

}  // namespace ostrel::source_avatars

namespace ostrel::source_avatars {

namespace {

using whatsapp_view::kLidSuffix;
using whatsapp_view::kPhoneSuffix;
// Linked identifier to phone address; nothing marks a conflict.
using LidMap = std::map<std::string, std::optional<std::string>>;

LidMap lid_map(const fs::path& contacts_db) {
  LidMap lids;
  if (!local_messages::regular_file(contacts_db)) return lids;
  auto db = whatsapp_view::open(contacts_db);
  if (!db) return lids;
  auto columns = whatsapp_view::columns(*db, "ZWAADDRESSBOOKCONTACT");
  if (!local_messages::has_column(columns, "ZLID") || !local_messages::has_column(columns, "ZWHATSAPPID")) return lids;
  for (auto& [lid, phone] : whatsapp_view::pairs(
           *db,
           "SELECT ZLID,ZWHATSAPPID FROM ZWAADDRESSBOOKCONTACT WHERE ZLID LIKE '%@lid' AND ZWHATSAPPID LIKE "
           "'%@s.whatsapp.net' LIMIT 20000")) {
    if (!phone) continue;
    auto [it, fresh] = lids.try_emplace(lid, phone);
    if (!fresh && it->second && *it->second != *phone) it->second.reset();
  }
  return lids;
}

}  // namespace

Candidates whatsapp_photos(const whatsapp_view::Store& store, const fs::path& root) {
  auto db = whatsapp_view::open(store.chat_db);
  if (!db) return std::unexpected(std::string("unavailable"));
  LidMap lids = lid_map(store.contacts_db);

  std::vector<std::string> candidates;
  std::vector<std::string> hidden;
  auto session = whatsapp_view::columns(*db, "ZWACHATSESSION");
  if (local_messages::has_column(session, "ZCONTACTJID")) {
    std::string test;
    for (const char* column : {"ZREMOVED", "ZHIDDEN"}) {
      if (!local_messages::has_column(session, column)) continue;
      if (!test.empty()) test += " OR ";
      test += std::string("COALESCE(") + column + ",0)<>0";
    }
    if (test.empty()) test = "0";
    for (auto& [jid, marked] : whatsapp_view::pairs(
             *db, "SELECT ZCONTACTJID,CASE WHEN " + test +
                      " THEN '1' ELSE NULL END FROM ZWACHATSESSION WHERE ZCONTACTJID LIKE '%@s.whatsapp.net' OR "
                      "ZCONTACTJID LIKE '%@lid' LIMIT 20000")) {
      (marked ? hidden : candidates).push_back(std::move(jid));
    }
  }
  std::unordered_map<std::string, std::optional<std::string>> pictures;
  auto picture_columns = whatsapp_view::columns(*db, "ZWAPROFILEPICTUREITEM");
  if (local_messages::has_column(picture_columns, "ZJID") && local_messages::has_column(picture_columns, "ZPATH")) {
    for (auto& [jid, path] : whatsapp_view::pairs(*db,
                                                  "SELECT ZJID,ZPATH FROM ZWAPROFILEPICTUREITEM WHERE ZJID LIKE "
                                                  "'%@s.whatsapp.net' OR ZJID LIKE '%@lid' LIMIT 20000")) {
      candidates.push_back(jid);
      if (path) pictures[jid] = std::move(path);
    }
  }

  std::unordered_set<std::string> hidden_raw(hidden.begin(), hidden.end());
  std::unordered_set<std::string> hidden_phones;
  for (const auto& jid : hidden) {
    if (auto phone = whatsapp_view::phone_jid(lids, jid)) hidden_phones.insert(std::move(*phone));
  }
  std::erase_if(candidates,
                [&](const std::string& jid) { return !whatsapp_view::direct_jid(jid) || hidden_raw.contains(jid); });
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  auto index = whatsapp_view::profile_index(root, std::nullopt);
  std::map<std::string, fs::path> chosen;
  for (const auto& jid : candidates) {
    auto phone = whatsapp_view::phone_jid(lids, jid);
    if (!phone || hidden_phones.contains(*phone)) continue;
    auto digits = whatsapp_view::phone_digits(*phone);
    if (!digits) continue;
    std::optional<fs::path> file;
    if (auto it = pictures.find(jid); it != pictures.end()) file = whatsapp_view::picture_from_table(root, it->second);
    if (!file) {
      if (auto own = whatsapp_view::phone_digits(jid)) {
        if (auto it = index.find(*own); it != index.end()) file = it->second;
      }
    }
    if (!file) continue;
    bool linked = !jid.ends_with(kPhoneSuffix);
    if (linked && chosen.contains(*digits)) continue;
    chosen[*digits] = std::move(*file);
  }

  std::vector<Found> out;
  std::unordered_set<std::string> produced;
  for (const auto& [digits, path] : chosen) {
    // A phone number never begins with 0 after its country code's "+".
    auto key = digits.starts_with('0') ? std::nullopt : local_messages::communication_key("+" + digits);
    if (!key) continue;
    auto checked = inside(root, path);
    if (!checked || !produced.insert(*key).second) continue;
    out.push_back(found(*key, *checked));
  }
  return out;
}

}  // namespace ostrel::source_avatars
