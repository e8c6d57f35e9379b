// The conversation list of Ostrel Messages over 50,000 history lines with
// 200 accepted peers, beside a bare scan of the same rows that opens each
// one with one AES-256-GCM decryption and nothing else, in the same run.
// Goal: the list within 2x of the bare scan.
//
//   build/bench/ostrel_messages_conversations_bench
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "core/crypto.h"
#include "core/sqlite.h"
#include "desktop/peers/ostrel_messages/service.h"
#include "testing/memory_secrets.h"
#include "testing/temp_folder.h"

namespace {

using namespace ostrel;
using namespace ostrel::ostrel_messages;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 50'000;
constexpr int kPeers = 200;
constexpr int kRounds = 5;
constexpr std::string_view kService = "bench.ostrel-messages";
constexpr std::string_view kRowLabel = "OstrelMsg-desktop/row-v1";
constexpr std::size_t kNonce = 12, kTag = 16;

// What the store does at least for every row: read it and open it.
std::size_t bare_scan(const std::filesystem::path& file, ByteView key) {
  auto db = sqlite::Database::open(file.string(), sqlite::OpenMode::ReadOnly).value();
  auto stmt = db.prepare("SELECT id, value FROM sealed WHERE kind = 9").value();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::size_t opened = 0;
  std::vector<std::uint8_t> out;
  while (*stmt.step() == sqlite::Step::Row) {
    Bytes id = stmt.column_blob(0);
    Bytes value = stmt.column_blob(1);
    Bytes aad(kRowLabel.begin(), kRowLabel.end());
    aad.push_back(KIND_HISTORY);
    aad.insert(aad.end(), id.begin(), id.end());
    std::size_t n = value.size() - kNonce - kTag;
    out.resize(n);
    int len = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr);
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), value.data());
    EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
    EVP_DecryptUpdate(ctx, out.data(), &len, value.data() + kNonce, static_cast<int>(n));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTag, value.data() + kNonce + n);
    opened += EVP_DecryptFinal_ex(ctx, out.data() + n, &len) == 1 ? 1 : 0;
  }
  EVP_CIPHER_CTX_free(ctx);
  return opened;
}

}  // namespace

int main() {
  testing::TempFolder folder("peer-bench");
  auto secrets = std::make_shared<testing::MemorySecrets>();
  auto opened = open_store_at(folder.path() / "owner", secrets, std::string(kService), "owner-1");
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  auto& store = opened->store;
  auto setup_start = Clock::now();
  std::vector<msg::Handle> peers;
  for (int p = 0; p < kPeers; ++p) {
    peers.push_back(*msg::Handle::parse("peer" + std::to_string(p) + "@relay.example"));
    store.save_contact({peers.back(), msg::ContactState::Accepted, false, 1});
  }
  for (int i = 0; i < kLines; ++i) {
    Id16 id{};
    msg::system_random().fill(id);
    const auto& peer = peers[static_cast<std::size_t>(i % kPeers)];
    store.put_history(HistoryEntry{id, peer.text(), i % 3 == 0, 1'700'000'000'000 + i,
                                   "a line of about sixty characters of conversation text, number " + std::to_string(i),
                                   std::nullopt, false, i % 5 != 0});
  }
  std::printf("setup: %d lines, %d peers in %.0f ms\n", kLines, kPeers, bench::ms_since(setup_start));
  if (auto fault = store.fault()) {
    std::fprintf(stderr, "store fault: %s\n", fault->c_str());
    return 1;
  }

  auto service = Service::assemble(store, {*msg::Handle::parse("me@relay.example"), "wss://r.example/v1"}, opened->env);
  auto key = secrets->get(std::string(kService), account_prefix("owner-1") + ".store-key");
  ByteView key_view = crypto::as_bytes(*key);
  auto file = folder.path() / "owner" / std::string(kStoreFile);

  std::vector<double> listed, bare;
  std::size_t rows = 0, shown = 0;
  for (int r = 0; r < kRounds; ++r) {
    auto a = Clock::now();
    shown = service->conversations().size();
    listed.push_back(bench::ms_since(a));
    auto b = Clock::now();
    rows = bare_scan(file, key_view);
    bare.push_back(bench::ms_since(b));
  }
  double l = bench::median(listed), s = bench::median(bare);
  std::printf("ostrel_messages_conversations: %zu conversations over %d lines: %.1f ms (median of %d)\n", shown,
              kLines, l, kRounds);
  std::printf("bare scan, one AES-256-GCM open per row: %zu rows: %.1f ms\n", rows, s);
  std::printf("ratio: %.2fx (goal <= 2x)\n", l / s);
  return 0;
}
