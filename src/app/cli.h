// Command-line entry: option matching and the windowless test modes.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace tb::app {

using Args = std::vector<std::string>;

// Exit statuses of a test mode.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUnreadable = 101;  // --register could not open a picture

enum class Mode { App, Grab, Wheel, Scroll, Grids, Register, ListWindows };

// Which mode a command line selects. Options are matched whole and case-sensitively
// as entry 1 only; too few entries fall back to the application.
Mode select_mode(const Args& args);

// True when entry 1 starts with "--": the process would switch DPI awareness.
bool wants_dpi_switch(const Args& args);

// The whole entry: runs a mode or the application; returns the exit status.
int process_main(const Args& args);

// One function per mode; each gets the whole argument list and returns 0 or 1
// (--register may return 101).
int mode_grab(const Args& args);
int mode_wheel(const Args& args);
int mode_scroll(const Args& args);
int mode_grids(const Args& args);
int mode_register(const Args& args);
int mode_list_windows(const Args& args);

// The windowed application. It lives in the shell module (libtamberlyn-shell.so beside
// the executable); run_windowed first takes the single-instance guard (a later start hands
// over to the running instance and ends with 0, or with 1 when that instance does not
// answer), then loads that module and calls run inside it with the whole command line and
// the guard's listening socket (-1 without a guard), or prints why it could not and
// returns 101.
inline constexpr const char* kShellModule = "libtamberlyn-shell.so";
int run(const Args& args, int instance_fd);
int run_windowed(const Args& args);

// The pretty JSON of --list-windows: objects with "r", "title", "parts" in this order.
std::string window_list_json(const std::vector<platform::WindowEntry>& windows);

// The GLIBC_TUNABLES value for the processes the windowed program starts (WebKit's): the given
// one with a fixed mmap threshold of `bytes` added, or unchanged when it already sets one.
std::string tunables_with_mmap_threshold(const char* current, size_t bytes);

// Writes one line (a line feed appended) to stdout or stderr; a closed stream is skipped.
void out_line(const std::string& s);
void err_line(const std::string& s);

}  // namespace tb::app
