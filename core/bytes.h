// Byte buffers for secrets and raw input. `SecretBytes` overwrites its whole
// allocated capacity with zero bytes before the memory is released, also
// when it grows, so no copy of a key or of an input line is left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Overwrites `size` bytes at `data` with zero in a way the compiler keeps.
void wipe(void* data, std::size_t size);

// Overwrites the whole capacity of a string or vector, then empties it.
void wipe(std::string& text);
void wipe(Bytes& bytes);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  explicit SecretBytes(ByteView bytes);
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  ByteView view() const { return {data_, size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  // Grows to at least `capacity`, wiping the old allocation.
  void reserve(std::size_t capacity);
  void resize(std::size_t size);
  // Marks bytes already written into the reserved capacity as content.
  // Bytes past every size this buffer has had were never written through
  // it, so the wipe stops where the largest one ended.
  void set_size(std::size_t size) {
    size_ = size <= capacity_ ? size : capacity_;
    if (size_ > written_) written_ = size_;
  }
  void push_back(std::uint8_t byte);
  void append(const void* data, std::size_t size);
  void clear();  // wipes and frees

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t written_ = 0;  // the largest size so far: what a wipe covers
};

std::string to_hex(ByteView bytes);

}  // namespace ostrel
