// The check every desktop data action passes before it is saved, executed,
// queued as an offline edit or handed on by the agent's tools.
//
// An action is a kind (the name of the account-service tool that carries it
// out) and an object of fields (the tool's arguments). The check is pure: it
// touches no state, file or network, never changes its input and never
// throws; it stops at the first broken rule and answers with the one
// sentence the owner sees. Kinds are compared byte for byte, so a kind with
// a routing prefix such as "qa:" is refused.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::ostrel_data {

// Every way an action can be refused; `refusal_text` gives its sentence.
enum class ActionRefusal : std::uint8_t {
  UnknownKind,
  FieldsNotObject,
  UnsupportedField,
  PhotoNotMomentThumbnail,
  SavedPhotoInvalid,
  PhotoNotJpegType,
  PhotoMissing,
  PhotoTooLarge,
  PhotoNotBase64,
  PhotoNotJpeg,
  NotBoolean,
  GoalNumberInvalid,
  GoalTargetNotPositive,
  ReminderInvalid,
  PeopleNamesNotArray,
  PeopleNamesInvalid,
  FieldNotText,
  FieldTooLong,
  RecordVersionInvalid,
  RecordIdInvalid,
  DateInvalid,
  TimeInvalid,
  TitleMissing,
  TierInvalid,
  NothingToChange,
};

inline constexpr std::size_t kActionRefusalCount = 25;

std::string_view refusal_text(ActionRefusal refusal);

std::expected<void, std::string> validate_action(std::string_view kind, const json::Json& fields);

// Whether a text is a UUID in one of its standard forms: hyphenated, 32 plain
// hex digits, braced, or with the "urn:uuid:" prefix.
bool parses_as_uuid(std::string_view text);

// Whether a text is exactly a calendar date "%Y-%m-%d" (the day must exist).
bool parses_as_date(std::string_view text);

}  // namespace ostrel::ostrel_data
