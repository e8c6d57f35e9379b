// The fixed rules that look at a drafted automatic reply and the messages it
// answers and name every reason the owner should see it first, and the text
// helpers they share: normalised words, whole-word phrase lists, numbers,
// clock times, street addresses and Chinese plans. `plain_style` reuses them
// to pick the owner's plain messages as style examples.
//
// All pure; the three patterns are compiled once per process and shared.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/replies/auto_reply/drafting.h"

namespace ostrel::auto_reply {

inline constexpr char kRepeatReason[] = "It repeats their message instead of replying";
inline constexpr char kMoneyReason[] = "It mentions money";
inline constexpr char kPlansReason[] = "It involves plans or a commitment";
inline constexpr char kSensitiveReason[] = "It touches a sensitive topic";
inline constexpr char kNumberReason[] = "It has a number or code";
inline constexpr char kLinkReason[] = "It has a link";
inline constexpr char kBlankReason[] = "It has a blank for you to fill in";
inline constexpr char kLengthReason[] = "It is too long to send without you";
inline constexpr char kFactReason[] = "It states or assumes a fact";
inline constexpr char kAboutYouReason[] = "It says something about you";
inline constexpr char kWhereaboutsReason[] = "It shares where you are or your plans";
inline constexpr char kUnsureReason[] = "Ostrel was not sure what you would say";

inline constexpr std::size_t kMaxAutoReplyChars = 300;

using PhraseList = std::span<const std::string_view>;

namespace phrases {
extern const PhraseList kMoney;
extern const PhraseList kRentFree;
extern const PhraseList kPlans;
extern const PhraseList kPromises;
extern const PhraseList kSensitive;
extern const PhraseList kFeelings;
extern const PhraseList kCheckIns;
extern const PhraseList kCheckInsZh;
extern const PhraseList kAnswers;
extern const PhraseList kRelayed;
extern const PhraseList kIdioms;
extern const PhraseList kSmallTalk;
extern const PhraseList kSelfWords;
extern const PhraseList kWhereabouts;
}  // namespace phrases

// Lower-cased, with every run of non-word characters one space, starting
// and ending with a space: « hey i'll be there at 7pm ».
std::string words(std::string_view text);
// Whether one phrase of the list occurs in normalised text as whole words.
bool has_any(std::string_view normalised, PhraseList list);
bool has_long_number(std::string_view text);
bool localized_plan(std::string_view text);
bool has_clock_time(std::string_view text);
bool has_street_address(std::string_view text);

// The hold reasons of a draft, in their fixed order, each at most once.
std::vector<std::string> screen(const Draft& draft, const std::vector<Message>& messages);

// Whether one of the owner's own messages may serve as a plain style example.
bool plain_style(std::string_view text);

}  // namespace ostrel::auto_reply
