#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/sources/linkedin/messages_projection.h"
#include "testing/linkedin_export.h"

namespace ostrel::linkedin {
namespace {

const std::string kHeader = "Conversation ID,From,Sender Profile URL,To,Recipient Profile URLs,Date,Content,Folder,Draft\n";

std::string row(const std::string& conversation, const std::string& from, const std::string& from_url,
                const std::string& to, const std::string& to_urls, const std::string& date, const std::string& content,
                const std::string& folder = "INBOX", const std::string& draft = "false") {
  return conversation + "," + from + "," + from_url + ",\"" + to + "\",\"" + to_urls + "\"," + date + ",\"" + content +
         "\"," + folder + "," + draft + "\n";
}

const std::string kOwner = "https://www.linkedin.com/in/olga-owner";
const std::string kAnn = "https://www.linkedin.com/in/ann";
const std::string kBob = "https://www.linkedin.com/in/bob";

TEST(LinkedInMessages, ProjectsOneToOneConversationsOfTheGeneratedExport) {
  Messages result = project_messages(testing::linkedin_messages_csv({}), std::string(testing::kLinkedInOwnerName));
  EXPECT_TRUE(result.owner_known);
  EXPECT_EQ(result.conversations, 2u);
  EXPECT_EQ(result.group_skipped, 1u);
  EXPECT_EQ(result.rows_skipped, 2u) << "the draft and the spam row";
  ASSERT_EQ(result.messages.size(), 6u);
  EXPECT_EQ(result.messages[0].direction, "in");
  EXPECT_EQ(result.messages[0].profile_key, "in/person-0");
  EXPECT_EQ(result.messages[1].direction, "out");
  EXPECT_EQ(result.names.at("in/person-1"), "Person1 Example");
  for (std::size_t i = 1; i < result.messages.size(); ++i) EXPECT_LE(result.messages[i - 1].at, result.messages[i].at);
}

TEST(LinkedInMessages, IdsAreStableAcrossRowOrdersAndRepeatsStoreOnce) {
  const std::string a = row("c1", "Ann", kAnn, "Olga Owner", kOwner, "2023-05-04 10:20:30 UTC", "hi");
  const std::string b = row("c1", "Olga Owner", kOwner, "Ann", kAnn, "2023-05-04T10:21:30Z", "hello");
  const std::string c = row("c2", "Bob", kBob, "Olga Owner", kOwner, "2023-05-04T12:20:30+02:00", "yo");
  Messages forward = project_messages(kHeader + a + b + c + a, std::string("Olga Owner"));
  Messages backward = project_messages(kHeader + c + b + a, std::string("Olga Owner"));
  ASSERT_EQ(forward.messages.size(), 3u);
  ASSERT_EQ(backward.messages.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(forward.messages[i].id, backward.messages[i].id);
    EXPECT_EQ(forward.messages[i].conversation, backward.messages[i].conversation);
  }
  EXPECT_EQ(forward.messages[0].at, forward.messages[2].at - 60) << "the same instant in three forms";
}

TEST(LinkedInMessages, OwnerByNameOrByTheKeyEveryConversationShares) {
  const std::string rows = row("c1", "Ann", kAnn, "Olga", kOwner, "2023-05-04 10:00:00", "a") +
                           row("c2", "Bob", kBob, "Olga", kOwner, "2023-05-04 11:00:00", "b");
  Messages by_presence = project_messages(kHeader + rows, std::nullopt);
  EXPECT_TRUE(by_presence.owner_known);
  EXPECT_EQ(by_presence.messages.size(), 2u);
  Messages one = project_messages(kHeader + row("c1", "Ann", kAnn, "Olga", kOwner, "2023-05-04 10:00:00", "a"),
                                  std::string("Nobody Here"));
  EXPECT_FALSE(one.owner_known);
  EXPECT_TRUE(one.messages.empty());
  EXPECT_EQ(one.conversations, 0u);
}

TEST(LinkedInMessages, SkipsRowsAndGroupsAndCutsToTheWorkersLimits) {
  std::string long_text;
  for (int i = 0; i < 6'000; ++i) long_text += "\u4E2D";
  const std::string rows =
      row("c1", "Ann", kAnn, "Olga Owner", kOwner, "04/05/2023", "bad date") +
      row("c1", "Ann", kAnn, "Olga Owner", kOwner, "2023-05-04 10:00:00", "draft", "INBOX", "Yes") +
      row("c1", "Ann", kAnn, "Olga Owner", kOwner, "2023-05-04 10:00:00", "spam", "spam") +
      row("c1", "Ann", kAnn, "Olga Owner", kOwner, "1969-07-20 20:17:00 UTC", "old") +
      row("c1", std::string(250, 'A'), kAnn, "Olga Owner", kOwner, "2023-05-04 10:00:01", long_text) +
      row("c3", "Olga Owner", kOwner, "Ann, Bob", kAnn + " " + kBob, "2023-05-04 10:00:02", "group") +
      row("c4", "Bob", "", "Olga Owner", kOwner, "2023-05-04 10:00:03", "no sender address") +
      row("c4", "Olga Owner", kOwner, "Bob", kBob, "2023-05-04 10:00:04", "reply");
  Messages result = project_messages(kHeader + rows, std::string("Olga Owner"));
  EXPECT_EQ(result.rows_skipped, 4u);
  EXPECT_EQ(result.group_skipped, 2u);
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_LE(result.messages[0].body.size(), kMaxBodyBytes);
  EXPECT_EQ(result.messages[0].body.size() % 3, 0u) << "cut on a character boundary";
  EXPECT_EQ(result.messages[0].sender, std::string(200, 'A'));
  Messages recipients = project_messages(
      kHeader + row("c1", "Olga Owner", kOwner, "Ann, Bob", kAnn, "2023-05-04 10:00:00", "x") +
          row("c1", "Ann", kAnn, "Olga Owner", kOwner, "2023-05-04 10:00:01", "y"),
      std::string("Olga Owner"));
  EXPECT_EQ(recipients.names.at("in/ann"), "Ann") << "the in row names her, not the unpaired recipients";
  EXPECT_TRUE(project_messages("no,header\n", std::nullopt).messages.empty());
}

}  // namespace
}  // namespace ostrel::linkedin
