// Agents for the host tests: a host with fixed keys and a seeded random
// source, fake providers it owns but the test can still reach, and the road
// of one Outbound from one host into another.
#pragma once

#include <memory>

#include "msg/agent_intents/host.h"
#include "msg/agent_intents/tests/fixtures.h"
#include "msg/signal/tests/seeded_random.h"

namespace ostrel::msg::agent_intents::testing {

class MemorySink final : public AuditSink {
 public:
  std::vector<AuditRecord> lines;
  void append(const AuditRecord& record) override { lines.push_back(record); }
  std::vector<AuditRecord> records() override { return lines; }

  std::vector<std::string> outcomes() const {
    std::vector<std::string> out;
    for (const auto& r : lines) out.push_back(r.outcome);
    return out;
  }
};

// Forwards to a sink the test keeps.
class SharedSink final : public AuditSink {
 public:
  explicit SharedSink(AuditSink& inner) : inner_(inner) {}
  void append(const AuditRecord& record) override { inner_.append(record); }
  std::vector<AuditRecord> records() override { return inner_.records(); }

 private:
  AuditSink& inner_;
};

struct Agent {
  Handle handle;
  std::uint8_t account_seed;
  std::unique_ptr<msg::testing::SeededRandom> random;
  FakeCalendar* calendar = nullptr;
  FakeContacts* contacts = nullptr;
  MemorySink* sink = nullptr;
  std::unique_ptr<AgentHost> host;

  Key32 account_key() const { return key(account_seed).public_key(); }
  AgentHost* operator->() { return host.get(); }
};

struct AgentSetup {
  AgentLimits limits{20, 3, 0};
  AuditSink* audit = nullptr;  // none: a MemorySink of the agent's own
  std::map<Id16, Introduction> introductions;
  std::uint64_t cert_issued = kT0 - kHour;
};

inline Agent make_agent(const Handle& handle, std::uint8_t seed, const std::vector<Handle>& contacts,
                        AgentSetup setup = {}) {
  Agent a{handle, seed, std::make_unique<msg::testing::SeededRandom>(seed)};
  auto calendar = std::make_unique<FakeCalendar>();
  auto people = std::make_unique<FakeContacts>(handle);
  std::unique_ptr<AuditSink> sink;
  if (setup.audit) {
    sink = std::make_unique<SharedSink>(*setup.audit);
  } else {
    auto memory = std::make_unique<MemorySink>();
    a.sink = memory.get();
    sink = std::move(memory);
  }
  a.calendar = calendar.get();
  a.contacts = people.get();
  PolicyTable policy;
  (void)policy.mark_test_kit_passed(IntentCategory::Rsvp);
  (void)policy.mark_test_kit_passed(IntentCategory::ShareAvailability);
  for (const auto& c : contacts) policy.enable_contact(c);
  const std::uint8_t agent_seed = static_cast<std::uint8_t>(seed + 100);
  a.host = std::make_unique<AgentHost>(cert_for(handle, seed, agent_seed, setup.cert_issued), key(agent_seed),
                                       std::move(policy), std::move(calendar), std::move(people), std::move(sink),
                                       setup.limits, *a.random, std::move(setup.introductions));
  return a;
}

inline Received deliver(Agent& from, Agent& to, const Outbound& out, std::uint64_t now) {
  EXPECT_EQ(out.to, to.handle);
  return to->receive(from.handle, from.account_key(), out.schema, out.body, now);
}

inline std::vector<Notice::Kind> notice_kinds(AgentHost& host) {
  std::vector<Notice::Kind> out;
  for (const auto& n : host.take_notices()) out.push_back(n.notice.kind);
  return out;
}

}  // namespace ostrel::msg::agent_intents::testing
