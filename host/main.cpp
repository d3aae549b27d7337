// The firmware as a host program: the same firmware, built for the host, running against the
// chip model. Its standard output is the firmware's console, byte for byte.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "chipmodel/exit_status.h"
#include "chipmodel/output_file.h"
#include "chipmodel/rule_report.h"
#include "chipmodel/run_options.h"
#include "device/platform.h"
#include "host/runtime.h"

namespace {

// Runs the firmware's main inside a host session and turns the way the run ended into a process
// exit status. Options are parsed and checked first, then signal handlers, chip settings, rule
// checking, console outputs and limits are put in place, and only then does the firmware start.
// Console text goes to standard output, while diagnostics go to standard error. Signals, broken
// rules and a failing times record share one way to end a run, the session's stop request.
constexpr const char* kProgram = "firmware-host";

void usage(std::FILE* out) {
  std::fputs(
      "usage: firmware-host [options]\n"
      "Runs the temperature-sampling firmware against the chip model; its console goes to\n"
      "standard output. Without a bound it runs until interrupted.\n\n"
      "options:\n",
      out);
  std::fputs(chip::run_options_help().c_str(), out);
  std::fputs("\n", out);
  std::fputs(chip::kExitStatusHelp, out);
}

// Written by the handler and read after the run, hence the volatile sig_atomic_t; 0 means no
// signal has arrived.
volatile std::sig_atomic_t g_signal = 0;

// Ctrl-C, SIGTERM and SIGHUP end the run at the next register access; the program ends with
// 128 + the signal's number.
void on_signal(int signal) {
  // The number is stored before the stop is requested, so it is already there when the run ends
  // and main computes the status.
  g_signal = signal;
  host::Session::request_stop();
}

// One line for an output that failed; the exit status then.
int output_failed(const std::string& failure) {
  std::fprintf(stderr, "firmware-host: %s\n", failure.c_str());
  return chip::kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  // The views point into argv, which lives as long as the program, so no text is copied.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = chip::parse_run_options(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "firmware-host: %s\n", parsed.error.c_str());
    return chip::kExitUsage;
  }
  if (parsed.run.help) {
    usage(stdout);
    const std::string failure = chip::output_failure(stdout, "standard output");
    return failure.empty() ? 0 : output_failed(failure);
  }

  if (const std::string shared = chip::shared_output(
          chip::program_outputs({{"--console-times", parsed.run.console_times.value_or("")}}));
      !shared.empty()) {
    std::fprintf(stderr, "firmware-host: %s\n", shared.c_str());
    return chip::kExitUsage;
  }

  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe shows up as a failed write instead
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, on_signal);

  host::Session session;
  chip::apply_run_options(parsed.run, session.chip());
  chip::RuleReport rules(kProgram, parsed.run.strict, [] { host::Session::request_stop(); });
  rules.attach(session.chip());
  if (const auto& path = parsed.run.console_times) {
    // Opened before the firmware starts, so a failure here ends the program without a run. The
    // lambda reads the chip's time through a reference to the session, which lives until main
    // returns.
    const std::string error = session.console().record_times_to(
        *path, [&] { return session.chip().picos(); }, host::Session::request_stop);
    if (!error.empty()) return output_failed(error);
  }
  session.console().forward_to(stdout, parsed.run.line_buffered);
  session.set_line_limit(parsed.run.lines);
  session.set_time_limit_ms(parsed.run.ms);

  host::RunResult result;
  try {
    // The firmware's own return value is handed back through the session and becomes the exit
    // status in the Returned case.
    result = session.run([] { return FIRMWARE_MAIN(); });
  } catch (const host::BusError& e) {
    // Pushes out the console text still buffered before the error is printed.
    std::fflush(stdout);
    std::fprintf(stderr, "firmware-host: %s\n", e.what());
    rules.summary(session.chip());
    return chip::kExitError;
  }
  const std::string console_failure =
      chip::output_failure(stdout, "standard output", session.console().forward_error());
  // Finished even when the console failed, so that both failures can be reported below.
  const std::string times_failure = session.console().finish_times();
  rules.summary(session.chip());
  if (!console_failure.empty() || !times_failure.empty()) {
    for (const std::string& failure : {console_failure, times_failure}) {
      if (!failure.empty()) output_failed(failure);
    }
    return chip::kExitError;
  }
  // A failed output outranks a broken rule, and both outrank the stop reason. Rules stop the run
  // through the same request as signals, but leave g_signal at 0, so this test has to precede the
  // switch.
  if (rules.stopped()) return chip::kExitRuleBroken;

  switch (result.reason) {
    case host::StopReason::Halted:
      std::fprintf(stderr, "firmware-host: firmware stopped in %s\n", result.where.c_str());
      return chip::kExitHalted;
    case host::StopReason::FaultHalted:
      std::fprintf(stderr, "firmware-host: firmware stopped in fault handler %s\n",
                   result.where.c_str());
      return chip::kExitFault;
    case host::StopReason::Interrupted:
      // SIGINT, number 2, gives 130; SIGTERM, number 15, gives 143.
      return 128 + g_signal;
    case host::StopReason::SystemReset:
      std::fprintf(stderr,
                   "firmware-host: the firmware asked for a system reset, which the host build "
                   "does not emulate; the run ends here\n");
      return chip::kExitError;
    case host::StopReason::Returned:
      return result.main_result;
    case host::StopReason::LineLimit:
    case host::StopReason::TimeLimit:
    case host::StopReason::OutputClosed:
      // Reaching a requested limit is a normal end with status 0.
      break;
  }
  return 0;
}
