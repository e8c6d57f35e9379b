#include "desktop/sources/telegram_helper/run_control.h"

#include <algorithm>

namespace ostrel::telegram_helper {

using Kind = helper_supervisor::RunEnd::Kind;

helper_supervisor::Duration backoff_delay(std::uint32_t failures, const Timings& timings) {
  auto delay = timings.backoff_base * (std::int64_t(1) << std::min<std::uint32_t>(failures, 16));
  return std::min(delay, timings.backoff_cap);
}

std::optional<std::string> end_label(const helper_supervisor::RunEnd& end, Mode mode, bool authorized,
                                     bool logged_out) {
  switch (end.kind) {
    case Kind::Refused:
      return end.label;
    case Kind::Stopped:
      return end.label == "off" ? "off" : "stopped";
    case Kind::AccountMismatch:
      return "account_mismatch";
    case Kind::ProtocolError:
      return "protocol_error";
    case Kind::Failed:
      return std::nullopt;
    case Kind::Exited:
      break;
  }
  if (!end.normal_exit) return std::nullopt;
  switch (end.exit_status) {
    case 64:
      return "protocol_error";
    case 77:
      return "relogin_required";
    case 78:
      return "unsupported";
    case 0:
      if (mode == Mode::Login) return end.had_account && authorized ? "logged_in" : "stopped";
      if (mode == Mode::Logout && logged_out) return "signed_out";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace ostrel::telegram_helper
