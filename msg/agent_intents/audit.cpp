#include "msg/agent_intents/audit.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <openssl/evp.h>
#include <unicode/utf8.h>

namespace ostrel::msg::agent_intents {

namespace {

constexpr std::size_t kReadBuffer = 8192;
constexpr std::size_t kFields = 12;
const std::string kZeroHead(64, '0');

AuditError io_error(int errno_value) { return {AuditError::Kind::Io, std::strerror(errno_value)}; }
AuditError broken() { return {AuditError::Kind::InvalidData, std::string(kChainBroken)}; }

// One SHA-256 context, fetched once and reused for every line.
class Hasher {
 public:
  Hasher() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), ctx_(EVP_MD_CTX_new()) {}
  ~Hasher() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  std::string hex(std::string_view a, std::string_view b) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_DigestInit_ex(ctx_, md_, nullptr);
    EVP_DigestUpdate(ctx_, a.data(), a.size());
    EVP_DigestUpdate(ctx_, b.data(), b.size());
    EVP_DigestFinal_ex(ctx_, digest.data(), &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
      out[2 * i] = kDigits[digest[i] >> 4];
      out[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

std::string_view direction_text(AuditDirection d) {
  switch (d) {
    case AuditDirection::In: return "in";
    case AuditDirection::Out: return "out";
    case AuditDirection::Local: break;
  }
  return "local";
}

std::optional<AuditDirection> parse_direction(std::string_view text) {
  if (text == "in") return AuditDirection::In;
  if (text == "out") return AuditDirection::Out;
  if (text == "local") return AuditDirection::Local;
  return std::nullopt;
}

// Digits with an optional leading "+", no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string sanitised(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// The ten fields of a record joined by TAB.
std::string fields_of(const AuditRecord& r) {
  std::string disclosed;
  for (std::size_t i = 0; i < r.disclosed.size(); ++i) {
    if (i > 0) disclosed += ',';
    disclosed += r.disclosed[i];
  }
  std::string out = std::to_string(r.at);
  for (std::string_view part : {std::string_view(direction_text(r.direction)), std::string_view(r.peer.text())}) {
    out += '\t';
    out += part;
  }
  for (const std::string* part : std::initializer_list<const std::string*>{&r.kind, &r.intent, &r.thread, &r.digest, &r.outcome, &disclosed, &r.reason}) {
    out += '\t';
    out += sanitised(*part);
  }
  return out;
}

bool valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Checks one line against the head and turns it into a record.
std::expected<AuditRecord, AuditError> check_line(std::string_view line, std::string& head, Hasher& hasher) {
  std::array<std::string_view, kFields> parts;
  std::size_t count = 0;
  std::size_t from = 0;
  while (true) {
    auto tab = line.find('\t', from);
    if (count == kFields) return std::unexpected(broken());
    parts[count++] = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  if (count != kFields || parts[10] != head) return std::unexpected(broken());
  const std::string_view fields = line.substr(0, static_cast<std::size_t>(parts[10].data() - line.data()) - 1);
  if (parts[11] != hasher.hex(head, fields)) return std::unexpected(broken());
  auto at = parse_u64(parts[0]);
  auto direction = parse_direction(parts[1]);
  auto peer = Handle::parse(parts[2]);
  if (!at || !direction || !peer) return std::unexpected(broken());
  std::vector<std::string> disclosed;
  if (!parts[8].empty()) {
    std::size_t start = 0;
    while (true) {
      auto comma = parts[8].find(',', start);
      disclosed.emplace_back(parts[8].substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  head = std::string(parts[11]);
  return AuditRecord{*at,
                     *direction,
                     std::move(*peer),
                     std::string(parts[3]),
                     std::string(parts[4]),
                     std::string(parts[5]),
                     std::string(parts[6]),
                     std::string(parts[7]),
                     std::move(disclosed),
                     std::string(parts[9])};
}

struct Scan {
  AuditChain chain;
  std::uint64_t complete_bytes = 0;  // through the last LF
  bool torn = false;                 // bytes after the last LF
};

// Reads the file with an 8 KiB buffer and checks every complete line; the
// bytes after the last LF are a line too, unless `tail_is_line` is false.
std::expected<Scan, AuditError> scan(const std::filesystem::path& path, bool tail_is_line) {
  Scan out;
  out.chain.head = kZeroHead;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    return std::unexpected(io_error(errno));
  }
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  Hasher hasher;
  std::string pending;
  std::array<char, kReadBuffer> buffer;
  std::uint64_t total = 0;
  auto take_line = [&](std::string_view line) -> std::expected<void, AuditError> {
    if (!valid_utf8(line)) return std::unexpected(AuditError{AuditError::Kind::InvalidData, "stream did not contain valid UTF-8"});
    auto record = check_line(line, out.chain.head, hasher);
    if (!record) return std::unexpected(record.error());
    out.chain.records.push_back(std::move(*record));
    return {};
  };
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      auto lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      std::string_view line = chunk.substr(0, lf);
      std::expected<void, AuditError> taken;
      if (pending.empty()) {
        taken = take_line(line);
      } else {
        pending.append(line);
        taken = take_line(pending);
        pending.clear();
      }
      if (!taken) return std::unexpected(taken.error());
      chunk.remove_prefix(lf + 1);
    }
  }
  out.torn = !pending.empty();
  out.complete_bytes = total - pending.size();
  if (out.torn && tail_is_line) {
    auto taken = take_line(pending);
    if (!taken) return std::unexpected(taken.error());
  }
  return out;
}

class SystemDisk final : public AuditDisk {
 public:
  std::expected<void, AuditError> append(const std::filesystem::path& path, std::string_view bytes) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(io_error(errno));
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        int saved = errno;
        ::close(fd);
        return std::unexpected(io_error(saved));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return std::unexpected(io_error(errno));
    return {};
  }

  std::expected<void, AuditError> data_sync(const std::filesystem::path& path) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error(errno));
    int result = ::fdatasync(fd);
    int saved = errno;
    ::close(fd);
    if (result != 0) return std::unexpected(io_error(saved));
    return {};
  }

  std::expected<void, AuditError> truncate(const std::filesystem::path& path, std::uint64_t length) override {
    if (::truncate(path.c_str(), static_cast<off_t>(length)) != 0 && errno != ENOENT) {
      return std::unexpected(io_error(errno));
    }
    return {};
  }
};

}  // namespace

std::string sha256_hex(ByteView bytes) {
  Hasher hasher;
  return hasher.hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {});
}

AuditDisk& system_audit_disk() {
  static SystemDisk disk;
  return disk;
}

std::expected<FileAudit, AuditError> FileAudit::open(std::filesystem::path path, AuditDisk& disk) {
  auto scanned = scan(path, false);
  if (!scanned) return std::unexpected(scanned.error());
  if (scanned->torn) {
    if (auto cut = disk.truncate(path, scanned->complete_bytes); !cut) return std::unexpected(cut.error());
  }
  return FileAudit(std::move(path), disk, std::move(scanned->chain.head), scanned->complete_bytes);
}

std::expected<AuditChain, AuditError> FileAudit::read_chain(const std::filesystem::path& path) {
  auto scanned = scan(path, true);
  if (!scanned) return std::unexpected(scanned.error());
  return std::move(scanned->chain);
}

void FileAudit::append(const AuditRecord& record) {
  const std::string fields = fields_of(record);
  Hasher hasher;
  std::string hash = hasher.hex(head_, fields);
  std::string line = fields + '\t' + head_ + '\t' + hash + '\n';
  if (!disk_->truncate(path_, length_)) return;
  if (!disk_->append(path_, line)) return;
  if (!disk_->data_sync(path_)) return;
  head_ = std::move(hash);
  length_ += line.size();
}

std::vector<AuditRecord> FileAudit::records() {
  auto chain = read_chain(path_);
  if (!chain) return {};
  return std::move(chain->records);
}

}  // namespace ostrel::msg::agent_intents
