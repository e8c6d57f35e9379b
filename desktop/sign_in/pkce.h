// The random values of one sign-in attempt and its PKCE code challenge
// (the "S256" method of RFC 7636).
//
// Every attempt makes two random values with `nonce`, the code verifier first
// and the `state` second; neither is stored anywhere, and both live only as
// long as the attempt. The verifier leaves the program only in the token
// exchange; the browser and the password sign-in see only its challenge.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::ostrel_account {

inline constexpr std::size_t kNonceLength = 64;
inline constexpr std::size_t kChallengeLength = 43;

// Two fresh version-4 UUIDs, each as 32 lower-case hexadecimal digits, one
// after the other; fails only when the system has no random bytes.
std::expected<std::string, std::string> nonce();

// SHA-256 of the verifier's bytes in the URL-safe base64 alphabet without
// padding: always 43 characters.
std::string challenge(std::string_view verifier);

}  // namespace ostrel::ostrel_account
