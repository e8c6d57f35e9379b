#include "desktop/sources/message_archive/driver.h"

namespace ostrel::message_archive {

namespace {

class Unreachable : public Driver {
 public:
  Outcome<ServerStatus> server_status(const std::string&) override { co_return fail(); }
  Outcome<UploadResult> upload(const std::string&, const UploadBatch&) override { co_return fail(); }
  Outcome<void> relink(const std::string&, const std::string&, const Json&) override { co_return fail(); }
  Outcome<void> purge(const std::string&, const std::string&) override { co_return fail(); }

 private:
  static std::unexpected<std::string> fail() { return std::unexpected(std::string(kServerUnavailable)); }
};

}  // namespace

std::shared_ptr<Driver> unreachable_driver() { return std::make_shared<Unreachable>(); }

}  // namespace ostrel::message_archive
