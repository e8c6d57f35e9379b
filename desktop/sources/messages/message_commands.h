// The web interface's commands that read the Messages and WhatsApp stores of
// this computer, each inside the read frame: chat lists, conversations,
// attachment and media pictures, avatars, searches and the Messages change
// revision. Every result carries `owner`, the owner the interface expected.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/command_table.h"
#include "desktop/sources/messages/reader_services.h"

namespace ostrel::local_messages {

void register_commands(app::CommandTable& table);
void register_commands(app::CommandTable& table, std::shared_ptr<const ReaderServices> services);

}  // namespace ostrel::local_messages

namespace ostrel::imessage_view {

// Up to `count` (at most 40) of the owner's own sent messages as writing
// examples; an empty list whenever any check or the read fails.
// The owner text must outlive the wait.
boost::asio::awaitable<std::vector<std::string>> own_sent_samples(
    const app::AppHandle& app, const std::shared_ptr<const local_messages::ReaderServices>& services,
    const std::string& expected_owner, std::size_t count);
// The same behind the program's own account and access checks.
boost::asio::awaitable<std::vector<std::string>> own_sent_samples(const app::AppHandle& app,
                                                                  const std::string& expected_owner,
                                                                  std::size_t count);

}  // namespace ostrel::imessage_view
