#include "desktop/assistant/agent/page_context.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_agent {
namespace {

using json::Json;

Json page_of(std::string_view page, Json extra = Json::object()) {
  extra["pageId"] = page;
  return extra;
}

// The members every page context has, for `page` with `title`.
Json base(std::string_view page, std::string_view title, Json captured_at = nullptr) {
  return {{"capturedAt", std::move(captured_at)}, {"page", page},         {"schemaVersion", 1},
          {"source", "ostrel_desktop_ui"},       {"timestampUnit", "unix_milliseconds"}, {"title", title}};
}

Json with(Json object, const Json& members) {
  for (const auto& [key, value] : members.items()) object[key] = value;
  return object;
}

struct PageCase {
  std::string name;
  Json sent;
  std::vector<std::string> sections;
  Json expected;      // null: no page context
  std::string error;  // when refused
};

TEST(SelectedPage, RebuildsOnlyTheKnownMembers) {
  const Json full_record = {{"id", "e1"}, {"title", "Dentist"}, {"date", "2025-03-07"}, {"time", "09:30"},
                            {"kind", "story"}, {"mediaCount", 3}, {"extra", "dropped"}};
  const Json kept_record = {{"id", "e1"}, {"title", "Dentist"}, {"date", "2025-03-07"},
                            {"time", "09:30"}, {"kind", "story"}, {"mediaCount", 3}};
  Json eleven = Json::array();
  for (int i = 0; i < 10; ++i) eleven.push_back({{"id", "r" + std::to_string(i)}});
  eleven.push_back({{"id", "r10"}, {"title", "complete"}});
  const Json gated = {{"selectedDate", "2025-03-07"},
                      {"selectedItem", {{"type", "event"}, {"id", "ev-1"}, {"extra", 1}}},
                      {"window", {{"from", "2025-03-01"}, {"to", "2025-06-02"}}}};

  const PageCase cases[] = {
      {"null page", nullptr, {}, nullptr, ""},
      {"number", 5, {}, nullptr, kInvalidPageText},
      {"array", Json::array({1}), {}, nullptr, kInvalidPageText},
      {"page id not a string", {{"pageId", 3}}, {}, nullptr, kInvalidPageText},
      {"other letter case", page_of("Today"), {}, nullptr, kUnsupportedPageText},
      {"unknown page", page_of("billing"), {}, nullptr, kUnsupportedPageText},
      {"title of messages", page_of("messages"), {}, base("messages", "iMessage"), ""},
      {"unknown members dropped", page_of("today", {{"secret", "x"}, {"source", "forged"}}), {},
       base("today", "Today"), ""},
      {"captured time kept", page_of("inbox", {{"capturedAt", 1741339800000}}), {},
       base("inbox", "Inbox", 1741339800000), ""},
      {"captured time at the limit", page_of("inbox", {{"capturedAt", kMaxCapturedAt}}), {},
       base("inbox", "Inbox", kMaxCapturedAt), ""},
      {"captured time past the limit", page_of("inbox", {{"capturedAt", kMaxCapturedAt + 1}}), {},
       base("inbox", "Inbox"), ""},
      {"captured time as a float", page_of("inbox", {{"capturedAt", 5.0}}), {}, base("inbox", "Inbox"), ""},
      {"captured time negative", page_of("inbox", {{"capturedAt", -1}}), {}, base("inbox", "Inbox"), ""},
      {"captured time as text", page_of("inbox", {{"capturedAt", "1741339800000"}}), {}, base("inbox", "Inbox"), ""},
      {"view id kept", page_of("artifacts", {{"viewId", "art_1.v-2"}}), {},
       with(base("artifacts", "Artifacts"), {{"viewId", "art_1.v-2"}}), ""},
      {"empty view id kept", page_of("artifacts", {{"viewId", ""}}), {},
       with(base("artifacts", "Artifacts"), {{"viewId", ""}}), ""},
      {"view id of 80 bytes", page_of("artifacts", {{"viewId", std::string(80, 'v')}}), {},
       with(base("artifacts", "Artifacts"), {{"viewId", std::string(80, 'v')}}), ""},
      {"view id of 81 bytes", page_of("artifacts", {{"viewId", std::string(81, 'v')}}), {},
       base("artifacts", "Artifacts"), ""},
      {"view id with a slash", page_of("artifacts", {{"viewId", "../x"}}), {}, base("artifacts", "Artifacts"), ""},
      {"contacts without relationships", page_of("contacts", gated), {"calendar"}, base("contacts", "Contacts"), ""},
      {"contacts with relationships", page_of("contacts", gated), {"relationships"},
       with(base("contacts", "Contacts"),
            {{"selectedDate", "2025-03-07"},
             {"selectedItem", {{"id", "ev-1"}, {"type", "event"}}},
             {"window", {{"from", "2025-03-01"}, {"to", "2025-06-02"}}}}),
       ""},
      {"today ignores its selection", page_of("today", gated), {"calendar", "relationships"}, base("today", "Today"),
       ""},
      {"calendar without records", page_of("calendar"), {"calendar"},
       with(base("calendar", "Calendar"), {{"visibleRecords", Json::array()}}), ""},
      {"calendar records not an array", page_of("calendar", {{"visibleRecords", "x"}}), {"calendar"},
       with(base("calendar", "Calendar"), {{"visibleRecords", Json::array()}}), ""},
      {"calendar record rebuilt", page_of("calendar", {{"visibleRecords", {full_record}}}), {"calendar"},
       with(base("calendar", "Calendar"), {{"visibleRecords", {kept_record}}}), ""},
      {"eleventh record never examined", page_of("calendar", {{"visibleRecords", eleven}}), {"calendar"},
       with(base("calendar", "Calendar"), {{"visibleRecords", Json::array()}}), ""},
      {"instagram needs its section", page_of("instagram", {{"visibleRecords", {full_record}}}), {"calendar"},
       base("instagram", "Instagram"), ""},
  };
  for (const auto& c : cases) {
    auto result = selected_page(c.sent, c.sections);
    if (!c.error.empty()) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->value_or(nullptr), c.expected) << c.name;
  }
}

TEST(SelectedPage, GatedMembersFollowTheirRules) {
  struct Case {
    std::string name;
    Json sent;             // members besides pageId, on the calendar page with its section
    Json expected_extra;   // members besides the base and the empty visibleRecords
  };
  const Case cases[] = {
      {"impossible date", {{"selectedDate", "2025-02-30"}}, Json::object()},
      {"date with time", {{"selectedDate", "2025-03-07T10:00"}}, Json::object()},
      {"leap day", {{"selectedDate", "2024-02-29"}}, {{"selectedDate", "2024-02-29"}}},
      {"item of unknown type", {{"selectedItem", {{"type", "photo"}, {"id", "p"}}}}, Json::object()},
      {"item with empty id", {{"selectedItem", {{"type", "event"}, {"id", ""}}}}, Json::object()},
      {"item id of 100 bytes", {{"selectedItem", {{"type", "event"}, {"id", std::string(100, 'i')}}}},
       {{"selectedItem", {{"type", "event"}, {"id", std::string(100, 'i')}}}}},
      {"item id of 101 bytes", {{"selectedItem", {{"type", "event"}, {"id", std::string(101, 'i')}}}},
       Json::object()},
      {"item id with a control", {{"selectedItem", {{"type", "event"}, {"id", "a\nb"}}}}, Json::object()},
      {"item id with a C1 control", {{"selectedItem", {{"type", "event"}, {"id", "a\xC2\x85z"}}}}, Json::object()},
      {"window of 93 days", {{"window", {{"from", "2025-01-01"}, {"to", "2025-04-04"}}}},
       {{"window", {{"from", "2025-01-01"}, {"to", "2025-04-04"}}}}},
      {"window of 94 days", {{"window", {{"from", "2025-01-01"}, {"to", "2025-04-05"}}}}, Json::object()},
      {"window backwards", {{"window", {{"from", "2025-01-02"}, {"to", "2025-01-01"}}}}, Json::object()},
      {"window of one day", {{"window", {{"from", "2025-01-02"}, {"to", "2025-01-02"}}}},
       {{"window", {{"from", "2025-01-02"}, {"to", "2025-01-02"}}}}},
  };
  for (const auto& c : cases) {
    auto result = selected_page(page_of("calendar", c.sent), std::vector<std::string>{"calendar"});
    ASSERT_TRUE(result && *result) << c.name;
    Json expected = with(with(base("calendar", "Calendar"), {{"visibleRecords", Json::array()}}), c.expected_extra);
    EXPECT_EQ(**result, expected) << c.name;
  }
}

TEST(SelectedPage, VisibleRecordMembersAreBounded) {
  Json records = {
      {{"id", std::string(101, 'x')}, {"title", "too long an id"}},
      {{"id", "r"}, {"title", std::string(299, 'a') + "\xC3\xA9\xC3\xA9"}, {"date", "2025-03-07x"},
       {"time", std::string(31, 't')}, {"kind", "reel"}, {"mediaCount", 11}},
      {{"id", "s"}, {"title", "t"}, {"mediaCount", 1.0}, {"kind", "post"}},
  };
  auto result = selected_page(page_of("instagram", {{"visibleRecords", records}}), std::vector<std::string>{"instagram"});
  ASSERT_TRUE(result && *result);
  Json expected = {
      {{"date", nullptr}, {"id", "r"}, {"kind", nullptr}, {"mediaCount", nullptr}, {"time", nullptr},
       {"title", std::string(299, 'a') + "\xC3\xA9"}},
      {{"date", nullptr}, {"id", "s"}, {"kind", "post"}, {"mediaCount", nullptr}, {"time", nullptr}, {"title", "t"}},
  };
  EXPECT_EQ((**result)["visibleRecords"], expected);
}

TEST(SelectedPage, RefusesAPageOfMoreThan16000Bytes) {
  Json page = page_of("today", {{"pad", ""}});
  std::size_t bytes = json::dump(page).size();
  page["pad"] = std::string(kMaxPageBytes - bytes, 'p');
  ASSERT_EQ(json::dump(page).size(), kMaxPageBytes);
  EXPECT_TRUE(selected_page(page, {}));
  page["pad"] = std::string(kMaxPageBytes - bytes + 1, 'p');
  auto refused = selected_page(page, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kPageTooLargeText);
}

}  // namespace
}  // namespace ostrel::ostrel_agent
