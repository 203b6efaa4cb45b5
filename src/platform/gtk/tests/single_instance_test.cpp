#include "platform/gtk/single_instance.h"

#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

using namespace tb::gtk;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path root;
  TempDir() {
    char tmpl[] = "/tmp/tb-instance-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(root); }
};

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 1000) == 1;
}

}  // namespace

TEST(SingleInstance, SecondStartHandsOverToTheFirst) {
  TempDir t;
  fs::path dir = t.root / "app";
  InstanceGuard first = acquire_instance(dir, "x");
  ASSERT_EQ(first.role, InstanceRole::Primary) << first.error;
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The second start waits for the answer: the first takes it on its own thread here.
  std::thread taker([&] {
    ASSERT_TRUE(readable(first.fd));
    EXPECT_TRUE(accept_second_instance(first.fd));  // same user
  });
  InstanceGuard second = acquire_instance(dir, hand_over_message({"tamberlyn", "--x"}, "/home"));
  taker.join();
  EXPECT_EQ(second.role, InstanceRole::HandedOver) << second.error;
  ::close(first.fd);
  ::close(first.live_fd);
}

TEST(SingleInstance, StaleSocketIsReplaced) {
  TempDir t;
  fs::path dir = t.root / "app";
  InstanceGuard first = acquire_instance(dir, "");
  ASSERT_EQ(first.role, InstanceRole::Primary);
  ::close(first.fd);  // the first instance died; its socket file stays
  ::close(first.live_fd);
  ASSERT_TRUE(fs::exists(dir / "instance.sock"));
  InstanceGuard again = acquire_instance(dir, "");
  EXPECT_EQ(again.role, InstanceRole::Primary) << again.error;
  ::close(again.fd);
  ::close(again.live_fd);
}

TEST(SingleInstance, AStoppedInstanceMakesEveryLaterStartFailInTime) {
  // A primary that never accepts, as one stopped with SIGSTOP: its queue fills after a
  // few starts, and no start may wait for ever or report success.
  TempDir t;
  fs::path dir = t.root / "app";
  InstanceGuard first = acquire_instance(dir, "");
  ASSERT_EQ(first.role, InstanceRole::Primary) << first.error;
  for (int i = 0; i < 12; ++i) {
    InstanceGuard later = acquire_instance(dir, "hello", std::chrono::milliseconds(200));
    EXPECT_EQ(later.role, InstanceRole::Unreachable) << i;
    EXPECT_EQ(later.error, "a running Tamberlyn did not answer within 0.2 s (is it stopped?); end it or wait for it");
  }
  ::close(first.fd);
  ::close(first.live_fd);
}

TEST(SingleInstance, ARunningInstanceWhoseSocketWasRemovedIsNotJoinedByASecond) {
  TempDir t;
  fs::path dir = t.root / "app";
  InstanceGuard first = acquire_instance(dir, "");
  ASSERT_EQ(first.role, InstanceRole::Primary) << first.error;
  fs::remove(dir / "instance.sock");
  InstanceGuard second = acquire_instance(dir, "");
  EXPECT_EQ(second.role, InstanceRole::Unreachable);
  EXPECT_EQ(second.error,
            "a running Tamberlyn lost its socket " + (dir / "instance.sock").string() + "; end it to start again");
  EXPECT_EQ(second.fd, -1);
  ::close(first.fd);
  ::close(first.live_fd);
}

TEST(SingleInstance, OpenFolderIsMadePrivate) {
  TempDir t;
  fs::path dir = t.root / "app";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  InstanceGuard g = acquire_instance(dir, "");
  ASSERT_EQ(g.role, InstanceRole::Primary) << g.error;
  struct stat st {};
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::close(g.fd);
}

TEST(SingleInstance, UnsafeFoldersAreRefused) {
  TempDir t;
  fs::path target = t.root / "elsewhere";
  fs::create_directory(target);
  fs::path link = t.root / "link";
  fs::create_directory_symlink(target, link);
  EXPECT_EQ(acquire_instance(link, "").role, InstanceRole::Failed);  // a link could point anywhere
  fs::path file = t.root / "file";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }
  InstanceGuard g = acquire_instance(file, "");
  EXPECT_EQ(g.role, InstanceRole::Failed);
  EXPECT_NE(g.error.find("not a folder"), std::string::npos);
}

TEST(SingleInstance, FolderFromTheEnvironment) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(instance_dir("a.b"), fs::path("/run/user/1000/a.b"));
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(instance_dir("a.b"), fs::path("/tmp/a.b-" + std::to_string(::getuid())));
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, HandOverMessage) { EXPECT_EQ(hand_over_message({"a", "b"}, "/w"), std::string("/w\0a\0b\0", 7)); }
