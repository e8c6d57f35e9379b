// The check over the views' rendered texts: which lines speak of a Mac, and
// that the named exceptions and other words pass.
#include <gtest/gtest.h>

#include "desktop/startup/window_tests/mac_words.h"

namespace ostrel::gtk_shell {
namespace {

TEST(MacWords, ALineThatSpeaksOfAMacIsFoundAndEveryOtherPasses) {
  struct Case {
    const char* line;
    bool mac;
  };
  const Case kCases[] = {
      {"Connect Apple Photos to browse your library", true},
      {"Reading may need Full Disk Access for this signed Ostrel app.", true},
      {"Allow Ostrel in your system settings \u2192 Privacy & Security \u2192 Photos", true},
      {"Visible previews fetch automatically \u00B7 may download from iCloud", true},
      {"Waiting for macOS\u2026", true},
      {"Added \u00B7 Verified in Ostrel \u00B7 Tap to edit", true},
      {"Saved on this Mac", true},
      {"Open System Settings", true},
      {"iCloud Contacts", false},
      {"Import and re-sync people from Contacts on your iPhone (includes iCloud when enabled).", false},
      {"iCloud Contacts stored in iCloud", true},
      {"Double-tap key \u00B7 Automations \u00B7 Messages, iMessage and WhatsApp", false},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", false},
      {"Photos \u00B7 your picture folder \u00B7 this computer \u00B7 your system settings", false},
      {"To bring it here, copy chat.db from ~/Library/Messages on a macOS computer into that folder.", false},
      {"copy that folder from a macOS computer, then restart macOS", true},
      {"Open in Messages", true},
      {"Photo unavailable on this computer. Open Messages to download or view it.", true},
      {"Showing the latest 200 messages. Older messages are in Messages.", true},
      {"Open in WhatsApp", true},
      {"Ostrel never sends from here: a reviewed reply opens WhatsApp with your exact text, and you press Send there.", true},
      {"Sends from the WhatsApp app reader use a reviewed composer handoff, with Send completed in WhatsApp.", true},
      {"Source database is unavailable. Open the source app and sync it on this computer.", true},
      {"WhatsApp app on this computer", true},
      {"Read direct conversations on this computer and review iMessages before sending.", true},
      {"Resume them in Settings \u2192 Reply suggestions or the menu bar.", true},
      {"Allow Screen Recording for Ostrel in your system settings to use Ostrel it.", true},
      {"Messages on this computer", false},
      {"Open Messages", false},
      {"Open Instagram to reply, or turn on Send Instagram messages from Ostrel.", false},
      {"WhatsApp app files on this computer", false},
      {"Resume them in Settings \u2192 Reply suggestions or the Ostrel tray menu.", false},
      {"Showing the latest 200 messages. Older messages are in WhatsApp.", true},
      {"Photo \u00B7 Not downloaded in WhatsApp on this computer", true},
      {"Photo \u00B7 Not downloaded in the copied WhatsApp files", false},
      {"Confirm and send iMessage", true},
      {"Not sent \u00B7 nothing went to Messages. Check Messages access in Settings \u2192 Local app access and try again.", true},
      {"Outcome unknown \u2014 check Messages on your phone before sending again", false},
      {"The menu-bar item is already installed", true},
      {"Then it sends through iMessage as you. WhatsApp and Instagram stay draft-only.", true},
      {"Telegram messages come only from the Telegram live connection below.", true},
      {"Telegram can send a message you review only through the live connection, while Send Telegram messages from "
       "Ostrel is on in Settings \u2192 Local app access \u2192 Telegram; the offline export never sends.",
       true},
      {"With the WhatsApp live connection and message sync on (Settings \u2192 Local app access \u2192 WhatsApp), photos "
       "sync to your Ostrel account.",
       true},
      {"Sending Telegram messages is not available from Ostrel on this computer: it needs the Telegram live "
       "connection, whose helper is not installed, and the offline export never sends.",
       false},
  };
  for (const auto& c : kCases) EXPECT_EQ(mac_words_in(c.line).size(), c.mac ? 1u : 0u) << c.line;
  EXPECT_EQ(mac_words_in("Today\nOpen Apple Photos\n\nSaved on this computer\nmacOS 14").size(), 2u);
}

}  // namespace
}  // namespace ostrel::gtk_shell
