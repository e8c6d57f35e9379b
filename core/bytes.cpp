#include "core/bytes.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <openssl/crypto.h>

namespace ostrel {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void wipe(std::string& text) {
  // The buffer holds capacity() characters plus the terminator.
  wipe(text.data(), text.capacity());
  text.clear();
}

void wipe(Bytes& bytes) {
  wipe(bytes.data(), bytes.capacity());
  bytes.clear();
}

SecretBytes::SecretBytes(std::size_t size) { resize(size); }

SecretBytes::SecretBytes(ByteView bytes) { append(bytes.data(), bytes.size()); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      written_(std::exchange(other.written_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    written_ = std::exchange(other.written_, 0);
  }
  return *this;
}

SecretBytes::~SecretBytes() { clear(); }

void SecretBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto* fresh = static_cast<std::uint8_t*>(std::malloc(capacity));
  if (fresh == nullptr) throw std::bad_alloc();
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  std::size_t size = size_;
  clear();
  data_ = fresh;
  size_ = written_ = size;
  capacity_ = capacity;
}

void SecretBytes::resize(std::size_t size) {
  reserve(size);
  if (size > size_) std::memset(data_ + size_, 0, size - size_);
  set_size(size);
}

void SecretBytes::push_back(std::uint8_t byte) {
  if (size_ == capacity_) reserve(capacity_ == 0 ? 64 : capacity_ * 2);
  data_[size_++] = byte;
  if (size_ > written_) written_ = size_;
}

void SecretBytes::append(const void* data, std::size_t size) {
  if (size == 0) return;
  if (size_ + size > capacity_) reserve(std::max(size_ + size, capacity_ * 2));
  std::memcpy(data_ + size_, data, size);
  set_size(size_ + size);
}

void SecretBytes::clear() {
  if (data_ != nullptr) {
    // Only what was ever content: wiping a large reserve that was never
    // written would only bring its untouched pages into memory.
    wipe(data_, written_);
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  written_ = 0;
}

std::string to_hex(ByteView bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

}  // namespace ostrel
