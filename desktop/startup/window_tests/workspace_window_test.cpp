// The workspace pages in the real window: the local assistant against a
// stand-in Ollama server on 127.0.0.1, over a temporary home folder with a
// generated text-embedding model. Projects opens from an `ostrel:` link
// handed to the running program, as a second start hands it over. On
// /projects "Index Project" opens GTK's folder chooser, which the test
// answers, and the folder's card appears; its "Open" hands the folder to the
// desktop's file manager as a file address, and once the folder has gone,
// says so on its card; a question in the local chat panel streams its
// answer with a tool chip and its chat stays listed; a second link, handed
// over while Projects shows, opens /workspace, which opens a file of the
// home folder, takes an edit and saves it with Ctrl+S. The frame's sidebar,
// header and right panel keep their sizes, and the window's picture is not
// one colour.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "core/json.h"
#include "desktop/startup/entry.h"
#include "desktop/startup/single_instance.h"
#include "desktop/shell/gtk/gtk_shell.h"
#include "desktop/shell/gtk/tests/step_script.h"
#include "desktop/startup/window_tests/sign_in_support.h"
#include "testing/fake_model_server.h"
#include "testing/memory_secrets.h"
#include "testing/temp_folder.h"
#include "testing/text_models.h"

namespace ostrel::gtk_shell {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::FakeModelServer;

constexpr char kAnswer[] = "The project holds one script.";

// One streamed reply line of Ollama's chat.
std::string reply_line(const std::string& content, bool done) {
  return json::dump(Json{{"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}}) + "\n";
}

// Page helpers, then `body`: a button by its text or label, typing into a
// text box as a person does, and a box's rectangle.
std::string page(const std::string& body) {
  return "(function () {"
         "var all = function (s) { return Array.from(document.querySelectorAll(s)); };"
         "var text = function (el) { return (el.innerText || el.textContent || '').trim(); };"
         "var button = function (label) { return all('button').filter(function (b) {"
         "  return text(b) === label || b.getAttribute('aria-label') === label; })[0]; };"
         "var type = function (box, value) {"
         "  var proto = box.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;"
         "  Object.getOwnPropertyDescriptor(proto, 'value').set.call(box, value);"
         "  box.dispatchEvent(new Event('input', { bubbles: true })); };"
         "var rect = function (el) { var r = el.getBoundingClientRect();"
         "  return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)].join(','); };" +
         body + "})()";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(GtkShell, WorkspacePagesIndexChatAndSaveInTheRealWindow) {
  testing::TempFolder root("workspace-window");
  fs::path home = root.path() / "home";
  fs::path project = home / "orbit";
  fs::create_directories(project);
  std::ofstream(project / "main.py") << "print('orbit')\n";
  fs::path note = home / "notes.txt";
  std::ofstream(note) << "first line\n";
  testing::write_text_embedding_model(root.path() / "model");
  fs::path png = root.path() / "workspace.png";

  FakeModelServer ollama;
  ollama.answer_json("/api/tags", R"({"models":[{"name":"llama3:8b","modified_at":"t","size":1}]})");
  ollama.stream("/api/chat",
                {reply_line("<tool_call><tool_name>list_directory</tool_name><parameters>{}</parameters></tool_call>", true)},
                FakeModelServer::Framing::UntilClose);
  ollama.stream_when("/api/chat", "Continue:", {reply_line(kAnswer, true)}, FakeModelServer::Framing::UntilClose);

  GtkShell shell({});
  app::EntryParts parts = window_parts(root.path() / "data");
  parts.single_instance = true;
  parts.options.home = home;
  parts.options.config_dir = root.path() / "config";
  parts.options.cache_dir = root.path() / "cache";
  parts.options.ollama_address = ollama.address();
  parts.options.text_embedding_model = root.path() / "model";
  auto opener = std::make_shared<RecordingOpener>();
  parts.options.link_opener = opener;

  std::string home_page, empty, card, gone, frame, answer, listed, tree, opened, saved;
  std::vector<std::future<std::string>> hand_overs;
  bool captured = false;
  // Hands `address` to the running program as a second start does, from
  // outside its loop: the program answers once its loop has opened it.
  auto link = [&](const char* address) {
    return [&, address] {
      hand_overs.push_back(std::async(std::launch::async, [folder = root.path() / "data", address] {
        // The loop may be busy drawing for a while on a loaded machine.
        auto done = app::hand_over(folder, app::HandOver{{address}}, app::kHandOverWait,
                                   std::chrono::milliseconds(app::kEndingWait));
        return done ? std::string() : done.error() + "\n";
      }));
      return true;
    };
  };
  Pages pages(shell);
  std::vector<Script::Step> steps = {
      [&] { return shell.window_visible("main"); },
      // The first run is over (as the owner's Continue leaves it) and the
      // home view is up; Projects comes from a link.
      [&] {
        shell.evaluate("main",
                       "var k = 'ostrel.permissions.v1'; var s = {}; try { s = JSON.parse(localStorage.getItem(k)) || {}; } catch (e) {}"
                       " s.onboardingCompleted = true; localStorage.setItem(k, JSON.stringify(s)); location.reload(); 'ok'",
                       [](auto) {});
        return true;
      },
      pages.read_until("main", "document.readyState + '|' + location.pathname + '|' + document.body.innerText.slice(0, 200)",
                       [](const std::string& s) { return s.starts_with("complete|/") && !s.ends_with("|"); }, home_page),
      link("ostrel://open?path=/projects"),
      pages.read_until("main", "location.pathname + '|' + document.body.innerText",
                       [](const std::string& s) { return s.starts_with("/projects") && has(s, "No projects indexed yet"); }, empty),
      [&] {
        shell.evaluate("main", page("var b = button('Index Project'); if (b) b.click(); return String(!!b);"), [](auto) {});
        return true;
      },
      [&] {
        GtkFileChooser* chooser = open_chooser();
        if (!chooser) return false;
        gtk_file_chooser_set_current_folder(chooser, project.c_str());
        return true;
      },
      [&] {
        GtkFileChooser* chooser = open_chooser();
        if (!chooser) return false;
        gchar* current = gtk_file_chooser_get_current_folder(chooser);
        bool there = current && project == current;
        g_free(current);
        if (there) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return there;
      },
      pages.read_until("main", page("var c = document.querySelector('article[aria-label=\"orbit\"]'); return c ? text(c) : '';"),
                       [](const std::string& s) { return has(s, "Add to Context"); }, card),
      [&] {
        shell.evaluate("main",
                       page("var c = document.querySelector('article[aria-label=\"orbit\"]');"
                            " var b = c && Array.from(c.querySelectorAll('button')).filter(function (b) { return text(b) === 'Open'; })[0];"
                            " if (b) b.click(); return String(!!b);"),
                       [](auto) {});
        return true;
      },
      [&] { return !opener->opened().empty(); },
      // A project folder that has gone since: "Open" says so on its card.
      [&] {
        fs::rename(project, home / "orbit-moved");
        shell.evaluate("main",
                       page("var c = document.querySelector('article[aria-label=\"orbit\"]');"
                            " var b = c && Array.from(c.querySelectorAll('button')).filter(function (b) { return text(b) === 'Open'; })[0];"
                            " if (b) b.click(); return String(!!b);"),
                       [](auto) {});
        return true;
      },
      pages.read_until("main",
                       page("var a = document.querySelector('article[aria-label=\"orbit\"] [role=\"alert\"]'); return a ? text(a) : '';"),
                       [](const std::string& s) { return !s.empty(); }, gone),
      [&] {
        fs::rename(home / "orbit-moved", project);
        return true;
      },
      pages.read_until("main",
                       page("return [rect(document.querySelector('.os-ws-sidebar')), rect(document.querySelector('.os-ws-header')),"
                            " rect(document.querySelector('.os-ws-right')), innerWidth].join('|');"),
                       [](const std::string& s) { return !s.empty(); }, frame),
      // A question in the panel: its answer streams with the tool's chip.
      [&] {
        shell.evaluate("main",
                       page("var box = document.querySelector('.os-lc-panel textarea'); if (!box || box.disabled) return 'no';"
                            " type(box, 'What is in this project?');"
                            " box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); return 'sent';"),
                       [](auto) {});
        return true;
      },
      pages.read_until("main",
                       page("var p = document.querySelector('.os-lc-panel'); var chip = p.querySelector('.os-lc-chip');"
                            " return (chip ? chip.getAttribute('data-status') + ':' + text(chip) : '') + '|' + text(p.querySelector('.os-lc-messages'));"),
                       [](const std::string& s) { return has(s, kAnswer) && s.starts_with("success:list_directory"); }, answer),
      pages.read_until("main",
                       page("var h = document.querySelector('.os-lc-history');"
                            " if (!h) { document.querySelector('.os-lc-history-toggle').click(); return ''; } return text(h);"),
                       [](const std::string& s) { return has(s, "What is in this project?"); }, listed),
      // The file workspace, from a link handed over while Projects shows: a
      // file of the home folder opened, edited and saved.
      link("ostrel://open?path=/workspace"),
      pages.read_until("main", page("return location.pathname + '|' + all('.os-fw-node').map(text).join(',');"),
                       [](const std::string& s) { return s.starts_with("/workspace|") && has(s, "notes.txt"); }, tree),
      [&] {
        shell.evaluate("main", page("var b = button('notes.txt'); if (b) b.click(); return 'ok';"), [](auto) {});
        return true;
      },
      pages.read_until("main",
                       page("var m = document.querySelector('.os-fw-code .view-lines'); return m ? text(m).replace(/\\u00a0/g, ' ') : '';"),
                       [](const std::string& s) { return has(s, "first line"); }, opened),
      // Typed into the editor until the file shows unsaved changes: an editor
      // that is still taking the file in does not accept input yet.
      pages.read_until("main",
                       page("if (document.querySelector('[aria-label=\"Unsaved changes\"]')) return 'dirty';"
                            " var area = document.querySelector('.os-fw-code textarea'); if (!area) return 'no editor';"
                            " area.focus(); document.execCommand('insertText', false, 'saved '); return 'typed';"),
                       [](const std::string& s) { return s == "dirty"; }, saved),
      [&] {
        shell.evaluate("main", "window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true })); 'ok'",
                       [](auto) {});
        return true;
      },
      [&] {
        std::ifstream in(note);
        std::stringstream text;
        text << in.rdbuf();
        saved = text.str();
        return has(saved, "saved ");
      },
      capture_and_exit(shell, png, captured),
  };
  Script script(std::move(steps));
  shell.on_ready = [&](GtkShell& s) { poll_on_loop(s, script, std::chrono::seconds(160)); };

  EXPECT_EQ(app::run(shell, std::move(parts)), 0);
  std::string handed_over;
  for (auto& h : hand_overs) handed_over += h.get();
  EXPECT_EQ(handed_over, "");
  EXPECT_TRUE(has(empty, "Index a workspace to enable context search and project-aware chat."));
  EXPECT_EQ(gone, "This project folder is no longer on this computer");
  EXPECT_TRUE(has(card, project.string())) << card;
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"file://" + fs::canonical(project).string()});
  // Sidebar 16 rem at the left, header 4 rem high, chat panel 24 rem at the right edge.
  auto parts_of = [](const std::string& text, char at) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string piece; std::getline(in, piece, at);) out.push_back(piece);
    return out;
  };
  auto boxes = parts_of(frame, '|');
  ASSERT_EQ(boxes.size(), 4u) << frame;
  EXPECT_EQ(parts_of(boxes[0], ',')[0], "0");
  EXPECT_EQ(parts_of(boxes[0], ',')[2], "256");
  EXPECT_EQ(parts_of(boxes[1], ',')[3], "64");
  auto right = parts_of(boxes[2], ',');
  EXPECT_EQ(right[2], "384");
  EXPECT_EQ(std::stoi(right[0]) + 384, std::stoi(boxes[3])) << frame;
  EXPECT_TRUE(has(answer, kAnswer)) << answer;
  EXPECT_TRUE(has(listed, "What is in this project?")) << listed;
  EXPECT_TRUE(has(opened, "first line")) << opened;
  EXPECT_TRUE(has(saved, "saved first line")) << saved;
  ASSERT_TRUE(captured);
  expect_a_picture(png);
}

}  // namespace
}  // namespace ostrel::gtk_shell
