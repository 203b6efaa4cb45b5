// The library under hostile or unlucky conditions: full disks, processes killed between
// two writes, FIFOs and links in item folders, long names, clashing records, clock jumps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "codec/codec.h"
#include "commands/dispatcher.h"
#include "runtime/results.h"
#include "library/tests/fixture.h"

namespace tb::library {
namespace {

using namespace fixture;

// Puts the library through full disks, kills and odd files, then checks what is left in three
// places: the item folders, the listing and the events sent to the page. A crash is played by a
// forked child that builds its own Process over the same Pictures folder, so only files outlive
// it, and the parent then lists or opens the items as a restarted program would. WriterGate parks
// writers at their start, which lets a test act after the record is stored but before the picture
// is. Most checks search JSON text, so they lean on the order of neighbouring fields.
bool has_event(const std::vector<std::string>& events, const std::string& prefix) {
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  // Callers can therefore leave out a tail that varies, such as the system's error text.
  for (const std::string& e : events)
    if (e.rfind(prefix, 0) == 0) return true;
  return false;
}

// Directory order is unspecified, so the names are sorted and tests may compare whole lists or
// index into them. A folder that cannot be opened gives an empty list instead of an exception, so
// an empty result alone does not prove that the folder exists.
std::vector<std::string> names_in(const Path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a child process and waits for it; true when the child was killed by SIGKILL.
template <class F>
bool killed_in_child(F body) {
  // The child works on a copy of this process's memory. What the body changes there is not seen by
  // the parent; only files and the exit status come back.
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A body that returns, or leaves with an exit code of its own, yields false, and so does death
  // by another signal. A setup error in the child is thus not taken for the planned kill.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A library with the real clock and a shell of its own, as a second process would have.
struct Process {
  FakeShell shell;
  state::AppState state;
  Library lib;
  ipc::Env env;
  // The environment is built from state, shell and lib, so these must stay declared before it:
  // members are constructed in the order of declaration.
  explicit Process(const Path& pictures) : env(ipc::make_env(state, shell, {nullptr, &lib, nullptr, nullptr})) {
    shell.folders[ipc::KnownFolder::Pictures] = pictures;
  }
  // Goes through a dispatcher with the metadata percent-encoded in a header and the base picture
  // as the raw body. The three strings are pasted into the JSON unescaped, so they must hold no
  // quotes or backslashes.
  ipc::Reply save_project(const std::string& id, const std::string& project, const std::string& base,
                          const std::string& body) {
    commands::Dispatcher d(state, shell, {nullptr, &lib, nullptr, nullptr}, 1);
    ipc::Request r;
    r.command = "lib_save_project";
    r.body_kind = ipc::Request::BodyKind::Bytes;
    r.body = body;
    std::string meta = "{\"id\":\"" + id + "\",\"project\":\"" + project + "\",\"base\":\"" + base + "\"}";
    r.headers.push_back({"x-zephran", percent(meta)});
    return d.call(std::move(r));
  }
};

// Holds item writers at their start until released.
struct WriterGate {
  std::promise<void> open;
  // Made from the promise above, so the order of the two members matters. It is shared because
  // several writers may wait on the one gate.
  std::shared_future<void> opened{open.get_future().share()};
  void attach(Library& lib) {
    // The hook keeps its own copy of the future, so it stays usable after the gate is gone. Once
    // the gate is open the wait returns at once for later writers too, and a promise destroyed
    // unopened also ends the wait, so a test that stops early does not leave writers stuck.
    lib.step_hook = [f = opened](std::string_view step) {
      if (step == "writer:start") f.wait();
    };
  }
};

// ---------------------------------------------------------------- full disk

TEST_F(LibraryTest, AWriterThatCannotStoreThePictureLeavesNoItemAndTellsThePage) {
  SmallDisk disk(tmp.path / "small", "1m");
  if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
  // Must be set before library_root is asked below, so that the root lies on the small disk.
  shell.folders[ipc::KnownFolder::Pictures] = disk.at;
  state::AppState fresh;
  ipc::Env small_env = ipc::make_env(fresh, shell, {nullptr, &lib, nullptr, nullptr});
  const Path sroot = *runtime::library_root(small_env);
  // The record fits, the picture (about 2 MB of PNG) does not.
  runtime::CaptureReady ready = runtime::keep_result(small_env, noise(700, 700), "region");
  // The capture already has its id here although its picture will fail: the record is stored first
  // and the picture later by a writer.
  ASSERT_TRUE(ready.lib);
  // The failure is reported by the writer, so the events are complete only once the writers are
  // idle.
  lib.wait_writers_idle();
  const std::vector<std::string> seen = events();
  EXPECT_TRUE(has_event(seen, "library-error \"Could not keep the picture in the library: the disk is full.\""))
      << ::testing::PrintToString(seen);
  // The change notice has to follow the error, not come before it.
  EXPECT_EQ(seen.back(), "library-changed null");
  // Nothing claims to be a picture: no folder, no listed item, after any number of restarts.
  EXPECT_FALSE(path_exists(sroot / "items" / *ready.lib));
  EXPECT_EQ(lib.list_json(sroot).find(*ready.lib), std::string::npos);
  EXPECT_TRUE(names_in(sroot / "items").empty()) << ::testing::PrintToString(names_in(sroot / "items"));
}

TEST_F(LibraryTest, AFailedWriterKeepsTheEditsMadeMeanwhileAsThePicture) {
  SmallDisk disk(tmp.path / "small", "1m");
  if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
  shell.folders[ipc::KnownFolder::Pictures] = disk.at;
  state::AppState fresh;
  ipc::Env small_env = ipc::make_env(fresh, shell, {nullptr, &lib, nullptr, nullptr});
  const Path sroot = *runtime::library_root(small_env);
  WriterGate gate;
  // Attached before the capture, since otherwise the writer could fail before the edit below is
  // made.
  gate.attach(lib);
  runtime::CaptureReady ready = runtime::keep_result(small_env, noise(700, 700), "region");
  ASSERT_TRUE(ready.lib);
  const std::string id = *ready.lib;
  // The editor crops and marks the picture while its writer waits in the queue.
  commands::Dispatcher d(fresh, shell, {nullptr, &lib, nullptr, nullptr}, 1);
  ipc::Request q;
  q.command = "lib_save_project";
  q.body_kind = ipc::Request::BodyKind::Bytes;
  // Small enough for the disk that the 700 by 700 noise overflows: its raw pixels alone are 700 *
  // 700 * 4 = 1,960,000 bytes against a disk of 1,048,576.
  q.body = png_bytes(16, 12);
  q.headers.push_back({"x-zephran", percent("{\"id\":\"" + id + "\",\"project\":\"marks\",\"base\":\"new\"}")});
  ASSERT_EQ(d.call(std::move(q)), ipc::Reply::null());
  // Discards the events so far, so that the later check sees only what the writer sends.
  events();
  // Opened only after the save was accepted, which fixes the order: edit first, failed picture
  // second.
  gate.open.set_value();
  lib.wait_writers_idle();
  const Path item = sroot / "items" / id;
  ASSERT_TRUE(is_folder(item));
  EXPECT_EQ(slurp(item / "project.json"), "marks");
  EXPECT_TRUE(has_event(events(),
                        "library-error \"Could not keep the picture in the library: the disk is full. "
                        "Its edited version is kept in its place.\""));
  const std::string list = lib.list_json(sroot);
  // The height is now that of the saved base, 12, and no longer the 700 of the capture: the record
  // must describe the picture that took its place.
  EXPECT_NE(list.find("\"h\":12,\"id\":\"" + id + "\""), std::string::npos) << list;
  EXPECT_EQ(list.find("writing"), std::string::npos) << list;
  EXPECT_TRUE(is_regular(item / "thumb.jpg"));
  ipc::Reply opened = lib.lib_open(small_env, id, false);
  EXPECT_NE(opened.text.find("\"w\":16,\"h\":12"), std::string::npos) << opened.text;
  EXPECT_NE(opened.text.find("\"project\":\"marks\""), std::string::npos) << opened.text;
  EXPECT_TRUE(lib.lib_open(small_env, id, true).ok());
}

TEST_F(LibraryTest, ARecordThatCannotBeWrittenReachesThePage) {
  // A plain file in the folder's place makes creating any item fail, even for root, whom a
  // read-only folder would not stop.
  std::filesystem::remove_all(root() / "items");
  put(root() / "items", "a file where the items folder belongs");
  runtime::CaptureReady ready = runtime::keep_result(env, gradient(4, 4), "region");
  // The failure comes before there is an item, so the capture gets no id, unlike the full-disk
  // case where only the picture fails.
  EXPECT_FALSE(ready.lib);
  EXPECT_TRUE(has_event(events(), "library-error \"Could not keep the picture in the library: "));
}

// ---------------------------------------------------------------- crashes

TEST_F(LibraryTest, ACrashWithTheWriterQueuedKeepsTheEditorsBaseAsThePicture) {
  // The same folder the fixture's shell names, so the child's library and the parent's share one
  // root.
  const Path pictures = tmp.path / "Pictures";
  const Path r = root();
  const bool killed = killed_in_child([&] {
    Process p(pictures);
    p.lib.step_hook = [](std::string_view step) {
      // Stops the child's writer thread for good while its main thread goes on to save the
      // project, so original.png cannot be stored before the kill.
      if (step == "writer:start") ::pause();
    };
    runtime::CaptureReady ready = runtime::keep_result(p.env, gradient(300, 200), "region");
    // Leaving with a code instead of the signal makes killed_in_child answer false, so a failed
    // setup stops the test at the assertion below.
    if (!ready.lib) ::_exit(3);
    // The id travels through a file because the child's variables are not visible to the parent.
    put(r / "last-id", *ready.lib);
    if (!p.save_project(*ready.lib, "marks", "new", png_bytes(30, 20)).ok()) ::_exit(4);
    ::kill(::getpid(), SIGKILL);
  });
  ASSERT_TRUE(killed);
  const std::string id = slurp(r / "last-id");
  // Confirms that the kill came before the picture was written; otherwise the checks below would
  // prove nothing.
  ASSERT_FALSE(path_exists(dir(id) / "original.png"));
  // Restarted after the writers' grace.
  clock = now_ms() + kWritingGraceMs + 1;
  const std::string list = lib.list_json(r);
  // Height 20 comes from the 30 by 20 base, not from the 300 by 200 capture.
  EXPECT_NE(list.find("\"h\":20,\"id\":\"" + id + "\",\"inProgress\":true"), std::string::npos) << list;
  EXPECT_EQ(list.find("writing"), std::string::npos) << list;
  codec::PictureResult original = codec::load_picture_file((dir(id) / "original.png").string());
  ASSERT_TRUE(original.ok()) << original.error;
  // The pixels of the editor's base must have become original.png, not merely be shown in its
  // place.
  EXPECT_EQ(original.picture.bytes, gradient(30, 20).bytes);
  EXPECT_TRUE(is_regular(dir(id) / "thumb.jpg"));
  EXPECT_EQ(slurp(dir(id) / "project.json"), "marks");
  EXPECT_NE(lib.lib_open(env, id, false).text.find("\"project\":\"marks\",\"edited_base\":true"), std::string::npos);
}

// The editor's final save stored edited.png (the marks drawn into the picture) beside the
// project, and the original was never stored. Whatever becomes the item's picture, opening it
// must show each mark once, and the user's files stay on the disk.
TEST_F(LibraryTest, APictureMadeFromTheEditsNeverShowsTheMarksTwice) {
  clock = kT0;
  const std::string marks = R"({"v":1,"w":10,"h":8,"shapes":[{"kind":"arrow"}]})";
  struct Case {
    std::string id;
    std::string base;  // base.png's bytes, or none
    bool project;
    uint32_t w, h;                  // the picture that opens
    bool marks_laid;                // the project comes with it
    std::vector<std::string> kept;  // the user's files beside the picture, with their bytes unchanged
  };
  const Case cases[] = {
      // The marks belong to the crop: the crop is the picture and the marks lie on it.
      {"cropped", png_bytes(6, 5), true, 6, 5, true, {"base.png", "edited.png", "project.json"}},
      // The marks are in the picture already: they are not laid over it again.
      {"flattened", "", true, 10, 8, false, {"edited.png", "project.flattened.json"}},
      // A crop that does not decode cannot serve, and its marks are in the picture.
      {"bad-crop", "x", true, 10, 8, false, {"base.unreadable.png", "edited.png", "project.flattened.json"}},
      {"edited-only", "", false, 10, 8, false, {"edited.png"}},
  };
  std::map<std::string, std::string> bytes = {{"edited.png", png_bytes(10, 8)}, {"project.json", marks}};
  for (const Case& c : cases) {
    // Ten graces old, so the writing mark set below counts as left by a dead writer and the
    // listing may repair the item.
    Item it = stored(c.id, kT0 - 10 * kWritingGraceMs);
    it.writing = true;
    it.in_progress = c.project;
    it.edited = true;
    ASSERT_EQ(write_item(root(), c.id, it), "");
    put(dir(c.id) / "edited.png", bytes["edited.png"]);
    if (c.project) put(dir(c.id) / "project.json", marks);
    if (!c.base.empty()) put(dir(c.id) / "base.png", c.base);
  }
  // This one listing repairs all four items; the opens below look at its result.
  const std::string list = lib.list_json(root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Relies on inProgress following id directly in the JSON. An item whose marks are already
    // drawn in must lose the flag, although its record was stored with it for "flattened" and
    // "bad-crop".
    EXPECT_NE(list.find("\"id\":\"" + c.id + "\",\"inProgress\":" + (c.marks_laid ? "true" : "false")),
              std::string::npos)
        << list;
    const ipc::Reply opened = lib.lib_open(env, c.id, false);
    ASSERT_TRUE(opened.ok()) << opened.text;
    EXPECT_NE(opened.text.find("\"w\":" + std::to_string(c.w) + ",\"h\":" + std::to_string(c.h)), std::string::npos)
        << opened.text;
    // Both sides are true when the marks come along: the text then has no null project. The case
    // fails both when marks are missing and when they would be laid on twice.
    EXPECT_EQ(opened.text.find("\"project\":null") == std::string::npos, c.marks_laid) << opened.text;
    for (const std::string& f : c.kept) {
      // Files set aside under a new name are compared with what they held under the old one, so a
      // repair may rename the user's data but not alter it.
      const std::string was = f == "base.unreadable.png"      ? c.base
                              : f == "project.flattened.json" ? marks
                              : f == "base.png"               ? c.base
                                                              : bytes[f];
      EXPECT_TRUE(slurp(dir(c.id) / f) == was) << f;
    }
    // Listed again (a restart), nothing changes.
    Library again([this] { return clock.load(); });
    // A new library object has none of the first one's memory, so it sees the repaired folder as a
    // restarted program would. A second repair would show up in the comparison below.
    EXPECT_EQ(again.list_json(root()).find("\"id\":\"" + c.id + "\"") != std::string::npos, true);
    const ipc::Reply reopened = lib.lib_open(env, c.id, false);
    EXPECT_EQ(reopened.text.substr(reopened.text.find("\"project\"")),
              opened.text.substr(opened.text.find("\"project\"")));
  }
}

TEST_F(LibraryTest, AnItemWithoutAnyPictureIsRemovedOnlyWhenNothingOfTheUsersIsInIt) {
  clock = kT0;
  struct Case {
    std::string id;
    std::vector<std::string> files;  // beside item.json
    bool writing;
    bool kept;
  };
  const Case cases[] = {
      {"bare", {}, true, false},
      {"legacy", {}, false, false},  // what a failed writer used to leave
      {"thumb-only", {"thumb.jpg"}, false, false},
      {"marks", {"project.json"}, true, true},                 // the user's marks, no picture to show them on
      {"notes", {"notes.txt"}, false, true},                   // not ours: left alone
      {"bad-base", {"base.png", "project.json"}, true, true},  // a base that does not decode
  };
  for (const Case& c : cases) {
    // Past the grace again, so that age does not protect any item and only its files decide.
    Item it = stored(c.id, kT0 - 10 * kWritingGraceMs);
    it.writing = c.writing;
    ASSERT_EQ(write_item(root(), c.id, it), "");
    // A single letter decodes as no picture, so even base.png and thumb.jpg give the item nothing
    // to show.
    for (const std::string& f : c.files) put(dir(c.id) / f, "x");
  }
  const std::string list = lib.list_json(root());
  for (const Case& c : cases) {
    // The quotes are part of the search, so an id matches only as a whole string.
    EXPECT_EQ(list.find("\"" + c.id + "\""), std::string::npos) << c.id << " is never listed without a picture";
    EXPECT_EQ(is_folder(dir(c.id)), c.kept) << c.id;
    if (c.kept) {
      // Each kept case lists at least one file, so the first exists. For "bad-base" it is
      // base.png, which must keep its name here, since there is no other picture to open instead.
      EXPECT_EQ(slurp(dir(c.id) / c.files[0]), "x") << c.id;
    }
  }
}

// The editor's project and base picture are one pair: a kill at any step of a save leaves
// the pair of before or the pair of after, never the marks of one over the other's picture.
TEST_F(LibraryTest, AKillAtAnyStepOfAProjectSaveLeavesAWholePair) {
  const Path pictures = tmp.path / "Pictures";
  struct Transition {
    std::string base;  // "new" or "original"
    uint32_t w, h;     // the picture that opens after it
  };
  // The two saves end in 6 by 2 and 8 by 8, and the pair they replace is 4 by 4, so the size alone
  // tells which picture opened.
  for (const Transition& t : {Transition{"new", 6, 2}, Transition{"original", 8, 8}}) {
    bool finished = false;
    // Each round kills the child one step later, until a save gets through. With the bound of 12,
    // a save of up to 11 steps finishes at the latest in the last round.
    for (int at = 1; at <= 12 && !finished; ++at) {
      // Each round starts from the same p1 pair, so that nothing left by the previous kill can
      // help or harm this one.
      remove_tree(dir("a"));
      stored("a", 7);
      put(dir("a") / "original.png", png_bytes(8, 8));
      ASSERT_EQ(raw("lib_save_project", R"({"id":"a","project":"p1","base":"new"})", png_bytes(4, 4)),
                ipc::Reply::null());
      const bool killed = killed_in_child([&] {
        Process p(pictures);
        int steps = 0;
        p.lib.step_hook = [&steps, at](std::string_view step) {
          // The counter moves only when the prefix matches, because the && stops before it. Steps
          // reported by other work do not shift the kill point.
          if (step.rfind("save-project:", 0) == 0 && ++steps == at) ::kill(::getpid(), SIGKILL);
        };
        p.save_project("a", "p2", t.base, t.base == "new" ? png_bytes(6, 2) : "");
      });
      // No kill means that the save had fewer than `at` steps and ran to its end.
      finished = !killed;
      Library fresh([this] { return clock.load(); });
      state::AppState st;
      ipc::Env e = ipc::make_env(st, shell, {nullptr, &fresh, nullptr, nullptr});
      // Opened before any listing, so the pair must be whole as the kill left it and not only
      // after clearing up.
      ipc::Reply opened = fresh.lib_open(e, "a", false);
      ASSERT_TRUE(opened.ok()) << opened.text;
      const bool before = opened.text.find("\"w\":4,\"h\":4") != std::string::npos &&
                          opened.text.find("\"project\":\"p1\"") != std::string::npos;
      const bool after =
          opened.text.find("\"w\":" + std::to_string(t.w) + ",\"h\":" + std::to_string(t.h)) != std::string::npos &&
          opened.text.find("\"project\":\"p2\"") != std::string::npos;
      EXPECT_TRUE(before || after) << t.base << ", killed at step " << at << ": " << opened.text;
      if (finished) {
        // With no kill, the old pair is no longer an acceptable answer.
        EXPECT_TRUE(after) << t.base;
      }
      // Whatever was left is cleared up; the next save works as usual.
      EXPECT_EQ(fresh.list_json(root()).find("\"a\"") != std::string::npos, true);
      // Only the lasting names of an item may remain; anything else is a leftover of the save that
      // the listing should have cleared.
      for (const std::string& n : names_in(dir("a")))
        EXPECT_TRUE(n == "item.json" || n == "original.png" || n == "thumb.jpg" || n == "project.json" ||
                    n == "base.png")
            << n << " after a kill at step " << at;
    }
    EXPECT_TRUE(finished) << "a save has more steps than tried";
  }
}

TEST_F(LibraryTest, AKillWhileAFileIsWrittenLeavesNoTemporaryBehind) {
  stored("a", 7);
  put(dir("a") / "original.png", png_bytes(4, 3));
  const Path folder = dir("a");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 64 MiB makes each write last long enough for the polling below to catch its temporary file.
    const std::string big(64 << 20, 'e');
    // Never returns; the parent's kill ends it, most likely in the middle of a write.
    for (;;) write_atomic(folder / "edited.png", big);
  }
  bool seen = false;
  // Gives up after 20000 naps of 500 microseconds, at least 10 seconds, instead of hanging.
  for (int spins = 0; spins < 20000 && !seen; ++spins) {
    // The pattern ".tb-XXXXXX.tmp" is 4 + 6 + 4 = 14 characters long.
    for (const std::string& n : names_in(folder)) seen = seen || (n.rfind(".tb-", 0) == 0 && n.size() == 14);
    if (!seen) ::usleep(500);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Checked only after the child was killed and reaped, so a failure here leaves no writer
  // running. Once it is gone, its lock is gone too, which lets the listing remove its file.
  ASSERT_TRUE(seen);
  // A temporary that a live writer holds stays, and so does a file of the user's.
  const int held = ::open((folder / ".tb-LIVE01.tmp").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  // A flock belongs to the open file, not the process, so the library sees it as held by a live
  // writer even though this same process took it.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  put(folder / ".tb-notes.txt", "mine");
  lib.list_json(root());
  std::vector<std::string> left = names_in(folder);
  // The first listing also makes the missing thumbnail.
  std::vector<std::string> want = {".tb-LIVE01.tmp", ".tb-notes.txt", "item.json", "original.png", "thumb.jpg"};
  // The child may have completed a whole write before the kill, so edited.png may or may not be
  // there; both are right.
  if (is_regular(folder / "edited.png")) want.push_back("edited.png");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
  ::close(held);
}

// ---------------------------------------------------------------- the editor's base picture

TEST_F(LibraryTest, ABasePictureThatDoesNotDecodeIsRefusedAndNothingChanges) {
  stored("a", 7);
  put(dir("a") / "original.png", png_bytes(8, 8));
  ASSERT_EQ(raw("lib_save_project", R"({"id":"a","project":"p1","base":"new"})", png_bytes(4, 4)), ipc::Reply::null());
  events();
  std::string damaged = png_of(noise(40, 40));
  // Changes every seventh byte but leaves the first 60 and last 20, so the file still starts like
  // a PNG and breaks only when its data is decoded. Xor with a nonzero value changes each byte it
  // touches.
  for (size_t i = 60; i < damaged.size() - 20; i += 7) damaged[i] = char(damaged[i] ^ 0x5A);
  const ipc::Reply r = raw("lib_save_project", R"({"id":"a","project":"p2","base":"new"})", damaged);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.text.rfind("the base picture could not be read: ", 0), 0u) << r.text;
  // The refused save must leave both halves of the p1 pair, not just the picture.
  EXPECT_TRUE(slurp(dir("a") / "base.png") == png_bytes(4, 4));
  EXPECT_EQ(slurp(dir("a") / "project.json"), "p1");
  EXPECT_TRUE(events().empty());
}

// ---------------------------------------------------------------- export

TEST_F(LibraryTest, ALongNonLatinNameIsCutByBytesAndNumbered) {
  Item it = stored("a", 7);
  std::string name;
  for (int i = 0; i < 90; ++i) name += "\xE6\xBC\xA2";  // 270 bytes
  it.name = name;
  ASSERT_EQ(write_item(root(), "a", it), "");
  // Not a real picture: the export hands the stored bytes over without decoding them.
  put(dir("a") / "original.png", "PNG");
  const Path out = tmp.path / "out";
  // The same item twice forces two files of one name, so the second needs a number.
  const ipc::Reply r = lib.lib_export(env, {"a", "a"}, out.string());
  ASSERT_TRUE(r.ok()) << r.text;
  const std::vector<std::string> files = names_in(out);
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) {
    // Linux file systems commonly allow 255 bytes, not characters, in one name, and the stored
    // name has 270.
    EXPECT_LE(f.size(), 255u);
    EXPECT_TRUE(json::valid_utf8(f));
    // The part before the first space or dot must be a beginning of the full name, so it was only
    // shortened.
    EXPECT_EQ(name.rfind(f.substr(0, f.find_first_of(" .")), 0), 0u) << f;
  }
  // The numbered file sorts first, because its space comes before the other's dot or any further
  // character of the name. The suffix " (2).png" is 8 bytes.
  EXPECT_EQ(files[0].substr(files[0].size() - 8), " (2).png");
  EXPECT_GE(files[1].size(), 230u);  // as much of the name as fits with a number
}

TEST_F(LibraryTest, AnExportErrorNamesTheFileItIsAbout) {
  SmallDisk disk(tmp.path / "out", "64k");
  if (!disk.mounted) GTEST_SKIP() << "needs root to mount a small tmpfs";
  stored("a", 7);
  put(dir("a") / "original.png", std::string(size_t(200) * 1024, 'p'));
  // The path in the message is the file being written, not the item's picture it is copied from.
  EXPECT_EQ(lib.lib_export(env, {"a"}, disk.at.string()),
            ipc::Reply::error((disk.at / "a.png").string() + ": No space left on device (os error 28)"));
  // A copy that ran out of space must not leave its first part behind.
  EXPECT_TRUE(names_in(disk.at).empty());
}

TEST_F(LibraryTest, AFifoInAnItemNeitherBlocksTheExportNorTheCommandsAfterIt) {
  stored("a", 7);
  // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
  // here.
  ASSERT_EQ(::mkfifo((dir("a") / "original.png").c_str(), 0644), 0);
  stored("b", 8);
  put(dir("b") / "original.png", "ORIG-B");
  ASSERT_EQ(::mkfifo((dir("b") / "edited.png").c_str(), 0644), 0);
  commands::Dispatcher d(state, shell, {nullptr, &lib, nullptr, nullptr}, 8);
  auto request = [](const std::string& command, const std::string& args) {
    ipc::Request q;
    q.command = command;
    q.body_kind = ipc::Request::BodyKind::Json;
    q.body = args;
    return q;
  };
  const Path out = tmp.path / "out";
  std::vector<std::future<ipc::Reply>> exports;
  exports.reserve(8);
  for (int i = 0; i < 8; ++i)
    exports.push_back(std::async(std::launch::async, [&] {
      return d.call(request("lib_export", R"({"ids":["a"],"folder":")" + out.string() + "\"}"));
    }));
  auto listing = std::async(std::launch::async, [&] { return d.call(request("lib_list", "{}")); });
  // The time limit turns a hang into a failed check.
  const bool answered = listing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!answered) {
    // Lets the blocked readers go so the test can end.
    const int w = ::open((dir("a") / "original.png").c_str(), O_WRONLY | O_NONBLOCK);
    // Without blocking, the open fails at once when no reader waits, so there may be nothing to
    // close. Readers must be let go because futures from std::async wait for their task when
    // destroyed.
    if (w >= 0) ::close(w);
  }
  ASSERT_TRUE(answered) << "lib_list waited behind exports of a FIFO";
  for (auto& f : exports)
    EXPECT_EQ(f.get(), ipc::Reply::error((dir("a") / "original.png").string() + ": not a regular file"));
  // A FIFO as the edited picture does not count: the original is exported.
  EXPECT_EQ(lib.lib_export(env, {"b"}, out.string()).text, "[\"" + (out / "b.png").string() + "\"]");
  EXPECT_EQ(slurp(out / "b.png"), "ORIG-B");
}

TEST_F(LibraryTest, LinksInAnItemAreNeitherExportedNorOpened) {
  // Lies outside the library and is 3 by 3, so a followed link would show in the size and bytes,
  // which are expected to be those of the 8 by 8 original.
  put(tmp.path / "secret.png", png_bytes(3, 3));
  stored("a", 7);
  put(dir("a") / "original.png", png_bytes(8, 8));
  std::filesystem::create_symlink(tmp.path / "secret.png", dir("a") / "edited.png");
  std::filesystem::create_symlink(tmp.path / "secret.png", dir("a") / "base.png");
  const Path out = tmp.path / "out";
  ASSERT_TRUE(lib.lib_export(env, {"a"}, out.string()).ok());
  EXPECT_TRUE(slurp(out / "a.png") == png_bytes(8, 8));
  EXPECT_NE(lib.lib_open(env, "a", false).text.find("\"w\":8,\"h\":8"), std::string::npos);
  // Here the original itself is the link, so there is nothing to fall back on and both commands
  // must fail.
  stored("b", 8);
  std::filesystem::create_symlink(tmp.path / "secret.png", dir("b") / "original.png");
  EXPECT_EQ(lib.lib_export(env, {"b"}, out.string()),
            ipc::Reply::error((dir("b") / "original.png").string() + ": not a regular file"));
  EXPECT_FALSE(lib.lib_open(env, "b", true).ok());
}

// ---------------------------------------------------------------- records

TEST_F(LibraryTest, AnItemIsKnownByItsFolderWhateverItsRecordSays) {
  stored("a", 7);
  put(dir("a") / "original.png", png_bytes(4, 3));
  Item twin = stored("b", 8);
  put(dir("b") / "original.png", png_bytes(4, 3));
  twin.id = "a";
  // Overwrites the good record directly, leaving folder b with a record that claims to be a.
  put(dir("b") / "item.json", item_file_text(twin));
  const std::string list = lib.list_json(root());
  EXPECT_NE(list.find("\"id\":\"a\""), std::string::npos);
  EXPECT_NE(list.find("\"id\":\"b\""), std::string::npos) << list;
  // First and last match are the same, so "a" is listed exactly once.
  EXPECT_EQ(list.find("\"id\":\"a\""), list.rfind("\"id\":\"a\"")) << list;
  clock = 500;
  ASSERT_EQ(lib.lib_bin(env, {"b"}, "bin"), ipc::Reply::null());
  // The bin command must act on the folder it was given; following the record's id would have
  // binned a instead.
  EXPECT_EQ(reread("a").item.deleted, std::nullopt);
  EXPECT_EQ(reread("b").item.deleted, std::optional<uint64_t>(500));
  const ipc::Reply r = lib.lib_update(env, "b", "twin", std::nullopt);
  EXPECT_EQ(r.text.rfind("{\"id\":\"b\",\"name\":\"twin\"", 0), 0u) << r.text;
  EXPECT_EQ(reread("a").item.name, "");
}

// ---------------------------------------------------------------- the clock

TEST_F(LibraryTest, AWritingMarkFromTheFutureDoesNotHoldTheItem) {
  clock = kT0;
  // 86,400,000 milliseconds is one day, so both records look made tomorrow and their age cannot be
  // used to wait out the grace.
  const uint64_t future = kT0 + 86'400'000;
  Item shown = stored("shown", future);
  shown.writing = true;
  ASSERT_EQ(write_item(root(), "shown", shown), "");
  put(dir("shown") / "original.png", png_bytes(4, 3));
  Item empty = stored("empty", future);
  empty.writing = true;
  ASSERT_EQ(write_item(root(), "empty", empty), "");
  const std::string list = lib.list_json(root());
  EXPECT_EQ(list.find("writing"), std::string::npos) << list;
  EXPECT_NE(list.find("\"shown\""), std::string::npos);
  // With neither a writer nor a file of the user's, the item goes at once instead of waiting until
  // its date has passed.
  EXPECT_FALSE(path_exists(dir("empty")));
  // A writer at work in this process keeps its mark whatever the clock says.
  WriterGate gate;
  gate.attach(lib);
  ipc::LibraryService::Added a = lib.add_item(root(), std::make_shared<const codec::Picture>(gradient(4, 4)), "x");
  // The new item's time now lies a day ahead, like the two above, but its writer is still parked
  // at the gate, so its mark must stay.
  clock = kT0 - 86'400'000;
  EXPECT_NE(lib.list_json(root()).find("\"writing\":true"), std::string::npos);
  gate.open.set_value();
  lib.wait_writers_idle();
  EXPECT_EQ(lib.list_json(root()).find("writing"), std::string::npos);
  EXPECT_TRUE(is_regular(dir(a.id) / "original.png"));
}

}  // namespace
}  // namespace tb::library
