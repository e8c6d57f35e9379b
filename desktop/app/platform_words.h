// The platform's own words in owner-facing texts. The program runs on Linux,
// so a text that names a Mac's things ("this Mac", "macOS Keychain",
// "System Settings", "Finder", ⌘ and ⌥ in a shortcut, Full Disk Access,
// Automation access, a settings path, the photo library) says the Linux ones
// instead: the photo library is the picture folder ("Photos"), and a pointer
// clicks where a finger taps (a key is still double-tapped). Every other word
// of the text stays as given, and app names whose data the program reads
// (Messages, iMessage, WhatsApp) are not platform words. The table is the
// only place in the program that names the Mac words; the router passes
// every error text through it, so a text that comes from a helper, a runtime
// or a service reads the same way.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ostrel::app {

struct PlatformWord {
  std::string_view mac;
  std::string_view linux_word;
};

// Tried in this order at each position: a longer phrase before the word it
// holds. A phrase that starts with a letter matches only as whole words.
inline constexpr std::array<PlatformWord, 24> kPlatformWords = {{
    {"the macOS Keychain", "the keyring"},
    {"macOS Keychain approval", "keyring approval"},
    {"Keychain approval", "keyring approval"},
    {"Keychain unavailable", "keyring unavailable"},
    {"macOS Keychain", "the keyring"},
    {"the Keychain", "the keyring"},
    {"Keychain", "the keyring"},
    {"macOS System Settings", "your system settings"},
    {"System Settings", "your system settings"},
    {"macOS settings", "your system settings"},
    {"If macOS blocks access", "If access is refused"},
    {"macOS Automation access", "app control"},
    {"Automation access", "app control"},
    {"Privacy & Security", "privacy settings"},
    {"Full Disk Access", "file access"},
    {"Apple Photos", "Photos"},
    {"Apple Maps", "the map service"},
    {"Tap", "Click"},
    {"THIS MAC", "THIS COMPUTER"},
    {"Mac", "computer"},
    {"Finder", "Files"},
    {"\u2318", "Ctrl+"},
    {"\u2325", "Alt+"},
    {"\u21E7", "Shift+"},
}};

// `text` with each platform word replaced; a replacement that begins a
// sentence begins with a capital.
std::string platform_words(std::string_view text);

}  // namespace ostrel::app
