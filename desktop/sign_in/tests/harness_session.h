// Drives `ostrel-desktop-harness` line by line, as the web interface drives
// the program: a test sends a command, reads the lines that come out (the
// answer, events, addresses opened in the stand-in browser) and finally
// collects what the program logged.
#pragma once

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "core/process.h"
#include "testing/bin_dir.h"

namespace ostrel::sign_in_testing {

class HarnessSession {
 public:
  using Json = json::Json;

  // `extra` are further harness arguments (the account service, the browser).
  explicit HarnessSession(std::vector<std::string> extra) {
    char pattern[] = "/tmp/ostrel-sign-in-harness-XXXXXX";
    data_ = ::mkdtemp(pattern);
    std::vector<std::string> argv = {::ostrel::testing::bin_dir().string() + "/ostrel-desktop-harness",
                                     "--data-dir", data_.string(), "--keyring", "memory"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto child = process::Child::spawn({.argv = argv,
                                        .environment = {"HOME=" + data_.string()},
                                        .stderr_limit = 4 * 1024 * 1024});
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (child) child_.emplace(std::move(*child));
  }
  ~HarnessSession() {
    if (child_) finish();
    std::filesystem::remove_all(data_);
  }

  const std::filesystem::path& data() const { return data_; }

  void send(const Json& line) {
    ASSERT_TRUE(child_->write_stdin(json::dump(line) + "\n", deadline()));
  }

  // The next line, or null when the output ended or took too long.
  Json next() {
    auto line = child_->read_line(1 << 22, deadline());
    if (line.status != process::LineStatus::Line) return Json();
    Json value = Json::parse(line.line);
    seen_.push_back(value);
    return value;
  }

  // The first line not yet claimed that satisfies `wanted`, reading on when
  // none has come yet (null when none came). Lines passed over stay for
  // later claims, so answers of commands that ran side by side are not lost.
  Json until(const std::function<bool(const Json&)>& wanted) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (wanted(*it)) {
        Json line = std::move(*it);
        pending_.erase(it);
        return line;
      }
    }
    for (Json line = next(); !line.is_null(); line = next()) {
      if (wanted(line)) return line;
      pending_.push_back(line);
    }
    return Json();
  }

  // Lets go of every line read but not yet claimed, so that the next claims
  // see only what comes from now on.
  void settle() { pending_.clear(); }

  // The answer of a command sent without an id.
  Json answer() {
    return until([](const Json& l) { return !l.contains("id") && (l.contains("ok") || l.contains("error")); });
  }
  // The answer of the command sent with this id.
  Json answer(const std::string& id) {
    return until([&id](const Json& l) { return l.contains("id") && l["id"] == id; });
  }
  // The next address opened in the stand-in browser.
  std::string opened() {
    Json line = until([](const Json& l) { return l.contains("opened"); });
    return line.is_null() ? std::string() : line["opened"].get<std::string>();
  }

  Json call(const std::string& command, Json args = Json::object()) {
    send({{"command", command}, {"args", std::move(args)}});
    return answer();
  }
  void start(const std::string& id, const std::string& command, Json args = Json::object()) {
    send({{"id", id}, {"command", command}, {"args", std::move(args)}});
  }

  // Every line read so far.
  const std::vector<Json>& seen() const { return seen_; }
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& l : seen_) {
      if (l.contains("event") && l["event"] == name) out.push_back(l);
    }
    return out;
  }

  // Ends the input, reads what is left and gives everything the program logged.
  std::string finish() {
    child_->close_stdin();
    while (!next().is_null()) {
    }
    EXPECT_EQ(child_->wait(deadline()).value_or(-1), 0);
    std::string logged = child_->stderr_text();
    child_.reset();
    return logged;
  }

 private:
  static process::Clock::time_point deadline() { return process::Clock::now() + std::chrono::seconds(30); }

  std::filesystem::path data_;
  std::optional<process::Child> child_;
  std::vector<Json> seen_;
  std::deque<Json> pending_;
};

}  // namespace ostrel::sign_in_testing
