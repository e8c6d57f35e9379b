// The checks a local agent turn passes before it is stored, so that whatever
// the desktop sends, a stored turn stays small and well-formed: the turn's
// runtime, chat mode and context sections, its attached images, its usage
// figures and the steering messages the owner added while it ran. Every
// check gives a plain yes or no; the operations refuse a "no" with
// `InvalidPage`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"

namespace ostrel::worker::local {

inline constexpr std::size_t kMaxQuestionBytes = 330'000;
inline constexpr std::size_t kMaxAnswerBytes = 2'000'000;
inline constexpr std::size_t kMaxSections = 9;
inline constexpr std::size_t kMaxImages = 4;
inline constexpr std::size_t kMaxImagesJsonBytes = 2'800'000;
inline constexpr std::size_t kMaxImageNameBytes = 800;
inline constexpr std::size_t kMaxSteers = 10;
inline constexpr std::size_t kMaxSteerIdBytes = 64;
inline constexpr std::size_t kMaxSteerTextBytes = 8'000;
inline constexpr std::uint64_t kMaxSteerOffset = 2'000'000;
inline constexpr std::size_t kMaxUsageBytes = 2'048;
inline constexpr std::size_t kMaxUsageMembers = 24;
inline constexpr std::size_t kMaxUsageKeyBytes = 40;
inline constexpr std::size_t kMaxUsageTextBytes = 120;
inline constexpr std::uint64_t kUsageNumberLimit = 1'099'511'627'776;  // 2^40, itself refused

// `claude`, `codex` or `local`.
bool valid_runtime(std::string_view runtime);

// `ask`, `plan`, `agent`, `inbox` or `build`.
bool valid_mode(std::string_view mode);

// One of the nine life-context sections a turn may ask for.
bool valid_section(std::string_view section);

// Every image is an object of exactly "name" (text of at most 800 bytes),
// "mimeType" (JPEG, WebP, PNG or GIF) and "data" (non-empty base64 text).
// The count and the size of the whole array are the caller's.
bool valid_images(const json::Json& images);

// A usage object: at most two levels of at most 24 members with keys of at
// most 40 bytes, holding null, booleans, integers from 0 below 2^40 and texts
// of at most 120 bytes without control characters; at most 2,048 bytes.
bool valid_usage(const json::Json& usage);

// At most 10 steers, each {id, text, offset, at} with an id of 1 to 64 ASCII
// letters, digits and "-" unique in the list, a text that is not blank and
// at most 8,000 bytes, an offset of at most 2,000,000 and an `at` of at
// least 0.
bool valid_steers(const json::Json& steers);

}  // namespace ostrel::worker::local
