/*
 * Checks the settings text, the file store and the tray menu. The parsing and menu action tests
 * run tables of cases through one function each and print the case's name or id on failure. The
 * store tests work on real files in a temporary folder and look at the raw bytes as well as at
 * what the store returns, so that the written form and the replacing of the file are tested apart
 * from the parser. One test runs three threads against the same file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mini/mini_cfg.h"
#include "mini/tray_menu.h"

namespace tb::mini {
namespace {

// Shown and starting small, with no position and not yet seen; the parser must return exactly this
// for refused text.
const MiniCfg kDefaults{};

struct ParseCase {
  const char* name;
  const char* text;
  MiniCfg want;
};

// The refused cases that hold settings use false where the default is true, so a reader that kept
// some values before giving up would not equal kDefaults and the case would fail.
TEST(MiniCfg, ReadsTheAcceptedFormsAndFallsBackWhole) {
  // The wanted records list shown, start_small, x, y and seen in that order, and {} for a
  // coordinate means none. The integer cases sit on the limits: -2147483648 is accepted, while
  // 2147483648 is one too many.
  const ParseCase cases[] = {
      {"written form",
       "{\n  \"shown\": false,\n  \"startSmall\": true,\n  \"x\": -5,\n  \"y\": 345,\n  \"seen\": true\n}",
       {false, true, -5, 345, true}},
      {"any key order, seen absent",
       R"({"y":null,"startSmall":false,"shown":true,"x":7})",
       {true, false, 7, std::nullopt, false}},
      {"other keys skipped",
       R"({"shown":false,"startSmall":false,"extra":{"a":[1,2]}})",
       {false, false, {}, {}, false}},
      {"trailing white space", "{\"shown\":false,\"startSmall\":true} \t\r\n", {false, true, {}, {}, false}},
      {"array of four", "[false,false,1,2]", {false, false, 1, 2, false}},
      {"array of five", "[true,false,null,-2147483648,true]", {true, false, {}, INT32_MIN, true}},
      {"only shown: required startSmall missing", R"({"shown":false})", kDefaults},
      {"shown twice", R"({"shown":false,"startSmall":false,"shown":false})", kDefaults},
      {"x out of i32", R"({"shown":false,"startSmall":false,"x":2147483648})", kDefaults},
      {"x a fraction", R"({"shown":false,"startSmall":false,"x":1.5})", kDefaults},
      {"shown not a boolean", R"({"shown":0,"startSmall":false})", kDefaults},
      {"seen null", R"({"shown":false,"startSmall":false,"seen":null})", kDefaults},
      {"array of three", "[false,false,1]", kDefaults},
      {"array of six", "[false,false,1,2,true,true]", kDefaults},
      {"trailing characters", R"({"shown":false,"startSmall":false} x)", kDefaults},
      {"cut file", "{\n  \"shown\": false,\n  \"startSm", kDefaults},
      {"not UTF-8", "{\"shown\":false,\"startSmall\":false,\"k\":\"\xff\"}", kDefaults},
      {"empty", "", kDefaults},
      {"a number", "5", kDefaults},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(parse_mini_cfg(c.text), c.want) << c.name;
}

TEST(MiniCfg, WrittenAndCompactForms) {
  MiniCfg c{true, false, -30, std::nullopt, true};
  EXPECT_EQ(mini_cfg_file_text(c),
            "{\n  \"shown\": true,\n  \"startSmall\": false,\n  \"x\": -30,\n  \"y\": null,\n  \"seen\": true\n}");
  EXPECT_EQ(mini_cfg_to_json(c), R"({"shown":true,"startSmall":false,"x":-30,"y":null,"seen":true})");
  // Reading the written text back must give an equal record, including the negative x and the null
  // y.
  EXPECT_EQ(parse_mini_cfg(mini_cfg_file_text(c)), c);
}

class MiniStoreTest : public ::testing::Test {
 protected:
  // The process id and the test name keep parallel runs apart, and a folder left by an earlier run
  // is removed first. The folder is not created here, so the store has to do that itself.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tb-mini-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Reads past the store and its mutex, in binary so that the bytes are compared unchanged. A
  // missing file gives an empty string.
  std::string file_text() {
    std::ifstream f(dir_ / "cfg" / "mini.json", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::filesystem::path dir_;
};

TEST_F(MiniStoreTest, CreatesTheFolderAndWritesTheExactBytes) {
  MiniStore store(dir_ / "cfg" / "mini.json");
  EXPECT_EQ(store.load(), kDefaults);
  store.update([](MiniCfg& c) { c.seen = true; });
  EXPECT_EQ(file_text(),
            "{\n  \"shown\": true,\n  \"startSmall\": true,\n  \"x\": null,\n  \"y\": null,\n  \"seen\": true\n}");
  EXPECT_EQ(mini_cfg_to_json(store.load()), R"({"shown":true,"startSmall":true,"x":null,"y":null,"seen":true})");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cfg" / "mini.json.tmp"));
}

TEST_F(MiniStoreTest, WithoutAPathReadsDefaultsAndWritesNothing) {
  MiniStore store(std::nullopt);
  // The change is visible in the returned record only; the load that follows still finds the
  // defaults.
  EXPECT_EQ(store.update([](MiniCfg& c) { c.shown = false; }).shown, false);
  EXPECT_EQ(store.load(), kDefaults);
}

// Moves arrive on one thread while the settings change on another: no reader may see a cut file
// (it would read as the defaults), and no change may undo another.
TEST_F(MiniStoreTest, ConcurrentChangesNeitherCutNorLose) {
  MiniStore store(dir_ / "cfg" / "mini.json");
  // Saved before the threads start, so the file exists for the reader. With shown and start_small
  // false, and no thread changing them, the defaults can only come from text that failed to parse.
  store.save({false, false, 0, 0, true});
  std::atomic<bool> bad_read = false;
  std::thread mover([&] {
    for (int i = 1; i <= 300; ++i)
      store.update([i](MiniCfg& c) {
        c.x = i;
        c.y = -i;
      });
  });
  std::thread toggler([&] {
    // An even number of flips brings seen back to true, so a single lost flip would leave it
    // false.
    for (int i = 0; i < 300; ++i) store.update([](MiniCfg& c) { c.seen = !c.seen; });
  });
  // file_text takes no lock, so this thread relies only on the file being replaced in one step; an
  // empty or cut file would parse as the defaults and set bad_read.
  std::thread reader([&] {
    for (int i = 0; i < 300; ++i)
      if (parse_mini_cfg(file_text()) == kDefaults) bad_read = true;
  });
  mover.join();
  toggler.join();
  reader.join();
  EXPECT_FALSE(bad_read);
  // The last move has i = 300, hence 300 and -300.
  EXPECT_EQ(store.load(), (MiniCfg{false, false, 300, -300, true}));
}

TEST(TrayMenu, EntriesInOrderWithTheTick) {
  using K = MenuEntry::Kind;
  Menu m = build_tray_menu(MiniCfg{false, true, {}, {}, true});
  const Menu want = {
      {K::Item, "open", "Open Tamberlyn", false},
      {K::Separator, "", "", false},
      {K::Item, "cap:region", "Region Or Window", false},
      {K::Item, "cap:scroll", "Scrolling Page", false},
      {K::Item, "cap:grids", "Scrolling Grids", false},
      {K::Item, "cap:full", "Full Screen", false},
      {K::Separator, "", "", false},
      {K::Check, "mini", "Show The Small Icon", false},
      {K::Item, "quit", "Quit Tamberlyn", false},
  };
  EXPECT_EQ(m, want);
  // Entry 7 is the check item, counting both separators from 0; its tick follows shown, which is
  // true by default and false in the menu above.
  EXPECT_TRUE(build_tray_menu(MiniCfg{}).at(7).checked);
}

TEST(TrayMenu, Actions) {
  using K = MenuAction::Kind;
  // The colon decides: "cap:" is a capture with an empty argument, while "cap" gives the default
  // action. "Quit" shows that ids are case-sensitive.
  const std::pair<const char*, MenuAction> cases[] = {
      {"open", {K::Open, ""}},
      {"quit", {K::Quit, ""}},
      {"mini", {K::ToggleMini, ""}},
      {"cap:scroll", {K::Capture, "scroll"}},
      {"cap:", {K::Capture, ""}},
      {"cap", {}},
      {"", {}},
      {"other", {}},
      {"Quit", {}},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(tray_menu_action(id), want) << id;
}

}  // namespace
}  // namespace tb::mini
