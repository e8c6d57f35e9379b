// LinkedIn profile keys: every written form of a profile address reduced to
// one canonical key ("in/" or "pub/" and a lower-case slug), and the key
// turned back into the profile's address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::linkedin {

inline constexpr char kProfileHost[] = "linkedin.com";
inline constexpr char kProfileOrigin[] = "https://www.linkedin.com";
inline constexpr std::size_t kMaxReferenceBytes = 600;
inline constexpr std::size_t kMaxSlugBytes = 200;

// The key of a profile address, path or handle; none when it is no such
// reference.
std::optional<std::string> profile_key(std::string_view text);
// The profile's address: the site's secure origin, "/" and the key.
std::string profile_url(std::string_view key);

}  // namespace ostrel::linkedin
