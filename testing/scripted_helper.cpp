// ostrel-scripted-helper: a stand-in helper program for the supervisor's
// tests. Started as `ostrel-scripted-helper --account-dir DIR`, it plays the
// steps of DIR/scenario.json and logs to DIR/helper.log its process id
// ("pid N"), its argv (one JSON line), its environment (one JSON line) and
// every input line it receives ("in " and the line), as the lines arrive.
//
// Steps, one JSON object each:
//   {"write": TEXT}             writes TEXT and a line feed; "$id" in TEXT
//                               becomes the `id` of the latest input line
//                               that a wait_input step matched
//   {"write_long": N}           writes N bytes "x" and a line feed
//   {"sleep_ms": N}             waits
//   {"wait_input": TEXT, "ms": N}  waits up to N ms for an input line holding TEXT
//   {"exit": CODE}              exits at once
//   {"ignore_stop": true}       after the last step keeps running whatever comes
//   {"seal": TEXT, "key": HEX, "ext": EXT}  writes TEXT as a sealed Telegram
//                               media file DIR/media/SHA256.EXT under the media
//                               key of the store key HEX, as a Telegram helper does
// After the last step it runs until its input ends, then exits 0.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <sys/stat.h>

#include "core/crypto.h"
#include "core/json.h"
#include "desktop/sources/telegram_helper/media_labels.h"

extern char** environ;

namespace {

using ostrel::json::Json;

std::mutex lock;
std::condition_variable arrived;
std::vector<std::string> inputs;
bool input_ended = false;
std::FILE* log_file = nullptr;

void log_line(const std::string& line) {
  std::fputs(line.c_str(), log_file);
  std::fputc('\n', log_file);
  std::fflush(log_file);
}

void read_input() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::lock_guard guard(lock);
    log_line("in " + line);
    inputs.push_back(line);
    arrived.notify_all();
  }
  std::lock_guard guard(lock);
  input_ended = true;
  arrived.notify_all();
}

void write_out(const std::string& text) {
  std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(1, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

// Seals `plain` the way the Telegram helper does: the key is the SHA-256 of
// the key label, a zero byte and the raw store key; the associated data is
// the data label, a zero byte and the file's name.
void seal(const std::string& folder, const std::string& plain, const std::string& store_key, const std::string& ext) {
  using namespace ostrel::telegram_helper;
  std::string key_input(kMediaKeyLabel, sizeof(kMediaKeyLabel));
  for (std::size_t i = 0; i + 1 < store_key.size(); i += 2) {
    key_input.push_back(static_cast<char>(std::stoi(store_key.substr(i, 2), nullptr, 16)));
  }
  auto key = ostrel::crypto::sha256(ostrel::ByteView(reinterpret_cast<const std::uint8_t*>(key_input.data()), key_input.size()));
  auto digest = ostrel::crypto::sha256(ostrel::ByteView(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
  std::string name = hex(digest.data(), digest.size()) + "." + ext;
  std::string associated(kMediaDataLabel, sizeof(kMediaDataLabel));
  associated += name;
  unsigned char nonce[12];
  for (auto& byte : nonce) byte = static_cast<unsigned char>(std::rand());
  std::string out(kMediaMagic, 5);
  out.append(reinterpret_cast<const char*>(nonce), 12);
  std::string cipher(plain.size() + 16, '\0');
  int n = 0;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_EncryptInit_ex(context, nullptr, nullptr, key.data(), nonce);
  EVP_EncryptUpdate(context, nullptr, &n, reinterpret_cast<const unsigned char*>(associated.data()), static_cast<int>(associated.size()));
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(cipher.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(cipher.data()) + n, &n);
  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, cipher.data() + plain.size());
  EVP_CIPHER_CTX_free(context);
  out += cipher;
  ::mkdir((folder + "/media").c_str(), 0700);
  std::ofstream(folder + "/media/" + name, std::ios::binary) << out;
  log_line("sealed media/" + name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--account-dir") return 64;
  std::string folder = argv[2];
  log_file = std::fopen((folder + "/helper.log").c_str(), "a");
  if (log_file == nullptr) return 65;
  Json args = Json::array(), environment = Json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  log_line("pid " + std::to_string(::getpid()));
  log_line(ostrel::json::dump(args));
  log_line(ostrel::json::dump(environment));

  std::ifstream file(folder + "/scenario.json");
  std::stringstream text;
  text << file.rdbuf();
  auto scenario = ostrel::json::parse_strict(text.str());
  if (!scenario || !scenario->is_array()) return 66;

  std::thread reader(read_input);
  reader.detach();
  bool ignore_stop = false;
  std::string matched_id;
  for (const auto& step : *scenario) {
    if (step.contains("write")) {
      std::string out = step["write"].get<std::string>();
      if (auto at = out.find("$id"); at != std::string::npos) out.replace(at, 3, matched_id);
      write_out(out);
    } else if (step.contains("write_long")) {
      write_out(std::string(step["write_long"].get<std::size_t>(), 'x'));
    } else if (step.contains("sleep_ms")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
    } else if (step.contains("wait_input")) {
      std::string wanted = step["wait_input"].get<std::string>();
      std::unique_lock guard(lock);
      arrived.wait_for(guard, std::chrono::milliseconds(step.value("ms", 5000)), [&] {
        for (auto line = inputs.rbegin(); line != inputs.rend(); ++line) {
          if (line->find(wanted) == std::string::npos) continue;
          auto parsed = ostrel::json::parse_strict(*line);
          if (parsed && parsed->is_object() && parsed->contains("id") && (*parsed)["id"].is_string()) {
            matched_id = (*parsed)["id"].get<std::string>();
          }
          return true;
        }
        return false;
      });
    } else if (step.contains("exit")) {
      std::_Exit(step["exit"].get<int>());
    } else if (step.contains("seal")) {
      seal(folder, step["seal"].get<std::string>(), step["key"].get<std::string>(), step["ext"].get<std::string>());
    } else if (step.contains("ignore_stop")) {
      ignore_stop = true;
    }
  }
  std::unique_lock guard(lock);
  if (ignore_stop) {
    for (;;) arrived.wait(guard);
  }
  arrived.wait(guard, [] { return input_ended; });
  std::_Exit(0);
}
