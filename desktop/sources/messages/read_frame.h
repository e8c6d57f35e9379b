// The frame around every read of another application's message store from
// the web interface: the owner must allow at least read-only access to the
// source, the signed-in owner must be the one the interface expects, the
// read runs on a blocking thread behind a second access check, and nothing
// read (or added to it afterwards) under an access setting or an account
// that changed meanwhile reaches the interface. The owner and access are
// admitted once per read.
//
// A failure is one short sentence; no partial result is ever returned. An
// exception inside a read ends only that read, as the source's stopped text.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/sources/messages/reader_services.h"

namespace ostrel::local_messages {

inline constexpr char kAccessChangedText[] = "Message access changed";

struct SourceTexts {
  const char* access_key;  // "messages" or "whatsapp"
  const char* refusal;
  const char* stopped;
};

inline constexpr SourceTexts kMessagesSource{"messages", "Enable Read only for iMessage before opening conversations",
                                             "Messages reader stopped"};
inline constexpr SourceTexts kWhatsAppSource{"whatsapp", "Enable Read only for WhatsApp before opening chats",
                                             "WhatsApp reader stopped"};

// The two generations a read was started under.
struct Generations {
  std::uint64_t account = 0;
  std::uint64_t access = 0;
};

// Runs `work` on the runtime's blocking pool and gives its result. The work
// travels as a heap object behind a plain pointer: g++ 12 destroys a
// class-type closure handed by value through the runtime's coroutines twice,
// which a pointer survives. The work object is freed by the thread that runs it.
template <typename Work, typename Owned = std::decay_t<Work>>
boost::asio::awaitable<std::invoke_result_t<Owned&>> on_blocking_thread(const app::AppHandle& app, Work&& work) {
  // Taken before the first suspension, while the caller's object surely lives.
  auto* owned = new Owned(std::forward<Work>(work));
  auto run = [owned]() {
    std::unique_ptr<Owned> held(owned);
    return (*held)();
  };
  co_return co_await app.runtime().blocking(run);
}

// Steps 1 to 3 of the frame: access, owner, liveness. Opens nothing.
inline boost::asio::awaitable<std::expected<Generations, std::string>> admit(const app::AppHandle& app,
                                                                            const ReaderServices& services,
                                                                            const SourceTexts& source,
                                                                            const std::string& expected_owner) {
  auto access = services.access(app, source.access_key, false);
  if (!access) co_return std::unexpected(std::string(source.refusal));
  auto account = co_await services.check_owner(app, expected_owner);
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!services.live(app, *account, *access)) co_return std::unexpected(std::string(kAccessChangedText));
  co_return Generations{*account, *access};
}

// What a command adds to its read's result from other parts of the program.
template <typename Value>
using Addition = std::function<void(Value&)>;

// The plain frame, for reads that add nothing.
struct NothingToAdd {};

// Runs `operation(store)` for a store located by `Store::local` and returns
// its result, all behind the frame's checks: one admission before the read,
// one re-check before the result leaves. The operation returns
// std::expected<T, std::string>.
//
// `gather(app)`, when given, runs after the read on the command's task and
// answers an Addition; the re-check also covers the time it took, and the
// addition is made to the result only once the re-check passed.
template <typename Store, typename Operation, typename Gather = NothingToAdd>
boost::asio::awaitable<std::invoke_result_t<Operation, const Store&>> run(
    const app::AppHandle& app, const std::shared_ptr<const ReaderServices>& services, const SourceTexts& source,
    const std::string& expected_owner, const Operation& operation, const Gather& gather = Gather{}) {
  using Result = std::invoke_result_t<Operation, const Store&>;
  using Value = typename Result::value_type;
  auto admitted = co_await admit(app, *services, source, expected_owner);
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));

  auto store = Store::local(app.options().home);
  if (!store) co_return std::unexpected(std::move(store.error()));

  // The read owns copies of all it uses: an abandoned call may drop this
  // frame while the read still runs to its end.
  auto work = [app, services, source, store = std::move(*store), operation]() -> std::optional<Result> {
    try {
      if (!services->readable(app, source.access_key)) return Result(std::unexpected(std::string(source.refusal)));
      return operation(store);
    } catch (...) {
      return std::nullopt;
    }
  };
  std::optional<Result> done;
  try {
    done = co_await on_blocking_thread(app, std::move(work));
  } catch (const std::exception&) {
    done.reset();
  }
  if (!done) co_return std::unexpected(std::string(source.stopped));
  if (!*done) co_return std::move(*done);

  Addition<Value> addition;
  if constexpr (!std::is_same_v<Gather, NothingToAdd>) addition = co_await gather(app);

  if (!services->live(app, admitted->account, admitted->access) || !services->readable(app, source.access_key)) {
    co_return std::unexpected(std::string(kAccessChangedText));
  }
  if (addition) addition(**done);
  co_return std::move(*done);
}

}  // namespace ostrel::local_messages
