// The updater component: what the update task and the install command ask
// of the platform. It reads the update feed, downloads the archive it names
// and hands its bytes over only once the signature verified against the
// configured public key, installs an archive over the installed application
// and restarts the program into it.
//
// `check`, `download` and `install` block; callers run them on the blocking
// pool. The program's component is `FeedUpdater`; tests put their own in
// its place with `use_updater`.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "desktop/app/app_handle.h"
#include "desktop/updates/update_state.h"

namespace ostrel::app_update {

class Updater {
 public:
  virtual ~Updater() = default;

  // The feed's release when it is newer than the running version, nothing
  // when it is not, or the reason the feed could not be read.
  virtual std::expected<std::optional<PendingUpdate>, std::string> check() = 0;

  // The archive of `update`, whose signature has verified; otherwise why not.
  virtual std::expected<Bytes, std::string> download(const PendingUpdate& update) = 0;

  // Replaces the installed application with the archive's content. When it
  // fails, the installed application is unchanged.
  virtual std::expected<void, std::string> install(const PendingUpdate& update, ByteView archive) = 0;

  // Ends this program and starts the installed one in its place.
  virtual void restart() = 0;
};

using UpdaterFactory = std::function<std::expected<std::shared_ptr<Updater>, std::string>(const app::AppHandle&)>;

// Builds the updater from the application's configuration; fails with the
// reason when it cannot be built.
std::expected<std::shared_ptr<Updater>, std::string> build_updater(const app::AppHandle& app);

// Puts another factory in place of `build_updater` (none: back to it).
void use_updater(UpdaterFactory factory);

// The updater of this cycle or call, from the factory in use.
std::expected<std::shared_ptr<Updater>, std::string> make_updater(const app::AppHandle& app);

}  // namespace ostrel::app_update
