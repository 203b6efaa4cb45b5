/*
 * Checks that one running instance per folder takes over later starts. acquire_instance either
 * makes the caller the primary, with a listening descriptor, or sends its message to the primary
 * and reports how that went. A HandOverServer on the primary's descriptor answers those messages
 * and runs a callback for each. The tests use real sockets and threads in a temporary folder,
 * including clients that misbehave, a primary that does not answer and one whose socket file is
 * gone. The descriptors in the guard belong to the test, which closes them after the server has
 * gone.
 */
#include "platform/gtk/single_instance.h"

#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace tb::gtk;
namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own and removes it with everything inside when the test ends,
// even after a failed assertion returns early.
struct TempDir {
  fs::path root;
  TempDir() {
    // mkdtemp writes the chosen name into its argument, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tb-instance-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(root); }
};

}  // namespace

TEST(SingleInstance, SecondStartHandsOverToTheFirst) {
  TempDir t;
  fs::path dir = t.root / "app";
  InstanceGuard first = acquire_instance(dir, "x");
  ASSERT_EQ(first.role, InstanceRole::Primary) << first.error;
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::atomic<int> taken{0};
  {
    // The inner block ends the server before the descriptor it listens on is closed below.
    HandOverServer server(first.fd, [&] { ++taken; });
    ASSERT_TRUE(server.running()) << server.error();
    InstanceGuard second = acquire_instance(dir, hand_over_message({"tamberlyn", "--x"}, "/home"));
    EXPECT_EQ(second.role, InstanceRole::HandedOver) << second.error;
    EXPECT_EQ(second.fd, -1);
    // The answer goes out before the callback runs: wait for it.
    for (int i = 0; i < 500 && taken == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(taken, 1);
  ::close(first.fd);
  ::close(first.live_fd);
}

namespace {

// A client that connects and then sends nothing, or trickles bytes and never ends.
int connect_raw(const fs::path& sock) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the path stays terminated even if it had
  // to be cut.
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed the connection (without an answer) within `ms`.
bool closed_unanswered(int fd, int ms) {
  // A readable socket can mean an answer or the end of the stream. Only recv returning 0 is the
  // end, so a server that sends a byte before closing gives false, as does one that keeps the
  // connection open past the wait.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  char c = 0;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

}  // namespace

TEST(SingleInstance, SilentAndSlowStartsHoldNeitherTheServerNorTheStartsBehindThem) {
  TempDir t;
  fs::path dir = t.root / "app";
  InstanceGuard first = acquire_instance(dir, "");
  ASSERT_EQ(first.role, InstanceRole::Primary) << first.error;
  std::atomic<int> taken{0};
  // The short deadline of 300 ms lets the test see the silent connections being dropped without a
  // long wait.
  HandOverServer server(
      first.fd, [&] { ++taken; }, std::chrono::milliseconds(300));
  ASSERT_TRUE(server.running()) << server.error();

  std::vector<int> silent;
  silent.reserve(8);
  // A failed connect leaves -1 here. poll ignores negative descriptors, so such an entry makes the
  // later check fail instead of passing unnoticed.
  for (int i = 0; i < 8; ++i) silent.push_back(connect_raw(dir / "instance.sock"));
  const int slow = connect_raw(dir / "instance.sock");
  ASSERT_GE(slow, 0);
  std::atomic<bool> stop{false};
  // One byte every 20 ms keeps the connection busy, so a deadline renewed on each read would not
  // run out; it has to cover the connection as a whole. MSG_NOSIGNAL turns a send after the server
  // has closed into an error, where SIGPIPE would end the test program.
  std::thread trickle([&] {
    while (!stop) {
      (void)::send(slow, "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // Well-behaved starts are answered while the others wait for their deadline.
  for (int i = 0; i < 3; ++i) {
    // These starts wait 250 ms, less than the 300 ms the server grants a silent client, so they
    // cannot simply sit out the others' deadline.
    InstanceGuard later = acquire_instance(dir, "hello", std::chrono::milliseconds(250));
    EXPECT_EQ(later.role, InstanceRole::HandedOver) << i << ": " << later.error;
  }
  // Past the deadline every silent or endless connection is dropped unanswered.
  for (int fd : silent) EXPECT_TRUE(closed_unanswered(fd, 3000));
  bool slow_dropped = false;
  for (int i = 0; i < 300 && !slow_dropped; ++i) {
    char c;
    const ssize_t n = ::recv(slow, &c, 1, MSG_DONTWAIT);
    // Closing a socket with unread bytes can reach the peer as a reset, so any error but EAGAIN
    // counts as dropped; EAGAIN only means that nothing has come yet.
    slow_dropped = n == 0 || (n < 0 && errno != EAGAIN);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(slow_dropped);
  stop = true;
  // The sending thread must have ended before its descriptor is closed, or it could write to an
  // unrelated file that was given the same number.
  trickle.join();
  for (int fd : silent) ::close(fd);
  ::close(slow);
  // Only the three complete messages reach the callback; the nine connections dropped at the
  // deadline do not.
  EXPECT_EQ(taken, 3);
  ::close(first.fd);
  ::close(first.live_fd);
}

TEST(SingleInstance, EveryStartOfABurstHandsOver) {
  // Far more starts at once than the server reads at a time: those beyond wait their turn
  // in the listening queue, and every one is answered.
  TempDir t;
  fs::path dir = t.root / "app";
  InstanceGuard first = acquire_instance(dir, "");
  ASSERT_EQ(first.role, InstanceRole::Primary) << first.error;
  std::atomic<int> taken{0};
  HandOverServer server(first.fd, [&] { ++taken; });
  ASSERT_TRUE(server.running()) << server.error();
  constexpr int kStarts = 200;
  // Starting from Failed means a slot that no thread filled is reported as a failure.
  std::vector<InstanceRole> roles(kStarts, InstanceRole::Failed);
  std::vector<std::string> errors(kStarts);
  std::vector<std::thread> starts;
  starts.reserve(kStarts);
  // Each thread writes only its own slot and the slots are read after all joins, so the vectors
  // need no lock. They must keep their size while the threads run.
  for (int i = 0; i < kStarts; ++i)
    starts.emplace_back([&, i] {
      InstanceGuard g = acquire_instance(dir, hand_over_message({"tamberlyn"}, "/"));
      roles[size_t(i)] = g.role;
      errors[size_t(i)] = g.error;
    });
  for (std::thread& s : starts) s.join();
  int handed = 0;
  for (int i = 0; i < kStarts; ++i) {
    if (roles[size_t(i)] == InstanceRole::HandedOver)
      ++handed;
    else
      ADD_FAILURE() << "start " << i << ": " << errors[size_t(i)];
  }
  EXPECT_EQ(handed, kStarts);
  ::close(first.fd);
  ::close(first.live_fd);
}

TEST(SingleInstance, StoppingTheServerClosesTheConnectionsItHolds) {
  TempDir t;
  fs::path dir = t.root / "app";
  InstanceGuard first = acquire_instance(dir, "");
  ASSERT_EQ(first.role, InstanceRole::Primary) << first.error;
  int open_conn = -1;
  {
    HandOverServer server(first.fd, [] {});
    open_conn = connect_raw(dir / "instance.sock");
    ASSERT_GE(open_conn, 0);
    // Gives the server time to accept. The listening descriptor stays open past the block, so the
    // end of stream seen below has to come from the server closing what it accepted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(closed_unanswered(open_conn, 1000));
  ::close(open_conn);
  ::close(first.fd);
  ::close(first.live_fd);
}

// Closing both descriptors is what the system does when a process ends, while the socket file is
// left behind. A start that finds the file with nobody listening must become the primary, not fail
// or hand over.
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
    // The 200 ms limit appears in the message as 0.2 s. With twelve starts, the loop goes through
    // both a queue that still has room and one that is full, and the outcome must be the same.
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
  // Only the name goes; the first instance keeps its descriptors and still counts as running. A
  // second start must not take the free name and become another primary, so it reports the lost
  // socket and returns no descriptor.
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
  // The mode given to mkdir is reduced by the umask, so chmod is needed to make the folder really
  // open to everyone.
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
  // A plain file in the folder's place is refused with a reason, and not replaced.
  InstanceGuard g = acquire_instance(file, "");
  EXPECT_EQ(g.role, InstanceRole::Failed);
  EXPECT_NE(g.error.find("not a folder"), std::string::npos);
}

TEST(SingleInstance, FolderFromTheEnvironment) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(instance_dir("a.b"), fs::path("/run/user/1000/a.b"));
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  // A relative runtime folder is ignored in favour of /tmp. That place is shared by all users, so
  // the user id in the name keeps their folders apart.
  EXPECT_EQ(instance_dir("a.b"), fs::path("/tmp/a.b-" + std::to_string(::getuid())));
  ::unsetenv("XDG_RUNTIME_DIR");
}

// The working folder comes first, then the arguments, each ended by a NUL. The explicit length of
// 7 keeps those NULs in the expected string, which would otherwise stop after /w.
TEST(SingleInstance, HandOverMessage) { EXPECT_EQ(hand_over_message({"a", "b"}, "/w"), std::string("/w\0a\0b\0", 7)); }
