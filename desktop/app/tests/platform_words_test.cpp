// The platform-word table: what an owner-facing text becomes, and that no
// text of the program's sources names a Mac's things outside the table.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/app/platform_words.h"

namespace {

namespace fs = std::filesystem;
using ostrel::app::platform_words;

struct WordCase {
  std::string given;
  std::string shown;
};

TEST(PlatformWords, TextsSayTheLinuxWordsAndKeepEveryOtherWord) {
  const WordCase kCases[] = {
      {"Saved on this Mac.", "Saved on this computer."},
      {"THIS MAC", "THIS COMPUTER"},
      {"Your Mac is out of disk space", "Your computer is out of disk space"},
      {"Read-only life context · session stored in macOS Keychain",
       "Read-only life context · session stored in the keyring"},
      {"Could not save to Keychain", "Could not save to the keyring"},
      {"Keychain unavailable", "Keyring unavailable"},
      {"Ostrel saved sign-in requires macOS Keychain approval", "Ostrel saved sign-in requires keyring approval"},
      {"Open System Settings", "Open your system settings"},
      {"Open Full Disk Access from macOS System Settings.", "Open file access from your system settings."},
      {"Allow Ostrel in System Settings \u2192 Privacy & Security \u2192 Photos",
       "Allow Ostrel in your system settings \u2192 privacy settings \u2192 Photos"},
      {"If macOS blocks access, retry. Sending uses macOS Automation access.",
       "If access is refused, retry. Sending uses app control."},
      {"Connect Apple Photos first", "Connect Photos first"},
      {"Apple Maps could not name this place", "The map service could not name this place"},
      {"Tap to edit \u00B7 Double-tap key \u00B7 Tapestry", "Click to edit \u00B7 Double-tap key \u00B7 Tapestry"},
      {"It failed. System Settings could not open.", "It failed. Your system settings could not open."},
      {"Show in Finder", "Show in Files"},
      {"New chat \u2318N", "New chat Ctrl+N"},
      {"Effort \u2318\u21E7/", "Effort Ctrl+Shift+/"},
      {"\u2325Space", "Alt+Space"},
      // App names, other words and identifiers stay.
      {"Messages, iMessage, WhatsApp and Photos", "Messages, iMessage, WhatsApp and Photos"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)"},
      {"an invalid MAC address; isMac; macOS 14", "an invalid MAC address; isMac; macOS 14"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(platform_words(c.given), c.shown) << c.given;
}

// The contents of the string literals of one C++ source, comments skipped.
std::vector<std::string> literals(const std::string& src) {
  std::vector<std::string> found;
  std::size_t i = 0;
  while (i < src.size()) {
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (src.compare(i, 2, "/*") == 0) {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (src[i] == '\'') {
      i += (src.compare(i, 3, "'\\''") == 0 || (i + 1 < src.size() && src[i + 1] == '\\')) ? 4 : 3;
    } else if (src[i] == 'R' && i + 1 < src.size() && src[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_'))) {
      std::size_t open = src.find('(', i + 2);
      if (open == std::string::npos) break;
      std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      std::size_t end = src.find(close, open + 1);
      if (end == std::string::npos) break;
      found.push_back(src.substr(open + 1, end - open - 1));
      i = end + close.size();
    } else if (src[i] == '"') {
      std::string text;
      ++i;
      while (i < src.size() && src[i] != '"') {
        if (src[i] == '\\' && i + 1 < src.size()) text += src[i++];
        text += src[i++];
      }
      found.push_back(text);
      ++i;
    } else {
      ++i;
    }
  }
  return found;
}

TEST(PlatformWords, NoSourceTextOutsideTheTableNamesTheMacWords) {
  const fs::path root = OSTREL_SOURCE_DIR;
  const fs::path table = root / "desktop/app/platform_words.h";
  const fs::path code = root / "desktop/app/platform_words.cpp";
  const fs::path self = root / "desktop/app/tests/platform_words_test.cpp";
  // The test of the check over the views' rendered texts holds Mac words to
  // find, as this one does.
  const fs::path rendered = root / "desktop/startup/window_tests/mac_words_test.cpp";
  std::vector<std::string> offenders;
  for (const char* area : {"core", "desktop", "native", "runtime-connections", "vivi-zavozar", "testing"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / area)) {
      const auto& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      if (path == table || path == code || path == self || path == rendered) continue;
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      for (const auto& literal : literals(text.str())) {
        if (platform_words(literal) != literal) offenders.push_back(path.lexically_relative(root).string() + ": " + literal);
      }
    }
  }
  std::string listed;
  for (const auto& offender : offenders) listed += offender + "\n";
  EXPECT_TRUE(offenders.empty()) << listed;
}

}  // namespace
