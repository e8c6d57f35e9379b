// The two fixed labels of sealed Telegram media files, shared by the desktop
// and whatever helper writes the files: one names the media key derived
// from the helper's store key, the other opens the associated data of every
// file. Changing either makes every sealed file unreadable.
#pragma once

namespace ostrel::telegram_helper {

inline constexpr char kMediaMagic[] = "OSTM1";
inline constexpr char kMediaKeyLabel[] = "ostrel-telegram-media-key:v1";
inline constexpr char kMediaDataLabel[] = "ostrel-telegram-media:v1";

}  // namespace ostrel::telegram_helper
