#include "desktop/startup/entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "desktop/account/account_commands.h"
#include "desktop/assistant/agent/agent_commands.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/agent/runtime_models_commands.h"
#include "desktop/sign_in/account_pages.h"
#include "desktop/sign_in/permission_commands.h"
#include "desktop/sign_in/profile_commands.h"
#include "desktop/sign_in/sign_in_commands.h"
#include "desktop/startup/builtin_commands.h"
#include "desktop/app/command_entry.h"
#include "desktop/startup/managed_states.h"
#include "desktop/startup/overnight_start.h"
#include "desktop/startup/run_events.h"
#include "desktop/startup/setup.h"
#include "desktop/assistant/artifacts/artifact_commands.h"
#include "desktop/assistant/overnight/commands.h"
#include "desktop/assistant/browser_tools/browser_bridge.h"
#include "desktop/people/contact_links/contact_link_commands.h"
#include "desktop/people/instagram_links/instagram_link_commands.h"
#include "desktop/sources/instagram/bridge_commands.h"
#include "desktop/sources/instagram_dm_activity/activity_commands.h"
#include "desktop/sources/instagram_dm_media/message_download.h"
#include "desktop/sources/instagram_dm_store/saved_pages.h"
#include "desktop/sources/instagram_relationships_sync/sync_commands.h"
#include "desktop/sources/instagram_saves/saves.h"
#include "desktop/sources/instagram_scan/scan_commands.h"
#include "desktop/sources/social_mirror/mirror_commands.h"
#include "desktop/startup/single_instance.h"
#include "desktop/web_interface/web_interface.h"
#include "desktop/app/app_config.h"
#include "desktop/app/overnight_state.h"
#include "desktop/data/archive_commands.h"
#include "desktop/sources/interaction_sync/sync_commands.h"
#include "desktop/people/last_contact/people_tools.h"
#include "desktop/assistant/linear/connection.h"
#include "desktop/assistant/linear/linear_bridge.h"
#include "desktop/assistant/mercury/mercury_connector.h"
#include "desktop/assistant/ostrel_tools/bridge_attach.h"
#include "desktop/assistant/ai_usage/usage_area.h"
#include "desktop/assistant/ai_usage/usage_commands.h"
#include "desktop/calendar/calendar_tools/calendar_area.h"
#include "desktop/calendar/calendar_tools/calendar_request.h"
#include "desktop/calendar/invitation_tools/invitation_area.h"
#include "desktop/assistant/ostrel_tools/tool_commands.h"
#include "desktop/shell/deep_links.h"
#include "desktop/sources/source_avatars/avatar_refresh.h"
#include "desktop/sources/source_avatars/avatar_sync.h"
#include "desktop/sources/source_avatars/contact_list_avatars.h"
#include "desktop/sources/source_avatars/contacts_book.h"
#include "native/photos/photo_bridge.h"
#include "desktop/sources/photos/photos_commands.h"
#include "desktop/sources/source_avatars/person_avatars.h"
#include "desktop/shell/permissions.h"
#include "desktop/sources/messages/message_commands.h"
#include "desktop/replies/message_actions/message_commands.h"
#include "desktop/replies/message_actions/roads.h"
#include "desktop/sources/messages/imessage_send.h"
#include "desktop/sources/message_archive/archive_commands.h"
#include "desktop/sources/signal/signal_app.h"
#include "desktop/sources/telegram/access.h"
#include "desktop/sources/linkedin/linkedin_commands.h"
#include "desktop/sources/telegram_helper/live_commands.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper.h"
#include "desktop/calendar/ostrel_calendar/calendar_window.h"
#include "desktop/peers/ostrel_messages/commands.h"
#include "desktop/calendar/ostrel_events/event_history.h"
#include "desktop/calendar/missions/mission_commands.h"
#include "desktop/assistant/local_db/store_commands.h"
#include "desktop/assistant/local_assistant/assistant_commands.h"
#include "desktop/assistant/folder_index/index_commands.h"
#include "desktop/replies/auto_reply/app_driver.h"
#include "desktop/replies/auto_reply/commands.h"
#include "desktop/replies/conversation_counts/counts.h"
#include "desktop/replies/clone_faces/clone_faces.h"
#include "desktop/replies/clone_faces/context.h"
#include "desktop/replies/face_queue/tick.h"
#include "desktop/replies/public_face/public_face.h"
#include "desktop/calendar/availability/slots.h"
#include "desktop/calendar/ostrel_timeline/timeline_command.h"
#include "desktop/calendar/birthdays/birthday_commands.h"
#include "desktop/replies/reply_drafts/history_summary.h"
#include "desktop/replies/reply_drafts/tracking.h"
#include "desktop/replies/ostrel_inbox/inbox_command.h"
#include "desktop/replies/practice/open_reply_app.h"
#include "desktop/replies/practice/practice_commands.h"
#include "desktop/replies/who_is_this/who_is_this_command.h"
#include "desktop/people/ostrel_contacts/contact_reads.h"
#include "desktop/shell/account_web_view.h"
#include "desktop/shell/shared_web_actions.h"
#include "desktop/shell/shared_web_guard.h"
#include "desktop/shell/linkedin_web.h"
#include "desktop/shell/shell_commands.h"
#include "desktop/assistant/runtime_install/runtime_install.h"
#include "desktop/updates/app_update.h"
#include "desktop/assistant/runtime_install/runtime_setup_command.h"
#include "desktop/assistant/overnight_pipeline/cancel_command.h"
#include "desktop/shell/whatsapp_web.h"
#include "desktop/replies/computer_input/commands.h"

namespace ostrel::app {

std::expected<AppContext, std::string> build_context() {
  return build_context_from(program_config(), web_interface::embedded_web_interface());
}

namespace {

// The work face offers 30-minute meeting options over the next seven days.
constexpr std::uint32_t kFaceOfferDays = 7;
constexpr std::uint32_t kFaceOfferMinutes = 30;

std::vector<std::string> addresses_in(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (a.starts_with("ostrel://")) out.push_back(a);
  }
  return out;
}

bool is_overnight_start(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), overnight::kOvernightArgument) != args.end();
}

// The folders the projects page may open: those the folder index records.
std::expected<std::vector<std::string>, std::string> indexed_project_folders(const AppHandle& app) {
  auto store = folder_index::store_of(app);
  if (!store) return std::unexpected(store.error());
  auto status = store->status();
  if (!status) return std::unexpected(status.error());
  std::vector<std::string> folders;
  auto recorded = status->find("indexed_folders");
  if (recorded == status->end() || !recorded->is_array()) return folders;
  for (const auto& folder : *recorded) {
    if (folder.is_string()) folders.push_back(folder.get<std::string>());
  }
  return folders;
}

}  // namespace

namespace {

// The program's folder under an XDG base folder: `variable` when it names an
// absolute path, else `fallback` under the home folder.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
  if (const char* xdg = std::getenv(variable); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg) / kIdentifier;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / fallback / kIdentifier;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> default_data_dir() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> default_cache_dir() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> default_config_dir() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> default_install_dir() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !program.is_absolute() || program.parent_path().filename() != "bin") return std::nullopt;
  return program.parent_path().parent_path();
}

void register_all_commands(CommandTable& table) {
  register_builtin_commands(table);
  ostrel_account::register_commands(table);
  ostrel_data::register_commands(table);
  deep_links::register_commands(table);
  permissions::register_commands(table);
  local_messages::register_commands(table);
  ostrel_account::register_sign_in_commands(table);
  ostrel_account::register_permission_commands(table);
  ostrel_account::register_page_commands(table);
  ostrel_account::register_profile_commands(table);
  shared_web::register_commands(table);
  shared_web::register_action_commands(table);
  app_update::register_commands(table);
  whatsapp_web::register_commands(table);
  linkedin_web::register_commands(table);
  runtime_install::register_setup_commands(table);
  runtime_install::register_commands(table);
  ostrel_agent::register_commands(table);
  ostrel_agent::register_runtime_model_commands(table);
  chat_artifacts::register_commands(table);
  linear::register_commands(table);
  browser_tools::register_commands(table);
  mercury::register_commands(table);
  ostrel_tools::register_commands(table);
  ai_usage::register_commands(table);
  message_archive::register_commands(table);
  whatsapp_helper::register_commands(table);
  telegram_helper::register_commands(table);
  telegram::register_commands(table);
  linkedin::register_commands(table);
  photos::register_commands(table);
  signal::register_commands(table);
  interaction_sync::register_commands(table);
  ostrel_contacts::register_commands(table);
  ostrel_calendar::register_commands(table);
  ostrel_events::register_commands(table);
  missions::register_commands(table);
  auto_reply::register_commands(table);
  conversation_counts::register_commands(table);
  public_face::register_commands(table);
  clone_faces::register_commands(table);
  face_queue::register_commands(table);
  ostrel_timeline::register_commands(table);
  birthdays::register_commands(table);
  reply_drafts::register_commands(table);
  ostrel_inbox::register_commands(table);
  practice::register_commands(table);
  practice::register_open_app_command(table);
  who_is_this::register_commands(table);
  ostrel_messages::register_commands(table);
  contact_links::register_commands(table);
  instagram_links::register_commands(table);
  calendar_tools::register_commands(table);
  source_avatars::register_contacts_commands(table);
  source_avatars::register_avatar_commands(table);
  source_avatars::register_sync_commands(table);
  source_avatars::register_refresh_commands(table);
  message_actions::register_commands(table);
  computer_input::register_commands(table);
  instagram::register_commands(table);
  social_mirror::register_commands(table);
  instagram_scan::register_commands(table);
  instagram_relationships_sync::register_commands(table);
  instagram_dm_activity::register_commands(table);
  instagram_dm_store::register_commands(table);
  instagram_dm_media::register_commands(table);
  instagram_saves::register_commands(table);
  local_db::register_commands(table);
  local_assistant::register_commands(table);
  folder_index::register_commands(table);
  overnight::register_commands(table);
  overnight::pipeline::register_cancel_command(table);
}

int run(Shell& shell, EntryParts parts) {
  // Every start takes the instance lock first: a second start passes its
  // request to the running instance, and one that finds a copy still
  // ending waits for it, before any window or worker of its own.
  int instance_lock = -1;
  if (parts.single_instance && parts.options.data_dir) {
    const auto& args = parts.options.args;
    HandOver request{is_overnight_start(args) ? std::vector<std::string>{overnight::kScheduledRunAddress}
                                              : addresses_in(args)};
    auto claim = claim_instance(*parts.options.data_dir, request, [](std::string_view text) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    });
    if (claim.outcome == InstanceClaim::Outcome::HandedOver) return 0;
    if (claim.outcome == InstanceClaim::Outcome::Refused) {
      std::fprintf(stderr, "%s\n", claim.error.c_str());
      return 1;
    }
    instance_lock = claim.fd;
  }

  auto core = std::make_shared<AppCore>(shell, std::move(parts.options));
  AppHandle app(core);

  register_states(core->states);
  if (instance_lock >= 0) {
    // Held until the process ends, so that a later start waits until then.
    auto& overnight_state = app.state<overnight::OvernightState>();
    std::lock_guard guard(overnight_state.instance_lock_mutex);
    overnight_state.instance_lock_fd = instance_lock;
  }
  shared_web::install_account_steps(app);
  whatsapp_web::attach(app);
  linkedin_web::attach(app);
  photos::attach(app);
  ostrel_agent::attach(app);
  ostrel_tools::attach(app);
  last_contact::attach(app);
  browser_tools::attach(app);
  linear::attach(app);
  source_avatars::attach(app);
  app.state<ostrel_contacts::ContactsState>().avatars = source_avatars::contact_list_avatars();
  calendar_tools::attach(app);
  ai_usage::attach(app);
  invitation_tools::attach(app);
  reply_drafts::attach(app);
  auto_reply::attach();
  clone_faces::attach();
  clone_faces::set_slot_search([](const json::Json& calendar, std::string_view owner, std::int64_t now,
                                  clone_faces::LocalNow local_now) {
    return availability::slots(calendar, owner, now, local_now, kFaceOfferDays, kFaceOfferMinutes);
  });
  if (parts.apple_events) {
    auto roads = message_actions::program_roads();
    roads.imessage = std::make_shared<imessage_send::Sender>(std::move(parts.apple_events));
    message_actions::set_roads(app, std::move(roads));
  }
  if (parts.assembled) parts.assembled(app);

  CommandTable table;
  if (parts.register_commands) parts.register_commands(table);
  if (auto checked = table.check(); !checked) {
    std::fprintf(stderr, "the command table is inconsistent: %s\n", checked.error().c_str());
    std::abort();
  }
  Router router(table, app);
  CommandEntry entry(shared_web::guard, router, [app](Call call) {
    shell_commands::invoke(app, std::move(call), indexed_project_folders);
  });

  auto context = build_on_context_thread(parts.context);
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", context.error().c_str());
    core->shut_down();
    return kContextFailedStatus;
  }
  core->context = std::move(*context);

  // The photo bridge reads the named picture folder, else the owner's, and
  // keeps its own state in the data folder.
  {
    const AppOptions& o = core->options;
    std::string pictures = o.photo_library ? o.photo_library->string() : std::string();
    std::string state = o.data_dir ? (*o.data_dir / "photo-library").string() : std::string();
    ostrel_photos_configure(pictures.c_str(), state.c_str());
    // Place names come from the gazetteer shipped among the resources.
    if (auto resources = app.resource_folder()) ostrel_photos_use_places((*resources / "resources/gazetteer").c_str());
  }

  const AreaServices& services = parts.services;
  std::unique_ptr<HandOverServer> hand_overs;
  Shell::Handlers handlers;
  handlers.setup = [&]() -> Status {
    auto done = setup(app, services);
    if (!done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      return done;
    }
    // A first start given addresses opens them as the running program opens
    // handed-over ones; a link waits as the pending one until the interface,
    // signed in, takes it.
    if (auto first = addresses_in(app.options().args); !first.empty()) {
      shell.report(AddressesOpened{std::move(first)});
    }
    if (parts.single_instance && app.options().data_dir) {
      // The start that handed over ends once the loop has acted on its
      // request; one the quitting loop drops waits for this copy's end.
      auto deliver = [&shell](HandOver request, EventAnswer answer) {
        RunEvent event = request.addresses.empty() ? RunEvent(Reopened{})
                                                   : RunEvent(AddressesOpened{std::move(request.addresses)});
        shell.report(std::move(event), std::move(answer));
      };
      // An instance that is quitting takes no start: that one waits for its end.
      auto accepting = [ending = app.runtime().stop_test()] { return !ending(); };
      auto server = HandOverServer::start(*app.options().data_dir, app.runtime(), deliver, accepting);
      if (server) {
        hand_overs = std::move(*server);
      } else {
        spdlog::warn("a second start cannot reach this instance: {}", server.error());
      }
    }
    return done;
  };
  handlers.run_event = [&](const RunEvent& event) { on_run_event(app, services, event); };
  handlers.invoke = [&](Call call) { entry.invoke(std::move(call)); };

  int status = shell.run(core->context, std::move(handlers));
  hand_overs.reset();
  if (!core->shut_down()) {
    // The work left running may still reach the application: it stays
    // until the process ends.
    static auto* kept = new std::vector<std::shared_ptr<AppCore>>();
    kept->push_back(core);
  }
  return status;
}

}  // namespace ostrel::app
