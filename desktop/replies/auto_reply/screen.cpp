#include "desktop/replies/auto_reply/screen.h"

#include <array>
#include <memory>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "desktop/sources/messages/links.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::auto_reply {
namespace phrases {
namespace {

using sv = std::string_view;

constexpr std::array<sv, 44> kMoneyList = {
    "usd",     "sgd",    "eur",     "gbp",     "dollar",  "dollars", "bucks",          "pay",       "paid",
    "paying",  "payment", "pays",   "owe",     "owes",    "owed",    "venmo",          "paypal",    "zelle",
    "paynow",  "cash",   "money",   "bank",    "transfer", "invoice", "price",         "prices",    "cost",
    "costs",   "loan",   "lend",    "borrow",  "refund",  "deposit", "rent",           "fee",       "fees",
    "salary",  "crypto", "bitcoin", "btc",     "wire",    "split the bill", "reimburse", "budget"};
constexpr std::array<sv, 3> kRentFreeList = {" lives rent free ", " living rent free ", " lived rent free "};
constexpr std::array<sv, 67> kPlansList = {
    "tmr",          "jio",           "chope",        "see you at",     "see you then",    "see you there",
    "see you on",   "meet",          "meeting",      "meetup",         "tomorrow",        "tonight",
    "today at",     "this weekend",  "weekend",      "next week",      "next month",      "monday",
    "tuesday",      "wednesday",     "thursday",     "friday",         "saturday",        "sunday",
    "o'clock",      "appointment",   "booking",      "book",           "reserve",         "reservation",
    "schedule",     "reschedule",    "confirm",      "confirmed",      "deal",            "promise",
    "promised",     "i'll be there", "count me in",  "i can make it",  "can you make it", "let's do",
    "lets do",      "invite",        "invitation",   "party",          "dinner",          "lunch",
    "breakfast",    "brunch",        "coffee",       "drinks",         "call me",         "call you",
    "pick you up",  "pick me up",    "flight",       "hotel",          "rsvp",            "available",
    "free on",      "free at",       "are you free", "when are you",   "what time",       "deadline",
    "i will"};
constexpr std::array<sv, 24> kPromisesList = {
    "see u",        "see ya",       "cya",          "sure can",        "ok can",          "can can",
    "i'm in",       "im in",        "i'm down",     "im down",         "count me",        "will do",
    "it'll be done", "itll be done", "get back to you", "get back to u", "i'll",          "ill",
    "on my way",    "omw",          "otw",          "for sure",        "no problem i",    "i can"};
constexpr std::array<sv, 58> kSensitiveList = {
    "doctor",    "hospital",     "clinic",    "sick",       "illness",     "health",       "medical",
    "medicine",  "medication",   "diagnosis", "diagnosed",  "therapy",     "therapist",    "surgery",
    "pregnant",  "pregnancy",    "covid",     "cancer",     "depressed",   "depression",   "anxiety",
    "suicide",   "died",         "passed away", "funeral",  "condolences", "lawyer",       "attorney",
    "legal",     "court",        "lawsuit",   "sue",        "police",      "contract",     "visa",
    "immigration", "password",   "passcode",  "pin",        "otp",         "verification", "code",
    "login",     "log in",       "username",  "ssn",        "social security", "passport", "account number",
    "credit card", "card number", "cvv",      "iban",       "address",     "breakup",      "divorce",
    "emergency", "urgent"};
constexpr std::array<sv, 20> kFeelingsList = {
    "miss you", "miss u",      "love you",     "love u",        "luv u",       "i'm sorry", "im sorry",
    "so sorry", "sorry for your loss", "rip",  "hugs",          "passed",      "can we talk", "we need to talk",
    "need to talk", "heartbroken", "crying",   "upset",         "angry at",    "mad at"};
constexpr std::array<sv, 20> kCheckInsList = {
    "how's your", "how's ur",   "hows your",    "hows ur",   "how was your", "how was ur",  "how has your",
    "how has ur", "how is your", "how is ur",   "did you eat", "did u eat",  "have you eaten", "have u eaten",
    "you eaten",  "u eaten",    "eaten yet",    "eat already", "eat yet",    "makan"};
constexpr std::array<sv, 8> kCheckInsZhList = {"吃饭了吗", "吃飯了嗎", "吃了吗",     "吃了嗎",
                                               "吃了没",   "吃了沒",   "最近怎么样", "最近怎麼樣"};
constexpr std::array<sv, 17> kAnswersList = {"same", "me too",  "yes",     "yep",     "yup",    "yeah",
                                             "ya",   "yea",     "no",      "nope",    "already", "alr",
                                             "not yet", "haven't", "havent", "didn't", "didnt"};
constexpr std::array<sv, 20> kRelayedList = {
    "says hi",   "said hi",  "says hello", "said hello", "says thanks", "said thanks", "sends regards",
    "sends love", "told me", "told you",   "told u",     "asked me",    "asked you",   "asked u",
    "says he",   "says she", "says they",  "said he",    "said she",    "said they"};
constexpr std::array<sv, 16> kIdiomsList = {
    " i feel attacked ", " i can't even ", " i cant even ", " i'm dead ",     " im dead ",    " i'm dying ",
    " im dying ",        " i love this ",  " i love that ", " i love it ",    " i hate this ", " i hate that ",
    " i hate it ",       " same here ",    " tell me more ", " me too "};
constexpr std::array<sv, 12> kSmallTalkList = {
    " have you eaten ",        " have u eaten ",        " you eaten ",          " u eaten ",
    " how's your week been ",  " how's ur week been ",  " how's yours been ",   " how's urs been ",
    " how has your week been ", " how has yours been ", " hows yours been ",    " hows urs been "};
constexpr std::array<sv, 26> kSelfWordsList = {
    "i",  "i'm", "im",  "i've", "ive",  "i'd",   "my",     "me",     "mine",     "myself",   "we",      "we're",
    "our", "ours", "us", "ate", "eaten", "eating", "busy",  "tired",  "sleepy",   "sleeping", "working", "studying",
    "driving", "been"};
constexpr std::array<sv, 16> kWhereaboutsList = {
    "where are you", "where r u", "where are u", "where r you",      "where u at",      "wya",
    "wyd",           "what are you doing", "what r u doing", "what are u doing", "are you home", "are u home",
    "are you ok",    "are u ok",  "r u ok",      "you ok"};
constexpr std::array<sv, 16> kPlanTimesZh = {"明天", "明晚", "今晚", "后天", "後天", "下周", "下週", "星期",
                                             "周末", "週末", "礼拜", "禮拜", "周六", "周日", "週六", "週日"};
constexpr std::array<sv, 11> kPlanActsZh = {"来", "來", "去", "一起", "见", "見", "约", "約", "陪", "好吗", "好嗎"};
constexpr std::array<sv, 14> kPlanPhrasesZh = {"我会",     "我會",     "我可以",   "到时见",   "到時見",
                                               "到时候见", "到時候見", "来我家",   "來我家",   "要不要去",
                                               "要不要来", "要不要來", "约你",     "約你"};
constexpr std::array<sv, 5> kCurrency = {"$", "\xC2\xA3", "\xC2\xA5", "\xE2\x82\xAC", "\xE2\x82\xB9"};

}  // namespace

const PhraseList kMoney{kMoneyList};
const PhraseList kRentFree{kRentFreeList};
const PhraseList kPlans{kPlansList};
const PhraseList kPromises{kPromisesList};
const PhraseList kSensitive{kSensitiveList};
const PhraseList kFeelings{kFeelingsList};
const PhraseList kCheckIns{kCheckInsList};
const PhraseList kCheckInsZh{kCheckInsZhList};
const PhraseList kAnswers{kAnswersList};
const PhraseList kRelayed{kRelayedList};
const PhraseList kIdioms{kIdiomsList};
const PhraseList kSmallTalk{kSmallTalkList};
const PhraseList kSelfWords{kSelfWordsList};
const PhraseList kWhereabouts{kWhereaboutsList};

}  // namespace phrases

namespace {

using phrases::sv;

bool contains_any(std::string_view text, PhraseList list) {
  for (sv entry : list) {
    if (text.find(entry) != sv::npos) return true;
  }
  return false;
}

bool has_currency(std::string_view text) { return contains_any(text, phrases::kCurrency); }

// Every occurrence of each entry, in list order, becomes one space.
std::string without(std::string text, PhraseList list) {
  for (sv entry : list) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, from)) {
      out.append(text, from, at - from);
      out += ' ';
      from = at + entry.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  return text;
}

class Pattern {
 public:
  explicit Pattern(const char* source) {
    UErrorCode status = U_ZERO_ERROR;
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, status));
    if (U_FAILURE(status)) pattern_.reset();
  }
  bool found(std::string_view text) const {
    if (!pattern_) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool hit = matcher->find(0, status);
    return U_SUCCESS(status) && hit;
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

const Pattern& clock_pattern() {
  static const Pattern p(R"((?i)\b\d{1,2}(:\d{2})?\s?(am|pm)\b|\b\d{1,2}:\d{2}\b)");
  return p;
}
const Pattern& digits_pattern() {
  static const Pattern p(R"(\d{4,})");
  return p;
}
const Pattern& street_pattern() {
  static const Pattern p(
      R"((?i)\b\d{1,5}[a-z]?\s+(\w+\s+){1,3}(road|rd|street|st|avenue|ave|lane|ln|drive|dr|boulevard|blvd|way|crescent|cres|close|place|pl|walk|terrace|court|ct)\b)");
  return p;
}

bool word_character(UChar32 c) {
  if (c == '\'') return true;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string trim_ascii_space(std::string_view s) {
  auto space = [](char c) { return c == ' '; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool has_question_mark(std::string_view text) {
  return text.find('?') != sv::npos || text.find("\xEF\xBC\x9F") != sv::npos;
}

}  // namespace

std::string words(std::string_view text) {
  icu::UnicodeString lowered = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  lowered.toLower(icu::Locale::getRoot());
  std::string out = " ";
  for (int32_t i = 0; i < lowered.length();) {
    UChar32 c = lowered.char32At(i);
    i += U16_LENGTH(c);
    if (c == 0x2018 || c == 0x2019) c = '\'';
    if (word_character(c)) {
      local_messages::append_utf8(out, static_cast<char32_t>(c));
    } else if (out.back() != ' ') {
      out += ' ';
    }
  }
  if (out.back() != ' ') out += ' ';
  return out;
}

bool has_any(std::string_view normalised, PhraseList list) {
  std::string needle;
  for (sv phrase : list) {
    needle.assign(" ").append(phrase).append(" ");
    if (normalised.find(needle) != sv::npos) return true;
  }
  return false;
}

bool has_long_number(std::string_view text) {
  std::string squeezed;
  squeezed.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '-') squeezed += c;
  }
  return digits_pattern().found(squeezed);
}

bool localized_plan(std::string_view text) {
  return (contains_any(text, phrases::kPlanTimesZh) && contains_any(text, phrases::kPlanActsZh)) ||
         contains_any(text, phrases::kPlanPhrasesZh);
}

bool has_clock_time(std::string_view text) { return clock_pattern().found(text); }
bool has_street_address(std::string_view text) { return street_pattern().found(text); }

std::vector<std::string> screen(const Draft& draft, const std::vector<Message>& messages) {
  std::size_t start = 0;
  for (std::size_t i = messages.size(); i > 0; --i) {
    if (messages[i - 1].mine) {
      start = i;
      break;
    }
  }
  std::string their;
  for (std::size_t i = start; i < messages.size(); ++i) {
    if (i > start) their += '\n';
    their += messages[i].text;
  }
  const std::string& raw = draft.text;
  const std::string dw = words(raw);
  const std::string tw = words(their);

  std::vector<std::string> reasons;
  // Repeat.
  const std::string draft_trimmed = trim_ascii_space(dw);
  for (std::size_t i = start; i < messages.size(); ++i) {
    if (messages[i].mine) continue;
    if (draft_trimmed.empty() || draft_trimmed != trim_ascii_space(words(messages[i].text))) continue;
    if (local_messages::char_count(draft_trimmed) > 11 || has_question_mark(messages[i].text)) {
      reasons.emplace_back(kRepeatReason);
      break;
    }
  }
  // Money.
  if (has_any(without(dw, phrases::kRentFree), phrases::kMoney) ||
      has_any(without(tw, phrases::kRentFree), phrases::kMoney) || has_currency(raw) || has_currency(their)) {
    reasons.emplace_back(kMoneyReason);
  }
  // Plans.
  if (has_any(dw, phrases::kPlans) || has_any(tw, phrases::kPlans) || has_any(dw, phrases::kPromises) ||
      has_any(tw, phrases::kPromises) || localized_plan(raw) || localized_plan(their) || has_clock_time(raw) ||
      has_clock_time(their)) {
    reasons.emplace_back(kPlansReason);
  }
  // Sensitive.
  if (has_any(dw, phrases::kSensitive) || has_any(tw, phrases::kSensitive) || has_any(dw, phrases::kFeelings) ||
      has_any(tw, phrases::kFeelings) || has_street_address(raw) || has_street_address(their)) {
    reasons.emplace_back(kSensitiveReason);
  }
  if (has_long_number(raw) || has_long_number(their)) reasons.emplace_back(kNumberReason);
  if (!reply_drafts::links(raw).empty() || !reply_drafts::links(their).empty()) reasons.emplace_back(kLinkReason);
  if (raw.find('[') != sv::npos && raw.find(']') != sv::npos) reasons.emplace_back(kBlankReason);
  if (local_messages::char_count(raw) > kMaxAutoReplyChars) reasons.emplace_back(kLengthReason);
  // Fact.
  const bool check_in = has_any(tw, phrases::kCheckIns) || contains_any(their, phrases::kCheckInsZh);
  if ((check_in && has_any(dw, phrases::kAnswers)) || has_any(dw, phrases::kRelayed)) {
    reasons.emplace_back(kFactReason);
  }
  // About you.
  const std::string self = without(without(dw, phrases::kIdioms), phrases::kSmallTalk);
  if (has_any(self, phrases::kSelfWords) || has_any(tw, phrases::kWhereabouts)) {
    reasons.emplace_back(kAboutYouReason);
  }
  if (draft.used_my_day) reasons.emplace_back(kWhereaboutsReason);
  if (!draft.confident) reasons.emplace_back(kUnsureReason);
  return reasons;
}

bool plain_style(std::string_view text) {
  const std::string t = local_messages::trim(std::string_view(local_messages::repair_utf8(text)));
  const std::size_t n = local_messages::char_count(t);
  if (n < 2 || n > 80) return false;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '@' || c == '[' || c == ']' || c == '<' || c == '>' || c == '\n') return false;
  }
  if (has_currency(text)) return false;
  if (!reply_drafts::links(text).empty()) return false;
  const std::string w = words(text);
  for (PhraseList list : {phrases::kMoney, phrases::kPlans, phrases::kSensitive, phrases::kPromises,
                          phrases::kFeelings}) {
    if (has_any(w, list)) return false;
  }
  return !has_clock_time(text) && !localized_plan(text);
}

}  // namespace ostrel::auto_reply
