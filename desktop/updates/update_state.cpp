#include "desktop/updates/update_state.h"

#include <utility>

namespace ostrel::app_update {

json::Json to_json(const UpdateNotice& notice) {
  json::Json out = json::Json::object();
  out["version"] = notice.version;
  out["currentVersion"] = notice.current_version;
  out["notes"] = notice.notes ? json::Json(*notice.notes) : json::Json(nullptr);
  out["downloaded"] = notice.downloaded;
  out["error"] = notice.error ? json::Json(*notice.error) : json::Json(nullptr);
  return out;
}

bool should_download(const Slot& slot, std::string_view version) {
  if (slot.installing) return false;
  if (slot.saved && slot.notice && slot.notice->version == version) return false;
  return true;
}

std::optional<SavedArchive> store_check(Slot& slot, PendingUpdate update, std::optional<SavedArchive> saved,
                                        const UpdateNotice& notice) {
  std::optional<SavedArchive> previous = std::exchange(slot.saved, std::nullopt);
  std::optional<SavedArchive> replaced;
  if (previous && (!saved || previous->path != saved->path || previous->digest != saved->digest)) {
    replaced = std::move(previous);
  }
  slot.update = std::move(update);
  slot.saved = std::move(saved);
  slot.notice = notice;
  return replaced;
}

std::expected<InstallStart, std::string> begin_install(Slot& slot, std::string_view version) {
  if (slot.installing) return std::unexpected(std::string(kAlreadyInstallingText));
  if (!slot.update || !slot.notice) return std::unexpected(std::string(kNotReadyText));
  if (slot.notice->version != version) {
    return std::unexpected("Ostrel " + slot.notice->version + " replaced this update. Review the new version first.");
  }
  slot.installing = true;
  return InstallStart{*slot.update, slot.saved};
}

void install_failed(Slot& slot, bool forget_saved, const std::string& message) {
  slot.installing = false;
  if (forget_saved) slot.saved.reset();
  if (slot.notice) {
    slot.notice->downloaded = slot.saved.has_value();
    slot.notice->error = message;
  }
}

}  // namespace ostrel::app_update
