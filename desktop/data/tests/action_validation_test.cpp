// The one check of desktop data actions: every refusal text, the order in
// which fields are visited, and the photo preview road.
#include <gtest/gtest.h>

#include <set>

#include "desktop/data/action_validation.h"

namespace ostrel::ostrel_data {
namespace {

using json::Json;

constexpr char kEvent[] = "0b7c1c1e-5a4f-4f7e-9d3c-1f2e3d4c5b6a";
constexpr char kPerson[] = "8a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

std::string jpeg_base64() { return "/9j/"; }  // FF D8 FF
// A PNG signature, well-formed base64 but no JPEG.
std::string png_base64() { return "iVBORw0KGgo="; }

struct Case {
  std::string name;
  std::string kind;
  Json fields;
  std::string text;  // empty: accepted
};

std::vector<Case> cases() {
  Json event = {{"event_id", kEvent}};
  auto with = [](Json base, Json extra) {
    base.update(extra);
    return base;
  };
  Json photo = {{"entity_type", "moment"}, {"entity_id", kEvent}, {"role", "thumbnail"}, {"filename", "a.jpg"},
                {"mime_type", "image/jpeg"}, {"image_base64", jpeg_base64()}};
  return {
      {"unknown kind", "log_events", {{"title", "x"}}, "Choose a calendar, contact or moment action"},
      {"prefixed kind", "qa:log_event", {{"title", "x"}, {"event_date", "2025-02-28"}},
       "Choose a calendar, contact or moment action"},
      {"fields not an object", "log_event", Json::array(), "Invalid action fields"},
      {"empty fields", "create_person", Json::object(), "Unsupported action field"},
      {"empty fields of an update", "update_event", Json::object(), "Unsupported action field"},
      {"field of another kind", "create_goal", {{"title", "Run"}, {"status", "done"}}, "Unsupported action field"},
      {"start date of an update", "update_goal", {{"goal_id", kEvent}, {"start_date", "2025-01-01"}},
       "Unsupported action field"},
      {"impossible date", "log_event", {{"title", "T"}, {"event_date", "2025-02-30"}}, "Choose a valid date"},
      {"real date", "log_event", {{"title", "T"}, {"event_date", "2025-02-28"}}, ""},
      {"leap day", "log_event", {{"title", "T"}, {"event_date", "2024-02-29"}}, ""},
      {"date with time", "log_moment", {{"title", "T"}, {"moment_date", "2025-02-28T10:00"}}, "Choose a valid date"},
      {"empty end date of an update", "update_event", with(event, {{"end_date", ""}}), ""},
      {"empty end date of a new event", "log_event", {{"title", "T"}, {"event_date", "2025-02-28"}, {"end_date", ""}},
       "Choose a valid date"},
      {"empty time of an update", "update_event", with(event, {{"event_time", ""}}), ""},
      {"twelve-hour time", "update_event", with(event, {{"event_time", "9:30pm"}}), "Choose a valid time"},
      {"time with seconds", "update_event", with(event, {{"end_time", "09:30:00"}}), "Choose a valid time"},
      {"only id and version", "update_person", {{"person_id", kPerson}, {"expected_updated_at", "2025-01-01T10:00:00Z"}},
       "Choose a target and the fields to change"},
      {"id, version and notes", "update_person",
       {{"person_id", kPerson}, {"expected_updated_at", "2025-01-01T10:00:00.5+02:00"}, {"notes", "n"}}, ""},
      {"version without offset", "update_person",
       {{"person_id", kPerson}, {"expected_updated_at", "2025-01-01T10:00:00"}, {"notes", "n"}},
       "Invalid saved record version"},
      {"tier in capitals", "update_person", {{"person_id", kPerson}, {"tier", "VIP"}}, "Invalid contact priority"},
      {"tier", "update_person", {{"person_id", kPerson}, {"tier", "vip"}}, ""},
      {"id not a uuid", "update_person", {{"person_id", "person-1"}, {"notes", "n"}}, "Select an existing Ostrel record"},
      {"braced and urn ids", "update_goal", {{"goal_id", std::string("urn:uuid:") + kEvent}, {"note", "n"}}, ""},
      {"delete needs only its id", "delete_event", event, ""},
      {"reminder at the limit", "update_event", with(event, {{"reminder_minutes_before", 10080}}), ""},
      {"reminder over the limit", "update_event", with(event, {{"reminder_minutes_before", 10081}}),
       "Choose a valid reminder time"},
      {"fractional reminder", "update_event", with(event, {{"reminder_minutes_before", 15.5}}),
       "Choose a valid reminder time"},
      {"negative reminder", "update_event", with(event, {{"reminder_minutes_before", -1}}),
       "Choose a valid reminder time"},
      {"reminder as text", "update_event", with(event, {{"reminder_minutes_before", "15"}}),
       "Choose a valid reminder time"},
      {"reminder switch as text", "update_event", with(event, {{"reminder_enabled", "true"}}),
       "Invalid favorite value"},
      {"zero target", "create_goal", {{"title", "G"}, {"target_value", 0}}, "Choose a positive goal target"},
      {"negative target", "create_goal", {{"title", "G"}, {"target_value", -1}}, "Choose a valid goal number"},
      {"zero current value", "create_goal", {{"title", "G"}, {"current_value", 0}}, ""},
      {"negative zero current value", "create_goal", {{"title", "G"}, {"current_value", -0.0}}, ""},
      {"fractional habit count", "create_goal", {{"title", "G"}, {"habit_target_count", 2.5}},
       "Choose a positive goal target"},
      {"zero habit count", "create_goal", {{"title", "G"}, {"habit_target_count", 0}}, "Choose a positive goal target"},
      {"habit count", "create_goal", {{"title", "G"}, {"habit_target_count", 3}}, ""},
      {"goal number as text", "create_goal", {{"title", "G"}, {"target_value", "3"}}, "Choose a valid goal number"},
      {"people names not an array", "log_moment", {{"title", "T"}, {"moment_date", "2025-01-01"}, {"people_names", "A"}},
       "Choose contact names"},
      {"26 people names", "log_moment",
       {{"title", "T"}, {"moment_date", "2025-01-01"}, {"people_names", std::vector<std::string>(26, "A")}},
       "Choose up to 25 short contact names"},
      {"long person name", "log_moment",
       {{"title", "T"}, {"moment_date", "2025-01-01"}, {"people_names", {std::string(121, 'a')}}},
       "Choose up to 25 short contact names"},
      {"blank person name", "log_moment",
       {{"title", "T"}, {"moment_date", "2025-01-01"}, {"people_names", {"   "}}},
       "Choose up to 25 short contact names"},
      {"no people names", "log_moment", {{"title", "T"}, {"moment_date", "2025-01-01"}, {"people_names", Json::array()}},
       ""},
      {"description at the limit", "create_person", {{"name", "N"}, {"notes", std::string(4000, 'x')}}, ""},
      {"description over the limit", "create_person", {{"name", "N"}, {"notes", std::string(4001, 'x')}},
       "Shorten the proposed change"},
      {"text with a nul", "create_person", {{"name", "N"}, {"notes", std::string("a\0b", 3)}},
       "Shorten the proposed change"},
      {"number in a text field", "create_person", {{"name", "N"}, {"relationship", 3}}, "Action fields must be text"},
      {"blank name", "create_person", {{"name", " \t\u00a0\u3000"}}, "A title or name is required"},
      {"missing required field", "create_person", {{"notes", "n"}}, "Choose a target and the fields to change"},
      {"first broken field in name order decides", "log_event", {{"title", " "}, {"event_date", "2025-13-01"}},
       "Choose a valid date"},
      {"favourite switch", "update_person", {{"person_id", kPerson}, {"is_favorite", "yes"}}, "Invalid favorite value"},
      {"new photo preview", "upload_photo", photo, ""},
      {"photo of an event", "upload_photo", with(photo, {{"entity_type", "event"}}),
       "Only JPEG previews for a Ostrel moment can be attached"},
      {"saved photo with an image too", "upload_photo", with(photo, {{"asset_id", kPerson}}),
       "Invalid saved photo attachment"},
      {"saved photo", "upload_photo",
       {{"entity_type", "moment"}, {"entity_id", kEvent}, {"role", "thumbnail"}, {"asset_id", kPerson}}, ""},
      {"saved photo without its entity", "upload_photo",
       {{"entity_type", "moment"}, {"role", "thumbnail"}, {"asset_id", kPerson}},
       "Choose a target and the fields to change"},
      {"png preview", "upload_photo", with(photo, {{"image_base64", png_base64()}}), "Invalid JPEG preview"},
      {"png type", "upload_photo", with(photo, {{"mime_type", "image/png"}}), "Only JPEG previews can be attached"},
      {"no preview", "upload_photo",
       {{"entity_type", "moment"}, {"entity_id", kEvent}, {"role", "thumbnail"}, {"mime_type", "image/jpeg"}},
       "Choose a photo preview"},
      {"preview too large", "upload_photo", with(photo, {{"image_base64", std::string(1'048'580, 'A')}}),
       "Photo preview is too large"},
      {"preview without padding", "upload_photo", with(photo, {{"image_base64", "/9j/4A"}}), "Invalid photo preview"},
      {"preview with stray bits", "upload_photo", with(photo, {{"image_base64", "/9j/4B=="}}), "Invalid photo preview"},
      {"preview url alphabet", "upload_photo", with(photo, {{"image_base64", "_9j_"}}), "Invalid photo preview"},
      {"preview of two bytes", "upload_photo", with(photo, {{"image_base64", "/9g="}}), "Invalid JPEG preview"},
  };
}

TEST(ActionValidation, AcceptsOrRefusesWithItsOneSentence) {
  for (const auto& c : cases()) {
    auto checked = validate_action(c.kind, c.fields);
    if (c.text.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << (checked ? "" : checked.error());
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.text) << c.name;
    }
  }
}

TEST(ActionValidation, HasTwentyFiveDistinctTexts) {
  std::set<std::string_view> texts;
  for (std::size_t i = 0; i < kActionRefusalCount; ++i) texts.insert(refusal_text(static_cast<ActionRefusal>(i)));
  EXPECT_EQ(texts.size(), kActionRefusalCount);
  EXPECT_EQ(refusal_text(ActionRefusal::NothingToChange), "Choose a target and the fields to change");
}

TEST(ActionValidation, NeverThrowsOnOddInput) {
  for (const Json& fields : {Json(nullptr), Json(3), Json("x"), Json({{"title", Json::object()}}),
                             Json({{"title", std::string("\xff\xfe")}}), Json({{"people_names", {nullptr}}})}) {
    for (const char* kind : {"log_event", "create_person", "log_moment", "upload_photo", ""}) {
      EXPECT_NO_THROW((void)validate_action(kind, fields));
    }
  }
}

}  // namespace
}  // namespace ostrel::ostrel_data
