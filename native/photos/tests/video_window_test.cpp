// The video window on a private X server: a short WebM clip made here with
// GStreamer plays (its frames reach the screen), a file that is gone and a
// file that is not a video open the window with their errors in words, and
// one window stands at a time.
#include "native/photos/video_window.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "testing/temp_folder.h"

namespace ostrel::photos {
namespace {

namespace fs = std::filesystem;

// Turns the main loop until `done` holds or `seconds` pass.
bool spin_until(const std::function<bool()>& done, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(10'000);
  }
  return true;
}

// Two seconds of the test pattern, VP8 in WebM.
bool make_clip(const fs::path& path) {
  const std::string description = "videotestsrc num-buffers=60 ! video/x-raw,width=160,height=120,framerate=30/1 ! "
                                  "vp8enc deadline=1 ! webmmux ! filesink location=\"" +
                                  path.string() + "\"";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (pipeline == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = end != nullptr && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
  if (end != nullptr) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

class VideoWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    gst_init(nullptr, nullptr);
  }
  void TearDown() override { close_video_window(); }
  ostrel::testing::TempFolder folder{"video-window"};
};

TEST_F(VideoWindow, PlaysAClipAndItsFramesAdvance) {
  const fs::path clip = folder.path() / "clip.webm";
  ASSERT_TRUE(make_clip(clip));
  ASSERT_TRUE(open_video_window(clip, "clip.webm"));
  EXPECT_TRUE(spin_until([] { return video_window_report().frames >= 10 || !video_window_report().error.empty(); }));
  auto report = video_window_report();
  EXPECT_TRUE(report.open);
  EXPECT_EQ(report.error, "");
  EXPECT_GE(report.frames, 10u) << "frames reached the screen";
  EXPECT_EQ(report.title, "clip.webm");
  EXPECT_TRUE(report.playing);

  // A second video replaces the first window.
  ASSERT_TRUE(open_video_window(folder.path() / "gone.mp4", "gone.mp4"));
  EXPECT_EQ(video_window_report().title, "gone.mp4");
  close_video_window();
  EXPECT_FALSE(video_window_report().open);
}

TEST_F(VideoWindow, SaysWhyAVideoCannotPlay) {
  std::ofstream(folder.path() / "notes.mp4") << "these bytes are no video at all, only words";
  struct Case {
    const char* name;
    fs::path path;
    const char* error;
  };
  const Case cases[] = {
      {"a file that is gone", folder.path() / "missing.mp4", kVideoGoneText},
      {"a file that is not a video", folder.path() / "notes.mp4", kVideoUndecodableText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open_video_window(c.path, "x"));
    EXPECT_TRUE(spin_until([] { return !video_window_report().error.empty(); }));
    EXPECT_EQ(video_window_report().error, c.error);
    EXPECT_FALSE(video_window_report().playing);
    EXPECT_EQ(video_window_report().frames, 0u);
  }
}

}  // namespace
}  // namespace ostrel::photos
