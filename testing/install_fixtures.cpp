#include "testing/install_fixtures.h"

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/base64.h"
#include "core/json.h"
#include "runtime-connections/managed/checks.h"
#include "testing/temp_folder.h"
#include "testing/update_releases.h"

namespace ostrel::testing {

namespace fs = std::filesystem;
namespace managed = runtimes::managed;

namespace {

std::string dist_path(const std::string& file) {
  return std::string("/dist/v") + managed::kNodeVersion + "/" + file;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

fs::path node_release_dir() { return OSTREL_NODE_RELEASE_DIR; }

std::string node_release_sha256() {
  auto archive = *managed::node_archive(managed::kBuildArch);
  return managed::shasum_for(read_file(node_release_dir() / "SHASUMS256.txt"), archive.file).value_or("");
}

void serve_node_release(FakeFileServer& server) {
  auto archive = *managed::node_archive(managed::kBuildArch);
  server.serve_text(dist_path("SHASUMS256.txt"), read_file(node_release_dir() / "SHASUMS256.txt"));
  FakeFileServer::Answer answer;
  answer.file = node_release_dir() / archive.file;
  server.serve(dist_path(archive.file), answer);
}

std::string make_node_archive(const fs::path& out, const std::string& node_program) {
  auto archive = *managed::node_archive(managed::kBuildArch);
  TempFolder work("node-archive");
  fs::path program = work.path() / archive.dir / "bin" / "node";
  fs::create_directories(program.parent_path());
  std::ofstream(program, std::ios::binary) << node_program;
  ::chmod(program.c_str(), 0755);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/usr/bin/tar", "tar", "-cJf", out.c_str(), "-C", work.path().c_str(), archive.dir.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return managed::sha256_hex(read_file(out));
}

void serve_node_archive(FakeFileServer& server, const fs::path& archive_file, const std::string& sha256) {
  auto archive = *managed::node_archive(managed::kBuildArch);
  server.serve_text(dist_path("SHASUMS256.txt"), sha256 + "  " + archive.file + "\n");
  FakeFileServer::Answer answer;
  answer.file = archive_file;
  server.serve(dist_path(archive.file), answer);
}

std::string sri_sha512(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha512(), nullptr);
  return "sha512-" + base64::encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

TestAdapter test_adapter(const std::string& version, const std::string& printed_version) {
  const std::string package = "@ostrel-test/echo-acp";
  json::Json manifest = {{"name", package}, {"version", version}, {"license", "MIT"}, {"bin", {{"echo-acp", "bin.js"}}}};
  TestAdapter adapter;
  auto packed = [&](const std::string& printed) {
    return tar_gz({
        {"package/package.json", ArchiveEntry::Kind::File, manifest.dump(2) + "\n", 0644},
        {"package/bin.js", ArchiveEntry::Kind::File, "#!/usr/bin/env node\nconsole.log('echo-acp " + printed + "');\n",
         0755},
    });
  };
  adapter.tarball = packed(printed_version);
  adapter.altered = packed(printed_version + " altered");
  adapter.tarball_path = "/" + package + "/-/echo-acp-" + version + ".tgz";
  const std::string name = "ostrel-echo-connection";
  json::Json package_json = {{"name", name}, {"private", true}, {"dependencies", {{package, version}}}};
  json::Json lock = {
      {"name", name},
      {"lockfileVersion", 3},
      {"requires", true},
      {"packages",
       {{"", {{"name", name}, {"dependencies", {{package, version}}}}},
        {"node_modules/" + package,
         {{"version", version},
          {"resolved", "https://registry.npmjs.org" + adapter.tarball_path},
          {"integrity", sri_sha512(adapter.tarball)},
          {"license", "MIT"},
          {"bin", {{"echo-acp", "bin.js"}}}}}}}};
  adapter.connection = {"codex", "Echo", "echo-acp", package, version, package_json.dump(2) + "\n", lock.dump(2) + "\n"};
  return adapter;
}

void serve_adapter(FakeFileServer& registry, const TestAdapter& adapter, bool tampered) {
  const Bytes& served = tampered ? adapter.altered : adapter.tarball;
  std::string body(served.begin(), served.end());
  registry.serve(adapter.tarball_path, FakeFileServer::Answer{200, body});
}

}  // namespace ostrel::testing
