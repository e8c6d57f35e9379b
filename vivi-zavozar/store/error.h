// The store's error names. A failed command's reply carries the name of its
// `Error`, spelled exactly as `error_name` gives it.
#pragma once

#include <expected>
#include <string_view>

namespace ostrel::worker {

enum class Error {
  Storage,                // the database failed, or a row a read expects is missing
  EncryptionUnavailable,  // no usable cipher library, or no random bytes could be had
  OwnerMismatch,          // the owner is not this store's owner
  UnsupportedSchema,      // the store cannot serve this
  InvalidPage,            // input failed a check; nothing was written
  CursorMismatch,
  Incomplete,
  OperationConflict,      // a different earlier write under the same key
  SnapshotInProgress,
};

std::string_view error_name(Error error);

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace ostrel::worker
