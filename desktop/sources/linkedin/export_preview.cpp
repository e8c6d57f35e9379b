#include "desktop/sources/linkedin/export_preview.h"

#include <unordered_set>

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/app/arguments.h"
#include "desktop/app/shell.h"
#include "desktop/sources/linkedin/linkedin_commands.h"
#include "desktop/sources/linkedin/linkedin_state.h"
#include "desktop/sources/linkedin/replica.h"

#include <future>

namespace ostrel::linkedin {

namespace {

using json::Json;
using Kind = PlanMatch::Kind;
using boost::asio::awaitable;

constexpr char kFolderTitle[] = "Choose your extracted LinkedIn export folder";
constexpr char kFileTitle[] = "Choose your LinkedIn data export (.zip)";
constexpr char kFilter[] = "LinkedIn export";
constexpr char kExtension[] = "zip";
constexpr char kPickerUnavailableText[] = "The file picker is unavailable";
constexpr char kNothingChosenText[] = "No LinkedIn export selected";
constexpr char kReadStoppedText[] = "The LinkedIn export could not be read";

// The shell's own dialog, waited for on a blocking thread.
FileChoice shell_picker(const app::AppHandle& app, const std::string& title, const std::string& filter,
                        const std::string& extension) {
  auto answer = std::make_shared<std::promise<app::Shell::FolderChoice>>();
  auto future = answer->get_future();
  auto done = [answer](app::Shell::FolderChoice choice) { answer->set_value(std::move(choice)); };
  if (extension.empty()) {
    app.shell().choose_folder(title, "main", done);
  } else {
    app.shell().choose_file(title, "main", filter, extension, done);
  }
  return future.get();
}

const char* basis(Kind kind) { return kind == Kind::Email ? "email" : "name"; }

awaitable<app::CommandReply> preview(const app::CommandCall& call, const app::Args& args) {
  const app::AppHandle& app = call.app;
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await ostrel_account::owner_generation(app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  auto& state = app.state<LinkedInState>();
  if (!state.running.try_lock()) co_return std::unexpected(std::string(kJobRunningText));
  app::AsyncLock::Guard running(&state.running);

  const bool folder = args.text("choose") == "folder";
  const FilePicker picker = state.picker ? state.picker : FilePicker(shell_picker);
  std::optional<FileChoice> chosen;
  try {
    chosen = co_await app.runtime().blocking([&] {
      return folder ? picker(app, kFolderTitle, "", "") : picker(app, kFileTitle, kFilter, kExtension);
    });
  } catch (...) {
  }
  // A dialog that could not open is the picker's failure, not the owner's.
  if (!chosen || !*chosen) co_return std::unexpected(std::string(kPickerUnavailableText));
  if (!**chosen || (**chosen)->empty() || (**chosen)->front() != '/') {
    co_return std::unexpected(std::string(kNothingChosenText));
  }
  if (ostrel_account::account_generation(app) != *generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  const std::filesystem::path path = ***chosen;
  std::optional<std::expected<ExportFiles, std::string>> read;
  try {
    read = co_await app.runtime().blocking([&] { return read_export(path); });
  } catch (...) {
  }
  if (!read) co_return std::unexpected(std::string(kReadStoppedText));
  if (!*read) co_return std::unexpected(read->error());

  Json empty = Json::object();
  auto directory = co_await replica(app, owner, *generation, "directory", std::move(empty));
  if (!directory) co_return std::unexpected(directory.error());
  auto built = build_preview(std::move(**read), *directory);
  if (!built) co_return std::unexpected(built.error());
  auto id = uuid::random();
  if (!id) co_return std::unexpected(id.error());
  const std::string token = uuid::hyphenated(*id);
  Json answer = preview_json(built->plan, built->messages, built->profile, *directory, token, built->has_connections,
                             built->has_messages);
  {
    auto held = co_await state.pending_lock.lock();
    state.pending = Pending{owner, token, std::move(built->plan), std::move(built->messages), *generation};
  }
  co_return answer;
}

}  // namespace

std::expected<Preview, std::string> build_preview(ExportFiles files, const Json& directory) {
  if (!files.connections && !files.messages) return std::unexpected(std::string(kNoExportFilesText));
  Preview result;
  result.has_connections = files.connections.has_value();
  result.has_messages = files.messages.has_value();
  if (files.profile) {
    if (auto table = read_table(std::move(*files.profile), profile_columns())) result.profile = parse_profile(*table);
  }
  std::vector<Connection> connections;
  if (files.connections) {
    auto table = read_table(std::move(*files.connections), connection_columns());
    if (!table) return std::unexpected(std::string(kNoNameColumnsText));
    connections = parse_connections(*table);
    files.connections.reset();
  }
  if (files.messages) {
    result.messages = project_messages(std::move(*files.messages),
                                       result.profile ? std::optional<std::string>(result.profile->name) : std::nullopt);
  }
  result.plan = plan(std::move(connections), directory);
  return result;
}

Json preview_json(const Plan& plan, const Messages& messages, const std::optional<Profile>& profile,
                  const Json& directory, const std::string& token, bool has_connections, bool has_messages) {
  std::size_t counts[5] = {};
  Json matches = Json::array(), review = Json::array();
  std::unordered_set<std::string_view> keys;
  keys.reserve(plan.rows.size());
  for (const PlanRow& row : plan.rows) {
    ++counts[static_cast<int>(row.target.kind)];
    keys.insert(row.key);
    if ((row.target.kind == Kind::Email || row.target.kind == Kind::Name) && matches.size() < kMaxPreviewSamples) {
      auto name = person_name(directory, row.target.person_id);
      matches.push_back(
          {{"name", row.connection.name}, {"contact", name ? Json(*name) : Json(nullptr)}, {"basis", basis(row.target.kind)}});
    }
    if (row.target.kind == Kind::Conflict && review.size() < kMaxPreviewSamples) {
      review.push_back({{"name", row.connection.name}, {"reason", row.target.reason}});
    }
  }
  std::size_t with_connections = 0;
  for (const LocalMessage& message : messages.messages) with_connections += keys.contains(message.profile_key) ? 1 : 0;
  Json fetched = directory.is_object() && directory.contains("contactsFetchedAt") ? directory["contactsFetchedAt"] : Json();
  return Json{
      {"token", token},
      {"files", {{"connections", has_connections}, {"messages", has_messages}, {"profile", profile.has_value()}}},
      {"profile", profile ? Json{{"name", profile->name},
                                 {"headline", profile->headline ? Json(*profile->headline) : Json(nullptr)}}
                          : Json(nullptr)},
      {"connections", plan.rows.size() + plan.duplicates + plan.without_profile},
      {"unique", plan.rows.size()},
      {"duplicates", plan.duplicates},
      {"noUrl", plan.without_profile},
      {"linked", counts[static_cast<int>(Kind::Linked)]},
      {"emailMatches", counts[static_cast<int>(Kind::Email)]},
      {"nameMatches", counts[static_cast<int>(Kind::Name)]},
      {"ambiguous", counts[static_cast<int>(Kind::Conflict)]},
      {"new", counts[static_cast<int>(Kind::New)]},
      {"matchList", std::move(matches)},
      {"review", std::move(review)},
      {"messages",
       {{"count", messages.messages.size()},
        {"conversations", messages.conversations},
        {"groupSkipped", messages.group_skipped},
        {"rowsSkipped", messages.rows_skipped},
        {"ownerKnown", messages.owner_known},
        {"withConnections", with_connections}}},
      {"contactsFetchedAt", fetched},
  };
}

void register_preview_command(app::CommandTable& table) {
  table.serve("linkedin_export_preview", app::AsyncBody(preview));
}

}  // namespace ostrel::linkedin
