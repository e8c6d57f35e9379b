// The shared state of updating: the version the background check last took
// up, the archive saved for it, the notice the interface was given and
// whether an installation runs.
//
// Every read or change goes through `UpdateState::with`, which holds the
// lock for one step only; no step does file or network work. At most one
// saved archive is known at a time, and whenever a notice is present its
// `downloaded` is true exactly when an archive is saved.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::app_update {

inline constexpr char kAlreadyInstallingText[] = "Ostrel is already installing this update.";
inline constexpr char kNotReadyText[] = "No Ostrel update is ready. Ostrel checks again automatically.";

using Digest = std::array<std::uint8_t, 32>;

// What the update feed offers for this computer, as the updater found it.
struct PendingUpdate {
  std::string version;          // the new version, as the feed names it
  std::string current_version;  // the version now running
  std::optional<std::string> notes;
  std::string url;        // the archive for this platform
  std::string signature;  // its signature as the feed gives it
};

// The record the interface sees, as the event payload and as the status.
struct UpdateNotice {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  bool downloaded = false;
  std::optional<std::string> error;
};

// The five keys, every one present (null for absent notes and error).
json::Json to_json(const UpdateNotice& notice);

// An archive in the updates folder and the digest of its content as it was
// downloaded and verified.
struct SavedArchive {
  std::filesystem::path path;
  Digest digest{};
};

struct Slot {
  std::optional<PendingUpdate> update;
  std::optional<SavedArchive> saved;
  std::optional<UpdateNotice> notice;
  bool installing = false;
};

struct UpdateState {
  template <typename Step>
  auto with(Step&& step) {
    std::lock_guard guard(lock_);
    return step(slot_);
  }

 private:
  std::mutex lock_;
  Slot slot_;
};

// Whether a version found by a check is to be downloaded: not while an
// installation runs, nor when that exact version is already saved.
bool should_download(const Slot& slot, std::string_view version);

// Stores a check result. Gives back the saved archive it replaces (whose
// file the caller deletes), or nothing when there was none or when the new
// record names the same file with the same digest.
std::optional<SavedArchive> store_check(Slot& slot, PendingUpdate update, std::optional<SavedArchive> saved,
                                        const UpdateNotice& notice);

// What an installation works from once it may start.
struct InstallStart {
  PendingUpdate update;
  std::optional<SavedArchive> saved;
};

// Checks that an installation of `version` may start and marks it running;
// fails with the owner's text and leaves the slot unchanged otherwise.
std::expected<InstallStart, std::string> begin_install(Slot& slot, std::string_view version);

// Records a failed installation: no longer installing, the saved archive
// forgotten when asked, and the notice updated to match.
void install_failed(Slot& slot, bool forget_saved, const std::string& message);

}  // namespace ostrel::app_update
