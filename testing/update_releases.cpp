#include "testing/update_releases.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <archive.h>
#include <archive_entry.h>

#include "core/base64.h"
#include "core/process.h"

namespace ostrel::testing {

namespace fs = std::filesystem;

namespace {

constexpr char kMinisign[] = "/usr/bin/minisign";

std::expected<void, std::string> run_minisign(const std::vector<std::string>& args) {
  process::SpawnOptions options;
  options.argv = {kMinisign};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  auto child = process::Child::spawn(options);
  if (!child) return std::unexpected(child.error());
  child->close_stdin();
  auto status = child->wait(process::Clock::now() + std::chrono::seconds(30));
  if (!status) return std::unexpected(status.error());
  if (*status != 0) return std::unexpected("minisign failed: " + child->stderr_text());
  return {};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::expected<ReleaseSigner, std::string> ReleaseSigner::create(const fs::path& dir) {
  fs::create_directories(dir);
  ReleaseSigner signer;
  signer.dir_ = dir;
  auto made = run_minisign({"-G", "-f", "-W", "-p", (dir / "key.pub").string(), "-s", (dir / "key.sec").string()});
  if (!made) return std::unexpected(made.error());
  signer.public_key_ = base64::encode(read_text(dir / "key.pub"));
  return signer;
}

std::expected<std::string, std::string> ReleaseSigner::sign(const Bytes& content, bool legacy) const {
  fs::path file = dir_ / "release.bin";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  std::vector<std::string> args = {"-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(),
                                   "-x", (dir_ / "release.sig").string(), "-t", "test release"};
  if (legacy) args.insert(args.begin() + 1, "-l");
  if (auto signed_ = run_minisign(args); !signed_) return std::unexpected(signed_.error());
  return base64::encode(read_text(dir_ / "release.sig"));
}

Bytes tar_gz(const std::vector<ArchiveEntry>& entries) {
  Bytes out(16 * 1024 * 1024);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(writer, entry);
    if (e.kind == ArchiveEntry::Kind::File && !e.content.empty()) {
      archive_write_data(writer, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  out.resize(used);
  return out;
}

std::vector<ArchiveEntry> app_folder(const std::string& name, const std::string& program) {
  return {
      {name, ArchiveEntry::Kind::Folder, "", 0755},
      {name + "/bin", ArchiveEntry::Kind::Folder, "", 0755},
      {name + "/bin/ostrel-desktop", ArchiveEntry::Kind::File, program, 0755},
      {name + "/out", ArchiveEntry::Kind::Folder, "", 0755},
      {name + "/out/index.html", ArchiveEntry::Kind::File, "<!doctype html>", 0644},
  };
}

}  // namespace ostrel::testing
