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
inline constexpr int kExitInterrupted = 130;  // Ctrl-C

// The --help lines that explain them.
inline constexpr const char* kExitStatusHelp =
    "Exit status: 0 a bound reached, the output closed or the firmware exited, 1 a bad image\n"
    "or another error, 2 a bad command line, 3 the firmware stopped in a failure loop, 4 it\n"
    "stopped in a fault handler, 5 it broke a hardware rule under --strict, 130 interrupted.\n";

}  // namespace chip
