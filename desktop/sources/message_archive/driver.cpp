#include "desktop/sources/message_archive/driver.h"

namespace ostrel::message_archive {

namespace {

class Unreachable : public Driver {
 public:
  std::expected<ServerStatus, std::string> server_status(const std::string&) override { return fail(); }
  std::expected<UploadResult, std::string> upload(const std::string&, const UploadBatch&) override { return fail(); }
  std::expected<void, std::string> relink(const std::string&, const std::string&, const Json&) override {
    return fail();
  }
  std::expected<void, std::string> purge(const std::string&, const std::string&) override { return fail(); }

 private:
  static std::unexpected<std::string> fail() { return std::unexpected(std::string(kServerUnavailable)); }
};

}  // namespace

std::shared_ptr<Driver> unreachable_driver() { return std::make_shared<Unreachable>(); }

}  // namespace ostrel::message_archive
