// The common stage of a turn: gathering its life context from fake sources.
#include "desktop/assistant/agent/turn_context.h"

#include <gtest/gtest.h>

#include "desktop/assistant/agent/tests/turn_watch_fixture.h"

namespace ostrel::ostrel_agent {
namespace {

namespace asio = boost::asio;
using json::Json;
using testing::Event;
using testing::TurnState;

template <typename T>
asio::awaitable<T> ready(T value) {
  co_return value;
}

JsonResult failed(const char* text) { return std::unexpected(std::string(text)); }

// Sources that answer as a test sets them and note what they were asked.
struct FakeSources {
  JsonResult live = Json::parse(R"({"owner":"owner-1","fetchedAt":1,"context":{"mood_trend":"up"}})");
  JsonResult cached = Json::parse(R"({"snapshot":{"owner":"owner-1"}})");
  std::expected<std::optional<Json>, std::string> saved = std::optional<Json>(Json::parse(R"({"saved":true})"));
  JsonResult instagram = Json::parse(R"({"schemaVersion":1,"accounts":[]})");
  JsonResult goals = Json::parse(R"({"content":[]})");
  JsonResult recent = Json::parse(R"({"schemaVersion":2})");
  std::function<void()> during_read;

  std::vector<std::string> calls;
  std::string read_sections;
  Json snapshot;
  std::optional<std::string> instagram_account;
  bool relationships = false;
  Json access;

  ContextSources sources() {
    ContextSources s;
    s.read_context = [this](std::string sections) {
      calls.push_back("read");
      read_sections = sections;
      if (during_read) during_read();
      return ready(live);
    };
    s.cached_context = [this] {
      calls.push_back("cached");
      return ready(cached);
    };
    s.select_saved = [this](const Json& value) {
      calls.push_back("select");
      snapshot = value;
      return saved;
    };
    s.instagram = [this](std::optional<std::string> account, bool with_relationships) {
      calls.push_back("instagram");
      instagram_account = account;
      relationships = with_relationships;
      return ready(instagram);
    };
    s.goals = [this] {
      calls.push_back("goals");
      return ready(goals);
    };
    s.recent_interactions = [this](Json value) {
      calls.push_back("recent");
      access = value;
      return ready(recent);
    };
    return s;
  }
};

struct Gathering {
  ContextRequest request{"owner-1", "mood", {"mood"}, std::nullopt, std::nullopt, false};
  FakeSources fake;
  TurnState state;

  JsonResult run() {
    auto sources = fake.sources();
    return testing::run(gather_life_context(request, sources, state.watch(), state.emit()));
  }
};

const Event kReading{"context", "Reading the selected life context…"};

TEST(TurnContext, TheLiveReadGivesTheContextAndThePageJoinsIt) {
  Gathering g;
  g.request.page = Json::parse(R"({"page":"today"})");
  EXPECT_EQ(g.run(), Json::parse(R"({"mood_trend":"up","_desktopPage":{"page":"today"}})"));
  EXPECT_EQ(g.fake.read_sections, "mood");
  EXPECT_EQ(g.fake.calls, std::vector<std::string>{"read"});
  EXPECT_EQ(g.state.seen(), std::vector<Event>{kReading});
}

TEST(TurnContext, WithoutLiveSectionsNothingIsReadButTheOtherSourcesRun) {
  Gathering g;
  g.request.context_sections = "";
  g.request.sections = {"instagram", "goals", "recent_interactions"};
  auto context = g.run();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(g.fake.calls, (std::vector<std::string>{"instagram", "goals", "recent"}));
  EXPECT_EQ(*context, Json::parse(R"({"instagram":{"schemaVersion":1,"accounts":[]},"goalRecords":{"content":[]},
                                     "recentInteractions":{"schemaVersion":2}})"));
  EXPECT_TRUE(g.fake.access.is_null());
  EXPECT_EQ(g.state.seen(), (std::vector<Event>{{"context", "Reading your selected saved Instagram context…"}}));

  Gathering none;
  none.request.context_sections = "";
  none.request.sections = {};
  EXPECT_EQ(none.run(), Json());
  EXPECT_TRUE(none.fake.calls.empty());
}

TEST(TurnContext, ALiveReadOfAnotherOwnerOrWithAnotherFailureEndsTheTurn) {
  Gathering other;
  other.fake.live = Json::parse(R"({"owner":"owner-2","context":{}})");
  EXPECT_EQ(other.run(), failed("Ostrel account changed. Start a new turn."));

  Gathering missing;
  missing.fake.live = failed("Missing life context");
  EXPECT_EQ(missing.run(), failed("Missing life context"));
  EXPECT_EQ(missing.fake.calls, std::vector<std::string>{"read"});
}

TEST(TurnContext, AnUnreachableServiceFallsBackToTheSavedSections) {
  for (const char* failure : {"Could not refresh Ostrel sign-in", "Ostrel context refresh timed out",
                              "Ostrel is temporarily unavailable",
                              "Could not reach Ostrel. Check your connection and retry."}) {
    Gathering g;
    g.fake.live = failed(failure);
    EXPECT_EQ(g.run(), Json::parse(R"({"saved":true})")) << failure;
    EXPECT_EQ(g.fake.snapshot, Json::parse(R"({"owner":"owner-1"})"));
    EXPECT_EQ(g.state.seen(),
              (std::vector<Event>{kReading, {"context", "Using your selected saved life context · fresh data is unavailable"}}));
  }
}

TEST(TurnContext, WithoutASavedCopyTheTurnGoesOnWithAMarkedGap) {
  const Json gap = Json::parse(R"({"_ostrelContextStatus":{"source":"unavailable","notice":"No selected life facts are available for this turn. Do not invent plans or treat earlier conversation as fresh records. You can still answer general questions and the current time using systemClock."}})");
  const Event unavailable{"context", "Continuing without life context · fresh data is unavailable"};
  struct Case {
    const char* name;
    JsonResult cached;
    bool selects;
  };
  const Case cases[] = {
      {"nothing selected from the snapshot", Json::parse(R"({"snapshot":null})"), true},
      {"no snapshot member", Json::object(), true},
      {"the worker failed", failed("Local worker unavailable"), false},
  };
  for (const auto& c : cases) {
    Gathering g;
    g.fake.live = failed("Could not refresh Ostrel sign-in");
    g.fake.cached = c.cached;
    g.fake.saved = std::optional<Json>();
    EXPECT_EQ(g.run(), gap) << c.name;
    EXPECT_EQ(g.fake.calls.back(), c.selects ? "select" : "cached") << c.name;
    if (c.selects) {
      EXPECT_TRUE(g.fake.snapshot.is_null()) << c.name;
    }
    EXPECT_EQ(g.state.seen(), (std::vector<Event>{kReading, unavailable})) << c.name;
  }

  // A gap is an object, so later parts join it.
  Gathering joined;
  joined.fake.live = failed("Ostrel is temporarily unavailable");
  joined.fake.saved = std::optional<Json>();
  joined.request.page = Json::parse(R"({"page":"today"})");
  auto context = joined.run();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ((*context)["_desktopPage"], Json::parse(R"({"page":"today"})"));
  EXPECT_TRUE(context->contains("_ostrelContextStatus"));
}

TEST(TurnContext, TheSavedCopyStopsTheTurnOnAnAccountChangeOrASelectionFailure) {
  Gathering changed;
  changed.fake.live = failed("Ostrel context refresh timed out");
  changed.fake.cached = failed("Ostrel account changed");
  EXPECT_EQ(changed.run(), failed("Ostrel account changed"));

  Gathering refused;
  refused.fake.live = failed("Ostrel context refresh timed out");
  refused.fake.saved = std::unexpected(std::string("Ostrel account changed"));
  EXPECT_EQ(refused.run(), failed("Ostrel account changed"));
}

TEST(TurnContext, ACancelDuringTheReadEndsTheTurnAtTheNextCheck) {
  for (const char* live : {"", "Ostrel context refresh timed out"}) {
    Gathering g;
    if (*live) g.fake.live = failed(live);
    g.fake.during_read = [&g] { g.state.cancel->store(true); };
    EXPECT_EQ(g.run(), failed("Turn cancelled")) << live;
    EXPECT_EQ(g.fake.calls, std::vector<std::string>{"read"}) << live;
  }
  Gathering moved;
  moved.fake.during_read = [&moved] { moved.state.generation.store(8); };
  EXPECT_EQ(moved.run(), failed("Turn cancelled"));
}

TEST(TurnContext, InstagramIsFocusedOnTheAccountThePageShowsAndMarkedWhenUnavailable) {
  struct PageCase {
    const char* page;
    std::optional<std::string> account;
  };
  const PageCase pages[] = {
      {R"({"page":"instagram","selectedItem":{"type":"instagram_account","id":"acct-9"}})", "acct-9"},
      {R"({"page":"instagram","selectedItem":{"type":"instagram_post","id":"p"}})", std::nullopt},
      {R"({"page":"people","selectedItem":{"type":"instagram_account","id":"acct-9"}})", std::nullopt},
      {R"({"pageId":"instagram","selectedItem":{"type":"instagram_account","id":"acct-9"}})", std::nullopt},
      {R"({"page":"instagram","selectedItem":{"type":"instagram_account","id":9}})", std::nullopt},
  };
  for (const auto& c : pages) {
    EXPECT_EQ(selected_instagram_account(Json::parse(c.page)), c.account) << c.page;
  }
  EXPECT_EQ(selected_instagram_account(std::nullopt), std::nullopt);

  Gathering g;
  g.request.sections = {"mood", "instagram", "relationships"};
  g.request.page = Json::parse(pages[0].page);
  g.fake.live = Json::parse(R"({"owner":"owner-1","context":"not an object"})");
  g.fake.instagram = failed("Saved Instagram context is not available in this build yet");
  auto context = g.run();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(g.fake.instagram_account, "acct-9");
  EXPECT_TRUE(g.fake.relationships);
  EXPECT_EQ((*context)["instagram"],
            Json::parse(R"({"schemaVersion":1,"status":"unavailable","source":"local_instagram_cache",
                            "notice":"Selected Instagram saved data is unavailable. Do not invent account facts."})"));
  EXPECT_FALSE(context->contains("mood_trend"));

  Gathering changed;
  changed.request.sections = {"instagram"};
  changed.fake.instagram = failed("Ostrel account changed");
  EXPECT_EQ(changed.run(), failed("Ostrel account changed"));
}

TEST(TurnContext, GoalsComeOnlyWithoutDataToolsAndAGapIsMarked) {
  Gathering with_tools;
  with_tools.request.sections = {"goals"};
  with_tools.request.data_tools = true;
  auto context = with_tools.run();
  ASSERT_TRUE(context);
  EXPECT_FALSE(context->contains("goalRecords"));
  EXPECT_EQ(with_tools.fake.calls, std::vector<std::string>{"read"});

  Gathering gap;
  gap.request.sections = {"goals"};
  gap.fake.goals = failed("Connect your Ostrel account first");
  context = gap.run();
  ASSERT_TRUE(context);
  EXPECT_EQ((*context)["goalRecords"]["status"], "unavailable");
  EXPECT_EQ((*context)["goalRecords"]["notice"], std::string(kGoalsUnavailableNotice));

  Gathering changed;
  changed.request.sections = {"goals"};
  changed.fake.goals = failed("Ostrel account changed");
  EXPECT_EQ(changed.run(), failed("Ostrel account changed"));
}

TEST(TurnContext, RecentInteractionsGetTheAccessMapAndTheirFailureEndsTheTurn) {
  Gathering g;
  g.request.sections = {"recent_interactions"};
  g.request.local_app_access = Json::parse(R"({"messages":"on"})");
  auto context = g.run();
  ASSERT_TRUE(context);
  EXPECT_EQ(g.fake.access, Json::parse(R"({"messages":"on"})"));
  EXPECT_EQ((*context)["recentInteractions"], Json::parse(R"({"schemaVersion":2})"));

  Gathering failing;
  failing.request.sections = {"recent_interactions"};
  failing.fake.recent = failed("Recent interactions are not available in this build yet");
  EXPECT_EQ(failing.run(), failed("Recent interactions are not available in this build yet"));
}

}  // namespace
}  // namespace ostrel::ostrel_agent
