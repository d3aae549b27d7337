// virtual-board: runs the firmware image on the emulated core against the chip model, with the
// console on standard output.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "board/board.h"
#include "board/gdb/server.h"
#include "board/semihosting.h"
#include "chipmodel/output_file.h"
#include "chipmodel/rule_report.h"
#include "chipmodel/run_options.h"
#include "cmake/build_paths.h"
#include "elf/elf_file.h"
#include "profile/coverage.h"
#include "profile/image.h"
#include "profile/recorder.h"

namespace {

constexpr const char* kProgram = "virtual-board";

// The four %s take, in this order, the program's name, the default image, the help of the shared
// options and the exit statuses. A change to the text has to keep the arguments in step.
void usage_text() {
  std::printf(
      "Usage: %s [options] [IMAGE]\n"
      "Runs the firmware ELF image on an emulated Cortex-M4 against the chip model; the\n"
      "firmware's console goes to standard output. IMAGE defaults to\n  %s\n\n"
      "Options:\n%s"
      "  --trace FILE   write every register access, with its virtual time, to FILE\n"
      "  --stats        print instructions, virtual time, MMIO accesses, exceptions taken,\n"
      "                 semihosting calls and CPU cycles on standard error at the end\n"
      "  --coverage FILE\n"
      "                 write the image's lines and branches the run executed to FILE (an lcov\n"
      "                 tracefile, from the image's debug line information)\n"
      "  --profile FILE write the run's CPU cycles by function, with the call graph, to FILE\n"
      "                 (callgrind format: callgrind_annotate FILE)\n"
      "  --gdb PORT     wait at the reset vector for a debugger (GDB remote protocol) on\n"
      "                 127.0.0.1:PORT (0: a free port, printed); the run goes on when it "
      "detaches,\n"
      "                 and a debugger may attach again for as long as it lasts\n"
      "  --gdb-attach   with --gdb: the firmware runs at once, until a debugger attaches\n\n%s",
      kProgram, build_paths::firmware_image, chip::run_options_help().c_str(),
      chip::kExitStatusHelp);
}

// The type a signal handler may write. Zero means that no signal has come; the exit status at the
// end is made from it.
volatile std::sig_atomic_t g_signal = 0;

// Ctrl-C, SIGTERM and SIGHUP: the run ends at the next instruction and the program ends as after
// any run, with 128 + the signal's number.
void on_signal(int signal) {
  // The number is stored before the interrupt is raised, so that code which sees the run stop
  // already finds it.
  g_signal = signal;
  board::Board::interrupt();
}

// One line for an output that failed; the exit status then.
int output_failed(const std::string& failure) {
  std::fprintf(stderr, "%s: %s\n", kProgram, failure.c_str());
  return board::kExitError;
}

// The chip counts picoseconds, and 1e9 of them are a millisecond: 1500000000 gives "1.500 ms".
std::string millis(const chip::Chip& chip) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f ms", static_cast<double>(chip.picos()) / 1e9);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string image_path;
  bool image_given = false;
  std::string trace_path;
  std::string coverage_path;
  std::string profile_path;
  bool stats = false;
  std::optional<std::uint16_t> gdb_port;
  bool gdb_attach = false;
  // Takes the options that only this program has. The answer is nullopt for an option it does not
  // know, an empty string for one it took, and otherwise the text of the error. value() is called
  // just by the options that need an argument.
  const chip::ExtraOption extra = [&](std::string_view option,
                                      const std::function<std::optional<std::string_view>()>& value)
      -> std::optional<std::string> {
    if (option == "--trace") {
      const auto v = value();
      if (!v || v->empty()) return std::string("--trace needs a file name");
      trace_path = std::string(*v);
      return std::string();
    }
    if (option == "--coverage" || option == "--profile") {
      const auto v = value();
      if (!v || v->empty()) return std::string(option) + " needs a file name";
      (option == "--coverage" ? coverage_path : profile_path) = std::string(*v);
      return std::string();
    }
    if (option == "--gdb") {
      const auto v = value();
      unsigned port = 0;
      const auto [end, ec] =
          v ? std::from_chars(v->data(), v->data() + v->size(), port) : std::from_chars_result{};
      // The missing value is tested first, because the later tests look into it. The number must
      // use up the whole text, so "80x" is refused, and it is parsed as unsigned so that 70000 is
      // seen to be too large before it is narrowed to 16 bits.
      if (!v || v->empty() || ec != std::errc() || end != v->data() + v->size() || port > 65535) {
        return std::string("--gdb needs a port number (0 to 65535)");
      }
      gdb_port = static_cast<std::uint16_t>(port);
      return std::string();
    }
    if (option == "--gdb-attach") {
      gdb_attach = true;
      return std::string();
    }
    if (option == "--stats") {
      stats = true;
      return std::string();
    }
    return std::nullopt;
  };
  // A flag of its own tells whether an image was named, so even an empty argument counts as one
  // and the default image does not replace it.
  const chip::Argument image = [&](std::string_view argument) -> std::string {
    if (image_given) return "more than one image given ('" + std::string(argument) + "')";
    image_path = std::string(argument);
    image_given = true;
    return {};
  };
  const chip::ParsedOptions parsed = chip::parse_run_options(args, extra, image);
  // Tested before the help, so an error the parser reports wins over a request for help.
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, parsed.error.c_str());
    return board::kExitUsage;
  }
  if (parsed.run.help) {
    usage_text();
    // The help is output like any other: if standard output did not take it, the status says so.
    const std::string failure = chip::output_failure(stdout, "standard output");
    return failure.empty() ? board::kExitOk : output_failed(failure);
  }
  // Checked after the parsing, so the two options may come in either order. Port 0 passes, since
  // the test is whether a port was given and not its value.
  if (gdb_attach && !gdb_port) {
    std::fprintf(stderr, "%s: --gdb-attach needs --gdb PORT\n", kProgram);
    return board::kExitUsage;
  }
  if (!image_given) image_path = build_paths::firmware_image;
  // Gathered so that two options naming one output are refused before any file is opened. An
  // option that was not given has an empty path here. The debugger's target gets the same list
  // later.
  const std::vector<chip::NamedOutput> outputs =
      chip::program_outputs({{"--console-times", parsed.run.console_times.value_or("")},
                             {"--trace", trace_path},
                             {"--coverage", coverage_path},
                             {"--profile", profile_path}});
  if (const std::string shared = chip::shared_output(outputs); !shared.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, shared.c_str());
    return board::kExitUsage;
  }

  const elf::LoadResult loaded = elf::read_file(image_path);
  if (!loaded.file) {
    std::fprintf(stderr, "%s: %s\n", kProgram, loaded.error.c_str());
    return board::kExitError;
  }
  // Board's constructor makes the same check but throws; asking first gives a plain message with
  // the image's path.
  if (const std::string problem = board::check_image(*loaded.file); !problem.empty()) {
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, image_path.c_str(), problem.c_str());
    return board::kExitError;
  }

  std::unique_ptr<chip::OutputFile> trace;
  if (!trace_path.empty()) {
    std::string error;
    // The trace is written while the firmware runs, so it is handed the means to end the run. The
    // coverage and the profile below are written after the run and get a callback that does
    // nothing.
    trace = chip::OutputFile::open(trace_path, "the trace", board::Board::interrupt, error);
    if (!trace) return output_failed(error);
  }

  // The image's lines and functions, and the counts and cycles of the run, while either is asked.
  std::unique_ptr<chip::OutputFile> coverage, profile_file;
  // The tuples hold pointers, so the loop fills the two variables themselves. From here on, a file
  // that is not null means that its option was given.
  for (auto [path, what, file] : {std::tuple{&coverage_path, "the coverage", &coverage},
                                  std::tuple{&profile_path, "the profile", &profile_file}}) {
    if (path->empty()) continue;
    std::string error;
    *file = chip::OutputFile::open(
        *path, what, [] {}, error);
    if (!*file) return output_failed(error);
  }
  // Declared before the recorder, which is built from it, and so destroyed after it.
  std::optional<profile::Image> lines;
  std::unique_ptr<profile::Recorder> recorder;
  if (coverage || profile_file) {
    std::string error;
    lines = profile::Image::read(image_path, error);
    if (!lines) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return board::kExitError;
    }
    recorder = std::make_unique<profile::Recorder>(*lines, 0, board::kFlashSize, board::kFlashBase);
  }

  std::signal(SIGPIPE, SIG_IGN);  // a closed output pipe shows as a failed write
  // Installed only once the image and the output files are ready. Until here these signals have
  // the effect they had when the program started.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, on_signal);

  // Declared before the rule report, whose callback refers to it, and so destroyed after it.
  board::Board board(*loaded.file);
  chip::apply_run_options(parsed.run, board.chip());
  // The first callback ends the run through the same flag as a signal, which is why the exit
  // status below asks rules.stopped(). The second names the code that made the latest register
  // access.
  chip::RuleReport rules(
      kProgram, parsed.run.strict, [] { board::Board::interrupt(); },
      [&board] { return board.where(board.access_pc()); });
  rules.attach(board.chip());
  board.set_time_limit_ms(parsed.run.ms);
  board.set_line_limit(parsed.run.lines);
  if (const auto& path = parsed.run.console_times) {
    // The times are the chip's virtual time, not the host's clock.
    const std::string error = board.console().record_times_to(
        *path, [&] { return board.chip().picos(); }, board::Board::interrupt);
    if (!error.empty()) return output_failed(error);
  }
  board.console().forward_to(stdout, parsed.run.line_buffered);
  board.trace_to(trace ? trace->stream() : nullptr);
  // Null when neither coverage nor a profile was asked for: the run is then not observed.
  board.observe(recorder.get());

  // Closes the files the user named: one line for each that did not get all of its bytes, and
  // then status 1 instead of `status`.
  std::string monitor_trace_failure;
  // Coverage and profile are written out here, before their files are closed, so this must come
  // after the run. It holds monitor_trace_failure by reference and sees what is stored there
  // later, up to the call.
  const auto close_files = [&](int status) {
    if (coverage) profile::write_lcov(coverage->stream(), *lines, recorder->counts(), "board");
    if (profile_file) {
      std::string command = kProgram;
      for (const std::string_view a : args) command += " " + std::string(a);
      recorder->profile().write(profile_file->stream(), command);
    }
    // The list is complete before the loop starts, so every file is closed even when an earlier
    // one failed. Two failures print two lines but give one status.
    for (const std::string& failure :
         {trace ? trace->close() : std::string(), coverage ? coverage->close() : std::string(),
          profile_file ? profile_file->close() : std::string(), board.console().finish_times(),
          monitor_trace_failure}) {
      if (!failure.empty()) status = output_failed(failure);
    }
    return status;
  };

  board::RunResult result;
  if (gdb_port) {
    std::string error;
    auto listener = gdb::Listener::open(*gdb_port, error);
    if (!listener) {
      std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
      return board::kExitError;
    }
    // Prints the listener's port and not the one asked for, which may have been 0. It goes out
    // before serve() starts to wait, so that whoever started the program can read where to
    // connect.
    std::fprintf(stderr, "%s: waiting for a debugger on 127.0.0.1:%u\n", kProgram,
                 static_cast<unsigned>(listener->port()));
    std::fflush(stderr);
    gdb::BoardTarget target(board);
    target.trace_to(trace ? trace->stream() : nullptr);
    target.set_program_outputs(outputs);
    gdb::ServeOptions serve_options;
    serve_options.run_until_attached = gdb_attach;
    serve_options.signal = [] { return static_cast<int>(g_signal); };
    const gdb::End end = gdb::serve(*listener, target, serve_options);
    listener.reset();  // the run is over: nothing listens any more
    // The debugger ended the session, so there is no result to report: no message, statistics or
    // rule summary, and the status is success unless an output failed.
    if (end == gdb::End::Killed) {
      monitor_trace_failure = target.finish();
      board.console().flush();
      return close_files(board::kExitOk);
    }
    if (end == gdb::End::RunEnded) {
      // ended() is dereferenced only in this case, where the run has a result.
      result = *target.ended();
    } else {
      // No run returned a result here, so one is put together from the registers. With Interrupted
      // as its stop, the status below becomes the signal's.
      result.stop = board::Stop::Interrupted;  // by a signal: where the board is now
      result.pc = board.reg(board::Reg::PC);
      result.where = board.where(result.pc);
    }
    // Has to come before close_files(), which reports this failure with those of the other files.
    monitor_trace_failure = target.finish();
  } else {
    result = board.run();
  }
  // Taken before the messages below but reported after them, where it replaces the run's own
  // status.
  const std::string console_failure =
      chip::output_failure(stdout, "standard output", board.console().forward_error());

  switch (result.stop) {
    case board::Stop::Halted:
      std::fprintf(stderr, "%s: the firmware stopped in a failure loop in %s at %s\n", kProgram,
                   result.where.c_str(), millis(board.chip()).c_str());
      break;
    case board::Stop::FaultHalted:
      // A message is complete by itself. Without one the general sentence is used, with the
      // fault's description after a colon if there is one.
      if (!result.message.empty()) {
        std::fprintf(stderr, "%s: %s in %s at %s\n", kProgram, result.message.c_str(),
                     result.where.c_str(), millis(board.chip()).c_str());
      } else {
        std::fprintf(stderr, "%s: the firmware stopped in a fault handler in %s at %s%s%s\n",
                     kProgram, result.where.c_str(), millis(board.chip()).c_str(),
                     result.fault.empty() ? "" : ": ", result.fault.c_str());
      }
      break;
    case board::Stop::Exit:
      // A reason other than kApplicationExit is abnormal whatever the status. A normal exit is
      // mentioned only when its status is not success, so a run that went well prints nothing
      // here.
      if (result.exit_reason != board::sys::kApplicationExit) {
        std::fprintf(stderr, "%s: the firmware reported an abnormal exit, reason %s, in %s\n",
                     kProgram, board::exit_reason_text(result.exit_reason).c_str(),
                     result.where.c_str());
      } else if (board::exit_status(result) != board::kExitOk) {
        std::fprintf(stderr, "%s: the firmware exited with status %d in %s\n", kProgram,
                     board::exit_status(result), result.where.c_str());
      }
      break;
    case board::Stop::Error:
      std::fprintf(stderr, "%s: %s in %s\n", kProgram, result.message.c_str(),
                   result.where.c_str());
      break;
    default:
      break;  // a bound, a closed pipe, a signal or --strict: quietly
  }
  if (stats) {
    const board::Stats& s = board.stats();
    // On standard error, so that the numbers do not mix with the firmware's console on standard
    // output.
    std::fprintf(stderr,
                 "instructions %llu, virtual time %s, MMIO accesses %llu, exceptions taken %llu, "
                 "semihosting calls %llu, CPU cycles %llu\n",
                 static_cast<unsigned long long>(s.instructions), millis(board.chip()).c_str(),
                 static_cast<unsigned long long>(s.mmio_accesses),
                 static_cast<unsigned long long>(s.exceptions),
                 static_cast<unsigned long long>(s.semihosting_calls),
                 static_cast<unsigned long long>(s.cycles));
  }
  rules.summary(board.chip());
  // Each later test overrides the one before: the run's own status, then a broken rule, then a
  // signal, then a console that failed, and last a file that did not close well.
  int status = board::exit_status(result);
  if (rules.stopped()) status = board::kExitRuleBroken;
  // Both conditions are needed: a signal that comes after the firmware stopped by itself leaves
  // that status alone. SIGINT is 2, so Ctrl-C during a run gives 130.
  if (result.stop == board::Stop::Interrupted && g_signal != 0) status = 128 + g_signal;
  if (!console_failure.empty()) status = output_failed(console_failure);
  return close_files(status);
}
