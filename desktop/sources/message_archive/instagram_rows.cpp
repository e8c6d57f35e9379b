// The Instagram worker's dm_archive reply and its fetched media, read as
// outside input: pure functions of their bytes.
#include "desktop/sources/message_archive/instagram_archive.h"

#include <algorithm>
#include <array>

#include "core/crypto.h"
#include "desktop/sources/instagram/media.h"

namespace ostrel::message_archive {

namespace {

using json::Json;



constexpr std::size_t kMaxRows = 1000;
constexpr std::size_t kMaxTitleBytes = 120;
constexpr std::size_t kMaxCursorBytes = 65'536;
constexpr std::size_t kMaxEmojiBytes = 64;
constexpr std::array<std::string_view, 4> kImageTypes = {"image/jpeg", "image/png", "image/webp", "image/gif"};

const std::string* text(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> integer(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
  return it->get<std::int64_t>();
}

bool digits(const std::string& value, std::size_t most) {
  return !value.empty() && value.size() <= most &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text with every control character but a line break made a space, so
// a stray one never makes the whole batch unreadable for the queue.
std::string without_controls(std::string_view in, bool keep_breaks) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if ((c < 0x20 && !(keep_breaks && c == '\n')) || c == 0x7f) {
      out += ' ';
    } else if (c == 0xc2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(in[i + 1]) <= 0x9f) {
      out += ' ';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t'; });
}

// One dm_archive row as an archive row, or nothing when it cannot be one.
std::optional<Json> archive_row(const Json& row, const std::string& account, std::int64_t now) {
  const std::string* id = text(row, "id");
  const std::string* peer = text(row, "peerId");
  const std::string* kind = text(row, "kind");
  const std::string* provenance = text(row, "provenance");
  auto at = integer(row, "at");
  auto revision = integer(row, "revision");
  if (!id || !digits(*id, 100) || !peer || !digits(*peer, 80) || !kind || !provenance ||
      (*provenance != "history" && *provenance != "live") || !at || *at < 946'684'800 || *at > now + 300 ||
      !revision || *revision < 0 || *revision > 9'007'199'254'740'991) {
    return std::nullopt;
  }
  Json out = {{"peer", *peer}, {"nativeId", *id}, {"account", account}, {"provenance", *provenance},
              {"revision", *revision}, {"kind", *kind}, {"sentAt", *at}};
  if (const std::string* name = text(row, "peerUsername"); name && !name->empty() && name->size() <= kMaxTitleBytes) {
    std::string title = without_controls(*name, false);
    if (!blank(title)) out["title"] = title;
  }
  if (*kind == "reaction") {
    const Json& reaction = row.is_object() && row.contains("reaction") ? row["reaction"] : Json();
    const std::string* actor = text(reaction, "actor");
    const std::string* emoji = text(reaction, "emoji");
    if (!actor || (*actor != "self" && !digits(*actor, 80)) || !emoji || emoji->empty() ||
        emoji->size() > kMaxEmojiBytes || without_controls(*emoji, false) != *emoji || blank(*emoji)) {
      return std::nullopt;
    }
    out["direction"] = *actor == "self" ? "out" : "in";
    out["reaction"] = {{"actor", *actor}, {"emoji", *emoji}};
    return out;
  }
  if (*kind != "upsert") return std::nullopt;
  auto from_owner = row.is_object() && row.contains("fromOwner") && row["fromOwner"].is_boolean()
                        ? std::optional<bool>(row["fromOwner"].get<bool>())
                        : std::nullopt;
  if (!from_owner) return std::nullopt;
  out["direction"] = *from_owner ? "out" : "in";
  bool attachment = false;
  if (const std::string* body = text(row, "text"); body && !body->empty()) {
    std::string cleaned = without_controls(*body, true);
    if (!blank(cleaned)) out["text"] = cleaned;
  }
  const Json& media = row.is_object() && row.contains("media") ? row["media"] : Json();
  if (media.is_object()) {
    const std::string* media_kind = text(media, "kind");
    const std::string* url = text(media, "url");
    bool kept = media_kind && (*media_kind == "photo" || *media_kind == "video") && url && url->size() <= 4096 &&
                instagram::media_url(*url).has_value();
    if (kept) {
      out["downloads"] = Json::array({{{"position", 0}, {"kind", *media_kind}, {"url", *url}}});
    } else {
      out["unavailable"] = Json::array({{{"position", 0}, {"reason", "unsupported_type"}}});
    }
    attachment = true;
  }
  if (!out.contains("text") && !attachment) return std::nullopt;
  return out;
}

}  // namespace

std::expected<InstagramBatch, std::string> instagram_batch(const Json& reply, std::int64_t now) {
  auto unavailable = [] { return std::unexpected(std::string(kInstagramUnavailable)); };
  if (!reply.is_object() || !reply.contains("result") || !reply["result"].is_object()) return unavailable();
  const Json& result = reply["result"];
  InstagramBatch batch;
  if (result.contains("archiveSkipped")) {
    if (result["archiveSkipped"] != true) return unavailable();
    const std::string* reason = text(result, "reason");
    if (!reason) return unavailable();
    if (*reason == "paused") return std::unexpected(std::string(kInstagramPaused));
    batch.skipped = true;
    batch.reason = *reason;
    return batch;
  }
  const Json& archive = result.contains("archive") ? result["archive"] : Json();
  const std::string* owner = text(archive, "ownerId");
  if (!owner || !digits(*owner, 80) || !archive.contains("messages") || !archive["messages"].is_array() ||
      !archive.contains("cursors") || !archive["cursors"].is_object()) {
    return unavailable();
  }
  batch.account = *owner;
  batch.cursor = json::dump(archive["cursors"]);
  if (batch.cursor.size() > kMaxCursorBytes) return unavailable();
  // Only a true boolean says partial; any other value reads as whole.
  const auto partial = archive.find("partial");
  batch.partial = partial != archive.end() && partial->is_boolean() && partial->get<bool>();
  for (const auto& row : archive["messages"]) {
    if (batch.rows.size() >= kMaxRows) break;
    if (auto made = archive_row(row, batch.account, now)) batch.rows.push_back(std::move(*made));
  }
  return batch;
}

Json instagram_media_outcome(const std::string& kind, long status, const std::optional<std::string>& content_type,
                             bool over_cap, bool failed, const std::string& body) {
  if (status == 403 || status == 404 || status == 410) return {{"unavailable", "expired"}};
  if (status < 200 || status > 299) return {{"retry", true}};
  instagram::MediaResponse response;
  response.status = status;
  response.content_type = content_type;
  response.over_cap = over_cap;
  response.failed = failed;
  response.body.assign(body.begin(), body.end());
  std::string mime;
  Bytes bytes;
  if (kind == "photo") {
    auto image = instagram::image_body(std::move(response), instagram::kImageLimit);
    if (!image) {
      if (failed) return {{"retry", true}};
      return {{"unavailable", over_cap ? "too_large" : "unsupported_type"}};
    }
    if (std::find(kImageTypes.begin(), kImageTypes.end(), image->type) == kImageTypes.end()) {
      return {{"unavailable", "unsupported_type"}};
    }
    mime = image->type;
    bytes = std::move(image->bytes);
  } else if (kind == "video") {
    auto video = instagram::video_body(std::move(response), instagram::kVideoLimit);
    if (!video) {
      if (failed) return {{"retry", true}};
      return {{"unavailable", over_cap ? "too_large" : "unsupported_type"}};
    }
    mime = "video/mp4";
    bytes = std::move(*video);
  } else {
    return {{"unavailable", "unsupported_type"}};
  }
  if (bytes.empty()) return {{"unavailable", "unsupported_type"}};
  std::string content(bytes.begin(), bytes.end());
  return {{"mime", mime}, {"bytes", content.size()}, {"sha256", crypto::sha256_hex(content)}};
}

}  // namespace ostrel::message_archive
