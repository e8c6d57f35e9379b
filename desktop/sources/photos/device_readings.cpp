#include "desktop/sources/photos/device_readings.h"

#include <mutex>

#include "native/photo_index/photo_index.h"

namespace ostrel::photos {
namespace {

std::mutex& readings_lock() {
  static std::mutex lock;
  return lock;
}

DeviceReadings& readings() {
  static DeviceReadings current;
  return current;
}

}  // namespace

void use_device_readings(DeviceReadings next) {
  std::lock_guard guard(readings_lock());
  readings() = std::move(next);
}

std::int32_t device_conditions() {
  std::function<std::int32_t()> read;
  {
    std::lock_guard guard(readings_lock());
    read = readings().conditions;
  }
  return read ? read() : ostrel_photo_index_conditions();
}

std::int32_t network_state() {
  std::function<std::int32_t()> read;
  {
    std::lock_guard guard(readings_lock());
    read = readings().network;
  }
  return read ? read() : ostrel_photo_index_network();
}

}  // namespace ostrel::photos
