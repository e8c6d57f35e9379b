// A home folder of the runtimes' own files for one test: session logs as
// hand-written JSON lines with only the members the readers look at.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/assistant/ai_usage/store.h"

namespace ostrel::ostrel_ai_usage {

class HomeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("ai-usage-home-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    auto store = Store::open(home_ / "ai-usage.sqlite");
    ASSERT_TRUE(store) << store.error();
    store_.emplace(std::move(*store));
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(home_);
  }
  std::filesystem::path write(const std::string& relative, const std::string& text, bool append = false) {
    const auto path = home_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
    return path;
  }
  Store& store() { return *store_; }

  std::filesystem::path home_;
  std::optional<Store> store_;
};

}  // namespace ostrel::ostrel_ai_usage
