// The permission requests of a turn that wait for the owner, with the option
// ids each offers. The turn's event relay records a request as it puts it to
// the owner; the owner's answer is checked against it, so an option that was
// not offered is refused at once instead of leaving the turn waiting.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace ostrel::ostrel_agent {

class OpenPermissions {
 public:
  // Records `request` ({"requestId", "options": [{"optionId", ...}, ...]}).
  void asked(const json::Json& request) {
    const auto id = request.find("requestId");
    const auto options = request.find("options");
    if (id == request.end() || !id->is_string() || options == request.end() || !options->is_array()) return;
    std::vector<std::string> offered;
    for (const auto& option : *options) {
      const auto option_id = option.is_object() ? option.find("optionId") : option.end();
      if (option.is_object() && option_id != option.end() && option_id->is_string()) {
        offered.push_back(option_id->get<std::string>());
      }
    }
    std::lock_guard guard(lock_);
    offered_[id->get<std::string>()] = std::move(offered);
  }

  // The options `request_id` offers when `option_id` is not one of them;
  // nothing when it is, or when the request was not recorded here.
  std::optional<std::vector<std::string>> refused(const std::string& request_id, const std::string& option_id) {
    std::lock_guard guard(lock_);
    auto found = offered_.find(request_id);
    if (found == offered_.end()) return std::nullopt;
    for (const auto& offered : found->second) {
      if (offered == option_id) return std::nullopt;
    }
    return found->second;
  }

  // Whether the request waits for the owner's answer.
  bool holds(const std::string& request_id) {
    std::lock_guard guard(lock_);
    return offered_.contains(request_id);
  }

  // The request was answered: it waits no longer.
  void answered(const std::string& request_id) {
    std::lock_guard guard(lock_);
    offered_.erase(request_id);
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::vector<std::string>> offered_;
};

}  // namespace ostrel::ostrel_agent
