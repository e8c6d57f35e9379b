// Which SQLCipher builds may hold the store. The store's file format and
// cipher settings are those of SQLCipher 4 with its defaults; a library of
// another major version, an older minor version, or no SQLCipher at all is
// refused before the key is given to it.
#pragma once

#include <string_view>

namespace ostrel::worker {

inline constexpr unsigned kCipherMajorVersion = 4;
// The oldest SQLCipher 4 release the worker is built and tested against.
inline constexpr unsigned kLeastCipherMinorVersion = 14;

// `version` is what "PRAGMA cipher_version" answered (empty when it gave
// nothing). Its first word, split at each ".", must give exactly three
// unsigned decimal numbers (parts that are not numbers are left out): the
// major version 4 and a minor version of at least kLeastCipherMinorVersion.
bool cipher_version_usable(std::string_view version);

}  // namespace ostrel::worker
