// The models and effort levels a runtime offers, and switching between them.
#include "runtime-connections/acp/client.h"
#include "runtime-connections/acp/text.h"
#include "runtime-connections/json_fields.h"

namespace ostrel::runtimes::acp {

using json::Json;

namespace {

// The first setting of this category that is a selection.
const Json* setting(const Json& answer, std::string_view category) {
  if (!answer.is_object()) return nullptr;
  auto options = answer.find("configOptions");
  if (options == answer.end() || !options->is_array()) return nullptr;
  for (const auto& option : *options) {
    if (text_at(option, "category") == category && text_at(option, "type") == "select") return &option;
  }
  return nullptr;
}

const Json& values_of(const Json& option) {
  static const Json none = Json::array();
  auto values = option.find("options");
  return values != option.end() && values->is_array() ? *values : none;
}

bool has_config_options(const Json& answer) {
  if (!answer.is_object()) return false;
  auto options = answer.find("configOptions");
  return options != answer.end() && options->is_array();
}

Model model_of(std::string id, const Json& entry) {
  Model model;
  model.id = std::move(id);
  model.name = first_chars(text_at(entry, "name").value_or(""), kMaxModelTextChars);
  model.description = first_chars(text_at(entry, "description").value_or(""), kMaxModelTextChars);
  return model;
}

}  // namespace

json::Json to_json(const Effort& effort) { return Json{{"id", effort.id}, {"name", effort.name}}; }

json::Json to_json(const Model& model) {
  Json out = {{"id", model.id}, {"name", model.name}, {"description", model.description}};
  if (!model.efforts.empty()) {
    Json efforts = Json::array();
    for (const auto& effort : model.efforts) efforts.push_back(to_json(effort));
    out["efforts"] = std::move(efforts);
  }
  if (model.default_effort) out["defaultEffort"] = *model.default_effort;
  return out;
}

void Client::read_models(const Json& answer) {
  if (const Json* option = setting(answer, "model")) {
    model_option = text_at(*option, "id");
    current_model = text_at(*option, "currentValue");
    models.clear();
    for (const auto& value : values_of(*option)) {
      if (auto id = text_at(value, "value")) models.push_back(model_of(std::move(*id), value));
    }
    read_config(answer);
  } else if (answer.is_object() && answer.contains("models") && answer["models"].is_object() &&
             answer["models"].contains("availableModels") && answer["models"]["availableModels"].is_array()) {
    const Json& block = answer["models"];
    current_model = text_at(block, "currentModelId");
    models.clear();
    for (const auto& entry : block["availableModels"]) {
      if (auto id = text_at(entry, "modelId")) models.push_back(model_of(std::move(*id), entry));
    }
  }
  if (models.size() > kMaxModels) models.resize(kMaxModels);
}

void Client::read_config(const Json& answer) {
  if (!has_config_options(answer)) return;
  if (const Json* option = setting(answer, "model")) {
    if (auto value = text_at(*option, "currentValue")) current_model = std::move(*value);
  }
  const Json* option = setting(answer, "thought_level");
  efforts.clear();
  if (!option) {
    effort_option.reset();
    current_effort.reset();
    return;
  }
  effort_option = text_at(*option, "id");
  current_effort = text_at(*option, "currentValue");
  for (const auto& value : values_of(*option)) {
    if (efforts.size() == kMaxEfforts) break;
    auto id = text_at(value, "value");
    if (!id || id->size() > kMaxEffortIdBytes) continue;
    std::string name = first_chars(text_at(value, "name").value_or(*id), kMaxEffortNameChars);
    efforts.push_back(Effort{std::move(*id), std::move(name)});
  }
}

std::expected<void, std::string> Client::select_model(std::string_view model, const std::atomic<bool>& cancel) {
  if (current_model == model) return {};
  std::string id(model);
  bool offered = std::any_of(models.begin(), models.end(), [&](const Model& m) { return m.id == id; });
  if (!offered) return std::unexpected(id + " is not available from this assistant. Choose another model.");
  // A client kept between turns: its channel is read under its lock.
  auto held = idle.hold();
  auto answer = model_option
                    ? channel.rpc("session/set_config_option",
                                  Json{{"sessionId", session_id}, {"configId", *model_option}, {"value", id}},
                                  limits.request, cancel)
                    : channel.rpc("session/set_model", Json{{"sessionId", session_id}, {"modelId", id}},
                                  limits.request, cancel);
  if (!answer) return std::unexpected("Could not switch your assistant to " + id + ". Choose another model.");
  read_config(*answer);
  current_model = std::move(id);
  return {};
}

std::expected<void, std::string> Client::select_chat_model(std::string_view runtime,
                                                           std::optional<std::string_view> model,
                                                           std::optional<std::string_view> effort,
                                                           const std::atomic<bool>& cancel) {
  bool codex_default = false;
  if (model) {
    if (auto selected = select_model(*model, cancel); !selected) return selected;
  } else if (runtime == "codex" && std::any_of(models.begin(), models.end(),
                                               [](const Model& m) { return m.id == kCodexDefaultModel; })) {
    if (auto selected = select_model(kCodexDefaultModel, cancel); !selected) return selected;
    codex_default = true;
  }
  std::string wanted;
  if (effort) {
    wanted = std::string(*effort);
  } else if (codex_default && std::any_of(efforts.begin(), efforts.end(),
                                          [](const Effort& e) { return e.id == kCodexDefaultEffort; })) {
    wanted = std::string(kCodexDefaultEffort);
  } else {
    return {};
  }
  if (current_effort == wanted) return {};
  if (!effort_option) return std::unexpected(std::string(kNoEffortsText));
  bool offered = std::any_of(efforts.begin(), efforts.end(), [&](const Effort& e) { return e.id == wanted; });
  if (!offered) return std::unexpected(wanted + " effort is not available for this model. Choose another level.");
  auto held = idle.hold();
  auto answer = channel.rpc("session/set_config_option",
                            Json{{"sessionId", session_id}, {"configId", *effort_option}, {"value", wanted}},
                            limits.request, cancel);
  held.unlock();
  if (!answer) return std::unexpected("Could not set " + wanted + " effort. Choose another level.");
  read_config(*answer);
  current_effort = std::move(wanted);
  return {};
}

}  // namespace ostrel::runtimes::acp
