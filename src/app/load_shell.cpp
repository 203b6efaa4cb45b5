#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/cli.h"
#include "config/config.h"
#include "platform/gtk/single_instance.h"

namespace tb::app {

namespace {

// The folder of the running executable, from the kernel's link to it.
std::string own_folder() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return ".";
  path.resize(size_t(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The working folder, for the hand-over message ("" when it cannot be read).
std::string working_folder() {
  std::string path(4096, '\0');
  if (!::getcwd(path.data(), path.size())) return {};
  path.resize(path.find('\0'));
  return path;
}

}  // namespace

int run_windowed(const Args& args) {
  // The single-instance guard comes first, before the windowed half is loaded: a later start
  // hands over and ends in milliseconds, without the dynamic loader's work for GTK and WebKit,
  // so that a burst of starts does not pile up behind the running instance.
  gtk::InstanceGuard guard = gtk::acquire_instance(gtk::instance_dir(std::string(config::kIdentifier)),
                                                   gtk::hand_over_message(args, working_folder()));
  switch (guard.role) {
    case gtk::InstanceRole::HandedOver: return kExitOk;
    case gtk::InstanceRole::Unreachable: err_line(guard.error); return kExitError;
    case gtk::InstanceRole::Failed: err_line("single instance: " + guard.error); break;
    case gtk::InstanceRole::Primary: break;
  }
  // guard.live_fd stays open, unused, for the life of the process: its lock marks it running.
  const std::string module = own_folder() + "/" + kShellModule;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    err_line(std::string("cannot load the windowed application: ") + (why ? why : module));
    return kExitUnreadable;
  }
  auto* entry = reinterpret_cast<int (*)(int, const char* const*, int)>(::dlsym(handle, "tamberlyn_shell_main"));
  if (!entry) {
    err_line("cannot load the windowed application: " + module + " has no entry");
    return kExitUnreadable;
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  // The module stays loaded until the process ends.
  return entry(int(args.size()), argv.data(), guard.fd);
}

}  // namespace tb::app
