// The chat's main road in the real shell on a private X server: the owner
// signs in through the local account service program, the real worker keeps
// the saved chat, and the scripted agent runtime of testing/acp-peer answers
// as Claude. A question typed into the composer and sent streams in, in more
// than one visible step while the pane says it is writing; the runtime's
// request for a Linear write waits on a card the owner answers "Allow once",
// and the answer ends whole, the status row's "Done" going out of sight
// within moments. A capture of the window holds a picture, not an
// empty frame. A second answer carries an HTML preview whose image lives on a
// loopback server: the preview reports ready in the real web view and the
// image is never fetched. The page loaded again shows the saved turns.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/json.h"
#include "desktop/startup/entry.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/startup/window_tests/chat_steps.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "testing/acp_peer.h"
#include "testing/fake_runtimes.h"
#include "testing/memory_secrets.h"
#include "testing/setup_skip.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::AcpPeer;
using testing::FakeRuntimes;

constexpr char kQuestion[] = "What is on my plate today?";
constexpr char kFirst[] = "Here is the first part of the answer.";
constexpr char kSecond[] = "And here is the second part.";
constexpr char kAfterApproval[] = "The issue is filed.";
constexpr char kPreviewQuestion[] = "Make me a small page about the rent.";
constexpr char kPreviewLead[] = "Here is the page.";

// A loopback HTTP listener that only counts the connections made to it.
class CountingServer {
 public:
  CountingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        ++requests_;
        const char reply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(client, reply, sizeof reply - 1);
        ::close(client);
      }
    });
  }
  ~CountingServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// The answer with an HTML preview whose image and script fetch point at the
// loopback server.
std::string preview_answer(int port) {
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  return std::string(kPreviewLead) + "\n\n```ostrel-html\n"
         "<!doctype html><html><body><h1>Rent</h1>"
         "<img src=\"" + origin + "/pixel.png\" alt=\"pixel\">"
         "<script>fetch('" + origin + "/beacon').catch(function () {});</script>"
         "</body></html>\n```\n";
}

// The preview of the last answer: opens it once its card shows, then says
// "none" (no card yet), "loading", "ready" or "error" (its failure text).
constexpr char kPreviewState[] =
    "(function () {"
    "  var dialog = document.querySelector('.os-artifact-dialog');"
    "  if (!dialog) {"
    "    var answers = document.querySelectorAll('.ostrel-turn-assistant');"
    "    var last = answers[answers.length - 1];"
    "    if (!last) return 'none: no answer';"
    "    if (last.getAttribute('data-state') === 'streaming') return 'none: streaming ' + last.innerText.slice(0, 200);"
    "    var open = Array.from(last.querySelectorAll('button')).filter(function (b) {"
    "      return b.innerText.trim() === 'Preview'; })[0];"
    "    if (!open) return 'none: no Preview button in ' + answers.length + ' answers: ' + last.innerText.slice(0, 300);"
    "    if (!open.disabled) open.click();"
    "    return 'opening';"
    "  }"
    "  if (!dialog.querySelector('iframe[sandbox=\"allow-scripts\"]')) return 'no frame';"
    "  var alert = dialog.querySelector('.os-alert');"
    "  if (alert) return 'error: ' + alert.innerText;"
    "  return dialog.innerText.indexOf('Rendering preview') >= 0 ? 'loading' : 'ready';"
    "})()";

// The pane as one line of JSON: the status line, whether it says it is
// writing, the last answer's state and text, and the send button's state.
constexpr char kPaneState[] =
    "(function () {"
    "  var answers = document.querySelectorAll('.ostrel-turn-assistant');"
    "  var last = answers[answers.length - 1];"
    "  var owners = document.querySelectorAll('.ostrel-turn-user');"
    "  var send = document.querySelector('[data-testid=send-message]');"
    "  var alert = document.querySelector('.ostrel-chat-error');"
    "  var log = document.querySelector('[role=log]');"
    "  var card = document.querySelector('.os-permission-card');"
    "  var allow = card ? Array.from(card.querySelectorAll('button')).filter(function (b) {"
    "    return b.innerText.trim() === 'Allow once'; })[0] : null;"
    "  if (allow && !allow.disabled) allow.click();"
    "  return JSON.stringify({"
    "    card: card ? card.innerText : '',"
    "    writing: document.body.innerText.indexOf('Writing') >= 0,"
    "    state: last ? last.getAttribute('data-state') : null,"
    "    answer: last ? last.innerText : '',"
    "    asked: owners.length ? owners[owners.length - 1].innerText : '',"
    "    send: send ? (send.disabled ? 'disabled' : 'ready') : 'none',"
    "    error: alert ? alert.innerText : '',"
    "    all: log ? log.innerText : ''"
    "  });"
    "})()";

// The activity status row after a turn: "hidden|<last kind>|<its words>"
// once it is out of sight, "shown|…" with what it shows when it is still in
// sight 8 seconds after it was first read, else "waiting|…". Its words stay
// in the row while it fades, so they are read as text, not as what shows.
constexpr char kStatusRowGone[] =
    "(function () {"
    "  var row = document.querySelector('[data-testid=bot-status-row]');"
    "  if (!row) return 'waiting|no row';"
    "  if (!window.__rowSince) window.__rowSince = Date.now();"
    "  var s = getComputedStyle(row), r = row.getBoundingClientRect();"
    "  var hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
    "  var words = (row.querySelector('[data-testid=agent-status-label]') || row).textContent.trim();"
    "  if (s.visibility === 'hidden' && s.opacity === '0' && !(hit && row.contains(hit)))"
    "    return 'hidden|' + row.getAttribute('data-kind') + '|' + words;"
    "  if (Date.now() - window.__rowSince > 8000)"
    "    return 'shown|' + [row.getAttribute('data-kind'), s.visibility, s.opacity, Math.round(r.height), words].join('|');"
    "  return 'waiting|' + words;"
    "})()";

// Puts `text` into the composer through its editor (the editor the
// composer's element carries), once, as typing does, and sends it once the
// send button is ready; "lost" when the typed text is gone by then.
std::string type_and_send(const std::string& text) { return page_script("", type_and_send_body(text, /*or_lost=*/true)); }

// The context the turns ask for: the calendar and goals, without recent
// interactions, which this build cannot give yet (a turn asking for them
// stops), and Claude as the runtime, which a busy machine could otherwise
// leave to the first runtime whose sign-in check answered in time. Read
// when the pane starts, so the page is loaded again.
constexpr char kChooseContext[] =
    "localStorage.setItem('ostrel.context.local-owner', JSON.stringify(['calendar', 'goals']));"
    "localStorage.setItem('ostrel.runtime.local-owner', 'claude');"
    "window.__chosen = true; location.reload(); 'chosen'";

// The page loaded again, with its composer.
constexpr char kReloaded[] =
    "String(!window.__chosen && !!document.querySelector('[aria-label=\"Message Ostrel Agent\"]'))";

json::Json pane(const std::string& text) {
  try {
    return json::Json::parse(text);
  } catch (...) {
    return json::Json::object();
  }
}

std::string text_of(const json::Json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

class ChatWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "Node.js or the scripted runtime's packages are missing";
    char pattern[] = "/tmp/ostrel-chat-window-XXXXXX";
    data_ = ::mkdtemp(pattern);
    // Claude's own program says the owner is signed in; Codex's and Cursor's
    // say not, so Claude is the runtime the pane picks. The adapters are the
    // peer's; Cursor's stand-in comes first, so its status check does not
    // start the peer and wait out the check's time limit.
    fs::path programs = data_ / "programs";
    FakeRuntimes::program(programs, "claude", "exit 0");
    FakeRuntimes::program(programs, "codex", "exit 1");
    FakeRuntimes::program(programs, "cursor-agent", "exit 1");
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (programs.string() + ":" + peer_.bin().string() + ":" + (path ? path : "/usr/bin")).c_str(), 1);
    fs::create_directories(data_ / "home");
    ::setenv("HOME", (data_ / "home").c_str(), 1);
  }
  void TearDown() override {
    if (!data_.empty()) fs::remove_all(data_);
  }

  app::EntryParts parts(const LocalService& service) { return signed_in_parts(service, data_); }

  AcpPeer peer_{"chat-window-peer"};
  fs::path data_;
};

TEST_F(ChatWindow, AQuestionStreamsInStepsWaitsOnTheOwnersApprovalAndIsSaved) {
  CountingServer images;
  ASSERT_GT(images.port(), 0);
  json::Json scenario;
  scenario["turns"] = json::Json::array({json::Json::array({
      json::Json{{"chunk", std::string(kFirst) + " "}},
      json::Json{{"sleepMs", 1200}},
      json::Json{{"chunk", kSecond}},
      json::Json{{"sleepMs", 1200}},
      json::Json{{"permission",
                  {{"toolCall",
                    {{"toolCallId", "call-1"},
                     {"title", "Create a Linear issue"},
                     {"_meta", {{"claudeCode", {{"toolName", "mcp__linear__create_issue"}}}}},
                     {"rawInput", {{"title", "Pay the rent"}}}}},
                   {"options",
                    json::Json::array({{{"optionId", "yes"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                       {{"optionId", "no"}, {"name", "Reject"}, {"kind", "reject_once"}}})}}}},
      json::Json{{"chunk", std::string(" ") + kAfterApproval}},
      json::Json{{"stop", "end_turn"}},
  }), json::Json::array({
      json::Json{{"chunk", preview_answer(images.port())}},
      json::Json{{"stop", "end_turn"}},
  })});
  peer_.scenario(scenario);
  LocalService service = start_service(data_ / "local-account-service");
  ASSERT_TRUE(service.address.starts_with("http://localhost:")) << service.address;
  fs::path png = data_ / "chat.png";

  GtkShell shell({});
  Pages pages(shell);
  SignInPages signin;
  std::string reloaded, sent, seen, card, again, last_seen, sent_preview, preview, preview_last, row_gone;
  std::set<std::string> streamed;  // answer texts read while writing
  bool captured = false;
  std::vector<Script::Step> steps = sign_in_steps(shell, pages, service, signin);
  steps.insert(steps.end(), {
      [&] {
        if (!signin.home.starts_with("home|")) shell.request_exit(1);
        return true;
      },
      [&] {
        shell.evaluate("main", kChooseContext, [](auto) {});
        return true;
      },
      pages.read_until("main", kReloaded, [](const std::string& s) { return s == "true"; }, reloaded),
      pages.read_until("main", type_and_send(kQuestion), [](const std::string& s) { return s == "sent" || s == "lost"; }, sent),
      // The answer as it grows, until it is finished.
      pages.read_until("main", kPaneState,
                       [&](const std::string& s) {
                         json::Json j = pane(s);
                         if (j.empty()) return false;
                         last_seen = s;
                         std::string answer = text_of(j, "answer");
                         if (text_of(j, "state") == "streaming" && j["writing"] == true && !answer.empty()) {
                           streamed.insert(answer);
                         }
                         if (!text_of(j, "error").empty()) return true;
                         if (!text_of(j, "card").empty()) card = text_of(j, "card");
                         return answer.find(kAfterApproval) != std::string::npos && text_of(j, "state") != "streaming" &&
                                j["writing"] == false;
                       },
                       seen),
      // "Done" leaves the row within moments of the answer.
      pages.read_until("main", kStatusRowGone,
                       [](const std::string& s) { return s.starts_with("hidden|") || s.starts_with("shown|"); }, row_gone),
      capture_when_drawn(shell, png, captured),
      // The answer with a preview: it opens and reports ready.
      pages.read_until("main", type_and_send(kPreviewQuestion), [](const std::string& s) { return s == "sent" || s == "lost"; },
                       sent_preview),
      pages.read_until("main", kPreviewState,
                       [&](const std::string& s) {
                         preview_last = s;
                         return s == "ready" || s.starts_with("error");
                       },
                       preview),
      // A little longer, so that a fetch the page let through would have arrived.
      [&, until = std::optional<Clock::time_point>()]() mutable {
        if (!until) until = Clock::now() + std::chrono::milliseconds(1500);
        return Clock::now() >= *until;
      },
      [&] {
        shell.evaluate("main", "window.__chosen = true; location.reload(); 'again'", [](auto) {});
        return true;
      },
      // The page loaded again shows the saved turn.
      pages.read_until("main", kReloaded, [](const std::string& s) { return s == "true"; }, reloaded),
      pages.read_until("main", kPaneState,
                       [&](const std::string& s) {
                         json::Json j = pane(s);
                         return (text_of(j, "all").find(kAfterApproval) != std::string::npos &&
                                 text_of(j, "all").find(kPreviewLead) != std::string::npos) ||
                                !text_of(j, "error").empty();
                       },
                       again),
      [&] {
        shell.request_exit(0);
        return true;
      },
  });
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script); };

  EXPECT_EQ(app::run(shell, std::move(parts(service))), 0) << signin.last_seen.substr(0, 400) << "\n" << last_seen;
  ASSERT_TRUE(signin.home.starts_with("home|")) << signin.home.substr(0, 300);
  EXPECT_EQ(sent, "sent") << "the draft typed after the page loaded was gone before Send";
  EXPECT_EQ(row_gone, "hidden|done|Done") << "the status row after the answer";
  EXPECT_EQ(sent_preview, "sent");
  EXPECT_EQ(preview, "ready") << "the preview last read " << preview_last;
  EXPECT_EQ(images.requests(), 0) << "the preview fetched from the loopback server";
  json::Json end = pane(seen);
  EXPECT_EQ(text_of(end, "error"), "");
  EXPECT_NE(text_of(end, "asked").find(kQuestion), std::string::npos) << seen;
  EXPECT_NE(text_of(end, "answer").find(std::string(kFirst) + " " + kSecond + " " + kAfterApproval), std::string::npos)
      << seen;
  // At least the first part alone and then both parts were on screen.
  bool first_alone = false, both = false;
  for (const auto& s : streamed) {
    if (s.find(kFirst) != std::string::npos && s.find(kSecond) == std::string::npos) first_alone = true;
    if (s.find(kSecond) != std::string::npos) both = true;
  }
  EXPECT_TRUE(first_alone && both) << streamed.size() << " texts seen while writing";
  // The runtime's request was shown as a card and answered "Allow once".
  EXPECT_NE(card.find("Allow once"), std::string::npos) << card;
  json::Json outcome;
  for (const auto& message : peer_.received()) {
    if (!message.contains("method") && message.contains("result") && message["result"].contains("outcome")) {
      outcome = message["result"]["outcome"];
    }
  }
  EXPECT_EQ(outcome, (json::Json{{"optionId", "yes"}, {"outcome", "selected"}}));
  // The saved chat, read again by a fresh page, holds the question and the whole answer.
  json::Json saved = pane(again);
  EXPECT_EQ(text_of(saved, "error"), "");
  EXPECT_NE(text_of(saved, "all").find(kQuestion), std::string::npos) << again;
  EXPECT_NE(text_of(saved, "all").find(std::string(kSecond) + " " + kAfterApproval), std::string::npos) << again;
  EXPECT_NE(text_of(saved, "asked").find(kPreviewQuestion), std::string::npos) << again;
  // The runtime was asked the typed question.
  auto prompts = peer_.received("session/prompt");
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_NE(json::dump(prompts[0]).find(kQuestion), std::string::npos);
  ASSERT_TRUE(captured);
  expect_a_picture(png);
  service.child.kill();
}

}  // namespace
}  // namespace ostrel::gtk_shell
