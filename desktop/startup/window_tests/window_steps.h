// What every window test shares besides signing in: a folder of its own with
// a home in it, the stand-in programs found first, the readers of page
// answers that keep the last answer for the failure message, and the page
// helpers that fill a labelled field.
// sign_in_support.h includes it, so a window test includes that one header.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "desktop/app/link_opener.h"

namespace ostrel::gtk_shell {

// Makes /tmp/ostrel-<name>-XXXXXX, the test's own folder, with an empty
// folder "home" in it, which HOME names from now on; answers the folder.
inline std::filesystem::path test_folder(const std::string& name) {
  std::string pattern = "/tmp/ostrel-" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no test folder under /tmp");
  const std::filesystem::path home = std::filesystem::path(pattern) / "home";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  return pattern;
}

// Puts `folder` first in PATH, so that the stand-in programs made there are
// the ones the program finds.
inline void put_first_on_path(const std::filesystem::path& folder) {
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (folder.string() + ":" + (path ? path : "/usr/bin")).c_str(), 1);
}

// Stands in for the desktop's default handler of addresses (the browser):
// it records each address it is asked to open.
class RecordingOpener : public app::LinkOpener {
 public:
  std::expected<void, std::string> open(std::string_view url) override {
    std::lock_guard guard(lock_);
    opened_.emplace_back(url);
    return {};
  }
  std::vector<std::string> opened() {
    std::lock_guard guard(lock_);
    return opened_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> opened_;
};

// What a page step reads until its answer holds.
using AnswerCheck = std::function<bool(const std::string&)>;

// A reader done once `ok` holds of the answer; every answer it reads that is
// not empty is kept in `last_seen` for the failure message.
inline AnswerCheck noting(std::string& last_seen, AnswerCheck ok) {
  return [&last_seen, ok = std::move(ok)](const std::string& s) {
    if (!s.empty()) last_seen = s;
    return ok(s);
  };
}

// A reader done once the answer starts with one of `prefixes`, noting as
// above.
inline AnswerCheck noting_start(std::string& last_seen, std::initializer_list<std::string> prefixes) {
  return noting(last_seen, [starts = std::vector<std::string>(prefixes)](const std::string& s) {
    for (const auto& prefix : starts) {
      if (s.starts_with(prefix)) return true;
    }
    return false;
  });
}

// A reader done once the answer is `answer`, noting as above.
inline AnswerCheck noting_is(std::string& last_seen, std::string answer) {
  return noting(last_seen, [answer = std::move(answer)](const std::string& s) { return s == answer; });
}

// A reader done once the answer is a JSON object, as the layout checks
// answer.
inline bool measured(const std::string& s) { return !s.empty() && s.front() == '{'; }

// A whole text file, empty when it cannot be read (the screens' views for
// the tests that open them).
inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Page helper: `field(label, name)`, the input, select or text area of the
// label whose first span says `name`, inside the scope `label` names (the
// press helpers' `scope`).
inline const std::string kFieldHelper =
    "var field = function (label, name) {"
    "  var root = scope(label); if (!root) return null;"
    "  var l = Array.from(root.querySelectorAll('label')).filter(function (x) {"
    "    var s = x.querySelector('span'); return s && s.innerText.trim() === name; })[0];"
    "  return l ? l.querySelector('input, select, textarea') : null; };";

// A layout answer (`parts_in` of the layout helpers) of at least `at_least`
// parts, none sticking out sideways and no two overlapping; `what` names it
// in the failure message.
inline void expect_laid_out(const std::string& what, const std::string& text, int at_least) {
  json::Json layout = json::parse_strict(text).value_or(json::Json::object());
  EXPECT_GE(layout.value("parts", 0), at_least) << what << ": " << text;
  EXPECT_EQ(layout.value("outside", -1), 0) << what << ": " << text;
  EXPECT_EQ(layout.value("overlaps", -1), 0) << what << ": " << text;
}

}  // namespace ostrel::gtk_shell
