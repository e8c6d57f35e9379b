#include "desktop/sources/helper_supervisor/supervisor.h"

#include <algorithm>

#include "core/bytes.h"
#include "core/process.h"
#include "core/uuid.h"
#include "desktop/sources/helper_supervisor/helper_files.h"
#include "desktop/sources/helper_supervisor/helper_lines.h"

namespace ostrel::helper_supervisor {

namespace {

using Clock = process::Clock;
using Kind = RunEnd::Kind;

constexpr char kNotStarted[] = "not_started";
constexpr char kUnknown[] = "unknown";

std::string new_run_id() {
  auto id = uuid::random();
  return id ? uuid::hyphenated(*id) : std::string("run");
}

RunEnd ended(Kind kind, std::string label = {}) { return RunEnd{kind, std::move(label)}; }

std::string without_line_feed(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// One started helper and everything the loop keeps about it.
class Loop {
 public:
  Loop(const RunSpec& run_spec, const Gate& gate, Protocol& protocol, const EventHandler& on_event,
       const Latest<bool>& stop, channel::Sender<Delivery> deliveries, process::Child child, Binding binding)
      : run_spec_(run_spec), limits_(run_spec.limits), gate_(gate), protocol_(protocol), on_event_(on_event), stop_(stop),
        deliveries_(std::move(deliveries)), child_(std::move(child)), binding_(std::move(binding)) {}

  RunEnd go() {
    auto hello = child_.read_line(kMaxLineBytes + 1, Clock::now() + limits_.hello);
    if (hello.status != process::LineStatus::Line || !protocol_.validate_hello(without_line_feed(hello.line))) {
      return kill(ended(Kind::ProtocolError));
    }
    take_queues();
    std::string opening = protocol_.opening_line(send_permit_);
    bool written = write(opening, limits_.write);
    wipe(opening);
    if (!written) return kill(ended(Kind::Failed));
    stop_seen_ = stop_.version();
    for (;;) {
      auto line = child_.read_line(kMaxLineBytes + 1, Clock::now() + limits_.tick);
      if (line.status == process::LineStatus::Line) {
        if (auto end = take_line(without_line_feed(std::move(line.line)))) return *end;
      } else if (line.status != process::LineStatus::TimedOut) {
        return after_output();
      }
      if (auto end = between_lines()) return *end;
    }
  }

 private:
  void take_queues() {
    if (run_spec_.start_mode && run_spec_.send_flag && run_spec_.sends) {
      sends_ = std::unique_lock(run_spec_.sends->lock, std::try_to_lock);
      send_permit_ = sends_.owns_lock();
    }
    if (run_spec_.inputs) inputs_ = std::unique_lock(run_spec_.inputs->lock, std::try_to_lock);
  }

  bool write(std::string_view text, Duration limit) {
    return child_.write_all(text, Clock::now() + limit).has_value();
  }

  RunEnd kill(RunEnd end) {
    child_.kill();
    (void)child_.wait(Clock::now() + limits_.exit_wait);
    close_pending();
    return end;
  }

  // The end of the output (or a line over the limit, or a read error): the
  // helper gets a while to exit by itself.
  RunEnd after_output() {
    auto status = child_.wait(Clock::now() + limits_.exit_wait);
    close_pending();
    if (!status) return ended(Kind::Failed);
    RunEnd end = ended(Kind::Exited);
    end.normal_exit = *status < 128;
    end.exit_status = *status;
    end.had_account = accepted_.has_value();
    return end;
  }

  RunEnd stop_helper(std::string reason) {
    (void)write(stop_line(), limits_.stop_write);
    child_.close_stdin();
    (void)child_.wait(Clock::now() + limits_.stop_grace);
    close_pending();
    return ended(Kind::Stopped, std::move(reason));
  }

  void close_pending() { pending_.reset(); }

  std::optional<RunEnd> watched() {
    if (stop_.version() != stop_seen_) {
      stop_seen_ = stop_.version();
      if (stop_.get()) return stop_helper("requested");
    }
    if (!gate_(run_spec_.owner_key)) return stop_helper("off");
    return std::nullopt;
  }

  std::optional<RunEnd> take_line(std::string line) {
    auto event = protocol_.validate_line(line);
    wipe(line);
    if (!event) return kill(ended(Kind::ProtocolError));
    auto classified = protocol_.classify(*event);
    if (std::holds_alternative<Violation>(classified)) return kill(ended(Kind::ProtocolError));
    if (auto* status = std::get_if<StatusEvent>(&classified)) return take_status(*status);
    if (auto* message = std::get_if<MessageEvent>(&classified)) return take_message(*message);
    return take_send_result(std::get<SendResult>(classified));
  }

  std::optional<RunEnd> take_status(const StatusEvent& status) {
    if (status.account) {
      if (accepted_ && *accepted_ != *status.account) return kill(ended(Kind::AccountMismatch));
      std::string hash = protocol_.account_hash(*status.account);
      if (!binding_matches(binding_, hash)) return kill(ended(Kind::AccountMismatch));
      if (binding_.state == Binding::State::Unbound) {
        if (!write_binding(run_spec_.account_dir, hash)) return kill(ended(Kind::Failed));
        binding_ = Binding{Binding::State::Bound, hash};
      }
      accepted_ = *status.account;
    }
    if (status.connected) connected_ = *status.connected;
    on_event_(status);
    return std::nullopt;
  }

  std::optional<RunEnd> take_message(MessageEvent& message) {
    if (!accepted_ || message.seq != last_seq_ + 1) return kill(ended(Kind::ProtocolError));
    last_seq_ = message.seq;
    Delivery delivery{run_spec_.owner_key, run_id_, *accepted_, run_spec_.account_dir, std::move(message.row),
                      message.seq, ack_};
    for (;;) {
      if (!deliveries_.receiver_alive()) return stop_helper("consumer_gone");
      if (deliveries_.try_send(delivery)) return std::nullopt;
      if (auto end = watched()) return end;
      ack_.wait_changed(ack_.version(), limits_.tick);
    }
  }

  std::optional<RunEnd> take_send_result(const SendResult& result) {
    if (!send_permit_) return kill(ended(Kind::ProtocolError));
    if (pending_ && pending_->request.id == result.id) {
      pending_->request.answer->send(result.state);
      pending_.reset();
      return std::nullopt;
    }
    if (timed_out_ && *timed_out_ == result.id) {
      timed_out_.reset();
      return std::nullopt;
    }
    return kill(ended(Kind::ProtocolError));
  }

  std::optional<RunEnd> between_lines() {
    if (auto end = watched()) return end;
    acknowledge();
    if (auto end = take_inputs()) return end;
    if (auto end = take_sends()) return end;
    if (pending_ && Clock::now() >= pending_->deadline) {
      pending_->request.answer->send(kUnknown);
      timed_out_ = pending_->request.id;
      pending_.reset();
    }
    return std::nullopt;
  }

  void acknowledge() {
    std::uint64_t value = std::min(ack_.get(), last_seq_);
    if (value <= last_acked_) return;
    if (write(ack_line(value), limits_.write)) last_acked_ = value;
  }

  std::optional<RunEnd> take_inputs() {
    if (!inputs_.owns_lock()) return std::nullopt;
    for (;;) {
      auto item = run_spec_.inputs->receiver.try_receive();
      auto* input = std::get_if<Json>(&item);
      if (input == nullptr) return std::nullopt;
      if (!gate_(run_spec_.owner_key)) continue;
      auto line = protocol_.input_line(*input);
      if (!line) return kill(ended(Kind::Failed));
      if (!*line) continue;
      bool written = write(**line, limits_.write);
      wipe(**line);
      if (!written) return kill(ended(Kind::Failed));
    }
  }

  std::optional<RunEnd> take_sends() {
    if (!send_permit_) return std::nullopt;
    for (;;) {
      auto item = run_spec_.sends->receiver.try_receive();
      auto* request = std::get_if<SendRequest>(&item);
      if (request == nullptr) return std::nullopt;
      bool allowed = connected_ && accepted_ && gate_(run_spec_.owner_key) && protocol_.valid_send(*request) &&
                     !(timed_out_ && *timed_out_ == request->id);
      if (!allowed) {
        request->answer->send(kNotStarted);
        continue;
      }
      std::string line = json::dump(Json{{"type", "send"}, {"id", request->id}, {"to", request->to},
                                         {"text", request->text}}) + "\n";
      bool written = write(line, limits_.write);
      wipe(line);
      if (!written) return kill(ended(Kind::Failed));
      pending_ = Pending{std::move(*request), Clock::now() + limits_.reply_deadline};
    }
  }

  struct Pending {
    SendRequest request;
    Clock::time_point deadline;
  };

  const RunSpec& run_spec_;
  const Limits& limits_;
  const Gate& gate_;
  Protocol& protocol_;
  const EventHandler& on_event_;
  const Latest<bool>& stop_;
  channel::Sender<Delivery> deliveries_;
  process::Child child_;
  Binding binding_;
  std::string run_id_ = new_run_id();
  AckHandle ack_;
  std::unique_lock<std::mutex> sends_, inputs_;
  bool send_permit_ = false;
  std::uint64_t stop_seen_ = 0;
  std::optional<std::string> accepted_;
  bool connected_ = false;
  std::uint64_t last_seq_ = 0;
  std::uint64_t last_acked_ = 0;
  std::optional<Pending> pending_;
  std::optional<std::string> timed_out_;
};

}  // namespace

RunEnd run(const RunSpec& run_spec, const Gate& gate, Protocol& protocol, const EventHandler& on_event,
           const Latest<bool>& stop, channel::Sender<Delivery> deliveries) {
  if (stop.get()) return ended(Kind::Stopped, "requested");
  if (!gate(run_spec.owner_key)) return ended(Kind::Refused, "off");
  if (!trusted_helper(run_spec.executable)) return ended(Kind::Refused, "helper_missing");
  if (!prepare_account_dir(run_spec.account_dir)) return ended(Kind::Refused, "account_dir");
  if (auto label = protocol.precheck_label()) return ended(Kind::Refused, *label);
  Binding binding = read_binding(run_spec.account_dir);
  auto child = process::Child::spawn({.argv = {run_spec.executable.string(), "--account-dir", run_spec.account_dir.string()},
                                      .environment = {},
                                      .working_directory = run_spec.account_dir.string(),
                                      .discard_stderr = true});
  if (!child) return ended(Kind::Failed);
  Loop loop(run_spec, gate, protocol, on_event, stop, std::move(deliveries), std::move(*child), std::move(binding));
  return loop.go();
}

std::string send_through(Duration limit, std::string id, std::string to, std::string text,
                         channel::Sender<SendRequest>* queue) {
  if (queue == nullptr) return kNotStarted;
  auto [answer, reply] = one_shot<std::string>();
  SendRequest request{std::move(id), std::move(to), std::move(text),
                      std::make_shared<OneShotSender<std::string>>(std::move(answer))};
  if (!queue->try_send(std::move(request))) return kNotStarted;
  return reply.receive_for(limit).value_or(kUnknown);
}

}  // namespace ostrel::helper_supervisor
