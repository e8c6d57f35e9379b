#include "assistant/artifacts/artifact_blocks.h"

#include "core/crypto.h"
#include "core/json.h"
#include "text/text_rules.h"

namespace ostrel::worker::artifacts {

namespace {

constexpr std::string_view kFence = "```";

struct Tag {
  std::string_view name;
  std::string_view kind;
};

// Tried in this order: "ostrel-canvas" first.
constexpr Tag kTags[] = {{"ostrel-canvas", "react"}, {"ostrel-html", "html"}};

// Where the body of a block opened at `after_tag` starts: just after the
// last line feed of the white space that follows the tag; npos when that
// white space holds no line feed.
std::size_t body_start(std::string_view answer, std::size_t after_tag) {
  std::size_t start = std::string_view::npos;
  for (std::size_t i = after_tag; i < answer.size();) {
    std::size_t at = i;
    auto c = text::next_code_point(answer, i);
    if (!c || !text::unicode_space(*c)) break;
    if (*c == U'\n') start = at + 1;
  }
  return start;
}

}  // namespace

std::vector<Block> artifact_blocks(std::string_view answer) {
  std::vector<Block> blocks;
  for (std::size_t at = 0; blocks.size() < kMaxBlocksPerAnswer;) {
    std::size_t fence = answer.find(kFence, at);
    if (fence == std::string_view::npos) break;
    at = fence + 1;
    std::string_view after = answer.substr(fence + kFence.size());
    const Tag* tag = nullptr;
    for (const auto& t : kTags) {
      if (after.starts_with(t.name)) {
        tag = &t;
        break;
      }
    }
    if (!tag) continue;
    std::size_t start = body_start(answer, fence + kFence.size() + tag->name.size());
    if (start == std::string_view::npos) continue;
    std::size_t end = answer.find(kFence, start);
    if (end == std::string_view::npos) break;
    blocks.push_back({tag->kind, answer.substr(start, end - start)});
    at = end + kFence.size();
  }
  return blocks;
}

std::string digest(std::string_view text) { return crypto::sha256_hex(text); }

std::string new_id(std::string_view a, std::string_view b, std::int64_t n, std::string_view c) {
  json::Json parts = json::Json::array({std::string(a), std::string(b), n, std::string(c)});
  return "art-" + digest(json::dump(parts)).substr(0, 20);
}

}  // namespace ostrel::worker::artifacts
