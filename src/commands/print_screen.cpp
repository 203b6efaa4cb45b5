/*
 * Works out whether the system takes the Print Screen key by running `reg` and reading its text
 * output. The user's own value is asked for first; the build number is queried only when no line
 * names that value. The runner is passed in, so the decision can be exercised without starting a
 * process, while run_tool_captured starts a real one. Both parsers walk the output with
 * for_each_line, whose callback returns true to stop.
 */
#include "commands/print_screen.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tb::commands {

namespace {

constexpr std::string_view kValueName = "PrintScreenKeyForSnippingEnabled";
constexpr uint32_t kFirstTakingBuild = 22000;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Lines split at "\n", each without a trailing "\r".
template <class F>
void for_each_line(std::string_view text, F f) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // On the last line nl is npos, and substr then takes all that is left.
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (f(line)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// An unsigned 32-bit decimal: an optional "+", then digits only, no overflow.
std::optional<uint32_t> read_u32(std::string_view w) {
  // from_chars does not accept a leading "+", so it is removed first.
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  if (w.empty()) return std::nullopt;
  for (char c : w)
    if (c < '0' || c > '9') return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  // Catches overflow: 4294967296 passes the digit check but does not fit.
  if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<bool> user_print_screen_setting(std::string_view out) {
  std::optional<bool> result;
  for_each_line(out, [&](std::string_view line) {
    if (line.find(kValueName) == std::string_view::npos) return false;
    std::string_view t = trim(line);
    // A line ending in "0x0", or in anything else, gives false, not nothing, so the build is not
    // asked.
    result = t.size() >= 3 && t.substr(t.size() - 3) == "0x1";
    return true;
  });
  return result;
}

bool build_takes_print_screen(std::string_view out) {
  std::optional<uint32_t> build;
  for_each_line(out, [&](std::string_view line) {
    std::string_view t = trim(line);
    if (t.empty()) return false;
    size_t cut = t.size();
    while (cut > 0 && !is_space(t[cut - 1])) --cut;
    // The last word is what follows the last space. A key path ending in "CurrentVersion" is no
    // number, so the scan goes on; "REG_SZ 22631" gives 22631, which is at least 22000.
    build = read_u32(t.substr(cut));
    return build.has_value();
  });
  return build && *build >= kFirstTakingBuild;
}

bool print_screen_taken_query(const RunTool& run) {
  std::optional<std::string> user =
      run({"reg", "query", "HKCU\\Control Panel\\Keyboard", "/v", std::string(kValueName)});
  // No output here means the tool did not start, so a second query is not tried.
  if (!user) return false;
  if (std::optional<bool> set = user_print_screen_setting(*user)) return *set;
  std::optional<std::string> build =
      run({"reg", "query", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "/v", "CurrentBuildNumber"});
  return build && build_takes_print_screen(*build);
}

std::optional<std::string> run_tool_captured(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the started program; the dup2 below gives it a copy
  // on stdout without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // argv must stay unchanged until the spawn, as args only points into its strings.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  // Reads until end of file, which can come only because the parent has closed its own write end.
  // Reading before waiting also keeps a tool with much output from blocking on a full pipe.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fds[0]);
  // The wait reaps the child. Its exit status is not looked at, so a tool that ran and failed
  // still answers with whatever it printed.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return out;
}

}  // namespace tb::commands
