// The inbox clean-up: lists capped after dropping bad items, counts capped,
// texts cleaned and cut in characters, the link rules for actions and
// question links, dates and times, and highlights that must fit the snippet.
#include "desktop/replies/ostrel_inbox/inbox_feed.h"

#include <gtest/gtest.h>

namespace ostrel::ostrel_inbox {
namespace {

using json::Json;

Json notification(int i) { return {{"id", "n" + std::to_string(i)}, {"title", "Note " + std::to_string(i)}}; }

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(InboxFeed, BadItemsDoNotCountTowardTheCaps) {
  Json notifications = Json::array();
  for (int i = 0; i < 40; ++i) {
    Json item = notification(i);
    if (i < 5) item.erase("id");
    notifications.push_back(item);
  }
  Json approvals = Json::array(), questions = Json::array();
  for (int i = 0; i < 14; ++i) {
    approvals.push_back({{"id", "a" + std::to_string(i)}, {"title", i % 2 ? " \t " : "Approve"}});
    questions.push_back({{"id", "q" + std::to_string(i)}, {"question", "Who?"}});
  }
  Json cleaned = sanitize_feed({{"notifications", notifications},
                                {"approvals", {{"items", approvals}}},
                                {"questions", questions},
                                {"secret", "kept out"}});
  ASSERT_EQ(cleaned["notifications"].size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(cleaned["notifications"][i]["id"], "n" + std::to_string(i + 5));
  EXPECT_EQ(cleaned["approvals"]["items"].size(), 7u);
  EXPECT_EQ(cleaned["approvals"]["pending"], 7);
  EXPECT_EQ(cleaned["questions"].size(), 10u);
  EXPECT_FALSE(cleaned.contains("secret"));
  EXPECT_EQ(cleaned["status"], "ok");
}

TEST(InboxFeed, FeedsOfAnyShapeGiveAnEmptyFeed) {
  const Json empty = {{"status", "ok"},
                      {"notifications", Json::array()},
                      {"unreadCount", 0},
                      {"approvals", {{"pending", 0}, {"items", Json::array()}}},
                      {"questions", Json::array()},
                      {"sources", {{"notifications", true}, {"approvals", true}, {"questions", true}}}};
  for (const Json& feed : {Json(nullptr), Json("x"), Json::array(), Json::object(),
                           Json({{"notifications", "x"}, {"approvals", 3}, {"questions", Json::object()},
                                 {"sources", {{"approvals", "no"}}}})}) {
    EXPECT_EQ(sanitize_feed(feed), empty) << json::dump(feed);
  }
  Json off = sanitize_feed({{"sources", {{"notifications", false}, {"questions", false}}}});
  EXPECT_EQ(off["sources"], Json({{"notifications", false}, {"approvals", true}, {"questions", false}}));
}

TEST(InboxFeed, CountsAreCapped) {
  struct Case {
    Json unread;
    std::uint64_t expected;
  };
  const Case kUnread[] = {{250000, 100000}, {7, 7}, {-1, 0}, {2.5, 0}, {3.0, 0}, {"12", 0}, {nullptr, 0}};
  for (const auto& c : kUnread) {
    EXPECT_EQ(sanitize_feed({{"unreadCount", c.unread}})["unreadCount"], c.expected) << json::dump(c.unread);
  }
  // As the service's text reads: only a plain integer literal counts.
  for (auto [text, expected] : {std::pair{"12", 12}, {"3.0", 0}, {"1e3", 0}, {"-0", 0}, {"250000", 100000}}) {
    auto feed = json::parse_strict(std::string(R"({"unreadCount":)") + text + "}");
    ASSERT_TRUE(feed) << text;
    EXPECT_EQ(sanitize_feed(*feed)["unreadCount"], expected) << text;
  }
  Json four = Json::array();
  for (int i = 0; i < 4; ++i) four.push_back({{"id", std::to_string(i)}, {"title", "t"}});
  struct PendingCase {
    Json approvals;
    std::uint64_t expected;
  };
  const PendingCase kPending[] = {
      {{{"pending", 2}, {"items", four}}, 4},
      {{{"items", four}}, 4},
      {{{"pending", 500000}, {"items", four}}, 100000},
      {{{"pending", 9}, {"items", four}}, 9},
      {{{"pending", -3}, {"items", four}}, 4},
      {{{"pending", 6}}, 6},
  };
  for (const auto& c : kPending) {
    EXPECT_EQ(sanitize_feed({{"approvals", c.approvals}})["approvals"]["pending"], c.expected)
        << json::dump(c.approvals);
  }
}

TEST(InboxFeed, TextRule) {
  struct Case {
    const char* name;
    Json value;
    std::size_t limit;
    std::optional<std::string> expected;
  };
  const Case kCases[] = {
      {"not a string", 5, 10, std::nullopt},
      {"only spaces and controls", " \t\x07 \r ", 10, std::nullopt},
      {"controls removed", "\tHi\x07 there", 10, "Hi there"},
      {"line feeds kept inside", " a\nb\r\n ", 10, "a\nb"},
      {"C1 controls removed", "a\xC2\x85" "b", 10, "ab"},
      {"cut in characters", repeat("x", 1000), 500, repeat("x", 500)},
      {"emoji are one character", repeat("\xF0\x9F\x98\x80", 500), 500, repeat("\xF0\x9F\x98\x80", 500)},
      {"white space left by the cut stays", "ab cd", 3, "ab "},
  };
  for (const auto& c : kCases) EXPECT_EQ(text(c.value, c.limit), c.expected) << c.name;
}

TEST(InboxFeed, NotificationFields) {
  Json sent = {{"id", "n1"},     {"title", "T"},           {"type", "Birthday"}, {"body", repeat("b", 1000)},
               {"read", "yes"},  {"needsAction", true},    {"extra", 1},
               {"createdAt", "2025-03-09T10:00:00+02:00"}, {"actionLabel", "  Open  "}};
  Json got = *notification_item(sent);
  EXPECT_EQ(got["type"], "system");
  EXPECT_EQ(got["body"].get<std::string>().size(), 500u);
  EXPECT_EQ(got["read"], false);
  EXPECT_EQ(got["needsAction"], true);
  EXPECT_EQ(got["createdAt"], "2025-03-09T10:00:00+02:00");
  EXPECT_EQ(got["actionLabel"], "Open");
  EXPECT_EQ(got["actionUrl"], nullptr);
  EXPECT_FALSE(got.contains("extra"));
  sent["type"] = "birthday";
  EXPECT_EQ((*notification_item(sent))["type"], "birthday");
  EXPECT_FALSE(notification_item({{"id", "n"}, {"title", " \x01 "}}));
  EXPECT_FALSE(notification_item({{"id", 3}, {"title", "t"}}));

  Json approval = *approval_item({{"id", "a"}, {"title", "t"}, {"risk", "HIGH"}, {"expiresAt", "2025-03-09"}});
  EXPECT_EQ(approval["risk"], "normal");
  EXPECT_EQ(approval["expiresAt"], nullptr);
  EXPECT_EQ((*approval_item({{"id", "a"}, {"title", "t"}, {"risk", "high"}}))["risk"], "high");
}

TEST(InboxFeed, TimeRule) {
  struct Case {
    const char* text;
    bool kept;
  };
  const Case kCases[] = {
      {"2025-03-09T10:00:00+02:00", true},  {"2025-03-09T10:00:00Z", true},
      {"2025-03-09t10:00:00.123z", true},   {"2024-02-29T23:59:60-11:30", true},
      {"2025-03-09", false},                {"2025-02-30T10:00:00Z", false},
      {"2025-03-09T24:00:00Z", false},      {"2025-03-09T10:00:00", false},
      {"2025-03-09T10:00Z", false},         {"2025-03-09T10:00:00+0200", false},
      {"2025-03-09T10:00:00.Z", false},     {"2025-03-09T10:00:00Z ", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(is_date_time(c.text), c.kept) << c.text;
    Json got = *notification_item({{"id", "n"}, {"title", "t"}, {"createdAt", c.text}});
    EXPECT_EQ(got["createdAt"], c.kept ? Json(c.text) : Json(nullptr)) << c.text;
  }
}

TEST(InboxFeed, ActionLinkRules) {
  struct Case {
    Json sent;
    Json kept;
  };
  const Case kCases[] = {
      {"  /contacts/42  ", "/contacts/42"},
      {"/", "/"},
      {"https://ostrel.app/x?y=1", "https://ostrel.app/x?y=1"},
      {"HTTPS://Ostrel.App/x", "HTTPS://Ostrel.App/x"},
      {"http://ostrel.app/x", nullptr},
      {"//evil.example/x", nullptr},
      {"javascript:alert(1)", nullptr},
      {"mailto:a@b.c", nullptr},
      {"/contacts\\42", nullptr},
      {"/a\tb", nullptr},
      {"/a\xC2\x85" "b", nullptr},
      {"contacts/42", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {42, nullptr},
      {"/" + repeat("a", 499), "/" + repeat("a", 499)},
      {"/" + repeat("a", 500), nullptr},
  };
  for (const auto& c : kCases) {
    Json got = *notification_item({{"id", "n"}, {"title", "t"}, {"actionUrl", c.sent}});
    EXPECT_EQ(got["actionUrl"], c.kept) << json::dump(c.sent);
  }
}

Json source_of(Json source) {
  Json item = *question_item({{"id", "q"}, {"question", "Who is this?"}, {"source", std::move(source)}});
  return item["source"];
}

TEST(InboxFeed, QuestionSources) {
  EXPECT_EQ(source_of({{"label", ""}}), nullptr);
  EXPECT_EQ(source_of("label"), nullptr);
  Json bare = source_of({{"label", " Mail "}});
  EXPECT_EQ(bare, Json({{"type", "unknown"}, {"label", "Mail"}, {"date", nullptr}, {"snippet", nullptr},
                        {"highlight", nullptr}, {"href", nullptr}, {"linkLabel", nullptr}}));
  EXPECT_FALSE(question_item({{"id", "q"}, {"question", "  "}}));

  struct DateCase {
    const char* date;
    bool kept;
  };
  const DateCase kDates[] = {{"2024-02-29", true}, {"2025-02-29", false}, {"2025-02-30", false},
                             {"2025-3-9", false},  {"2025-03-09T", false}, {"2025-03-09", true}};
  for (const auto& c : kDates) {
    EXPECT_EQ(source_of({{"label", "l"}, {"date", c.date}})["date"], c.kept ? Json(c.date) : Json(nullptr)) << c.date;
  }

  struct LinkCase {
    Json href;
    Json label;
    Json kept_href;
    Json kept_label;
  };
  const LinkCase kLinks[] = {
      {"/people/7", nullptr, "/people/7", "Open"},
      {"/people/7", "  See them ", "/people/7", "See them"},
      {"/people/7", " ", "/people/7", "Open"},
      {"/people 7", "See", nullptr, nullptr},
      {" /people/7", "See", nullptr, nullptr},
      {"/people/\xC2\xA0" "7", "See", nullptr, nullptr},
      {"/people/\xE2\x80\x83" "7", "See", nullptr, nullptr},
      {"//people/7", "See", nullptr, nullptr},
      {"/a\\b", "See", nullptr, nullptr},
      {"https://ostrel.app/", "See", nullptr, nullptr},
      {"/" + repeat("p", 299), nullptr, "/" + repeat("p", 299), "Open"},
      {"/" + repeat("p", 300), nullptr, nullptr, nullptr},
  };
  for (const auto& c : kLinks) {
    Json got = source_of({{"label", "l"}, {"href", c.href}, {"linkLabel", c.label}});
    EXPECT_EQ(got["href"], c.kept_href) << json::dump(c.href);
    EXPECT_EQ(got["linkLabel"], c.kept_label) << json::dump(c.href);
  }
}

TEST(InboxFeed, HighlightsFitTheShownSnippet) {
  // "ab", an emoji above U+FFFF (two UTF-16 units), "cd": six units.
  const std::string snippet = "ab\xF0\x9F\x98\x80" "cd";
  struct Case {
    const char* name;
    Json snippet;
    Json start;
    Json end;
    bool kept;
  };
  const Case kCases[] = {
      {"around the emoji", snippet, 2, 4, true},
      {"from the start", snippet, 0, 2, true},
      {"to the end", snippet, 4, 6, true},
      {"whole text", snippet, 0, 6, true},
      {"start inside the emoji", snippet, 3, 4, false},
      {"end inside the emoji", snippet, 2, 3, false},
      {"past the end", snippet, 4, 7, false},
      {"empty range", snippet, 2, 2, false},
      {"reversed", snippet, 4, 2, false},
      {"negative start", snippet, -1, 2, false},
      {"fractional end", snippet, 0, 2.0, false},
      {"text offsets", snippet, "0", "2", false},
      {"leading space in the raw snippet", " " + snippet, 0, 2, false},
      {"tab in the raw snippet", "ab\tcd", 0, 2, false},
      {"line feed is allowed", "ab\ncd", 0, 2, true},
      {"end past the trimmed text", "abcd  ", 0, 5, false},
      {"no snippet", nullptr, 0, 1, false},
  };
  for (const auto& c : kCases) {
    Json got = source_of({{"label", "l"}, {"snippet", c.snippet}, {"highlight", {{"start", c.start}, {"end", c.end}}}});
    if (c.kept) {
      EXPECT_EQ(got["highlight"], Json({{"start", c.start}, {"end", c.end}})) << c.name;
    } else {
      EXPECT_EQ(got["highlight"], nullptr) << c.name;
    }
  }
  Json tab = source_of({{"label", "l"}, {"snippet", "ab\tcd"}, {"highlight", {{"start", 0}, {"end", 2}}}});
  EXPECT_EQ(tab["snippet"], "abcd");
}

TEST(InboxFeed, Utf16Boundaries) {
  const std::string snippet = "ab\xF0\x9F\x98\x80" "cd";
  EXPECT_TRUE(utf16_boundary("", 0));
  EXPECT_FALSE(utf16_boundary("", 1));
  for (std::uint64_t offset : {0, 1, 2, 4, 5, 6}) EXPECT_TRUE(utf16_boundary(snippet, offset)) << offset;
  for (std::uint64_t offset : {3, 7}) EXPECT_FALSE(utf16_boundary(snippet, offset)) << offset;
}

}  // namespace
}  // namespace ostrel::ostrel_inbox
