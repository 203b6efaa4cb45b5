// Whether the system keeps the Print Screen key for its own snipping tool, asked of the registry
// tool `reg`. Where that tool does not exist (every Linux desktop) the answer is false.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tb::commands {

// Runs a tool with its arguments and answers its standard output, or nothing when it cannot start.
using RunTool = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;

// The user's own value: the first line naming it decides (true when it ends with "0x1");
// nothing when no line names it.
std::optional<bool> user_print_screen_setting(std::string_view reg_output);
// Builds from 22000 on take the key: the first line whose last word is a u32 decides.
bool build_takes_print_screen(std::string_view reg_output);

// Never fails: every problem is false.
bool print_screen_taken_query(const RunTool& run);

// Starts the program found on PATH with stdin and stderr on /dev/null; answers its stdout once it
// has ended, or nothing when it cannot be started.
std::optional<std::string> run_tool_captured(const std::vector<std::string>& argv);

}  // namespace tb::commands
