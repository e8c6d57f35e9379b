// ostrel-fake-worker: stands in for ostrel-vivi-zavozar in tests of the
// store bridge, misbehaving on purpose. The bridge starts it with only the
// database path and an empty environment, so it reads its behaviour from the
// file "fake-worker-mode" beside itself: a mode name, optionally followed by
// a delay in milliseconds before it answers. It appends "start <pid>" and
// "end <pid>" lines to "fake-worker-log" beside itself, and writes the input
// it received to "fake-worker-input" (the last request only). Never shipped.
//
// The modes "lines" and "lines-<fault>" answer request lines one at a time,
// as the real worker does: "lines" echoes every request; with a fault the
// ready line ("not-ready", "ready-other-owner") or the answer to the second
// request ("wrong-id", "wrong-owner", "error-reply", "hang", "killed") goes
// wrong; "slow-end" ends only once a file "fake-worker-release" shows up
// beside it after its input ended. The input is logged line by line.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "core/json.h"

namespace {

namespace fs = std::filesystem;
using ostrel::json::Json;

constexpr std::size_t kOutputLimit = 8'388'608;

void emit(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void emit_line(const Json& value) { emit(ostrel::json::dump(value) + "\n"); }

void log(const fs::path& dir, const char* what) {
  std::ofstream(dir / "fake-worker-log", std::ios::app) << what << " " << ::getpid() << "\n";
}

}  // namespace

// The "lines" modes: one answer per request line until the end of input.
int serve_lines(const fs::path& dir, const std::string& fault, const char* argument) {
  std::ofstream(dir / "fake-worker-input", std::ios::trunc);
  auto record = [&](const std::string& line) { std::ofstream(dir / "fake-worker-input", std::ios::app) << line << "\n"; };
  std::string handshake_line;
  if (!std::getline(std::cin, handshake_line)) return 1;
  record(handshake_line);
  auto handshake = ostrel::json::parse_strict(handshake_line);
  if (!handshake) return 1;
  Json owner = (*handshake)["owner"];
  Json ready = {{"owner", owner}, {"protocol", 1}, {"ready", true}};
  if (fault == "not-ready") ready["ready"] = false;
  if (fault == "ready-other-owner") ready["owner"] = "someone-else";
  emit_line(ready);
  int served = 0;
  for (std::string line; std::getline(std::cin, line);) {
    record(line);
    auto request = ostrel::json::parse_strict(line);
    if (!request) return 1;
    Json reply = {{"id", (*request)["id"]}, {"owner", owner},
                  {"result", {{"action", (*request)["action"]}, {"argument", argument}}}};
    if (++served == 2) {
      if (fault == "hang") {
        for (;;) ::pause();
      }
      if (fault == "killed") {
        log(dir, "end");
        std::raise(SIGKILL);
      }
      if (fault == "wrong-id") reply["id"] = "another-id";
      if (fault == "wrong-owner") reply["owner"] = "someone-else";
      if (fault == "error-reply") reply = {{"id", (*request)["id"]}, {"owner", owner}, {"error", "Storage"}};
    }
    emit_line(reply);
  }
  if (fault == "slow-end") {
    while (!fs::exists(dir / "fake-worker-release")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  log(dir, "end");
  return 0;
}

int main(int argc, char** argv) {
  fs::path dir = fs::path(argv[0]).parent_path();
  std::string mode;
  long delay_ms = 0;
  {
    std::ifstream in(dir / "fake-worker-mode");
    in >> mode >> delay_ms;
  }
  log(dir, "start");
  if (argc != 2) mode = "wrong-arguments";

  if (mode == "hang") {
    for (;;) ::pause();
  }
  if (mode == "lines" || mode.starts_with("lines-")) {
    return serve_lines(dir, mode == "lines" ? std::string() : mode.substr(6), argv[1]);
  }
  std::string handshake_line, request_line;
  std::getline(std::cin, handshake_line);
  std::getline(std::cin, request_line);
  std::ostringstream rest;
  rest << std::cin.rdbuf();
  std::ofstream(dir / "fake-worker-input") << handshake_line << "\n" << request_line << "\n" << rest.str();
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));

  auto handshake = ostrel::json::parse_strict(handshake_line);
  auto request = ostrel::json::parse_strict(request_line);
  if (!handshake || !request) return 1;
  Json owner = (*handshake)["owner"];
  Json id = (*request)["id"];
  Json ready = {{"owner", owner}, {"protocol", 1}, {"ready", true}};
  Json reply = {{"id", id}, {"owner", owner}, {"result", {{"action", (*request)["action"]}, {"argument", argv[1]}}}};

  if (mode == "echo") {
    emit_line(ready);
    emit_line(reply);
  } else if (mode == "flood") {
    std::string line(1023, 'x');
    line += '\n';
    for (std::size_t sent = 0; sent <= kOutputLimit; sent += line.size()) emit(line);
  } else if (mode == "exact-limit") {
    std::string first = ostrel::json::dump(ready) + "\n";
    Json padded = reply;
    padded["result"] = "";
    std::string bare = ostrel::json::dump(padded) + "\n";
    padded["result"] = std::string(kOutputLimit - first.size() - bare.size(), 'p');
    emit(first + ostrel::json::dump(padded) + "\n");
  } else if (mode == "wrong-id") {
    reply["id"] = "another-id";
    emit_line(ready);
    emit_line(reply);
  } else if (mode == "wrong-owner") {
    reply["owner"] = "someone-else";
    emit_line(ready);
    emit_line(reply);
  } else if (mode == "ready-other-owner") {
    ready["owner"] = "someone-else";
    emit_line(ready);
    emit_line(reply);
  } else if (mode == "not-ready") {
    ready["ready"] = false;
    emit_line(ready);
    emit_line(reply);
  } else if (mode == "queue-full") {
    // A queue that is full for as many answers as "fake-worker-full" says,
    // then takes every batch.
    long full = 0;
    std::ifstream(dir / "fake-worker-full") >> full;
    emit_line(ready);
    if (full > 0) {
      std::ofstream(dir / "fake-worker-full", std::ios::trunc) << full - 1;
      emit_line({{"id", id}, {"owner", owner}, {"result", {{"accepted", false}, {"reason", "queue_full"}}}});
    } else {
      emit_line({{"id", id}, {"owner", owner}, {"result", {{"accepted", true}, {"duplicate", false}}}});
    }
  } else if (mode == "telegram-matches") {
    // Peer 42 matches two contacts, peer 43 is ambiguous; every batch is taken.
    emit_line(ready);
    if ((*request)["action"]["command"] == "telegram_contact_matches") {
      Json matched = {{"status", "matched"}, {"basis", "phone"}, {"people", {{{"id", "p1"}}, {{"id", "p2"}}}}};
      Json ambiguous = {{"status", "ambiguous"}, {"basis", "name"}, {"people", {{{"id", "p3"}}, {{"id", "p4"}}}}};
      emit_line({{"id", id}, {"owner", owner},
                 {"result", {{"matches", {{"telegram:user:42", matched}, {"telegram:user:43", ambiguous}}}}}});
    } else {
      emit_line({{"id", id}, {"owner", owner}, {"result", {{"accepted", true}, {"duplicate", false}}}});
    }
  } else if (mode == "linkedin-refuses-third-batch") {
    // An empty LinkedIn directory; message batches are taken, their sizes
    // logged to "fake-worker-batches", except the third, which is refused.
    emit_line(ready);
    const Json& action = (*request)["action"];
    if (action["command"] == "linkedin" && action["operation"] == "save_messages") {
      const std::size_t count = action["args"]["messages"].size();
      int seen = 0;
      {
        std::ifstream in(dir / "fake-worker-batches");
        for (std::string line; std::getline(in, line);) ++seen;
      }
      std::ofstream(dir / "fake-worker-batches", std::ios::app) << count << "\n";
      if (seen == 2) {
        emit_line({{"id", id}, {"owner", owner}, {"error", "InvalidPage"}});
      } else {
        emit_line({{"id", id}, {"owner", owner}, {"result", {{"owner", owner}, {"added", count}}}});
      }
    } else {
      emit_line({{"id", id}, {"owner", owner},
                 {"result", {{"owner", owner}, {"links", Json::object()}, {"contacts", Json::array()},
                             {"contactsFetchedAt", nullptr}}}});
    }
  } else if (mode == "error-reply") {
    emit_line(ready);
    emit_line({{"id", id}, {"owner", owner}, {"error", "Storage"}});
  } else if (mode == "error-null") {
    emit_line(ready);
    emit_line({{"id", id}, {"owner", owner}, {"error", nullptr}});
  } else if (mode == "invalid-request") {
    emit_line(ready);
    emit_line({{"error", "invalid_request"}});
  } else if (mode == "result-null") {
    emit_line(ready);
    emit_line({{"id", id}, {"owner", owner}, {"result", nullptr}});
  } else if (mode == "no-result") {
    emit_line(ready);
    emit_line({{"id", id}, {"owner", owner}});
  } else if (mode == "blank-lines") {
    emit("\n" + ostrel::json::dump(ready) + "\n\n\n" + ostrel::json::dump(reply) + "\n\n");
  } else if (mode == "three-lines") {
    emit_line(ready);
    emit_line(reply);
    emit_line(reply);
  } else if (mode == "one-line") {
    emit_line(ready);
  } else if (mode == "not-json") {
    emit_line(ready);
    emit("{\"id\":\n");
  } else if (mode == "exit-after-ready") {
    emit_line(ready);
    emit_line(reply);
    log(dir, "end");
    return 1;
  } else if (mode == "killed") {
    emit_line(ready);
    log(dir, "end");
    std::raise(SIGKILL);
  } else {
    return 1;
  }
  log(dir, "end");
  return 0;
}
