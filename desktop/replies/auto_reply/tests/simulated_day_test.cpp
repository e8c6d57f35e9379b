// A day and a half of automatic replies against the real worker's store:
// six people write through the day and the night, some about money or
// plans; the owner answers some conversations by hand, answers the ones
// handed to them later, and forces one held reply at night. The tick runs
// every five simulated minutes on the injected clock with the time zone
// pinned, and the worker sees the conversations as the interaction sync
// would report them. Afterwards every send is checked against the caps, the
// quiet hours, the message it answered and the ledger, and every screened
// draft against the owner's queue.
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "desktop/replies/auto_reply/tests/scripted_driver.h"
#include "desktop/local_store/tests/store_fixture.h"

namespace ostrel::auto_reply {
namespace {

using json::Json;
using testing::ScriptedDriver;

constexpr char kOwner[] = "owner-day";
constexpr std::int64_t kTick = 300;
constexpr std::int64_t kDailyCap = 6;
constexpr std::int64_t kPersonCap = 3;
constexpr std::int64_t kHours = 38;

struct Person {
  const char* id;
  const char* name;
  const char* peer;
};

const Person kPeople[] = {
    {"p-ana", "Ana", "+15550000001"},  {"p-ben", "Ben", "+15550000002"}, {"p-cleo", "Cleo", "+15550000003"},
    {"p-dev", "Dev", "+15550000004"},  {"p-eli", "Eli", "+15550000005"}, {"p-fay", "Fay", "+15550000006"},
};

enum class Kind { In, Out, Force };

// One thing that happens at a minute after the start (20:00 local on day
// one): a message from a person, one from the owner, or the owner's "send
// now" on that person's held reply.
struct Event {
  std::int64_t minute;
  int person;
  Kind kind;
  const char* text = "";
  bool screened = false;  // money or plans: must go to the owner
};

// clang-format off
const Event kDay[] = {
    // The first night (the start is 20:00): Eli is answered before the
    // quiet hours, then the owner forces the reply held past midnight; Fay's
    // late message waits for the morning.
    {100, 4, Kind::In, "night owl pic"},
    {220, 4, Kind::In, "look at the moon"},
    {295, 4, Kind::Force},
    {150, 5, Kind::In, "beach day"},
    // The day: Ana writes all day, more than three replies would be owed.
    {730, 0, Kind::In, "look at this sunset"},
    {880, 0, Kind::In, "the cat did the thing again"},
    {1030, 0, Kind::In, "lol this song"},
    {1180, 0, Kind::In, "so cute"},
    {1330, 0, Kind::In, "that show was wild"},
    // Ben asks about money and the owner answers; later small talk.
    {760, 1, Kind::In, "can you pay me back the 40 dollars for the tickets", true},
    {1130, 1, Kind::In, "haha the dog"},
    // Cleo makes plans, then small talk.
    {790, 2, Kind::In, "want to grab dinner tomorrow at 7pm?", true},
    {1150, 2, Kind::In, "the weather is so nice"},
    {1400, 2, Kind::In, "lol this meme"},
    // Dev: the owner answers before the hour twice.
    {810, 3, Kind::In, "ha the game"},
    {840, 3, Kind::Out, "right??"},
    {1230, 3, Kind::In, "this pizza"},
    {1260, 3, Kind::Out, "jealous"},
    {1430, 3, Kind::In, "new haircut"},
    // Fay: a steady trickle, one about rent.
    {900, 5, Kind::In, "rent is due on friday, can you send your half", true},
    {1000, 5, Kind::In, "the kitten"},
    {1300, 5, Kind::In, "coffee art"},
    // The second night and morning.
    {1500, 4, Kind::In, "lol still up"},
    {2100, 5, Kind::In, "sunrise pic"},
    {2110, 0, Kind::In, "morning sunshine pic"},
};
// clang-format on

// What the local model drafts for a message: plain small talk.
constexpr const char* kReplies[] = {"haha nice", "aww love that", "lol yes", "haha nice one"};

std::int64_t local_minute(std::int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_hour * 60 + local.tm_min;
}

// 20:00 local on a June day in the pinned zone.
std::int64_t day_start() {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 10;
  local.tm_hour = 20;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local));
}

struct Sent {
  std::string id;
  std::string person;
  std::string peer;
  std::int64_t received_at;
  std::int64_t at;
  std::int64_t minute;
  bool forced;
  std::int64_t latest_in;  // the conversation's latest message from them when it went
  std::int64_t latest_out;
};

// The scripted driver with the real worker behind `store` and the owed
// conversations, and the Messages side kept here: a send becomes the
// owner's message in the conversation.
class DayDriver : public ScriptedDriver {
 public:
  explicit DayDriver(app::AppHandle app) : app_(std::move(app)) {}

  std::vector<Sent> sends;
  int tokens = 0;

  awaitable<Result<Json>> worker(Json action) { co_return co_await local_store::request(app_, 0, kOwner, action); }

  awaitable<Result<Json>> store(std::string operation, Json args) override {
    calls.emplace_back(operation, args);
    Json action{{"command", "auto_reply"}, {"operation", operation}, {"args", std::move(args)}, {"now", clock.now}};
    co_return co_await worker(std::move(action));
  }

  awaitable<Result<std::vector<Owed>>> owed() override {
    Json action{{"command", "reply_list"}, {"now", clock.now}};
    auto list = co_await worker(std::move(action));
    if (!list) co_return std::unexpected(std::move(list.error()));
    std::vector<Owed> out;
    for (const Json& element : (*list)["items"]) {
      if (element.value("source", "") != "imessage") continue;
      if (auto o = owed_from(element, clock.now)) out.push_back(std::move(*o));
    }
    co_return out;
  }

  awaitable<std::string> send(Item item) override {
    auto& c = conversations[item.peer];
    sends.push_back(Sent{item.id, item.person_id, item.peer, item.received_at, clock.now, clock.minute, item.forced,
                         c.times->last_in, c.times->last_out});
    sent.push_back(item.id);
    add(item.peer, item.text, true);
    co_return std::string("submitted");
  }

  awaitable<Result<Draft>> draft_with_origin(std::string, std::string, std::vector<Message> messages,
                                             bool) override {
    Draft d;
    d.text = kReplies[messages.size() % std::size(kReplies)];
    d.confident = true;
    co_return d;
  }

  // A new message in a conversation, as Messages would show it.
  void add(const std::string& peer, std::string text, bool mine) {
    auto& c = conversations[peer];
    if (!c.times) c.times = Times{};
    c.messages.push_back(Message{std::move(text), clock.now, mine});
    if (c.messages.size() > 20) c.messages.erase(c.messages.begin());
    (mine ? c.times->last_out : c.times->last_in) = clock.now;
    c.activity = "a" + std::to_string(++tokens);
  }

  // The conversations as the interaction sync reports them to the worker.
  Json observations() {
    Json list = Json::array();
    for (const Person& p : kPeople) {
      const auto& t = *conversations[p.peer].times;
      Json o{{"peer", p.peer}, {"personId", p.id}};
      if (t.last_in) o["lastInboundAt"] = t.last_in;
      if (t.last_out) o["lastOutboundAt"] = t.last_out;
      list.push_back(std::move(o));
    }
    return list;
  }

 private:
  app::AppHandle app_;
};

class SimulatedDay : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_tz_ = tz;
    ::setenv("TZ", "PST8PDT,M3.2.0,M11.1.0", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  Json ok(DayDriver& d, Json action) {
    auto r = w.t.run(d.worker(std::move(action)));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r.value_or(Json());
  }

  local_store::testing::RealWorkerApp w;
  std::optional<std::string> saved_tz_;
};

TEST_F(SimulatedDay, CapsQuietHoursAndScreensHoldOverADayAndAHalf) {
  DayDriver d(w.t.app);
  const std::int64_t start = day_start();
  d.clock = Clock{start - 86'400, local_minute(start - 86'400)};

  // The contacts, the settings and the six people, a day before.
  Json contacts = Json::array();
  for (const Person& p : kPeople) contacts.push_back({{"id", p.id}, {"name", p.name}});
  ok(d, {{"command", "contacts_begin"}, {"as_of", "snap"}, {"started_at", 1}});
  ok(d, {{"command", "contacts_apply"}, {"as_of", "snap"}, {"cursor", nullptr}, {"next_cursor", nullptr},
         {"items", contacts}, {"fetched_at", 1000}});
  ok(d, {{"command", "auto_reply"}, {"operation", "settings"}, {"args", {{"enabled", true}, {"dailyCap", kDailyCap}}},
         {"now", d.clock.now}});
  for (const Person& p : kPeople) {
    ok(d, {{"command", "auto_reply"}, {"operation", "person"},
           {"args", {{"personId", p.id}, {"name", p.name}, {"allowed", true}}}, {"now", d.clock.now}});
    // Each conversation starts with an old message of the owner's.
    d.add(p.peer, "hey", true);
  }

  // Screened messages by conversation and time; every incoming message.
  std::set<std::pair<std::string, std::int64_t>> screened, incoming;
  std::size_t next = 0;
  std::vector<Event> events(std::begin(kDay), std::end(kDay));
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.minute < b.minute; });
  std::map<std::string, std::int64_t> handed_over;  // peer → when the owner's queue got it
  std::int64_t forced_sends = 0;

  for (std::int64_t now = start; now <= start + kHours * 3'600; now += kTick) {
    d.clock = Clock{now, local_minute(now)};
    while (next < events.size() && start + events[next].minute * 60 <= now) {
      const Event& e = events[next++];
      const Person& p = kPeople[e.person];
      if (e.kind == Kind::Force) {
        const Json state = ok(d, {{"command", "auto_reply"}, {"operation", "state"}, {"args", nullptr}, {"now", now}});
        for (const Json& i : state["items"]) {
          if (i["peer"] == p.peer && i["state"] == "held") {
            const Json forced = ok(d, {{"command", "auto_reply"}, {"operation", "send_now"},
                                       {"args", {{"id", i["id"]}}}, {"now", now}});
            EXPECT_EQ(forced["changed"], true) << forced;
            ++forced_sends;
          }
        }
        continue;
      }
      d.add(p.peer, e.text, e.kind == Kind::Out);
      if (e.kind == Kind::In) {
        incoming.insert({p.peer, now});
        if (e.screened) screened.insert({p.peer, now});
      }
    }
    // The owner answers a conversation handed to them two hours later.
    for (auto it = handed_over.begin(); it != handed_over.end();) {
      if (now - it->second < 7'200) {
        ++it;
        continue;
      }
      d.add(it->first, "ok let me look", true);
      it = handed_over.erase(it);
    }

    ok(d, {{"command", "observe_replies"}, {"source", "imessage"}, {"observations", d.observations()}, {"now", now}});
    const std::size_t shown_before = d.shown.size();
    auto report = w.t.run(tick_with(d, now, d.clock.minute));
    ASSERT_TRUE(report) << "tick at +" << (now - start) / 60 << " min: " << report.error();
    d.calls.clear();  // only the last tick's calls are kept
    for (std::size_t i = shown_before; i < d.shown.size(); ++i) {
      if (!d.shown[i].needs_owner) continue;
      const Json record = ok(d, {{"command", "auto_reply"}, {"operation", "record"},
                                 {"args", {{"id", d.shown[i].item}}}, {"now", now}});
      handed_over.emplace(record["item"]["peer"].get<std::string>(), now);
    }
  }

  // Every item the worker holds at the end.
  d.clock.now += 60;
  const Json state = ok(d, {{"command", "auto_reply"}, {"operation", "state"}, {"args", nullptr}, {"now", d.clock.now}});
  std::map<std::pair<std::string, std::int64_t>, std::vector<Json>> items_by_message;
  for (const Json& i : state["items"]) {
    items_by_message[{i["peer"].get<std::string>(), i["receivedAt"].get<std::int64_t>()}].push_back(i);
  }

  // Each send answers the latest message of a real incoming one, once, with
  // its own ledger id, in the open hours unless the owner forced it.
  std::set<std::string> ids;
  std::set<std::pair<std::string, std::int64_t>> answered;
  std::int64_t forced_seen = 0;
  for (const Sent& s : d.sends) {
    const auto message = std::pair{s.peer, s.received_at};
    EXPECT_TRUE(ids.insert(s.id).second) << "ledger id sent twice: " << s.id;
    EXPECT_TRUE(answered.insert(message).second) << s.peer << " message at " << s.received_at << " answered twice";
    EXPECT_TRUE(incoming.contains(message)) << s.peer << " at " << s.received_at;
    EXPECT_FALSE(screened.contains(message)) << "a screened message was answered: " << s.peer;
    EXPECT_EQ(s.latest_in, s.received_at) << "a newer message was waiting: " << s.peer;
    EXPECT_LT(s.latest_out, s.received_at) << "the owner had answered: " << s.peer;
    EXPECT_GE(s.at - s.received_at, 3'600) << s.peer;
    if (s.forced) {
      ++forced_seen;
    } else {
      EXPECT_FALSE(quiet(s.minute, 1380, 480)) << s.peer << " sent at local minute " << s.minute;
    }
    const auto& found = items_by_message[message];
    ASSERT_EQ(found.size(), 1u) << s.peer;
    EXPECT_EQ(found[0]["id"], s.id);
    EXPECT_EQ(found[0]["state"], "sent");
  }

  // The caps over every 24 hours that ends at a send; both were reached.
  std::int64_t most = 0, most_theirs = 0;
  for (const Sent& s : d.sends) {
    std::int64_t all = 0, theirs = 0;
    for (const Sent& other : d.sends) {
      if (other.at > s.at || other.at <= s.at - 86'400) continue;
      ++all;
      theirs += other.person == s.person;
    }
    EXPECT_LE(all, kDailyCap) << "at +" << (s.at - start) / 60 << " min";
    EXPECT_LE(theirs, kPersonCap) << s.person << " at +" << (s.at - start) / 60 << " min";
    most = std::max(most, all);
    most_theirs = std::max(most_theirs, theirs);
  }
  EXPECT_EQ(most, kDailyCap);
  EXPECT_EQ(most_theirs, kPersonCap);

  // No message has more than one item; screened ones are with the owner,
  // who was told.
  for (const auto& [message, list] : items_by_message) {
    EXPECT_EQ(list.size(), 1u) << message.first << " at " << message.second;
  }
  for (const auto& message : screened) {
    const auto& list = items_by_message[message];
    ASSERT_EQ(list.size(), 1u) << "screened message not drafted: " << message.first;
    EXPECT_EQ(list[0]["state"], "needs_you") << message.first;
    const bool told = std::any_of(d.shown.begin(), d.shown.end(),
                                  [&](const testing::Shown& s) { return s.item == list[0]["id"] && s.needs_owner; });
    EXPECT_TRUE(told) << message.first;
  }

  // The run reached what it is meant to test.
  EXPECT_EQ(forced_sends, 1);
  EXPECT_EQ(forced_seen, 1);
  std::int64_t ana = 0;
  for (const Sent& s : d.sends) ana += s.person == "p-ana" && s.at < start + 86'400;
  EXPECT_EQ(ana, kPersonCap);
  EXPECT_GE(static_cast<std::int64_t>(d.sends.size()), kDailyCap);
}

}  // namespace
}  // namespace ostrel::auto_reply
