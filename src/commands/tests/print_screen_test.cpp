/*
 * Checks how the Print Screen query reaches its answer from the text of up to two runs of the reg
 * tool. Most tests pass in a fake runner that returns prepared output and counts or records the
 * runs, so no registry is needed. The last one uses the real runner to show how a missing program
 * and captured output come back.
 */
#include <gtest/gtest.h>

#include "commands/print_screen.h"

namespace tb::commands {
namespace {

std::string user_out(const char* value) {
  return std::string(
             "\r\nHKEY_CURRENT_USER\\Control Panel\\Keyboard\r\n    PrintScreenKeyForSnippingEnabled    REG_DWORD   "
             " ") +
         value + "\r\n\r\n";
}
std::string build_out(const char* build) {
  return std::string(
             "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\r\n    CurrentBuildNumber    "
             "REG_SZ    ") +
         build + "\r\n\r\n";
}

struct QueryCase {
  const char* name;
  std::optional<std::string> user;   // first run's output; nothing: the tool cannot start
  std::optional<std::string> build;  // second run's output
  bool want;
  // A count of 1 means the first run settled the matter or could not start; 2 means the user value
  // was absent and the build was asked for.
  int runs;
};

TEST(PrintScreen, Query) {
  const std::string no_value = "";
  const QueryCase cases[] = {
      {"user value 1 wins over an old build", user_out("0x1"), build_out("19045"), true, 1},
      {"user value 0 wins over a new build", user_out("0x0"), build_out("22631"), false, 1},
      {"absent, build 22000", no_value, build_out("22000"), true, 2},
      {"absent, build 21999", no_value, build_out("21999"), false, 2},
      {"absent, build with a plus", no_value, build_out("+22631"), true, 2},
      {"absent, no number in the second output", no_value, std::string("ERROR: not found\n"), false, 2},
      {"absent, second run cannot start", no_value, std::nullopt, false, 2},
      {"the tool is missing", std::nullopt, std::nullopt, false, 1},
      {"only the first naming line counts",
       "PrintScreenKeyForSnippingEnabled 0x0\nPrintScreenKeyForSnippingEnabled 0x1\n", build_out("22000"), false, 1},
  };
  for (const QueryCase& c : cases) {
    int runs = 0;
    // The first run gets the user output and a later one the build output. Counting them catches a
    // second run that was not needed, even when the answer is right.
    RunTool run = [&](const std::vector<std::string>& argv) -> std::optional<std::string> {
      EXPECT_EQ(argv.at(0), "reg");
      return ++runs == 1 ? c.user : c.build;
    };
    EXPECT_EQ(print_screen_taken_query(run), c.want) << c.name;
    EXPECT_EQ(runs, c.runs) << c.name;
  }
}

// The limit is 22000, and the number must be a whole word: 22000x and -22000 do not count.
// 4294967295, the largest 32-bit unsigned value, is still a number; one more is not.
TEST(PrintScreen, BuildNumberWords) {
  const std::pair<const char*, bool> cases[] = {
      {"\n\n   \nCurrentBuildNumber REG_SZ 22000", true},
      {"a line without a number\n4294967295\n", true},
      {"4294967296\n21999\n", false},  // overflow is no number; the next line decides
      {"CurrentBuildNumber REG_SZ 22000x\n", false},
      {"CurrentBuildNumber REG_SZ -22000\n", false},
      {"", false},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(build_takes_print_screen(out), want) << out;
}

TEST(PrintScreen, ArgumentsOfTheTwoRuns) {
  std::vector<std::vector<std::string>> seen;
  print_screen_taken_query([&](const std::vector<std::string>& argv) -> std::optional<std::string> {
    seen.push_back(argv);
    // Empty output holds no user value, so the query goes on to its second run and both argument
    // lists are seen.
    return std::string();
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"reg", "query", "HKCU\\Control Panel\\Keyboard", "/v",
                                               "PrintScreenKeyForSnippingEnabled"}));
  EXPECT_EQ(seen[1], (std::vector<std::string>{"reg", "query", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                               "/v", "CurrentBuildNumber"}));
}

TEST(PrintScreen, OnThisSystemTheToolIsMissing) {
  EXPECT_FALSE(run_tool_captured({"tamberlyn-no-such-tool-here"}));
  // The program receives a backslash and an n; printf itself turns them into the newline that is
  // captured.
  EXPECT_EQ(run_tool_captured({"printf", "a\\nb"}), std::optional<std::string>("a\nb"));
  // Relies on the test system having no reg tool.
  EXPECT_FALSE(print_screen_taken_query(run_tool_captured));
}

}  // namespace
}  // namespace tb::commands
