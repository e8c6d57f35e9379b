// The Photos view's pure steps: preview edges, the view filter's text, the
// stored part of a preview and the door for native answers.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "desktop/sources/photos/photo_answers.h"

namespace ostrel::photos {
namespace {

using json::Json;

struct EdgeCase {
  const char* operation;
  std::optional<std::uint32_t> target;
  std::optional<std::uint32_t> edge;  // none: refused
};

TEST(PhotoAnswers, PreviewEdgesFollowTheOperationsRange) {
  const EdgeCase cases[] = {
      {"thumbnail", std::nullopt, 640},  {"thumbnail", 160, 160},          {"thumbnail", 1024, 1024},
      {"thumbnail", 159, std::nullopt},  {"thumbnail_network", 1025, std::nullopt},
      {"preview", std::nullopt, 1280},   {"preview_local", 640, 640},      {"preview", 2048, 2048},
      {"preview", 2049, std::nullopt},   {"preview", 639, std::nullopt},
  };
  for (const auto& c : cases) {
    auto edge = preview_edge(c.operation, c.target);
    if (c.edge) {
      EXPECT_EQ(edge, *c.edge) << c.operation;
    } else {
      EXPECT_EQ(edge.error(), kPreviewSizeText) << c.operation;
    }
  }
}

struct FilterCase {
  const char* name;
  const char* filter;  // nullptr: absent
  std::expected<std::string, std::string> text;
};

TEST(PhotoAnswers, ViewFilterTakesOnlyKnownMembersAsSortedText) {
  const std::string album512(512, 'a'), album513(513, 'a');
  auto with_album = [](const std::string& album) { return json::dump(Json{{"album", album}}); };
  const std::string a512 = with_album(album512), a513 = with_album(album513);
  auto refused = [](const char* text) { return std::unexpected(std::string(text)); };
  const FilterCase cases[] = {
      {"absent", nullptr, refused(kChooseViewText)},
      {"null", "null", refused(kChooseViewText)},
      {"array", "[]", refused(kChooseViewText)},
      {"empty object", "{}", "{}"},
      {"sorted keys", R"({"to":20,"kind":"video","favorites":true,"from":10})",
       R"({"favorites":true,"from":10,"kind":"video","to":20})"},
      {"capital kind", R"({"kind":"Photo"})", refused(kUnsupportedViewText)},
      {"negative from", R"({"from":-1})", refused(kUnsupportedViewText)},
      {"fractional from", R"({"from":1.5})", refused(kUnsupportedViewText)},
      {"past 2100", R"({"from":4102444800001})", refused(kUnsupportedViewText)},
      {"2100 itself", R"({"to":4102444800000})", R"({"to":4102444800000})"},
      {"boolean as number", R"({"favorites":1})", refused(kUnsupportedViewText)},
      {"unknown member", R"({"label":"x"})", refused(kUnsupportedViewText)},
      {"empty album", R"({"album":""})", refused(kUnsupportedViewText)},
      {"album 512 bytes", a512.c_str(), a512},
      {"album 513 bytes", a513.c_str(), refused(kUnsupportedViewText)},
      {"from equals to", R"({"from":5,"to":5})", refused(kEndDateText)},
      {"from after to", R"({"from":6,"to":5})", refused(kEndDateText)},
  };
  for (const auto& c : cases) {
    std::optional<Json> value;
    if (c.filter) value = Json::parse(c.filter);
    EXPECT_EQ(query_filter(value ? &*value : nullptr), c.text) << c.name;
  }
}

TEST(PhotoAnswers, SavedPreviewKeepsOnlyTheSmallMembers) {
  Json preview = {{"id", "a.jpg"},        {"thumbnail", "data:image/jpeg;base64,AA"}, {"previewStatus", "ready"},
                  {"previewPixels", 640}, {"display", "data:big"},                    {"displayPixels", 2048}};
  EXPECT_EQ(saved_preview(preview), (Json{{"id", "a.jpg"},
                                          {"thumbnail", "data:image/jpeg;base64,AA"},
                                          {"previewStatus", "ready"},
                                          {"previewPixels", 640}}));
  EXPECT_EQ(saved_preview(Json{{"id", "b"}}), (Json{{"id", "b"}}));
}

TEST(PhotoAnswers, NativeAnswersAreParsedOrNamed) {
  EXPECT_EQ(bridge_result(nullptr).error(), kUnavailableText);
  EXPECT_EQ(bridge_result(strdup("{not json")).error(), kResponseUnavailableText);
  EXPECT_EQ(bridge_result(strdup(R"({"total":2})")), (Json{{"total", 2}}));
}

TEST(PhotoAnswers, AuthorisationNames) {
  const std::pair<int, const char*> cases[] = {{-3, "unsupported_os"}, {-2, "unavailable"}, {-1, "unavailable"},
                                               {0, "not_determined"},  {1, "restricted"},   {2, "denied"},
                                               {3, "authorized"},      {4, "limited"},      {7, "unavailable"}};
  for (auto [status, name] : cases) EXPECT_EQ(authorization_name(status), name) << status;
}

}  // namespace
}  // namespace ostrel::photos
