// The link opener: hands an address to the system's default handler (the
// browser, the mail program, the telephone handler). The program uses the
// desktop's handler; tests use an opener that records the address or plays
// the browser's part. A program without an opener opens nothing and says so.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::app {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Asks the handler to open the address and returns without waiting for it;
  // a failure text when the handler could not be asked.
  virtual std::expected<void, std::string> open(std::string_view url) = 0;
};

}  // namespace ostrel::app
