// The program's updater: the configured feed over HTTP, archives verified
// with the configured minisign key, installation over the installed
// application folder, and the restart through the shell.
#include <mutex>

#include "desktop/updates/app_install.h"
#include "desktop/updates/minisign.h"
#include "desktop/updates/update_feed.h"
#include "desktop/updates/update_http.h"
#include "desktop/updates/updater.h"

namespace ostrel::app_update {

namespace {

constexpr std::size_t kMaxFeedBytes = 1'048'576;
constexpr std::size_t kMaxArchiveBytes = 1'073'741'824;
// The feed is small; an archive may take a while on a slow line.
constexpr std::chrono::seconds kFeedWhole{60};
constexpr std::chrono::seconds kArchiveWhole{30 * 60};
constexpr char kFeedAccept[] = "application/json";
constexpr char kArchiveAccept[] = "application/octet-stream";

class FeedUpdater : public Updater {
 public:
  FeedUpdater(app::AppHandle app, std::string feed, minisign::PublicKey key)
      : app_(std::move(app)), feed_(std::move(feed)), key_(key),
        user_agent_("Ostrel-Updater/" + app_.context().version) {}

  std::expected<std::optional<PendingUpdate>, std::string> check() override {
    auto body = fetch({feed_, kFeedAccept, user_agent_, kMaxFeedBytes, kFeedWhole, app_.runtime().stop_test()});
    if (!body) return std::unexpected(body.error());
    std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    return newer_release(text, app_.context().version, kPlatformKey);
  }

  std::expected<Bytes, std::string> download(const PendingUpdate& update) override {
    auto bytes = fetch({update.url, kArchiveAccept, user_agent_, kMaxArchiveBytes, kArchiveWhole, app_.runtime().stop_test()});
    if (!bytes) return std::unexpected(bytes.error());
    if (auto verified = minisign::verify(key_, *bytes, update.signature); !verified) {
      return std::unexpected(verified.error());
    }
    return bytes;
  }

  std::expected<void, std::string> install(const PendingUpdate&, ByteView archive) override {
    const auto& installed = app_.options().install_dir;
    if (!installed) return std::unexpected(std::string("the installed application's folder is unknown"));
    return install_archive(archive, *installed);
  }

  void restart() override {
    // Only reached after `install` succeeded, so the folder is known.
    app_.shell().restart({*app_.options().install_dir / kProgramInApp, app_.options().args});
  }

 private:
  app::AppHandle app_;
  std::string feed_;
  minisign::PublicKey key_;
  std::string user_agent_;
};

std::mutex factory_lock;
UpdaterFactory factory;

}  // namespace

std::expected<std::shared_ptr<Updater>, std::string> build_updater(const app::AppHandle& app) {
  const auto& options = app.options();
  if (!options.update_feed || options.update_feed->empty()) {
    return std::unexpected(std::string("no update feed is configured"));
  }
  if (!options.updater_public_key || options.updater_public_key->empty()) {
    return std::unexpected(std::string("no updater public key is configured"));
  }
  auto key = minisign::parse_public_key(*options.updater_public_key);
  if (!key) return std::unexpected(key.error());
  return std::make_shared<FeedUpdater>(app, *options.update_feed, *key);
}

void use_updater(UpdaterFactory replacement) {
  std::lock_guard guard(factory_lock);
  factory = std::move(replacement);
}

std::expected<std::shared_ptr<Updater>, std::string> make_updater(const app::AppHandle& app) {
  UpdaterFactory chosen;
  {
    std::lock_guard guard(factory_lock);
    chosen = factory;
  }
  return chosen ? chosen(app) : build_updater(app);
}

}  // namespace ostrel::app_update
