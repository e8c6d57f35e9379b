#include "desktop/app/state_registry.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>

namespace ostrel::app {

std::string type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

std::vector<std::string> StateRegistry::names() const {
  std::vector<std::string> out;
  for (const auto* type : order_) out.push_back(type_name(*type));
  return out;
}

void StateRegistry::clear() {
  while (!order_.empty()) {
    auto found = objects_.find(std::type_index(*order_.back()));
    std::shared_ptr<void> object = std::move(found->second);
    objects_.erase(found);
    order_.pop_back();
    object.reset();
  }
}

void StateRegistry::fail_duplicate(const std::type_info& type) {
  std::fprintf(stderr, "managed state %s is already registered\n", type_name(type).c_str());
  std::abort();
}

void StateRegistry::fail_missing(const std::type_info& type) {
  std::fprintf(stderr, "managed state %s was never registered\n", type_name(type).c_str());
  std::abort();
}

}  // namespace ostrel::app
