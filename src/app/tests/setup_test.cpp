#include "app/resident.h"
#include "app/setup.h"
#include "app/shell_adapter.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace tb;

namespace {

// Records the window calls; knows which windows exist.
struct FakeApp final : gtk::App {
  std::set<std::string> windows = {"main"};
  std::set<std::string> shown;
  std::vector<std::string> calls;
  std::vector<gtk::ViewSpec> opened;
  std::string open_error;

  void emit_all(const std::string& e, const std::string& p) override { calls.push_back("emit_all " + e + " " + p); }
  void emit_to(const std::string& l, const std::string& e, const std::string& p) override {
    calls.push_back("emit_to " + l + " " + e + " " + p);
  }
  bool has_window(const std::string& l) override { return windows.count(l) > 0; }
  bool is_visible(const std::string& l) override { return shown.count(l) > 0; }
  bool page_answers(const std::string& l, int) override { return windows.count(l) > 0; }
  bool is_covered(const std::string&) override { return false; }
  void show(const std::string& l) override { calls.push_back("show " + l); }
  void hide(const std::string& l) override { calls.push_back("hide " + l); }
  void focus(const std::string& l) override { calls.push_back("focus " + l); }
  void unminimize(const std::string& l) override { calls.push_back("unminimize " + l); }
  void close(const std::string& l) override { calls.push_back("close " + l); }
  void set_rect(const std::string& l, const gtk::Rect& r) override {
    calls.push_back("rect " + l + " " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) +
                    "," + std::to_string(r.h));
  }
  bool unmap_now(const std::string& l) override {
    calls.push_back("unmap " + l);
    return windows.count(l) > 0;
  }
  std::optional<gtk::Rect> window_rect(const std::string&) override { return std::nullopt; }
  std::optional<int> scale_factor(const std::string& l) override {
    if (!windows.count(l)) return std::nullopt;
    return 2;
  }
  void keep_above(const std::string& l) override { calls.push_back("above " + l); }
  std::string open_window(const gtk::ViewSpec& s) override {
    if (!open_error.empty()) return open_error;
    opened.push_back(s);
    windows.insert(s.label);
    return {};
  }
  void eval(const std::string&, const std::string&) override {}
  std::string set_clipboard_rgba(uint32_t, uint32_t, const uint8_t*) override { return {}; }
  void cover(const std::string& l, gtk::Pixels p, gtk::Tint t) override {
    calls.push_back("cover " + l + " " + std::to_string(p.width) + "x" + std::to_string(p.height) + " " +
                    std::to_string(t.a));
  }
  void quit(int) override {}
};

using Calls = std::vector<std::string>;

// "[x]" or "[ ]": the small icon's check entry in a menu.
std::string mini_check(const gtk::MenuSpec& menu) {
  for (const gtk::MenuItemSpec& e : menu)
    if (e.id == "mini") return e.checked ? "[x]" : "[ ]";
  return "none";
}

// The window-system side of the resident pieces: its calls go into the app's list, in order.
struct FakeUi {
  explicit FakeUi(Calls& c, std::string tray_failure = {}) : calls(c), tray_error(std::move(tray_failure)) {}
  Calls& calls;
  std::string tray_error;
  std::function<void(int32_t, int32_t)> moved;
  std::function<void(const std::string&)> menu_handler;

  app::ResidentUi ui() {
    app::ResidentUi u;
    u.window_scale = [](gtk::App&, const std::string&) { return std::optional<double>(1.0); };
    u.shape_round = [this](gtk::App&, const std::string& l, int32_t d) {
      calls.push_back("round " + l + " " + std::to_string(d));
    };
    u.move_window = [this](gtk::App&, const std::string& l, int32_t x, int32_t y) {
      calls.push_back("move " + l + " " + std::to_string(x) + "," + std::to_string(y));
    };
    u.no_focus_on_map = [this](gtk::App&, const std::string& l) { calls.push_back("no focus " + l); };
    u.list_screens = [](gtk::App&) {
      gtk::Screens s;
      s.monitors = {{0, 0, 1920, 1080, 1.0}};
      s.primary = s.monitors[0];
      return s;
    };
    u.on_window_moves_ended = [this](gtk::App&, const std::string&, std::function<void(int32_t, int32_t)> f) {
      moved = std::move(f);
    };
    u.set_menu_handler = [this](std::function<void(const std::string&)> h) { menu_handler = std::move(h); };
    u.popup_menu = [this](gtk::App&, const std::string& l, const gtk::MenuSpec& m) {
      calls.push_back("popup " + l + " " + mini_check(m));
      return std::string();
    };
    u.create_tray = [this](gtk::App&, const gtk::TraySpec& s) {
      calls.push_back("tray " + s.id + " " + mini_check(s.menu));
      return tray_error;
    };
    u.set_tray_menu = [this](const std::string& id, const gtk::MenuSpec& m) {
      calls.push_back("tray menu " + id + " " + mini_check(m));
      return true;
    };
    return u;
  }
};

// A folder of its own for the small icon's settings file.
class ResidentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tb-resident-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path file() const { return dir_ / "mini.json"; }
  std::filesystem::path dir_;
};

}  // namespace

TEST(Setup, StartSmallRule) {
  struct Case {
    bool seen, start_small, shown, hidden;
  };
  const Case cases[] = {
      {false, true, true, false}, {true, true, true, true},    {true, true, false, false},
      {true, false, true, false}, {true, false, false, false}, {false, false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::main_starts_hidden(c.seen, c.start_small, c.shown), c.hidden) << c.seen << c.start_small << c.shown;
}

// The hooks the program runs with: its settings file, the small icon window and the tray icon.
TEST_F(ResidentTest, SetupShowsTheMainWindowUnlessTheSmallIconStandsInForIt) {
  using mini::MiniCfg;
  struct Case {
    const char* name;
    std::optional<MiniCfg> file;  // none: the first start
    bool icon_fails = false;
    Calls calls;
  };
  const Calls icon = {"no focus mini", "round mini 61", "move mini 100,345"};
  auto with = [](Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"first start",
       std::nullopt,
       false,
       {"no focus mini", "round mini 61", "move mini 1842,345", "show mini", "tray tamberlyn [x]", "show main",
        "focus main"}},
      {"later start, small and shown", MiniCfg{true, true, 100, 345, true}, false,
       with(icon, {"show mini", "tray tamberlyn [x]"})},
      {"the icon's window cannot be made",
       MiniCfg{true, true, 100, 345, true},
       true,
       {"tray tamberlyn [x]", "show main", "focus main"}},
      {"the icon is hidden", MiniCfg{false, true, 100, 345, true}, false,
       with(icon, {"tray tamberlyn [ ]", "show main", "focus main"})},
      {"not to start small", MiniCfg{true, false, 100, 345, true}, false,
       with(icon, {"show mini", "tray tamberlyn [x]", "show main", "focus main"})},
      {"never started before", MiniCfg{true, true, 100, 345, false}, false,
       with(icon, {"show mini", "tray tamberlyn [x]", "show main", "focus main"})},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_);
    mini::MiniStore store(file());
    if (c.file) store.save(*c.file);
    FakeApp a;
    if (c.icon_fails) a.open_error = "no window";
    FakeUi ui(a.calls, "no tray host");  // a tray that fails changes nothing else
    app::Resident r(
        store, [] {}, ui.ui());
    r.attach(a);
    app::setup_app(a, r.setup_hooks());
    EXPECT_EQ(a.calls, c.calls) << c.name;
    MiniCfg want = c.file.value_or(MiniCfg{});
    want.seen = true;  // the next start is not the first; nothing else changes
    EXPECT_EQ(store.load(), want) << c.name;
  }
}

TEST_F(ResidentTest, TheIconRemembersWhereItWasMoved) {
  mini::MiniStore store(file());
  FakeApp a;
  FakeUi ui(a.calls);
  app::Resident r(
      store, [] {}, ui.ui());
  r.attach(a);
  app::setup_app(a, r.setup_hooks());
  ASSERT_TRUE(ui.moved);
  ui.moved(-30, 700);
  // Written off the loop thread.
  const mini::MiniCfg want{true, true, -30, 700, true};
  for (int i = 0; i < 500 && !(store.load() == want); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(store.load(), want);
}

TEST_F(ResidentTest, MiniSetSavesShowsOrHidesTheIconAndTellsTheMenuAndThePages) {
  struct Case {
    const char* name;
    bool icon_exists;
    std::optional<bool> shown, start_small;
    Calls calls;
    const char* answer;
  };
  const Case cases[] = {
      {"start small only",
       true,
       std::nullopt,
       false,
       {},
       R"({"shown":true,"startSmall":false,"x":5,"y":6,"seen":true})"},
      {"hide",
       true,
       false,
       std::nullopt,
       {"hide mini", "tray menu tamberlyn [ ]", "emit_all mini-changed false"},
       R"({"shown":false,"startSmall":true,"x":5,"y":6,"seen":true})"},
      {"show and start small",
       true,
       true,
       true,
       {"show mini", "tray menu tamberlyn [x]", "emit_all mini-changed true"},
       R"({"shown":true,"startSmall":true,"x":5,"y":6,"seen":true})"},
      {"hide without the icon's window",
       false,
       false,
       std::nullopt,
       {"tray menu tamberlyn [ ]", "emit_all mini-changed false"},
       R"({"shown":false,"startSmall":true,"x":5,"y":6,"seen":true})"},
      {"nothing", true, std::nullopt, std::nullopt, {}, R"({"shown":true,"startSmall":true,"x":5,"y":6,"seen":true})"},
  };
  for (const Case& c : cases) {
    mini::MiniStore store(file());
    store.save({true, true, 5, 6, true});
    FakeApp a;
    if (c.icon_exists) a.windows.insert("mini");
    FakeUi ui(a.calls);
    app::Resident r(
        store, [] {}, ui.ui());
    r.attach(a);
    EXPECT_EQ(r.mini_set(c.shown, c.start_small), ipc::Reply::json(c.answer)) << c.name;
    EXPECT_EQ(a.calls, c.calls) << c.name;
    EXPECT_EQ(mini::mini_cfg_to_json(store.load()), c.answer) << c.name;
  }
}

TEST_F(ResidentTest, BeforeTheLoopRunsMiniSetOnlySaves) {
  mini::MiniStore store(file());
  FakeApp a;
  a.windows.insert("mini");
  FakeUi ui(a.calls);
  app::Resident r(
      store, [] {}, ui.ui());
  EXPECT_EQ(r.mini_set(false, std::nullopt).text,
            R"({"shown":false,"startSmall":true,"x":null,"y":null,"seen":false})");
  EXPECT_TRUE(a.calls.empty());
  EXPECT_FALSE(store.load().shown);
}

TEST_F(ResidentTest, TheMenuEntryTogglesTheIconFromItsSavedState) {
  mini::MiniStore store(file());
  store.save({true, true, 5, 6, true});
  FakeApp a;
  a.windows.insert("mini");
  FakeUi ui(a.calls);
  app::Resident r(
      store, [] {}, ui.ui());
  r.attach(a);
  ASSERT_TRUE(ui.menu_handler);
  ui.menu_handler("mini");
  store.update([](mini::MiniCfg& c) { c.shown = true; });  // shown again from elsewhere (the icon's own menu)
  ui.menu_handler("mini");
  EXPECT_EQ(a.calls, (Calls{"hide mini", "tray menu tamberlyn [ ]", "emit_all mini-changed false", "hide mini",
                            "tray menu tamberlyn [ ]", "emit_all mini-changed false"}));
  EXPECT_FALSE(store.load().shown);
}

TEST(Setup, HooksRunInOrderAndFailuresAreWrittenNotFatal) {
  FakeApp a;
  std::vector<std::string> order;
  app::MiniStart saved;
  app::SetupHooks h;
  h.load_mini = [&] {
    order.push_back("load");
    return app::MiniStart{true, true, true};
  };
  h.save_mini = [&](const app::MiniStart& m) {
    order.push_back("save");
    saved = m;
  };
  h.create_mini = [&](gtk::App& app) {
    order.push_back("mini");
    static_cast<FakeApp&>(app).windows.insert("mini");
    return std::string();
  };
  h.create_tray = [&](gtk::App&) {
    order.push_back("tray");
    return std::string("no tray host");
  };
  app::setup_app(a, h);
  EXPECT_EQ(order, (std::vector<std::string>{"load", "save", "mini", "tray"}));
  EXPECT_TRUE(saved.seen);
  EXPECT_TRUE(a.calls.empty());  // seen, startSmall and shown: only the small icon appears

  FakeApp b;  // the small icon failed to build: the main window shows after all
  h.create_mini = [](gtk::App&) { return std::string("no window"); };
  app::setup_app(b, h);
  EXPECT_EQ(b.calls, (Calls{"show main", "focus main"}));
}

TEST(Setup, MainCloseHidesAndTellsThePages) {
  FakeApp a;
  app::on_main_close_requested(a);
  EXPECT_EQ(a.calls, (Calls{"hide main", "emit_all main-hidden null"}));
}

TEST(ShellAdapter, ViewWindowsShareOneCounterFromZero) {
  FakeApp a;
  state::AppState state;
  app::ShellAdapter s(state, nullptr);
  EXPECT_EQ(s.open_view_window("overlay", "x").error, "the application is not running");
  s.attach(a);
  auto w0 = s.open_view_window("overlay", "Tamberlyn selection");
  auto w1 = s.open_view_window("bar", "Tamberlyn scrolling capture");
  EXPECT_EQ(w0.label, "overlay-0");  // kinds share the counter
  EXPECT_EQ(w1.label, "bar-1");
  ASSERT_EQ(a.opened.size(), 2u);
  const gtk::ViewSpec& v = a.opened[0];
  EXPECT_EQ(v.init_script, "window.__ZEPHRAN_VIEW = 'overlay';");
  EXPECT_EQ(v.title, "Tamberlyn selection");
  EXPECT_FALSE(v.decorations || v.resizable || v.shadow || v.visible || v.transparent);
  EXPECT_TRUE(v.always_on_top && v.skip_taskbar);
  EXPECT_FALSE(v.size.has_value());  // the caller places and sizes it

  a.open_error = "cannot create window";
  EXPECT_EQ(s.open_view_window("bar", "t").error, "cannot create window");
  EXPECT_NE(s.open_view_window("bar'; alert(1); '", "t").error, "");  // never reaches a script
}

TEST(ShellAdapter, RestoreWindows) {
  struct Case {
    bool mini_exists;
    bool shown;
    Calls calls;
  };
  const Case cases[] = {
      {false, true, {"unminimize main", "show main", "focus main"}},
      {true, true, {"show mini", "unminimize main", "show main", "focus main"}},
      {true, false, {"unminimize main", "show main", "focus main"}},
  };
  for (const Case& c : cases) {
    FakeApp a;
    if (c.mini_exists) a.windows.insert("mini");
    state::AppState state;
    bool shown = c.shown;
    app::ShellAdapter s(state, [shown] { return app::MiniStart{shown, true, true}; });
    s.attach(a);
    s.restore_windows();
    EXPECT_EQ(a.calls, c.calls);
  }
}

TEST(ShellAdapter, HidingTheSmallIconIgnoresItsSettings) {
  FakeApp a;
  a.windows.insert("mini");
  state::AppState state;
  app::ShellAdapter s(state, [] { return app::MiniStart{true, true, true}; });
  s.attach(a);
  s.set_mini_visible(false);
  EXPECT_EQ(a.calls, (Calls{"hide mini"}));
}

TEST(ShellAdapter, WindowCallsPassThrough) {
  FakeApp a;
  state::AppState state;
  app::ShellAdapter s(state, nullptr);
  s.emit_all("library-changed", "null");  // not attached yet: skipped
  s.attach(a);
  s.emit_to("bar-3", "scroll-progress", "{\"n\":1}");
  s.set_window_rect("overlay-0", state::Rect{-10, 0, 1920, 1080});
  s.cover_window("overlay-0", nullptr, ipc::Tint{4, 8, 16, 115});  // no picture: nothing to show
  s.cover_window("overlay-0", std::make_shared<const stitch2d::Picture>(stitch2d::Picture::white(3, 2)),
                 ipc::Tint{4, 8, 16, 115});
  s.close_window("overlay-0");
  EXPECT_EQ(a.calls, (Calls{"emit_to bar-3 scroll-progress {\"n\":1}", "rect overlay-0 -10,0,1920,1080",
                            "cover overlay-0 3x2 115", "close overlay-0"}));
}

TEST(ShellAdapter, ClosingTheMainWindowOnlyHidesIt) {
  FakeApp a;
  state::AppState state;
  app::ShellAdapter s(state, nullptr);
  s.attach(a);
  s.close_window("main");  // whichever page asks: overlay_done sent from the main window
  EXPECT_EQ(a.calls, (Calls{"hide main", "emit_all main-hidden null"}));
}

// A cancelled capture brings back what it took away, and nothing more; a capture with a
// picture or an error shows the main window, which has something to show.
TEST(ShellAdapter, ACancelledCaptureBringsBackOnlyTheWindowsThatWereShown) {
  struct Case {
    const char* what;
    std::set<std::string> shown;
    Calls after_cancel;
  };
  const Calls kBoth = {"show mini", "unminimize main", "show main", "focus main"};
  const Case cases[] = {
      {"both shown", {"main", "mini"}, kBoth},
      {"main window closed", {"mini"}, {"show mini"}},
      {"small icon off", {"main"}, {"unminimize main", "show main", "focus main"}},
      {"neither", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApp a;
    a.windows.insert("mini");
    a.shown = c.shown;
    state::AppState state;
    app::ShellAdapter s(state, [] { return app::MiniStart{true, true, true}; });
    s.attach(a);
    s.hide_for_capture();
    EXPECT_EQ(a.calls, (Calls{"hide mini", "hide main"}));
    a.calls.clear();
    s.restore_after_cancel();
    EXPECT_EQ(a.calls, c.after_cancel);
    // What was shown is told once: a later cancel without a capture restores as the tray does.
    a.calls.clear();
    s.restore_after_cancel();
    EXPECT_EQ(a.calls, kBoth);
  }
  FakeApp a;
  a.windows.insert("mini");
  state::AppState state;
  app::ShellAdapter s(state, [] { return app::MiniStart{true, true, true}; });
  s.attach(a);
  s.hide_for_capture();  // nothing shown: the main window was closed
  a.calls.clear();
  s.restore_windows();  // a picture arrived
  s.restore_after_cancel();
  EXPECT_EQ(a.calls, (Calls{"show mini", "unminimize main", "show main", "focus main", "show mini", "unminimize main",
                            "show main", "focus main"}));
}
