// The real shell on a private X server, signed in through the local account
// service program with a home folder of fixture stores (Messages, WhatsApp
// and a Telegram Desktop export), saving one picture of the main window per
// view: what a developer looks at before calling a view done. Ostrel
// Messages gets a relay on 127.0.0.1 and a second owner (an application of
// its own) whose message request the owner accepted and answered, so that
// its thread has something to show.
//
//   gtk_screens OUT_DIR VIEWS_JS [--seed FILE] [--size WIDTHxHEIGHT] [--words-only]
//
// VIEWS_JS (screens_views.js beside this file) names the views and the page
// steps that open and close each one; this program only signs in, polls
// those steps, waits for the frames and captures. Each picture is
// OUT_DIR/NN-name.png; one line per view goes to standard output ("saved",
// or "not ready" with what the page showed, captured all the same;
// OSTREL_SCREENS_ONLY, a regular expression, keeps only the views it names). With
// --seed the service starts from that seed file, and without it when the
// service refuses the file. --size gives the window's size (1440x900 unless
// given). Each view's rendered texts are checked for words that speak of a
// Mac ("mac words" lines). A view may ask for Linear to be connected
// ("connect|linear"): the driver saves the connection in the program's
// keyring as a finished direct connection leaves it and tells the windows;
// a view a link opens ("link|address"): the driver hands the address to the
// program as the system does, once.
// Each step of a view waits a bounded time for the page's answer, and a
// watchdog off the loop writes every thread's stack when the loop stops
// coming back to the steps. Exit status 0 when every view was saved and no
// text speaks of a Mac; with --words-only, when every view ran to its end,
// its texts were read and none speaks of a Mac, however slowly a view
// opened: a run ended early, by a signal among others, fails.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/account/slots.h"
#include "desktop/assistant/linear/connection_status.h"
#include "desktop/assistant/linear/linear_state.h"
#include "desktop/assistant/linear/record.h"
#include "desktop/peers/ostrel_messages/tests/messaging_app.h"
#include "desktop/replies/computer_input/quick_ask.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/deep_link_state.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/mac_words.h"
#include "desktop/startup/window_tests/screens_fixture_home.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "testing/evolution_book.h"
#include "testing/fixture_files.h"
#include "testing/msg_relay/msg_relay.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct WindowSize {
  int width = 1440;
  int height = 900;
};
// How long one view may take to say it is open before it is captured as it is.
constexpr auto kViewLimit = std::chrono::seconds(12);
// The web view hands its frames to the window a moment after the page changed.
constexpr auto kSettle = std::chrono::milliseconds(1000);
// How long a view's other steps may wait for an answer of its page.
constexpr auto kStepLimit = kViewLimit * kScriptSlowdown;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Run {
  app::AppHandle handle;
  fs::path out;
  std::string views_js;
  std::vector<std::string> names;
  std::vector<std::string> lines;
  int failures = 0;
  // The rendered texts that speak of a Mac, each after its view's name, and
  // the views whose texts could not be read.
  std::vector<std::string> mac_lines;
  std::vector<std::string> unread;
  // The views whose steps all ran: a run ended before the last, by a signal
  // or a failed step, has not checked the rest.
  std::size_t views_done = 0;
};

// What the main window shows in words: its text, and the names, placeholders
// and tips of the parts on screen.
constexpr char kRenderedTexts[] =
    "(function () { var out = [document.body.innerText];"
    " document.querySelectorAll('[aria-label], [placeholder], [title]').forEach(function (e) {"
    "  var r = e.getBoundingClientRect(); if (r.width === 0 && r.height === 0) return;"
    "  ['aria-label', 'placeholder', 'title'].forEach(function (a) { var v = e.getAttribute(a); if (v) out.push(v); });"
    " }); return out.join('\\n'); })()";

// The views script, defined once per page load, then `call` on it.
std::string with_views(const Run& run, const std::string& call) {
  return "(function () { if (!window.__ostrelScreens) {" + run.views_js + "\n} return " + call + "; })()";
}

std::string file_name(std::size_t index, const std::string& name) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "%02zu-", index + 1);
  return prefix + name + ".png";
}

// The Quick Ask panel's own window, made as the program makes it (see
// computer_input's show_overlay): a view
// answering "window|quick-ask" is its page in that window, captured at the
// size the panel gives its window.
bool open_own_window(GtkShell& shell, const std::string& label) {
  if (label != computer_input::kQuickAskLabel) return false;
  app::WindowConfig config;
  config.label = computer_input::kQuickAskLabel;
  config.url = "quick-ask";
  config.title = computer_input::kQuickAskTitle;
  config.width = computer_input::kOverlayWidth;
  config.height = computer_input::kOverlayHeight;
  config.resizable = true;
  config.decorations = false;
  config.keep_above = true;
  config.background = app::Rgb{11, 11, 13};
  if (!shell.create_window(config)) return false;
  // A window never shown paints no frame.
  shell.show_window(config.label);
  return true;
}

constexpr char kOwnWindowReady[] =
    "(function () { var b = document.body; var t = b ? b.innerText.trim() : '';"
    " return t.length > 0 ? 'ready|' + t.slice(0, 80) : 'waiting|loading'; })()";

// What a finished direct connection leaves for the signed-in owner: the
// record built from the tool server's report and the credentials Linear's
// sign-in handed it, saved in the keyring under the store lock as the
// connection saves it, then the windows told. The answer is empty, or why
// nothing was saved.
boost::asio::awaitable<std::string> save_linear_connection(app::AppHandle app) {
  auto session = ostrel_account::load_slot_mode(app, ostrel_account::kUserSlot, keychain::Interaction::Never);
  if (!session || !*session) co_return "no signed-in owner";
  const std::string owner = (*session)->user.sub;
  const json::Json report = {{"source", linear::kDirect},
                             {"toolCount", 24},
                             {"access", linear::kReadWrite},
                             {"binding", {{"endpoint", "https://mcp.linear.app/mcp"}}}};
  const json::Json credentials = {
      {"client", {{"client_id", "screens-client"}}},
      {"tokens", {{"access_token", "screens-access"}, {"refresh_token", "screens-refresh"}, {"token_type", "bearer"}}}};
  auto record = linear::connection_record(report, credentials);
  if (!record) co_return record.error();
  auto& state = app.state<linear::LinearState>();
  {
    auto held = co_await state.store.lock();
    auto saved = linear::save(app, owner, *record);
    if (!saved) co_return saved.error();
  }
  linear::announce_change(app, owner);
  co_return std::string();
}

// The steps of one view: open it (polled until 'ready|…' or 'skip|…', or
// the limit), let the frames settle, capture, close it.
std::vector<Script::Step> view_steps(GtkShell& shell, Run& run, std::size_t index) {
  struct ViewState {
    bool waiting = false;
    std::string answer;
    std::optional<Clock::time_point> started, settled, closing;
    bool closed = false;
    std::optional<std::future<std::string>> connecting;  // the Linear connection being saved
    bool connected = false;
    bool linked = false;
    bool texts_read = false;
    std::string painted;
    std::optional<Clock::time_point> painting, reading;
    unsigned asked = 0;           // the evaluation whose answer is awaited
    std::string target = "main";  // the window the view shows in
  };
  auto state = std::make_shared<ViewState>();
  // A step that stops waiting drops the answer it asked for: coming later,
  // it would stand for the next step's and leave that one waiting.
  using Answer = std::expected<std::string, std::string>;
  auto ask = [&shell, state](const std::string& label, const std::string& js, std::function<void(Answer)> take) {
    state->waiting = true;
    const unsigned asked = ++state->asked;
    shell.evaluate(label, js, [state, asked, take = std::move(take)](Answer r) {
      if (asked != state->asked) return;
      state->waiting = false;
      take(std::move(r));
    });
  };
  auto give_up = [state] {
    ++state->asked;
    state->waiting = false;
  };
  const std::string name = run.names[index];
  const std::string step_call = "window.__ostrelScreens.open(" + json::dump(json::Json(name)) + ")";
  const std::string close_call = "window.__ostrelScreens.close(" + json::dump(json::Json(name)) + ")";
  return {
      [&shell, &run, state, step_call, ask, give_up] {
        if (!state->started) state->started = Clock::now();
        if (state->answer.starts_with("ready|") || state->answer.starts_with("skip|")) return true;
        if (Clock::now() - *state->started > kViewLimit) {
          give_up();
          return true;
        }
        if (state->waiting) return false;
        // Linear connected, once per view; the page is polled again once
        // the connection is saved.
        if (state->answer == "connect|linear" && !state->connected) {
          if (!state->connecting) {
            state->connecting =
                boost::asio::co_spawn(run.handle.runtime().executor(), save_linear_connection(run.handle),
                                      boost::asio::use_future);
          }
          if (state->connecting->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
          std::string failed = state->connecting->get();
          if (!failed.empty()) std::cerr << "Linear could not be connected: " << failed << "\n";
          state->connected = true;
        }
        if (state->answer.starts_with("link|") && !state->linked) {
          deep_links::receive(run.handle, {state->answer.substr(5)});
          state->linked = true;
        }
        if (state->answer.starts_with("window|") && state->target == "main") {
          const std::string label = state->answer.substr(7);
          if (!open_own_window(shell, label)) {
            state->answer = "skip|no window " + label;
            return true;
          }
          state->target = label;
        }
        const std::string call = state->target == "main" ? with_views(run, step_call) : kOwnWindowReady;
        ask(state->target, call, [state](Answer r) { state->answer = r ? *r : "waiting|" + r.error(); });
        return false;
      },
      // Two animation frames of the page, then a moment for the window to
      // receive what they painted.
      [&run, state, name, ask, give_up] {
        if (state->answer.starts_with("skip|") || state->painted == "true") return true;
        if (!state->painting) state->painting = Clock::now();
        if (Clock::now() - *state->painting > kStepLimit) {
          give_up();
          std::cerr << "view " << name << " did not paint within " << kStepLimit.count() << " s\n";
          ++run.failures;
          return true;
        }
        if (state->waiting) return false;
        ask(state->target,
            "(function () { if (window.__ostrelPaint === undefined) { window.__ostrelPaint = false;"
            " requestAnimationFrame(function () { requestAnimationFrame(function () {"
            " window.__ostrelPaint = true; }); }); }"
            " var done = window.__ostrelPaint; if (done) delete window.__ostrelPaint; return String(done); })()",
            [state](Answer r) { state->painted = r.value_or(""); });
        return false;
      },
      [state] {
        if (state->answer.starts_with("skip|")) return true;
        if (!state->settled) state->settled = Clock::now();
        return Clock::now() - *state->settled >= kSettle;
      },
      [&shell, &run, state, index, name] {
        fs::path png = run.out / file_name(index, name);
        std::string line;
        if (state->answer.starts_with("skip|")) {
          line = "skipped    " + name + ": " + state->answer.substr(5);
        } else if (!shell.capture_png(state->target, png.string())) {
          line = "FAILED     " + png.string() + ": the window could not be captured";
          ++run.failures;
        } else if (state->answer.starts_with("ready|")) {
          std::string seen = state->answer.substr(6, 80);
          std::replace(seen.begin(), seen.end(), '\n', ' ');
          line = "saved      " + png.string() + "  " + seen;
        } else {
          line = "not ready  " + png.string() + ": " + state->answer.substr(0, 300);
          ++run.failures;
        }
        run.lines.push_back(line);
        std::cout << line << std::endl;
        return true;
      },
      // The view's rendered texts, checked for a Mac's words.
      [&run, state, name, ask, give_up] {
        if (state->answer.starts_with("skip|") || state->texts_read) return true;
        if (!state->reading) state->reading = Clock::now();
        if (Clock::now() - *state->reading > kStepLimit) {
          give_up();
          run.unread.push_back(name + ": no answer within " + std::to_string(kStepLimit.count()) + " s");
          return true;
        }
        if (state->waiting) return false;
        ask("main", kRenderedTexts, [&run, state, name](Answer r) {
          state->texts_read = true;
          if (!r) {
            run.unread.push_back(name + ": " + r.error());
            return;
          }
          for (const auto& line : mac_words_in(*r)) {
            run.mac_lines.push_back(name + ": " + line);
            std::cout << "mac words  " << name << ": " << line << std::endl;
          }
        });
        return false;
      },
      [&shell, &run, state, close_call, ask, give_up] {
        if (!state->closing) state->closing = Clock::now();
        if (state->closed) {
          ++run.views_done;
          return true;
        }
        if (state->target != "main") {
          shell.close_window(state->target);
          ++run.views_done;
          return true;
        }
        if (Clock::now() - *state->closing > kViewLimit) {
          give_up();
          std::cerr << "could not close " << close_call << ": " << state->answer << "\n";
          ++run.views_done;
          return true;
        }
        if (state->waiting) return false;
        ask("main", with_views(run, close_call), [state](Answer r) {
          state->answer = r ? *r : r.error();
          state->closed = state->answer == "closed";
        });
        return false;
      },
  };
}

// Ostrel Messages' other side: the relay and a second owner, set up
// before the window opens.
struct OstrelPeer {
  msg::testing::MsgRelay relay;
  ostrel::testing::FakeAccountService accounts;
  ostrel_messages::testing::MessagingApp bob{accounts, "owner-bob"};
  std::string owner;   // the signed-in owner's key
  std::string failed;  // why the conversation could not be made
};

using OwnerTask = std::function<boost::asio::awaitable<ostrel_messages::Answer>()>;

// Starts `task` on the program's runtime and polls it; once it answered,
// again until `done` holds of the answer. A failure leaves its text in
// `peer.failed`, and the later steps do nothing.
Script::Step owner_step(Run& run, OstrelPeer& peer, OwnerTask task,
                        std::function<bool(const json::Json&)> done = [](const json::Json&) { return true; }) {
  auto pending = std::make_shared<std::optional<std::future<ostrel_messages::Answer>>>();
  auto started = std::make_shared<std::optional<Clock::time_point>>();
  return [&run, &peer, task, done, pending, started] {
    if (!peer.failed.empty()) return true;
    if (!*started) *started = Clock::now();
    if (!*pending) {
      *pending = boost::asio::co_spawn(run.handle.runtime().executor(), task(), boost::asio::use_future);
      return false;
    }
    if ((*pending)->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    auto answer = (*pending)->get();
    pending->reset();
    if (!answer) peer.failed = answer.error();
    else if (!done(*answer) && Clock::now() - **started > kViewLimit) peer.failed = "no answer: " + answer->dump();
    return !answer || done(*answer) || !peer.failed.empty();
  };
}

// The owner's address on the relay, Bob's message accepted and answered.
std::vector<Script::Step> ostrel_peer_steps(Run& run, OstrelPeer& peer) {
  namespace om = ostrel_messages;
  const std::string bob = "bob@relay.test";
  auto me = [&peer] { return peer.owner; };
  return {
      [&run, &peer, bob] {
        auto session = ostrel_account::load_slot_mode(run.handle, ostrel_account::kUserSlot, keychain::Interaction::Never);
        if (!session || !*session) peer.failed = "no signed-in owner";
        else peer.owner = (*session)->user.sub;
        if (peer.failed.empty() && peer.bob.set_up(bob, peer.relay.url())["status"]["handle"] != bob) peer.failed = "Bob is not set up";
        return true;
      },
      owner_step(run, peer, [&run, &peer] { return om::setup(run.handle, peer.owner, "owner@relay.test", peer.relay.url()); }),
      [&peer] {
        if (peer.failed.empty() && !peer.bob.run(om::send(peer.bob.t.app, peer.bob.owner, "owner@relay.test", "Hello from Bob")))
          peer.failed = "Bob could not write";
        return true;
      },
      owner_step(run, peer, [&run, me] { return om::conversations(run.handle, me()); },
                 [](const json::Json& lists) { return lists["requests"].size() == 1; }),
      owner_step(run, peer, [&run, me, bob] { return om::request_action(run.handle, me(), bob, "accept", false); }),
      owner_step(run, peer, [&run, me, bob] { return om::send(run.handle, me(), bob, "Hello Bob, got it"); }),
      [&peer] {
        if (!peer.failed.empty()) std::cerr << "Ostrel Messages has no conversation: " << peer.failed << "\n";
        return true;
      },
  };
}

int run_screens(const fs::path& out, const fs::path& views_path, const std::optional<fs::path>& seed, WindowSize size,
                bool words_only) {
  Run run;
  run.out = out;
  run.views_js = read_text(views_path);
  if (run.views_js.empty()) {
    std::cerr << "cannot read the views script " << views_path << "\n";
    return 2;
  }
  fs::create_directories(out);

  char pattern[] = "/tmp/ostrel-screens-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  fs::path home = data / "home";
  build_fixture_home(home);
  ::setenv("HOME", home.c_str(), 1);

  // The desktop's own address book, as a GNOME desktop keeps it, on a
  // session bus of the run's own.
  ostrel::testing::EvolutionBook book;
  if (book.start_services()) {
    auto photo = ostrel::testing::tiny_jpeg(96, 96);
    std::string picture(photo.begin(), photo.end());
    book.add({.given = "Anna", .family = "Petrova", .phones = {"+15550001"}, .emails = {"anna@example.com"},
              .photo_bytes = picture});
    book.add({.given = "Boris", .family = "Ivanov", .org = "Acme", .phones = {"+15550002"}, .photo_bytes = picture});
    book.add({.given = "Carla", .family = "Diaz", .emails = {"carla@example.com"}});
  } else {
    std::cerr << "Evolution Data Server did not start; the address book stays empty\n";
  }

  const fs::path state = data / "local-account-service";
  LocalService service = seed ? start_service(state, {"--seed", seed->string()}) : start_service(state);
  const bool seeded = seed && service.address.starts_with("http://");
  if (seed && !seeded) {
    std::cerr << "the local account service refused the seed file; starting it without\n";
    service.child.kill();
    service = start_service(state);
  }
  if (!service.address.starts_with("http://")) {
    std::cerr << "the local account service did not start\n";
    return 2;
  }

  OstrelPeer peer;
  GtkShell shell({});
  app::EntryParts parts = signed_in_parts(service, data);
  parts.assembled = [&run](const app::AppHandle& app) { run.handle = app; };
  // Contact updates run at once when asked, as they do once the program has
  // been open a while: a view waits for them a few seconds only.
  parts.options.interaction_sync_start = std::chrono::milliseconds(0);
  SignInPages signin;
  std::string names_text;
  Pages pages(shell);
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  std::unique_ptr<Script> views;
  steps.push_back([&] {
    if (!signin.home.starts_with("home|")) {
      std::cerr << "not signed in: " << signin.last_seen.substr(0, 400) << "\n";
      shell.request_exit(1);
      return false;
    }
    shell.set_window_size("main", size.width, size.height);
    return true;
  });
  // The page has taken the window's new size.
  std::string width;
  steps.push_back(pages.read_until("main", "String(innerWidth)",
                                   [size](const std::string& s) { return s == std::to_string(size.width); }, width));
  for (auto& step : ostrel_peer_steps(run, peer)) steps.push_back(std::move(step));
  // Today's people to reply to come from Messages' contact updates.
  steps.push_back([&run] {
    if (auto saved = save_contact_updates_grant(run.handle); saved != "saved") {
      std::cerr << "the contact-updates grant was not saved: " << saved << "\n";
    }
    return true;
  });
  std::string granted;
  steps.push_back(pages.read_until("main", with_views(run, "window.__ostrelScreens.prepare()"),
                                   [](const std::string& s) { return s.starts_with("ready|"); }, granted));
  steps.push_back(pages.read_until("main", with_views(run, "window.__ostrelScreens.names().join('\\n')"),
                                   [](const std::string& s) { return !s.empty(); }, names_text));
  steps.push_back([&] {
    std::stringstream lines(names_text);
    // OSTREL_SCREENS_ONLY (a regular expression) keeps only the views it names.
    const char* only = std::getenv("OSTREL_SCREENS_ONLY");
    const std::regex keep(only ? only : ".*");
    for (std::string name; std::getline(lines, name);) {
      if (std::regex_search(name, keep)) run.names.push_back(name);
    }
    std::vector<Script::Step> view_list;
    bool copies_removed = false;
    for (std::size_t i = 0; i < run.names.size(); ++i) {
      // The views of a home without the copies come after every view that
      // reads them: the copies leave the home once, before the first.
      if (!copies_removed && run.names[i].ends_with(kWithoutCopies)) {
        copies_removed = true;
        view_list.push_back([&home] {
          remove_copies(home);
          return true;
        });
      }
      auto one = view_steps(shell, run, i);
      view_list.insert(view_list.end(), one.begin(), one.end());
    }
    view_list.push_back([&shell] {
      shell.request_exit(0);
      return true;
    });
    views = std::make_unique<Script>(std::move(view_list));
    return true;
  });
  std::atomic<std::size_t> view_step = 0;  // read by the watchdog's thread
  steps.push_back([&] {
    const bool more = views->tick();
    view_step.store(views->index());
    return !more;
  });
  Script script(std::move(steps));
  // Views are polled by the outer script; its own limit is for the sign-in.
  // The polls run below GTK's redraw, so that a slow capture cannot keep the
  // view it waits for from drawing. Every step of a view gives up within its
  // limit; a watchdog off the loop covers a loop that no longer comes back
  // to the script, or a shell that does not end after it, by writing where
  // the run stood and every thread's stack.
  constexpr auto kStallLimit = 2 * kStepLimit + kScriptGrace;
  std::unique_ptr<Watchdog> watchdog;
  shell.on_ready = [&](GtkShell&) {
    watchdog = std::make_unique<Watchdog>(kStallLimit, [&] {
      return "the loop did not come back to the script within " + std::to_string(kStallLimit.count()) +
             " s, or the shell did not end within " + std::to_string(kScriptGrace.count()) +
             " s of it; it stood at step " + std::to_string(script.index()) + " of the sign-in and step " +
             std::to_string(view_step.load()) + " of the views";
    });
    using Tick = std::function<bool()>;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, 50, [](gpointer data) -> gboolean { return (*static_cast<Tick*>(data))(); },
        new Tick([&] {
          const bool more = script.tick();
          watchdog->restart(more ? kStallLimit : std::chrono::seconds(kScriptGrace));
          return more;
        }),
        [](gpointer data) { delete static_cast<Tick*>(data); });
  };

  int status = app::run(shell, std::move(parts));
  watchdog.reset();
  run.handle = {};
  peer.bob.close();
  service.child.kill();
  std::error_code ignored;
  fs::remove_all(data, ignored);
  if (status != 0) return status;
  std::size_t saved = 0;
  for (const auto& line : run.lines) saved += line.starts_with("saved") || line.starts_with("not ready");
  std::cout << saved << " pictures in " << out.string() << (seeded ? " (seeded account)" : "") << std::endl;
  for (const auto& view : run.unread) std::cout << "texts not read  " << view << std::endl;
  if (!run.mac_lines.empty()) std::cout << run.mac_lines.size() << " rendered texts speak of another platform" << std::endl;
  if (run.views_done < run.names.size()) {
    std::cout << "ended after " << run.views_done << " of " << run.names.size() << " views" << std::endl;
  }
  bool words_ok = run.mac_lines.empty() && run.unread.empty() && !run.names.empty() &&
                  run.views_done == run.names.size();
  if (words_only) return words_ok ? 0 : 1;
  return run.failures == 0 && words_ok ? 0 : 1;
}

}  // namespace
}  // namespace ostrel::gtk_shell

namespace {

// "WIDTHxHEIGHT", each between 320 and 4096.
std::optional<ostrel::gtk_shell::WindowSize> size_of(std::string_view text) {
  ostrel::gtk_shell::WindowSize size;
  std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view part, int& out) {
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), out);
    return error == std::errc() && end == part.data() + part.size() && out >= 320 && out <= 4096;
  };
  if (!number(text.substr(0, x), size.width) || !number(text.substr(x + 1), size.height)) return std::nullopt;
  return size;
}

constexpr char kUsage[] = "usage: gtk_screens OUT_DIR VIEWS_JS [--seed FILE] [--size WIDTHxHEIGHT] [--words-only]\n";

}  // namespace

int main(int argc, char** argv) {
  // The sign-in support reports through GoogleTest's assertions.
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) {
    std::cerr << kUsage;
    return 2;
  }
  std::optional<std::filesystem::path> seed;
  ostrel::gtk_shell::WindowSize size;
  bool words_only = false;
  for (int i = 3; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--words-only") {
      words_only = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) {
      std::cerr << kUsage;
      return 2;
    }
    if (option == "--seed") {
      seed = argv[i + 1];
    } else if (auto given = size_of(argv[i + 1]); option == "--size" && given) {
      size = *given;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  return ostrel::gtk_shell::run_screens(argv[1], argv[2], seed, size, words_only);
}
