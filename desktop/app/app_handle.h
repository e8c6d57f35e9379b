// The application handle: what commands, background tasks, the setup step
// and the run-event handler hold to reach the program. Through it they find
// the managed state objects by type, emit events to windows, reach windows
// by label and start tasks on the asynchronous runtime. Copies are cheap and
// share one application.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/app/runtime.h"
#include "desktop/app/shell.h"
#include "desktop/app/state_registry.h"
#include "desktop/app/linear_waits.h"
#include "runtime-connections/local_waits.h"

namespace ostrel::keychain {
class SecretBackend;
}

namespace ostrel::app {

class LinkOpener;
class TerminalOpener;

// Where the program keeps and finds files, and which services it talks to.
struct AppOptions {
  std::vector<std::string> args;                  // command-line arguments after the program name
  std::optional<std::filesystem::path> data_dir;  // the application data folder
  std::optional<std::filesystem::path> home;      // the home folder, for readers of other apps' files
  std::optional<std::string> account_service;     // the account service base address
  // The launcher started that service, the local stand-in, for this data
  // folder, and keeps what it printed in local-account-service/running.
  bool account_service_launched = false;
  std::optional<std::filesystem::path> resource_dir;  // files shipped beside the program
  std::shared_ptr<keychain::SecretBackend> secrets;   // none: the desktop keyring
  std::shared_ptr<LinkOpener> link_opener;            // none: addresses cannot be opened
  std::optional<std::filesystem::path> cache_dir;     // the application cache folder
  std::optional<std::filesystem::path> config_dir;    // the application configuration folder
  // Updates: the feed address and the minisign key that signs the archives
  // (none: updates cannot be checked), and the installed application's
  // folder that an update replaces (none: updates cannot be installed).
  std::optional<std::string> update_feed;
  std::optional<std::string> updater_public_key;
  std::optional<std::filesystem::path> install_dir;
  std::shared_ptr<TerminalOpener> terminal_opener;    // none: launchers cannot be opened
  // Local model servers: the Ollama address that `list_ollama_models` asks
  // (none: Ollama's default address) and the waits of their client.
  std::optional<std::string> ollama_address;
  runtimes::local::LocalWaits local_waits;
  // The assistant install: the Node.js distribution server, the npm
  // registry and the digest of the Node.js archive (none: the built-in ones).
  std::optional<std::string> node_distribution;
  std::optional<std::string> npm_registry;
  std::optional<std::string> node_archive_sha256;
  // Linear: the host of its tool server endpoint, the only host whose
  // authorization page may be opened (none: mcp.linear.app), and the waits
  // of the Linear tool server's worker runs.
  std::optional<std::string> linear_host;
  linear::LinearWaits linear_waits;
  // Mercury: the bank API base address (none: https://api.mercury.com) and
  // the limit of one request.
  std::optional<std::string> mercury_base;
  std::chrono::milliseconds mercury_limit{30'000};
  // Interaction sync: the wait before its first pass, and the account
  // service's own messaging number ("phone:+..."; empty: none), whose
  // conversations never wait for the owner's reply.
  std::chrono::milliseconds interaction_sync_start{20'000};
  std::string reply_service_number;
  // The browser the browser tools drive (none: /usr/bin/chromium).
  std::optional<std::filesystem::path> browser_path;
  // The address book file that stands in for Mac Contacts (none: Contacts
  // is unavailable).
  std::optional<std::filesystem::path> contacts_book;
  // The storage service's "host" or "host:port" that signed upload
  // addresses must name (none: no signed upload address is accepted).
  std::optional<std::string> storage_host;
  // The picture folder that stands in for the photo library (none: the
  // owner's pictures folder).
  std::optional<std::filesystem::path> photo_library;
  // Instagram media: the "host:port" every media address is fetched from
  // instead of its own host (none: its own host), keeping the address and
  // its name for TLS, and the CA file its certificates are checked against
  // (none: the system's).
  std::optional<std::string> media_connect_to;
  std::optional<std::filesystem::path> media_ca_file;
  // The folder index's text-embedding model: a model folder used as it is
  // (none: the one fetched into the cache folder), the base address of the
  // host it is fetched from (none: https://huggingface.co), and the SHA-256
  // of each of its files by name, which the fetched files must have.
  std::optional<std::filesystem::path> text_embedding_model;
  std::optional<std::string> text_embedding_model_host;
  std::map<std::string, std::string> text_embedding_model_digests;
};

// The one application; owned by the entry for the life of the program.
struct AppCore {
  AppCore(Shell& shell, AppOptions options) : shell(shell), options(std::move(options)) {}

  // Ends the application: stops the runtime, which drops the tasks it still
  // held, then destroys the state objects, the newest first. A state object
  // may keep a handle to the application (a callback that reaches it), so
  // the core is freed only once they are gone: whoever owns the core calls
  // this before letting go of it. Nothing may reach a state afterwards.
  // False when the runtime left work running past its wait: the states are
  // then kept, since that work may still reach them, and whoever owns the
  // core keeps it too, until the process ends.
  bool shut_down() {
    if (!runtime.stop()) return false;
    states.clear();
    return true;
  }

  Shell& shell;
  AppOptions options;
  AppContext context;
  // The state objects hold locks bound to the runtime's threads: they go
  // before the runtime does.
  Runtime runtime;
  StateRegistry states;
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  template <typename T>
  T& state() const {
    return core_->states.get<T>();
  }
  template <typename T>
  T* try_state() const {
    return core_->states.try_get<T>();
  }

  // Sends a named event to every window.
  void emit(std::string_view event, const json::Json& payload) const;
  // Sends a named event to one window by label.
  void emit_to(std::string_view label, std::string_view event, const json::Json& payload) const;

  // Opens an address with the system's default handler.
  std::expected<void, std::string> open_link(std::string_view url) const;

  // The folder the shipped files are found under: the configured one, else
  // the installed program's own folder; nothing when neither is known.
  std::optional<std::filesystem::path> resource_folder() const;

  Shell& shell() const { return core_->shell; }
  Runtime& runtime() const { return core_->runtime; }
  const AppOptions& options() const { return core_->options; }
  const AppContext& context() const { return core_->context; }
  StateRegistry& states() const { return core_->states; }

  // The application without keeping it, for a process-wide holder: the
  // application still ends with its run, and the holder then finds nothing.
  std::weak_ptr<AppCore> weak() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace ostrel::app
