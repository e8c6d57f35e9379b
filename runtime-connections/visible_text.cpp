#include "runtime-connections/visible_text.h"

#include <algorithm>
#include <array>

namespace ostrel::runtimes::local {

namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

// The endings that may be the start of "<think>", longest first.
constexpr std::array<std::string_view, 6> kPartialTags = {"<think", "<thin", "<thi", "<th", "<t", "<"};

std::size_t partial_tag_at_end(std::string_view text) {
  for (auto tag : kPartialTags) {
    if (text.ends_with(tag)) return tag.size();
  }
  return 0;
}

}  // namespace

std::string visible_text(std::string_view raw) {
  std::string result;
  std::size_t at = 0;
  while (true) {
    auto open = raw.find(kOpen, at);
    if (open == std::string_view::npos) {
      result.append(raw.substr(at));
      break;
    }
    result.append(raw.substr(at, open - at));
    auto close = raw.find(kClose, open + kOpen.size());
    // An unfinished think section hides the rest, partial tags included.
    if (close == std::string_view::npos) return result;
    at = close + kClose.size();
  }
  result.resize(result.size() - partial_tag_at_end(result));
  return result;
}

void VisibleText::append(std::string_view piece) {
  // Without a "<" in the unsettled bytes or the piece no tag can begin in
  // them: they settle at once (most pieces of an answer are such words).
  if (!in_think_ && piece.find('<') == std::string_view::npos && rest_.find('<') == std::string::npos) {
    const std::size_t plain = rest_.size() + piece.size();
    settled_.append(rest_);
    settled_.append(piece);
    rest_.clear();
    held_ = plain >= kPartialTags.front().size() ? 0 : held_back();
    return;
  }
  rest_.append(piece);
  while (true) {
    if (!in_think_) {
      auto open = rest_.find(kOpen);
      if (open == std::string::npos) {
        // No tag can start before the last kOpen.size() - 1 bytes: settle them.
        std::size_t settle = rest_.size() - std::min(rest_.size(), kOpen.size() - 1);
        settled_.append(rest_, 0, settle);
        rest_.erase(0, settle);
        held_ = held_back();
        return;
      }
      settled_.append(rest_, 0, open);
      rest_.erase(0, open + kOpen.size());
      in_think_ = true;
    } else {
      auto close = rest_.find(kClose);
      if (close == std::string::npos) {
        rest_.erase(0, rest_.size() - std::min(rest_.size(), kClose.size() - 1));
        held_ = 0;
        return;
      }
      rest_.erase(0, close + kClose.size());
      in_think_ = false;
    }
  }
}

bool VisibleText::append_plain(std::string_view piece) {
  // With nothing unsettled and no "<" in the piece, no tag can end in it:
  // a partial tag reaching into the piece would have been held already.
  if (in_think_ || !rest_.empty() || held_ != 0 || piece.find('<') != std::string_view::npos) return false;
  settled_.append(piece);
  return true;
}

inline char VisibleText::byte_at(std::size_t at) const {
  return at < settled_.size() ? settled_[at] : rest_[at - settled_.size()];
}

std::size_t VisibleText::held_back() const {
  if (in_think_) return 0;
  // Most texts end without a "<" in their last bytes, so without a tag.
  const std::size_t reach = kPartialTags.front().size();
  if (rest_.size() >= reach) {
    if (rest_.find('<', rest_.size() - reach) == std::string::npos) return 0;
  } else if (rest_.find('<') == std::string::npos &&
             settled_.find('<', settled_.size() - std::min(settled_.size(), reach - rest_.size())) == std::string::npos) {
    return 0;
  }
  // The ending may reach back from rest_ into settled_ (a "<" before a
  // finished think section and "th" after it); it is read in place. Each
  // partial tag is the start of "<think", longest first.
  const std::size_t total = settled_.size() + rest_.size();
  for (std::size_t length = std::min(total, kPartialTags.front().size()); length > 0; --length) {
    const std::size_t start = total - length;
    if (byte_at(start) != '<') continue;
    std::size_t i = 1;
    while (i < length && byte_at(start + i) == kOpen[i]) ++i;
    if (i == length) return length;
  }
  return 0;
}

std::size_t VisibleText::size() const {
  if (in_think_) return settled_.size();
  return settled_.size() + rest_.size() - held_;
}

std::string VisibleText::from(std::size_t from) const {
  std::string out;
  this->from(from, out);
  return out;
}

void VisibleText::from(std::size_t from, std::string& out) const {
  out.clear();
  std::size_t end = size();
  if (from >= end) return;
  out.reserve(end - from);
  if (from < settled_.size()) out.append(settled_, from, std::min(end, settled_.size()) - from);
  if (end > settled_.size()) {
    std::size_t start = std::max(from, settled_.size()) - settled_.size();
    out.append(rest_, start, end - settled_.size() - start);
  }
}

bool VisibleText::boundary(std::size_t at) const {
  if (at >= size()) return at == size();
  return (static_cast<unsigned char>(byte_at(at)) & 0xC0) != 0x80;
}

}  // namespace ostrel::runtimes::local
