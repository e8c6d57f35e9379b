#include "runtime-connections/acp/read_only/formats.h"

#include <algorithm>

#include "runtime-connections/acp/read_only.h"

namespace ostrel::runtimes::acp::read_only {

namespace {

// The conversions of a format that `small_format` takes, in order: one
// letter for each value it consumes.
std::string conversions(std::string_view format) {
  std::string found;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '\\') {
      ++i;
      continue;
    }
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::string_view("diouxXfFeEgGcs").find(format[i]) == std::string_view::npos) ++i;
    if (i < format.size()) found += format[i];
  }
  return found;
}
}  // namespace

bool small_format(std::string_view format) {
  if (format.starts_with("-")) return false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '\\') {
      if (i + 1 >= format.size() || std::string_view("nt\\").find(format[i + 1]) == std::string_view::npos)
        return false;
      ++i;
      continue;
    }
    if (c != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
    auto number = [&] {
      std::size_t start = i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
      return i - start <= kMaxFormatDigits;
    };
    if (!number()) return false;
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (!number()) return false;
    }
    if (i >= format.size() || std::string_view("diouxXfFeEgGcs").find(format[i]) == std::string_view::npos)
      return false;
  }
  return true;
}

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool plain_number(std::string_view text) {
  if (text.starts_with("-")) text.remove_prefix(1);
  auto point = text.find('.');
  std::string_view whole = text.substr(0, point);
  if (!digits(whole) || whole.size() > kMaxNumberDigits) return false;
  if (point == std::string_view::npos) return true;
  std::string_view fraction = text.substr(point + 1);
  return digits(fraction) && fraction.size() <= kMaxNumberDigits;
}

bool printf_values(std::string_view format, std::span<const Word> values, std::size_t* printed) {
  std::string kinds = conversions(format);
  if (printed != nullptr) *printed = format.size();
  if (kinds.empty()) return values.empty();
  std::size_t given = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (values[k].matched) return false;
    char kind = kinds[k % kinds.size()];
    if (kind != 's' && kind != 'c' && !plain_number(values[k].text)) return false;
    given += values[k].text.size();
  }
  // Each conversion prints at most its width, its precision and a
  // number's own digits (plain_number keeps them short).
  std::size_t padding = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '\\') {
      ++i;
      continue;
    }
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    std::size_t number = 0;
    for (++i; i < format.size() && std::string_view("diouxXfFeEgGcs").find(format[i]) == std::string_view::npos; ++i) {
      if (format[i] >= '0' && format[i] <= '9') {
        number = number * 10 + static_cast<std::size_t>(format[i] - '0');
      } else {
        padding += number;
        number = 0;
      }
    }
    padding += number + kMaxNumberDigits * 2 + 8;
  }
  std::size_t uses = std::max<std::size_t>(1, (values.size() + kinds.size() - 1) / kinds.size());
  if (printed != nullptr) *printed = uses * (format.size() + padding) + given;
  return uses * (format.size() + padding) + given <= kOutputAllowance;
}

// A "%" that ends a directive's flags or width ("%_%", "%I%", "%5%") is
// not that directive's letter to strftime (date, ls, du) or stat: each
// takes it as the start of the next directive, whose width and letter then
// count. The scan goes on from it (the loop's step lands on it). find reads
// it as the letter instead; `find_directives` refuses such a find format
// before these scanners see it.
namespace {
void again_at_percent(std::string_view format, std::size_t start, std::size_t& at) {
  if (at > start + 1 && at < format.size() && format[at] == '%') --at;
}
}  // namespace

// The flags a directive may carry before its width: printf's, glibc's
// "I" (the locale's digits), which stat passes on to it, and strftime's.
constexpr std::string_view kDirectiveFlags = "-_0^#+ 'I";

bool bounded_format(std::string_view format, std::size_t most_digits) {
  if (format.size() > kMaxFormatBytes) return false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    const std::size_t start = i++;
    while (i < format.size() && kDirectiveFlags.find(format[i]) != std::string_view::npos) ++i;
    auto number = [&] {
      std::size_t from = i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
      return i - from <= most_digits;
    };
    if (!number()) return false;
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (!number()) return false;
    }
    if (i < format.size() && format[i] == '*') return false;
    again_at_percent(format, start, i);
  }
  return true;
}

FormatPrint format_print(std::string_view format, std::size_t directive, std::string_view names,
                         std::string_view targets) {
  FormatPrint print;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      ++print.bytes;
      continue;
    }
    const std::size_t start = i++;
    while (i < format.size() && kDirectiveFlags.find(format[i]) != std::string_view::npos) ++i;
    std::size_t widest = 0;
    auto number = [&] {
      std::size_t value = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9')
        value = std::min<std::size_t>(value * 10 + static_cast<std::size_t>(format[i++] - '0'), 1000);
      widest = std::max(widest, value);
    };
    number();
    if (i < format.size() && format[i] == '.') {
      ++i;
      number();
    }
    if (i >= format.size()) break;
    char letter = format[i];
    bool name = !names.empty() && names.find(letter) != std::string_view::npos;
    bool target = !targets.empty() && targets.find(letter) != std::string_view::npos;
    if (name) ++print.paths;
    if (target) ++print.targets;
    print.bytes += name || target ? widest : std::max(widest, directive);
    again_at_percent(format, start, i);
  }
  return print;
}

std::size_t time_style_bytes(std::string_view style) {
  // ls takes off every "posix-" before it, not only the first.
  while (style.starts_with("posix-")) style.remove_prefix(6);
  if (!style.starts_with("+")) return kTimeDirectiveBytes;
  return format_print(style.substr(1), kTimeDirectiveBytes).bytes;
}

bool few_names_printed(std::string_view format) {
  std::size_t directives = 0;
  std::size_t names = 0;
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    const std::size_t start = i++;
    if (format[i] == '%') continue;
    ++directives;
    while (i < format.size() && std::string_view("-_0^#+ 'I.0123456789").find(format[i]) != std::string_view::npos)
      ++i;
    if (i < format.size() && std::string_view("pPfhHl").find(format[i]) != std::string_view::npos) ++names;
    again_at_percent(format, start, i);
  }
  return directives <= 4 && names <= 1;
}

std::optional<std::string> find_directives(std::string_view format) {
  // The fields find takes after a time's letter, each of them short.
  constexpr std::string_view kTimeFields = "abcdeghjklmnprstuwxyzABCDFGHIMPRSTUVWXYZ@+";
  std::string letters;
  // A "%" after a backslash is taken as one too: whichever way find reads
  // an escape it does not know, no directive is missed.
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) ++i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    }
    if (i >= format.size()) break;
    // find takes a "%" after flags, a width or a precision for the letter
    // of a directive it does not know, and reads on after it, where
    // strftime and the other scanners here start the next directive at it.
    if (format[i] == '%') return std::nullopt;
    letters += format[i];
    if (std::string_view("ABCT").find(format[i]) != std::string_view::npos) {
      // The field is taken whatever it is, a "%" too, which the other
      // scanners would read as a directive's start.
      if (++i >= format.size() || kTimeFields.find(format[i]) == std::string_view::npos) return std::nullopt;
    }
  }
  return letters;
}

bool at_most(std::string_view text, std::size_t most) {
  if (!digits(text) || text.size() > 6) return false;
  std::size_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::size_t>(c - '0');
  return value <= most;
}
}  // namespace ostrel::runtimes::acp::read_only
