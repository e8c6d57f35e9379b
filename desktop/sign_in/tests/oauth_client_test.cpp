#include "desktop/sign_in/oauth_client.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/crypto.h"
#include "desktop/sign_in/tests/task_runner.h"
#include "testing/temp_folder.h"

namespace {

using namespace ostrel;
using namespace ostrel::oauth_client;
using sign_in_testing::error_of;
using sign_in_testing::run_task;
using ostrel::testing::TempFolder;

constexpr char kIssuer[] = "https://accounts.example";
constexpr char kResource[] = "https://accounts.example/api/v1";
constexpr char kScope[] = "openid email desktop.session";
constexpr char kGoodId[] = "ostrel_client_abcdefghijklmnop";

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

void write_file(const fs::path& p, const std::string& content, mode_t mode = 0600) {
  std::ofstream(p, std::ios::binary) << content;
  ::chmod(p.c_str(), mode);
}

std::string read_file(const fs::path& p) {
  std::ostringstream out;
  out << std::ifstream(p, std::ios::binary).rdbuf();
  return out.str();
}

std::string cached(const std::string& client_id, std::uint64_t schema = 1, const std::string& extra = "") {
  return "{\"schema\":" + std::to_string(schema) + ",\"issuer\":\"" + kIssuer + "\",\"resource\":\"" + kResource +
         "\",\"scope\":\"" + kScope + "\",\"client_id\":\"" + client_id + "\"" + extra + "}";
}

TEST(OAuthClient, ClientIdRule) {
  struct Case {
    std::string id;
    bool ok;
  };
  const Case cases[] = {
      {kGoodId, true},
      {"ostrel_client_" + std::string(16, 'a'), true},
      {"ostrel_client_" + std::string(128, 'Z'), true},
      {"ostrel_client_" + std::string(15, 'a'), false},
      {"ostrel_client_" + std::string(129, 'a'), false},
      {"ostrel_client_abc-def_ghi-jkl_mno", true},
      {"ostrel_client_abcdefghijklmno.p", false},
      {"ostrel_client_abcdefghijklmno\xc3\xa9", false},
      {"other_client_abcdefghijklmnop", false},
      {"OSTREL_CLIENT_abcdefghijklmnop", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_id(c.id), c.ok) << c.id;
}

TEST(OAuthClient, RegistrationReplyMustDescribeAPublicClient) {
  struct Case {
    std::string body;
    std::optional<std::string> result;  // the id, or nothing when refused
    bool readable = true;
  };
  const Case cases[] = {
      {R"({"client_id":"ostrel_client_abcdefghijklmnop","token_endpoint_auth_method":"none"})", kGoodId},
      {R"({"client_id":"ostrel_client_abcdefghijklmnop","token_endpoint_auth_method":"none","client_secret":null})",
       kGoodId},
      {R"({"client_id":"ostrel_client_abcdefghijklmnop","token_endpoint_auth_method":"none","client_secret":"s"})",
       std::nullopt},
      {R"({"client_id":"ostrel_client_abcdefghijklmnop","token_endpoint_auth_method":"client_secret_basic"})",
       std::nullopt},
      {R"({"client_id":"other_abcdefghijklmnopqrst","token_endpoint_auth_method":"none"})", std::nullopt},
      {R"({"client_id":5,"token_endpoint_auth_method":"none"})", std::nullopt, false},
      {R"({"token_endpoint_auth_method":"none"})", std::nullopt, false},
      {R"([1])", std::nullopt, false},
      {"not json", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto reply = RegistrationResponse::read(c.body);
    ASSERT_EQ(reply.has_value(), c.readable) << c.body;
    if (!reply) continue;
    auto id = reply->public_client();
    if (c.result) {
      EXPECT_EQ(id.value_or("refused"), *c.result) << c.body;
    } else {
      EXPECT_EQ(error_of(id), kUnexpectedClientText) << c.body;
    }
  }
}

TEST(OAuthClient, PrivateDirCreatesAndChecksTheFolder) {
  TempFolder t{"oauth-client"};
  fs::path nested = t.path() / "a" / "b" / kFolderName;
  ASSERT_TRUE(private_dir(nested));
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ(mode_of(t.path() / "a"), 0700u);
  EXPECT_TRUE(private_dir(nested));  // an existing private folder is fine

  fs::path open_dir = t.path() / "open";
  fs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  EXPECT_EQ(error_of(private_dir(open_dir)), kPermissionsText);

  fs::path link = t.path() / "link";
  fs::create_directory_symlink(nested, link);
  EXPECT_EQ(error_of(private_dir(link)), kNotPrivateDirText);

  fs::path file = t.path() / "file";
  write_file(file, "x");
  EXPECT_EQ(error_of(private_dir(file)), kNotPrivateDirText);
  EXPECT_EQ(error_of(private_dir(file / "below")), kPrepareFailedText);
}

TEST(OAuthClient, RegistrationLockIsExclusiveAndPrivate) {
  TempFolder t{"oauth-client"};
  {
    auto first = registration_lock(t.path());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(mode_of(t.path() / kLockFileName), 0600u);
    EXPECT_EQ(error_of(registration_lock(t.path())), kLockHeldText);
  }
  EXPECT_TRUE(registration_lock(t.path()));  // released with the first holder
  EXPECT_TRUE(fs::exists(t.path() / kLockFileName));

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* text;
  };
  const Case cases[] = {
      {"group-readable", [](const fs::path& f) { write_file(f, "", 0640); }, kLockNotPrivateText},
      {"named pipe", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }, kLockInvalidText},
      {"folder", [](const fs::path& f) { fs::create_directory(f); }, kLockUnavailableText},
      {"symbolic link", [](const fs::path& f) { fs::create_symlink("/tmp", f); }, kLockUnavailableText},
  };
  for (const auto& c : cases) {
    TempFolder d{"oauth-client"};
    c.make(d.path() / kLockFileName);
    EXPECT_EQ(error_of(registration_lock(d.path())), c.text) << c.name;
  }
}

TEST(OAuthClient, CacheFileIsNamedAfterIssuerResourceAndScope) {
  fs::path folder = "/data/public-oauth-clients";
  std::string key = std::string(kIssuer) + '\0' + kResource + '\0' + kScope;
  EXPECT_EQ(path(folder, kIssuer, kScope, kResource), folder / (crypto::sha256_hex(key) + ".json"));
  EXPECT_NE(path(folder, kIssuer, "openid", kResource), path(folder, kIssuer, kScope, kResource));
}

TEST(OAuthClient, LoadRefusesBadFilesAndLeavesThemAlone) {
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    const char* text;  // nullptr: the good id
  };
  const Case cases[] = {
      {"good", cached(kGoodId), 0600, nullptr},
      {"extra member", cached(kGoodId, 1, ",\"x\":1"), 0600, kCacheUnreadableText},
      {"missing member", R"({"schema":1,"issuer":"x"})", 0600, kCacheUnreadableText},
      {"wrong type", cached(kGoodId).replace(10, 1, "\"1\""), 0600, kCacheUnreadableText},
      {"not json", "nope", 0600, kCacheUnreadableText},
      {"schema 2", cached(kGoodId, 2), 0600, kCacheMismatchText},
      {"short id tail", cached("ostrel_client_" + std::string(15, 'a')), 0600, kCacheMismatchText},
      {"group-readable", cached(kGoodId), 0644, kCacheNotPrivateText},
      {"4097 bytes", std::string(4097, ' '), 0600, kCacheInvalidText},
  };
  for (const auto& c : cases) {
    TempFolder t{"oauth-client"};
    fs::path file = path(t.path(), kIssuer, kScope, kResource);
    write_file(file, c.content, c.mode);
    auto loaded = load(file, kIssuer, kScope, kResource);
    if (c.text == nullptr) {
      ASSERT_TRUE(loaded && *loaded) << c.name;
      EXPECT_EQ(**loaded, kGoodId);
    } else {
      EXPECT_EQ(error_of(loaded), c.text) << c.name;
    }
    EXPECT_EQ(read_file(file), c.content) << c.name;
    EXPECT_EQ(mode_of(file), c.mode) << c.name;
  }

  TempFolder t{"oauth-client"};
  fs::path file = path(t.path(), kIssuer, kScope, kResource);
  auto none = load(file, kIssuer, kScope, kResource);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  write_file(file, cached(kGoodId));
  EXPECT_EQ(error_of(load(file, kIssuer, kScope, kResource + std::string("/"))), kCacheMismatchText);
  EXPECT_EQ(error_of(load(file, "https://other.example", kScope, kResource)), kCacheMismatchText);

  fs::path target = t.path() / "target.json";
  write_file(target, cached(kGoodId));
  fs::path link = path(t.path(), kIssuer, "linked", kResource);
  fs::create_symlink(target, link);
  EXPECT_EQ(error_of(load(link, kIssuer, "linked", kResource)), kCacheOpenText);

  fs::path pipe = path(t.path(), kIssuer, "pipe", kResource);
  ::mkfifo(pipe.c_str(), 0600);
  EXPECT_EQ(error_of(load(pipe, kIssuer, "pipe", kResource)), kCacheInvalidText);
}

TEST(OAuthClient, SaveWritesAPrivateCompactRecordByRename) {
  TempFolder t{"oauth-client"};
  fs::path file = path(t.path(), kIssuer, kScope, kResource);
  ASSERT_TRUE(save(t.path(), file, kIssuer, kScope, kResource, kGoodId));
  EXPECT_EQ(read_file(file), cached(kGoodId));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(load(file, kIssuer, kScope, kResource).value_or(std::nullopt), kGoodId);

  EXPECT_EQ(error_of(save(t.path(), file, kIssuer, kScope, kResource, "ostrel_client_short")), kInvalidClientText);

  // A folder in the cache file's place makes the rename fail.
  fs::path blocked = path(t.path(), kIssuer, "blocked", kResource);
  fs::create_directories(blocked / "inside");
  EXPECT_EQ(error_of(save(t.path(), blocked, kIssuer, "blocked", kResource, kGoodId)), kFinishFailedText);
  for (const auto& entry : fs::directory_iterator(t.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".pending-")) << entry.path();
  }
}

struct Registrations {
  int calls = 0;
  std::string body = R"({"client_id":"ostrel_client_abcdefghijklmnop","token_endpoint_auth_method":"none"})";

  RegistrationRequest request() {
    return [this]() -> boost::asio::awaitable<Result<RegistrationResponse>> {
      ++calls;
      auto reply = RegistrationResponse::read(body);
      if (!reply) co_return std::unexpected(std::string("Invalid registration response"));
      co_return std::move(*reply);
    };
  }
};

TEST(OAuthClient, RegistersOnceAndThenReusesTheSavedId) {
  TempFolder t{"oauth-client"};
  app::Runtime runtime;
  Registrations service;
  auto get = [&](std::string scope) {
    std::optional<fs::path> data = t.path();
    std::string issuer = kIssuer, resource = kResource;
    RegistrationRequest request = service.request();
    return run_task(runtime, cached_or_register(data, issuer, resource, scope, request));
  };
  EXPECT_EQ(get(kScope).value_or(""), kGoodId);
  EXPECT_EQ(service.calls, 1);
  EXPECT_EQ(mode_of(t.path() / kFolderName), 0700u);
  EXPECT_EQ(get(kScope).value_or(""), kGoodId);
  EXPECT_EQ(service.calls, 1);
  EXPECT_EQ(get("openid").value_or(""), kGoodId);  // another scope is another registration
  EXPECT_EQ(service.calls, 2);

  service.body =
      R"({"client_id":"ostrel_client_abcdefghijklmnop","token_endpoint_auth_method":"none","client_secret":"x"})";
  EXPECT_EQ(error_of(get("mail")), kUnexpectedClientText);
  EXPECT_FALSE(fs::exists(path(t.path() / kFolderName, kIssuer, "mail", kResource)));
  service.body = "{}";
  EXPECT_EQ(error_of(get("mail")), "Invalid registration response");

  // The lock is free again after every outcome.
  EXPECT_TRUE(registration_lock(t.path() / kFolderName));

  std::optional<fs::path> none;
  std::string issuer = kIssuer, resource = kResource, scope = kScope;
  RegistrationRequest request = service.request();
  EXPECT_EQ(error_of(run_task(runtime, cached_or_register(none, issuer, resource, scope, request))),
            kSetupUnavailableText);
}

TEST(OAuthClient, AClientIdKeptByEarlierBuildsOneFolderDeeperIsReusedAndCopied) {
  TempFolder t{"oauth-client"};
  app::Runtime runtime;
  Registrations service;
  fs::path folder = t.path() / kFolderName;
  fs::path earlier = folder / kFolderName;
  ASSERT_TRUE(private_dir(earlier));
  const std::string kept_id = "ostrel_client_keptbyanearlierbuild";
  write_file(path(earlier, kIssuer, kScope, kResource), cached(kept_id));
  auto get = [&] {
    std::optional<fs::path> data = t.path();
    std::string issuer = kIssuer, resource = kResource, scope = kScope;
    RegistrationRequest request = service.request();
    return run_task(runtime, cached_or_register(data, issuer, resource, scope, request));
  };
  EXPECT_EQ(get().value_or(""), kept_id);
  EXPECT_EQ(service.calls, 0);
  EXPECT_EQ(read_file(path(folder, kIssuer, kScope, kResource)), cached(kept_id));
  EXPECT_EQ(read_file(path(earlier, kIssuer, kScope, kResource)), cached(kept_id));  // left as it was

  // The copy in the cache folder wins from now on; a bad old file is still
  // reported and preserved while nothing is cached in the new place.
  write_file(path(earlier, kIssuer, kScope, kResource), cached(kGoodId));
  EXPECT_EQ(get().value_or(""), kept_id);
  fs::remove(path(folder, kIssuer, kScope, kResource));
  write_file(path(earlier, kIssuer, kScope, kResource), cached(kGoodId, 2));
  EXPECT_EQ(error_of(get()), kCacheMismatchText);
  EXPECT_EQ(service.calls, 0);
}

TEST(OAuthClient, ASecondRegistrationWhileOneRunsFailsAtOnce) {
  TempFolder t{"oauth-client"};
  app::Runtime runtime;
  fs::path folder = t.path() / kFolderName;
  ASSERT_TRUE(private_dir(folder));
  auto held = registration_lock(folder);  // another process registering
  ASSERT_TRUE(held);
  Registrations service;
  std::optional<fs::path> data = t.path();
  std::string issuer = kIssuer, resource = kResource, scope = kScope;
  RegistrationRequest request = service.request();
  EXPECT_EQ(error_of(run_task(runtime, cached_or_register(data, issuer, resource, scope, request))), kLockHeldText);
  EXPECT_EQ(service.calls, 0);
}

}  // namespace
