// What a view shows that speaks of a Mac: a line of its rendered texts that
// the platform-word table would change, that names one of a Mac's own
// products, permissions or settings the table has no Linux word for, or that
// sends the owner to an app only a Mac has; or, since the pictures' home has
// no WhatsApp or Telegram helper, that sends the owner to a control only a
// helper's card shows. A short list of texts may still hold such a word,
// each with why.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/platform_words.h"

namespace ostrel::gtk_shell {

// A Mac's own names that no Linux word stands for: a text that holds one
// offers something this computer does not have.
inline constexpr std::string_view kMacOnlyNames[] = {
    "macOS", "iCloud", "AppleScript", "Apple Mail", "Apple Notes", "Spotlight", "Touch ID", "iPhoto",
    "Screen Recording", "menu bar", "menu-bar",
};

// Roads to the Messages app and the WhatsApp desktop app, which Linux does
// not have: their files here are copies, and a link to either opens nothing.
// App names are not platform words, so these are named as the actions and
// promises that take the owner there ("Open Messages" alone opens Ostrel's
// own Messages page).
inline constexpr std::string_view kMacAppRoads[] = {
    "Open in Messages", "Open Messages to", "are in Messages.", "iMessages before sending", "Open in WhatsApp",
    "open in WhatsApp", "opens WhatsApp", "opening WhatsApp", "press Send there", "completed in WhatsApp",
    "the source app", "WhatsApp app on this computer", "are in WhatsApp.", "in WhatsApp on this computer",
    "Confirm and send iMessage", "Check Messages access in Settings", "through iMessage as you",
};

// The switches and connections that only the WhatsApp and Telegram helpers'
// cards in Settings → Local app access show: without the helper nothing there
// answers to these names.
inline constexpr std::string_view kHelperRoads[] = {
    "Telegram live connection below", "Send Telegram messages from Ostrel is on",
    "set up in Settings \u2192 Local app access \u2192 Telegram", "WhatsApp live connection and message sync on",
    "Send WhatsApp messages from Ostrel is on",
};

struct MacWordException {
  std::string_view text;
  std::string_view why;
};

// Texts that name a Mac-only word and are still true on Linux.
inline constexpr MacWordException kMacWordExceptions[] = {
    {"iCloud Contacts", "the catalogue's entry for the contacts on the owner's phone, read through the Ostrel iPhone app"},
    {"includes iCloud when enabled", "the same entry's description: the phone's own contacts"},
    {"a macOS computer",
     "where the Messages and WhatsApp files read on Linux come from: Linux has neither app, so they are copies"},
};

inline bool holds_word(std::string_view text, std::string_view word) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    std::size_t end = at + word.size();
    if ((at == 0 || !letter(text[at - 1])) && (end >= text.size() || !letter(text[end]))) return true;
  }
  return false;
}

// The lines of `texts` (one text a line) that speak of a Mac.
inline std::vector<std::string> mac_words_in(std::string_view texts) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < texts.size()) {
    std::size_t end = texts.find('\n', start);
    if (end == std::string_view::npos) end = texts.size();
    std::string line(texts.substr(start, end - start));
    start = end + 1;
    std::string rest = line;
    for (const auto& allowed : kMacWordExceptions) {
      for (std::size_t at = rest.find(allowed.text); at != std::string::npos; at = rest.find(allowed.text))
        rest.erase(at, allowed.text.size());
    }
    bool mac = app::platform_words(rest) != rest;
    for (auto name : kMacOnlyNames) mac = mac || holds_word(rest, name);
    for (auto road : kMacAppRoads) mac = mac || rest.find(road) != std::string::npos;
    for (auto road : kHelperRoads) mac = mac || rest.find(road) != std::string::npos;
    if (mac) found.push_back(line);
  }
  return found;
}

}  // namespace ostrel::gtk_shell
