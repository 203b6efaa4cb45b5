#include "app/setup.h"
#include "app/shell_adapter.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace tb;

namespace {

// Records the window calls; knows which windows exist.
struct FakeApp final : gtk::App {
  std::set<std::string> windows = {"main"};
  std::vector<std::string> calls;
  std::vector<gtk::ViewSpec> opened;
  std::string open_error;

  void emit_all(const std::string& e, const std::string& p) override { calls.push_back("emit_all " + e + " " + p); }
  void emit_to(const std::string& l, const std::string& e, const std::string& p) override {
    calls.push_back("emit_to " + l + " " + e + " " + p);
  }
  bool has_window(const std::string& l) override { return windows.count(l) > 0; }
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

TEST(Setup, WithoutSmallIconEveryStartShowsTheMainWindow) {
  FakeApp a;
  app::setup_app(a, app::default_setup_hooks());
  EXPECT_EQ(a.calls, (Calls{"show main", "focus main"}));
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
