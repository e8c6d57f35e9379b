// ostrel-desktop-harness: the desktop back end with the in-memory shell,
// driven by JSON lines, for integration tests. Never shipped.
//
//   ostrel-desktop-harness --data-dir DIR [--home DIR] [--account-service URL]
//                          [--keyring memory] [--resource-dir DIR] [--browser follow|hold|fail]
//                          [--ollama URL] [--ollama-wait-ms N] [--mercury URL] [--interaction-sync-start-ms N]
//                          [--contacts-book FILE] [--storage-host HOST:PORT] [--photo-library DIR]
//                          [--media-connect-to HOST:PORT] [--media-ca-file FILE]
//
// Each input line {"label": "main", "command": NAME, "args": {...}} (label
// defaults to "main", args to {}; an optional "url" sets the calling page's
// address) is answered by one line {"ok": RESULT} or {"error": TEXT}; a
// media command's raw bytes come as {"bytes": BASE64}. Commands are answered
// one after another, in input order. Events emitted meanwhile come out as
// {"event": NAME, "payload": ...} lines, with "target" when sent to one
// window. The harness ends at the end of its input, after every command has
// answered. As in the program, the cache folder is the one under HOME (or
// XDG_CACHE_HOME).
//
// A line {"access": {"source": S, "mode": M}} records the owner's access
// mode of a message source ("off", "read_only" or "interact") as the
// settings screen does: for Messages and WhatsApp through
// `messaging_set_access`, which moves the access generation when the mode
// changed (answered {"ok": null}).
//
// With `--keyring memory` secrets live in the harness's memory instead of
// the desktop keyring, and a line {"keyring": {"service": S, "account": A,
// "secret": TEXT}} stores one (answered {"ok": null}), so a test can sign
// an owner in without the account service.
//
// `--ollama` points `list_ollama_models` at a stand-in Ollama server on this
// computer, and `--ollama-wait-ms` shortens its time limit.
//
// `--mercury` points the Mercury commands at a stand-in bank API on this
// computer.
//
// `--interaction-sync-start-ms` shortens the interaction sync's wait before
// its first pass.
//
// With `--browser` addresses the program opens go to a stand-in browser that
// follows them into the program's loopback callback (follow), only records
// them (hold) or refuses to open them (fail); each opened address comes out
// as {"opened": URL}, and a line {"browser": MODE} changes the mode. A
// command line with an "id" is not waited for: its answer comes out when it
// is ready, as {"id": ID, "ok"|"error": ...}, so that a test can cancel a
// command that waits.
//
// With `--opener desktop` addresses the program opens go to the desktop's
// own handlers through GIO, as in the program (the test sets the XDG folders
// that name them).
//
// With `--terminal record` a launcher the program opens in the terminal
// comes out as {"terminal": PATH} instead of opening a window; with
// `--terminal fail` the terminal cannot be opened. Without it the program
// has no terminal. `--probe-limit-ms N` shortens the time limit of the
// runtimes' sign-in status commands.
//
// Automatic replies: a line {"clock": {"now": N, "minute": M}} fixes the
// clock of automatic replies (null: the system clock again); {"menu": ID}
// chooses a menu-bar entry (answered {"ok": true} when it exists); and
// {"notification": {"item": ID, "action": "cancel" | "review"}} answers an
// auto-reply notification as the owner would (answered {"ok": null}).
//
// `--systemctl PATH` puts a stand-in systemctl behind the overnight schedule:
// saving the schedule writes the timer's units into the systemd user folder
// under HOME (or XDG_CONFIG_HOME) and asks the stand-in to take them.
//
// With `--device-state FILE` the photo index's run and the search model's
// download read the computer's conditions and network state from FILE,
// "<conditions> <network>", again at each step.
//
// With `--notifications record` system notifications go to a stand-in
// service: each shown one comes out as {"notified": {"id": REQUEST,
// "category": C, "title": T, "body": B}} (category null for a plain one),
// each withdrawn one as {"withdrawn": REQUEST}.
//
// `--apple-events sent|refused|garbage|hang` puts a scripted Messages
// automation behind iMessage sends: each run comes out as {"apple_event":
// {"chatGuid": G, "text": T}}, a sent text is added to the chat.db under the
// home folder, and a line {"apple_events": MODE} changes the mode (a
// hanging run ends when the harness does). `--message-waits-ms N` sets
// every wait of a send (iMessage, helpers, Instagram) to N ms. A line
// {"message_clock": SECONDS} fixes the clock that stamps prepared messages
// and claims ({"message_clock": null}: the system clock again).
//
// The message archive's cloud archive is scripted by lines: {"archive_driver":
// {"generations": {SOURCE: N, ...} | null, "upload": OUTCOME}} puts in a
// Driver whose server holds those consent generations (null: it cannot be
// reached) and which settles every uploaded row as OUTCOME ("synced",
// "dropped", "kept": none settled, or a run error code that fails the
// batch); answered {"ok": null}. {"archive_driver": "account"} puts in the
// Driver that speaks to the account service the harness is pointed at, under
// the messages grant; a pass then answers no uploads, the service holds
// them. A line {"archive_pass": {}} runs one archive pass and answers
// {"ok": {"uploads": [...]}}, the batches the Driver was handed since the
// previous archive line (source, accountKey, generation and each row's
// rowKey, kind and text; none before an archive_driver line, when the
// program's own Driver answers); {"archive_pass": {"await": true}} instead
// waits (at most 10 s) for a pass of the archive's own task that began after
// the previous archive line.

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "core/base64.h"
#include "core/json.h"
#include "desktop/account/account_state.h"
#include "desktop/account/source_access.h"
#include "desktop/account/message_state.h"
#include "desktop/app/overnight_state.h"
#include "desktop/assistant/overnight/run_services.h"
#include "desktop/replies/message_actions/access_modes.h"
#include "desktop/startup/entry.h"
#include "desktop/app/terminal_opener.h"
#include "desktop/replies/auto_reply/clock.h"
#include "desktop/shell/gtk/gio_link_opener.h"
#include "desktop/shell/notify.h"
#include "desktop/sources/photos/device_readings.h"
#include "desktop/sources/message_archive/account_driver.h"
#include "desktop/sources/message_archive/archive_commands.h"
#include "desktop/sources/message_archive/archive_state.h"
#include "runtime-connections/limits.h"
#include "testing/browser_opener.h"
#include "testing/fake_shell.h"
#include "testing/memory_secrets.h"
#include "testing/scripted_apple_events.h"
#include "desktop/replies/message_actions/roads.h"

namespace {

using ostrel::json::Json;

constexpr char kUsage[] =
    "usage: ostrel-desktop-harness --data-dir DIR [--home DIR] [--account-service URL] [--keyring memory] "
    "[--resource-dir DIR] [--browser follow|hold|fail] [--opener desktop] [--terminal record|fail] [--probe-limit-ms N]\n"
    "[--ollama URL] [--ollama-wait-ms N] [--node-distribution URL] [--npm-registry URL] [--node-sha256 HEX]\n"
    "[--interaction-sync-start-ms N] [--contacts-book FILE] [--storage-host HOST:PORT] [--photo-library DIR]\n"
    "  [--media-connect-to HOST:PORT] [--media-ca-file FILE]\n"
    "[--text-embedding-model DIR] [--text-embedding-model-host URL]\n"
    "[--apple-events sent|refused|garbage|hang] [--message-waits-ms N] [--notifications record]\n"
    "[--device-state FILE] [--systemctl PATH]\n";

std::shared_ptr<ostrel::testing::MemorySecrets> memory_keyring;
ostrel::app::AppHandle application;
std::shared_ptr<ostrel::testing::BrowserOpener> browser;
std::shared_ptr<ostrel::testing::ScriptedAppleEvents> apple_events;
std::optional<std::chrono::milliseconds> message_waits;
std::optional<std::filesystem::path> systemctl;
std::atomic<std::int64_t> message_clock{0};  // 0: the system clock

std::optional<ostrel::testing::BrowserOpener::Mode> browser_mode(const std::string& name) {
  using Mode = ostrel::testing::BrowserOpener::Mode;
  if (name == "follow") return Mode::Follow;
  if (name == "hold") return Mode::Hold;
  if (name == "fail") return Mode::Fail;
  return std::nullopt;
}

std::mutex output_lock;

void write_line(const Json& value) {
  std::string line = ostrel::json::dump(value) + "\n";
  std::lock_guard guard(output_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The terminal of `--terminal`: tells of each launcher, or refuses.
class RecordedTerminal : public ostrel::app::TerminalOpener {
 public:
  explicit RecordedTerminal(bool fail) : fail_(fail) {}
  std::expected<void, std::string> open(const std::filesystem::path& launcher) override {
    if (fail_) return std::unexpected(std::string("the terminal is refused"));
    write_line({{"terminal", launcher.string()}});
    return {};
  }

 private:
  bool fail_;
};

// The notification service of `--notifications record`: tells of each.
class RecordedNotifier : public ostrel::notify::Notifier {
 public:
  bool install(Response) override { return true; }
  bool post(const ostrel::notify::Request& request) override {
    write_line({{"notified",
                 {{"id", request.identifier},
                  {"category", request.category ? Json(*request.category) : Json()},
                  {"title", request.title},
                  {"body", request.body}}}});
    return true;
  }
  void withdraw(const std::string& request) override { write_line({{"withdrawn", request}}); }
};

// The cloud archive of `archive_driver` lines.
class ScriptedArchive : public ostrel::message_archive::Driver {
 public:
  ScriptedArchive(std::optional<ostrel::message_archive::ServerStatus> server, std::string upload)
      : server_(std::move(server)), upload_(std::move(upload)) {}

  ostrel::message_archive::Outcome<ostrel::message_archive::ServerStatus> server_status(const std::string&) override {
    std::lock_guard guard(lock_);
    ++asked_;
    changed_.notify_all();
    if (!server_) co_return std::unexpected(std::string(ostrel::message_archive::kServerUnavailable));
    co_return *server_;
  }

  ostrel::message_archive::Outcome<ostrel::message_archive::UploadResult> upload(
      const std::string&, const ostrel::message_archive::UploadBatch& batch) override {
    std::lock_guard guard(lock_);
    Json rows = Json::array();
    ostrel::message_archive::UploadResult result;
    for (const auto& item : batch.rows) {
      const Json& row = item.row;
      rows.push_back({{"rowKey", row.value("rowKey", Json())}, {"kind", row.value("kind", Json())},
                      {"text", row.value("text", Json())}});
      if (upload_ == "synced") result.synced.push_back(row.value("rowKey", std::string()));
      if (upload_ == "dropped") result.dropped.push_back(row.value("rowKey", std::string()));
    }
    uploads_.push_back({{"source", batch.source}, {"accountKey", batch.account_key},
                        {"generation", batch.generation}, {"rows", std::move(rows)}});
    if (upload_ != "synced" && upload_ != "dropped" && upload_ != "kept") co_return std::unexpected(upload_);
    co_return result;
  }

  ostrel::message_archive::Outcome<void> relink(const std::string&, const std::string&, const Json&) override {
    co_return ostrel::message_archive::succeeded();
  }
  ostrel::message_archive::Outcome<void> purge(const std::string&, const std::string&) override {
    co_return ostrel::message_archive::succeeded();
  }

  // The batches handed over since the last call; the status asks counted so far.
  std::pair<Json, int> take() {
    std::lock_guard guard(lock_);
    Json taken = std::exchange(uploads_, Json::array());
    return {std::move(taken), asked_};
  }

  // Waits until the server was asked more than `seen` times.
  bool wait_asked(int seen, std::chrono::seconds limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return asked_ > seen; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<ostrel::message_archive::ServerStatus> server_;
  std::string upload_;
  Json uploads_ = Json::array();
  int asked_ = 0;
};

std::shared_ptr<ScriptedArchive> scripted_archive;
int archive_asked = 0;

// Runs `task` on the program's runtime and waits for it: whether it ended
// without an exception.
bool run_on_runtime(boost::asio::awaitable<void> task) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  auto body = [](boost::asio::awaitable<void> inner, std::shared_ptr<std::promise<void>> done) -> boost::asio::awaitable<void> {
    try {
      co_await std::move(inner);
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
      throw;
    }
  };
  application.runtime().spawn(body(std::move(task), done));
  try {
    finished.get();
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> archive_line(const Json& request) {
  using namespace ostrel::message_archive;
  auto& state = application.state<MessageArchiveState>();
  if (request.contains("archive_driver") && request["archive_driver"] == "account") {
    scripted_archive.reset();
    std::lock_guard guard(state.driver.lock);
    state.driver.value = account_driver(application);
    return std::nullopt;
  }
  if (request.contains("archive_driver")) {
    const Json& item = request["archive_driver"];
    const Json generations = item.is_object() ? item.value("generations", Json()) : Json();
    const Json upload = item.is_object() ? item.value("upload", Json("synced")) : Json();
    if (!upload.is_string() || !(generations.is_null() || generations.is_object())) {
      return "the archive_driver line needs generations (an object or null) and an upload outcome";
    }
    std::optional<ServerStatus> server;
    if (generations.is_object()) {
      server.emplace();
      for (const auto& [source, generation] : generations.items()) {
        if (!generation.is_number_integer()) return "a consent generation is a whole number";
        server->generations[source] = generation.get<std::int64_t>();
      }
    }
    auto made = std::make_shared<ScriptedArchive>(std::move(server), upload.get<std::string>());
    archive_asked = 0;
    scripted_archive = made;
    std::lock_guard guard(state.driver.lock);
    state.driver.value = made;
    return std::nullopt;
  }
  const Json& item = request["archive_pass"];
  if (!scripted_archive) {
    // The program's own Driver or the account's: nothing is handed over here.
    if (!run_on_runtime(run_pass(application))) return "the archive pass failed";
    write_line({{"ok", {{"uploads", Json::array()}}}});
    return std::nullopt;
  }
  if (item.is_object() && item.value("await", false)) {
    if (!scripted_archive->wait_asked(archive_asked, std::chrono::seconds(10))) return "no archive pass began";
    // The pass holds the archive's lock until it has finished.
    run_on_runtime([](MessageArchiveState& s) -> boost::asio::awaitable<void> {
      auto held = co_await s.lock.lock();
    }(state));
  } else if (!run_on_runtime(run_pass(application))) {
    return "the archive pass failed";
  }
  auto [uploads, asked] = scripted_archive->take();
  archive_asked = asked;
  write_line({{"ok", {{"uploads", std::move(uploads)}}}});
  return std::nullopt;
}

// The account service must be on this computer.
bool loopback_service(const std::string& url) {
  for (const char* prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

void write_reply(const ostrel::app::CommandReply& reply, const std::optional<Json>& id) {
  Json line;
  if (!reply) {
    line = {{"error", reply.error()}};
  } else if (auto* bytes = std::get_if<ostrel::Bytes>(&*reply)) {
    line = {{"bytes", ostrel::base64::encode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))}};
  } else {
    line = {{"ok", std::get<Json>(*reply)}};
  }
  if (id) line["id"] = *id;
  write_line(line);
}

void serve_input(ostrel::testing::FakeShell& shell) {
  std::string line;
  std::vector<std::thread> waiting;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto request = ostrel::json::parse_strict(line);
    if (request && request->is_object() && request->contains("browser")) {
      const Json& mode = (*request)["browser"];
      auto chosen = mode.is_string() ? browser_mode(mode.get<std::string>()) : std::nullopt;
      if (!browser || !chosen) {
        write_line({{"error", "the browser line needs --browser and a mode: follow, hold or fail"}});
        continue;
      }
      browser->set_mode(*chosen);
      write_line({{"ok", nullptr}});
      continue;
    }
    if (request && request->is_object() && request->contains("keyring")) {
      const Json& item = (*request)["keyring"];
      if (!memory_keyring || !item.is_object() || !item.value("service", Json()).is_string() ||
          !item.value("account", Json()).is_string() || !item.value("secret", Json()).is_string()) {
        write_line({{"error", "the keyring line needs --keyring memory, a service, an account and a secret"}});
        continue;
      }
      memory_keyring->put(item["service"], item["account"], item["secret"].get<std::string>());
      // A secret stored behind the program's back is read again, even when a
      // background task already found its slot empty.
      {
        auto& account = application.state<ostrel::ostrel_account::AccountState>();
        std::lock_guard lock(account.cache_lock);
        account.sessions.forget(item["account"].get<std::string>());
      }
      write_line({{"ok", nullptr}});
      continue;
    }
    if (request && request->is_object() && request->contains("apple_events")) {
      const Json& mode = (*request)["apple_events"];
      auto chosen = mode.is_string() ? ostrel::testing::ScriptedAppleEvents::mode_named(mode.get<std::string>())
                                     : std::nullopt;
      if (!apple_events || !chosen) {
        write_line({{"error", "the apple_events line needs --apple-events and a mode: sent, refused, garbage or hang"}});
        continue;
      }
      apple_events->set_mode(*chosen);
      write_line({{"ok", nullptr}});
      continue;
    }
    if (request && request->is_object() && request->contains("message_clock")) {
      const Json& at = (*request)["message_clock"];
      if (!at.is_null() && !(at.is_number_integer() && at.get<std::int64_t>() > 0)) {
        write_line({{"error", "the message_clock line needs whole seconds above 0, or null"}});
        continue;
      }
      message_clock.store(at.is_null() ? 0 : at.get<std::int64_t>());
      write_line({{"ok", nullptr}});
      continue;
    }
    if (request && request->is_object() && request->contains("access")) {
      const Json& item = (*request)["access"];
      if (!item.is_object() || !item.value("source", Json()).is_string() || !item.value("mode", Json()).is_string()) {
        write_line({{"error", "the access line needs a source and a mode"}});
        continue;
      }
      std::string source = item["source"], mode = item["mode"];
      if (source == "messages" || source == "whatsapp") {
        ostrel::message_actions::messaging_set_access(application, source, mode);
      } else {
        application.state<ostrel::source_access::SourceAccess>().set_mode(source, mode);
      }
      write_line({{"ok", nullptr}});
      continue;
    }
    if (request && request->is_object() && request->contains("clock")) {
      const Json& item = (*request)["clock"];
      if (item.is_null()) {
        ostrel::auto_reply::set_clock(std::nullopt);
      } else if (item.is_object() && item.value("now", Json()).is_number_integer() &&
                 item.value("minute", Json()).is_number_integer()) {
        ostrel::auto_reply::set_clock(
            ostrel::auto_reply::Clock{item["now"].get<std::int64_t>(), item["minute"].get<std::int64_t>()});
      } else {
        write_line({{"error", "the clock line needs now and minute as integers, or null"}});
        continue;
      }
      write_line({{"ok", nullptr}});
      continue;
    }
    if (request && request->is_object() && request->contains("menu")) {
      const Json& id = (*request)["menu"];
      if (!id.is_string()) {
        write_line({{"error", "the menu line needs an entry id"}});
        continue;
      }
      write_line({{"ok", shell.menu_bar.choose(id.get<std::string>())}});
      continue;
    }
    if (request && request->is_object() && request->contains("notification")) {
      const Json& item = (*request)["notification"];
      if (!item.is_object() || !item.value("item", Json()).is_string() || !item.value("action", Json()).is_string()) {
        write_line({{"error", "the notification line needs an item and an action"}});
        continue;
      }
      ostrel::notify::on_action(item["action"].get<std::string>(), item["item"].get<std::string>());
      write_line({{"ok", nullptr}});
      continue;
    }
    if (request && request->is_object() && (request->contains("archive_driver") || request->contains("archive_pass"))) {
      if (auto failed = archive_line(*request)) {
        write_line({{"error", *failed}});
      } else if (request->contains("archive_driver")) {
        write_line({{"ok", nullptr}});
      }
      continue;
    }
    if (!request || !request->is_object() || !request->contains("command") || !(*request)["command"].is_string()) {
      write_line({{"error", "the harness line is not a command object"}});
      continue;
    }
    std::string label = request->value("label", std::string("main"));
    Json args = request->contains("args") ? (*request)["args"] : Json::object();
    std::optional<std::string> url = std::string(ostrel::app::kAssetOrigin) + "/index.html";
    if (auto it = request->find("url"); it != request->end()) {
      url = it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    }
    std::string command = (*request)["command"].get<std::string>();
    if (auto id = request->find("id"); id != request->end()) {
      waiting.emplace_back([&shell, label, command, args, url, id = *id] {
        write_reply(shell.call(label, command, args, url), id);
      });
      continue;
    }
    write_reply(shell.call(label, command, std::move(args), url), std::nullopt);
  }
  for (auto& t : waiting) t.join();
  if (browser) browser->wait();
  shell.request_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries only answer and event lines.
  spdlog::set_default_logger(spdlog::stderr_color_mt("ostrel"));
  ostrel::app::EntryParts parts;
  std::optional<ostrel::testing::ScriptedAppleEvents::Mode> apple_mode;
  parts.register_commands = ostrel::app::register_all_commands;
  parts.single_instance = false;
  parts.assembled = [](const ostrel::app::AppHandle& app) {
    application = app;
    auto roads = ostrel::message_actions::program_roads();
    roads.now = [system = roads.now] {
      std::int64_t fixed = message_clock.load();
      return fixed > 0 ? fixed : system();
    };
    if (apple_events) roads.imessage = std::make_shared<ostrel::imessage_send::Sender>(apple_events);
    if (message_waits) roads.limits.imessage = roads.limits.helper_reply = roads.limits.instagram = *message_waits;
    ostrel::message_actions::set_roads(app, std::move(roads));
    if (systemctl) {
      auto& state = app.state<ostrel::overnight::OvernightState>();
      auto services = std::make_shared<ostrel::overnight::RunServices>(ostrel::overnight::services(app));
      services->limits.systemctl = *systemctl;
      state.services = std::move(services);
    }
  };
  if (const char* home = std::getenv("HOME")) parts.options.home = home;
  parts.options.cache_dir = ostrel::app::default_cache_dir();
  parts.options.config_dir = ostrel::app::default_config_dir();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    std::string value = argv[++i];
    if (arg == "--data-dir") {
      parts.options.data_dir = value;
    } else if (arg == "--home") {
      parts.options.home = value;
    } else if (arg == "--contacts-book") {
      parts.options.contacts_book = value;
    } else if (arg == "--storage-host") {
      parts.options.storage_host = value;
    } else if (arg == "--media-connect-to") {
      parts.options.media_connect_to = value;
    } else if (arg == "--media-ca-file") {
      parts.options.media_ca_file = value;
    } else if (arg == "--photo-library") {
      parts.options.photo_library = value;
    } else if (arg == "--text-embedding-model") {
      parts.options.text_embedding_model = value;
    } else if (arg == "--text-embedding-model-host" && loopback_service(value)) {
      parts.options.text_embedding_model_host = value;
    } else if (arg == "--account-service") {
      if (!loopback_service(value)) {
        std::fputs("the account service must be on 127.0.0.1, localhost or [::1]\n", stderr);
        return 2;
      }
      parts.options.account_service = value;
    } else if (arg == "--keyring" && value == "memory") {
      memory_keyring = std::make_shared<ostrel::testing::MemorySecrets>();
      parts.options.secrets = memory_keyring;
    } else if (arg == "--node-distribution" || arg == "--npm-registry") {
      if (!loopback_service(value)) {
        std::fputs("the download stand-ins must be on 127.0.0.1, localhost or [::1]\n", stderr);
        return 2;
      }
      (arg == "--npm-registry" ? parts.options.npm_registry : parts.options.node_distribution) = value;
    } else if (arg == "--node-sha256") {
      parts.options.node_archive_sha256 = value;
    } else if (arg == "--resource-dir") {
      parts.options.resource_dir = value;
    } else if (arg == "--terminal" && (value == "record" || value == "fail")) {
      parts.options.terminal_opener = std::make_shared<RecordedTerminal>(value == "fail");
    } else if (arg == "--probe-limit-ms" && !value.empty() &&
               value.find_first_not_of("0123456789") == std::string::npos && value.size() < 9) {
      auto limits = ostrel::runtimes::limits();
      limits.status_probe = std::chrono::milliseconds(std::stol(value));
      ostrel::runtimes::set_limits(limits);
    } else if (arg == "--ollama" && loopback_service(value)) {
      parts.options.ollama_address = value;
    } else if (arg == "--mercury" && loopback_service(value)) {
      parts.options.mercury_base = value;
    } else if (arg == "--ollama-wait-ms" && !value.empty() && value.size() <= 6 &&
               value.find_first_not_of("0123456789") == std::string::npos) {
      parts.options.local_waits.ollama_models = std::chrono::milliseconds(std::stoi(value));
    } else if (arg == "--interaction-sync-start-ms" && !value.empty() && value.size() <= 6 &&
               value.find_first_not_of("0123456789") == std::string::npos) {
      parts.options.interaction_sync_start = std::chrono::milliseconds(std::stoi(value));
    } else if (arg == "--apple-events" && ostrel::testing::ScriptedAppleEvents::mode_named(value)) {
      apple_mode = ostrel::testing::ScriptedAppleEvents::mode_named(value);
    } else if (arg == "--message-waits-ms" && !value.empty() && value.size() <= 6 &&
               value.find_first_not_of("0123456789") == std::string::npos) {
      message_waits = std::chrono::milliseconds(std::stoi(value));
    } else if (arg == "--device-state") {
      // The computer's conditions and network state, read from the file at
      // each step: "<conditions> <network>" (the test rewrites it).
      auto read = [file = std::filesystem::path(value)](int which, std::int32_t fallback) {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::int32_t values[2] = {1, 1};
        const char* at = text.data();
        const char* end = text.data() + text.size();
        for (int n = 0; n < 2; ++n) {
          while (at < end && *at == ' ') ++at;
          auto parsed = std::from_chars(at, end, values[n]);
          if (parsed.ec != std::errc()) return fallback;
          at = parsed.ptr;
        }
        return values[which];
      };
      ostrel::photos::use_device_readings({[read] { return read(0, 1); }, [read] { return read(1, 1); }});
    } else if (arg == "--systemctl") {
      systemctl = value;
    } else if (arg == "--notifications" && value == "record") {
      ostrel::notify::use_notifier(std::make_shared<RecordedNotifier>());
    } else if (arg == "--opener" && value == "desktop") {
      parts.options.link_opener = std::make_shared<ostrel::gtk_shell::GioLinkOpener>();
    } else if (arg == "--browser" && browser_mode(value)) {
      browser = std::make_shared<ostrel::testing::BrowserOpener>(*browser_mode(value));
      browser->on_open = [](const std::string& url) { write_line({{"opened", url}}); };
      parts.options.link_opener = browser;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!parts.options.data_dir) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The harness never reaches the real model host: port 0 takes no
  // connection.
  if (!parts.options.text_embedding_model_host) parts.options.text_embedding_model_host = "http://127.0.0.1:0";
  if (apple_mode) {
    std::optional<std::filesystem::path> chat_db;
    if (parts.options.home) chat_db = *parts.options.home / "Library/Messages/chat.db";
    apple_events = std::make_shared<ostrel::testing::ScriptedAppleEvents>(*apple_mode, chat_db);
    apple_events->on_run = [](const std::string& chat, const std::string& text) {
      write_line({{"apple_event", {{"chatGuid", chat}, {"text", text}}}});
    };
  }

  ostrel::testing::FakeShell shell;
  std::thread reader;
  shell.on_event = [](const ostrel::testing::FakeShell::Emitted& e) {
    Json line = {{"event", e.event}, {"payload", e.payload}};
    if (e.target) line["target"] = *e.target;
    write_line(line);
  };
  shell.on_ready = [&reader](ostrel::testing::FakeShell& s) { reader = std::thread(serve_input, std::ref(s)); };
  int status = ostrel::app::run(shell, std::move(parts));
  if (reader.joinable()) reader.join();
  application = {};
  return status;
}
