#include "desktop/shell/shell_commands.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

#include <boost/asio/awaitable.hpp>

#include "desktop/shell/shared_web_guard.h"
#include "desktop/shell/window_chrome.h"

namespace ostrel::shell_commands {

namespace {

using app::CommandReply;
using app::Json;

// The largest window side, in logical points, that a page may ask for.
constexpr double kMaxWindowSide = 16384;

struct Context {
  const app::AppHandle& app;
  const app::Call& call;
  const Json& args;
};

using Handler = std::function<CommandReply(const Context&)>;

std::unexpected<std::string> invalid(std::string_view key) {
  return std::unexpected("invalid args `" + std::string(key) + "`");
}

// Labels and event names: letters, digits and "-", "/", ":", "_".
bool is_name(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::string, std::string> window_label(const Context& c) {
  if (!c.args.contains("label") || c.args["label"].is_null()) return c.call.webview;
  if (!c.args["label"].is_string()) return invalid("label");
  std::string label = c.args["label"].get<std::string>();
  if (!c.app.shell().has_window(label)) return std::unexpected("No window is labelled " + label);
  return label;
}

std::expected<int, std::string> side(const Json& object, std::string_view key, double fallback, double least) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return static_cast<int>(fallback);
  if (!it->is_number()) return invalid(key);
  double value = it->get<double>();
  if (!std::isfinite(value) || value < least || value > kMaxWindowSide) return invalid(key);
  return static_cast<int>(std::lround(value));
}

std::expected<bool, std::string> flag(const Json& object, std::string_view key, bool fallback) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return invalid(key);
  return it->get<bool>();
}

std::expected<app::Rgb, std::string> colour(const Json& object, std::string_view key, app::Rgb fallback) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_string()) return invalid(key);
  std::string text = it->get<std::string>();
  if (text.size() != 7 || text[0] != '#') return invalid(key);
  int values[3];
  for (int i = 0; i < 3; ++i) {
    int value = 0;
    for (char ch : text.substr(1 + 2 * i, 2)) {
      int digit = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
      if (digit < 0) return invalid(key);
      value = value * 16 + digit;
    }
    values[i] = value;
  }
  return app::Rgb{values[0], values[1], values[2]};
}

// The page a new window shows, as a path under the program's origin; an
// address of any other origin is refused.
std::expected<std::string, std::string> own_page(const Json& options) {
  auto it = options.find("url");
  if (it == options.end() || it->is_null()) return std::string("index.html");
  if (!it->is_string()) return invalid("url");
  std::string url = it->get<std::string>();
  std::string_view origin = app::kAssetOrigin;
  if (shared_web::is_builtin_page(url)) url.erase(0, origin.size());
  std::size_t scheme_end = url.find(':');
  std::size_t path_end = url.find_first_of("/?#");
  bool has_scheme = scheme_end != std::string::npos && (path_end == std::string::npos || scheme_end < path_end);
  if (has_scheme || url.starts_with("//")) return std::unexpected(std::string(kForeignPageText));
  while (url.starts_with('/')) url.erase(0, 1);
  return url.empty() ? std::string("index.html") : url;
}

std::expected<app::WindowConfig, std::string> window_options(const Json& args) {
  if (!args.contains("options") || !args["options"].is_object()) return invalid("options");
  const Json& o = args["options"];
  app::WindowConfig w;
  if (!o.contains("label") || !o["label"].is_string() || !is_name(o["label"].get<std::string>())) return invalid("label");
  w.label = o["label"].get<std::string>();
  if (auto it = o.find("title"); it != o.end() && !it->is_null()) {
    if (!it->is_string()) return invalid("title");
    w.title = it->get<std::string>();
  }
  auto url = own_page(o);
  if (!url) return std::unexpected(url.error());
  w.url = *url;
  // The first invalid option is named.
  std::string error;
  auto take = [&](auto result, auto& into) {
    if (!result) {
      if (error.empty()) error = result.error();
    } else {
      into = *result;
    }
  };
  take(side(o, "width", 800, 1), w.width);
  take(side(o, "height", 600, 1), w.height);
  take(side(o, "minWidth", 0, 0), w.min_width);
  take(side(o, "minHeight", 0, 0), w.min_height);
  take(flag(o, "visible", true), w.visible);
  take(flag(o, "resizable", true), w.resizable);
  take(flag(o, "center", false), w.center);
  take(flag(o, "decorations", true), w.decorations);
  take(colour(o, "backgroundColor", app::Rgb{5, 5, 5}), w.background);
  if (!error.empty()) return std::unexpected(error);
  return w;
}

CommandReply on_window(const Context& c, const std::function<void(app::Shell&, const std::string&)>& act) {
  auto label = window_label(c);
  if (!label) return std::unexpected(label.error());
  act(c.app.shell(), *label);
  return Json(nullptr);
}

CommandReply emit_event(const Context& c, std::optional<std::string> target) {
  if (!c.args.contains("event") || !c.args["event"].is_string() || !is_name(c.args["event"].get<std::string>())) {
    return invalid("event");
  }
  Json payload = c.args.contains("payload") ? c.args["payload"] : Json(nullptr);
  std::string event = c.args["event"].get<std::string>();
  if (target) {
    c.app.emit_to(*target, event, payload);
  } else {
    c.app.emit(event, payload);
  }
  return Json(nullptr);
}

// The folder chooser's options: one folder (`directory` true, `multiple`
// not true) and an optional title of at most kMaxChooserTitle bytes.
constexpr std::size_t kMaxChooserTitle = 200;

std::expected<std::string, std::string> folder_chooser_title(const Json& args) {
  if (!args.contains("options") || !args["options"].is_object()) return invalid("options");
  const Json& o = args["options"];
  auto directory = flag(o, "directory", false);
  auto multiple = flag(o, "multiple", false);
  if (!directory) return std::unexpected(directory.error());
  if (!multiple) return std::unexpected(multiple.error());
  if (!*directory || *multiple) return std::unexpected(std::string("Only one folder can be chosen here"));
  auto it = o.find("title");
  if (it == o.end() || it->is_null()) return std::string("Choose a folder");
  if (!it->is_string() || it->get<std::string>().size() > kMaxChooserTitle) return invalid("title");
  return it->get<std::string>();
}

// The folders of the path module: the user's home folder and the program's
// data, configuration and cache folders.
CommandReply resolve_directory(const Context& c) {
  auto it = c.args.find("directory");
  if (it == c.args.end() || !it->is_string()) return invalid("directory");
  const app::AppOptions& o = c.app.options();
  const std::string name = it->get<std::string>();
  const std::optional<std::filesystem::path>* folder = name == "home"     ? &o.home
                                                       : name == "data"   ? &o.data_dir
                                                       : name == "config" ? &o.config_dir
                                                       : name == "cache"  ? &o.cache_dir
                                                                          : nullptr;
  if (folder == nullptr) return invalid("directory");
  if (!*folder || (*folder)->empty()) return std::unexpected("The " + name + " folder is unknown");
  return Json((*folder)->string());
}

const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> kHandlers = {
      {"plugin:window|get_all_windows", [](const Context& c) -> CommandReply { return Json(c.app.shell().window_labels()); }},
      {"plugin:window|show",
       [](const Context& c) { return on_window(c, [](app::Shell& s, const std::string& l) { s.show_window(l); }); }},
      {"plugin:window|hide",
       [](const Context& c) { return on_window(c, [](app::Shell& s, const std::string& l) { s.hide_window(l); }); }},
      {"plugin:window|close",
       [](const Context& c) { return on_window(c, [](app::Shell& s, const std::string& l) { s.close_window(l); }); }},
      {"plugin:window|set_focus",
       [](const Context& c) { return on_window(c, [](app::Shell& s, const std::string& l) { s.focus_window(l); }); }},
      {"plugin:window|center",
       [](const Context& c) { return on_window(c, [](app::Shell& s, const std::string& l) { s.center_window(l); }); }},
      {"plugin:window|set_size",
       [](const Context& c) -> CommandReply {
         auto width = side(c.args, "width", -1, 1), height = side(c.args, "height", -1, 1);
         if (!width || *width < 1) return invalid("width");
         if (!height || *height < 1) return invalid("height");
         return on_window(c, [&](app::Shell& s, const std::string& l) { s.set_window_size(l, *width, *height); });
       }},
      {"plugin:webview|create_webview_window",
       [](const Context& c) -> CommandReply {
         auto config = window_options(c.args);
         if (!config) return std::unexpected(config.error());
         if (c.app.shell().has_window(config->label)) {
           return std::unexpected("A window labelled " + config->label + " already exists");
         }
         // The reveal is asked for before the window exists, so that a page
         // that loads at once still finds it.
         if (!config->visible) window_chrome::reveal_new_window(c.app, config->label);
         auto created = c.app.shell().create_window(*config);
         if (!created) return std::unexpected(created.error());
         return Json(nullptr);
       }},
      {"plugin:window|start_dragging",
       [](const Context& c) -> CommandReply {
         auto label = window_label(c);
         if (!label) return std::unexpected(label.error());
         auto moved = c.app.shell().start_dragging(*label);
         if (!moved) return std::unexpected(moved.error());
         return Json(nullptr);
       }},
      {"plugin:path|resolve_directory", resolve_directory},
      {"plugin:event|emit", [](const Context& c) { return emit_event(c, std::nullopt); }},
      {"plugin:event|emit_to",
       [](const Context& c) -> CommandReply {
         if (!c.args.contains("target") || !c.args["target"].is_string()) return invalid("target");
         return emit_event(c, c.args["target"].get<std::string>());
       }},
      {"plugin:opener|open_url",
       [](const Context& c) -> CommandReply {
         if (!c.args.contains("url") || !c.args["url"].is_string()) return invalid("url");
         std::string url = c.args["url"].get<std::string>();
         if (!c.app.context().acl.scope_allows(app::kOpenUrlCommand, c.call.webview, url)) {
           return std::unexpected(std::string(kOutsideScopeText));
         }
         auto opened = c.app.shell().open_url(url);
         if (!opened) return std::unexpected(opened.error());
         return Json(nullptr);
       }},
  };
  return kHandlers;
}

namespace fs = std::filesystem;

// A file address of an absolute path: every byte outside the unreserved
// characters and "/" percent-encoded, so that the handler reads the path back
// exactly.
std::string file_address(const std::string& path) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Shows `path` in the file manager when it is one of the indexed project
// folders, by its exact text, and still a folder here. Blocking.
CommandReply open_project_folder(const app::AppHandle& app, const std::string& path, const ProjectFolders& folders) {
  auto known = folders(app);
  if (!known) return std::unexpected(known.error());
  if (path.empty() || !fs::path(path).is_absolute() || std::find(known->begin(), known->end(), path) == known->end()) {
    return std::unexpected(std::string(kNotAProjectText));
  }
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  if (error || !fs::is_directory(real, error)) return std::unexpected(std::string(kProjectGoneText));
  // The desktop's handler of file addresses is its file manager.
  auto opened = app.open_link(file_address(real.string()));
  if (!opened) return std::unexpected("The folder could not be opened: " + opened.error());
  return Json(nullptr);
}

boost::asio::awaitable<void> open_project_folder_later(app::AppHandle app, std::string path, ProjectFolders folders,
                                                       std::function<void(CommandReply)> reply) {
  auto work = [&app, &path, &folders] { return open_project_folder(app, path, folders); };
  CommandReply answer = co_await app.runtime().blocking(work);
  if (reply) reply(std::move(answer));
}

}  // namespace

void invoke(const app::AppHandle& app, app::Call call, const ProjectFolders& project_folders) {
  auto reply = std::move(call.reply);
  auto answer = [&](CommandReply result) {
    if (reply) reply(std::move(result));
  };
  bool own_page = call.page_url && shared_web::is_builtin_page(*call.page_url);
  if (auto refusal = app.context().acl.check(call.command, call.webview, own_page)) {
    answer(std::unexpected(std::move(*refusal)));
    return;
  }
  const Json* args = std::get_if<Json>(&call.payload);
  static const Json kNoArgs = Json::object();
  if (args == nullptr || args->is_null()) args = &kNoArgs;
  if (!args->is_object()) {
    answer(std::unexpected(std::string("invalid args for command ") + call.command));
    return;
  }
  if (call.command == app::kChooseFolderCommand) {
    auto title = folder_chooser_title(*args);
    if (!title) {
      answer(std::unexpected(title.error()));
      return;
    }
    app.shell().choose_folder(std::move(*title), call.webview, [reply = std::move(reply)](app::Shell::FolderChoice chosen) {
      if (!reply) return;
      if (!chosen) {
        reply(std::unexpected(std::move(chosen.error())));
        return;
      }
      reply(*chosen ? Json(**chosen) : Json(nullptr));
    });
    return;
  }
  if (call.command == kOpenPathCommand) {
    if (!args->contains("path") || !(*args)["path"].is_string()) {
      answer(invalid("path"));
      return;
    }
    if (!project_folders) {
      answer(std::unexpected(std::string(kNotAProjectText)));
      return;
    }
    std::string path = (*args)["path"].get<std::string>();
    ProjectFolders folders = project_folders;
    app.runtime().spawn(open_project_folder_later(app, std::move(path), std::move(folders), std::move(reply)));
    return;
  }
  auto it = handlers().find(call.command);
  if (it == handlers().end()) {
    answer(std::unexpected(call.command + " is not available yet"));
    return;
  }
  answer(it->second(Context{app, call, *args}));
}

}  // namespace ostrel::shell_commands
