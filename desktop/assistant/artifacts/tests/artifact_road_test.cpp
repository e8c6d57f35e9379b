// The artifact commands driven through the command harness as the interface
// drives the program: the real back end, the real worker and the shipped
// preview compiler.
#include <gtest/gtest.h>

#include "desktop/data/tests/signed_in_harness.h"

namespace ostrel::chat_artifacts {
namespace {

using json::Json;
using ostrel::testing::TempFolder;
using namespace ostrel_data::testing;

TEST(ArtifactRoad, FilesListsAndPreviewsAnArtifact) {
  TempFolder data{"artifacts"};
  Service service;
  const std::string source = "export default function Greeting() { return <h1>Hello from the library</h1>; }";
  auto out = run_signed_in(
      data.path(), service,
      {
          command("ostrel_artifacts", {{"expectedOwner", kOwner},
                                       {"operation", "save_block"},
                                       {"args", {{"run", "run-1"}, {"index", 0}, {"kind", "react"}, {"source", source}}}}),
          command("ostrel_artifacts", {{"expectedOwner", kOwner}, {"operation", "list"}}),
          command("compile_ostrel_artifact", {{"expectedOwner", kOwner}, {"source", source}}),
      });
  ASSERT_EQ(out.size(), 3u);
  ASSERT_TRUE(out[0].contains("ok")) << out[0];
  ASSERT_TRUE(out[1].contains("ok")) << out[1];
  ASSERT_EQ(out[1]["ok"]["items"].size(), 1u);
  EXPECT_EQ(out[1]["ok"]["items"][0]["id"], out[0]["ok"]["id"]);
  ASSERT_TRUE(out[2].contains("ok")) << out[2];
  EXPECT_NE(out[2]["ok"].get<std::string>().find("Hello from the library"), std::string::npos);
  EXPECT_TRUE(service.requests().empty()) << "the library and the preview stay on this computer";
}

}  // namespace
}  // namespace ostrel::chat_artifacts
