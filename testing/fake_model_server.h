// A stand-in for a local model server with an OpenAI-style interface,
// listening on 127.0.0.1 on a free port (or a chosen one). Each path answers
// with a response given by the test: a plain JSON answer, raw bytes written
// as they are (for malformed replies), pieces written one after another
// with pauses between them (for streamed, chunked or stalled replies), or
// silence (the connection is accepted and never answered). A streamed answer
// may end in silence too. Unknown paths answer 404. Connections are served
// one after another.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "core/json.h"
#include "testing/loopback_listener.h"

namespace ostrel::testing {

class FakeModelServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string host;
    std::string body;
  };

  // Bytes written after a pause.
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pause{0};
  };

  // How a streamed answer's body is framed.
  enum class Framing { UntilClose, Chunked };

  // Port 0 picks a free port.
  explicit FakeModelServer(std::uint16_t port = 0);
  ~FakeModelServer();

  std::uint16_t port() const { return listener_.port(); }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port()); }

  void answer_json(const std::string& path, const std::string& body, int status = 200);
  void answer_raw(const std::string& path, const std::string& bytes);
  void stay_silent(const std::string& path);
  // Writes the pieces in order; with `then_silent` the connection then stays
  // open without another byte.
  void answer_pieces(const std::string& path, std::vector<Piece> pieces, bool then_silent = false);
  // A 200 event stream: the head, then each body piece (already in its
  // wire form, see `event`) framed as asked, with `pause` before each.
  void stream(const std::string& path, const std::vector<std::string>& body, Framing framing,
              std::chrono::milliseconds pause = std::chrono::milliseconds(0), bool then_silent = false);

  // Answers a request on `path` whose body holds `needle` with this stream
  // instead of the path's own answer (the first such stream that matches),
  // so two prompts of one run can get different answers.
  void stream_when(const std::string& path, const std::string& needle, const std::vector<std::string>& body,
                   Framing framing, std::chrono::milliseconds pause = std::chrono::milliseconds(0));

  // Runs `step` once a request on `path` has arrived, before its answer is
  // written: a stand-in for the world changing while the model works.
  void before_answer(const std::string& path, std::function<void()> step);

  // Answers /v1/models with these ids (and no /api/tags).
  void offer_models(const std::vector<std::string>& ids);

  std::vector<Request> requests();

  // "data: <event>\n\n".
  static std::string event(const json::Json& value);
  // The event of a streamed chat that carries one piece of answer text.
  static std::string content_event(std::string_view text);

 private:
  struct Answer {
    std::vector<Piece> pieces;
    bool then_silent = false;
  };

  void handle(boost::asio::ip::tcp::socket socket);

  std::mutex lock_;
  std::map<std::string, Answer> answers_;
  struct Matched {
    std::string path;
    std::string needle;
    Answer answer;
  };
  std::vector<Matched> matched_;
  std::map<std::string, std::function<void()>> before_;
  std::vector<Request> requests_;
  std::vector<boost::asio::ip::tcp::socket> held_;
  // Last: stopped before what its handler touches goes.
  LoopbackListener listener_;
};

}  // namespace ostrel::testing
