#include "testing/fake_avatar_service.h"

#include <thread>

#include "core/crypto.h"

namespace ostrel::testing {

using json::Json;

FakeAvatarService::FakeAvatarService(FakeAccountService& service) : service_(service) {
  service_.on("POST", "/api/v1/desktop/person-photo", [this](const FakeAccountService::Request& request) {
    if (declare_status != 0) return FakeAccountService::json(declare_status, {{"error", "refused"}});
    Json body = Json::parse(request.body, nullptr, false);
    const std::string sha = body.is_object() ? body.value("sha256", "") : "";
    std::lock_guard guard(lock_);
    if (held_.count(sha) != 0) return FakeAccountService::json(200, {{"state", "stored"}});
    Json url = signed_url ? *signed_url : Json(service_.issuer() + kUploadPath + "?token=signed-1");
    return FakeAccountService::json(200, {{"state", "upload"}, {"signedUrl", url}});
  });
  service_.on("PUT", kUploadPath, [this](const FakeAccountService::Request& request) {
    if (put_wait.count() > 0) std::this_thread::sleep_for(put_wait);
    std::lock_guard guard(lock_);
    if (purges_ > 0) ++puts_after_purge_;
    unsigned status = ++puts_ == failing_put ? 500 : put_status.load();
    put_log_.push_back(request.query_fields()["token"] + " " + request.header("content-type") + " " +
                       std::to_string(request.body.size()));
    if (status >= 200 && status <= 299) held_.insert(crypto::sha256_hex(request.body));
    return FakeAccountService::json(status, Json::object());
  });
  service_.on("POST", "/api/v1/desktop/source-avatars", [this](const FakeAccountService::Request& request) {
    if (source_declare_status != 0) return FakeAccountService::json(source_declare_status, {{"error", "refused"}});
    Json body = Json::parse(request.body, nullptr, false);
    Json answered = Json::array();
    std::lock_guard guard(lock_);
    if (body.is_object() && body["items"].is_array()) {
      for (const Json& item : body["items"]) {
        const std::string sha = item.value("sha256", "");
        Json element = {{"source", item.value("source", Json())}, {"sha256", sha}};
        if (held_.count(sha) != 0) {
          element["state"] = "stored";
        } else {
          element["state"] = "upload";
          element["signedUrl"] = service_.issuer() + kUploadPath + "?token=" + sha;
        }
        answered.push_back(std::move(element));
      }
    }
    return FakeAccountService::json(200, {{"items", std::move(answered)}});
  });
  service_.on("POST", "/api/v1/desktop/source-avatars/complete", [this](const FakeAccountService::Request&) {
    return FakeAccountService::json(source_complete_status, {{"ok", source_complete_status == 200}});
  });
  service_.on("POST", "/api/v1/desktop/person-photo/complete", [this](const FakeAccountService::Request&) {
    return FakeAccountService::json(complete_status, {{"ok", complete_status == 200}});
  });
  serve_mirror();
}

void FakeAvatarService::serve_mirror() {
  service_.on("GET", "/api/v1/social/mirror/status", [this](const FakeAccountService::Request&) {
    return FakeAccountService::json(200, mirror_status);
  });
  service_.on("POST", "/api/v1/social/mirror/items", [this](const FakeAccountService::Request& request) {
    if (items_status != 0) return FakeAccountService::json(items_status, {{"error", "refused"}});
    Json body = Json::parse(request.body, nullptr, false);
    Json answered = Json::array();
    std::lock_guard guard(lock_);
    if (body.is_object() && body["items"].is_array()) {
      for (const Json& item : body["items"]) {
        declared_.push_back(item);
        const std::string id = item.value("externalId", "");
        Json uploads = Json::array();
        for (const Json& media : item.value("media", Json::array())) {
          const std::string token = id + "-" + std::to_string(media.value("position", 0)) + "-" +
                                    media.value("mediaKind", "");
          uploads.push_back({{"mediaKind", media["mediaKind"]}, {"position", media["position"]},
                             {"mime", media["mime"]}, {"signedUrl", service_.issuer() + kUploadPath + "?token=" + token}});
        }
        answered.push_back({{"externalId", id}, {"itemId", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
                            {"uploads", std::move(uploads)}});
      }
    }
    return FakeAccountService::json(200, {{"items", std::move(answered)}});
  });
  service_.on("POST", "/api/v1/social/mirror/media/complete", [this](const FakeAccountService::Request&) {
    if (complete_mirror_status != 0) return FakeAccountService::json(complete_mirror_status, {{"error", "refused"}});
    return FakeAccountService::json(200, {{"status", "ready"}});
  });
  service_.on("DELETE", "/api/v1/social/mirror", [this](const FakeAccountService::Request&) {
    FakeAccountService::Response answer =
        purge_status != 0 ? FakeAccountService::json(purge_status, {{"error", "refused"}})
                          : FakeAccountService::json(200, {{"ok", purge_ok.load()}});
    std::lock_guard guard(lock_);
    if (++purges_ == 1) answer.delay = first_purge_delay;
    return answer;
  });
}

std::vector<Json> FakeAvatarService::declared() {
  std::lock_guard guard(lock_);
  return declared_;
}

std::size_t FakeAvatarService::puts_after_purge() {
  std::lock_guard guard(lock_);
  return puts_after_purge_;
}

std::vector<std::string> FakeAvatarService::puts() {
  std::lock_guard guard(lock_);
  return put_log_;
}

std::string FakeAvatarService::storage_host() const { return "127.0.0.1:" + std::to_string(service_.port()); }

void FakeAvatarService::serve_relationships() {
  service_.on("POST", kRelationshipsPath, [this](const FakeAccountService::Request& request) {
    if (relationships_status != 0) return FakeAccountService::json(relationships_status, {{"error", "refused"}});
    Json body = Json::parse(request.body, nullptr, false);
    std::lock_guard guard(lock_);
    if (body.is_object() && body.contains("changes") && body["changes"].is_array()) {
      relationship_changes_ += body["changes"].size();
      return FakeAccountService::json(200, {{"ok", true}, {"changes", body["changes"].size()}});
    }
    if (!body.is_object() || !body.contains("snapshot") || !body["snapshot"].is_object()) {
      return FakeAccountService::json(400, {{"error", "invalid"}});
    }
    const Json& snapshot = body["snapshot"];
    auto& held = relationship_people_[snapshot.value("kind", "")];
    if (snapshot.value("offset", 0) == 0) held.clear();
    for (const Json& person : snapshot.value("people", Json::array())) held.insert(person.value("accountId", ""));
    if (snapshot.value("final", false)) return FakeAccountService::json(200, {{"snapshot", "complete"}, {"total", held.size()}});
    return FakeAccountService::json(200, {{"snapshot", "stored"}, {"total", held.size()}});
  });
  service_.on("DELETE", kRelationshipsPath, [this](const FakeAccountService::Request&) {
    if (relationships_purge_status != 0) return FakeAccountService::json(relationships_purge_status, {{"error", "refused"}});
    std::lock_guard guard(lock_);
    const bool held = !relationship_people_.empty() || !profile_people_.empty() || relationship_changes_ != 0;
    relationship_people_.clear();
    profile_people_.clear();
    relationship_changes_ = 0;
    if (!held) return FakeAccountService::json(404, {{"error", "nothing synced"}});
    return FakeAccountService::json(200, {{"ok", true}});
  });
  service_.on("POST", kProfilePeoplePath, [this](const FakeAccountService::Request& request) {
    if (profile_people_status != 0) return FakeAccountService::json(profile_people_status, {{"error", "refused"}});
    Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) return FakeAccountService::json(400, {{"error", "invalid"}});
    std::lock_guard guard(lock_);
    auto& held = profile_people_[body.value("username", "") + ":" + body.value("list", "")];
    if (body.value("offset", 0) == 0) held.clear();
    for (const Json& person : body.value("people", Json::array())) held.insert(person.value("accountId", ""));
    return FakeAccountService::json(200, {{"list", body.value("final", false) ? "complete" : "stored"}});
  });
}

std::size_t FakeAvatarService::people_held(const std::string& list) {
  std::lock_guard guard(lock_);
  auto found = relationship_people_.find(list);
  return found == relationship_people_.end() ? 0 : found->second.size();
}

std::uint64_t FakeAvatarService::changes_held() {
  std::lock_guard guard(lock_);
  return relationship_changes_;
}

void FakeAvatarService::hold(const std::string& sha256) {
  std::lock_guard guard(lock_);
  held_.insert(sha256);
}

}  // namespace ostrel::testing
