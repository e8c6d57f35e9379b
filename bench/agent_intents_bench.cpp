// The agent intents beside their bare floors, in one run:
//  - FileAudit::open of a 200,000-line activity log (read, split, hash and
//    check every line) beside `sha256sum` of the same file (goal <= 3x);
//  - 10,000 received intents through AgentHost::receive (decode, two strict
//    signature checks, the host's checks, the decision, the owner's queue,
//    an in-memory audit sink) beside 20,000 bare strict Ed25519
//    verifications of messages of the same size (goal <= 2x).
// Prints the best of three rounds of each and the ratios.
//
//   build/bench/agent_intents_bench [FOLDER]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sodium.h>

#include "bench/sha256sum.h"
#include "msg/agent_intents/host.h"
#include "msg/signal/tests/seeded_random.h"

namespace {

using namespace ostrel;
using namespace ostrel::msg;
using namespace ostrel::msg::agent_intents;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr int kLogLines = 200'000;
constexpr int kIntents = 10'000;
constexpr std::uint64_t kNow = 1'704'088'800'000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }


// Keeps the log in memory while it is written, so making it costs no data
// syncs; the bytes are the ones FileAudit writes.
class MemoryDisk final : public AuditDisk {
 public:
  std::string bytes;
  std::expected<void, AuditError> append(const std::filesystem::path&, std::string_view b) override {
    bytes.append(b);
    return {};
  }
  std::expected<void, AuditError> data_sync(const std::filesystem::path&) override { return {}; }
  std::expected<void, AuditError> truncate(const std::filesystem::path&, std::uint64_t length) override {
    bytes.resize(length);
    return {};
  }
};

class NullCalendar final : public CalendarProvider {
 public:
  std::vector<Interval> busy(std::uint64_t, std::uint64_t) override { return {}; }
  bool owns_event(const Id16&) override { return false; }
};

class NoContacts final : public ContactsProvider {
 public:
  explicit NoContacts(Handle own) : own_(std::move(own)) {}
  std::optional<std::string> display_name(const Handle&) override { return std::nullopt; }
  ContactCard own_card() override { return {own_, std::nullopt, std::nullopt, std::nullopt}; }

 private:
  Handle own_;
};

class CountingSink final : public AuditSink {
 public:
  std::size_t count = 0;
  void append(const AuditRecord&) override { ++count; }
  std::vector<AuditRecord> records() override { return {}; }
};

SigningKey key(std::uint8_t seed) { return SigningKey::from_seed(Bytes(32, seed)); }

AgentHost make_host(const Handle& own, const std::vector<Handle>& peers, std::uint8_t seed, RandomSource& random) {
  std::vector<IntentCategory> all;
  for (std::size_t c = 0; c < kCategories; ++c) all.push_back(static_cast<IntentCategory>(c));
  auto cert = *AgentCertificate::issue(key(seed), own, key(seed + 100).public_key(), 1, kNow - 3'600'000,
                                       kMaxCertLifetimeMs, all, ContactScope::any());
  PolicyTable policy;
  for (const auto& peer : peers) policy.enable_contact(peer);
  return AgentHost(std::move(cert), key(seed + 100), std::move(policy), std::make_unique<NullCalendar>(),
                   std::make_unique<NoContacts>(own), std::make_unique<CountingSink>(), AgentLimits{20, 3, 0}, random);
}

double open_log(const std::string& file) {
  auto start = Clock::now();
  auto audit = FileAudit::open(file);
  double took = seconds_since(start);
  if (!audit) {
    std::fprintf(stderr, "the log did not open: %s\n", audit.error().message.c_str());
    std::exit(1);
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const std::string folder = argc > 1 ? argv[1] : "/tmp";
  const std::string file = folder + "/ostrel-agent-audit-bench-" + std::to_string(::getpid());
  const Handle bob = *Handle::parse("bob@example.org");

  // --- the activity log -------------------------------------------------------
  {
    MemoryDisk disk;
    auto audit = FileAudit::open(file + ".absent", disk);
    for (int i = 0; i < kLogLines; ++i) {
      audit->append(AuditRecord{kNow + static_cast<std::uint64_t>(i), AuditDirection::In, bob, "propose_meeting",
                                std::string(32, 'a'), std::string(32, 'b'), std::string(64, 'c'),
                                i % 2 ? "needs_you" : "owner_approved", {"purpose", "duration", "window"}, "-"});
    }
    std::ofstream(file, std::ios::binary) << disk.bytes;
    std::printf("activity log: %d lines, %zu bytes\n", kLogLines, disk.bytes.size());
  }
  (void)ostrel::bench::run_sha256sum(file);
  double ours = 1e9, theirs = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    ours = std::min(ours, open_log(file));
    theirs = std::min(theirs, ostrel::bench::run_sha256sum(file));
  }
  ::unlink(file.c_str());
  std::printf("FileAudit::open:      %.3f s\n", ours);
  std::printf("sha256sum:            %.3f s\n", theirs);
  std::printf("ratio (goal <= 3):    %.2f\n", ours / theirs);

  // --- receiving ------------------------------------------------------------------
  // Many peers with three exchanges each, as the host's limits allow one
  // peer only a few live exchanges and 20 intents a day.
  std::vector<Handle> peers;
  std::vector<Key32> pinned;
  std::vector<Bytes> bodies;
  std::vector<std::size_t> sender_of;
  testing::SeededRandom ids(1);
  for (int p = 0; bodies.size() < static_cast<std::size_t>(kIntents); ++p) {
    const Handle peer = *Handle::parse("peer" + std::to_string(p) + "@example.org");
    Bytes seed(32, 0);
    seed[0] = static_cast<std::uint8_t>(p);
    seed[1] = static_cast<std::uint8_t>(p >> 8);
    auto account = SigningKey::from_seed(seed);
    seed[2] = 1;
    auto agent = SigningKey::from_seed(seed);
    auto cert = *AgentCertificate::issue(account, peer, agent.public_key(), 1, kNow - 3'600'000, kMaxCertLifetimeMs,
                                         {IntentCategory::SharePlace}, ContactScope::any());
    for (int i = 0; i < 3 && bodies.size() < static_cast<std::size_t>(kIntents); ++i) {
      Id16 id, thread;
      ids.fill(id);
      ids.fill(thread);
      IntentMessage m{id, thread, std::nullopt, 1, peer, bob, kNow, kNow + 3'600'000, Approval::owner(),
                      PlaceShare{"place:" + std::to_string(i), "Cafe by the river", PlaceReason::Recommend,
                                 "https://maps.example.com/place/" + std::to_string(i)},
                      std::nullopt};
      bodies.push_back(AgentBody{SignedIntent::sign(cert, agent, std::move(m))}.to_bytes());
      sender_of.push_back(peers.size());
    }
    peers.push_back(peer);
    pinned.push_back(account.public_key());
  }
  double receive_s = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    testing::SeededRandom bob_random(2);
    AgentHost receiver = make_host(bob, peers, 2, bob_random);
    auto start = Clock::now();
    for (std::size_t i = 0; i < bodies.size(); ++i) {
      auto got = receiver.receive(peers[sender_of[i]], pinned[sender_of[i]], kAgentSchema, bodies[i], kNow);
      if (got.dropped || got.needs_you.size() != 1) {
        std::fprintf(stderr, "dropped: %s\n", got.dropped ? std::string(*got.dropped).c_str() : "no item");
        return 1;
      }
    }
    receive_s = std::min(receive_s, seconds_since(start));
  }

  // The same work of the signatures alone: one message of the certificate's
  // size and one of the intent's, each framed and verified once per intent.
  auto signer = key(9);
  std::vector<Bytes> messages;
  std::vector<Sig64> signatures;
  const auto first = std::get<SignedIntent>(AgentBody::from_bytes(bodies[0])->value);
  for (std::size_t n : {kCertLabel.size() + 1 + first.cert.signed_bytes().size(),
                        kIntentLabel.size() + 1 + msg::to_bytes(first.intent).size()}) {
    Bytes m(n, 0x5a);
    signatures.push_back(signer.sign_raw(m));
    messages.push_back(std::move(m));
  }
  double bare_s = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    int good = 0;
    auto start = Clock::now();
    for (int i = 0; i < 2 * kIntents; ++i) {
      const auto& m = messages[i % 2];
      good += crypto_sign_verify_detached(signatures[i % 2].data(), m.data(), m.size(), signer.public_key().data()) == 0;
    }
    bare_s = std::min(bare_s, seconds_since(start));
    if (good != 2 * kIntents) return 1;
  }
  std::printf("receive, %d intents:      %.3f s (%.1f us each)\n", kIntents, receive_s, receive_s * 1e6 / kIntents);
  std::printf("bare verify, %d:          %.3f s\n", 2 * kIntents, bare_s);
  std::printf("ratio (goal <= 2):         %.2f\n", receive_s / bare_s);
  return 0;
}
