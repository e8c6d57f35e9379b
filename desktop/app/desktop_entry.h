// The names by which the desktop knows the program: its freedesktop entry
// (share/applications/ostrel.desktop, the handler of ostrel: addresses), its
// icon in the hicolor theme and the class its windows carry, the entry's
// StartupWMClass. resources/linux/ostrel.desktop.in spells the same names.
#pragma once

namespace ostrel::app {

inline constexpr char kDesktopEntry[] = "ostrel";
inline constexpr char kIconName[] = "ostrel";
inline constexpr char kWindowClass[] = "ostrel-desktop";

}  // namespace ostrel::app
