#include "desktop/assistant/overnight_pipeline/redact.h"

#include <array>
#include <memory>
#include <optional>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace ostrel::overnight::redact {

namespace {

// The token prefixes are the published formats of: a payment service's
// secret, publishable and restricted keys; a code-hosting service's
// personal, OAuth and server tokens; a chat workspace's tokens; a cloud
// provider's access key ids; a cloud provider's API keys.
constexpr const char* kSecretSource =
    R"(\b(?:sk|pk|rk|ghp|gho|ghs|xox[abpr]|AKIA|AIza)[A-Za-z0-9_-]{12,}|\b[A-Za-z0-9_-]{32,}\b)";

enum Which { kUrl, kEmail, kSecret, kIban, kCard, kNationalId, kCode, kPhone, kDigits, kIsoDate, kPatternCount };

constexpr std::array<const char*, kPatternCount> kSources = {
    R"((?i)\b(?:https?://|www\.)[^\s<>()]+)",
    R"((?i)[a-z0-9._%+-]+@[a-z0-9-]+(?:\.[a-z0-9-]+)+)",
    kSecretSource,
    R"(\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?\b)",
    R"(\b\d(?:[ -]?\d){12,18}\b)",
    R"((?i)\b\d{3}-\d{2}-\d{4}\b|\b[STFGM]\d{7}[A-Z]\b)",
    R"((?i)\b(code|otp|pin|passcode|password|verification|security code|2fa)(\W{0,4}(?:is|:)?\W{0,3})([A-Z0-9]*\d[A-Z0-9]*)\b)",
    R"(\+?\(?\d[\d ().-]{6,}\d)",
    R"(\b\d{7,}\b)",
    R"(^\d{4}-\d{2}-\d{2}(?:\s+\d{1,2})?$|^\d{1,2}[./-]\d{1,2}[./-]\d{2,4}(?:\s+\d{1,2})?$)",
};

constexpr std::size_t kMinCodeBytes = 4;
constexpr std::size_t kMaxCodeBytes = 10;
constexpr int kMinCardDigits = 13;
constexpr int kMaxCardDigits = 19;
constexpr int kMinPhoneDigits = 8;
constexpr int kMaxPhoneDigits = 15;

class Patterns {
 public:
  Patterns() {
    for (std::size_t i = 0; i < kSources.size(); ++i) {
      UErrorCode status = U_ZERO_ERROR;
      compiled_[i].reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kSources[i]), 0, status));
      if (U_FAILURE(status)) compiled_[i].reset();
    }
  }
  const icu::RegexPattern* get(Which which) const { return compiled_[which].get(); }

 private:
  std::array<std::unique_ptr<icu::RegexPattern>, kPatternCount> compiled_;
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

bool ascii_digit(UChar32 c) { return c >= '0' && c <= '9'; }

int ascii_digit_count(const icu::UnicodeString& text) {
  int count = 0;
  for (int32_t i = 0; i < text.length(); ++i) count += ascii_digit(text.charAt(i)) ? 1 : 0;
  return count;
}

// Replaces, left to right and without overlap, every match of `which` by
// what `replace` gives for it; a match it gives nothing for stays. A text
// without a replaced match is left as it is.
template <typename Replace>
void replace_all(icu::UnicodeString& text, Which which, Replace replace) {
  const icu::RegexPattern* pattern = patterns().get(which);
  if (pattern == nullptr) return;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return;
  icu::UnicodeString out;
  int32_t copied = 0;
  bool changed = false;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (U_FAILURE(status)) break;
    std::optional<icu::UnicodeString> replacement = replace(*matcher);
    if (!replacement) continue;
    out.append(text, copied, start - copied);
    out.append(*replacement);
    copied = end;
    changed = true;
  }
  matcher.reset();
  if (!changed) return;
  out.append(text, copied, text.length() - copied);
  text = std::move(out);
}

void replace_fixed(icu::UnicodeString& text, Which which, const char* placeholder) {
  const icu::UnicodeString fixed(placeholder, -1, icu::UnicodeString::kInvariant);
  replace_all(text, which, [&](icu::RegexMatcher&) { return std::optional<icu::UnicodeString>(fixed); });
}

icu::UnicodeString group(icu::RegexMatcher& matcher, int32_t n) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString value = matcher.group(n, status);
  return U_SUCCESS(status) ? value : icu::UnicodeString();
}

bool luhn(const icu::UnicodeString& text) {
  int sum = 0;
  bool twice = false;
  for (int32_t i = text.length() - 1; i >= 0; --i) {
    const UChar c = text.charAt(i);
    if (!ascii_digit(c)) continue;
    int value = c - '0';
    if (twice) {
      value *= 2;
      if (value > 9) value -= 9;
    }
    sum += value;
    twice = !twice;
  }
  return sum % 10 == 0;
}

bool whole_date(const icu::UnicodeString& text) {
  const icu::RegexPattern* pattern = patterns().get(kIsoDate);
  if (pattern == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return false;
  const bool hit = matcher->find(0, status);
  return U_SUCCESS(status) && hit;
}

icu::UnicodeString trim_white_space(const icu::UnicodeString& text) {
  int32_t start = 0;
  int32_t end = text.length();
  while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start) {
    const int32_t before = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(before))) break;
    end = before;
  }
  return icu::UnicodeString(text, start, end - start);
}

bool phone_number(const icu::UnicodeString& match) {
  const icu::UnicodeString m = trim_white_space(match);
  const int digits = ascii_digit_count(m);
  const bool fits = digits >= kMinPhoneDigits && digits <= kMaxPhoneDigits;
  if (m.startsWith(icu::UnicodeString(u"+"))) return fits && !whole_date(m);
  bool all_digits = true;
  for (int32_t i = 0; i < m.length(); ++i) {
    if (!ascii_digit(m.charAt(i))) {
      all_digits = false;
      break;
    }
  }
  // A plain run of digits is left to the long-number step.
  if (all_digits) return false;
  return fits && !whole_date(m);
}

std::size_t utf8_bytes(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out.size();
}

icu::UnicodeString redacted(std::string_view text) {
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  const icu::UnicodeString card(u"[card]");
  const icu::UnicodeString phone(u"[phone]");
  const icu::UnicodeString code(u"[code]");
  replace_fixed(value, kUrl, "[link]");
  replace_fixed(value, kEmail, "[email]");
  replace_fixed(value, kSecret, "[secret]");
  replace_fixed(value, kIban, "[account]");
  replace_all(value, kCard, [&](icu::RegexMatcher& m) -> std::optional<icu::UnicodeString> {
    const icu::UnicodeString whole = group(m, 0);
    const int digits = ascii_digit_count(whole);
    if (digits < kMinCardDigits || digits > kMaxCardDigits || !luhn(whole)) return std::nullopt;
    return card;
  });
  replace_fixed(value, kNationalId, "[id]");
  replace_all(value, kCode, [&](icu::RegexMatcher& m) -> std::optional<icu::UnicodeString> {
    const std::size_t bytes = utf8_bytes(group(m, 3));
    if (bytes < kMinCodeBytes || bytes > kMaxCodeBytes) return std::nullopt;
    icu::UnicodeString kept = group(m, 1);
    kept.append(group(m, 2));
    kept.append(code);
    return kept;
  });
  replace_all(value, kPhone, [&](icu::RegexMatcher& m) -> std::optional<icu::UnicodeString> {
    if (!phone_number(group(m, 0))) return std::nullopt;
    return phone;
  });
  replace_fixed(value, kDigits, "[number]");
  return value;
}

bool control(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string redact(std::string_view text) {
  std::string out;
  redacted(text).toUTF8String(out);
  return out;
}

std::string line(std::string_view text, std::size_t limit) {
  const icu::UnicodeString value = redacted(text);
  icu::UnicodeString joined;
  std::size_t chars = 0;
  bool pending_space = false;
  for (int32_t i = 0; i < value.length(); i = value.moveIndex32(i, 1)) {
    const UChar32 c = value.char32At(i);
    if (control(c) || u_isUWhiteSpace(c)) {
      pending_space = chars > 0;
      continue;
    }
    if (pending_space) {
      joined.append(static_cast<UChar>(' '));
      ++chars;
      pending_space = false;
    }
    joined.append(c);
    ++chars;
  }
  if (chars > limit) {
    icu::UnicodeString cut;
    if (limit > 0) {
      const int32_t end = joined.moveIndex32(0, static_cast<int32_t>(limit - 1));
      cut = icu::UnicodeString(joined, 0, end);
    }
    cut.append(static_cast<UChar32>(0x2026));
    joined = std::move(cut);
  }
  std::string out;
  joined.toUTF8String(out);
  return out;
}

}  // namespace ostrel::overnight::redact
