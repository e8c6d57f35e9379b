// Checks the images an assistant turn carries: the owner's attachments to a
// question and the screen capture computer input takes. It decides only
// whether the list is acceptable and returns no data; callers pass the images
// on as they received them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace ostrel::chat_artifacts {

inline constexpr std::size_t kMaxImages = 4;
inline constexpr std::size_t kMaxNameBytes = 800;
// The Base64 length of a little over 2 MiB, checked before decoding so that
// no more than that is ever decoded for one image.
inline constexpr std::size_t kMaxDataChars = 2'796'208;
inline constexpr std::size_t kMaxTotalBytes = 2'097'152;

inline constexpr char kTooManyImages[] = "Choose up to four images";
inline constexpr char kInvalidName[] = "Invalid image name";
inline constexpr char kInvalidData[] = "Invalid image data";
inline constexpr char kInvalidAttachment[] = "Invalid image attachment";
inline constexpr char kInvalidEncoding[] = "Invalid image encoding";
inline constexpr char kUnsupportedImage[] = "Choose PNG, JPEG, GIF or WebP images under 2 MB in total";

// Each image is an object of exactly `name` (text, at most 800 bytes),
// `mimeType` (one of "image/png", "image/jpeg", "image/gif", "image/webp")
// and `data` (strict standard Base64 of bytes that start with that type's
// signature); at most four images and 2 MiB decoded in all. Nothing on
// success, else the text of the first failure; later images are not read.
std::optional<std::string> validate_images(const std::vector<json::Json>& images);

}  // namespace ostrel::chat_artifacts
