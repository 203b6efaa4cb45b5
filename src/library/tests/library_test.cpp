/*
 * Runs the picture library against a temporary folder with a fake shell and a settable clock, and
 * compares exact bytes, error texts, events and the files left behind. Pure functions such as the
 * record reader, the thumbnail maker and the file name rules are called directly. Cases that need
 * a library root use the fixture, whose `stored` puts a record in an item folder and whose
 * `reread` parses it back. `add_item` hands its picture to background writers, so a case must wait
 * for them before it looks at what they store. Reading `events()` also empties it, so a count
 * covers just the calls since the last read.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "library/tests/fixture.h"
#include "codec/codec.h"
#include "codec/encoders.h"
#include "ipc/args.h"
#include "commands/dispatcher.h"
#include "runtime/library_paths.h"
#include "runtime/results.h"
#include "library/thumbnail.h"

namespace tb::library {
namespace {

using namespace fixture;

// ---------------------------------------------------------------- item.json

TEST(ItemFile, ExactBytes) {
  Item it;
  it.id = "1700000000000-0";
  it.source = "region";
  it.created = it.modified = 1700000000000;
  it.w = 1920;
  it.h = 1080;
  // `writing` is the one key here that depends on its value: it closes the text while true and is
  // left out once false. The other flags and a null `deleted` are written out even when unset.
  it.writing = true;
  EXPECT_EQ(item_file_text(it),
            "{\n  \"id\": \"1700000000000-0\",\n  \"name\": \"\",\n  \"source\": \"region\",\n"
            "  \"created\": 1700000000000,\n  \"modified\": 1700000000000,\n  \"w\": 1920,\n  \"h\": 1080,\n"
            "  \"tags\": [],\n  \"edited\": false,\n  \"inProgress\": false,\n  \"deleted\": null,\n"
            "  \"writing\": true\n}");
  it.writing = false;
  // The name holds a quote and a backslash, the two characters that must be escaped for the text
  // to stay valid JSON.
  it.name = "Q\"1\\";
  it.tags = {"a", "b"};
  it.deleted = 5;
  it.edited = true;
  EXPECT_EQ(item_file_text(it),
            "{\n  \"id\": \"1700000000000-0\",\n  \"name\": \"Q\\\"1\\\\\",\n  \"source\": \"region\",\n"
            "  \"created\": 1700000000000,\n  \"modified\": 1700000000000,\n  \"w\": 1920,\n  \"h\": 1080,\n"
            "  \"tags\": [\n    \"a\",\n    \"b\"\n  ],\n  \"edited\": true,\n  \"inProgress\": false,\n"
            "  \"deleted\": 5\n}");
  // The one-line form keeps the key order of the file. The listing sorts its keys by name instead,
  // so the two texts cannot be compared with each other.
  EXPECT_EQ(item_to_json(it),
            "{\"id\":\"1700000000000-0\",\"name\":\"Q\\\"1\\\\\",\"source\":\"region\",\"created\":1700000000000,"
            "\"modified\":1700000000000,\"w\":1920,\"h\":1080,\"tags\":[\"a\",\"b\"],\"edited\":true,"
            "\"inProgress\":false,\"deleted\":5}");
  // Reading back proves that the escapes are undone, that the tag order is kept and that an absent
  // `writing` key reads as false.
  ItemRead back = parse_item(item_file_text(it));
  ASSERT_TRUE(back.ok()) << back.error;
  EXPECT_EQ(back.item, it);
}

// The messages are compared whole, column included. A column counts the bytes read when the reader
// gives up, so a change in when a check happens shows up as a different number.
TEST(ItemFile, ReaderMessages) {
  // These fields take 60 bytes. With the opening brace that makes 61, the column at which the
  // unclosed object ends. A second `name` adds `,"name":"x"` (11) and `,"name"` (7), so the
  // duplicate is reported at 79, on its key and before its value is read.
  const std::string base = R"("id":"a-1","source":"s","created":1,"modified":2,"w":3,"h":4)";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Rules the table fixes: unknown keys are skipped whatever they hold, a missing field is
  // reported at the closing brace, and with several missing the first in record order is named.
  // `deleted` may be null but `name` may not. An array is read by position as id, name, source,
  // created, modified, w, h, and what follows may be absent.
  const Case cases[] = {
      {"{" + base + "}", ""},
      {"{" + base + "}\n \t", ""},
      {"{" + base + ",\"colour\":[1,{\"x\":null}]}", ""},
      {"{" + base + ",\"deleted\":null}", ""},
      {R"({"id":"a-1","source":"s","created":1,"modified":2,"h":4})", "missing field `w` at line 1 column 56"},
      {R"({"created":1,"modified":2,"w":3,"h":4})", "missing field `id` at line 1 column 38"},
      {"{" + base + ",\"name\":\"x\",\"name\":\"y\"}", "duplicate field `name` at line 1 column 79"},
      {"{" + base + ",\"deleted\":null,\"deleted\":null}", "duplicate field `deleted` at line 1 column 86"},
      {"{" + base + ",\"name\":null}", "invalid type: null, expected a string at line 1 column 73"},
      {R"({"id":"a-1","source":"s","created":1,"modified":2,"w":4294967296,"h":4})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 64"},
      {R"({"id":"a-1","source":"s","created":-1,"modified":2,"w":3,"h":4})",
       "invalid value: integer `-1`, expected u64 at line 1 column 37"},
      {R"({"id":"a-1","source":"s","created":1.5,"modified":2,"w":3,"h":4})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 38"},
      {"{" + base + "} x", "trailing characters at line 1 column 64"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "invalid length 0, expected struct Item with 12 elements at line 1 column 2"},
      {R"(["a-1","","s",1,2,3,4])", ""},
      {"\"x\"", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
      {"{" + base, "EOF while parsing an object at line 1 column 61"},
  };
  for (const Case& c : cases) {
    ItemRead r = parse_item(c.text);
    EXPECT_EQ(r.error, c.error) << c.text;
  }
  // Bad UTF-8 is reported ahead of the missing fields and without a position.
  EXPECT_EQ(parse_item("{\"id\":\"\xff\"}").error, "stream did not contain valid UTF-8");
  // Just the seven values of `base` minus name and tags are required; what is left out takes an
  // empty or false default.
  ItemRead minimal = parse_item("{" + base + "}");
  EXPECT_EQ(minimal.item.name, "");
  EXPECT_TRUE(minimal.item.tags.empty());
  EXPECT_FALSE(minimal.item.edited || minimal.item.in_progress || minimal.item.writing || minimal.item.deleted);
  EXPECT_EQ(parse_item("{" + base + ",\"deleted\":0}").item.deleted, std::optional<uint64_t>(0));
}

TEST_F(LibraryTest, ReadingAndWritingGoThroughTheItemFolder) {
  // Ids become folder names, so they are checked before the disk is touched. Two dots, an
  // underscore and a length of 64 are each enough to be refused.
  EXPECT_EQ(reread("..").error, "unknown picture");
  EXPECT_EQ(reread(std::string(64, 'a')).error, "unknown picture");
  EXPECT_EQ(reread("a_b").error, "unknown picture");
  // A well-formed id gives one of two further answers: without a folder the picture is gone from
  // the library, while a folder without a record gives the plain system error.
  EXPECT_EQ(reread("1-1").error, "that picture is no longer in the library");
  std::filesystem::create_directories(dir("1-1"));
  EXPECT_EQ(reread("1-1").error, "No such file or directory (os error 2)");
  Item it = stored("1-2", 10);
  // The folder id is valid here but the id inside the record is not. Both are checked, so a record
  // cannot be stored with an id that would later lead elsewhere.
  it.id = "../x";
  EXPECT_EQ(write_item(root(), "1-2", it), "unknown picture");
  // Only add_item makes item folders: a record written for a vanished item fails.
  it.id = "1-3";
  EXPECT_EQ(write_item(root(), "1-3", it),
            "could not write " + (dir("1-3") / "item.json").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(path_exists(dir("1-3")));
}

// ---------------------------------------------------------------- thumbnails

TEST(Thumbnail, SizesTable) {
  struct Case {
    uint32_t w, h, rows, tw, th;
  };
  // At most twice the width is kept in rows, then the longer side becomes 320 and the other is
  // rounded. 800 x 5000 keeps 1600 rows and gives 160 x 320; 640 x 481 gives 240.5, so 241; 3 x 1
  // gives 106.67, so 107. Small pictures are enlarged by the same rule, 1 x 1 becoming 320 x 320.
  const Case cases[] = {{1920, 1080, 1080, 320, 180}, {1000, 600, 600, 320, 192}, {640, 481, 481, 320, 241},
                        {800, 5000, 1600, 160, 320},  {333, 1000, 666, 160, 320}, {100, 50, 50, 320, 160},
                        {3, 1, 1, 320, 107},          {1, 1000, 2, 160, 320},     {1, 1, 1, 320, 320}};
  for (const Case& c : cases) {
    EXPECT_EQ(thumbnail_size(c.w, c.h), (ThumbSize{c.rows, c.tw, c.th})) << c.w << "x" << c.h;
    // The product is taken in 64 bits so that large sides cannot wrap. 800 x 5000 is exactly
    // 4,000,000 and is therefore still encoded.
    if (uint64_t(c.w) * c.h > 4'000'000) continue;
    codec::BytesResult jpeg = thumbnail_jpeg(gradient(c.w, c.h));
    ASSERT_TRUE(jpeg.ok()) << jpeg.error;
    // Decoding the JPEG checks the size in the file itself, not just the size that was computed
    // for it.
    codec::PictureResult back = codec::decode_picture(jpeg.bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.picture.w, c.tw);
    EXPECT_EQ(back.picture.h, c.th);
  }
}

TEST(Thumbnail, ShowsTheTopOnWhiteAndChecksTheBytes) {
  // Top 1600 rows red, the rest blue: an 800 x 5000 thumbnail shows only red.
  codec::Picture tall = codec::Picture::white(800, 5000);
  for (uint32_t y = 0; y < 5000; ++y)
    for (uint32_t x = 0; x < 800; ++x) {
      uint8_t* px = tall.row(y) + size_t(x) * 4;
      px[0] = y < 1600 ? 255 : 0, px[1] = 0, px[2] = y < 1600 ? 0 : 255;
    }
  codec::PictureResult t = codec::decode_picture(thumbnail_jpeg(tall).bytes);
  ASSERT_TRUE(t.ok());
  // The middle of the last thumbnail row is the spot nearest the blue part, so rows taken from
  // below 1600 would show here first. The limits are loose because JPEG does not keep exact
  // values.
  const uint8_t* bottom = t.picture.row(319) + size_t(80) * 4;
  EXPECT_GT(bottom[0], 230);
  EXPECT_LT(bottom[2], 25);
  codec::Picture clear = gradient(10, 10);
  // Alpha is every fourth byte, from offset 3. With all of it zero the gradient's colours must
  // vanish and the white background show through, give or take JPEG loss.
  for (size_t i = 3; i < clear.bytes.size(); i += 4) clear.bytes[i] = 0;
  codec::PictureResult w = codec::decode_picture(thumbnail_jpeg(clear).bytes);
  ASSERT_TRUE(w.ok());
  for (uint8_t b : w.picture.bytes) ASSERT_GE(b, 250);
  // A resample that keeps the size copies; a flat picture stays flat.
  const codec::Picture g = gradient(7, 5);
  // The arguments after the picture are the source rows to use, then the target width and height.
  EXPECT_EQ(resize_triangle(g, 5, 7, 5).bytes, g.bytes);
  // A flat picture stays at exactly 255 only if the weights of each output pixel add up to one
  // after scaling. At the edges, where part of the tent falls outside, they must be divided by the
  // sum that is left.
  const codec::Picture flat = resize_triangle(codec::Picture::white(33, 17), 17, 320, 165);
  for (uint8_t b : flat.bytes) ASSERT_EQ(b, 255);
  // A step from 0 to 255, worked out by hand: shrunk by 2 the tent is 2 source pixels wide on
  // each side, so an output pixel sees weights 0.75 0.75 0.25 of its three nearest (over 1.75);
  // grown by 2 it is 1 wide, giving 0.75 and 0.25. Red runs along x, green along y, blue and
  // alpha are flat; the rows below `rows` are left out.
  codec::Picture step = codec::Picture::white(4, 6);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      uint8_t* px = step.row(y) + size_t(x) * 4;
      px[0] = x < 2 ? 0 : 255, px[1] = y < 2 ? 0 : 255, px[2] = 100, px[3] = 200;
      if (y >= 4) px[0] = px[1] = px[2] = px[3] = 7;  // below the kept rows
    }
  // The lower output row is centred on source height 3.0, so its tent would reach the fifth row
  // with weight 0.25. That row holds 7s: if it were used, green would come to about (255 * 1.5 + 7
  // * 0.25) / 2 = 192 instead of 219.
  const codec::Picture half = resize_triangle(step, 4, 2, 2);
  const uint8_t low = 36, high = 219;  // 255 * 0.25 / 1.75 and 255 * 1.5 / 1.75, rounded
  const std::vector<uint8_t> want_half = {low, low,  100, 200, high, low,  100, 200,  //
                                          low, high, 100, 200, high, high, 100, 200};
  EXPECT_EQ(half.bytes, want_half);
  codec::Picture two = codec::Picture::white(2, 1);
  two.bytes = {0, 255, 10, 255, 255, 0, 10, 255};
  // The outer output pixels lie within reach of one source pixel only, so they keep its value
  // unmixed once the weight is divided out.
  const codec::Picture grown = resize_triangle(two, 1, 4, 1);
  // Red 0 255 grows to 0 64 191 255 (0.25 * 255 = 63.75), green the other way round.
  const std::vector<uint8_t> want_grown = {0, 255, 10, 255, 64, 191, 10, 255, 191, 64, 10, 255, 255, 0, 10, 255};
  EXPECT_EQ(grown.bytes, want_grown);
  codec::Picture short_one = gradient(4, 4);
  // One byte short of width * height * 4 is refused, since reading the last pixel would run past
  // the buffer. Surplus bytes, as in the next case, do no harm and are accepted.
  short_one.bytes.pop_back();
  EXPECT_EQ(thumbnail_jpeg(short_one).error, "bad picture");
  codec::Picture longer = gradient(4, 4);
  longer.bytes.push_back(1);
  EXPECT_TRUE(thumbnail_jpeg(longer).ok());
  TempDir tmp;
  // The picture is checked before the target is created, so a refusal leaves no empty thumbnail
  // behind.
  EXPECT_EQ(make_thumbnail(short_one, tmp.path / "t.jpg"), "bad picture");
  EXPECT_FALSE(path_exists(tmp.path / "t.jpg"));
}

// ---------------------------------------------------------------- new items

TEST(Writers, AreBoundedQueuedAndFinishedBeforeTheEnd) {
  std::atomic<int> running{0}, most{0}, done{0};
  std::mutex gate;
  // While this thread holds the gate, a running job cannot finish, so the pool has every chance to
  // start too many. It also means `submit` must return while the pool is full: if it waited for a
  // free thread, the test would hang here.
  std::unique_lock<std::mutex> held(gate);
  WriterPool pool(2);
  for (int i = 0; i < 10; ++i)
    pool.submit([&] {
      const int now = ++running;
      // Raises `most` to `now` without a lock. A failed exchange reloads `seen`, and the loop ends
      // once this value is stored or another thread has recorded one at least as high.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {}
      // The job is counted before it waits, so `most` records jobs that are under way and not just
      // those that got through the gate.
      std::lock_guard<std::mutex> wait(gate);
      --running;
      ++done;
    });
  // The gate must open before `finish`, which waits for jobs that in turn wait for the gate.
  held.unlock();
  pool.finish();  // every queued job has run when it returns
  EXPECT_EQ(done.load(), 10);
  EXPECT_LE(most.load(), 2);
  pool.submit([&] { ++done; });  // after the end: done at once, on this thread
  EXPECT_EQ(done.load(), 11);
}

TEST(Writers, GiveWayToTheRestOfTheProgram) {
  // `getpriority` can return -1 as a genuine niceness, so an error can be told apart only by
  // clearing errno first and looking at it afterwards.
  errno = 0;
  const int starter = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  // -100 lies outside the niceness range of -20 to 19, so a job that did not run cannot pass for
  // one that did.
  std::atomic<int> seen{-100};
  WriterPool pool(1);
  // On Linux niceness belongs to the thread, and a thread id is accepted here. Asking for the
  // process id instead would give the main thread's value.
  pool.submit([&] { seen = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); });
  pool.finish();
  // The kernel caps niceness at 19, so a test run that is itself started at a high niceness would
  // not see the full step.
  EXPECT_EQ(seen.load(), std::min(19, starter + kWriterNiceness));
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), starter);  // the caller stays as it was
}

TEST_F(LibraryTest, AddItemWritesTheRecordAtOnceAndTheWriterFinishesIt) {
  // The picture is shared and constant because the writer thread goes on reading it after
  // `add_item` has returned.
  auto pic = std::make_shared<const codec::Picture>(gradient(64, 48));
  ipc::LibraryService::Added a = lib.add_item(env, root(), pic, "region");
  ASSERT_EQ(a.error, "");
  // An id is the clock in milliseconds, a dash and a running number, here the first one.
  EXPECT_EQ(a.id, std::to_string(kT0) + "-0");
  // The record exists as soon as `add_item` returns, but still with `writing` set. The picture,
  // the thumbnail and the cleared flag come from the writer, so the checks below would race
  // without this wait.
  lib.wait_writers_idle();
  ItemRead r = reread(a.id);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.item.writing);
  EXPECT_EQ(r.item.w, 64u);
  EXPECT_EQ(r.item.created, kT0);
  EXPECT_EQ(r.item.modified, kT0);
  codec::PictureResult back = codec::load_picture_file((dir(a.id) / "original.png").string());
  ASSERT_TRUE(back.ok());
  // PNG is lossless, so the stored picture must match byte for byte.
  EXPECT_EQ(back.picture.bytes, pic->bytes);
  EXPECT_TRUE(is_regular(dir(a.id) / "thumb.jpg"));
  // A leftover temporary file would mean the final record was not renamed into place.
  EXPECT_FALSE(path_exists(dir(a.id) / "item.json.tmp"));
  // The clock stepped back onto an existing id (or a new process restarted the counter):
  // the next number is taken, nothing is overwritten.
  std::filesystem::create_directories(dir(std::to_string(kT0) + "-1"));
  // The marker file shows whether the existing folder was reused. The counter stands at 1, finds
  // that folder taken and moves on to 2.
  put(dir(std::to_string(kT0) + "-1") / "keep", "x");
  ipc::LibraryService::Added b = lib.add_item(root(), pic, "file");
  EXPECT_EQ(b.id, std::to_string(kT0) + "-2");
  EXPECT_EQ(slurp(dir(std::to_string(kT0) + "-1") / "keep"), "x");
  lib.wait_writers_idle();
}

TEST_F(LibraryTest, ThreeItemsOfOneMillisecondAndTheCounterWraps) {
  auto pic = std::make_shared<const codec::Picture>(gradient(2, 2));
  std::set<std::string> ids;
  for (int i = 0; i < 1001; ++i) {
    clock = kT0 + uint64_t(i);  // every item its own millisecond: no clash
    ipc::LibraryService::Added a = lib.add_item(root(), pic, "region");
    ASSERT_EQ(a.error, "");
    // The running number goes from 0 to 999 and carries on across milliseconds, so the 1001st item
    // is back at 0. Its id stays unique because the clock part differs.
    if (i == 1000) {
      EXPECT_EQ(a.id, std::to_string(kT0 + 1000) + "-0");
    }
    ids.insert(a.id);
  }
  // Now the clock stands still and the number alone tells the items apart: 1, 2 and 3 follow the 0
  // above. That makes 1001 + 3 = 1004 different ids.
  clock = kT0 + 5000;
  for (int i = 0; i < 3; ++i) ids.insert(lib.add_item(root(), pic, "region").id);
  EXPECT_EQ(ids.size(), 1004u);
  lib.wait_writers_idle();
}

TEST_F(LibraryTest, KeepResultMakesAnItemAndAFailedWriteReportsIt) {
  runtime::CaptureReady ready = runtime::keep_result(env, gradient(5, 5), "region");
  ASSERT_TRUE(ready.lib);
  // `original.png` is written in the background, so `keep_result` returning is not enough to find
  // it.
  lib.wait_writers_idle();
  EXPECT_TRUE(is_regular(dir(*ready.lib) / "original.png"));
  EXPECT_EQ(events(), std::vector<std::string>{"library-changed null"});
  // The item folder vanishes before its writer stores the picture: the writer fails,
  // writes no record back and creates nothing.
  Library slow([this] { return clock.load(); }, 1);
  std::filesystem::permissions(root() / "items", std::filesystem::perms::owner_all);
  // Large enough that encoding it outlasts the removal below by far.
  auto pic = std::make_shared<const codec::Picture>(gradient(3000, 3000));
  // Capturing starts before the item is added, because the message is printed by the writer thread
  // and could come at once.
  testing::internal::CaptureStderr();
  ipc::LibraryService::Added a = slow.add_item(root(), pic, "x");
  remove_tree(dir(a.id));
  // The captured text is complete only after the writer has given up, so the wait has to come
  // before it is read.
  slow.wait_writers_idle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "library: could not keep " + a.id + ": could not write " +
                                                        (dir(a.id) / "original.png").string() +
                                                        ": No such file or directory (os error 2)\n");
  EXPECT_FALSE(path_exists(dir(a.id)));

  // No item can be made at all (a file stands where the library's folder would be): the result
  // is still kept and announced, without an item; the reason is written and the pages are told.
  state::AppState state2;
  FakeShell shell2;
  shell2.folders[ipc::KnownFolder::Pictures] = tmp.path / "Blocked";
  // A plain file stands where a folder is needed on the way to the library, so creating the path
  // fails with "Not a directory" even when the test runs as root, where taking away permissions
  // would not stop it.
  put(tmp.path / "Blocked" / "Tamberlyn", "a file");
  ipc::Env env2 = ipc::make_env(state2, shell2, {nullptr, &lib, nullptr, nullptr});
  testing::internal::CaptureStderr();
  runtime::CaptureReady lost = runtime::keep_result(env2, gradient(5, 5), "region");
  const std::string said = testing::internal::GetCapturedStderr();
  // The result can still be used in memory under its own id; what it lacks is the link to a
  // library item.
  EXPECT_FALSE(lost.lib);
  EXPECT_TRUE(state2.results.with([&](state::ResultMap& m) { return m.count(lost.id) == 1; }));
  const std::string items = (tmp.path / "Blocked" / "Tamberlyn" / "Library" / "items").string();
  // The item's number is the library's second: the first went to the result kept above.
  const std::string record = items + "/" + std::to_string(kT0) + "-1/item.json";
  EXPECT_EQ(said, "library: could not write " + record + ": Not a directory (os error 20)\n");
  using Event = FakeShell::Event;
  // The error is announced before the change. The page gets a full sentence ending in a stop,
  // while stderr gets the bare reason.
  EXPECT_EQ(shell2.take_events(), (std::vector<Event>{{"*", "library-error",
                                                       "\"Could not keep the picture in the library: could not write " +
                                                           record + ": Not a directory (os error 20).\""},
                                                      {"*", "library-changed", "null"}}));
}

// ---------------------------------------------------------------- listing

TEST_F(LibraryTest, ListOrderAndTheClockBoundaries) {
  clock = kT0;
  // Three items share this time, so their order falls to the id, compared as text and descending:
  // 5000-9, then 5000-10, then 5000-1. By number 10 would come before 9.
  const uint64_t T = 5000;
  stored(std::to_string(T) + "-1", T);
  stored(std::to_string(T) + "-10", T);
  stored(std::to_string(T) + "-9", T);
  stored("older", T - 1);
  // Expiry is strict: an item deleted exactly `kBinRetentionMs` ago stays, and one a millisecond
  // older goes.
  stored("kept", 1, kT0 - kBinRetentionMs);
  stored("expired", 1, kT0 - kBinRetentionMs - 1);
  for (const char* id : {"5000-1", "5000-10", "5000-9", "older", "kept", "expired"})
    put(dir(id) / "original.png", png_bytes(4, 3));  // only items with a picture are listed
  // The record in here was deleted at time 0 and is long expired, but the folder name is not a
  // valid id. Such a folder is neither listed nor removed.
  std::filesystem::create_directories(dir("has space"));
  put(dir("has space") / "item.json", item_file_text(Item{"x", "", "s", 1, 1, 1, 1, {}, false, false, 0, false}));
  put(root() / "items" / "file", "x");
  // A link to a folder outside the library: expiry removes the link, not what it points to.
  put(tmp.path / "outside" / "item.json", item_file_text(Item{"z", "", "s", 2, 2, 1, 1, {}, false, false, 0, false}));
  std::filesystem::create_directory_symlink(tmp.path / "outside", dir("linked"));
  const std::string list = lib.list_json(root());
  const std::string want_root = "\"root\":\"" + root().string() + "\"}";
  EXPECT_EQ(list.substr(list.size() - want_root.size()), want_root);
  // 5000-1 is searched with its quotes because it is also the start of 5000-10, which comes
  // earlier in the text.
  const size_t p9 = list.find("5000-9"), p10 = list.find("5000-10"), p1 = list.find("\"5000-1\""),
               po = list.find("older"), pk = list.find("kept");
  EXPECT_TRUE(p9 < p10 && p10 < p1 && p1 < po && po < pk) << list;
  EXPECT_EQ(list.find("expired"), std::string::npos);
  EXPECT_EQ(list.find("\"x\""), std::string::npos);
  EXPECT_FALSE(path_exists(dir("expired")));
  EXPECT_TRUE(path_exists(dir("kept")));
  EXPECT_TRUE(path_exists(dir("has space")));
  EXPECT_FALSE(path_exists(dir("linked")));
  EXPECT_TRUE(is_regular(tmp.path / "outside" / "item.json"));
  // `rfind` from position 0 asks whether the text starts with this. The keys are in alphabetical
  // order here, unlike in the record, and `writing` is absent because it is false.
  EXPECT_TRUE(
      list.rfind("{\"items\":[{\"created\":5000,\"deleted\":null,\"edited\":false,\"h\":3,\"id\":\"5000-9\","
                 "\"inProgress\":false,\"modified\":5000,\"name\":\"\",\"source\":\"region\",\"tags\":[],\"w\":4}",
                 0) == 0)
      << list;
}

TEST_F(LibraryTest, NothingExpiresInTheFirstThirtyDaysOfTheEpochAndNoItemsFolderIsEmpty) {
  // The clock is smaller than the retention time, so subtracting the one from the other in
  // unsigned numbers would wrap to a huge value and make the item, deleted at time 0, look
  // expired.
  clock = 1000;
  stored("a", 1, 0);
  put(dir("a") / "original.png", png_bytes(4, 3));
  EXPECT_NE(lib.list_json(root()).find("\"id\":\"a\""), std::string::npos);
  // A missing items folder is an empty library and not an error.
  remove_tree(root() / "items");
  EXPECT_EQ(lib.list_json(root()), "{\"items\":[],\"root\":\"" + root().string() + "\"}");
}

TEST_F(LibraryTest, StaleWritingIsListedAsWrittenAndADeadWritersItemIsFinishedOrRemoved) {
  clock = kT0;
  Item w = stored("w", kT0 - kWritingGraceMs);
  w.writing = true;
  ASSERT_EQ(write_item(root(), "w", w), "");
  put(dir("w") / "original.png", png_bytes(4, 3));
  // A writer of another process at work holds the folder's writer lock: still being
  // written, however long it takes.
  const int writer = hold_writer_lock(dir("w"));
  ASSERT_GE(writer, 0);
  clock = kT0 + 10 * kWritingGraceMs;
  // A held lock outweighs the clock: ten times the grace has passed and the item is still listed
  // as being written, with its record unchanged.
  EXPECT_NE(lib.list_json(root()).find("\"w\":4,\"writing\":true"), std::string::npos);
  EXPECT_TRUE(reread("w").item.writing);
  // Its writer is gone (the system lets its lock go with it): the item is finished from its
  // stored picture, thumbnail included, at once.
  ::close(writer);
  clock = kT0;
  // Listing does more than read: it clears the flag in the stored record and makes the missing
  // thumbnail, as the next two checks show.
  EXPECT_EQ(lib.list_json(root()).find("writing"), std::string::npos);
  EXPECT_FALSE(reread("w").item.writing);
  EXPECT_TRUE(is_regular(dir("w") / "thumb.jpg"));
  // Without a stored picture it would say "Saving..." for ever: it goes.
  Item lost = stored("lost", kT0);
  lost.writing = true;
  ASSERT_EQ(write_item(root(), "lost", lost), "");
  EXPECT_EQ(lib.list_json(root()).find("\"lost\""), std::string::npos);
  EXPECT_FALSE(path_exists(dir("lost")));
}

TEST_F(LibraryTest, TheRootIsLookedUpUntilAFolderIsFoundThenKept) {
  shell.folders.clear();
  // A failed lookup is not remembered, or the Documents folder offered next would not be found.
  EXPECT_EQ(runtime::library_root(env), std::nullopt);
  shell.folders[ipc::KnownFolder::Documents] = tmp.path / "Docs";
  EXPECT_EQ(runtime::library_root(env), tmp.path / "Docs" / "Tamberlyn" / "Library");
  EXPECT_TRUE(is_folder(tmp.path / "Docs" / "Tamberlyn" / "Library" / "items"));
  // A second folder turns up after the root was found. The library must not move to it, since the
  // items already stored would seem to vanish.
  shell.folders[ipc::KnownFolder::Pictures] = tmp.path / "Pics";
  // The lookup above created the items folder. That it stays missing after the next call shows
  // that the answer is a remembered one and that the disk is not touched again.
  remove_tree(tmp.path / "Docs" / "Tamberlyn" / "Library" / "items");
  EXPECT_EQ(runtime::library_root(env), tmp.path / "Docs" / "Tamberlyn" / "Library");
  EXPECT_FALSE(path_exists(tmp.path / "Docs" / "Tamberlyn" / "Library" / "items"));
}

TEST_F(LibraryTest, ListWithoutARootFails) {
  shell.folders.clear();
  EXPECT_EQ(lib.lib_list(env), ipc::Reply::error(kNoLibrary));
  // The root is needed before the arguments count: an empty list of ids, which is fine when there
  // is a root, fails here as well.
  for (const ipc::Reply& r :
       {lib.lib_bin(env, {}, "bin"), lib.lib_open(env, "a", {}), lib.lib_inbox(env), lib.lib_auto_import(env, true),
        lib.lib_export(env, {}, "/tmp"), lib.lib_update(env, "a", {}, {})})
    EXPECT_EQ(r, ipc::Reply::error(kNoLibrary));
}

// ---------------------------------------------------------------- the Bin

TEST_F(LibraryTest, BinStates) {
  stored("a", 7);
  clock = 100;
  EXPECT_EQ(lib.lib_bin(env, {"a"}, "bin"), ipc::Reply::null());
  EXPECT_EQ(reread("a").item.deleted, std::optional<uint64_t>(100));
  clock = 200;
  // Binning an item again moves its deletion time from 100 to 200, which starts its time in the
  // Bin afresh. `modified` stays at 7, so a trip through the Bin does not change the item's place
  // in the list.
  EXPECT_EQ(lib.lib_bin(env, {"a"}, "bin"), ipc::Reply::null());
  EXPECT_EQ(reread("a").item.deleted, std::optional<uint64_t>(200));
  EXPECT_EQ(reread("a").item.modified, 7u);
  EXPECT_EQ(lib.lib_bin(env, {"a"}, "restore"), ipc::Reply::null());
  EXPECT_EQ(reread("a").item.deleted, std::nullopt);
  EXPECT_EQ(lib.lib_bin(env, {"a"}, "restore"), ipc::Reply::null());
  // Four calls, four events: restoring a picture that is not in the Bin is announced too.
  EXPECT_EQ(events().size(), 4u);
  stored("b", 8);
  // Actions are matched by exact case. The word is looked at per item, so with no ids the same
  // unknown action passes in the next call.
  EXPECT_EQ(lib.lib_bin(env, {"a", "b"}, "Bin"), ipc::Reply::error("unknown action"));
  EXPECT_EQ(lib.lib_bin(env, {}, "Bin"), ipc::Reply::null());
  EXPECT_EQ(events().size(), 1u);
  lib.lib_bin(env, {"a"}, "bin");
  put(dir("a") / "extra" / "deep", "x");
  // Links inside the item folder go with it; what they point to stays.
  put(tmp.path / "elsewhere" / "precious", "keep");
  std::filesystem::create_directory_symlink(tmp.path / "elsewhere", dir("a") / "extra" / "link");
  std::filesystem::create_symlink(tmp.path / "elsewhere" / "precious", dir("a") / "file-link");
  events();
  // The ids are handled in order and without rollback. `a` is in the Bin and is gone for good by
  // the time `b`, which is not, stops the call. The error goes back without an event, although a
  // folder was removed.
  EXPECT_EQ(lib.lib_bin(env, {"a", "b"}, "purge"),
            ipc::Reply::error("only pictures in the Bin can be deleted for good"));
  EXPECT_FALSE(path_exists(dir("a")));
  EXPECT_EQ(slurp(tmp.path / "elsewhere" / "precious"), "keep");
  EXPECT_TRUE(path_exists(dir("b")));
  EXPECT_TRUE(events().empty());
  lib.lib_bin(env, {"b"}, "bin");
  // The first `b` removes the item, so the repeated one no longer finds it. Duplicates are not
  // filtered out.
  EXPECT_EQ(lib.lib_bin(env, {"b", "b"}, "purge"), ipc::Reply::error("that picture is no longer in the library"));
  EXPECT_EQ(lib.lib_bin(env, {"../.."}, "purge"), ipc::Reply::error("unknown picture"));
}

// ---------------------------------------------------------------- names and tags

TEST_F(LibraryTest, UpdateNormalisesNamesAndTags) {
  stored("a", 7);
  clock = 99;
  struct Case {
    std::string name;
    std::string want;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string emojis;
  for (int i = 0; i < 120; ++i) emojis += emoji;
  // Names are trimmed first, Unicode spaces included, and then cut to 120 characters. That order
  // is why 119 letters followed by " zzz" keep a space at the end. Characters are counted and not
  // bytes: 120 emoji take 480 bytes and are all kept.
  const Case names[] = {{" \t\xC2\xA0", ""},
                        {std::string(130, 'x'), std::string(120, 'x')},
                        {std::string(119, 'y') + " zzz", std::string(119, 'y') + " "},
                        {emojis + emoji, emojis}};
  for (const Case& c : names) {
    ipc::Reply r = lib.lib_update(env, "a", c.name, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(reread("a").item.name, c.want);
  }
  // Tags are trimmed, emptied of blanks and cut to 40 characters before duplicates are dropped, so
  // the two long ones become one. The result is sorted by byte value, which puts "B" ahead of "a".
  ipc::Reply r = lib.lib_update(env, "a", std::nullopt,
                                std::vector<std::string>{" b", "a", "a ", "", "   ", "B", std::string(40, 'q') + "1",
                                                         std::string(40, 'q') + "2"});
  EXPECT_EQ(reread("a").item.tags, (std::vector<std::string>{"B", "a", "b", std::string(40, 'q')}));
  EXPECT_EQ(r.text.rfind("{\"id\":\"a\",", 0), 0u);
  EXPECT_NE(r.text.find("\"modified\":99,\"w\":4,\"h\":3"), std::string::npos);
  events();
  // An update of a vanished picture fails, yet the change is still announced.
  EXPECT_EQ(lib.lib_update(env, "nope", std::nullopt, std::nullopt),
            ipc::Reply::error("that picture is no longer in the library"));
  EXPECT_EQ(events(), std::vector<std::string>{"library-changed null"});
}

// ---------------------------------------------------------------- opening

TEST_F(LibraryTest, OpenBaseOriginalAndProject) {
  stored("a", 7);
  put(dir("a") / "original.png", png_bytes(4, 3));
  auto open = [&](std::optional<bool> original) { return lib.lib_open(env, "a", original); };
  EXPECT_EQ(open(std::nullopt).text,
            "{\"ready\":{\"id\":1,\"w\":4,\"h\":3,\"source\":\"region\",\"lib\":\"a\"},\"project\":null,\"edited_"
            "base\":false}");
  put(dir("a") / "project.json", "{\"v\":1}");
  put(dir("a") / "base.png", png_bytes(2, 2));
  // With `original` false the base picture comes first, so the size is 2 x 2. The project is
  // handed over as one escaped string and is not parsed.
  EXPECT_EQ(open(false).text,
            "{\"ready\":{\"id\":2,\"w\":2,\"h\":2,\"source\":\"region\",\"lib\":\"a\"},"
            "\"project\":\"{\\\"v\\\":1}\",\"edited_base\":true}");
  // Asking for the original passes over both the base picture and the project, though the files
  // are still there.
  EXPECT_EQ(open(true).text,
            "{\"ready\":{\"id\":3,\"w\":4,\"h\":3,\"source\":\"region\",\"lib\":\"a\"},\"project\":null,\"edited_"
            "base\":false}");
  put(dir("a") / "project.json", "\xff");
  put(dir("a") / "base.png", "GIF89a");
  // A base file that exists but cannot be decoded is an error. There is no silent fall back to the
  // original, which would put the project's edits on the wrong picture.
  EXPECT_EQ(open(false), ipc::Reply::error("could not open the picture: not a PNG file"));
  remove_tree(dir("a") / "base.png");
  // A folder under that name counts as no base at all, so the original is opened. The project file
  // is not valid UTF-8 by now and comes back as null.
  std::filesystem::create_directories(dir("a") / "base.png");
  EXPECT_EQ(open(false).text,
            "{\"ready\":{\"id\":4,\"w\":4,\"h\":3,\"source\":\"region\",\"lib\":\"a\"},\"project\":null,\"edited_"
            "base\":false}");
  stored("b", 7, 5);  // in the Bin, still writing its picture
  EXPECT_EQ(lib.lib_open(env, "b", {}),
            ipc::Reply::error("could not open the picture: No such file or directory (os error 2)"));
  // Four opens succeeded and the failed ones used up no number, because an id is given out after
  // the picture has been read.
  EXPECT_EQ(state.next_result_id.load(), 4u);
  EXPECT_EQ(lib.lib_open(env, "a/b", {}), ipc::Reply::error("unknown picture"));
}

// ---------------------------------------------------------------- editor saves

TEST_F(LibraryTest, SaveProjectCases) {
  stored("a", 7, 3);
  clock = 50;
  // The arguments travel as JSON beside the request and the picture bytes are its body, so the
  // picture needs no encoding as text.
  const std::string meta = R"({"id":"a","project":"{\"v\":1}","base":"new"})";
  EXPECT_EQ(raw("lib_save_project", meta, png_bytes(2, 2)), ipc::Reply::null());
  EXPECT_EQ(slurp(dir("a") / "project.json"), "{\"v\":1}");
  EXPECT_EQ(slurp(dir("a") / "base.png"), png_bytes(2, 2));
  Item it = reread("a").item;
  EXPECT_TRUE(it.in_progress);
  EXPECT_EQ(it.modified, 50u);
  // Saving a project leaves the item in the Bin; restoring it takes a call of its own.
  EXPECT_EQ(it.deleted, std::optional<uint64_t>(3));
  // Only a PNG is stored under a PNG name.
  EXPECT_EQ(raw("lib_save_project", meta, "GIF89a...."), ipc::Reply::error("the base picture is not a PNG file"));
  // A `base` word other than "new" leaves the stored base picture alone, and the body, here no
  // picture at all, is not looked at. An empty project is still written, as an empty file.
  EXPECT_EQ(raw("lib_save_project", R"({"id":"a","project":"","base":"Original"})", "junk"), ipc::Reply::null());
  EXPECT_EQ(slurp(dir("a") / "project.json"), "");
  EXPECT_TRUE(path_exists(dir("a") / "base.png"));
  // "new" with an empty body removes the base picture, so the next open falls back to the
  // original.
  EXPECT_EQ(raw("lib_save_project", R"({"id":"a","project":"p","base":"new"})", ""), ipc::Reply::null());
  EXPECT_FALSE(path_exists(dir("a") / "base.png"));
  EXPECT_EQ(raw("lib_save_project", R"({"id":"a","project":"p"})", ""),
            ipc::Reply::error("missing field `base` at line 1 column 24"));
  // The arguments may also come as an array, read by position as id, project and base.
  EXPECT_EQ(raw("lib_save_project", R"(["a","p","keep"])", ""), ipc::Reply::null());
  EXPECT_EQ(raw("lib_save_project", R"({"id":"a.b","project":"p","base":"keep"})", ""),
            ipc::Reply::error("unknown picture"));
  EXPECT_EQ(raw("lib_save_project", R"({"id":"zz","project":"p","base":"keep"})", ""),
            ipc::Reply::error("that picture is no longer in the library"));
  EXPECT_EQ(raw("lib_save_project", "", ""), ipc::Reply::error("EOF while parsing a value at line 1 column 0"));
}

TEST_F(LibraryTest, SaveEditedStoresPngOnly) {
  stored("a", 7);
  Item it = reread("a").item;
  // The item is marked as in progress so that the save can be seen to clear it.
  it.in_progress = true;
  write_item(root(), "a", it);
  clock = 60;
  ipc::Reply r = raw("lib_save_edited", R"({"id":"a","x":1})", png_bytes(30, 10));
  ASSERT_TRUE(r.ok()) << r.text;
  // `w` and `h` still describe the original picture, 4 x 3, although the edited one is 30 x 10.
  EXPECT_NE(r.text.find("\"modified\":60,\"w\":4,\"h\":3,\"tags\":[],\"edited\":true,\"inProgress\":false"),
            std::string::npos);
  EXPECT_EQ(slurp(dir("a") / "edited.png"), png_bytes(30, 10));
  codec::PictureResult t = codec::load_picture_file((dir("a") / "edited_thumb.jpg").string());
  ASSERT_TRUE(t.ok());
  // The edited picture has a thumbnail of its own under the usual rule: 30 x 10 is enlarged until
  // its longer side is 320.
  EXPECT_EQ(t.picture.w, 320u);
  // A JPEG body is accepted and stored as PNG, so /lib/<id>/edited always serves a PNG.
  codec::BytesResult jpeg = codec::encode_jpeg(codec::flatten_on_background(gradient(8, 8), {}), 90);
  ASSERT_TRUE(raw("lib_save_edited", R"({"id":"a"})", std::string(jpeg.bytes.begin(), jpeg.bytes.end())).ok());
  codec::PictureResult e = codec::load_picture_file((dir("a") / "edited.png").string());
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(slurp(dir("a") / "edited.png").substr(1, 3), "PNG");
  EXPECT_EQ(e.picture.w, 8u);
  // The file is compared before and after: a body that cannot be decoded must be refused before
  // the stored picture is replaced.
  const std::string before = slurp(dir("a") / "edited.png");
  EXPECT_FALSE(raw("lib_save_edited", R"({"id":"a"})", "not a picture").ok());
  EXPECT_EQ(slurp(dir("a") / "edited.png"), before);
  EXPECT_EQ(raw("lib_save_edited", "{}", ""), ipc::Reply::error("missing field `id` at line 1 column 2"));
  // A header announcing a picture beyond the decoder's ceiling is refused before any allocation.
  std::string huge = png_bytes(1, 1);
  // In a PNG, bytes 16 to 19 hold the width and 20 to 23 the height, after the 8-byte signature
  // and the length and type of the first chunk.
  huge[16] = huge[17] = huge[18] = huge[19] = '\x7f';
  huge[20] = huge[21] = huge[22] = huge[23] = '\x7f';
  EXPECT_FALSE(raw("lib_save_edited", R"({"id":"a"})", huge).ok());
  put(dir("a") / "item.json", "{");
  // The record is read after the picture has been stored. With a damaged record the call therefore
  // fails, but the new edited picture is already in place.
  ipc::Reply damaged = raw("lib_save_edited", R"({"id":"a"})", png_bytes(5, 5));
  EXPECT_EQ(damaged, ipc::Reply::error("EOF while parsing an object at line 1 column 1"));
  EXPECT_EQ(slurp(dir("a") / "edited.png"), png_bytes(5, 5));
}

// ---------------------------------------------------------------- export

TEST(ExportNames, SafeStems) {
  struct Case {
    std::string name, stem;
  };
  // The order of steps shows in the results. Forbidden and control characters become underscores
  // before trimming, so a leading tab turns into "_" and stays. Outer spaces go next and trailing
  // dots last, which is why "é . " keeps a space at its end. If nothing is left, a fixed name is
  // used.
  const Case cases[] = {{"Report: Q1/Q2", "Report_ Q1_Q2"},
                        {"...", "Tamberlyn"},
                        {"word...", "word"},
                        {"\tx", "_x"},
                        {"a <>:\"/\\|?* b", "a _________ b"},
                        {"\xC2\x85x\x7f", "_x_"},
                        {"  \xE3\x80\x80 é . ", "é "},
                        {std::string(150, 'n'), std::string(100, 'n')},
                        {"", "Tamberlyn"}};
  for (const Case& c : cases) EXPECT_EQ(safe_file_stem(c.name), c.stem) << c.name;
  // The limit of 100 counts characters: 100 two-byte letters take 200 bytes and pass uncut.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(safe_file_stem(wide), wide);
}

TEST_F(LibraryTest, ExportNamingTable) {
  Item a = stored("a", 1);
  // The contents are not real pictures. Export copies the bytes without decoding them, so plain
  // text can show which file was taken.
  put(dir("a") / "original.png", "ORIG-A");
  put(dir("a") / "edited.png", "EDIT-A");
  a.name = "Shot";
  write_item(root(), "a", a);
  stored("b", 2);
  put(dir("b") / "original.png", "ORIG-B");
  // A folder under the edited picture's name is no edited picture, so `b` is exported from its
  // original.
  std::filesystem::create_directories(dir("b") / "edited.png");
  const Path out = tmp.path / "out" / "deep";
  const std::string f = out.string();
  // The same id twice makes two files, the second numbered from 2. `b` has no name and goes by its
  // id, and the missing target folders are created.
  ipc::Reply r = lib.lib_export(env, {"a", "a", "b"}, f);
  EXPECT_EQ(r.text, "[\"" + f + "/Shot.png\",\"" + f + "/Shot (2).png\",\"" + f + "/b.png\"]");
  EXPECT_EQ(slurp(out / "Shot.png"), "EDIT-A");
  EXPECT_EQ(slurp(out / "b.png"), "ORIG-B");
  // A folder occupies a name as much as a file does, so the next export skips 3 and takes 4.
  std::filesystem::create_directories(out / "Shot (3).png");
  EXPECT_EQ(lib.lib_export(env, {"a"}, f + "/").text, "[\"" + f + "/Shot (4).png\"]");
  EXPECT_EQ(slurp(out / "Shot.png"), "EDIT-A");  // never replaced
  // The extension is part of the name that must be free. `unique_path` just finds a name and
  // creates nothing, so it leaves "Shot (5).png" available.
  EXPECT_EQ(unique_path(out, "Shot", "jpg"), out / "Shot.jpg");
  EXPECT_EQ(unique_path(out, "Shot", "png"), out / "Shot (5).png");
  EXPECT_EQ(lib.lib_export(env, {}, "relative/dir"), ipc::Reply::error("the export folder must be a full path"));
  EXPECT_EQ(lib.lib_export(env, {}, ""), ipc::Reply::error("the export folder must be a full path"));
  // The target folder is made even when there is nothing to put in it.
  EXPECT_EQ(lib.lib_export(env, {}, (tmp.path / "empty").string()).text, "[]");
  EXPECT_TRUE(is_folder(tmp.path / "empty"));
  stored("c", 3);
  // Export stops at the first item that fails and keeps what it has already copied, so `b.png`
  // stays beside the error.
  EXPECT_EQ(lib.lib_export(env, {"b", "c"}, (tmp.path / "e2").string()),
            ipc::Reply::error((dir("c") / "original.png").string() + ": No such file or directory (os error 2)"));
  EXPECT_TRUE(is_regular(tmp.path / "e2" / "b.png"));
  EXPECT_FALSE(path_exists(tmp.path / "e2" / "c.png"));
  EXPECT_TRUE(events().empty());
}

// ---------------------------------------------------------------- inbox

TEST_F(LibraryTest, InboxCases) {
  EXPECT_EQ(lib.lib_inbox(env).text,
            "{\"items\":[],\"openLatest\":false,\"dashboard\":false,\"notes\":[],\"photos\":null}");
  EXPECT_FALSE(path_exists(root() / "inbox"));
  const Path in = root() / "inbox";
  // Empty files whose names act as messages: the name alone says what is meant. `photos-status`
  // differs in that its trimmed text is the value.
  put(in / "open-latest", "");
  put(in / "photos-denied", "");
  put(in / "no-screenshot", "");
  put(in / "photos-status", "  limited\n");
  // Names and endings are matched exactly, so another case or ".jpeg" is not recognised and the
  // file stays untouched.
  for (const char* n : {"Shot.PNG", "photo.jpeg", "Open-Latest", "notes.txt"}) put(in / n, "x");
  put(in / "b.png", png_bytes(3, 3));
  put(in / "a.png", png_bytes(2, 2));
  codec::BytesResult jpeg = codec::encode_jpeg(codec::flatten_on_background(gradient(5, 4), {}), 90);
  put(in / "A.jpg", std::string(jpeg.bytes.begin(), jpeg.bytes.end()));
  // PNG bytes under a JPEG name: the content has to fit the ending, or the file is left where it
  // is.
  put(in / "png.jpg", png_bytes(2, 2));
  const std::string whole = png_bytes(40, 40);
  // The closing chunk of a PNG is 12 bytes long. Without it the file counts as unfinished and is
  // left for a later look; the JPEG below lacks its last 30 bytes for the same reason.
  put(in / "cut.png", whole.substr(0, whole.size() - 12));  // still being written: no end chunk
  put(in / "cutjpeg.jpg", std::string(jpeg.bytes.begin(), jpeg.bytes.end() - 30));
  std::filesystem::create_directories(in / "x.png");
  clock = 777;
  ipc::Reply r = lib.lib_inbox(env);
  // Three pictures are taken in byte order of their names, capitals first: A.jpg, a.png, b.png.
  const std::string ids = "[\"777-0\",\"777-1\",\"777-2\"]";
  std::string notes_a =
      "\"Tamberlyn may not read your photos. Allow it in Settings > Privacy & Security > Photos > Tamberlyn.\"";
  std::string notes_b = "\"No screenshot found. Take one first (or check which photos Tamberlyn may see).\"";
  // Both orders of the two notes are accepted, since a directory is not read in a fixed order.
  EXPECT_TRUE(r.text == "{\"items\":" + ids + ",\"openLatest\":true,\"dashboard\":false,\"notes\":[" + notes_a + "," +
                            notes_b + "],\"photos\":\"limited\"}" ||
              r.text == "{\"items\":" + ids + ",\"openLatest\":true,\"dashboard\":false,\"notes\":[" + notes_b + "," +
                            notes_a + "],\"photos\":\"limited\"}")
      << r.text;
  lib.wait_writers_idle();
  EXPECT_EQ(reread("777-0").item.w, 5u);  // A.jpg first
  EXPECT_EQ(reread("777-1").item.w, 2u);
  EXPECT_EQ(reread("777-2").item.source, "screenshot");
  // Imported pictures and one-time messages are removed, so the next look does not repeat them.
  // The photo status describes a lasting state and stays.
  for (const char* gone : {"open-latest", "photos-denied", "no-screenshot", "a.png", "b.png", "A.jpg"})
    EXPECT_FALSE(path_exists(in / gone)) << gone;
  for (const char* kept : {"photos-status", "Shot.PNG", "photo.jpeg", "Open-Latest", "notes.txt", "png.jpg", "cut.png",
                           "cutjpeg.jpg", "x.png"})
    EXPECT_TRUE(path_exists(in / kept)) << kept;
  EXPECT_EQ(events(), std::vector<std::string>{"library-changed null"});
  // A status that is not valid UTF-8 reads as none at all.
  put(in / "photos-status", "\xff");
  EXPECT_EQ(lib.lib_inbox(env).text,
            "{\"items\":[],\"openLatest\":false,\"dashboard\":false,\"notes\":[],\"photos\":null}");
  EXPECT_TRUE(events().empty());
}

// ---------------------------------------------------------------- auto-import

TEST_F(LibraryTest, AutoImportFile) {
  // Asking for the setting must not create it, so the settings folder is still missing afterwards.
  EXPECT_EQ(lib.lib_auto_import(env, std::nullopt).text, "false");
  EXPECT_FALSE(path_exists(root() / "settings"));
  EXPECT_EQ(lib.lib_auto_import(env, false).text, "false");
  // The stored time is one day, 86,400,000 ms, before the clock, which leaves 1234.
  clock = 86'400'000 + 1234;
  EXPECT_EQ(lib.lib_auto_import(env, true).text, "true");
  EXPECT_EQ(slurp(root() / "settings" / "auto-import-screenshots"), "{\"since\": 1234}");
  // With the clock at 5 a day cannot be taken off. The result stops at 0 instead of wrapping to a
  // huge unsigned number.
  clock = 5;
  EXPECT_EQ(lib.lib_auto_import(env, true).text, "true");
  EXPECT_EQ(slurp(root() / "settings" / "auto-import-screenshots"), "{\"since\": 0}");
  EXPECT_FALSE(path_exists(root() / "settings" / "auto-import-screenshots.tmp"));
  EXPECT_EQ(lib.lib_auto_import(env, false).text, "false");
  // A folder where the setting file would be counts as off, and switching off in that state is no
  // error.
  std::filesystem::create_directories(root() / "settings" / "auto-import-screenshots");
  EXPECT_EQ(lib.lib_auto_import(env, false).text, "false");
  EXPECT_EQ(lib.lib_auto_import(env, std::nullopt).text, "false");
  EXPECT_TRUE(events().empty());
}

// ---------------------------------------------------------------- faults

TEST_F(LibraryTest, HundredConcurrentChangesOfOneItemLoseNothing) {
  Item it = stored("a", 7);
  std::vector<std::thread> threads;
  threads.reserve(100);
  std::atomic<int> failures{0};
  commands::Dispatcher d(state, shell, {nullptr, &lib, nullptr, nullptr}, 8);
  for (int i = 0; i < 100; ++i) {
    threads.emplace_back([&, i] {
      ipc::Reply r;
      // 34 threads rename and tag, 33 bin and 33 save a project. Each operation reads the whole
      // record and writes it back, so without a shared lock the later writer would undo fields set
      // by the other.
      if (i % 3 == 0) {
        r = lib.lib_update(env, "a", "name " + std::to_string(i), std::vector<std::string>{"t" + std::to_string(i)});
      } else if (i % 3 == 1) {
        r = lib.lib_bin(env, {"a"}, "bin");
      } else {
        // The saves go through the dispatcher while the other two call the library directly, so
        // the lock has to sit in the library to cover both ways in.
        ipc::Request q;
        q.command = "lib_save_project";
        q.body_kind = ipc::Request::BodyKind::Bytes;
        // The JSON is percent-encoded because it travels in a header.
        q.headers.push_back(
            {"x-zephran", percent(R"({"id":"a","project":"p)" + std::to_string(i) + R"(","base":"keep"})")});
        r = d.call(std::move(q));
      }
      if (!r.ok()) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  ItemRead r = reread("a");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.item.deleted.has_value());  // no bin undone by a later write
  EXPECT_TRUE(r.item.in_progress);          // no project save undone
  EXPECT_EQ(r.item.name.rfind("name ", 0), 0u);
  EXPECT_EQ(r.item.tags.size(), 1u);
  // Skipping "name " leaves the number of the update that won: "name 42" must go with the tag
  // "t42". A mix would mean one update was stored in parts.
  EXPECT_EQ(r.item.tags[0], "t" + r.item.name.substr(5));  // name and tags of one update
}

TEST_F(LibraryTest, KillDuringWritesLeavesItemsWholeOrAbsent) {
  // The root is looked up before the fork, so parent and child work in the same folder.
  const Path r = root();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A fork copies just the calling thread, so the child needs a library of its own with living
    // writer threads.
    Library writer;  // the real clock, like a running program
    auto pic = std::make_shared<const codec::Picture>(gradient(900, 700));
    for (int i = 0; i < 400; ++i) writer.add_item(r, pic, "region");
    // If the child gets this far it leaves by `_exit`, which skips the test framework's and the
    // fixture's clean-up. That would otherwise delete the temporary folder the parent still needs.
    writer.finish_writers();
    ::_exit(0);
  }
  // Killed while several items are being written.
  for (int spins = 0; spins < 30000; ++spins) {  // up to a minute on a loaded machine
    // The child may not have created the folder yet. With an error code the loop then simply has
    // no entries instead of throwing.
    std::error_code ec;
    size_t originals = 0;
    for (auto& e : std::filesystem::directory_iterator(r / "items", ec))
      originals += is_regular(e.path() / "original.png");
    // Three stored pictures prove that writers are at work and give the final count something to
    // find.
    if (originals >= 3) break;
    ::usleep(2000);
  }
  ::kill(child, SIGKILL);
  // The child must be gone, and not just signalled, before the listing: its locks are released as
  // it ends, and a lock still held would keep an item marked as being written.
  int status = 0;
  ::waitpid(child, &status, 0);
  // After a restart, once the writers' grace has passed, nothing says "Saving..." and every
  // listed item is whole.
  clock = now_ms() + kWritingGraceMs + 1;
  // This call does the recovery: it finishes items that have a picture and removes those that do
  // not, so it must come before the folder is examined.
  const std::string list = lib.list_json(r);
  EXPECT_EQ(list.find("writing"), std::string::npos);
  size_t whole = 0;
  for (auto& e : std::filesystem::directory_iterator(r / "items")) {
    const std::string id = e.path().filename().string();
    ItemRead item = read_item(r, id);
    if (!item.ok()) {
      // Killed before its record was renamed into place: never listed.
      EXPECT_EQ(list.find("\"" + id + "\""), std::string::npos);
      continue;
    }
    EXPECT_FALSE(item.item.writing) << id;
    // The picture is decoded and not just looked up, since a file cut short by the kill would
    // still exist.
    codec::PictureResult pic = codec::load_picture_file((e.path() / "original.png").string());
    ASSERT_TRUE(pic.ok()) << id << " " << pic.error;
    EXPECT_EQ(pic.picture.w, 900u);
    EXPECT_TRUE(codec::load_picture_file((e.path() / "thumb.jpg").string()).ok()) << id;
    ++whole;
  }
  EXPECT_GE(whole, 3u);
}

TEST_F(LibraryTest, AFullDiskGivesAClearErrorAndKeepsTheOldFiles) {
  const Path small = tmp.path / "small";
  std::filesystem::create_directories(small);
  if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  // Unmounts on every way out of the test, a failed assertion included. It is a lazy unmount, so a
  // file still open does not block it, and the fixture can then remove the temporary folder.
  struct Unmount {
    Path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{small};
  shell.folders[ipc::KnownFolder::Pictures] = small;
  // The root is remembered once found, so a fresh state and environment are needed for the lookup
  // to reach the small disk.
  state::AppState fresh;
  ipc::Env small_env = ipc::make_env(fresh, shell, {nullptr, &lib, nullptr, nullptr});
  const Path sroot = *runtime::library_root(small_env);
  auto pic = std::make_shared<const codec::Picture>(gradient(16, 16));
  ipc::LibraryService::Added a = lib.add_item(sroot, pic, "region");
  ASSERT_EQ(a.error, "");
  lib.wait_writers_idle();
  const Path item = sroot / "items" / a.id;
  ASSERT_EQ(lib.lib_save_project(small_env, R"({"id":")" + a.id + R"(","project":"old","base":"keep"})",
                                 ipc::Call(small_env, ipc::Request{}, nullptr)),
            ipc::Reply::null());
  // Taken after the first save, so that it can be compared with the record left by the failed one.
  const std::string record = slurp(item / "item.json");
  // Fill the disk, then save a project too large for what is left.
  put(sroot / "filler", std::string(size_t(1000) * 1024, 'f'));
  const std::string big(size_t(200) * 1024, 'p');
  ipc::Reply r = lib.lib_save_project(small_env, R"({"id":")" + a.id + R"(","project":")" + big + R"(","base":"keep"})",
                                      ipc::Call(small_env, ipc::Request{}, nullptr));
  EXPECT_EQ(r, ipc::Reply::error("could not write " + (item / "project.json").string() +
                                 ": No space left on device (os error 28)"));
  // The old project survives because the new text goes to a temporary file first and takes its
  // place only when complete. That file is removed on failure, which also frees its space.
  EXPECT_EQ(slurp(item / "project.json"), "old");
  // The record is unchanged because the project is written first and a failure there ends the save
  // before the item is touched.
  EXPECT_EQ(slurp(item / "item.json"), record);
  EXPECT_FALSE(path_exists(item / "project.json.tmp"));
  // A new capture on the full disk fails in words and leaves no half item behind.
  auto large = std::make_shared<const codec::Picture>(gradient(400, 400));
  // Two outcomes are allowed. Either the small record no longer fits and the error comes back at
  // once, or it does fit and the background writer is left to run out of space.
  ipc::LibraryService::Added b = lib.add_item(sroot, large, "region");
  if (b.error.empty()) {
    // Its writer failed for want of space, perhaps down to the record: once the grace has
    // passed the listing removes the item that has no picture rather than show it as saving.
    lib.wait_writers_idle();
    clock = now_ms() + kWritingGraceMs + 1;
    EXPECT_EQ(lib.list_json(sroot).find("writing"), std::string::npos);
    // After the listing the item is either gone or has its picture; a record without one may not
    // remain.
    EXPECT_TRUE(!path_exists(sroot / "items" / b.id) || is_regular(sroot / "items" / b.id / "original.png"));
  } else {
    EXPECT_NE(b.error.find("No space left on device"), std::string::npos) << b.error;
  }
}

}  // namespace
}  // namespace tb::library
