// Sets TZ for one test and restores it after, so the local calendar the
// usage code reads is the one the test names.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace ostrel::ostrel_ai_usage {

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (old_) ::setenv("TZ", old_->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace ostrel::ostrel_ai_usage
