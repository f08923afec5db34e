#pragma once
#include <stdexcept>
#include <string>

namespace krx::cli {

// Exit codes: each bad input ends the program with one line and one of these.
enum ExitCode : int {
    kExitOk = 0,
    kExitProcessing = 1,  // decoding, encoding or writing failed on the way
    kExitUsage = 2,       // command line, effect, parameter, value, preset contents
    kExitInput = 3,       // input video or preset file missing or unreadable
    kExitOutput = 4,      // output cannot be created in the container its name implies
};

// A failure that ends the run: its message is the whole line the user sees
// (after "krxfx: ").
struct CliError : std::runtime_error {
    CliError(int exitCode, const std::string& message) : std::runtime_error(message), code(exitCode) {}
    int code;
};

}  // namespace krx::cli
