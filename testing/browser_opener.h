// A stand-in for the owner's web browser, as the program's link opener: it
// records every address it is asked to open and, when following, visits it
// on a thread of its own with an HTTP client that follows redirects, from
// the account service's authorization page into the program's own loopback
// callback, just as a browser would. Holding records only (the test then
// plays the browser itself); failing refuses to open anything.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app/link_opener.h"

namespace ostrel::testing {

class BrowserOpener : public app::LinkOpener {
 public:
  enum class Mode { Follow, Hold, Fail };

  explicit BrowserOpener(Mode mode = Mode::Follow) : mode_(mode) {}
  ~BrowserOpener() override;

  std::expected<void, std::string> open(std::string_view url) override;

  void set_mode(Mode mode);
  std::vector<std::string> opened();
  // The page the last visit ended on ("" until one ended).
  std::string last_page();
  // Waits for every visit in progress.
  void wait();

  // Told of each address before it is visited (on the caller's thread).
  std::function<void(const std::string&)> on_open;

  // Fetches an address, following redirects, and gives the final body.
  static std::string visit(const std::string& url);

 private:
  std::mutex lock_;
  Mode mode_;
  std::vector<std::string> opened_;
  std::string last_page_;
  std::vector<std::thread> visits_;
};

}  // namespace ostrel::testing
