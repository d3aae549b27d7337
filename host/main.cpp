// The firmware as a host program: the same firmware, built for the host, running against the
// chip model. Its standard output is the firmware's console, byte for byte.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "chipmodel/run_options.h"
#include "device/platform.h"
#include "host/runtime.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitError = 1;
constexpr int kExitHalted = 3;
constexpr int kExitFaultHalted = 4;
constexpr int kExitInterrupted = 130;

void usage(std::FILE* out) {
  std::fputs(
      "usage: firmware-host [options]\n"
      "Runs the temperature-sampling firmware against the chip model; its console goes to\n"
      "standard output. Without a bound it runs until interrupted.\n\n"
      "options:\n",
      out);
  std::fputs(chip::run_options_help().c_str(), out);
  std::fputs(
      "\nexit status: 0 a bound was reached or the output was closed; 1 an error of the run;\n"
      "2 a usage error; 3 the firmware stopped in a failure loop; 4 it stopped in a fault "
      "handler.\n",
      out);
}

void on_signal(int) {
  host::Session::request_stop();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = chip::parse_run_options(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "firmware-host: %s\n", parsed.error.c_str());
    return kExitUsage;
  }
  if (parsed.run.help) {
    usage(stdout);
    return 0;
  }

  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows up as a failed write instead
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  host::Session session;
  chip::apply_run_options(parsed.run, session.chip());
  session.console().forward_to(stdout);
  session.set_line_limit(parsed.run.lines);
  session.set_time_limit_ms(parsed.run.ms);

  host::RunResult result;
  try {
    result = session.run([] { return FIRMWARE_MAIN(); });
  } catch (const host::BusError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "firmware-host: %s\n", e.what());
    return kExitError;
  }
  std::fflush(stdout);

  switch (result.reason) {
    case host::StopReason::Halted:
      std::fprintf(stderr, "firmware-host: firmware stopped in %s\n", result.where.c_str());
      return kExitHalted;
    case host::StopReason::FaultHalted:
      std::fprintf(stderr, "firmware-host: firmware stopped in fault handler %s\n",
                   result.where.c_str());
      return kExitFaultHalted;
    case host::StopReason::Interrupted:
      return kExitInterrupted;
    case host::StopReason::SystemReset:
      std::fprintf(stderr,
                   "firmware-host: the firmware asked for a system reset, which the host build "
                   "does not emulate; the run ends here\n");
      return kExitError;
    case host::StopReason::Returned:
      return result.main_result;
    case host::StopReason::LineLimit:
    case host::StopReason::TimeLimit:
    case host::StopReason::OutputClosed:
      break;
  }
  return 0;
}
