/*
 * Drives the command dispatcher against a fake shell, capture and library, and compares replies
 * mostly by their exact text. A fixture test sets the services it needs first, then sends a
 * command with a JSON or a raw bytes body, and then looks at the reply, the stored results and
 * what the fakes recorded. State carries over between calls within a test, so result ids and
 * expected counts depend on the order of the lines. The plain tests build their own state and
 * environment to reach the body readers and the result store without a dispatcher. The last tests
 * cover threads: which one answers, in what order, and whether ids stay distinct.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>

#include "fakes.h"
#include "ipc/body.h"
#include "commands/commands.h"

namespace tb::commands::testing {

using ipc::testing::FakeShell;

using runtime::keep_result;
using runtime::to_json;

using ipc::BodyBytes;
using ipc::Call;
using ipc::Env;
using ipc::Header;
using ipc::KnownFolder;
using ipc::make_env;
using ipc::Meta;
using ipc::picture_bytes_from_body;
using ipc::Reply;
using ipc::Request;
using ipc::request_meta;
namespace {

// Starts with a space because it is glued straight onto the key name when the expected text is
// built.
const char kBytesReason[] = " but the IPC call used a bytes payload";

// The outer wrapper of an argument error, which names both the key and the command. For
// `drop_result`, `id` and a null value it gives "invalid args `id` for command `drop_result`:
// invalid type: null, expected u32".
std::string arg_text(const std::string& cmd, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
}
// The command name ends up in the text twice, once from the wrapper and once from the reason:
// "invalid args `id` for command `drop_result`: command drop_result missing required key id".
std::string missing(const std::string& cmd, const std::string& key) {
  return arg_text(cmd, key, "command " + cmd + " missing required key " + key);
}

// A new, removed or re-moded command has to be reflected in the counts here. Inserting into the
// set reports a duplicate name through `second`, which a bare size check could not pin to a name.
TEST(CommandTable, HasEveryCommandOnceWithItsRunMode) {
  std::set<std::string_view> names;
  int tasks = 0;
  for (const Command& c : command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    if (c.runs == Runs::Task) ++tasks;
  }
  EXPECT_EQ(names.size(), 36u);
  EXPECT_EQ(tasks, 12);
  // These are twelve distinct names, so together with the count of 12 they fix the set of task
  // commands exactly: one more task fails the count, and a swapped one fails here.
  for (const char* t : {"lib_bin", "lib_list", "lib_open", "lib_inbox", "lib_update", "lib_export", "lib_save_edited",
                        "lib_auto_import", "lib_save_project", "open_temp", "open_drop", "stitch_files"})
    EXPECT_EQ(find_command(t)->runs, Runs::Task) << t;
}

// Names match byte for byte: letter case, a space at either end and a hyphen in place of the
// underscore each make a different name. The reply repeats the name as it was sent, so the empty
// name gives "Command  not found" with two spaces.
TEST_F(DispatcherTest, UnknownAndWronglyCasedNamesAreNotHandled) {
  for (const char* name : {"Platform_info", "platform_info ", " platform_info", "PLATFORM_INFO", "", "nope",
                           "plugin:event|listen", "platform-info"}) {
    EXPECT_FALSE(d().handles(name)) << name;
    const Reply r = call(name);
    EXPECT_EQ(r.kind, Reply::Kind::NotFound) << name;
    EXPECT_EQ(r.text, std::string("Command ") + name + " not found");
  }
  // The counterpart to the loop: without it, a dispatcher that handled nothing would pass.
  EXPECT_TRUE(d().handles("platform_info"));
}

// The capture and library fakes are installed so that a refusal comes from the arguments and not
// from an absent service, and so that a command that ran by mistake would leave a trace.
TEST_F(DispatcherTest, ArgumentFailures) {
  services.capture = &capture;
  services.library = &library;
  struct Case {
    const char* command;
    const char* args;
    std::string text;
  };
  // Numbers sit just outside their range where that matters: 4294967296 is one above the u32
  // maximum and -2147483649 one below the i32 minimum. A number of the right kind but out of range
  // is an "invalid value", while another JSON type, or a fraction for an integer, is an "invalid
  // type". Structs may come as objects or arrays, and an array can be too short or too long: a
  // Rect takes exactly 4 elements, a ScrollCfg at most 9.
  const Case cases[] = {
      // missing keys; arguments that are not an object have no keys
      {"drop_result", "{}", missing("drop_result", "id")},
      {"drop_result", "[7]", missing("drop_result", "id")},
      {"drop_result", "null", missing("drop_result", "id")},
      {"begin_capture", "{}", missing("begin_capture", "kind")},
      {"begin_capture", "{\"delayMs\":5}", missing("begin_capture", "kind")},
      {"overlay_grids_done", "{\"page\":null}", missing("overlay_grids_done", "grids")},
      {"scroll_control", "{\"Action\":\"cancel\"}", missing("scroll_control", "action")},
      {"open_temp", "{\"source\":\"x\"}", missing("open_temp", "path")},
      {"stitch_files", "{\"paths\":[]}", missing("stitch_files", "mode")},
      // wrong types and ranges
      {"drop_result", "{\"id\":-1}", arg_text("drop_result", "id", "invalid value: integer `-1`, expected u32")},
      {"drop_result", "{\"id\":4294967296}",
       arg_text("drop_result", "id", "invalid value: integer `4294967296`, expected u32")},
      {"drop_result", "{\"id\":\"7\"}", arg_text("drop_result", "id", "invalid type: string \"7\", expected u32")},
      {"drop_result", "{\"id\":1.5}",
       arg_text("drop_result", "id", "invalid type: floating point `1.5`, expected u32")},
      {"drop_result", "{\"id\":null}", arg_text("drop_result", "id", "invalid type: null, expected u32")},
      {"open_image", "{\"path\":5}", arg_text("open_image", "path", "invalid type: integer `5`, expected a string")},
      {"mini_set", "{\"shown\":1}", arg_text("mini_set", "shown", "invalid type: integer `1`, expected a boolean")},
      {"mini_set", "{\"shown\":true,\"startSmall\":\"no\"}",
       arg_text("mini_set", "startSmall", "invalid type: string \"no\", expected a boolean")},
      {"begin_capture", "{\"kind\":\"region\",\"delayMs\":-5}",
       arg_text("begin_capture", "delayMs", "invalid value: integer `-5`, expected u32")},
      {"lib_update", "{\"id\":\"a\",\"tags\":[\"x\",1]}",
       arg_text("lib_update", "tags", "invalid type: integer `1`, expected a string")},
      {"lib_bin", "{\"ids\":\"a\",\"action\":\"bin\"}",
       arg_text("lib_bin", "ids", "invalid type: string \"a\", expected a sequence")},
      // the first failing argument in table order wins
      {"begin_capture", "{\"scroll\":[],\"delayMs\":-1}", missing("begin_capture", "kind")},
      {"overlay_grids_done", "{\"page\":[1],\"grids\":5}",
       arg_text("overlay_grids_done", "page", "invalid length 1, expected struct Rect with 4 elements")},
      // ScrollCfg
      {"begin_capture", "{\"kind\":\"scroll\",\"scroll\":{}}",
       arg_text("begin_capture", "scroll", "missing field `auto`")},
      {"begin_capture", "{\"kind\":\"scroll\",\"scroll\":{\"auto\":true,\"auto\":false}}",
       arg_text("begin_capture", "scroll", "duplicate field `auto`")},
      {"begin_capture", "{\"kind\":\"scroll\",\"scroll\":{\"auto\":true,\"up\":null}}",
       arg_text("begin_capture", "scroll", "invalid type: null, expected a boolean")},
      {"begin_capture", "{\"kind\":\"scroll\",\"scroll\":{\"auto\":true,\"settleMs\":-5}}",
       arg_text("begin_capture", "scroll", "invalid value: integer `-5`, expected u32")},
      {"begin_capture", "{\"kind\":\"scroll\",\"scroll\":{\"auto\":true,\"maxSide\":4294967296}}",
       arg_text("begin_capture", "scroll", "invalid value: integer `4294967296`, expected u32")},
      {"begin_capture", "{\"kind\":\"scroll\",\"scroll\":{\"auto\":true,\"gridsOutput\":1}}",
       arg_text("begin_capture", "scroll", "invalid type: integer `1`, expected a string")},
      {"begin_capture", "{\"kind\":\"scroll\",\"scroll\":[]}",
       arg_text("begin_capture", "scroll", "invalid length 0, expected struct ScrollCfg with 9 elements")},
      {"begin_capture", "{\"kind\":\"scroll\",\"scroll\":[true,true,true,false,false,450,0.6,30000,\"\",1]}",
       arg_text("begin_capture", "scroll", "invalid length 10, expected fewer elements in array")},
      {"begin_capture", "{\"kind\":\"scroll\",\"scroll\":[true,\"up\"]}",
       arg_text("begin_capture", "scroll", "invalid type: string \"up\", expected a boolean")},
      {"begin_capture", "{\"kind\":\"scroll\",\"scroll\":\"x\"}",
       arg_text("begin_capture", "scroll", "invalid type: string \"x\", expected struct ScrollCfg")},
      {"begin_capture", "{\"kind\":\"scroll\",\"scroll\":true}",
       arg_text("begin_capture", "scroll", "invalid type: boolean `true`, expected struct ScrollCfg")},
      // Rect, alone and in a list
      {"overlay_done", "{\"rect\":[1,2,3]}",
       arg_text("overlay_done", "rect", "invalid length 3, expected struct Rect with 4 elements")},
      {"overlay_done", "{\"rect\":[1,2,3,4,5]}",
       arg_text("overlay_done", "rect", "invalid length 5, expected fewer elements in array")},
      {"overlay_done", "{\"rect\":\"x\"}",
       arg_text("overlay_done", "rect", "invalid type: string \"x\", expected struct Rect")},
      {"overlay_done", "{\"rect\":5}",
       arg_text("overlay_done", "rect", "invalid type: integer `5`, expected struct Rect")},
      {"overlay_done", "{\"rect\":{\"x\":1,\"y\":2,\"w\":3}}", arg_text("overlay_done", "rect", "missing field `h`")},
      {"overlay_done", "{\"rect\":{\"x\":1,\"x\":1,\"y\":2,\"w\":3,\"h\":4}}",
       arg_text("overlay_done", "rect", "duplicate field `x`")},
      {"overlay_done", "{\"rect\":{\"x\":3000000000,\"y\":2,\"w\":3,\"h\":4}}",
       arg_text("overlay_done", "rect", "invalid value: integer `3000000000`, expected i32")},
      {"overlay_done", "{\"rect\":[1,2,3,-2147483649]}",
       arg_text("overlay_done", "rect", "invalid value: integer `-2147483649`, expected i32")},
      {"overlay_done", "{\"rect\":[1,2.5,3,4]}",
       arg_text("overlay_done", "rect", "invalid type: floating point `2.5`, expected i32")},
      {"overlay_grids_done", "{\"grids\":5}",
       arg_text("overlay_grids_done", "grids", "invalid type: integer `5`, expected a sequence")},
      {"overlay_grids_done", "{\"grids\":[[1,2,3,4],[1,2,3]]}",
       arg_text("overlay_grids_done", "grids", "invalid length 3, expected struct Rect with 4 elements")},
      {"overlay_grids_done", "{\"grids\":[{\"x\":1,\"y\":2,\"w\":3}]}",
       arg_text("overlay_grids_done", "grids", "missing field `h`")},
  };
  // The cases share one fixture, which works because a refused call leaves nothing behind for the
  // next one. The command and arguments are printed on failure, since many cases use the same
  // command.
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args), err(c.text)) << c.command << " " << c.args;
  // Nothing ran: no capture started, nothing stored, no window touched.
  EXPECT_TRUE(capture.kinds.empty());
  EXPECT_EQ(stored(), 0u);
  EXPECT_TRUE(shell.take_calls().empty());
}

// A bytes body has no keys to look up, so commands that take named arguments must refuse it with a
// reason of its own, not with the "missing required key" text.
TEST_F(DispatcherTest, KeyedArgumentsOfABytesCallFail) {
  services.library = &library;
  for (const auto& [cmd, key] : std::vector<std::pair<std::string, std::string>>{{"open_image", "path"},
                                                                                 {"open_temp", "path"},
                                                                                 {"drop_result", "id"},
                                                                                 {"begin_capture", "kind"},
                                                                                 {"mini_set", "shown"},
                                                                                 {"overlay_done", "rect"},
                                                                                 {"lib_open", "id"},
                                                                                 {"lib_auto_import", "on"}}) {
    // For `open_image` the reason becomes "command open_image expected a value for key path but
    // the IPC call used a bytes payload", which `arg_text` then wraps.
    std::string want = "command " + cmd;
    want.append(" expected a value for key ").append(key).append(kBytesReason);
    EXPECT_EQ(call_bytes(cmd, "\x89PNG"), err(arg_text(cmd, key, want)));
  }
}

TEST_F(DispatcherTest, ArgumentsThatAreNotJson) {
  // The object is cut off after the colon, so parsing fails before any key is looked up. That is
  // why the expected text names the command but no key.
  const Reply r = call("drop_result", "{\"id\":");
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  // `rfind` with position 0 can match only at the very start, so this is a "starts with" test. The
  // parser's own wording after the prefix is left open.
  EXPECT_EQ(r.text.rfind("invalid args for command `drop_result`: ", 0), 0u) << r.text;
  // A blank body is a call without arguments.
  EXPECT_EQ(call("platform_info", ""), call("platform_info", "{}"));
}

TEST_F(DispatcherTest, UnknownKeysAreIgnoredAndNullMeansNone) {
  services.capture = &capture;
  // Both optional arguments are given as null, which must count as absent, although null for a
  // required `id` is a type error. The reply "null" is the JSON answer of a command that returns
  // nothing.
  EXPECT_EQ(call("begin_capture", "{\"kind\":\"region\",\"scroll\":null,\"delayMs\":null,\"extra\":[1]}"), ok("null"));
  EXPECT_EQ(capture.kinds, std::vector<std::string>{"region"});
  // The capture must receive an empty option here, not a ScrollCfg filled with defaults.
  EXPECT_FALSE(capture.scroll);
  EXPECT_FALSE(capture.delay);
}

// Checks that the object and array forms of ScrollCfg lead to the same struct, with defaults
// filling whatever the page leaves out.
TEST_F(DispatcherTest, ScrollCfgForms) {
  services.capture = &capture;
  state::ScrollCfg defaults;
  // `auto` is the one field the page must send, so the expected value sets it explicitly and takes
  // the rest from the struct's own defaults.
  defaults.auto_scroll = true;
  state::ScrollCfg manual = defaults;
  manual.auto_scroll = false;
  state::ScrollCfg custom = defaults;
  custom.left = true;
  // The page sends this as the integer 1, so a whole number must be accepted where a fraction is
  // expected.
  custom.step_fraction = 1.0f;
  custom.settle_ms = 0;
  // The largest u32, which must still pass; one more is refused in the argument failure cases.
  custom.max_side = 4294967295u;
  custom.grids_output = "pdf";
  // Matches the array of six: elements are taken by position, the sixth is the settle time of 100,
  // and the three fields left off the end keep their defaults.
  state::ScrollCfg from_array = manual;
  from_array.up = false;
  from_array.settle_ms = 100;
  struct Case {
    const char* scroll;
    state::ScrollCfg want;
  };
  const Case cases[] = {
      {"{\"auto\":true}", defaults},
      {"[false]", manual},
      {"{\"auto\":true,\"left\":true,\"stepFraction\":1,\"settleMs\":0,\"maxSide\":4294967295,"
       "\"gridsOutput\":\"pdf\",\"unknown\":null}",
       custom},
      {"[false,false,true,false,false,100]", from_array},
  };
  for (const Case& c : cases) {
    // This must stop the test on failure: a refused call would leave the previous case's capture
    // in the fake, and the comparisons below would then look at stale values.
    ASSERT_EQ(call("begin_capture", std::string("{\"kind\":\"scroll\",\"delayMs\":250,\"scroll\":") + c.scroll + "}"),
              ok("null"))
        << c.scroll;
    ASSERT_TRUE(capture.scroll) << c.scroll;
    EXPECT_EQ(*capture.scroll, c.want) << c.scroll;
    EXPECT_EQ(capture.delay, 250u);
  }
}

// Calls the body reader directly, so the bytes and the error text are seen before any picture
// decoding.
TEST(PictureBody, BytesFromEveryForm) {
  struct Case {
    Request::BodyKind kind;
    const char* body;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  using K = Request::BodyKind;
  // In a JSON array an integer keeps its low eight bits, so 256 becomes 0 and 300 becomes 300 -
  // 256 = 44. A fraction, a negative number, a string or null becomes 0 instead of failing, and so
  // -1 gives 0 and not 255. Base64 is strict: "QQ" lacks its padding, and in "QU!D" the character
  // with code 33 stands at offset 2. An empty body is not an error at this stage; it is refused
  // later, when the picture is decoded.
  const Case cases[] = {
      {K::Bytes, "abc", {'a', 'b', 'c'}, ""},
      {K::Bytes, "", {}, ""},
      {K::Json, "[1,256,300,1.5,-1,\"x\",null,255]", {1, 0, 44, 0, 0, 0, 0, 255}, ""},
      {K::Json, "[]", {}, ""},
      {K::Json, "{\"b64\":\"QUJD\",\"meta\":\"{}\"}", {'A', 'B', 'C'}, ""},
      {K::Json, "{\"b64\":\"\"}", {}, ""},
      {K::Json, "{\"b64\":\"QQ\"}", {}, "Invalid padding"},
      {K::Json, "{\"b64\":\"QU!D\"}", {}, "Invalid symbol 33, offset 2."},
      {K::Json, "{}", {}, "expected picture bytes"},
      {K::Json, "{\"b64\":5}", {}, "expected picture bytes"},
      {K::Json, "\"QUJD\"", {}, "expected picture bytes"},
      {K::Json, "5", {}, "expected picture bytes"},
      {K::Json, "null", {}, "expected picture bytes"},
  };
  state::AppState state;
  FakeShell shell;
  Env env = make_env(state, shell, {});
  for (const Case& c : cases) {
    Request r;
    r.command = "open_bytes";
    r.body_kind = c.kind;
    r.body = c.body;
    // Holds the parsed body for as long as the call, which is handed a pointer into it. It stays
    // empty for a bytes body, and the call then gets a null pointer.
    std::optional<json::Value> v;
    if (c.kind == K::Json) v = *json::parse(c.body);
    const Call call(env, r, v ? &*v : nullptr);
    BodyBytes got = picture_bytes_from_body(call);
    EXPECT_EQ(got.error, c.error) << c.body;
    // An empty error string marks a case that should succeed; only then are the bytes compared.
    if (!*c.error) {
      EXPECT_EQ(got.bytes, c.bytes) << c.body;
    }
  }
}

// The picture's metadata travels in a header beside a bytes body, or as a `meta` string inside a
// JSON body.
TEST(PictureBody, MetaFromHeaderOrJson) {
  struct Case {
    Request::BodyKind kind;
    const char* body;
    std::vector<Header> headers;
    const char* text;
    const char* error;
  };
  using K = Request::BodyKind;
  // Header names match in any letter case, and percent escapes accept lower-case hex: `%e2%82%ac`
  // yields the three bytes of the euro sign. `%ff` is not valid UTF-8, so it turns into the
  // replacement character, bytes EF BF BD. Before decoding, the raw value may hold a tab but not a
  // newline or a byte outside ASCII. An empty header is present and gives empty text, which
  // differs from a missing one. A `meta` that is not a string counts as missing.
  const Case cases[] = {
      {K::Bytes, "png", {{"x-zephran", "%7B%7D"}}, "{}", ""},
      {K::Bytes, "png", {{"X-Zephran", "%7B%22a%22%3A%22%e2%82%ac%22%7D"}}, "{\"a\":\"\xe2\x82\xac\"}", ""},
      {K::Bytes, "png", {{"x-zephran", "a\tb%ff"}}, "a\tb\xef\xbf\xbd", ""},
      {K::Bytes, "png", {{"x-zephran", ""}}, "", ""},
      {K::Bytes, "png", {{"x-zephran", "a\nb"}}, "", "failed to convert header to a str"},
      {K::Bytes, "png", {{"x-zephran", "\xc3\xa9"}}, "", "failed to convert header to a str"},
      {K::Bytes, "png", {{"content-type", "x"}}, "", "missing x-zephran"},
      {K::Bytes, "png", {}, "", "missing x-zephran"},
      // the JSON form's meta is taken as it is, never percent-decoded
      {K::Json, "{\"b64\":\"\",\"meta\":\"%7B%7D\"}", {}, "%7B%7D", ""},
      {K::Json, "{\"meta\":\"{\\\"k\\\":1}\"}", {}, "{\"k\":1}", ""},
      {K::Json, "{\"meta\":5}", {}, "", "missing x-zephran"},
      {K::Json, "{\"meta\":null}", {}, "", "missing x-zephran"},
      {K::Json, "[1,2]", {}, "", "missing x-zephran"},
      // the header wins over meta
      {K::Json, "{\"meta\":\"json\"}", {{"x-zephran", "header"}}, "header", ""},
  };
  state::AppState state;
  FakeShell shell;
  Env env = make_env(state, shell, {});
  for (const Case& c : cases) {
    Request r;
    r.command = "export_image";
    r.body_kind = c.kind;
    r.body = c.body;
    r.headers = c.headers;
    std::optional<json::Value> v;
    if (c.kind == K::Json) v = *json::parse(c.body);
    const Call call(env, r, v ? &*v : nullptr);
    Meta got = request_meta(call);
    // Both fields are compared in each case, so a failure must also leave the text empty.
    EXPECT_EQ(got.error, c.error) << c.body;
    EXPECT_EQ(got.text, c.text) << c.body;
  }
}

// No services are set here, so commands that need one must answer with a plain sentence for the
// page.
TEST_F(DispatcherTest, MetaIsReadBeforeThePictureAndFeaturesNotBuiltSaySo) {
  // Both the metadata and the picture are bad in this call; the expected text shows which one is
  // looked at first.
  EXPECT_EQ(call_bytes("export_image", "not even a picture"), err("missing x-zephran"));
  // With the metadata in order the same command gets further and reports the absent feature, even
  // though "png" is not a decodable picture.
  EXPECT_EQ(call_bytes("export_image", "png", {{"x-zephran", "%7B%7D"}}),
            err("picture export is not available in this build yet"));
  EXPECT_EQ(call_bytes("lib_save_edited", "png"), err("missing x-zephran"));
  EXPECT_EQ(call_bytes("lib_save_project", "png", {{"x-zephran", "\x01"}}), err("failed to convert header to a str"));
  EXPECT_EQ(call("lib_list"), err("the picture library is not available in this build yet"));
  EXPECT_EQ(call("begin_capture", "{\"kind\":\"region\"}"), err("screen capture is not available in this build yet"));
  EXPECT_EQ(call("stitch_files", "{\"paths\":[],\"mode\":\"photos\"}"),
            err("camera stitching is not available in this build yet"));
}

// Ids come from one counter: the two opened pictures get 1 and 3 because `lib_open` takes 2 in
// between.
TEST_F(DispatcherTest, ResultIdsStartAtOneAndAreSharedWithLibOpen) {
  services.library = &library;
  // The fake library hands this out as the new item's id, and it comes back as `lib` in the reply.
  library.item_id = "1765000000000-0";
  EXPECT_EQ(call_bytes("open_bytes", png_of(2, 1)),
            ok("{\"id\":1,\"w\":2,\"h\":1,\"source\":\"file\",\"lib\":\"1765000000000-0\"}"));
  // `lib_open` answers with the bare id, not with the object that `open_bytes` returns.
  EXPECT_EQ(call("lib_open", "{\"id\":\"x\"}"), ok("2"));
  EXPECT_EQ(call_bytes("open_bytes", png_of(1, 1)),
            ok("{\"id\":3,\"w\":1,\"h\":1,\"source\":\"file\",\"lib\":\"1765000000000-0\"}"));
  EXPECT_EQ(stored(), 3u);
  // keep_result tells every window; lib_open does not.
  const std::vector<FakeShell::Event> changed(2, FakeShell::Event{"*", "library-changed", "null"});
  // Three results were stored but two events are expected, one for each `open_bytes`.
  EXPECT_EQ(shell.take_events(), changed);
}

// A drop's picture is the shell's to give, once: a second open of the same drop, or of one the
// shell never kept, says so; what the shell could not fetch reaches the page as it said it.
TEST_F(DispatcherTest, OpenDropTakesTheKeptPictureOnce) {
  // The first member is the picture's bytes and the second the reason there are none. Drop 4 is
  // good, drop 5 could not be fetched, and drop 6 was fetched but is not a picture, so it fails
  // later, at decoding.
  shell.drops[4] = {png_of(3, 2), ""};
  shell.drops[5] = {"", "could not fetch the picture http://x.org/a.png: the server answered 404 Not Found"};
  shell.drops[6] = {"<html>", ""};
  const Reply gone = err("the dropped picture is no longer here: drop it again");
  EXPECT_EQ(call("open_drop", "{\"id\":4}"), ok("{\"id\":1,\"w\":3,\"h\":2,\"source\":\"file\"}"));
  EXPECT_EQ(call("open_drop", "{\"id\":4}"), gone);
  EXPECT_EQ(call("open_drop", "{\"id\":99}"), gone);
  EXPECT_EQ(call("open_drop", "{\"id\":5}"),
            err("could not fetch the picture http://x.org/a.png: the server answered 404 Not Found"));
  EXPECT_EQ(call("open_drop", "{\"id\":6}").text.rfind("could not read the picture: ", 0), 0u);
  EXPECT_EQ(call("open_drop", "{}"), err(missing("open_drop", "id")));
  // Only the first open of drop 4 stored a result; the failures added nothing.
  EXPECT_EQ(stored(), 1u);
}

TEST_F(DispatcherTest, DropResult) {
  // The rest of the test relies on this result having id 1, so it stops here if the open fails.
  ASSERT_TRUE(call_bytes("open_bytes", png_of(1, 1)).ok());
  // Dropping is idempotent: an id that never existed and one already dropped both answer null, and
  // neither disturbs other results.
  EXPECT_EQ(call("drop_result", "{\"id\":99}"), ok("null"));
  EXPECT_EQ(stored(), 1u);
  EXPECT_EQ(call("drop_result", "{\"id\":1}"), ok("null"));
  EXPECT_EQ(call("drop_result", "{\"id\":1}"), ok("null"));
  EXPECT_EQ(stored(), 0u);
}

TEST_F(DispatcherTest, WithoutALibraryTheResultHasNoLibKeyAndTheEventStillComes) {
  shell.folders.clear();  // no Pictures, no Documents: no library root
  services.library = &library;
  // Set so that a library item made by mistake would show up as a `lib` key in the reply.
  library.item_id = "never-used";
  EXPECT_EQ(call_bytes("open_bytes", png_of(1, 1)), ok("{\"id\":1,\"w\":1,\"h\":1,\"source\":\"file\"}"));
  EXPECT_EQ(shell.take_events(), (std::vector<FakeShell::Event>{{"*", "library-changed", "null"}}));
  // A failing library item is only a line on standard error.
  shell.folders[KnownFolder::Documents] = tmp.path / "Docs";
  library.item_id.clear();
  // Ids count per state, so a fresh one starts again at 1, as the expected JSON below requires.
  state::AppState fresh;
  Env env = make_env(fresh, shell, {nullptr, &library, nullptr, nullptr});
  EXPECT_EQ(to_json(keep_result(env, stitch2d::Picture::white(1, 1), "region")),
            "{\"id\":1,\"w\":1,\"h\":1,\"source\":\"region\"}");
  // With no Pictures folder the library goes under Documents. Its folders exist even though the
  // item itself failed, which shows that the library was really tried and not skipped.
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path / "Docs" / "Tamberlyn" / "Library" / "items"));
}

TEST_F(DispatcherTest, OpenImage) {
  // PNG data under a .jpg name must open, because the format is told from the content and not from
  // the extension.
  const std::filesystem::path png_as_jpg = tmp.path / "shot.jpg";
  write_file(png_as_jpg, png_of(3, 2));
  EXPECT_EQ(call("open_image", "{\"path\":\"" + png_as_jpg.string() + "\"}"),
            ok("{\"id\":1,\"w\":3,\"h\":2,\"source\":\"file\"}"));
  const std::string missing_path = (tmp.path / "none.png").string();
  EXPECT_EQ(call("open_image", "{\"path\":\"" + missing_path + "\"}"),
            err("could not open " + missing_path + ": No such file or directory (os error 2)"));
  EXPECT_EQ(call("open_image", "{\"path\":\"" + tmp.path.string() + "\"}"),
            err("could not open " + tmp.path.string() + ": Is a directory (os error 21)"));
  // A device would be read without end and a FIFO without a writer would block.
  const std::string fifo = (tmp.path / "pipe").string();
  // If the file type were not checked before reading, the calls below would hang instead of
  // failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& special : {std::string("/dev/zero"), fifo})
    EXPECT_EQ(call("open_image", "{\"path\":\"" + special + "\"}"),
              err("could not open " + special + ": not a regular file"));
  // TGA has no signature: not recognised, whatever its name says.
  const std::string tga("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\0\xff\x00\x00", 21);
  write_file(tmp.path / "p.tga", tga);
  EXPECT_EQ(call("open_image", "{\"path\":\"" + (tmp.path / "p.tga").string() + "\"}"),
            err("could not read the picture: The image format could not be determined"));
  write_file(tmp.path / "empty.png", "");
  const Reply empty = call("open_image", "{\"path\":\"" + (tmp.path / "empty.png").string() + "\"}");
  EXPECT_EQ(empty.kind, Reply::Kind::Error);
  EXPECT_EQ(empty.text.rfind("could not read the picture: ", 0), 0u) << empty.text;
  // Just the first open succeeded, so the failed ones must not have stored anything.
  EXPECT_EQ(stored(), 1u);
}

TEST_F(DispatcherTest, OpenBytes) {
  EXPECT_EQ(call("open_bytes", "{\"b64\":\"QQ\"}"), err("Invalid padding"));
  EXPECT_EQ(call("open_bytes", "{}"), err("expected picture bytes"));
  // Zero bytes pass the body reader without an error and are refused by the decoder, hence the
  // "could not read" prefix, unlike the two replies above.
  const Reply empty = call_bytes("open_bytes", "");
  EXPECT_EQ(empty.text.rfind("could not read the picture: ", 0), 0u) << empty.text;
  EXPECT_EQ(stored(), 0u);
  // A failed open must not tell the windows that the library changed.
  EXPECT_TRUE(shell.take_events().empty());
}

// The command deletes the file it reads if that lies in the temp folder, so these cases guard the
// user's own files against being removed.
TEST_F(DispatcherTest, OpenTempDeletesOnlyInsideTheProgramsTempFolder) {
  const std::filesystem::path temp = tmp.path / "temp";
  const std::filesystem::path inside = temp / "a.png", bad = temp / "bad.png", outside = tmp.path / "user.png";
  write_file(inside, png_of(2, 2));
  write_file(bad, "not a picture");
  write_file(outside, png_of(1, 1));
  // `extra` is spliced in before the closing brace, so it must begin with its own comma.
  auto args = [](const std::filesystem::path& p, const char* extra = "") {
    return "{\"path\":\"" + p.string() + "\"" + extra + "}";
  };
  EXPECT_EQ(call("open_temp", args(inside, ",\"source\":\"screenshot\"")),
            ok("{\"id\":1,\"w\":2,\"h\":2,\"source\":\"screenshot\"}"));
  EXPECT_FALSE(std::filesystem::exists(inside));
  // Undecodable: deleted all the same.
  EXPECT_EQ(call("open_temp", args(bad)).text.rfind("could not read the picture: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(bad));
  // A file of the user's opens but stays, also when the path wanders out of the temp folder.
  EXPECT_EQ(call("open_temp", args(outside, ",\"source\":null")), ok("{\"id\":2,\"w\":1,\"h\":1,\"source\":\"file\"}"));
  EXPECT_TRUE(std::filesystem::exists(outside));
  // The path begins with the temp folder but `..` leads back out of it, so comparing the text of
  // the path would wrongly delete the user's file.
  EXPECT_TRUE(call("open_temp", args(temp / ".." / "user.png")).ok());
  EXPECT_TRUE(std::filesystem::exists(outside));
  // The link points at the temp folder's parent, so `link/user.png` is the outside file again,
  // this time without any `..` in the path. Links have to be resolved before deciding whether to
  // delete.
  std::filesystem::create_directory_symlink(tmp.path, temp / "link");
  EXPECT_TRUE(call("open_temp", args(temp / "link" / "user.png")).ok());
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_EQ(call("open_temp", args(temp / "gone.png")),
            err("could not open the picture: No such file or directory (os error 2)"));
}

TEST_F(DispatcherTest, CopyImage) {
  EXPECT_EQ(call_bytes("copy_image", png_of(4, 3)), ok("null"));
  EXPECT_EQ(shell.clipboard_size, std::make_pair(4u, 3u));
  // The clipboard's own error must reach the page unchanged.
  shell.clipboard_error = "no clipboard";
  EXPECT_EQ(call_bytes("copy_image", png_of(4, 3)), err("no clipboard"));
  EXPECT_EQ(call("copy_image", "{}"), err("expected picture bytes"));
  // Unlike the open commands, this one passes on the decoder's text without the "could not read
  // the picture: " prefix.
  EXPECT_EQ(call_bytes("copy_image", "not a picture"), err("The image format could not be determined"));
}

TEST_F(DispatcherTest, CameraSession) {
  EXPECT_EQ(call_bytes("cam_frame", png_of(2, 2)), err("no camera session"));
  // A frame that does not decode fails as such, session or not.
  EXPECT_EQ(call_bytes("cam_frame", "junk").text.rfind("could not read the picture: ", 0), 0u);
  EXPECT_EQ(call("cam_finish"), err("no camera session"));
  EXPECT_EQ(call("cam_begin", "{\"mode\":\"photos\"}"), ok("null"));
  // An ASSERT inside the lambda leaves only the lambda. That is enough to keep the next line from
  // touching an absent session, but the test itself goes on.
  state.camera.with([](auto& s) {
    ASSERT_TRUE(s);
    EXPECT_EQ(s->params, (state::CamParams{0.0f, 40.0f, 0.08f, true}));
  });
  // Begins again without cancelling, so the new session must replace the old one. The mode is
  // case-sensitive: "Photos" is not "photos" and gets the other set of parameters, as the changed
  // numbers show.
  EXPECT_EQ(call("cam_begin", "{\"mode\":\"Photos\"}"), ok("null"));
  state.camera.with([](auto& s) { EXPECT_EQ(s->params, (state::CamParams{0.22f, 28.0f, 0.15f, true})); });
  // With a session open, the same kind of frame that failed above gets past that check and reaches
  // the feature that is not built.
  EXPECT_EQ(call_bytes("cam_frame", png_of(2, 2)), err("camera stitching is not available in this build yet"));
  EXPECT_EQ(call("cam_cancel"), ok("null"));
  EXPECT_EQ(call_bytes("cam_frame", png_of(2, 2)), err("no camera session"));
  EXPECT_EQ(call("cam_begin", "{\"mode\":5}"),
            err(arg_text("cam_begin", "mode", "invalid type: integer `5`, expected a string")));
  // The session was cancelled before the call with the bad mode, so finding none here shows that a
  // refused `cam_begin` starts nothing.
  state.camera.with([](auto& s) { EXPECT_FALSE(s); });
}

TEST_F(DispatcherTest, SystemCommands) {
  const std::string info = "{\"arch\":\"x86_64\",\"os\":\"linux\",\"screenCapture\":false,\"version\":\"0.5.0\"}";
  EXPECT_EQ(call("platform_info"), ok(info));
  EXPECT_EQ(call("platform_info"), ok(info));
  EXPECT_EQ(call("print_screen_taken"), ok("false"));
  EXPECT_EQ(call("pictures_dir"), ok("\"" + (tmp.path / "Pictures" / "Tamberlyn").string() + "\""));
  EXPECT_FALSE(std::filesystem::exists(tmp.path / "Pictures"));  // neither created nor checked
  // Without a Pictures folder the answer moves to Documents, and with neither it is an empty
  // string, not an error.
  shell.folders.erase(KnownFolder::Pictures);
  shell.folders[KnownFolder::Documents] = tmp.path / "Docs";
  EXPECT_EQ(call("pictures_dir"), ok("\"" + (tmp.path / "Docs" / "Tamberlyn").string() + "\""));
  shell.folders.clear();
  EXPECT_EQ(call("pictures_dir"), ok("\"\""));
  EXPECT_EQ(call("open_keyboard_settings"), ok("null"));
  EXPECT_EQ(call("mini_expand"), ok("null"));
  EXPECT_EQ(call("mini_set", "{\"startSmall\":false,\"shown\":null}"), ok("{}"));
  // The third argument is the label of the calling window; the shell must be told that label and
  // not a fixed one.
  EXPECT_EQ(call("mini_menu", "{}", "mini"), ok("null"));
  EXPECT_EQ(call("exclude_from_capture", "{}", "bar-3"), ok("null"));
  EXPECT_EQ(call("hide_tooltip", "{}", "main"), ok("null"));
  // In "mini_set -0" the dash stands for `shown`, which was null, and the 0 for `startSmall` being
  // false. An absent value thus reaches the shell as absent and is not turned into false.
  EXPECT_EQ(shell.take_calls(), (std::vector<std::string>{"keyboard settings", "restore", "mini_set -0",
                                                          "mini_menu mini", "exclude bar-3", "tooltip main"}));
  services.capture = &capture;
  // The dispatcher used so far was made without a capture service; dropping it makes the next call
  // work with the changed services.
  dispatcher.reset();
  EXPECT_EQ(call("platform_info"),
            ok("{\"arch\":\"x86_64\",\"os\":\"linux\",\"screenCapture\":true,\"version\":\"0.5.0\"}"));
}

// The fake library holds each `lib_list` at a gate, so the test decides when a task may finish and
// needs no sleeps.
TEST_F(DispatcherTest, TwoTasksAnswerInEitherOrderWhileANowCommandAnswers) {
  services.library = &library;
  std::mutex m;
  std::vector<std::string> order;
  std::condition_variable cv;
  // Runs on the task threads, so the list is changed under the lock; the waits below read it under
  // the same lock.
  auto record = [&](const Reply& r) {
    std::lock_guard<std::mutex> l(m);
    order.push_back(r.text);
    cv.notify_all();
  };
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id task_thread;
  Request list;
  list.command = "lib_list";
  d().dispatch(list, [&](const Reply& r) {
    // Written before `record` takes the lock, so once the test has seen both answers under that
    // lock it can read the id without a race.
    task_thread = std::this_thread::get_id();
    record(r);
  });
  // Both gates are still closed, so this line is reached only if the first dispatch returned
  // without waiting for its task.
  d().dispatch(list, record);
  library.wait_for_calls(2);  // both tasks are inside their bodies now
  // Must be answered while both tasks are blocked; if it queued behind them, the test would hang
  // here.
  EXPECT_EQ(call("platform_info").kind, Reply::Kind::Json);
  {
    std::lock_guard<std::mutex> l(m);
    EXPECT_TRUE(order.empty());
  }
  // Gate 1 opens first, and the wait for a single answer before gate 0 opens makes the expected
  // order "1", "0" certain rather than likely.
  library.open_gate(1);
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return order.size() == 1; });
  }
  library.open_gate(0);
  std::unique_lock<std::mutex> l(m);
  cv.wait(l, [&] { return order.size() == 2; });
  EXPECT_EQ(order, (std::vector<std::string>{"1", "0"}));
  EXPECT_NE(task_thread, caller);
}

TEST_F(DispatcherTest, ATaskWithBadArgumentsAnswersFromItsTask) {
  Request r;
  r.command = "lib_open";
  r.body = "{}";
  // Carries the reply together with the thread that gave it. A promise can be set once, so a
  // second answer would throw.
  std::promise<std::pair<Reply, std::thread::id>> got;
  d().dispatch(r, [&](Reply reply) { got.set_value({std::move(reply), std::this_thread::get_id()}); });
  auto [reply, thread] = got.get_future().get();
  EXPECT_EQ(reply, err(missing("lib_open", "id")));
  // Even a refusal that needs no work comes from the task's thread, so callers of a task command
  // can rely on one way of being answered.
  EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace tb::commands::testing

namespace tb::commands::testing {
namespace {

TEST(KeepResult, ConcurrentCallersGetDistinctIds) {
  state::AppState state;
  FakeShell shell;  // no folders: no library, so nothing is written
  Env env = make_env(state, shell, {});
  constexpr int kThreads = 8, kEach = 50;
  // Sized before the threads start, so the outer vector never moves, and each thread appends only
  // to its own inner vector; the test itself therefore needs no lock.
  std::vector<std::vector<uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        ids[size_t(t)].push_back(keep_result(env, stitch2d::Picture::white(1, 1), "all").id);
    });
  for (std::thread& t : threads) t.join();
  // 8 threads times 50 calls makes 400 ids. A set of 400 means no duplicates, and with a smallest
  // id of 1 and a largest of 400 there can be no gaps either.
  std::set<uint32_t> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), uint32_t(kThreads * kEach));
  // Distinct ids alone would not show a lost insertion, so the map must hold 400 entries too.
  EXPECT_EQ(state.results.with([](state::ResultMap& m) { return m.size(); }), size_t(kThreads * kEach));
}

}  // namespace
}  // namespace tb::commands::testing
