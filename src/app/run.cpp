#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <pthread.h>

#include "app/cli.h"
#include "app/resident.h"
#include "app/setup.h"
#include "app/shell_adapter.h"
#include "camera/service.h"
#include "capture/service.h"
#include "state/state.h"
#include "config/config.h"
#include "export/export_image.h"
#include "grids/windowed.h"
#include "commands/dispatcher.h"
#include "runtime/known_folders.h"
#include "runtime/zcap.h"
#include "library/library.h"
#include "mini/mini_cfg.h"
#include "platform/gtk/shell.h"
#include "platform/x11/x11_platform.h"
#include "scroll/mosaic.h"

namespace tb::app {

namespace {

// The context is one large value built in one pass; its thread gets room for it.
constexpr size_t kContextStack = 0x800000;
constexpr int kExitFatal = 101;
// End-to-end tests only: a page-side script run in the main window (see ShellOptions).
constexpr const char* kTestHookEnv = "TAMBERLYN_TEST_HOOK";
constexpr const char* kTestViewHookEnv = "TAMBERLYN_TEST_VIEW_HOOK";

struct ContextJob {
  std::optional<config::Context> context;
  bool failed = false;
};

void* build_context_thread(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->context = config::build_context(config::web_assets());
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

ipc::Request to_request(gtk::CallRequest c) {
  ipc::Request r;
  r.command = std::move(c.name);
  r.window = std::move(c.label);
  // Raw picture bodies say so by their type; everything else is the JSON of the arguments.
  r.body_kind = c.content_type.rfind("application/octet-stream", 0) == 0 ? ipc::Request::BodyKind::Bytes
                                                                         : ipc::Request::BodyKind::Json;
  r.body = std::move(c.body);
  if (!c.content_type.empty()) r.headers.push_back({"content-type", c.content_type});
  if (c.x_zephran) r.headers.push_back({"x-zephran", *c.x_zephran});
  return r;
}

}  // namespace

int run(const Args&, int instance_fd) {
  // Shared for the life of the process: worker threads may still use them as it ends.
  std::optional<std::filesystem::path> cfg_dir =
      runtime::xdg_known_folder(ipc::KnownFolder::Config, config::kIdentifier);
  auto* mini_store = new mini::MiniStore(cfg_dir ? std::optional(*cfg_dir / "mini.json") : std::nullopt);
  auto* state = new state::AppState();
  auto* shell = new ShellAdapter(*state, [mini_store] {
    mini::MiniCfg c = mini_store->load();
    return MiniStart{c.shown, c.start_small, c.seen};
  });
  auto* resident = new Resident(*mini_store, [shell] { shell->restore_windows(); });
  SetupHooks hooks = resident->setup_hooks();
  shell->set_resident(resident);
  auto* library = new library::Library();
  ipc::Services services;
  services.library = library;
  services.exporter = new exporting::Service();
  services.camera = new camera::Service();
  // Screen capture needs the screen; without it the build answers that capture is not available.
  std::string screen_error;
  if (std::unique_ptr<platform::Platform> screen = platform::x11::open_x11_platform({}, &screen_error)) {
    auto* screen_capture = new capture::ScreenCapture(*screen.release(), scroll::make_stitcher);
    screen_capture->set_grids_worker(grids::windowed_grids_worker(scroll::make_stitcher));
    services.capture = screen_capture;
  }
  auto* dispatcher = new commands::Dispatcher(*state, *shell, services);

  // The configuration and the asset table, on a thread with a known stack.
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    err_line(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    return kExitFatal;
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    err_line("the generated application context failed during creation");
    return kExitFatal;
  }

  gtk::ShellCallbacks cb;
  cb.dispatch = [dispatcher](gtk::CallRequest call, gtk::ReplyFn reply) {
    dispatcher->dispatch(to_request(std::move(call)), [reply = std::move(reply)](ipc::Reply r) {
      reply(gtk::CallReply{r.ok(), std::move(r.text)});
    });
  };
  cb.serve_picture = [dispatcher](const std::string& path) {
    runtime::SchemeResponse r = runtime::serve_picture(dispatcher->env(), path);
    gtk::SchemeResponse out;
    out.status = r.status;
    out.body = std::move(r.body);
    for (ipc::Header& h : r.headers) out.headers.emplace_back(std::move(h.name), std::move(h.value));
    return out;
  };
  cb.serve_pixels = [dispatcher](const std::string& label, const std::string& path) -> std::optional<gtk::Pixels> {
    stitch2d::PictureRef picture = runtime::picture_at(dispatcher->env(), label, path);
    if (!picture) return std::nullopt;
    return gtk::Pixels{picture->w, picture->h, picture->bytes.data(), picture};
  };
  cb.setup = [shell, resident, hooks](gtk::App& app) {
    shell->attach(app);
    resident->attach(app);
    setup_app(app, hooks);
  };
  cb.second_instance = [shell](gtk::App&) { shell->restore_windows(); };
  cb.main_close_requested = [](gtk::App& app) { on_main_close_requested(app); };

  gtk::ShellOptions opt;
  opt.instance_fd = instance_fd;
  if (const char* hook = std::getenv(kTestHookEnv)) opt.test_hook_file = hook;
  if (const char* hook = std::getenv(kTestViewHookEnv)) opt.test_view_hook_file = hook;
  const int code = gtk::run_shell(*job.context, std::move(cb), opt);
  // Items being written are finished before the program ends.
  library->finish_writers();
  return code;
}

}  // namespace tb::app
