// Prints, as one JSON object, a signed agent body whose certificate lists
// two contacts, with the keys and handles an outside implementation needs
// to check it: the account key, the listed handles and the recipient.
// agent_intents.test.mjs checks the signatures and scope tags with
// node:crypto alone.
#include <algorithm>
#include <cstdio>
#include <string>

#include "msg/agent_intents/message.h"

using namespace ostrel;
using namespace ostrel::msg;
using namespace ostrel::msg::agent_intents;

int main() {
  auto account = SigningKey::from_seed(Bytes(32, 0x31));
  auto agent = SigningKey::from_seed(Bytes(32, 0x32));
  auto alice = *Handle::parse("alice@example.org");
  auto bob = *Handle::parse("bob@example.org");
  auto carol = *Handle::parse("carol@example.org:8443");
  Id16 salt;
  salt.fill(0x5a);
  std::vector<Id16> tags = {scope_tag(salt, bob), scope_tag(salt, carol)};
  std::sort(tags.begin(), tags.end());
  const std::uint64_t now = 1'700'000'000'000;
  auto cert = AgentCertificate::issue(account, alice, agent.public_key(), 3, now, 86'400'000,
                                      {IntentCategory::ProposeMeeting, IntentCategory::Rsvp},
                                      ContactScope{true, salt, tags});
  if (!cert) return 1;
  Id16 id;
  id.fill(7);
  IntentMessage intent{id, id, std::nullopt, 1, alice, bob, now, now + 3'600'000, Approval::owner(),
                       Payload(MeetingProposal{MeetingPurpose::Coffee, 30, {now - now % 900'000, now - now % 900'000 + 7'200'000},
                                               {now - now % 900'000 + 900'000}, "near the station", "Europe/Berlin"}),
                       "See you there"};
  auto body = AgentBody{SignedIntent::sign(*cert, agent, intent)}.to_bytes();
  std::printf("{\"body\":\"%s\",\"account_key\":\"%s\",\"listed\":[\"%s\",\"%s\"],\"unlisted\":\"%s\"}\n",
              to_hex(body).c_str(), to_hex(account.public_key()).c_str(), bob.text().c_str(), carol.text().c_str(),
              alice.text().c_str());
  return 0;
}
