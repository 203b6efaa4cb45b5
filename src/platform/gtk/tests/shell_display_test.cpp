// The shell with real windows under Xvfb: a view window made in the setup step gets its
// label and view, the events sent before its page listened arrive after the first listen,
// and the permission check runs by its label.
#include "platform/gtk/shell.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tb;

namespace {

std::vector<unsigned char> brotli(const std::string& s) {
  size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  std::vector<unsigned char> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const uint8_t*>(s.data()), &size, out.data());
  out.resize(size);
  return out;
}

// The view's page reports what it saw through a program command named "report".
constexpr const char* kViewScript = R"JS(
addEventListener('DOMContentLoaded', async () => {
  const got = [];
  window.__zephranDeliver = (name, payload) => { got.push([name, payload]); };
  const call = (name, args) => fetch('ipc://localhost/' + encodeURIComponent(name), {
    method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(args)
  }).then(async (r) => r.status + ' ' + await r.text());
  const res = {label: window.__ZEPHRAN_LABEL, view: window.__ZEPHRAN_VIEW};
  res.listen = await call('plugin:event|listen', {event: 'capture-ready'});
  // The queued events follow the listen's answer; wait for them, not for a fixed time.
  for (let t = 0; t < 20000 && got.length < 2; t += 10) await new Promise((r) => setTimeout(r, 10));
  res.got = JSON.stringify(got);
  res.hiddenAtFirst = await call('plugin:window|is_visible', {});
  res.show = await call('plugin:window|show', {});
  res.visible = await call('plugin:window|is_visible', {});
  res.shortcut = await call('plugin:global-shortcut|register', {});
  res.mainVisible = await call('plugin:window|is_visible', {label: 'main'});
  await call('report', res);
});
)JS";

}  // namespace

TEST(ShellDisplay, ViewWindowLabelsEventsAndPermissions) {
  char tmpl[] = "/tmp/tb-shell-display-XXXXXX";
  std::filesystem::path run = ::mkdtemp(tmpl);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);

  std::vector<unsigned char> page = brotli("<!doctype html><html><body><p>Tamberlyn test page</p></body></html>");
  const config::AssetEntry entries[] = {{"/index.html", page.data(), page.size(), 0}};
  const config::AssetTable table{entries, 1};
  config::Context ctx = config::build_context(table);

  std::mutex m;
  std::string report, report_label;
  gtk::App* app_ptr = nullptr;
  gtk::ShellCallbacks cb;
  cb.setup = [&](gtk::App& app) {
    app_ptr = &app;
    gtk::ViewSpec spec;
    spec.label = "overlay-0";
    spec.title = "Tamberlyn selection";
    spec.init_script = std::string("window.__ZEPHRAN_VIEW = 'overlay';\n") + kViewScript;
    EXPECT_EQ(app.open_window(spec), "");
    EXPECT_NE(app.open_window(spec), "");  // one window per label
    // Sent before the page exists: queued until its first listen.
    app.emit_to("overlay-0", "capture-ready", "{\"id\":1}");
    app.emit_to("overlay-0", "not-listened", "2");
    app.emit_all("capture-ready", "{\"id\":2}");
  };
  cb.dispatch = [&](const gtk::CallRequest& req, const gtk::ReplyFn& reply) {
    if (req.name == "report") {
      {
        std::lock_guard<std::mutex> lock(m);
        report = req.body;
        report_label = req.label;
      }
      reply({true, "null"});
      app_ptr->quit(0);
      return;
    }
    reply({false, "Command " + req.name + " not found"});
  };
  gtk::ShellOptions opt;
  int code = gtk::run_shell(ctx, cb, opt);
  EXPECT_EQ(code, 0);

  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(report_label, "overlay-0");
  auto has = [&](const std::string& s) { return report.find(s) != std::string::npos; };
  EXPECT_TRUE(has("\"label\":\"overlay-0\"")) << report;
  EXPECT_TRUE(has("\"view\":\"overlay\"")) << report;
  EXPECT_TRUE(has("\"listen\":\"200 ")) << report;
  // Both queued capture-ready events, in order; the one not listened to is dropped.
  EXPECT_TRUE(has(R"(\"capture-ready\",{\"id\":1}],[\"capture-ready\",{\"id\":2}]]")")) << report;
  EXPECT_FALSE(has("not-listened")) << report;
  EXPECT_TRUE(has("\"hiddenAtFirst\":\"200 false\"")) << report;
  EXPECT_TRUE(has("\"show\":\"200 null\"")) << report;
  EXPECT_TRUE(has("\"visible\":\"200 true\"")) << report;
  EXPECT_TRUE(has("\"shortcut\":\"400 Command plugin:global-shortcut|register not allowed by ACL\"")) << report;
  EXPECT_TRUE(has("\"mainVisible\":\"200 false\"")) << report;  // created hidden; setup did not show it
  std::filesystem::remove_all(run);
}
