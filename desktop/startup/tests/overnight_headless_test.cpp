// The real `ostrel-desktop --overnight` with no display, as the systemd
// timer starts it, in a home of its own: the keyring is the Secret Service
// of a private D-Bus session (run_with_keyring.sh), the account service is
// the local account service program and the worker is the real one.
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/json.h"
#include "core/process.h"
#include "desktop/account/grants.h"
#include "desktop/account/session.h"
#include "desktop/account/slots.h"
#include "desktop/account/system_keychain.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/startup/single_instance.h"
#include "testing/fake_model_server.h"
#include "testing/harness_lines.h"
#include "testing/local_account_process.h"
#include "testing/setup_skip.h"
#include "testing/stuck_process.h"
#include "testing/temp_folder.h"

namespace ostrel::startup {
namespace {

namespace fs = std::filesystem;
using json::Json;
using ostrel::testing::TempFolder;
using namespace std::chrono_literals;

constexpr char kOwner[] = "local-owner";
constexpr char kStoreKey[] = "0123456789abcdef0123456789abcdef";
constexpr char kRequested[] = "a scheduled overnight run was requested";
constexpr char kNeverStarted[] = "the scheduled overnight run never started";
// How long the running program's loop may take to act on a hand-over, on a
// loaded machine.
constexpr std::chrono::milliseconds kAnswerWithin = app::kEndingWait;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class OvernightHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's data folder is the harness's, so both open one store.
    fs::create_directories(home.path() / "xdg-data");
    if (data_folder_is_real()) {
      fs::create_directories(data_folder());
      fs::permissions(data_folder(), fs::perms::owner_all);
      fs::create_directory_symlink(data_folder(), home.path() / "data");
    } else {
      fs::create_directories(home.path() / "data");
      fs::permissions(home.path() / "data", fs::perms::owner_all);
      fs::create_directory_symlink(home.path() / "data", data_folder());
    }
  }

  // Whether the program's data folder is the folder itself, and the
  // harness's a link to it (the local account service opens its state only
  // on a path without links); else the other way round.
  virtual bool data_folder_is_real() const { return false; }

  fs::path data_folder() const { return home.path() / "xdg-data" / "app.ostrel.desktop"; }

  // `limits`: the overnight runs' test limits, as environment entries.
  process::Child start(std::vector<std::string> limits, const std::string& service_address = "",
                       std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {env_or_empty("OSTREL_BIN_DIR") + "/ostrel-desktop", "--overnight"};
    argv.insert(argv.end(), args.begin(), args.end());
    return start_command(std::move(argv), std::move(limits), service_address);
  }

  // `argv` as the systemd user manager starts it: no display, and no account
  // service named unless `service_address` names one.
  process::Child start_command(std::vector<std::string> argv, std::vector<std::string> limits,
                               const std::string& service_address = "") {
    // No DISPLAY: a scheduled start must not need one.
    std::vector<std::string> environment = {"HOME=" + home.path().string(),
                                            "XDG_DATA_HOME=" + (home.path() / "xdg-data").string(),
                                            "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                            "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
                                            "XDG_RUNTIME_DIR=" + env_or_empty("XDG_RUNTIME_DIR"),
                                            "DBUS_SESSION_BUS_ADDRESS=" + env_or_empty("DBUS_SESSION_BUS_ADDRESS"),
                                            "PATH=/usr/bin:/bin",
                                            "TZ=UTC"};
    if (!service_address.empty()) environment.push_back("OSTREL_ACCOUNT_SERVICE=" + service_address);
    environment.insert(environment.end(), limits.begin(), limits.end());
    auto child = process::Child::spawn({.argv = argv, .environment = environment});
    EXPECT_TRUE(child) << (child ? "" : child.error());
    return std::move(*child);
  }

  // Whether the instance listens for hand-overs, within a generous budget;
  // else what it was doing, and what it wrote.
  ::testing::AssertionResult listening(process::Child& program) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(data_folder() / app::kHandOverSocketFile)) return ::testing::AssertionSuccess();
      // Waiting reads what the program writes meanwhile.
      auto ended = program.wait_until(process::Clock::now() + 25ms);
      if (!ended || ended->has_value()) {
        return ::testing::AssertionFailure() << "the program ended before it listened\n" << program.stderr_text();
      }
    }
    std::string described = ostrel::testing::describe_and_end(program);
    return ::testing::AssertionFailure() << "no hand-over socket within 60 s\n" << described << program.stderr_text();
  }

  TempFolder home{"overnight-headless"};
};

TEST_F(OvernightHeadless, NobodySignedInEndsAtTheGiveUpTimeAndAFragmentLinkCounts) {
  if (env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty()) OSTREL_SKIP_UNLESS_SET_UP() << "no private session bus";
  // A sign-in another test left in the keyring would name an owner.
  keychain::SystemKeychain keyring;
  (void)keyring.remove("app.ostrel.desktop.ostrel-account", "ostrel-user");
  // Each second of the overnight waits lasts 100 ms: the 300 s give-up is 30 s.
  auto program = start({"OSTREL_TEST_OVERNIGHT_WAIT_UNIT_MS=100"});
  ASSERT_TRUE(listening(program));

  // The timer's link with a fragment asks for the run too.
  EXPECT_TRUE(app::hand_over(data_folder(), app::HandOver{{"ostrel://overnight?run=scheduled#from-timer"}}, app::kHandOverWait,
                                 kAnswerWithin));

  auto status = ostrel::testing::wait_or_describe(program, process::Clock::now() + 180s);
  ASSERT_TRUE(status.has_value()) << status.error() << program.stderr_text();
  EXPECT_EQ(*status, 0) << program.stderr_text();
  const std::string log = program.stderr_text();
  EXPECT_EQ(count_of(log, kRequested), 1u) << log;
  EXPECT_EQ(count_of(log, kNeverStarted), 1u) << log;
  EXPECT_FALSE(fs::exists(data_folder() / app::kHandOverSocketFile));
}

// A home signed in to the local account service program, with the
// interactions grant the digest upload uses.
class SignedInOvernight : public OvernightHeadless {
 protected:
  void SetUp() override {
    OvernightHeadless::SetUp();
    if (env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty()) OSTREL_SKIP_UNLESS_SET_UP() << "no private session bus";
    service = ostrel::testing::start_local_account(service_state(), {}, &service_log);
    ASSERT_TRUE(service) << service_log;
    std::string access = ostrel::testing::local_account_sign_in(*service);
    ASSERT_FALSE(access.empty());
    slots.emplace_back("ostrel-user", session_text({"openid", "email", "context.read", "desktop.session", "offline_access"},
                                                   access));
    const std::string scope = "openid email context.write offline_access";
    std::string interactions = ostrel::testing::local_account_grant(*service, scope, "/api/v1");
    ASSERT_FALSE(interactions.empty());
    slots.emplace_back("ostrel-interactions", session_text(ostrel_account::scope_words(scope), interactions));
  }

  // Where the local account service keeps its state.
  virtual fs::path service_state() const { return service_dir.path() / "state"; }

  std::string session_text(const std::vector<std::string>& scopes, const std::string& token) const {
    auto session = ostrel_account::testing::session_for(kOwner, service->address + "/api/v1", scopes,
                                                        ostrel_account::now() + 3000, token, "no-refresh");
    session.user.email = service->email;
    return std::string(ostrel_account::write_session(session).text());
  }

  // The lines that give a harness the same sign-in and store key.
  std::vector<Json> sign_in_lines() const {
    std::vector<Json> lines = {Json{{"keyring",
                                     {{"service", "app.ostrel.desktop.local-replica-key"},
                                      {"account", crypto::sha256_hex(kOwner)},
                                      {"secret", kStoreKey}}}}};
    for (const auto& [slot, secret] : slots) {
      lines.push_back(Json{{"keyring", {{"service", "app.ostrel.desktop.ostrel-account"}, {"account", slot}, {"secret", secret}}}});
    }
    lines.push_back(Json{{"command", "ostrel_account_status"}});
    return lines;
  }

  // The overnight status after `commands`, through a harness with the same
  // sign-in and store key on the same data folder.
  Json status_after(std::vector<Json> commands) {
    ostrel::testing::HarnessLines h(home, service->address, "", harness_args, {"TZ=UTC"});
    std::vector<Json> lines = sign_in_lines();
    for (auto& command : commands) lines.push_back(std::move(command));
    lines.push_back(Json{{"command", "overnight_status"}, {"args", {{"expectedOwner", kOwner}}}});
    auto answers = h.send(lines);
    h.finish();
    EXPECT_EQ(answers.size(), lines.size());
    if (answers.size() != lines.size() || !answers.back().contains("ok")) {
      ADD_FAILURE() << Json(answers);
      return Json::object();
    }
    return answers.back()["ok"];
  }

  // Saves the settings (the save may refuse for want of a systemd user
  // manager: they are kept before the timer is installed); the status.
  Json save_settings(Json update) {
    return status_after({Json{{"command", "overnight_save_settings"},
                              {"args", {{"expectedOwner", kOwner}, {"update", std::move(update)}}}}});
  }

  // The same sign-in and store key where the program keeps them.
  void store_in_keyring() {
    keychain::SystemKeychain keyring;
    auto bytes = [](const std::string& text) {
      return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    const std::string key(kStoreKey);
    ASSERT_EQ(keyring.write("app.ostrel.desktop.local-replica-key", crypto::sha256_hex(kOwner), bytes(key)),
              keychain::kSuccess);
    for (const auto& [slot, secret] : slots) {
      ASSERT_EQ(keyring.write("app.ostrel.desktop.ostrel-account", slot, bytes(secret)), keychain::kSuccess);
    }
  }

  // Runs the scheduled start to its end. The give-up wait stays at its full
  // 300 s, so an end well before it is the end of the run.
  void run_scheduled_start(std::vector<std::string> limits = {}, std::vector<std::string> args = {}) {
    store_in_keyring();
    auto program = start(std::move(limits), service->address, std::move(args));
    run_ends(program);
  }

  void run_ends(process::Child& program) {
    auto status = ostrel::testing::wait_or_describe(program, process::Clock::now() + 240s);
    ASSERT_TRUE(status.has_value()) << status.error() << program.stderr_text();
    EXPECT_EQ(*status, 0) << program.stderr_text();
    EXPECT_EQ(count_of(program.stderr_text(), kNeverStarted), 0u) << program.stderr_text();
  }

  // Settings whose scheduled time is twelve hours away, so that a scheduled
  // start records a skip whatever the machine's clock says.
  void schedule_far_away() {
    Json saved = save_settings({{"enabled", true}, {"hour", (utc_hour() + 12) % 24}, {"minute", 0}, {"catchUpHours", 1}});
    ASSERT_EQ(saved["settings"].value("enabled", false), true) << saved;
    ASSERT_TRUE(saved["runs"].empty()) << saved;
  }

  void expect_one_missed_window() {
    const Json runs = status_after({})["runs"];
    ASSERT_EQ(runs.size(), 1u) << runs;
    EXPECT_EQ(runs[0].value("trigger", ""), "scheduled");
    EXPECT_EQ(runs[0].value("state", ""), "skipped");
    EXPECT_EQ(runs[0].value("reason", Json()), "missed_window");
  }

  static int utc_hour() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc.tm_hour;
  }

  TempFolder service_dir{"overnight-headless-service"};
  std::vector<std::string> harness_args;
  std::string service_log;
  std::optional<ostrel::testing::LocalAccountProcess> service;
  std::vector<std::pair<std::string, std::string>> slots;
};

TEST_F(SignedInOvernight, AScheduledStartOutsideItsWindowRecordsOneSkipAndEnds) {
  ASSERT_NO_FATAL_FAILURE(schedule_far_away());
  // The program takes no test switch from its command line: this one would
  // hold the run back until links that never come.
  run_scheduled_start({}, {"--overnight-owner-after-links=2"});
  expect_one_missed_window();
}

TEST_F(SignedInOvernight, TwoLinksBeforeTheReportStartOneRun) {
  ASSERT_NO_FATAL_FAILURE(schedule_far_away());
  store_in_keyring();
  // The start names its owner (the report) only after the second link.
  auto program = start({"OSTREL_TEST_OVERNIGHT_OWNER_AFTER_LINKS=2"}, service->address);
  ASSERT_TRUE(listening(program));
  for (int link = 0; link < 2; ++link) {
    EXPECT_TRUE(app::hand_over(data_folder(), app::HandOver{{"ostrel://overnight?run=scheduled"}}, app::kHandOverWait,
                                   kAnswerWithin));
  }
  run_ends(program);
  EXPECT_EQ(count_of(program.stderr_text(), kRequested), 2u) << program.stderr_text();
  expect_one_missed_window();
}

TEST_F(SignedInOvernight, AScheduledStartInItsWindowCompletesAndUploadsTheDigest) {
  ostrel::testing::FakeModelServer models;
  models.offer_models({"ostrel-test-model"});
  Json sources = Json::object();
  for (const char* source : {"calendar", "messages", "whatsapp", "gmail", "instagram", "photos"}) sources[source] = false;
  Json saved = save_settings({{"enabled", true},
                              {"hour", utc_hour()},
                              {"minute", 0},
                              {"catchUpHours", 2},
                              {"requirePower", false},
                              {"endpoint", models.address() + "/v1"},
                              {"model", "ostrel-test-model"},
                              {"sources", sources},
                              {"syncDigest", true}});
  ASSERT_EQ(saved["settings"].value("enabled", false), true) << saved;

  // The machine's own load would make the busy gate follow the other tests.
  run_scheduled_start({"OSTREL_TEST_OVERNIGHT_LOAD=0"});

  const Json runs = status_after({})["runs"];
  ASSERT_EQ(runs.size(), 1u) << runs;
  EXPECT_EQ(runs[0].value("trigger", ""), "scheduled");
  EXPECT_EQ(runs[0].value("state", ""), "completed") << runs[0];
  std::string page = ostrel::testing::local_account_call(*service, "GET", "/integrations").text;
  EXPECT_NE(page.find(">1 overnight digests<"), std::string::npos) << page;
}

// What the settings screens send: Settings → Agent runtimes checks the
// custom server the owner typed ("Use address"), and Settings → Ostrel
// Overnight saves the model picked from that server's list, with no address.
Json chosen_server_lines(const ostrel::testing::FakeModelServer& models, Json update) {
  Json check = {{"command", "ostrel_local_models"}, {"args", {{"endpoint", models.address() + "/v1"}}}};
  Json save = {{"command", "overnight_save_settings"}, {"args", {{"expectedOwner", kOwner}, {"update", std::move(update)}}}};
  return Json::array({std::move(check), std::move(save)});
}

Json quiet_sources() {
  Json sources = Json::object();
  for (const char* source : {"calendar", "messages", "whatsapp", "gmail", "instagram", "photos"}) sources[source] = false;
  return sources;
}

// A server on a port of its own, not the default one: both the timer's run
// and "Run now" ask the server the owner chose, as the settings say they do.
TEST_F(SignedInOvernight, AScheduledStartRunsOnTheLocalModelServerTheOwnerChose) {
  ostrel::testing::FakeModelServer models;
  models.offer_models({"ostrel-test-model"});
  Json lines = chosen_server_lines(models, {{"enabled", true},
                                            {"hour", utc_hour()},
                                            {"minute", 0},
                                            {"catchUpHours", 2},
                                            {"requirePower", false},
                                            {"model", "ostrel-test-model"},
                                            {"sources", quiet_sources()},
                                            {"syncDigest", false}});
  Json saved = status_after({lines[0], lines[1]});
  ASSERT_EQ(saved["settings"].value("endpoint", "?"), "") << saved;

  run_scheduled_start({"OSTREL_TEST_OVERNIGHT_LOAD=0"});

  const Json runs = status_after({})["runs"];
  ASSERT_EQ(runs.size(), 1u) << runs;
  EXPECT_EQ(runs[0].value("trigger", ""), "scheduled");
  EXPECT_EQ(runs[0].value("state", ""), "completed") << runs[0];
}

TEST_F(SignedInOvernight, RunNowRunsOnTheLocalModelServerTheOwnerChose) {
  ostrel::testing::FakeModelServer models;
  models.offer_models({"ostrel-test-model"});
  ostrel::testing::HarnessLines h(home, service->address, "", harness_args, {"TZ=UTC"});
  std::vector<Json> lines = sign_in_lines();
  for (auto& line : chosen_server_lines(models, {{"model", "ostrel-test-model"}, {"sources", quiet_sources()}, {"syncDigest", false}})) {
    lines.push_back(line);
  }
  lines.push_back(Json{{"command", "overnight_run_now"}, {"args", {{"expectedOwner", kOwner}}}});
  auto answers = h.send(lines);
  ASSERT_EQ(answers.size(), lines.size());
  ASSERT_TRUE(answers.back().contains("ok")) << Json(answers);

  // The run goes on after its command answered; the owner sees it end.
  Json runs;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = h.send({Json{{"command", "overnight_status"}, {"args", {{"expectedOwner", kOwner}}}}});
    ASSERT_EQ(status.size(), 1u);
    runs = status[0]["ok"]["runs"];
    if (!runs.empty() && runs[0].value("state", "") != "running" && !status[0]["ok"].value("running", false)) break;
    std::this_thread::sleep_for(100ms);
  }
  h.finish();
  ASSERT_EQ(runs.size(), 1u) << runs;
  EXPECT_EQ(runs[0].value("trigger", ""), "manual");
  EXPECT_EQ(runs[0].value("state", ""), "completed") << runs[0];
}

// LM Studio's stand-in at its own port and no server chosen: Settings →
// Agent runtimes shows that server in use, and both "Run now" and the
// timer's start run on it. Only in a network of its own (own_network.sh),
// where the known servers' ports are the test's.
class FoundServerOvernight : public SignedInOvernight {
 protected:
  void SetUp() override {
    if (env_or_empty("OSTREL_OWN_NETWORK") != "1") GTEST_SKIP() << "needs a network of its own (testing/own_network.sh)";
    SignedInOvernight::SetUp();
  }

  // The check Settings → Agent runtimes makes with no address stored, and
  // the Overnight settings it saves with no address.
  Json found_server_lines(Json update) {
    Json check = {{"command", "ostrel_local_models"}, {"args", {{"endpoint", nullptr}}}};
    Json save = {{"command", "overnight_save_settings"}, {"args", {{"expectedOwner", kOwner}, {"update", std::move(update)}}}};
    return Json::array({std::move(check), std::move(save)});
  }

  static constexpr std::uint16_t kLmStudioPort = 1234;
};

// The page's rule for the server in use: the first that runs with models.
void expect_lm_studio_in_use(const Json& check) {
  ASSERT_TRUE(check.contains("ok")) << check;
  std::string first;
  for (const auto& server : check["ok"]) {
    if (server.value("running", false) && !server.value("models", Json::array()).empty()) {
      first = server.value("label", "");
      break;
    }
  }
  EXPECT_EQ(first, "LM Studio") << check;
}

TEST_F(FoundServerOvernight, RunNowRunsOnTheServerFoundInUse) {
  ostrel::testing::FakeModelServer models(kLmStudioPort);
  models.offer_models({"ostrel-test-model"});
  ostrel::testing::HarnessLines h(home, service->address, "", harness_args, {"TZ=UTC"});
  std::vector<Json> lines = sign_in_lines();
  for (auto& line : found_server_lines({{"model", "ostrel-test-model"}, {"sources", quiet_sources()}, {"syncDigest", false}})) {
    lines.push_back(line);
  }
  lines.push_back(Json{{"command", "overnight_run_now"}, {"args", {{"expectedOwner", kOwner}}}});
  auto answers = h.send(lines);
  ASSERT_EQ(answers.size(), lines.size());
  expect_lm_studio_in_use(answers[answers.size() - 3]);
  ASSERT_TRUE(answers.back().contains("ok")) << Json(answers);

  Json runs;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = h.send({Json{{"command", "overnight_status"}, {"args", {{"expectedOwner", kOwner}}}}});
    ASSERT_EQ(status.size(), 1u);
    runs = status[0]["ok"]["runs"];
    if (!runs.empty() && runs[0].value("state", "") != "running" && !status[0]["ok"].value("running", false)) break;
    std::this_thread::sleep_for(100ms);
  }
  h.finish();
  ASSERT_EQ(runs.size(), 1u) << runs;
  EXPECT_EQ(runs[0].value("trigger", ""), "manual");
  EXPECT_EQ(runs[0].value("state", ""), "completed") << runs[0];
  EXPECT_FALSE(fs::exists(home.path() / "data" / "local-model-server")) << "the server was found, not chosen";
}

TEST_F(FoundServerOvernight, AScheduledStartRunsOnTheServerFoundInUse) {
  ostrel::testing::FakeModelServer models(kLmStudioPort);
  models.offer_models({"ostrel-test-model"});
  Json lines = found_server_lines({{"enabled", true},
                                   {"hour", utc_hour()},
                                   {"minute", 0},
                                   {"catchUpHours", 2},
                                   {"requirePower", false},
                                   {"model", "ostrel-test-model"},
                                   {"sources", quiet_sources()},
                                   {"syncDigest", false}});
  Json saved = status_after({lines[0], lines[1]});
  ASSERT_EQ(saved["settings"].value("endpoint", "?"), "") << saved;

  run_scheduled_start({"OSTREL_TEST_OVERNIGHT_LOAD=0"});

  const Json runs = status_after({})["runs"];
  ASSERT_EQ(runs.size(), 1u) << runs;
  EXPECT_EQ(runs[0].value("trigger", ""), "scheduled");
  EXPECT_EQ(runs[0].value("state", ""), "completed") << runs[0];
}

// The page reported Photos once, in an earlier run of the program; the
// timer-started run, which loads no page, reads them as that report said.
TEST_F(SignedInOvernight, AHeadlessRunReadsPhotosAsThePageLastReportedThem) {
  ostrel::testing::FakeModelServer models;
  models.offer_models({"ostrel-test-model"});
  Json sources = Json::object();
  for (const char* source : {"calendar", "messages", "whatsapp", "gmail", "instagram"}) sources[source] = false;
  sources["photos"] = true;
  Json saved = save_settings({{"enabled", true},
                              {"hour", utc_hour()},
                              {"minute", 0},
                              {"catchUpHours", 2},
                              {"requirePower", false},
                              {"endpoint", models.address() + "/v1"},
                              {"model", "ostrel-test-model"},
                              {"sources", sources},
                              {"syncDigest", false}});
  ASSERT_EQ(saved["settings"].value("enabled", false), true) << saved;
  status_after({Json{{"command", "overnight_page_ready"}, {"args", {{"expectedOwner", kOwner}, {"photos", true}}}}});

  run_scheduled_start({"OSTREL_TEST_OVERNIGHT_LOAD=0"});

  const Json status = status_after({});
  const Json& runs = status["runs"];
  ASSERT_EQ(runs.size(), 1u) << runs;
  EXPECT_EQ(runs[0].value("state", ""), "completed") << runs[0];
  // Photos were let through and asked of the library, which this home has
  // not connected; without the kept report they would read as access off.
  ASSERT_EQ(runs[0]["log"].size(), 1u) << runs[0];
  EXPECT_EQ(runs[0]["log"][0].value("source", ""), "photos") << runs[0];
  EXPECT_EQ(runs[0]["log"][0].value("code", ""), "source_unavailable") << runs[0];
}

// The owner signed in with the local account service that the launcher
// starts for the program's data folder, as scripts/run and the desktop
// entry do.
class TimerStartedOvernight : public SignedInOvernight {
 protected:
  bool data_folder_is_real() const override { return true; }
  fs::path service_state() const override { return data_folder() / "local-account-service"; }
};

// The words of an ExecStart= line as systemd reads them: a quoted first word
// with its backslash escapes, then plain words; "%%" and "$$" stand for "%"
// and "$".
std::vector<std::string> exec_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted && c == '\\' && i + 1 < line.size()) {
      word += line[++i];
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && c == ' ') {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
    } else if ((c == '%' || c == '$') && i + 1 < line.size() && line[i + 1] == c) {
      word += line[++i];
      in_word = true;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// The timer's unit, saved through the harness as the settings screen saves
// it, names the launcher; started as the user manager starts it (no display,
// no account service named), the launcher brings back the local service the
// owner signed in with, and the run completes there and uploads its digest.
TEST_F(TimerStartedOvernight, TheTimersCommandStartsTheLauncherAndTheRunReachesTheSignedInService) {
  fs::path fakes = home.path() / "fakes";
  fs::create_directories(fakes);
  const fs::path systemctl = fakes / "systemctl";
  { std::ofstream(systemctl) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << (fakes / "systemctl.log").string() << "'\n"; }
  fs::permissions(systemctl, fs::perms::owner_all);
  harness_args = {"--systemctl", systemctl.string()};

  ostrel::testing::FakeModelServer models;
  models.offer_models({"ostrel-test-model"});
  Json sources = Json::object();
  for (const char* source : {"calendar", "messages", "whatsapp", "gmail", "instagram", "photos"}) sources[source] = false;
  Json saved = save_settings({{"enabled", true},
                              {"hour", utc_hour()},
                              {"minute", 0},
                              {"catchUpHours", 2},
                              {"requirePower", false},
                              {"endpoint", models.address() + "/v1"},
                              {"model", "ostrel-test-model"},
                              {"sources", sources},
                              {"syncDigest", true}});
  ASSERT_EQ(saved["settings"].value("enabled", false), true) << saved;

  std::ifstream unit(home.path() / ".config/systemd/user/app.ostrel.desktop.overnight.service");
  std::string exec;
  for (std::string line; std::getline(unit, line);) {
    if (line.starts_with("ExecStart=")) exec = line.substr(std::string_view("ExecStart=").size());
  }
  const std::vector<std::string> argv = exec_words(exec);
  ASSERT_EQ(argv, (std::vector<std::string>{env_or_empty("OSTREL_BIN_DIR") + "/ostrel-start", "--overnight"})) << exec;

  // The owner quit: the service the launcher started went with the program.
  store_in_keyring();
  service->child.kill();
  auto program = start_command(argv, {"OSTREL_TEST_OVERNIGHT_LOAD=0"});
  ASSERT_NO_FATAL_FAILURE(run_ends(program));

  const Json runs = status_after({})["runs"];
  ASSERT_EQ(runs.size(), 1u) << runs;
  EXPECT_EQ(runs[0].value("trigger", ""), "scheduled");
  EXPECT_EQ(runs[0].value("state", ""), "completed") << runs[0];
  // The launcher stopped the service it started; it comes back on its port.
  service = ostrel::testing::start_local_account(service_state(), {}, &service_log);
  ASSERT_TRUE(service) << service_log;
  std::string page = ostrel::testing::local_account_call(*service, "GET", "/integrations").text;
  EXPECT_NE(page.find(">1 overnight digests<"), std::string::npos) << page;
}

}  // namespace
}  // namespace ostrel::startup
