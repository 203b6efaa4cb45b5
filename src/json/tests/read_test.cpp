/*
 * Reads JSON into C++ records and checks the filled members or the exact fault text. Each record
 * has a json_record function that ties JSON names to its members, and that one list serves both
 * the object form, where order is free, and the array form, where elements follow the order of the
 * calls. read_text works straight from text and its faults carry a position, while read_value
 * starts from a parsed value and its faults carry none. Most cases are table rows run through
 * text_error or value_error, which turn the outcome into one string.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace json = tb::json;

namespace fixture {

// The library's item record: six required members, the rest defaulted.
struct Item {
  std::string id;
  std::string name;
  std::string source;
  // The zero initialisers keep the numbers defined before a read; a successful read replaces them,
  // since these members are required.
  std::uint64_t created = 0;
  std::uint64_t modified = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::vector<std::string> tags;
  bool edited = false;
  bool inProgress = false;
  // Absent and null both leave this empty, while 0 is a real value and must stay distinct from
  // none.
  std::optional<std::uint64_t> deleted;
  bool writing = false;
};
// The order of these calls is the element order of the array form, so moving a line changes which
// element fills which member. It also decides which missing member is named: `{"created":1}` lacks
// several and reports `id`, the first declared. The Fields point into the record passed in, so it
// must outlive them. The function sits in the namespace of its type so that the library templates
// can find it by argument-dependent lookup.
json::Fields json_record(Item& i) {
  return json::Fields("Item")
      .req("id", i.id)
      .opt("name", i.name)
      .req("source", i.source)
      .req("created", i.created)
      .req("modified", i.modified)
      .req("w", i.w)
      .req("h", i.h)
      .opt("tags", i.tags)
      .opt("edited", i.edited)
      .opt("inProgress", i.inProgress)
      .opt("deleted", i.deleted)
      .opt("writing", i.writing);
}

struct Rect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
};
// With all four required, the array form needs exactly four elements, and `[1,2,3]` is refused.
json::Fields json_record(Rect& r) {
  return json::Fields("Rect").req("x", r.x).req("y", r.y).req("w", r.w).req("h", r.h);
}

struct ScrollCfg {
  // The underscore is there because auto is a C++ keyword; the JSON name is set in json_record.
  bool auto_ = false;
  bool up = true, down = true, left = false, right = false;
  // This and the other initialisers are the values kept when the JSON leaves a member out.
  std::uint32_t settleMs = 450;
  float stepFraction = 0.6f;
  std::uint32_t maxSide = 30000;
  std::string gridsOutput;
};
// One required member comes first and eight optional ones follow, so `[true]` is a complete array
// form and `[]` is not.
json::Fields json_record(ScrollCfg& c) {
  return json::Fields("ScrollCfg")
      .req("auto", c.auto_)
      .opt("up", c.up)
      .opt("down", c.down)
      .opt("left", c.left)
      .opt("right", c.right)
      .opt("settleMs", c.settleMs)
      .opt("stepFraction", c.stepFraction)
      .opt("maxSide", c.maxSide)
      .opt("gridsOutput", c.gridsOutput);
}

struct ExportOpts {
  std::string format;
  // The eight-bit type sets the accepted range: 300 is refused as an invalid value, not cut down
  // to 44.
  std::uint8_t quality = 90;
  std::string pdfPage;
  bool pdfLossless = false;
  // The length is part of the type, so the JSON must hold exactly three numbers; with two or four
  // the read fails.
  std::array<std::uint8_t, 3> background{255, 255, 255};
};
json::Fields json_record(ExportOpts& o) {
  return json::Fields("ExportOpts")
      .req("format", o.format)
      .opt("quality", o.quality)
      .opt("pdfPage", o.pdfPage)
      .opt("pdfLossless", o.pdfLossless)
      .opt("background", o.background);
}

// Optional members without defaults: absent from an object is none, but the array form needs all.
struct SaveReq {
  ExportOpts opts;
  std::optional<std::string> folder, stem, path;
};
// The optionals are bound with req on purpose. With opt, an array could stop early as it may for
// ScrollCfg; here `[{"format":"png"},null,null]` must fail with length 3, and a none has to be
// written as null.
json::Fields json_record(SaveReq& s) {
  return json::Fields("SaveReq").req("opts", s.opts).req("folder", s.folder).req("stem", s.stem).req("path", s.path);
}

// A record of one member, which also exercises the singular "1 element" in the length fault.
struct EditedMeta {
  std::string id;
};
json::Fields json_record(EditedMeta& m) { return json::Fields("EditedMeta").req("id", m.id); }

struct ProjectMeta {
  std::string id, project, base;
};
// Array elements are taken as id, project, base, whatever order an object would list them in.
json::Fields json_record(ProjectMeta& m) {
  return json::Fields("ProjectMeta").req("id", m.id).req("project", m.project).req("base", m.base);
}

struct Shape {
  std::string kind;
};
json::Fields json_record(Shape& s) {
  // Variant takes the address of the string plus the words it may hold. The fault for another word
  // lists them in this order, so reordering them changes the message.
  return json::Fields("Shape").req("kind", json::Variant{&s.kind, {"rect", "ellipse", "arrow"}});
}

}  // namespace fixture

namespace {

using fixture::EditedMeta;
using fixture::ExportOpts;
using fixture::Item;
using fixture::ProjectMeta;
using fixture::Rect;
using fixture::SaveReq;
using fixture::ScrollCfg;

// Folds a read into one string, "ok" or the fault with its position, so that a table can mix
// inputs that pass and fail. The value read is dropped.
template <class T>
std::string text_error(std::string_view text) {
  auto r = json::read_text<T>(text);
  return r.ok() ? "ok" : r.error().text();
}

// The same in two steps, parse and then read from the value. A fault in the first step gets the
// prefix "parse: ", so a mistyped test input cannot pass for a read fault.
template <class T>
std::string value_error(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error().text();
  auto r = json::read_value<T>(*v);
  return r.ok() ? "ok" : r.error().text();
}

// This text is 67 bytes long, and a later test expects an appended x at column 68. Editing it
// moves that column.
constexpr const char* kMinimal = R"({"id":"1-0","source":"region","created":1,"modified":2,"w":3,"h":4})";

TEST(JsonRead, ItemObjectWithOnlyRequiredMembersTakesDefaults) {
  // The newline at the end stands for a file's last line break and must not count as trailing
  // characters.
  auto r = json::read_text<Item>(std::string(kMinimal) + "\n");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->id, "1-0");
  EXPECT_EQ(r->source, "region");
  EXPECT_EQ(r->created, 1u);
  EXPECT_EQ(r->h, 4u);
  // From here on the members are absent from the text, so these lines check the record's own
  // initialisers.
  EXPECT_EQ(r->name, "");
  EXPECT_TRUE(r->tags.empty());
  EXPECT_FALSE(r->deleted.has_value());
  EXPECT_FALSE(r->writing);
}

TEST(JsonRead, ItemFullObjectAndArrayFormsAgree) {
  // Holds the largest u64 and u32 values, an escaped quote, and a nested `colour` member that
  // names no field and has to be skipped whole without upsetting `writing` after it.
  const char* obj = R"({
  "id": "1700000000000-3",
  "name": "a \"name\"",
  "source": "scroll",
  "created": 18446744073709551615,
  "modified": 5,
  "w": 4294967295,
  "h": 0,
  "tags": [
    "x",
    "y"
  ],
  "edited": true,
  "inProgress": true,
  "deleted": 0,
  "colour": {"unknown": [1, 2, {"deep": null}]},
  "writing": true
})";
  // The same record as 12 elements in json_record order. The unknown member has no place here,
  // since elements are matched by position.
  const char* arr =
      R"(["1700000000000-3","a \"name\"","scroll",18446744073709551615,5,4294967295,0,["x","y"],true,true,0,true])";
  for (const char* text : {obj, arr}) {
    auto r = json::read_text<Item>(text);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->name, "a \"name\"");
    EXPECT_EQ(r->created, 18446744073709551615u);
    EXPECT_EQ(r->w, 4294967295u);
    EXPECT_EQ(r->tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(r->edited && r->inProgress && r->writing);
    // Zero must arrive as a present value; an empty optional would not compare equal to it.
    EXPECT_EQ(r->deleted, std::optional<std::uint64_t>(0));
  }
}

// Input and expected outcome. In tables that mix results, a row that should succeed holds "ok",
// the word the helper functions return.
struct TextCase {
  const char* text;
  const char* error;
};

// Record-level faults of an item record read from its file.
const TextCase kItemFaults[] = {
    {"", "EOF while parsing a value at line 1 column 0"},
    {R"({"id":"1-0","source":"s","created":1,"modified":2,"h":4})", "missing field `w` at line 1 column 56"},
    {R"({"created":1})", "missing field `id` at line 1 column 13"},
    {"{}", "missing field `id` at line 1 column 2"},
    {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
    {R"({"deleted":null,"deleted" :null})", "duplicate field `deleted` at line 1 column 26"},
    {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
    {R"({"w":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
    {R"({"created":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
    {R"({"created":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 14"},
    {R"({"created":5.0})", "invalid type: floating point `5.0`, expected u64 at line 1 column 14"},
    {R"({"created":1e20})", "invalid type: floating point `100000000000000000000.0`, expected u64 at line 1 column 15"},
    {R"({"created":-0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 13"},
    {R"({"w":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 8"},
    {R"({"w":[5]})", "invalid type: sequence, expected u32 at line 1 column 5"},
    {R"({"w":{}})", "invalid type: map, expected u32 at line 1 column 5"},
    {R"({"tags":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 11"},
    {R"({"tags":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 14"},
    {R"({"edited":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 15"},
    {R"({"edited":null})", "invalid type: null, expected a boolean at line 1 column 14"},
    {R"({"deleted":true})", "invalid type: boolean `true`, expected u64 at line 1 column 15"},
    {R"("x")", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
    {"5", "invalid type: integer `5`, expected struct Item at line 1 column 1"},
    {"null", "invalid type: null, expected struct Item at line 1 column 4"},
    {"true", "invalid type: boolean `true`, expected struct Item at line 1 column 4"},
    {"[]", "invalid length 0, expected struct Item with 12 elements at line 1 column 2"},
    {R"(["1-0"])", "invalid length 2, expected struct Item with 12 elements at line 1 column 7"},
    {R"(["1-0","n","s",1,2,3,4,[],false,false,null,false,"extra"])", "trailing characters at line 1 column 50"},
    {R"(["1-0","n","s",1,2,3,4,[],false,false,null,false,])", "trailing comma at line 1 column 50"},
    {R"(["1-0","n","s",1,2,3,4,[],false,false,null,false,)", "trailing characters at line 1 column 49"},
    {R"(["1-0","n","s",1,2,3,4,[],false,false,null,false)", "EOF while parsing a list at line 1 column 48"},
    {R"(["1-0","n","s",1,2,3,4,[],false,false,null,false x])", "trailing characters at line 1 column 50"},
    {"{\"id\":\"1-0\"} x", "missing field `source` at line 1 column 12"},
    {"{\"id\":\"1-0\",}", "trailing comma at line 1 column 13"},
    {"{\"id\":\"1-0\"", "EOF while parsing an object at line 1 column 11"},
    {"{\n  \"id\": \"1-0\",\n  \"w\": true\n}", "invalid type: boolean `true`, expected u32 at line 3 column 11"},
};

// Where a fault points depends on what has been read. A wrong scalar is named at its last byte, so
// the null in `{"name":null}` gives column 12. A wrong array or object is named before its bracket
// is taken: `{"w":[5]}` gives column 5, the colon. A missing field is named at the closing brace.
// A duplicate is named after the key and any space behind it, before the colon and even if the
// first value was null.
TEST(JsonRead, ItemFaultsNameTheFaultAndPosition) {
  // An array that ends early takes defaults until it reaches a required element, and the length
  // reported is that element's index. `["1-0"]` passes over the optional name and stops at source,
  // index 2, so it reports length 2 though it holds one element.
  for (const auto& c : kItemFaults) EXPECT_EQ(text_error<Item>(c.text), c.error) << "input: " << c.text;
  // Spaces, carriage returns, newlines and tabs after the record are accepted; the next line shows
  // that another byte is not.
  EXPECT_EQ(text_error<Item>(std::string(kMinimal) + " \r\n\t"), "ok");
  EXPECT_EQ(text_error<Item>(std::string(kMinimal) + "x"), "trailing characters at line 1 column 68");
}

// The first fault in reading order wins, even when the text is broken further on.
const TextCase kReadingOrder[] = {
    {R"({"w": "x", )", "invalid type: string \"x\", expected u32 at line 1 column 9"},
    {R"({"id":"a","id")", "duplicate field `id` at line 1 column 14"},
    {R"({"id":"a","id" x)", "duplicate field `id` at line 1 column 15"},
    {R"({"name": [1, 2)", "invalid type: sequence, expected a string at line 1 column 9"},
    {R"({"colour": [1,)", "EOF while parsing a value at line 1 column 14"},
    {R"({"colour": "\q"})", "invalid escape at line 1 column 14"},
    {R"({"w": "\q"})", "invalid escape at line 1 column 9"},
    {R"({"w": tru})", "expected ident at line 1 column 10"},
    {R"({"w": })", "expected value at line 1 column 7"},
    {R"({"w" 1})", "expected `:` at line 1 column 6"},
    {R"({"tags": ["a" "b"]})", "expected `,` or `]` at line 1 column 15"},
    {R"(["1-0",5)", "invalid type: integer `5`, expected a string at line 1 column 8"},
};

// Members that name no field are skipped with a lighter scan whose faults read a little differently.
const TextCase kSkipped[] = {
    {R"({"colour":[1,]})", "expected value at line 1 column 14"},
    {R"({"colour":{"a":1,}})", "key must be a string at line 1 column 18"},
    {R"({"colour":1.)", "invalid number at line 1 column 12"},
    {R"({"colour":-})", "invalid number at line 1 column 12"},
    {"{\"colour\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
    {R"({"colour":[1 2]})", "expected `,` or `]` at line 1 column 14"},
    {R"({"colour" 1})", "expected `:` at line 1 column 11"},
    {R"({"colour":[{"a":"\u12"}]})", "invalid escape at line 1 column 23"},
};

// The same slip reads differently by place. `[1,]` gives "expected value" in a skipped member and
// "trailing comma" in a kept one.
TEST(JsonRead, SkippedMembersMustBeWellFormed) {
  for (const auto& c : kSkipped) EXPECT_EQ(text_error<Item>(c.text), c.error) << "input: " << c.text;
  // Kept values name the same faults the usual way.
  EXPECT_EQ(text_error<Item>(R"({"tags":["a",]})"), "trailing comma at line 1 column 14");
  // An unfinished `1.` is an EOF fault in a kept member but "invalid number" in a skipped one, as
  // in the table.
  EXPECT_EQ(text_error<Item>(R"({"w":1.)"), "EOF while parsing a value at line 1 column 7");
  // Depth is limited for skipped members too.
  std::string deep = R"({"colour":)" + std::string(200, '[') + std::string(200, ']') + "}";
  // The 200 brackets are balanced, so depth is the one thing wrong with this text.
  EXPECT_EQ(json::read_text<Item>(deep).error().message, "recursion limit exceeded");
}

// Reading and type checking must go on together for this to hold. `{"w": "x", ` is also cut short,
// yet the fault is the wrong type at column 9; a reader that parsed the whole text first would
// report the EOF. Within one string the escape comes first: `"\q"` given for a number is an
// invalid escape, because a string is read before it can be named as the wrong type.
TEST(JsonRead, FirstFaultInReadingOrderWins) {
  for (const auto& c : kReadingOrder) EXPECT_EQ(text_error<Item>(c.text), c.error) << "input: " << c.text;
}

TEST(JsonRead, MetadataRecords) {
  // The first row has an unknown member that is skipped, so a record with extra members still
  // reads.
  const TextCase edited[] = {
      {R"({"id":"1-0","extra":[1]})", "ok"},
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {"[]", "invalid length 0, expected struct EditedMeta with 1 element at line 1 column 2"},
      {"7", "invalid type: integer `7`, expected struct EditedMeta at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : edited) EXPECT_EQ(text_error<EditedMeta>(c.text), c.error) << c.text;

  // The first two rows give the same record, once as an object in another order and once as an
  // array. `{"project":"p"}` lacks two members and names id, the earlier one in json_record.
  const TextCase project[] = {
      {R"({"base":"b","project":"p","id":"i"})", "ok"},
      {R"(["i","p","b"])", "ok"},
      {R"({"id":"i","project":"p"})", "missing field `base` at line 1 column 24"},
      {R"({"project":"p"})", "missing field `id` at line 1 column 15"},
      {R"(["i","p"])", "invalid length 2, expected struct ProjectMeta with 3 elements at line 1 column 9"},
      {R"(["i","p","b","x"])", "trailing characters at line 1 column 14"},
      {R"({"id":1})", "invalid type: integer `1`, expected a string at line 1 column 7"},
  };
  for (const auto& c : project) EXPECT_EQ(text_error<ProjectMeta>(c.text), c.error) << c.text;
}

TEST(JsonRead, SaveRequestAndExportOptions) {
  // Folder is null and stem is left out; both must end up as none. Opts gives its format alone, so
  // the nested record keeps its own defaults.
  auto r = json::read_text<SaveReq>(R"({"opts":{"format":"png"},"path":"/tmp/a.png","folder":null})");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->opts.format, "png");
  EXPECT_EQ(r->opts.quality, 90);
  EXPECT_EQ(r->opts.background, (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(r->path, std::optional<std::string>("/tmp/a.png"));
  EXPECT_FALSE(r->folder.has_value());
  EXPECT_FALSE(r->stem.has_value());

  // Both the outer record and the nested one use the array form. The last null is needed, since
  // the outer array has to give all four elements.
  auto a = json::read_text<SaveReq>(R"([["jpg",50,"a4",true,[1,2,3]],"/d","s",null])");
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(a->opts.quality, 50);
  EXPECT_EQ(a->opts.background, (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(a->stem, std::optional<std::string>("s"));

  // Faults inside a nested record carry the position in the whole text: `{"opts":{}}` reports the
  // missing format at column 10, the inner closing brace. From text a fourth background number is
  // met as trailing characters at that number, because the reader stops after three.
  const TextCase faults[] = {
      {R"({"path":"p"})", "missing field `opts` at line 1 column 12"},
      {R"({"opts":{}})", "missing field `format` at line 1 column 10"},
      {R"({"opts":{"format":"png","quality":300}})", "invalid value: integer `300`, expected u8 at line 1 column 37"},
      {R"({"opts":{"format":"png","quality":9.5}})",
       "invalid type: floating point `9.5`, expected u8 at line 1 column 37"},
      {R"({"opts":{"format":null}})", "invalid type: null, expected a string at line 1 column 22"},
      {R"({"opts":{"format":"png","background":[1,2]}})",
       "invalid length 2, expected an array of length 3 at line 1 column 42"},
      {R"({"opts":{"format":"png","background":[1,2,3,4]}})", "trailing characters at line 1 column 45"},
      {R"({"opts":{"format":"png","background":"red"}})",
       "invalid type: string \"red\", expected an array of length 3 at line 1 column 42"},
      {R"({"opts":{"format":"png","pdfLossless":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 39"},
      {R"({"opts":"png"})", "invalid type: string \"png\", expected struct ExportOpts at line 1 column 13"},
      {R"([{"format":"png"},null,null])",
       "invalid length 3, expected struct SaveReq with 4 elements at line 1 column 28"},
      {R"([[]])", "invalid length 0, expected struct ExportOpts with 5 elements at line 1 column 3"},
      {R"({"opts":{"format":"png"},"opts":{"format":"png"}})", "duplicate field `opts` at line 1 column 31"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : faults) EXPECT_EQ(text_error<SaveReq>(c.text), c.error) << c.text;
}

// Command arguments are parsed first and read from the value: faults carry no position, and an
// array longer than the record reports its length.
TEST(JsonRead, ArgumentValuesHaveNoPosition) {
  // Range limits are tested one step outside: 2147483648 and -2147483649 are the nearest integers
  // an i32 cannot hold. A number written 1.0 is refused for an integer member although it is
  // whole.
  const TextCase rect[] = {
      {"[1,2,3,4]", "ok"},
      {R"({"h":4,"w":3,"y":2,"x":1,"z":0})", "ok"},
      {"[1,2,3]", "invalid length 3, expected struct Rect with 4 elements"},
      {"[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Rect"},
      {R"({"x":1,"y":2,"w":3})", "missing field `h`"},
      {R"({"x":1,"x":1,"y":2,"w":3,"h":4})", "duplicate field `x`"},
      {"[1,2,3,2147483648]", "invalid value: integer `2147483648`, expected i32"},
      {"[1,2,3,-2147483649]", "invalid value: integer `-2147483649`, expected i32"},
      {"[1,2,3,1.0]", "invalid type: floating point `1.0`, expected i32"},
  };
  for (const auto& c : rect) EXPECT_EQ(value_error<Rect>(c.text), c.error) << c.text;

  // The tenth element is one more than the nine members, so its row fails on length. A whole
  // number such as 1 is accepted for the float member, while a string is not.
  const TextCase scroll[] = {
      {"[true]", "ok"},
      {R"({"auto":true,"stepFraction":1})", "ok"},
      {"[]", "invalid length 0, expected struct ScrollCfg with 9 elements"},
      {R"([true,true,true,false,false,450,0.6,30000,"",1])", "invalid length 10, expected fewer elements in array"},
      {R"({"up":true})", "missing field `auto`"},
      {R"({"auto":true,"auto":true})", "duplicate field `auto`"},
      {R"({"auto":null})", "invalid type: null, expected a boolean"},
      {R"({"auto":true,"settleMs":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"auto":true,"stepFraction":"x"})", "invalid type: string \"x\", expected f32"},
      {"3", "invalid type: integer `3`, expected struct ScrollCfg"},
  };
  for (const auto& c : scroll) EXPECT_EQ(value_error<ScrollCfg>(c.text), c.error) << c.text;

  // Numbers past the float range become infinite, from a value and from text alike.
  for (const char* text : {R"({"auto":true,"stepFraction":1e300})", R"({"auto":true,"stepFraction":-1e39})",
                           R"({"auto":true,"stepFraction":340282356779733661637539395458142568448})"}) {
    // The long number in the list lies exactly halfway between the largest float and the next
    // power of two. Rounding to even takes it up, so it must become infinite, as the two plainly
    // larger magnitudes do.
    auto far = json::read_value<ScrollCfg>(*json::parse(text));
    ASSERT_TRUE(far.ok()) << text;
    EXPECT_TRUE(std::isinf(far->stepFraction)) << text;
    // Index 28 is the first character of the number, as `{"auto":true,"stepFraction":` is 28 bytes
    // long. All the texts must keep that prefix for the sign check to work.
    EXPECT_EQ(far->stepFraction < 0, text[28] == '-') << text;
    auto from_text = json::read_text<ScrollCfg>(text);
    ASSERT_TRUE(from_text.ok()) << text;
    // Infinities of the same sign compare equal, so this also checks that both routes agree on the
    // sign.
    EXPECT_EQ(from_text->stepFraction, far->stepFraction) << text;
  }
  // Two elements fill auto_ and up, and the rest keep their defaults. Since up starts as true,
  // finding it false shows that the second element was read.
  auto cfg = json::read_value<ScrollCfg>(*json::parse(R"([false,false])"));
  ASSERT_TRUE(cfg.ok());
  EXPECT_FALSE(cfg->auto_);
  EXPECT_FALSE(cfg->up);
  EXPECT_TRUE(cfg->down);
  EXPECT_EQ(cfg->settleMs, 450u);
  EXPECT_FLOAT_EQ(cfg->stepFraction, 0.6f);

  // Plain argument types.
  EXPECT_EQ(value_error<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(value_error<std::uint32_t>("\"7\""), "invalid type: string \"7\", expected u32");
  EXPECT_EQ(value_error<std::vector<std::string>>("[\"a\",2]"), "invalid type: integer `2`, expected a string");
  // For an optional, null is a good value meaning none; anything else is judged by the inner type,
  // as the next line shows with 0.
  EXPECT_EQ(value_error<std::optional<bool>>("null"), "ok");
  EXPECT_EQ(value_error<std::optional<bool>>("0"), "invalid type: integer `0`, expected a boolean");
  // One past the largest u64 parses as a floating point value, which a float can take.
  EXPECT_EQ(value_error<float>("18446744073709551616"), "ok");
  // From text a decimal rounds straight to 32 bits.
  EXPECT_EQ(*json::read_text<float>("1.00000005960464477539062500001"), 1.0000001f);
}

TEST(JsonRead, FailedRecordReadLeavesTargetUnchanged) {
  // The nines differ from the numbers in the text. The first three elements are good and the
  // fourth is not, so a read that wrote straight into the target would leave 1 in its first
  // member.
  Rect r{9, 9, 9, 9};
  auto v = json::parse("[1,2,3,\"x\"]");
  ASSERT_TRUE(v.ok());
  // The result holds a fault when the read failed, so has_value() here means failure, the reverse
  // of ok() on the other calls.
  EXPECT_TRUE(json::read_value_into(*v, r).has_value());
  EXPECT_EQ(r.x, 9);
}

TEST(JsonRead, FoundValuesAreNamedAsInTheVocabulary) {
  const std::pair<const char*, const char*> cases[] = {
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},
      {"1e-7", "floating point `0.0000001`"},
      {R"("a\"b\\c\nd\u0001é")", R"(string "a\"b\\c\nd\u{1}é")"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"null", "null"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  // The parse result is followed without a check, so each text in the list has to be valid JSON.
  for (const auto& [text, want] : cases) EXPECT_EQ(json::describe(*json::parse(text)), want) << text;
}

TEST(JsonRead, VariantWordsAreChecked) {
  EXPECT_EQ(text_error<fixture::Shape>(R"({"kind":"rect"})"), "ok");
  // The position is the closing quote of the word, since the whole string is read before it is
  // compared with the list.
  EXPECT_EQ(text_error<fixture::Shape>(R"({"kind":"star"})"),
            "unknown variant `star`, expected one of `rect`, `ellipse`, `arrow` at line 1 column 14");
  // The string type is checked before the words, so a number gets the usual type fault and no list
  // of choices.
  EXPECT_EQ(text_error<fixture::Shape>(R"({"kind":3})"),
            "invalid type: integer `3`, expected a string at line 1 column 9");
}

TEST(JsonRead, RawValueMembersAreCopiedWhole) {
  struct Holder {
    json::Value any;
  };
  // With json::Value as the target any well-formed JSON is accepted and kept as a tree. Writing it
  // back drops the spaces around the text.
  auto r = json::read_text<json::Value>(R"( {"a":[1,{"b":null}]} )");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json::write(*r), R"({"a":[1,{"b":null}]})");
  // Faults deep inside such a value still carry their position: column 17 is the brace that
  // follows the unfinished `nul`.
  EXPECT_EQ(text_error<json::Value>(R"({"a":[1,{"b":nul}]})"), "expected ident at line 1 column 17");
}

}  // namespace
