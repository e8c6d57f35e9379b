// The hash-chained activity log: lines as they are written, every kind of
// tampering, and the faults an append can meet (short write, failed sync, a
// line torn by a crash) after which the log must still verify.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "msg/agent_intents/audit.h"
#include "msg/agent_intents/tests/audit_support.h"
#include "msg/agent_intents/tests/fixtures.h"

namespace ostrel::msg::agent_intents {
namespace {

using namespace testing;

AuditRecord record(std::string outcome, std::string reason = "-", std::vector<std::string> disclosed = {}) {
  return AuditRecord{kT0, AuditDirection::In, kBob, "rsvp", std::string(32, 'a'), std::string(32, 'b'),
                     std::string(64, 'c'), std::move(outcome), std::move(disclosed), std::move(reason)};
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::trunc);
  for (const auto& l : lines) out << l << '\n';
}

class AgentAudit : public ::testing::Test {
 protected:
  TempFolder folder;
  std::filesystem::path path = folder.path / "agent-audit.log";
};

TEST_F(AgentAudit, LinesChainFromZerosAndReadBackInOrder) {
  auto empty = FileAudit::read_chain(path);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->records.empty());
  EXPECT_EQ(empty->head, std::string(64, '0'));

  auto audit = FileAudit::open(path);
  ASSERT_TRUE(audit);
  audit->append(record("needs_you", "tab\there\nand\rthere", {}));
  audit->append(record("owner_approved", "owner", {"slot", "tz"}));
  auto lines = lines_of(path);
  ASSERT_EQ(lines.size(), 2u);
  const std::string zero(64, '0');
  const std::string first = "1700000000000\tin\tb@x.org\trsvp\t" + std::string(32, 'a') + "\t" +
                            std::string(32, 'b') + "\t" + std::string(64, 'c') + "\tneeds_you\t\ttab here and there";
  EXPECT_EQ(lines[0], first + "\t" + zero + "\t" + sha256_hex(view(zero + first)));
  EXPECT_EQ(lines[1].substr(lines[1].size() - 129, 64), lines[0].substr(lines[0].size() - 64));
  EXPECT_NE(lines[1].find("\tslot,tz\t"), std::string::npos);
  EXPECT_EQ(audit->head(), lines[1].substr(lines[1].size() - 64));

  auto records = audit->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].reason, "tab here and there");
  EXPECT_TRUE(records[0].disclosed.empty());
  EXPECT_EQ(records[1].disclosed, (std::vector<std::string>{"slot", "tz"}));
  EXPECT_EQ(records[1], record("owner_approved", "owner", {"slot", "tz"}));

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(verify_with_python(path).substr(0, 2), "2 ");
}

TEST_F(AgentAudit, EveryKindOfTamperingBreaksTheChain) {
  FileAudit audit = *FileAudit::open(path);
  for (auto outcome : {"needs_you", "notified", "auto_reply", "dropped:replay"}) audit.append(record(outcome));
  const auto good = lines_of(path);
  struct Case {
    std::string name;
    std::function<void(std::vector<std::string>&)> change;
  };
  const std::vector<Case> cases = {
      {"one character", [](auto& l) { l[1][20] = l[1][20] == 'x' ? 'y' : 'x'; }},
      {"a line deleted", [](auto& l) { l.erase(l.begin() + 1); }},
      {"two lines swapped", [](auto& l) { std::swap(l[1], l[2]); }},
      {"a thirteenth field", [](auto& l) { l[3] += "\textra"; }},
      {"the first line deleted", [](auto& l) { l.erase(l.begin()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = good;
    c.change(lines);
    write_lines(path, lines);
    EXPECT_EQ(FileAudit::open(path).error(), (AuditError{AuditError::Kind::InvalidData, "audit chain broken"}));
    EXPECT_TRUE(audit.records().empty());
  }
  write_lines(path, good);
  EXPECT_EQ(FileAudit::open(path)->records().size(), 4u);
  write_lines(path, {good[0], good[1] + "x"});
  EXPECT_FALSE(FileAudit::open(path));
}

TEST_F(AgentAudit, ForgedFieldsBreakTheChainEvenWithAMatchingHash) {
  // Lines whose hashes are right but whose time or direction is not a value.
  FileAudit opened = *FileAudit::open(path);
  for (auto [at, direction] : {std::pair{"-1", "in"}, std::pair{"5", "IN"}, std::pair{"18446744073709551616", "in"}}) {
    SCOPED_TRACE(std::string(at) + " " + direction);
    std::string fields = std::string(at) + "\t" + direction + "\tb@x.org\t-\t-\t-\t-\tnotified\t\t-";
    std::string zero(64, '0');
    write_lines(path, {fields + "\t" + zero + "\t" + sha256_hex(view(zero + fields))});
    EXPECT_EQ(FileAudit::open(path).error().message, kChainBroken);
    EXPECT_TRUE(opened.records().empty());
  }
  std::string fields = "+5\tlocal\tb@x.org\t-\t-\t-\t-\towner_dismissed\t\towner";
  std::string zero(64, '0');
  write_lines(path, {fields + "\t" + zero + "\t" + sha256_hex(view(zero + fields))});
  auto chain = FileAudit::read_chain(path);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->records[0].at, 5u);
}

TEST_F(AgentAudit, AFailedAppendLeavesNothingUnderTheNextLine) {
  FaultyDisk disk;
  auto audit = FileAudit::open(path, disk);
  ASSERT_TRUE(audit);
  audit->append(record("needs_you"));
  const std::string head = audit->head();

  disk.short_writes = 1;
  audit->append(record("lost:short"));
  EXPECT_EQ(audit->head(), head);
  disk.failed_syncs = 1;
  audit->append(record("lost:sync"));
  EXPECT_EQ(audit->head(), head);
  audit->append(record("notified"));
  EXPECT_NE(audit->head(), head);

  auto reopened = FileAudit::open(path, disk);
  ASSERT_TRUE(reopened);
  reopened->append(record("owner_approved"));
  auto records = FileAudit::read_chain(path)->records;
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].outcome, "notified");
  EXPECT_EQ(verify_with_python(path), "3 needs_you notified owner_approved\n");
}

TEST_F(AgentAudit, ALineTornByACrashIsCutAtOpen) {
  {
    auto audit = FileAudit::open(path);
    audit->append(record("needs_you"));
    audit->append(record("notified"));
  }
  const auto good = lines_of(path);
  {
    std::ofstream out(path, std::ios::app);
    out << good[1].substr(0, 40);
  }
  EXPECT_FALSE(FileAudit::read_chain(path));
  auto audit = FileAudit::open(path);
  ASSERT_TRUE(audit);
  EXPECT_EQ(lines_of(path), good);
  audit->append(record("auto_reply", "auto_rule:1"));
  EXPECT_EQ(FileAudit::open(path)->records().size(), 3u);
  EXPECT_EQ(verify_with_python(path), "3 auto_reply needs_you notified\n");
}

}  // namespace
}  // namespace ostrel::msg::agent_intents
