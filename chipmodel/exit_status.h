// The exit statuses of the programs that run the firmware (the host program and the virtual
// board): one definition for both.
#pragma once

namespace chip {

inline constexpr int kExitOk = 0;             // a bound reached, or the application exited
inline constexpr int kExitError = 1;          // a bad image file or another error of the run
inline constexpr int kExitUsage = 2;          // a bad command line
inline constexpr int kExitHalted = 3;         // the firmware stopped in a failure loop
inline constexpr int kExitFault = 4;          // it stopped in a fault handler
inline constexpr int kExitRuleBroken = 5;     // --strict: the firmware broke a hardware rule
inline constexpr int kExitAbnormal = 6;       // it reported an abnormal exit (semihosting)
inline constexpr int kExitInterrupted = 130;  // Ctrl-C; a signal N in general gives 128 + N

// The --help lines that explain them.
inline constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0      a bound was reached, the firmware exited, or the reader closed the output\n"
    "  1      a bad image, an output that cannot be written, or another error of the run\n"
    "  2      a bad command line\n"
    "  3      the firmware stopped in a failure loop\n"
    "  4      it stopped in a fault handler, or the core locked up\n"
    "  5      it broke a hardware rule under --strict\n"
    "  6      it reported an abnormal exit (a semihosting exit reason other than an\n"
    "         application exit; the virtual board only)\n"
    "  N      the subcode of an application exit reported with SYS_EXIT_EXTENDED (the board)\n"
    "  128+N  stopped by signal N (129 SIGHUP, 130 SIGINT, 143 SIGTERM), after the run's\n"
    "         console, trace and statistics\n";

}  // namespace chip
