// Sending through Messages with a scripted stand-in for the platform's
// scripting: input checks, the mapping of the script's answers, one send at
// a time, and waits that end before the script does.
#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/sources/messages/imessage_send.h"

namespace {

using namespace ostrel::imessage_send;
using namespace std::chrono_literals;

const std::string kGuid = "iMessage;-;+15550001";

// Answers each run with a scripted result, after an optional hold the test releases.
class ScriptedEvents : public AppleEvents {
 public:
  ScriptResult result = ScriptResult::returned("sent");
  bool hold = false;
  bool throws = false;
  std::atomic<int> runs{0};
  std::atomic<bool> running{false};

  ScriptResult run(const HandlerCall& call) override {
    ++runs;
    running = true;
    EXPECT_EQ(call.handler, "ostrel_send");
    EXPECT_EQ(call.chat_guid, kGuid);
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return !hold; });
    running = false;
    if (throws) throw std::runtime_error("the scripting bridge failed");
    return result;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold = false;
    }
    wake_.notify_all();
  }
  bool wait_until_running() {
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!running && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    return running;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
};

// Runs sends on an event loop of their own.
struct Loop {
  boost::asio::io_context io;
  // Made before the thread, so the loop never finds itself without work.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  std::thread thread;
  Loop() : thread([this] { io.run(); }) {}
  ~Loop() {
    work.reset();
    io.stop();
    thread.join();
  }
  std::future<Outcome> send(Sender& sender, std::chrono::milliseconds wait, std::function<bool()> allowed,
                            std::string guid = kGuid, std::string text = "hello") {
    auto state = std::make_shared<std::tuple<std::string, std::string, std::function<bool()>>>(guid, text, allowed);
    auto run = [&sender, wait, state]() -> boost::asio::awaitable<Outcome> {
      co_return co_await sender.send(std::get<0>(*state), std::get<1>(*state), wait, std::get<2>(*state));
    };
    return boost::asio::co_spawn(io, run, boost::asio::use_future);
  }
};

bool always() { return true; }

void wait_until_idle(const Sender& s) {
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (s.busy() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(s.busy());
}

TEST(IMessageSend, ChatIdentifiersAndTexts) {
  const std::pair<std::string, bool> guids[] = {
      {"iMessage;-;", false},           {"iMessage;-;x", true},           {"iMessage;-;" + std::string(320, 'a'), true},
      {"iMessage;-;" + std::string(321, 'a'), false}, {"iMessage;-;a b", false}, {"iMessage;-;a\tb", false},
      {"iMessage;-;a;b", false},        {"imessage;-;x", false},          {"SMS;-;+1555", false},
      {"iMessage;-;a\xC2\xA0" "b", false}, {"iMessage;-;a\x7F", false},
  };
  for (const auto& [guid, valid] : guids) EXPECT_EQ(valid_chat_guid(guid), valid) << guid;
  EXPECT_TRUE(valid_text(std::string(8000, 'a')));
  EXPECT_FALSE(valid_text(std::string(8001, 'a')));
  EXPECT_FALSE(valid_text("   "));
  EXPECT_FALSE(valid_text(std::string("a\0b", 3)));
  EXPECT_TRUE(valid_text("  hi  "));
}

TEST(IMessageSend, TheScriptsAnswersBecomeOutcomes) {
  const std::pair<ScriptResult, Outcome> cases[] = {
      {ScriptResult::not_compiled(), Outcome::not_started(Reason::NotPrepared)},
      {ScriptResult::failed(-1708), Outcome::unknown()},
      {ScriptResult::failed(), Outcome::unknown()},
      {ScriptResult::returned("sent"), Outcome::submitted()},
      {ScriptResult::returned(""), Outcome::unknown()},
      {ScriptResult::returned("Sent"), Outcome::unknown()},
      {ScriptResult::returned("refused:-600"), Outcome::not_started(Reason::NotOpened)},
      {ScriptResult::returned("refused:-10827"), Outcome::not_started(Reason::NotOpened)},
      {ScriptResult::returned("refused:-1743"), Outcome::not_started(Reason::NotAllowed)},
      {ScriptResult::returned("refused:-1744"), Outcome::not_started(Reason::NotAllowed)},
      {ScriptResult::returned("refused:-1728"), Outcome::not_started(Reason::NotFound)},
      {ScriptResult::returned("refused:mismatch"), Outcome::not_started(Reason::NotFound)},
      {ScriptResult::returned("refused:not_imessage"), Outcome::not_started(Reason::NotFound)},
      {ScriptResult::returned("refused:-42"), Outcome::not_started(Reason::Refused)},
      {ScriptResult::returned("refused: -600"), Outcome::not_started(Reason::Refused)},
  };
  for (const auto& [result, want] : cases) EXPECT_EQ(outcome(result), want) << result.value;

  EXPECT_EQ(Outcome::submitted().journal().state, "submitted");
  EXPECT_EQ(Outcome::submitted().journal().sentence, "Messages accepted the automation request; recipient delivery is unverified");
  auto allowed = Outcome::not_started(Reason::NotAllowed).journal();
  EXPECT_EQ(allowed.state, "not_started");
  EXPECT_TRUE(allowed.sentence->find("not available on Linux") != std::string::npos);
  EXPECT_EQ(Outcome::unknown().journal().state, "unknown");
  EXPECT_FALSE(Outcome::unknown().journal().sentence);
}

TEST(IMessageSend, OnThisPlatformMessagesCannotBeOpened) {
  Loop loop;
  EXPECT_EQ(loop.send(sender(), 35s, always).get(), Outcome::not_started(Reason::NotOpened));
  EXPECT_TRUE(std::string(kScript).starts_with("on ostrel_send(chatGuid, messageText)\n\ttry\n"));
  EXPECT_TRUE(std::string(kScript).ends_with("end ostrel_send\n"));
}

TEST(IMessageSend, ChecksBeforeAnyScriptRuns) {
  auto events = std::make_shared<ScriptedEvents>();
  Sender s(events);
  Loop loop;
  EXPECT_EQ(loop.send(s, 1s, always, "iMessage;-;").get(), Outcome::not_started(Reason::InvalidInput));
  EXPECT_EQ(loop.send(s, 1s, always, kGuid, " ").get(), Outcome::not_started(Reason::InvalidInput));
  EXPECT_EQ(loop.send(s, 1s, [] { return false; }).get(), Outcome::not_started(Reason::AccessChanged));
  EXPECT_EQ(events->runs, 0);
  EXPECT_EQ(loop.send(s, 1s, always).get(), Outcome::submitted());
  EXPECT_EQ(events->runs, 1);
  wait_until_idle(s);
  // A failure inside the scripting may come after Messages took the message.
  events->throws = true;
  EXPECT_EQ(loop.send(s, 1s, always).get(), Outcome::unknown());
}

TEST(IMessageSend, OneSendAtATimeOnANamedThread) {
  auto events = std::make_shared<ScriptedEvents>();
  events->hold = true;
  Sender s(events);
  Loop loop;
  auto first = loop.send(s, 30s, always);
  ASSERT_TRUE(events->wait_until_running());
  EXPECT_EQ(loop.send(s, 5s, always).get(), Outcome::not_started(Reason::Busy));
  bool named = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == Sender::kThreadName;
  }
  EXPECT_TRUE(named);
  events->release();
  EXPECT_EQ(first.get(), Outcome::submitted());
  wait_until_idle(s);
  EXPECT_EQ(loop.send(s, 5s, always).get(), Outcome::submitted());
}

TEST(IMessageSend, AWaitThatEndsFirstIsUnknownAndStaysBusy) {
  for (bool by_timeout : {true, false}) {
    auto events = std::make_shared<ScriptedEvents>();
    events->hold = true;
    Sender s(events);
    Loop loop;
    std::atomic<bool> allowed{true};
    auto begin = std::chrono::steady_clock::now();
    auto sending = loop.send(s, by_timeout ? 1500ms : 30s, [&] { return allowed.load(); });
    ASSERT_TRUE(events->wait_until_running());
    if (!by_timeout) allowed = false;
    EXPECT_EQ(sending.get(), Outcome::unknown());
    auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(s.busy());
    EXPECT_EQ(loop.send(s, 1s, always).get(), Outcome::not_started(Reason::Busy));
    events->release();
    wait_until_idle(s);
    EXPECT_EQ(events->runs, 1);
  }
}

TEST(IMessageSend, AnAbandonedSendNeverRunsUnlessItSaysUnknown) {
  for (int i = 0; i < 50; ++i) {
    auto events = std::make_shared<ScriptedEvents>();
    Sender s(events);
    Loop loop;
    Outcome result = loop.send(s, 0ms, always).get();
    wait_until_idle(s);
    if (result == Outcome::not_started(Reason::AccessChanged)) {
      EXPECT_EQ(events->runs, 0);
    } else {
      EXPECT_EQ(result, Outcome::unknown());
    }
  }
}

// The application runs its tasks on strands of a thread pool: a send's wait
// may end while its strand is busy, and the outcome that comes next must
// still be read, not dropped with the wait that lost.
TEST(IMessageSend, AnOutcomeThatComesWhileTheStrandIsBusyStillCounts) {
  auto events = std::make_shared<ScriptedEvents>();
  events->hold = true;
  Sender s(events);
  boost::asio::thread_pool pool(2);
  auto strand = boost::asio::make_strand(pool.get_executor());
  auto run = [&s]() -> boost::asio::awaitable<Outcome> { co_return co_await s.send(kGuid, "hello", 3s, always); };
  auto sending = boost::asio::co_spawn(strand, run, boost::asio::use_future);
  ASSERT_TRUE(events->wait_until_running());
  // The strand is held past one of the send's checks; the script answers
  // while it is held, after the check's time has come.
  std::promise<void> held;
  boost::asio::post(strand, [&held] {
    held.set_value();
    std::this_thread::sleep_for(4 * Sender::kCheckEvery);
  });
  held.get_future().wait();
  std::this_thread::sleep_for(2 * Sender::kCheckEvery);
  events->release();
  EXPECT_EQ(sending.get(), Outcome::submitted());
  pool.join();
}

}  // namespace
