// Both local catalogues, calendar and invitation, as a tools/list answer that
// the Model Context Protocol SDK shipped with the tool servers accepts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/process.h"
#include "desktop/calendar/calendar_tools/catalog.h"
#include "desktop/calendar/invitation_tools/catalog.h"
#include "testing/setup_skip.h"
#include "testing/temp_folder.h"

namespace ostrel::invitation_tools {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr char kCheck[] = R"js(
import { readFileSync } from 'node:fs';
const { ListToolsResultSchema } = await import(process.argv[1]);
const listing = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const parsed = ListToolsResultSchema.safeParse(listing);
if (!parsed.success) { console.error(JSON.stringify(parsed.error.issues)); process.exit(1); }
if (parsed.data.tools.length !== listing.tools.length) process.exit(2);
)js";

TEST(LocalCatalogs, AreValidToTheMcpClient) {
  const fs::path types =
      fs::path(OSTREL_SOURCE_DIR) / "resources/browser-tools/node_modules/@modelcontextprotocol/sdk/dist/esm/types.js";
  if (!fs::exists(types) || !fs::exists("/usr/bin/node")) OSTREL_SKIP_UNLESS_SET_UP() << "the tool servers' packages are not installed";
  ostrel::testing::TempFolder folder{"catalogs"};
  Json tools = calendar_tools::catalog();
  for (const auto& tool : catalog()) tools.push_back(tool);
  ASSERT_EQ(tools.size(), 9u);
  const fs::path listing = folder.path() / "listing.json";
  std::ofstream(listing) << json::dump(Json{{"tools", tools}});

  process::SpawnOptions options;
  options.argv = {"/usr/bin/node", "--input-type=module", "-e", kCheck, "file://" + types.string(), listing.string()};
  auto child = process::Child::spawn(options);
  ASSERT_TRUE(child) << child.error();
  auto status = child->wait(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0) << child->stderr_text();
}

}  // namespace
}  // namespace ostrel::invitation_tools
