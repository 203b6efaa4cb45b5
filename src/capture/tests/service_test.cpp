// The capture service on the simulated screen with a shell that records what it is asked.
#include "capture/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "capture/bar.h"
#include "platform/sim/sim_platform.h"
#include "scroll/mosaic.h"
#include "scroll/worker.h"

namespace tb::capture {
namespace {

using platform::sim::SimConfig;
using platform::sim::SimPlatform;
using namespace std::chrono_literals;

constexpr uint8_t kBarColour[4] = {255, 0, 255, 255};

bool has_bar_pixel(const stitch2d::Picture& p) {
  for (size_t i = 0; i + 4 <= p.bytes.size(); i += 4)
    if (std::memcmp(&p.bytes[i], kBarColour, 4) == 0) return true;
  return false;
}

// The simulated screen with the bar window painted over it while it is shown. Like an X
// screen without a compositor, the bar's pixels stay for a few grabs after it has left.
class BarScreen : public SimPlatform {
 public:
  using SimPlatform::SimPlatform;
  std::mutex m;
  bool bar_shown = false;
  int stale = 0;
  Rect bar;

 protected:
  platform::GrabError grab_impl(Rect area, uint8_t* dst, size_t stride) override {
    const platform::GrabError e = SimPlatform::grab_impl(area, dst, stride);
    std::lock_guard l(m);
    if (!bar_shown && stale == 0) return e;
    if (!bar_shown) --stale;
    for (int32_t y = std::max(area.y, bar.y); y < std::min<int64_t>(area.bottom(), bar.bottom()); ++y)
      for (int32_t x = std::max(area.x, bar.x); x < std::min<int64_t>(area.right(), bar.right()); ++x)
        std::memcpy(dst + size_t(y - area.y) * stride + size_t(x - area.x) * 4, kBarColour, 4);
    return e;
  }
};

// A screen that holds grabs "in the display server": a hold keeps a copy of that moment
// until it is dropped.
class HeldScreen : public BarScreen {
 public:
  using BarScreen::BarScreen;
  std::map<uint64_t, stitch2d::Picture> kept;
  int drops = 0;
  bool tints = false;  // makes a tinted copy, its id the grab's + kShown
  static constexpr uint64_t kShown = 1000;
  std::vector<std::string> shows;
  std::function<void()> after_hold;

 protected:
  HeldIds hold_impl(Rect a, platform::Tint t) override {
    std::vector<uint8_t> px(size_t(a.w) * size_t(a.h) * 4);
    if (grab_impl(a, px.data(), size_t(a.w) * 4) != platform::GrabError::Ok) return {};
    HeldIds ids;
    {
      std::lock_guard l(m);
      kept[++next_] = stitch2d::Picture::make(uint32_t(a.w), uint32_t(a.h), std::move(px));
      ids = {next_, tints && t.a ? next_ + kShown : 0};
    }
    if (after_hold) after_hold();
    return ids;
  }
  bool show_held_impl(uint64_t shown, uint64_t window, Point at) override {
    std::lock_guard l(m);
    shows.push_back(std::to_string(shown) + " in " + std::to_string(window) + " at " + std::to_string(at.x) + "," +
                    std::to_string(at.y));
    return true;
  }
  platform::GrabError read_held_impl(uint64_t id, Rect size, uint8_t* dst, size_t stride) override {
    std::lock_guard l(m);
    const auto it = kept.find(id);
    if (it == kept.end() || it->second.w != uint32_t(size.w) || it->second.h != uint32_t(size.h))
      return platform::GrabError::CopyFailed;
    for (uint32_t y = 0; y < it->second.h; ++y) std::memcpy(dst + y * stride, it->second.row(y), size_t(size.w) * 4);
    return platform::GrabError::Ok;
  }
  void drop_held_impl(uint64_t id) override {
    std::lock_guard l(m);
    kept.erase(id);
    ++drops;
  }

 private:
  uint64_t next_ = 0;
};

struct TestShell : ipc::Shell {
  explicit TestShell(BarScreen& s) : screen(s) {}
  BarScreen& screen;
  std::mutex m;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> events;
  std::set<std::string> windows{"main"};
  int next_view = 0;
  std::string open_error;

  void record(std::string s) {
    std::lock_guard l(m);
    calls.push_back(std::move(s));
  }
  void emit_all(std::string_view e, const std::string& p) override {
    std::lock_guard l(m);
    events.emplace_back(std::string(e), p);
  }
  std::vector<std::pair<std::string, std::string>> targeted;  // "<label> <event>", payload
  std::vector<std::string> notes;
  void emit_to(std::string_view label, std::string_view e, const std::string& p) override {
    std::lock_guard l(m);
    targeted.emplace_back(std::string(label) + " " + std::string(e), p);
  }
  void notify(const std::string& text) override {
    std::lock_guard l(m);
    notes.push_back(text);
  }
  void close_window(const std::string& label) override {
    record("close " + label);
    std::lock_guard l(m);
    windows.erase(label);
    if (label.rfind("bar-", 0) == 0) {
      std::lock_guard s(screen.m);
      screen.bar_shown = false;
    }
  }
  void set_window_rect(const std::string& label, const state::Rect& r) override {
    record("place " + label + " " + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.w) + "," +
           std::to_string(r.h));
    if (label.rfind("bar-", 0) == 0) {  // the bar view shows its window once placed
      std::lock_guard s(screen.m);
      screen.bar = {r.x, r.y, r.w, r.h};
      screen.bar_shown = true;
    }
  }
  void exclude_from_capture(const std::string&) override {}
  void hide_window(const std::string& label) override { record("hide " + label); }
  void show_window(const std::string& label) override {
    std::lock_guard s(screen.m);
    screen.bar_shown = true;
    shows++;
    (void)label;
  }
  bool unmap_now(const std::string&) override {
    std::lock_guard s(screen.m);
    if (!screen.bar_shown) return false;
    screen.bar_shown = false;
    screen.stale = 2;
    unmaps++;
    return true;
  }
  std::optional<state::Rect> window_rect(const std::string& label) override {
    if (label.rfind("bar-", 0) != 0) return std::nullopt;
    std::lock_guard s(screen.m);
    return state::Rect{screen.bar.x, screen.bar.y, screen.bar.w, screen.bar.h};
  }
  bool has_window(const std::string& label) override {
    std::lock_guard l(m);
    return windows.count(label) > 0;
  }
  std::atomic<bool> pages_answer{true};
  bool page_answers(const std::string& label, std::chrono::milliseconds) override {
    return has_window(label) && pages_answer;
  }
  std::atomic<bool> pages_stay_covered{false};
  bool is_covered(const std::string& label) override { return has_window(label) && pages_stay_covered; }
  std::optional<double> scale_factor(const std::string&) override { return std::nullopt; }
  void restore_windows() override { record("restore"); }
  void restore_after_cancel() override { record("restore after cancel"); }
  void set_mini_visible(bool v) override { record(v ? "mini show" : "mini hide"); }
  ViewWindow open_view_window(const std::string& kind, const std::string& title) override {
    record("open " + kind + " " + title);
    if (!open_error.empty()) return {"", open_error};
    std::lock_guard l(m);
    std::string label = kind + "-" + std::to_string(next_view++);
    windows.insert(label);
    return {label, ""};
  }
  void cover_window(const std::string& label, const stitch2d::PictureRef& p, ipc::Tint t) override {
    record("cover " + label + " " + (p ? std::to_string(p->w) + "x" + std::to_string(p->h) : "none") + " " +
           std::to_string(t.r) + "," + std::to_string(t.g) + "," + std::to_string(t.b) + "," + std::to_string(t.a));
    std::lock_guard l(m);
    cover = p;
  }
  bool takes_held = false;
  std::optional<uint64_t> staged;  // the overlay's window id
  std::function<void()> release_held;
  std::optional<uint64_t> staged_window(const std::string&) override { return staged; }
  bool cover_window_held(const std::string& label, ipc::ServerPicture p, ipc::Tint t,
                         std::function<void()> released) override {
    record("cover held " + label + " " + std::to_string(p.id) + " " + std::to_string(p.w) + "x" + std::to_string(p.h) +
           " " + std::to_string(t.r) + "," + std::to_string(t.g) + "," + std::to_string(t.b) + "," +
           std::to_string(t.a));
    if (!takes_held) return false;
    std::lock_guard l(m);
    release_held = std::move(released);
    return true;
  }
  std::optional<std::filesystem::path> known_folder(ipc::KnownFolder) override { return std::nullopt; }
  std::string set_clipboard_image(const stitch2d::Picture&) override { return ""; }
  void open_keyboard_settings() override {}
  ipc::Reply mini_get() override { return ipc::Reply::null(); }
  ipc::Reply mini_set(std::optional<bool>, std::optional<bool>) override { return ipc::Reply::null(); }
  ipc::Reply mini_menu(const std::string&) override { return ipc::Reply::null(); }

  std::atomic<int> unmaps{0}, shows{0};
  stitch2d::PictureRef cover;
  std::vector<std::string> names() {
    std::lock_guard l(m);
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.first);
    return out;
  }
};

// Every frame a run pushes is checked for the bar's pixels.
class CheckedMosaic : public scroll::Mosaic {
 public:
  CheckedMosaic(std::unique_ptr<scroll::Mosaic> inner, std::atomic<int>& frames, std::atomic<int>& with_bar)
      : inner_(std::move(inner)), frames_(frames), with_bar_(with_bar) {}
  scroll::Outcome push(stitch2d::Picture f, uint8_t dir) override { return inner_->push(check(std::move(f)), dir); }
  scroll::Outcome push_buffered(stitch2d::Picture f) override { return inner_->push_buffered(check(std::move(f))); }
  void flush() override { inner_->flush(); }
  void pop_last() override { inner_->pop_last(); }
  void drop_pending() override { inner_->drop_pending(); }
  size_t tile_count() const override { return inner_->tile_count(); }
  scroll::TileBox tile(size_t i) const override { return inner_->tile(i); }
  float last_err() const override { return inner_->last_err(); }
  scroll::Composed compose() const override { return inner_->compose(); }

 private:
  stitch2d::Picture check(stitch2d::Picture f) {
    ++frames_;
    if (has_bar_pixel(f)) ++with_bar_;
    return f;
  }
  std::unique_ptr<scroll::Mosaic> inner_;
  std::atomic<int>& frames_;
  std::atomic<int>& with_bar_;
};

struct ServiceTest : ::testing::Test {
  SimConfig config() {
    SimConfig c;
    c.screen_w = 400;
    c.screen_h = 300;
    c.document = platform::sim::make_test_page(400, 900, 3);
    c.viewport = {0, 0, 400, 300};
    return c;
  }
  std::unique_ptr<BarScreen> screen = std::make_unique<BarScreen>(config());
  TestShell shell{*screen};
  std::atomic<int> frames{0}, frames_with_bar{0};
  std::mutex made_m;
  std::vector<scroll::StitchSettings> made;  // the settings of every stitcher asked for
  std::unique_ptr<ScreenCapture> capture = std::make_unique<ScreenCapture>(
      *screen, [this](const scroll::StitchSettings& st) -> std::unique_ptr<scroll::Mosaic> {
        {
          std::lock_guard l(made_m);
          made.push_back(st);
        }
        return std::make_unique<CheckedMosaic>(scroll::make_stitcher(st), frames, frames_with_bar);
      });
  state::AppState state;
  ipc::Services services{capture.get(), nullptr, nullptr, nullptr};
  ipc::Env env = ipc::make_env(state, shell, services);

  // No page runs here to take input: the screen shows without waiting for one.
  void SetUp() override { capture->set_overlay_watch({1000ms, 8000ms, 20000ms, 1ms}); }
  void TearDown() override {
    EXPECT_TRUE(capture->wait_idle(60s));
    capture.reset();  // its overlay watchers end before the state they look at
  }
  void idle() { ASSERT_TRUE(capture->wait_idle(60s)); }
  bool session_waits() {
    return state.capture.with([](std::optional<state::CaptureSession>& s) { return s.has_value(); });
  }
  stitch2d::PictureRef result(uint32_t id) {
    return state.results.with([&](state::ResultMap& m) { return m.count(id) ? m[id] : nullptr; });
  }
  std::string first_event(const std::string& name) {
    std::lock_guard l(shell.m);
    for (const auto& e : shell.events)
      if (e.first == name) return e.second;
    return "(none)";
  }
  std::string last_event(const std::string& name) {
    std::lock_guard l(shell.m);
    for (auto it = shell.events.rbegin(); it != shell.events.rend(); ++it)
      if (it->first == name) return it->second;
    return "(none)";
  }
};

TEST_F(ServiceTest, AllAndFullFinishAtOnce) {
  EXPECT_EQ(capture->start_capture(env, "all", 3000, std::nullopt), "");
  idle();
  EXPECT_GE(screen->state().slept, 3280ms);
  EXPECT_EQ(last_event("capture-ready"), "{\"id\":1,\"w\":400,\"h\":300,\"source\":\"all\"}");
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"mini hide", "hide main", "restore"}));
  EXPECT_FALSE(session_waits());

  EXPECT_EQ(capture->start_capture(env, "full", std::nullopt, std::nullopt), "");
  idle();
  EXPECT_EQ(last_event("capture-ready"), "{\"id\":2,\"w\":400,\"h\":300,\"source\":\"full\"}");
  ASSERT_TRUE(result(2));
  EXPECT_EQ(result(2)->bytes, screen->grab_rect({0, 0, 400, 300}).picture.bytes);
}

// Where the screen can be held in the display server, the overlay's window shows it from
// there: its tinted copy at once in the waiting window, the shell's cover when its loop gets
// to it. The session has the pixels of the hold's moment, and the held grab goes once both
// the shell and the capture are done with it.
TEST_F(ServiceTest, AHeldGrabIsShownFromTheDisplayServerOrHandedOverAsAPicture) {
  struct Case {
    const char* name;
    bool tints, shell_takes;
    std::optional<uint64_t> staged;
    std::vector<std::string> covers, shows;
  };
  const std::vector<Case> cases = {
      {"tinted copy shown at once",
       true,
       true,
       77,
       {"cover held overlay-0 1001 400x300 0,0,0,0"},
       {"1001 in 77 at 0,0"}},
      {"no window id yet: the cover alone",
       true,
       true,
       std::nullopt,
       {"cover held overlay-0 1001 400x300 0,0,0,0"},
       {}},
      {"no tinted copy: the shell dims", false, true, 77, {"cover held overlay-0 1 400x300 4,8,16,115"}, {}},
      {"the shell cannot",
       true,
       false,
       77,
       {"cover held overlay-0 1001 400x300 0,0,0,0", "cover overlay-0 400x300 4,8,16,115"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldScreen held(config());
    held.tints = c.tints;
    TestShell sh(held);
    sh.takes_held = c.shell_takes;
    sh.staged = c.staged;
    const stitch2d::Picture before = held.grab_rect({0, 0, 400, 300}).picture;
    // The page scrolls right after the hold: what is read is still the moment of the hold.
    held.after_hold = [&] { held.set_scroll(0, 300); };
    state::AppState st;
    ScreenCapture cap(held, scroll::make_stitcher);
    // Nothing shows before the page takes input: it asks for its session here, far sooner.
    cap.set_overlay_watch({1000ms, 8000ms, 20000ms, 3600s});
    ipc::Env e = ipc::make_env(st, sh, ipc::Services{&cap, nullptr, nullptr, nullptr});
    ASSERT_EQ(cap.start_capture(e, "region", std::nullopt, std::nullopt), "");
    std::thread page([&] { cap.await_session("overlay-0"); });
    const bool idle = cap.wait_idle(60s);
    page.join();
    ASSERT_TRUE(idle);
    ASSERT_NE(held.grab_rect({0, 0, 400, 300}).picture.bytes, before.bytes);
    stitch2d::PictureRef frozen;
    st.capture.with([&](std::optional<state::CaptureSession>& s) {
      ASSERT_TRUE(s);
      frozen = s->frozen;
    });
    ASSERT_TRUE(frozen);
    EXPECT_EQ(frozen->bytes, before.bytes);
    std::vector<std::string> covers;
    for (const std::string& call : sh.calls)
      if (call.rfind("cover", 0) == 0) covers.push_back(call);
    EXPECT_EQ(covers, c.covers);
    EXPECT_EQ(held.shows, c.shows);
    if (c.shell_takes) {
      EXPECT_EQ(held.drops, 0);  // the shell still shows it
      ASSERT_TRUE(sh.release_held);
      sh.release_held();
    } else {
      EXPECT_EQ(sh.cover, frozen);
    }
    EXPECT_EQ(held.drops, 1);
    EXPECT_TRUE(held.kept.empty());
    sh.close_window("overlay-0");
  }
}

TEST_F(ServiceTest, FullTakesTheDisplayUnderThePointer) {
  SimConfig c = config();
  c.monitors = {{{0, 0, 200, 300}, true}, {{200, 0, 200, 300}, false}};
  BarScreen two_screens(c);
  ScreenCapture two(two_screens, scroll::make_stitcher);
  ipc::Env e = ipc::make_env(state, shell, ipc::Services{&two, nullptr, nullptr, nullptr});
  two_screens.user_move_pointer({250, 10});
  EXPECT_EQ(two.start_capture(e, "full", std::nullopt, std::nullopt), "");
  ASSERT_TRUE(two.wait_idle(60s));
  EXPECT_EQ(last_event("capture-ready"), "{\"id\":1,\"w\":200,\"h\":300,\"source\":\"full\"}");
}

TEST_F(ServiceTest, RegionWaitsInTheOverlayAndASecondCaptureIsRefused) {
  state::ScrollCfg cfg;
  cfg.max_side = 77;
  EXPECT_EQ(capture->start_capture(env, "FULL", std::nullopt, cfg), "");
  // Refused while the worker runs and while the session waits.
  EXPECT_EQ(capture->start_capture(env, "region", std::nullopt, std::nullopt), kCaptureBusy);
  idle();
  EXPECT_EQ(capture->start_capture(env, "all", std::nullopt, std::nullopt), kCaptureBusy);
  idle();
  // The overlay's window shows the frozen screen, dimmed as its page dims it, before its page
  // has drawn.
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{"mini hide", "hide main", "open overlay Tamberlyn selection",
                                      "place overlay-0 0,0,400,300", "cover overlay-0 400x300 4,8,16,115"}));
  state.capture.with([&](std::optional<state::CaptureSession>& s) {
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, "FULL");  // not one of the immediate kinds
    EXPECT_EQ(s->origin, (state::Rect{0, 0, 400, 300}));
    EXPECT_EQ(s->scroll, cfg);
    ASSERT_TRUE(s->frozen);
    EXPECT_EQ(s->frozen->w, 400u);
    EXPECT_EQ(s->frozen, shell.cover);
  });
  EXPECT_TRUE(shell.names().empty());

  // The overlay window went away without ending the session: the session cannot end any
  // more, so it no longer blocks a new capture.
  shell.close_window("overlay-0");
  EXPECT_EQ(capture->start_capture(env, "region", std::nullopt, std::nullopt), "");
  idle();
  EXPECT_TRUE(session_waits());
  EXPECT_TRUE(shell.has_window("overlay-1"));
}

// The overlay's window is made during the wait before the grab; its page, asking for the
// session early, gets it once the screen is grabbed, or is closed when the grab fails.
TEST_F(ServiceTest, OverlayMadeBeforeTheGrabWaitsForItsSession) {
  for (const bool grab_fails : {false, true}) {
    SCOPED_TRACE(grab_fails ? "grab fails" : "grab works");
    if (grab_fails) screen->fail_grabs_from(1, platform::GrabError::NoScreen);
    const std::string label = "overlay-" + std::to_string(shell.next_view);
    const auto asked_at = screen->now() + 100ms;
    std::thread page;
    bool session_when_asked = true;
    std::optional<std::string> kind_seen;
    screen->at(std::chrono::duration_cast<std::chrono::milliseconds>(asked_at), [&](SimPlatform&) {
      session_when_asked = session_waits();
      page = std::thread([&, label] {
        capture->await_session(label);
        state.capture.with([&](std::optional<state::CaptureSession>& s) {
          if (s) kind_seen = s->kind;
        });
      });
    });
    EXPECT_EQ(capture->start_capture(env, "region", std::nullopt, std::nullopt), "");
    idle();
    ASSERT_TRUE(page.joinable());
    page.join();
    EXPECT_FALSE(session_when_asked);
    EXPECT_GE(screen->now(), asked_at + 180ms);  // the whole wait before the grab
    if (grab_fails) {
      EXPECT_EQ(kind_seen, std::nullopt);
      EXPECT_FALSE(shell.has_window(label));
      EXPECT_EQ(last_event("capture-error"), "\"no screen device context\"");
    } else {
      EXPECT_EQ(kind_seen, "region");
      EXPECT_TRUE(shell.has_window(label));
      shell.close_window(label);  // the user's Esc, as far as the service can tell
    }
  }
}

TEST_F(ServiceTest, FailuresBringTheWindowsBackAndTellThePage) {
  shell.open_error = "no more windows";
  EXPECT_EQ(capture->start_capture(env, "region", std::nullopt, std::nullopt), "");
  idle();
  EXPECT_EQ(last_event("capture-error"), "\"no more windows\"");
  EXPECT_EQ(shell.calls.back(), "restore");
  EXPECT_FALSE(session_waits());  // nothing could end it

  shell.open_error.clear();
  screen->fail_grabs_from(1, platform::GrabError::NoScreen);
  for (const char* kind : {"region", "all"}) {
    EXPECT_EQ(capture->start_capture(env, kind, std::nullopt, std::nullopt), "") << kind;
    idle();
    EXPECT_EQ(last_event("capture-error"), "\"no screen device context\"");
    EXPECT_FALSE(session_waits());
  }
}

TEST_F(ServiceTest, ScrollRunKeepsTheBarOutOfEveryFrame) {
  // The selection fills the screen, so the bar goes inside it and must leave for each grab.
  state::CaptureSession s;
  s.frozen = std::make_shared<const stitch2d::Picture>(screen->grab_rect({0, 0, 400, 300}).picture);
  s.kind = "scroll";
  s.origin = {0, 0, 400, 300};
  state::ScrollCfg cfg;
  cfg.auto_scroll = true;
  cfg.up = false;
  s.scroll = cfg;
  screen->user_move_pointer({200, 150});
  EXPECT_EQ(capture->start_scroll(env, std::move(s), {0, 0, 400, 300}, state.scroll_signal), "");
  // No second capture while the run goes on.
  EXPECT_EQ(capture->start_capture(env, "region", std::nullopt, std::nullopt), kCaptureBusy);
  idle();
  EXPECT_EQ(shell.calls[0], "open bar Tamberlyn scrolling capture");
  EXPECT_EQ(shell.calls[1], "place bar-0 0,8,600,64");
  EXPECT_EQ(shell.calls.back(), "restore");
  EXPECT_GT(shell.unmaps.load(), 0);
  EXPECT_GT(frames.load(), 2);
  EXPECT_EQ(frames_with_bar.load(), 0);
  EXPECT_EQ(last_event("capture-ready"), "{\"id\":1,\"w\":400,\"h\":900,\"source\":\"scroll\"}");
  ASSERT_TRUE(result(1));
  EXPECT_EQ(result(1)->bytes, platform::sim::make_test_page(400, 900, 3).bytes);
  EXPECT_FALSE(shell.has_window("bar-0"));
}

TEST_F(ServiceTest, BarBesideTheSelectionNeverLeaves) {
  state::CaptureSession s;  // without scroll settings: the defaults, a manual run
  s.frozen = std::make_shared<const stitch2d::Picture>(screen->grab_rect({0, 0, 400, 300}).picture);
  s.kind = "scroll";
  s.origin = {0, 0, 400, 300};
  ASSERT_FALSE(s.scroll.has_value());
  state.scroll_signal->store(state::kScrollFinish);  // Done pressed at once
  EXPECT_EQ(capture->start_scroll(env, std::move(s), {0, 0, 400, 200}, state.scroll_signal), "");
  idle();
  EXPECT_EQ(shell.calls[1], "place bar-0 0,208,600,64");
  EXPECT_EQ(shell.unmaps.load(), 0);
  EXPECT_EQ(frames_with_bar.load(), 0);
  EXPECT_EQ(last_event("capture-ready"), "{\"id\":1,\"w\":400,\"h\":200,\"source\":\"scroll\"}");
  // The default settings: the user scrolls (the bar says so), stitched as a manual run.
  EXPECT_EQ(first_event("scroll-progress"),
            "{\"frames\":1,\"w\":400,\"h\":200,\"msg\":\"" + std::string(scroll::kMsgManual) + "\",\"auto\":false}");
  std::lock_guard l(made_m);
  ASSERT_EQ(made.size(), 1u);
  const scroll::StitchSettings manual = scroll::stitch_settings(false);
  EXPECT_EQ(made[0].small_move, manual.small_move);
  EXPECT_EQ(made[0].max_err, manual.max_err);
}

TEST_F(ServiceTest, BarDraggedOverTheAreaLeavesForEachGrab) {
  state::CaptureSession s;
  s.frozen = std::make_shared<const stitch2d::Picture>(screen->grab_rect({0, 0, 400, 300}).picture);
  s.kind = "scroll";
  s.origin = {0, 0, 400, 300};
  screen->at(std::chrono::milliseconds(600), [this](SimPlatform&) {
    std::lock_guard l(screen->m);
    screen->bar.y = 40;  // the user drags the bar into the area
  });
  screen->at(std::chrono::milliseconds(1500),
             [this](SimPlatform&) { state.scroll_signal->store(state::kScrollFinish); });
  EXPECT_EQ(capture->start_scroll(env, std::move(s), {0, 0, 400, 200}, state.scroll_signal), "");
  idle();
  EXPECT_EQ(shell.calls[1], "place bar-0 0,208,600,64");
  EXPECT_GT(shell.unmaps.load(), 0);
  EXPECT_EQ(frames_with_bar.load(), 0);
  EXPECT_EQ(last_event("capture-ready"), "{\"id\":1,\"w\":400,\"h\":200,\"source\":\"scroll\"}");
}

// The main window is hidden while a capture runs: a refused capture (a shortcut pressed
// again, the tray's menu) is told on the bar the user is watching, or as a notification.
TEST_F(ServiceTest, ARefusedCaptureIsToldWhereTheUserIsLooking) {
  state::CaptureSession s;
  s.frozen = std::make_shared<const stitch2d::Picture>(screen->grab_rect({0, 0, 400, 300}).picture);
  s.kind = "scroll";
  s.origin = {0, 0, 400, 300};
  std::string refused;
  screen->at(std::chrono::milliseconds(600),
             [&](SimPlatform&) { refused = capture->start_capture(env, "region", std::nullopt, std::nullopt); });
  screen->at(std::chrono::milliseconds(1500),
             [this](SimPlatform&) { state.scroll_signal->store(state::kScrollFinish); });
  EXPECT_EQ(capture->start_scroll(env, std::move(s), {0, 0, 400, 200}, state.scroll_signal), "");
  idle();
  EXPECT_EQ(refused, kCaptureBusy);
  const std::string message = "\"A capture is already in progress: finish or cancel it first.\"";
  EXPECT_EQ(shell.targeted, (std::vector<std::pair<std::string, std::string>>{{"bar-0 capture-refused", message}}));
  EXPECT_TRUE(shell.notes.empty());
  EXPECT_EQ(open_bar_label(), "");  // the bar closed with the run

  // No bar while the overlay waits for the selection: a desktop notification.
  EXPECT_EQ(capture->start_capture(env, "region", std::nullopt, std::nullopt), "");
  idle();
  EXPECT_EQ(capture->start_capture(env, "full", std::nullopt, std::nullopt), kCaptureBusy);
  EXPECT_EQ(shell.notes, std::vector<std::string>{kCaptureBusy});
  EXPECT_EQ(shell.targeted.size(), 1u);
  shell.close_window("overlay-1");
}

TEST_F(ServiceTest, GridsHandOff) {
  auto page = std::make_shared<const stitch2d::Picture>(stitch2d::Picture::white(50, 40));
  EXPECT_EQ(capture->start_grids(env, page, {1, 2, 50, 40}, {{1, 2, 30, 30}}, {}, state.scroll_signal), kNoGrids);
  std::optional<GridsJob> got;
  capture->set_grids_worker([&](ipc::Env&, platform::Platform&, GridsJob job) { got = std::move(job); });
  EXPECT_EQ(capture->start_grids(env, page, {1, 2, 50, 40}, {{1, 2, 30, 30}}, {}, state.scroll_signal), "");
  idle();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->page_rect, (state::Rect{1, 2, 50, 40}));
  EXPECT_EQ(got->boxes, (std::vector<state::Rect>{{1, 2, 30, 30}}));
}

// A hung or crashed overlay page never ends its session: the service drops it once the page
// has not answered for the bound, closes the window (and with it the keyboard grab) and says
// why; the next capture is taken again.
TEST_F(ServiceTest, AnOverlayThatStopsAnsweringLosesItsSession) {
  capture->set_overlay_watch({5ms, 60ms, 20000ms, 1ms});
  auto wait_until = [](auto cond) {
    for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(5ms);
    return cond();
  };
  EXPECT_EQ(capture->start_capture(env, "region", std::nullopt, std::nullopt), "");
  idle();
  std::this_thread::sleep_for(200ms);  // an answering page keeps its session however long the user takes
  EXPECT_TRUE(session_waits());
  EXPECT_EQ(last_event("capture-error"), "(none)");

  shell.pages_answer = false;
  EXPECT_TRUE(wait_until([&] { return !session_waits(); }));
  EXPECT_TRUE(wait_until([&] { return last_event("capture-error") != "(none)"; }));
  EXPECT_EQ(last_event("capture-error"), std::string("\"") + kOverlayUnanswered + "\"");
  EXPECT_FALSE(shell.has_window("overlay-0"));
  {
    std::lock_guard l(shell.m);
    EXPECT_EQ(std::vector<std::string>(shell.calls.end() - 2, shell.calls.end()),
              (std::vector<std::string>{"close overlay-0", "restore"}));
  }
  shell.pages_answer = true;
  EXPECT_EQ(capture->start_capture(env, "region", std::nullopt, std::nullopt), "");
  idle();
  EXPECT_TRUE(session_waits());

  // An overlay window closed from outside leaves a session nothing can end: dropped as a cancel.
  shell.close_window("overlay-1");
  EXPECT_TRUE(wait_until([&] { return !session_waits(); }));
  EXPECT_TRUE(wait_until([&] { return last_event("capture-cancelled") == "null"; }));
  {
    std::lock_guard l(shell.m);
    EXPECT_EQ(shell.calls.back(), "restore after cancel");
  }
}

// A page that answers but never shows its window (it failed to start) would leave the cover
// holding the screen and the keyboard: past its own bound it goes as a hung page does, while a
// page that has shown its window keeps its session however long the user takes.
TEST_F(ServiceTest, AnOverlayPageThatNeverShowsItsWindowLosesItsSession) {
  capture->set_overlay_watch({5ms, 60ms, 250ms, 1ms});
  auto wait_until = [](auto cond) {
    for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(5ms);
    return cond();
  };
  shell.pages_stay_covered = true;
  EXPECT_EQ(capture->start_capture(env, "region", std::nullopt, std::nullopt), "");
  idle();
  std::this_thread::sleep_for(100ms);  // a page still starting keeps its session
  EXPECT_TRUE(session_waits());
  EXPECT_TRUE(wait_until([&] { return !session_waits(); }));
  EXPECT_TRUE(wait_until([&] { return last_event("capture-error") != "(none)"; }));
  EXPECT_EQ(last_event("capture-error"), std::string("\"") + kOverlayUnanswered + "\"");
  EXPECT_FALSE(shell.has_window("overlay-0"));
}

TEST_F(ServiceTest, CursorIsThePointer) {
  screen->user_move_pointer({12, 30});
  EXPECT_EQ(capture->cursor(), std::make_pair(12, 30));
}

}  // namespace
}  // namespace tb::capture
