// Requests of the persona-face commands for the worker tests, and the
// fixtures they share: thread keys, draft ids, message drafts.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "worker_session.h"

namespace ostrel::worker::testing::face_actions {

using json::Json;

inline constexpr std::int64_t kNow = 1'717'243'200;

inline Json pub(const char* operation, Json args = nullptr) {
  return {{"command", "public_face"}, {"operation", operation}, {"args", std::move(args)}};
}
inline Json clone(const char* face, const char* operation, Json args = nullptr) {
  return {{"command", "clone_face"}, {"face", face}, {"operation", operation}, {"args", std::move(args)}};
}
inline Json activity(const char* operation, Json args, std::int64_t now = kNow) {
  return {{"command", "face_activity"}, {"operation", operation}, {"args", std::move(args)}, {"now", now}};
}
inline Json queue(const char* operation, Json args, std::int64_t now = kNow) {
  return {{"command", "face_queue"}, {"operation", operation}, {"args", std::move(args)}, {"now", now}};
}

// Thread key number `n`: 64 lower-case hexadecimal characters.
inline std::string thread(int n) {
  std::string digits = numbered("", n);
  return std::string(64 - digits.size(), 'a') + digits;
}
// A 36-character id, numbered.
inline std::string uuid(int n) {
  std::string digits = numbered("", n);
  return "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}
inline Json entry(const std::string& thread_id, const std::string& peer, bool allowed = true) {
  return {{"threadId", thread_id}, {"peer", peer}, {"allowed", allowed}};
}
inline Json message_draft(int n, const std::string& peer, std::int64_t created_at = kNow) {
  return {{"id", uuid(n)}, {"source", "messages"}, {"peer", peer}, {"route", ""}, {"text", "Hello"},
          {"created_at", created_at}};
}
inline Json profile(const std::string& bio = "I build boats.") {
  return {{"bio", bio}, {"faqs", {{{"question", "Where?"}, {"answer", "Oslo"}}}}, {"links", {"https://example.org"}}};
}
// A recorded answer draft of `face` in thread `t` under `revision`.
inline Json record_answer(const std::string& id, const char* face, const std::string& t, const std::string& peer,
                          std::int64_t revision, Json facts = {"bio"}) {
  return activity("record", {{"id", id}, {"face", face}, {"threadId", t}, {"peer", peer}, {"revision", revision},
                             {"decision", "answer"}, {"factIds", std::move(facts)}});
}

}  // namespace ostrel::worker::testing::face_actions
