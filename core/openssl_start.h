// How the short-lived programs start OpenSSL. Header-only, so a program
// that needs nothing else of core (the SQLCipher floor benchmark) starts it
// the same way without linking core.
#pragma once

#include <openssl/crypto.h>

namespace ostrel::crypto {

// Starts OpenSSL for a short-lived program that uses the built-in
// algorithms only, named through the EVP calls: no system configuration
// file, no legacy name tables of every cipher and digest, no error texts
// (nothing prints them) and no clean-up pass at exit. Call it first in
// main, before anything else touches OpenSSL.
inline void start_for_short_run() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS |
                          OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT,
                      nullptr);
}

}  // namespace ostrel::crypto
