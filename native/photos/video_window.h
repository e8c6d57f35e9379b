// The window that plays one video of the library on this computer:
// GStreamer's playbin drawing into a GTK widget (gtksink), with its
// controls (play and pause, a position slider and the time) and its
// errors in words (a file that cannot be decoded, a file that is gone).
// One window at a time: opening another closes the first. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ostrel::photos {

inline constexpr char kVideoGoneText[] = "This video is no longer in your library folder. It may have been moved or deleted.";
inline constexpr char kVideoUndecodableText[] = "This video's format cannot be played on this computer.";
inline constexpr char kVideoFailedText[] = "This video could not be played.";

// Opens the window titled `title` and starts playing; false when this
// computer has no video player (GStreamer's playbin or GTK sink missing).
// A file that is gone or cannot be decoded opens the window with its error.
bool open_video_window(const std::filesystem::path& path, const std::string& title);

// Stops playing and closes the window, if one is open.
void close_video_window();

// What the open window shows: for diagnostics and tests.
struct VideoWindowReport {
  bool open = false;
  bool playing = false;
  std::uint64_t frames = 0;  // video frames that reached the screen
  std::string title;
  std::string error;  // the error shown, or empty
};
VideoWindowReport video_window_report();

}  // namespace ostrel::photos
