#include "social_session.h"

#include <gtest/gtest.h>

#include "worker_process.h"

namespace ostrel::worker::testing {

std::vector<json::Json> session(const std::vector<json::Json>& actions) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < actions.size(); ++i) lines.push_back(request(std::to_string(i + 1), actions[i]));
  std::vector<json::Json> answers;
  for (const auto& line : replies_to(lines)) {
    auto reply = json::Json::parse(line);
    if (reply.contains("result")) {
      answers.push_back(reply["result"]);
    } else {
      answers.push_back(json::Json{{"error", reply["error"]}});
    }
  }
  EXPECT_EQ(answers.size(), actions.size());
  answers.resize(actions.size());
  return answers;
}

json::Json answer(const json::Json& action) { return session({action}).front(); }

json::Json error(const char* name) { return json::Json{{"error", name}}; }

}  // namespace ostrel::worker::testing
