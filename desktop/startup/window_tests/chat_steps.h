// What the window tests of the chat share besides signing in: the page
// script that types a message into the composer and sends it, the readers of
// the conversation's last answer, and a test's own folder with the scripted
// agent runtime of testing/acp-peer as Claude, the only runtime signed in.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "desktop/startup/window_tests/sign_in_support.h"
#include "testing/acp_peer.h"
#include "testing/fake_runtimes.h"
#include "testing/setup_skip.h"

namespace ostrel::gtk_shell {

// A page script body: puts `text` into the composer through its editor
// once ("typed"), then sends it once the send button is ready ("sent");
// with `or_lost`, "lost" instead when the typed text is gone by then.
inline std::string type_and_send_body(const std::string& text, bool or_lost = false) {
  return "var box = document.querySelector('[role=textbox][aria-label^=\"Message \"]');"
         "if (!box || !box.editor) return 'waiting';"
         "if (window.__typed !== " + js_text(text) + ") {"
         "  window.__typed = " + js_text(text) + ";"
         "  box.editor.chain().focus().insertContent(" + js_text(text) + ").run();"
         "  return 'typed';"
         "}" +
         (or_lost ? "if (box.innerText.indexOf(" + js_text(text) + ") < 0) return 'lost';" : std::string()) +
         "var send = document.querySelector('[data-testid=send-message]');"
         "if (!send || send.disabled) return 'waiting';"
         "send.click(); return 'sent';";
}

// A page script body: the pane's error as "error|<text>", else `ready`
// (a script statement) runs and the last answer, once no longer streaming,
// is read into `last`; otherwise "waiting".
inline std::string last_answer_body(const std::string& ready) {
  return "var alert = document.querySelector('.ostrel-chat-error');"
         "if (alert && alert.innerText.trim()) return 'error|' + alert.innerText;"
         + ready +
         "var answers = document.querySelectorAll('.ostrel-turn-assistant'); var last = answers[answers.length - 1];"
         "if (!last || last.getAttribute('data-state') === 'streaming') return 'waiting';";
}

// A page script expression: true once the page loaded again after
// `window.__chosen` was set and shows the composer.
inline constexpr char kReloadedToComposer[] =
    "String(!window.__chosen && !!document.querySelector('[role=textbox][aria-label^=\"Message \"]'))";

// A test with a folder of its own named `name` (test_folder) and the
// scripted runtime as Claude: Claude's own program says the owner is signed
// in, Codex's and Cursor's say not, so Claude is the runtime the pane picks.
class ClaudeChatWindow : public ::testing::Test {
 protected:
  explicit ClaudeChatWindow(const std::string& name) : peer_(name + "-peer"), name_(name) {}

  void SetUp() override {
    if (!testing::AcpPeer::available()) OSTREL_SKIP_UNLESS_SET_UP() << "Node.js or the scripted runtime's packages are missing";
    data_ = test_folder(name_);
    const std::filesystem::path programs = data_ / "programs";
    testing::FakeRuntimes::program(programs, "claude", "exit 0");
    testing::FakeRuntimes::program(programs, "codex", "exit 1");
    testing::FakeRuntimes::program(programs, "cursor-agent", "exit 1");
    put_first_on_path(peer_.bin());
    put_first_on_path(programs);
  }

  testing::AcpPeer peer_;
  std::filesystem::path data_;

 private:
  std::string name_;
};

}  // namespace ostrel::gtk_shell
