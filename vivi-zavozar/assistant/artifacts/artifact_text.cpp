#include "assistant/artifacts/artifact_text.h"

#include <vector>

#include "text/text_rules.h"

namespace ostrel::worker::artifacts {

namespace {

constexpr std::string_view kIdLabel = "ostrel-artifact-id:";
constexpr std::string_view kIdLabelStem = "ostrel-artifact-id";
constexpr std::string_view kDefaultExport = "export default function";

// The character references `collapse` decodes, in the order it decodes them.
constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
    {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "},
};

bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool ascii_lower_letter(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_word(char c) { return ascii_lower_letter(c) || ascii_upper_letter(c) || (c >= '0' && c <= '9') || c == '_'; }
bool id_char(char c) { return ascii_word(c) || c == '-'; }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
    out.append(text.substr(at, hit - at)).append(to);
  }
  out.append(text.substr(at));
  return out;
}

// Mark-up removed: a "<" opens a tag (dropped with everything up to the
// next ">"), the ">" that closes it becomes a space, and a control
// character outside a tag becomes a space. Nothing for text that is not
// UTF-8.
std::optional<std::string> strip_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    auto c = text::next_code_point(text, i);
    if (!c) return std::nullopt;
    if (*c == U'<') {
      in_tag = true;
    } else if (*c == U'>' && in_tag) {
      in_tag = false;
      out.push_back(' ');
    } else if (in_tag) {
      continue;
    } else if (control(*c)) {
      out.push_back(' ');
    } else {
      out.append(text.substr(at, i - at));
    }
  }
  return out;
}

// The pieces of `text` between white space joined by single spaces, cut to
// `max_chars` characters and trimmed.
std::string join_words(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  bool gap = false;
  for (std::size_t i = 0; i < text.size() && chars < max_chars;) {
    std::size_t at = i;
    auto c = text::next_code_point(text, i);
    if (!c) return {};
    if (text::unicode_space(*c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) {
      gap = false;
      out.push_back(' ');
      if (++chars == max_chars) break;
    }
    out.append(text.substr(at, i - at));
    ++chars;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string_view skip_leading_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    auto c = text::next_code_point(text, i);
    if (!c || !text::unicode_space(*c)) return text.substr(at);
  }
  return {};
}

std::string_view trimmed(std::string_view text) { return text::trim_unicode_space(text).value_or(std::string_view()); }

// The first `max` lines of `text`: the pieces between line feeds, without
// a carriage return that ends a line break; no empty piece after a final
// line feed.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t max) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size() && lines.size() < max) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The title a comment line gives: "// text", "/* text */" or "<!-- text -->",
// but never the id label.
std::optional<std::string> comment_title(std::string_view raw) {
  std::string_view line = trimmed(raw);
  if (line.size() < 2) return std::nullopt;
  std::string_view candidate;
  if (line.starts_with("//")) {
    candidate = line.substr(2);
  } else if (line.starts_with("/*")) {
    candidate = line.substr(2);
    while (candidate.ends_with("*/")) candidate.remove_suffix(2);
    while (candidate.starts_with("*")) candidate.remove_prefix(1);
  } else if (line.size() >= 4 && line.starts_with("<!--")) {
    candidate = line.substr(4);
    while (candidate.ends_with("-->")) candidate.remove_suffix(3);
  } else {
    return std::nullopt;
  }
  candidate = trimmed(candidate);
  if (candidate.empty() || text::ascii_lower(candidate).starts_with(kIdLabelStem)) return std::nullopt;
  std::string title = collapse(candidate);
  if (title.empty()) return std::nullopt;
  return title;
}

// The default-exported function's name spelt as words: SalesDashboard
// gives "Sales Dashboard"; App and no name give nothing.
std::optional<std::string> component_title(std::string_view source) {
  std::size_t first = source.find(kDefaultExport);
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = source.substr(first + kDefaultExport.size());
  if (std::size_t second = rest.find(kDefaultExport); second != std::string_view::npos) rest = rest.substr(0, second);
  rest = skip_leading_space(rest);
  std::size_t length = 0;
  while (length < rest.size() && ascii_word(rest[length])) ++length;
  std::string_view name = rest.substr(0, length);
  if (name.empty() || name == "App") return std::nullopt;
  std::string words;
  for (char c : name) {
    if (ascii_upper_letter(c) && !words.empty() && ascii_lower_letter(words.back())) words.push_back(' ');
    words.push_back(c == '_' ? ' ' : c);
  }
  std::string title = collapse(words);
  if (title.empty()) return std::nullopt;
  return title;
}

}  // namespace

std::string collapse(std::string_view text) {
  std::string decoded(text);
  for (const auto& [from, to] : kReferences) decoded = replace_all(decoded, from, to);
  auto bare = strip_tags(decoded);
  if (!bare) return {};
  return join_words(*bare, kMaxTitleChars);
}

std::optional<std::string> element_text(std::string_view source, std::string_view name) {
  const std::string lower = text::ascii_lower(source);
  std::string opening = "<";
  opening.append(name);
  std::string closing = "</";
  closing.append(name);
  constexpr auto npos = std::string::npos;
  // The searches below only ever start further on, so each remembers its
  // last hit and searches again only once the start has passed it. An
  // element that collapsed to nothing also empties every later element that
  // starts inside it and ends at the same closing tag (its content is a
  // tail of the passed-over one, entered outside a tag), so a source full of
  // unclosed openings costs one pass.
  std::size_t next_gt = 0, next_close = 0, next_brace = 0;
  bool gt_known = false, close_known = false, brace_known = false;
  std::size_t empty_close = npos, empty_start = npos;
  for (std::size_t at = 0;;) {
    std::size_t hit = lower.find(opening, at);
    if (hit == npos) return std::nullopt;
    at = hit + opening.size();
    if (at >= lower.size()) continue;
    char next = lower[at];
    if (next != '\t' && next != '\n' && next != '\r' && next != ' ' && next != '>') continue;

    if (!gt_known || next_gt < at) next_gt = lower.find('>', at), gt_known = true;
    if (next_gt == npos) return std::nullopt;
    std::size_t start = next_gt + 1;
    if (!close_known || next_close < start) next_close = lower.find(closing, start), close_known = true;
    if (next_close == npos) return std::nullopt;
    if (!brace_known || (next_brace != npos && next_brace < start)) next_brace = lower.find('{', start), brace_known = true;
    if (next_brace != npos && next_brace < next_close) continue;
    if (next_close == empty_close && start >= empty_start) continue;

    std::string text = collapse(source.substr(start, next_close - start));
    if (!text.empty()) return text;
    empty_close = next_close;
    empty_start = start;
  }
}

std::string artifact_title(std::string_view kind, std::string_view source) {
  if (kind == "html") {
    if (auto title = element_text(source, "title")) return *title;
  }
  for (std::string_view name : {"h1", "h2"}) {
    if (auto title = element_text(source, name)) return *title;
  }
  for (std::string_view line : first_lines(source, kTitleCommentLines)) {
    if (auto title = comment_title(line)) return *title;
  }
  if (kind == "react") {
    if (auto title = component_title(source)) return *title;
    return std::string(kUntitledReact);
  }
  return std::string(kUntitledHtml);
}

std::string title_key(std::string_view kind, std::string_view title) {
  return "title:" + std::string(kind) + ":" + text::unicode_lower(title).value_or(std::string());
}

std::optional<std::string> explicit_id(std::string_view source) {
  for (std::string_view line : first_lines(source, kExplicitIdLines)) {
    std::size_t label = text::ascii_lower(line).find(kIdLabel);
    if (label == std::string::npos) continue;
    std::string_view rest = skip_leading_space(line.substr(label + kIdLabel.size()));
    std::size_t length = 0;
    while (length < rest.size() && id_char(rest[length])) ++length;
    if (length >= 1 && length <= kMaxExplicitIdChars) return std::string(rest.substr(0, length));
  }
  return std::nullopt;
}

}  // namespace ostrel::worker::artifacts
