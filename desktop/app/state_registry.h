// The managed state registry: one shared object per feature type, created
// during assembly and reached by type from commands, tasks, the setup step
// and the run-event handler.
//
// The registry is written only during assembly, on the main thread, and only
// read afterwards, so lookups take no lock. Each object guards its own
// fields. Registering a type twice, or asking for a type that was never
// registered, is a programming error that stops the program with a message
// naming the type.
#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel::app {

std::string type_name(const std::type_info& type);

class StateRegistry {
 public:
  template <typename T, typename... A>
  T& add(A&&... args) {
    std::type_index key(typeid(T));
    if (objects_.contains(key)) fail_duplicate(typeid(T));
    auto object = std::make_shared<T>(std::forward<A>(args)...);
    T& ref = *object;
    objects_.emplace(key, std::move(object));
    order_.push_back(&typeid(T));
    return ref;
  }

  template <typename T>
  T& get() const {
    T* object = try_get<T>();
    if (object == nullptr) fail_missing(typeid(T));
    return *object;
  }

  template <typename T>
  T* try_get() const {
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  std::size_t size() const { return order_.size(); }
  // Destroys the objects in the reverse order of their registration, each
  // out of the registry before its destructor runs.
  void clear();
  // Type names in the order of registration.
  std::vector<std::string> names() const;

 private:
  [[noreturn]] static void fail_duplicate(const std::type_info& type);
  [[noreturn]] static void fail_missing(const std::type_info& type);

  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::vector<const std::type_info*> order_;
};

}  // namespace ostrel::app
