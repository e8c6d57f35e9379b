#include "desktop/assistant/runtime_install/installer.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/uuid.h"
#include "desktop/assistant/runtime_install/installer_http.h"
#include "desktop/assistant/runtime_install/installer_support.h"
#include "runtime-connections/managed/checks.h"
#include "runtime-connections/text_bytes.h"

namespace ostrel::runtime_install {

namespace fs = std::filesystem;
namespace managed = runtimes::managed;
using managed::NodeArchive;
using Result = std::expected<void, std::string>;

namespace {

// The managed Node.js release is the Linux x86-64 one.
constexpr char kOnlyX86Text[] = "Ostrel can install assistants only on an x86-64 computer";
constexpr char kNoNodeDownloadText[] = "Ostrel couldn't download Node.js. Check your internet connection and try again.";
constexpr char kListTooLargeText[] = "Node.js's checksum list was unexpectedly large, so Ostrel stopped.";
constexpr char kArchiveTooLargeText[] = "The Node.js download was unexpectedly large, so Ostrel stopped.";
constexpr char kSaveText[] = "Ostrel could not save the download";
constexpr char kSaveSpaceText[] = "Ostrel could not save the download. Check that your computer has free space.";
constexpr char kUnpackText[] = "Ostrel could not unpack Node.js";
constexpr char kUnpackAgainText[] = "Ostrel could not unpack Node.js. Try again.";
constexpr char kReplaceNodeText[] = "Ostrel could not replace its earlier Node.js";
constexpr char kFinishNodeText[] = "Ostrel could not finish installing Node.js";
constexpr char kNodeVersionText[] = "Node.js did not start correctly on this computer";
constexpr char kPrepareInstallText[] = "Ostrel could not prepare the install";
constexpr char kInstallerStartText[] = "Ostrel could not start its installer";
constexpr char kNpmTooLongText[] =
    "Installing the assistant connection took too long. Check your internet connection and try again.";
constexpr char kReplaceConnectionText[] = "Ostrel could not replace its earlier connection";
constexpr char kFinishText[] = "Ostrel could not finish the install";
constexpr char kNpmrcName[] = ".npmrc-ostrel";
constexpr std::size_t kNpmErrorLimit = 256 * 1024;

Result fail(const char* text) { return std::unexpected(std::string(text)); }

// A fresh name: `prefix` and a random UUID; none when no random bytes can
// be had.
std::optional<std::string> fresh_name(std::string_view prefix, std::string_view suffix = "") {
  auto id = uuid::random();
  if (!id) return std::nullopt;
  return std::string(prefix) + uuid::hyphenated(*id) + std::string(suffix);
}

bool exists_followed(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool write_new_file(const fs::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0;
}

// Writes `path` anew through a fresh name beside it, so a reader never sees
// half of it and a link in its place is replaced, never followed.
bool replace_file(const fs::path& path, std::string_view content) {
  auto name = fresh_name(".new-");
  if (!name) return false;
  fs::path fresh = path.parent_path() / *name;
  if (!write_new_file(fresh, content) || ::rename(fresh.c_str(), path.c_str()) != 0) {
    ::unlink(fresh.c_str());
    return false;
  }
  return true;
}

// Moves `current` aside under an ".old-" name in `parent` when it exists;
// gives the aside path (empty when there was nothing), or nothing on failure.
std::optional<fs::path> move_aside(const fs::path& current, const fs::path& parent) {
  if (!exists_followed(current)) return fs::path();
  auto name = fresh_name(".old-");
  if (!name) return std::nullopt;
  fs::path aside = parent / *name;
  if (::rename(current.c_str(), aside.c_str()) != 0) return std::nullopt;
  return aside;
}

// Puts a moved-aside folder back after its replacement failed to move in.
void put_back(const fs::path& aside, const fs::path& current) {
  if (!aside.empty()) ::rename(aside.c_str(), current.c_str());
}

class Installation {
 public:
  Installation(const Layout& layout, const NodeArchive& archive, const InstallSettings& settings, const Report& report)
      : layout_(layout), archive_(archive), settings_(settings), limits_(settings.limits), report_(report) {}

  Result install_node() {
    report_("node", 0.0, "Checking Node.js's published checksums…");
    auto client = HttpClient::create(limits_.request, settings_.stopped);
    if (!client) return std::unexpected(client.error());
    auto list = fetch_shasums(*client);
    if (!list) return std::unexpected(list.error());
    if (auto published = managed::check_published(*list, archive_); !published) {
      return std::unexpected(published.error() + ", so Ostrel stopped before downloading. Try again later.");
    }
    auto name = fresh_name("", ".part");
    if (!name) return fail(kSaveText);
    fs::path part = layout_.downloads() / *name;
    Result result = fetch(*client, part);
    if (result) {
      report_("node", 1.0, "Checking the Node.js download…");
      if (auto verified = managed::verify_sha256(part, archive_.sha256); !verified) {
        result = std::unexpected(verified.error() + ", so Ostrel deleted it. Try again later.");
      }
    }
    if (result) {
      report_("node", std::nullopt, "Unpacking Node.js…");
      result = unpack_node(part);
    }
    ::unlink(part.c_str());
    return result;
  }

  Result install_connection(const ManagedConnection& c) {
    report_("connection", std::nullopt,
            "Installing the " + c.label + " connection " + c.version + "… This can take a minute.");
    auto name = fresh_name(".staging-" + c.id + "-");
    if (!name) return fail(kPrepareFolderText);
    fs::path staging = layout_.connections() / *name;
    if (auto made = private_dir(staging); !made) return made;
    Result result = connection_in(staging, c);
    remove_tree(staging);
    remove_tree(layout_.npm_cache());
    return result;
  }

 private:
  std::expected<std::string, std::string> fetch_shasums(const HttpClient& client) {
    std::string body;
    bool too_large = false;
    HttpClient::Receiver receiver;
    receiver.start = [&](std::optional<std::uint64_t> declared) {
      too_large = declared && *declared > limits_.shasums_bytes;
      return !too_large;
    };
    // A list without a declared length is held to the same bound.
    receiver.piece = [&](std::string_view piece) {
      too_large = body.size() + piece.size() > limits_.shasums_bytes;
      if (!too_large) body.append(piece);
      return !too_large;
    };
    auto got = client.get(managed::node_shasums_url(settings_.node_distribution), receiver);
    if (settings_.stopped()) return std::unexpected(std::string(kInstallStoppedText));
    if (too_large) return std::unexpected(std::string(kListTooLargeText));
    if (!got) return std::unexpected(std::string(kNoNodeDownloadText));
    return body;
  }

  void report_download(std::uint64_t total, std::optional<std::uint64_t> declared) {
    std::string message = "Downloading Node.js " + std::string(managed::kNodeVersion) + " (" +
                          std::to_string(total / 1'000'000) + " of " +
                          (declared ? std::to_string(*declared / 1'000'000) : std::string("?")) + " MB)…";
    std::optional<double> fraction;
    if (declared) fraction = static_cast<double>(total) / static_cast<double>(*declared == 0 ? 1 : *declared);
    report_("node", fraction, message);
  }

  Result fetch(const HttpClient& client, const fs::path& part) {
    const char* failure = nullptr;
    int fd = -1;
    std::optional<std::uint64_t> declared;
    std::uint64_t total = 0, reported = 0;
    HttpClient::Receiver receiver;
    receiver.start = [&](std::optional<std::uint64_t> length) {
      declared = length;
      if (length && *length > limits_.archive_bytes) {
        failure = kArchiveTooLargeText;
        return false;
      }
      fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) failure = kSaveText;
      return fd >= 0;
    };
    receiver.piece = [&](std::string_view piece) {
      total += piece.size();
      if (total > limits_.archive_bytes) {
        failure = kArchiveTooLargeText;
        return false;
      }
      while (!piece.empty()) {
        ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failure = kSaveSpaceText;
          return false;
        }
        piece.remove_prefix(static_cast<std::size_t>(n));
      }
      if (total - reported >= limits_.report_every) {
        report_download(total, declared);
        reported = total;
      }
      return true;
    };
    auto got = client.get(managed::node_archive_url(archive_, settings_.node_distribution), receiver);
    Result result;
    if (settings_.stopped()) {
      result = fail(kInstallStoppedText);
    } else if (failure) {
      result = fail(failure);
    } else if (!got) {
      result = fail(kNoNodeDownloadText);
    } else if (::fdatasync(fd) != 0) {
      result = fail(kSaveText);
    } else {
      report_download(total, declared);
    }
    if (fd >= 0) ::close(fd);
    return result;
  }

  // Unpacks and checks the release in a staging folder, and only then puts
  // it in place of the earlier copy and points bin/node at it, so a release
  // that fails its check never replaces a working one.
  Result unpack_node(const fs::path& part) {
    auto name = fresh_name(".staging-");
    if (!name) return fail(kPrepareFolderText);
    fs::path staging = layout_.node_parent() / *name;
    if (auto made = private_dir(staging); !made) return made;
    Result result = unpack_into(staging, part);
    remove_tree(staging);
    return result;
  }

  Result unpack_into(const fs::path& staging, const fs::path& part) {
    process::SpawnOptions tar;
    tar.argv = {"/usr/bin/tar", "-xf", part.string(), "-C", staging.string()};
    tar.discard_stderr = true;
    auto child = process::Child::spawn(tar);
    if (!child) return fail(kUnpackText);
    child->close_stdin();
    auto status = wait_for_child(*child, process::Clock::now() + limits_.npm, settings_.stopped);
    if (!status && status.error() == WaitEnd::Stopped) return fail(kInstallStoppedText);
    if (!status) return fail(kUnpackText);
    if (*status != 0) return fail(kUnpackAgainText);
    fs::path unpacked = staging / archive_.dir;
    struct stat info {};
    fs::path program = unpacked / "bin" / "node";
    if (::stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fail(kUnpackAgainText);

    auto version = run_quiet(program, {"--version"}, limits_.node_check, layout_, settings_.stopped);
    if (!version) return std::unexpected(version.error());
    if (trimmed(*version) != "v" + std::string(managed::kNodeVersion)) return fail(kNodeVersionText);

    fs::path target = layout_.node_dir(archive_);
    auto aside = move_aside(target, layout_.node_parent());
    if (!aside) return fail(kReplaceNodeText);
    if (::rename(unpacked.c_str(), target.c_str()) != 0) {
      put_back(*aside, target);
      return fail(kFinishNodeText);
    }
    if (!aside->empty()) remove_tree(*aside);

    auto link_name = fresh_name(".link-");
    if (!link_name) return fail(kFinishNodeText);
    fs::path link = layout_.bin_dir() / *link_name;
    if (::symlink(layout_.node_binary(archive_).c_str(), link.c_str()) != 0) return fail(kFinishNodeText);
    if (::rename(link.c_str(), layout_.node_link().c_str()) != 0) {
      ::unlink(link.c_str());
      return fail(kFinishNodeText);
    }
    return {};
  }

  Result connection_in(const fs::path& staging, const ManagedConnection& c) {
    fs::path npmrc = staging / kNpmrcName;
    if (!write_new_file(staging / "package.json", c.package_json) ||
        !write_new_file(staging / "package-lock.json", c.lockfile) || !write_new_file(npmrc, "")) {
      return fail(kPrepareInstallText);
    }
    process::SpawnOptions npm;
    npm.argv = {layout_.node_binary(archive_).string(),
                layout_.npm_cli(archive_).string(),
                "ci",
                "--omit=dev",
                "--ignore-scripts",
                "--no-audit",
                "--no-fund",
                "--no-update-notifier",
                "--strict-ssl=true",
                "--loglevel=error",
                "--registry=" + settings_.npm_registry,
                "--userconfig",
                npmrc.string(),
                "--cache",
                layout_.npm_cache().string(),
                "--prefix",
                staging.string()};
    npm.working_directory = staging.string();
    npm.stderr_limit = kNpmErrorLimit;
    npm.new_process_group = true;
    environment(npm, layout_);
    auto deadline = process::Clock::now() + limits_.npm;
    auto child = process::Child::spawn(npm);
    if (!child) return fail(kInstallerStartText);
    child->close_stdin();
    auto status = wait_for_child(*child, deadline, settings_.stopped);
    if (!status) {
      if (status.error() == WaitEnd::Stopped) return fail(kInstallStoppedText);
      return fail(status.error() == WaitEnd::TooLong ? kNpmTooLongText : kInstallerStartText);
    }
    // Whatever npm left running goes with it.
    child->kill_group();
    if (*status != 0) {
      std::string output = runtimes::lossy_utf8(child->stderr_text());
      fs::path log = layout_.root() / ("install-" + c.id + ".log");
      return std::unexpected(npm_failure_report(output, "installing the " + c.label + " connection (npm ci)",
                                                replace_file(log, output) ? std::optional(log) : std::nullopt));
    }

    ::unlink(npmrc.c_str());
    report_("check", std::nullopt, "Checking the " + c.label + " connection…");
    fs::path adapter = staging / "node_modules" / ".bin" / c.bin_name;
    auto version = run_quiet(adapter, {"--version"}, limits_.adapter_check, layout_, settings_.stopped);
    if (!version && version.error() == kInstallStoppedText) return fail(kInstallStoppedText);
    if (!version) return std::unexpected("The " + c.label + " connection was installed but did not start. Try again.");
    if (version->find(c.version) == std::string::npos) {
      return std::unexpected("The " + c.label + " connection reported an unexpected version");
    }

    fs::path target = layout_.connection_dir(c.id);
    auto aside = move_aside(target, layout_.connections());
    if (!aside) return fail(kReplaceConnectionText);
    if (::rename(staging.c_str(), target.c_str()) != 0) {
      put_back(*aside, target);
      return fail(kFinishText);
    }
    if (!aside->empty()) remove_tree(*aside);
    if (!write_new_file(layout_.stamp(c.id), managed::stamp_text(c))) return fail(kFinishText);
    return {};
  }

  const Layout& layout_;
  const NodeArchive& archive_;
  const InstallSettings& settings_;
  const InstallLimits& limits_;
  const Report& report_;
};

}  // namespace

Result install(const fs::path& root, const ManagedConnection& connection, const InstallSettings& settings,
               const Report& report) {
  auto archive = managed::node_archive(settings.arch);
  if (!archive) return fail(kOnlyX86Text);
  if (settings.node_sha256) archive->sha256 = *settings.node_sha256;
  if (auto made = private_dir(root); !made) return made;
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  if (ec) return fail(kPrepareFolderText);
  Layout layout(canonical);
  for (const fs::path& folder : {layout.bin_dir(), layout.downloads(), layout.node_parent(), layout.connections()}) {
    if (auto made = private_dir(folder); !made) return made;
  }
  clean_leftovers(layout);
  Installation installation(layout, *archive, settings, report);
  if (!managed::managed_node(canonical, settings.arch)) {
    if (auto node = installation.install_node(); !node) return node;
  }
  return installation.install_connection(connection);
}

}  // namespace ostrel::runtime_install
