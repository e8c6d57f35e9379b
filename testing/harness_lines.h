// Drives `ostrel-desktop-harness` a few lines at a time on a home folder of
// a test's own, against a stand-in account service: each batch of command
// lines gives back their answers in order, the payloads of one event are
// kept aside as they come, and so is every other line the harness printed
// (scripted automation, notifications, other events). The harness must end cleanly.
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/process.h"
#include "testing/bin_dir.h"
#include "testing/temp_folder.h"

namespace ostrel::testing {

class HarnessLines {
 public:
  using Json = json::Json;

  // `event`: the event whose payloads `events` keeps; `extra_args` and
  // `extra_env` add to the harness's arguments and environment.
  HarnessLines(const TempFolder& home, const std::string& issuer, std::string event,
               std::vector<std::string> extra_args = {}, std::vector<std::string> extra_env = {})
      : event_(std::move(event)) {
    std::vector<std::string> argv = {::ostrel::testing::bin_dir().string() + "/ostrel-desktop-harness",
                                     "--data-dir", (home.path() / "data").string(), "--home", home.path().string(),
                                     "--account-service", issuer, "--keyring", "memory"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> environment = {"HOME=" + home.path().string()};
    environment.insert(environment.end(), extra_env.begin(), extra_env.end());
    auto child = process::Child::spawn({.argv = argv, .environment = environment});
    EXPECT_TRUE(child);
    if (child) child_.emplace(std::move(*child));
  }

  // Each line's answer, in order.
  std::vector<Json> send(const std::vector<Json>& lines) {
    write(lines);
    return answers(lines.size());
  }

  // Writes the lines without waiting for their answers.
  void write(const std::vector<Json>& lines) {
    if (!child_) return;
    std::string input;
    for (const auto& line : lines) input += json::dump(line) + "\n";
    EXPECT_TRUE(child_->write_stdin(input, deadline_));
  }

  // The next `count` answers, in the order they come; the lines between
  // them go to `events` and `others`.
  std::vector<Json> answers(std::size_t count) {
    std::vector<Json> out;
    if (!child_) return out;
    while (out.size() < count) {
      auto line = child_->read_line(16 << 20, deadline_);
      if (line.status != process::LineStatus::Line) break;
      auto value = json::parse_strict(line.line);
      if (!value) continue;
      if (value->contains("ok") || value->contains("error")) {
        out.push_back(*value);
      } else if (value->contains("event") && (*value)["event"] == event_) {
        events.push_back((*value)["payload"]);
      } else {
        others.push_back(*value);
      }
    }
    return out;
  }

  void finish() {
    if (!child_) return;
    child_->close_stdin();
    while (child_->read_line(16 << 20, deadline_).status == process::LineStatus::Line) {
    }
    EXPECT_EQ(child_->wait(deadline_).value_or(-1), 0) << child_->stderr_text();
  }

  std::string stderr_text() { return child_ ? child_->stderr_text() : std::string(); }

  // Ends the program at once, as a crash or a power cut would.
  void kill() {
    if (child_) child_->kill();
    child_.reset();
  }

  // The other lines with `key`, taken out of `others`.
  std::vector<Json> take(const char* key) {
    std::vector<Json> out, rest;
    for (auto& o : others) (o.contains(key) ? out : rest).push_back(std::move(o));
    others = std::move(rest);
    return out;
  }

  std::vector<Json> events;  // payloads of the event, in order
  std::vector<Json> others;  // every other line that is not an answer, in order

 private:
  std::string event_;
  std::optional<process::Child> child_;
  process::Clock::time_point deadline_ = process::Clock::now() + std::chrono::seconds(90);
};

}  // namespace ostrel::testing
