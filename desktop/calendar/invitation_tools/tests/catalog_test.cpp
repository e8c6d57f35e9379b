// The invitation catalogue's shape and the field readers' bounds.
#include "desktop/calendar/invitation_tools/catalog.h"

#include <gtest/gtest.h>

namespace ostrel::invitation_tools {
namespace {

// The failure text of a result, "(ok)" for a success.
template <typename T>
std::string err(const std::expected<T, std::string>& result) {
  return result ? std::string("(ok)") : result.error();
}

using json::Json;

TEST(InvitationCatalog, SixToolsOfOneShape) {
  const Json tools = catalog();
  std::vector<std::string> names;
  for (const auto& tool : tools) {
    names.push_back(tool["name"]);
    const Json& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_TRUE(schema["required"].is_array()) << tool["name"];
    EXPECT_EQ(tool["annotations"]["destructiveHint"], false);
    EXPECT_EQ(tool["annotations"]["idempotentHint"], true);
    for (const auto& key : schema["required"]) EXPECT_TRUE(schema["properties"].contains(key)) << key;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"local_create_invitation", "local_list_invitations",
                                             "local_get_invitation", "local_send_invitation",
                                             "local_check_invitation_replies", "local_set_invitation_response"}));
  EXPECT_EQ(tools[1]["inputSchema"]["properties"], Json::object());
  EXPECT_EQ(tools[1]["inputSchema"]["required"], Json::array());
  EXPECT_EQ(tools[1]["annotations"]["readOnlyHint"], true);
  EXPECT_EQ(tools[2]["annotations"]["readOnlyHint"], true);
  EXPECT_EQ(tools[3]["annotations"]["readOnlyHint"], false);
  const Json& create = tools[0]["inputSchema"]["properties"];
  EXPECT_EQ(create["followup_after_hours"], Json({{"type", "integer"}, {"minimum", 1}, {"maximum", 720}}));
  EXPECT_EQ(create["guests"]["minItems"], 1);
  EXPECT_EQ(create["guests"]["maxItems"], 50);
  EXPECT_EQ(create["guests"]["items"]["required"], Json({"person_id", "peer", "text", "followup_text"}));
  EXPECT_EQ(create["guests"]["items"]["properties"]["text"],
            Json({{"type", "string"}, {"minLength", 1}, {"maxLength", 2000}}));
  EXPECT_EQ(create["event_id"], Json({{"type", "string"}, {"minLength", 1}, {"maxLength", 320}}));
  EXPECT_NE(tools[0]["description"].get<std::string>().find("1\u201350 guests"), std::string::npos);
  EXPECT_EQ(tools[5]["inputSchema"]["properties"]["response"]["enum"], Json({"accepted", "declined", "stopped"}));
}

TEST(InvitationFields, ReadersKeepTheirBounds) {
  const std::string two_byte(400, 'x');
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "é";
  struct Case {
    Json value;
    std::optional<std::string> read;
  };
  const Case fields[] = {
      {{{"campaign", std::string(320, 'c')}}, std::string(320, 'c')},
      {{{"campaign", std::string(321, 'c')}}, {}},
      {{{"campaign", wide}}, {}},
      {{{"campaign", ""}}, {}},
      {{{"campaign", 5}}, {}},
      {Json::array(), {}},
  };
  for (const auto& c : fields) {
    auto got = field(c.value, "campaign");
    if (c.read) {
      EXPECT_EQ(got.value_or("(refused)"), *c.read);
    } else {
      EXPECT_EQ(err(got), "Choose campaign");
    }
  }
  EXPECT_EQ(field_text({{"text", std::string(2000, 't')}}).value_or(""), std::string(2000, 't'));
  EXPECT_EQ(err(field_text({{"text", std::string(2001, 't')}})), kSavedTextUnavailableText);
  EXPECT_EQ(err(field_text({{"text", "   "}})), kSavedTextUnavailableText);
  EXPECT_EQ(field_text({{"text", "  hi  "}}).value_or(""), "  hi  ");

  const Json plan = {{"guests", {{{"person_id", 7}, {"n", 0}}, {{"person_id", "p"}, {"n", 1}}, {{"person_id", "p"}, {"n", 2}}}}};
  EXPECT_EQ(guest(plan, "p").value_or(Json())["n"], 1);
  EXPECT_EQ(err(guest(plan, "7")), kGuestNotInvitedText);
  EXPECT_EQ(err(guest({{"guests", "x"}}, "p")), kGuestNotInvitedText);
}

TEST(InvitationFields, LatestReplyCountsIncomingMessagesInTheWindow) {
  const Json thread = {{"messages",
                        {{{"sent", true}, {"at", 150}},
                         {{"sent", false}, {"at", 100}},
                         {{"sent", false}, {"at", 120.5}},
                         {{"sent", false}, {"at", 201}},
                         {{"at", 180}},
                         {{"sent", "false"}, {"at", 181}},
                         {{"sent", false}, {"at", "190"}}}}};
  EXPECT_EQ(latest_reply(thread, 100, 200), 120.5);
  EXPECT_EQ(latest_reply(thread, 100, 201), 201);
  EXPECT_EQ(latest_reply(thread, 121, 200), 0);
  EXPECT_EQ(latest_reply({{"messages", "none"}}, 0, 10), 0);
}

}  // namespace
}  // namespace ostrel::invitation_tools
