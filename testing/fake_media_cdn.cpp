#include "testing/fake_media_cdn.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace ostrel::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The test CA and the CDN's certificate, made fresh for each server.
void make_certificates(const std::filesystem::path& folder) {
  const std::string dir = folder.string();
  std::ofstream(folder / "leaf.ext") << "basicConstraints=CA:FALSE\n"
                                        "subjectAltName=DNS:*.cdninstagram.com,DNS:*.fbcdn.net\n";
  const std::string commands =
      "cd '" + dir + "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
      "-subj '/CN=Ostrel test media CA' -days 2 && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout leaf.key -out leaf.csr "
      "-subj '/CN=cdninstagram.com' && "
      "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2 "
      "-extfile leaf.ext";
  const std::string quiet = "(" + commands + ") >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificates");
}

std::string path_of(const std::string& head) {
  auto start = head.find(' ');
  auto end = start == std::string::npos ? start : head.find(' ', start + 1);
  if (end == std::string::npos) return "";
  std::string path = head.substr(start + 1, end - start - 1);
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
  return path;
}

}  // namespace

FakeMediaCdn::FakeMediaCdn()
    : tls_((make_certificates(folder_.path()), asio::ssl::context::tls_server)),
      listener_(0, [this](tcp::socket socket) { handle(std::move(socket)); }) {
  tls_.use_certificate_chain_file((folder_.path() / "leaf.pem").string());
  tls_.use_private_key_file((folder_.path() / "leaf.key").string(), asio::ssl::context::pem);
}

FakeMediaCdn::~FakeMediaCdn() {
  release();
  listener_.stop();
}

void FakeMediaCdn::serve(const std::string& path, Answer answer) {
  std::lock_guard guard(lock_);
  answers_[path] = std::move(answer);
}

std::vector<std::string> FakeMediaCdn::requested() {
  std::lock_guard guard(lock_);
  return requested_;
}

void FakeMediaCdn::release() {
  std::lock_guard guard(lock_);
  releasing_ = true;
  released_.notify_all();
}

void FakeMediaCdn::handle(tcp::socket socket) {
  asio::ssl::stream<tcp::socket> stream(std::move(socket), tls_);
  boost::system::error_code error;
  stream.handshake(asio::ssl::stream_base::server, error);
  if (error) return;
  asio::streambuf buffer;
  asio::read_until(stream, buffer, "\r\n\r\n", error);
  if (error) return;
  std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
  const std::string path = path_of(head);
  Answer answer{404, "text/plain", "not found"};
  {
    std::unique_lock guard(lock_);
    requested_.push_back(path);
    if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
    if (answer.hold) released_.wait(guard, [this] { return releasing_; });
  }
  std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " Answer\r\n";
  const std::string length = "Content-Length: " + std::to_string(answer.declared.value_or(answer.body.size())) + "\r\n";
  if (answer.length_first) reply += length;
  if (!answer.content_type.empty()) reply += "Content-Type: " + answer.content_type + "\r\n";
  if (!answer.length_first) reply += length;
  reply += "Connection: close\r\n\r\n";
  reply += answer.body;
  asio::write(stream, asio::buffer(reply), error);
  stream.shutdown(error);
}

}  // namespace ostrel::testing
