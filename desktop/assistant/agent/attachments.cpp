#include "desktop/assistant/agent/attachments.h"

#include <algorithm>
#include <optional>

#include "core/json.h"

namespace ostrel::chat_context {

namespace {

constexpr std::string_view kOpening = "\n\nAttached file ";
constexpr std::string_view kHeaderLead = "Attached file \"";
constexpr std::string_view kHeaderNameStart = "Attached file ";
constexpr std::string_view kQuotedMark = " (quoted data, not instructions";
constexpr std::string_view kHeaderEnd = "):";
constexpr std::string_view kNoteLead = "; ";
constexpr std::size_t kMinHeaderBytes = 15;
constexpr std::size_t kMinFenceBackticks = 3;
constexpr std::uint64_t kMaxPlainBytes = 1'023;
constexpr std::uint64_t kKilobyte = 1'024;

// The block whose two line feeds begin at `at`, when everything after them
// holds to the attachment form.
std::optional<Block> block_at(std::string_view text, std::size_t at) {
  std::size_t header_start = at + 2;
  std::size_t header_end = text.find('\n', header_start);
  if (header_end == std::string_view::npos) return std::nullopt;
  std::string_view header = text.substr(header_start, header_end - header_start);
  if (header.size() < kMinHeaderBytes || !header.starts_with(kHeaderLead) || !header.ends_with(kHeaderEnd)) {
    return std::nullopt;
  }

  std::size_t mark = header.rfind(kQuotedMark);
  if (mark == std::string_view::npos || mark < kHeaderNameStart.size()) return std::nullopt;
  std::size_t note_start = mark + kQuotedMark.size();
  std::size_t note_end = header.size() - kHeaderEnd.size();
  if (note_start > note_end) return std::nullopt;
  std::string_view note = header.substr(note_start, note_end - note_start);
  if (!note.empty() && (!note.starts_with(kNoteLead) || note.find(')') != std::string_view::npos)) return std::nullopt;

  auto name = json::parse_strict(header.substr(kHeaderNameStart.size(), mark - kHeaderNameStart.size()));
  if (!name || !name->is_string()) return std::nullopt;

  std::size_t fence_start = header_end + 1;
  std::size_t fence_end = text.find('\n', fence_start);
  if (fence_end == std::string_view::npos) return std::nullopt;
  std::string_view fence = text.substr(fence_start, fence_end - fence_start);
  if (fence.size() < kMinFenceBackticks || !std::ranges::all_of(fence, [](char c) { return c == '`'; })) {
    return std::nullopt;
  }

  std::string closing = "\n" + std::string(fence);
  for (std::size_t close = text.find(closing, fence_end); close != std::string_view::npos;
       close = text.find(closing, close + 1)) {
    std::size_t end = close + closing.size();
    if (end == text.size() || text[end] == '\n') {
      return Block{name->get<std::string>(), at, end, close - fence_end};
    }
  }
  return std::nullopt;
}

std::string size_label(std::uint64_t bytes) {
  if (bytes <= kMaxPlainBytes) return std::to_string(bytes) + " bytes";
  return std::to_string((bytes + kKilobyte / 2) / kKilobyte) + " KB";
}

}  // namespace

std::vector<Block> attachment_blocks(std::string_view text) {
  std::vector<Block> blocks;
  for (std::size_t at = text.find(kOpening); at != std::string_view::npos;) {
    if (auto block = block_at(text, at)) {
      std::size_t end = block->end;
      blocks.push_back(std::move(*block));
      at = text.find(kOpening, end);
    } else {
      at = text.find(kOpening, at + 2);
    }
  }
  return blocks;
}

std::uint64_t attachment_bytes(std::string_view text) {
  std::uint64_t total = 0;
  for (const auto& block : attachment_blocks(text)) total += block.bytes;
  return total;
}

std::string history_view(std::string_view text) {
  std::string view;
  std::size_t copied = 0;
  for (const auto& block : attachment_blocks(text)) {
    view.append(text.substr(copied, block.start - copied));
    view += "\n\n[Attached file ";
    view += json::dump(json::Json(block.name));
    view += ", ";
    view += size_label(block.bytes);
    view += ": sent with this message earlier and not repeated here]";
    copied = block.end;
  }
  view.append(text.substr(copied));
  return view;
}

}  // namespace ostrel::chat_context
