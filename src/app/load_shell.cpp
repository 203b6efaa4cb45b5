#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/cli.h"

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

}  // namespace

int run_windowed(const Args& args) {
  const std::string module = own_folder() + "/" + kShellModule;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    err_line(std::string("cannot load the windowed application: ") + (why ? why : module));
    return kExitUnreadable;
  }
  auto* entry = reinterpret_cast<int (*)(int, const char* const*)>(::dlsym(handle, "tamberlyn_shell_main"));
  if (!entry) {
    err_line("cannot load the windowed application: " + module + " has no entry");
    return kExitUnreadable;
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return entry(int(args.size()), argv.data());  // the module stays loaded until the process ends
}

}  // namespace tb::app
