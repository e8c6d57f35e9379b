// The check of a partial answer's Content-Range header: it must be visible
// ASCII (or tabs) and say exactly "bytes {offset}-{size-1}/{size}" for the
// range asked and the file's known size.
#pragma once

#include <cstdint>
#include <string_view>

namespace ostrel::photo_model {

bool content_range_matches(std::string_view header, std::uint64_t offset, std::uint64_t size);

}  // namespace ostrel::photo_model
