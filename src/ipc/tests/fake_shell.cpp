/*
 * Gives each TempDir a new, empty folder whose name joins the process id and a running counter,
 * and deletes it on destruction.
 */
#include "fake_shell.h"

#include <atomic>
#include <unistd.h>

namespace tb::ipc::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  path = std::filesystem::temp_directory_path() /
         ("tb-ipc-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // Clears leftovers from an earlier process that had the same id.
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
  // With an error_code a failed removal is ignored instead of throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace tb::ipc::testing
