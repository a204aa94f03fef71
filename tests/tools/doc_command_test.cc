// `nimbic doc` as a program: files, stdin and -o, exit statuses and
// messages.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/doc_json/doc_test_util.h"
#include "tools/tool_test_fixture.h"

namespace nimbic::tools {
namespace {

using namespace doc_test;
using nlohmann::json;

class DocToolTest : public ToolTest {
 protected:
  using ToolTest::Write;
  std::string Write(const std::string& name, const Bytes& bytes) {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }
  ToolResult Run(const std::string& args) { return RunTool("doc", args); }
  // "nimbic doc <args>" with stdout on a full device.
  ToolResult RunToFull(const std::string& args) {
    const std::string err = (dir_ / "stderr").string();
    const int status = std::system((std::string(NIMBIC_TOOL) + " doc " + args + " >/dev/full 2>" + err).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", Read(err)};
  }
};

TEST_F(DocToolTest, EncodesDecodesAndChecks) {
  const std::string text = Bag(Field("int", "1", "a") + "," + Field("data", Bag(Field("str", R"("x")", "s")), "d"));
  const std::string jsonPath = Write("in.json", text);
  const std::string docPath = (dir_ / "doc.bin").string();

  ToolResult r = Run("encode -o " + docPath + " " + jsonPath);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string doc = Read(docPath);
  EXPECT_EQ(Bytes(doc.begin(), doc.end()), Encode(text));
  for (const char* args : {"encode - <", "encode -o - - <"}) {
    r = Run(args + jsonPath);
    EXPECT_EQ(r.status, 0) << args << r.err;
    EXPECT_EQ(r.out, doc) << args;
  }
  EXPECT_FALSE(std::filesystem::exists("-"));

  r = Run("decode " + docPath);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(text));
  EXPECT_EQ(r.out, nlohmann::ordered_json::parse(text).dump(2) + "\n") << "2-space indent, trailing newline";
  r = Run("decode --sso - <" + docPath);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(text));

  r = Run("check " + docPath);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

TEST_F(DocToolTest, BadInputExitsWithStatus2AndAMessage) {
  const Bytes bad = BagDoc({BagRecord(7, u"a", Le(1, 4)), Bytes{7, 2, 0, 0x9C, 0xFD} + Le(40, 4) + Bytes(12, 0)});
  const std::string badPath = Write("bad.bin", bad);
  const std::string expected =
      "nimbic doc: " + badPath +
      ": 0xE0630004 (malformed document) at offset 19 (fields[1]): value length 40 runs past the end (12 bytes left)\n";
  for (const char* mode : {"check ", "decode "}) {
    const ToolResult r = Run(mode + badPath);
    EXPECT_EQ(r.status, 2) << mode;
    EXPECT_EQ(r.err, expected) << mode;
    EXPECT_EQ(r.out, "") << mode;
  }
  const Bytes dbl = BagDoc({BagRecord(15, u"d", Le(0, 8))});
  EXPECT_EQ(Run("check " + Write("dbl.bin", dbl)).status, 0);
  EXPECT_EQ(Run("check --sso " + Write("dbl.bin", dbl)).status, 2);

  ToolResult r = Run("encode " + Write("bad.json", Bag(Field("byte", "300"))));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad.json: fields[0].value: 300 is out of range for byte"), std::string::npos) << r.err;
  r = Run("encode " + Write("notjson.json", std::string("{\"kind\":")));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not JSON"), std::string::npos) << r.err;
  r = Run("decode " + (dir_ / "missing.bin").string());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

// convert builds the other family's object with the library and writes its
// document: types 1-14 give the same bytes both ways; double is refused by
// the SSO family with the count of what its new bag kept.
TEST_F(DocToolTest, ConvertsBetweenTheFamilies) {
  const std::string common =
      Bag(Field("int", "1", "a") + "," + Field("array", R"({"kind":"array","type":"word","items":[1,2]})", "w") +
          "," + Field("data", Bag(Field("str", R"("x")", "s")), "d"));
  const Bytes doc = Encode(common);
  const std::string path = Write("common.bin", doc);
  const std::string out = (dir_ / "out.bin").string();
  for (const char* to : {"--to-sso ", "--to-general "}) {
    ToolResult r = Run(std::string("convert ") + to + "-o " + out + " " + path);
    ASSERT_EQ(r.status, 0) << to << r.err;
    const std::string got = Read(out);
    EXPECT_EQ(Bytes(got.begin(), got.end()), doc) << to;
  }
  const Bytes array = Encode(R"({"kind":"array","type":"short","items":[-1,7]})");
  ToolResult r = Run("convert --to-sso - <" + Write("array.bin", array));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), array);

  const Bytes dbl = Encode(Bag(Field("int", "1", "a") + "," + Field("double", "1.5", "d") + "," +
                               Field("int", "2", "z")));
  r = Run("convert --to-sso " + Write("dbl.bin", dbl));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("0xE0630004 (malformed document) at offset 19 (fields[1]): type code 15 (double) is not known to the SSO "
                       "reader (the new SSO bag kept 1 of 3 top-level fields)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Run("convert --to-general " + Write("dbl.bin", dbl)).status, 2) << "the SSO reader refuses it";
  EXPECT_EQ(Run("convert --to-sso " + Write("bad.bin", Bytes{0x5A, 0x44, 1})).status, 2);
}

// decode --sso shows what the SSO bag holds: a name that comes again with
// another type is skipped by its reader.
TEST_F(DocToolTest, DecodeSsoShowsWhatTheSsoBagHolds) {
  const Bytes retyped =
      BagDoc({BagRecord(7, u"a", Le(1, 4)), BagRecord(6, u"a", Le(2, 4)), BagRecord(2, u"b", Le(3, 1))});
  const ToolResult r = Run("decode --sso " + Write("retyped.bin", retyped));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(Bag(Field("int", "1", "a") + "," + Field("byte", "3", "b"))));
  EXPECT_EQ(Run("decode " + Write("retyped.bin", retyped)).status, 2) << "the general reader refuses it";
}

TEST_F(DocToolTest, UsageErrorsExitWithStatus1) {
  const std::string file = Write("x.bin", BagDoc({}));
  for (const std::string& args :
       std::vector<std::string>{"", "unpack " + file, "decode", "decode " + file + " " + file, "decode --json " + file,
                                "encode --sso " + file, "check -o out " + file, "encode -o",
                                "convert " + file, "convert --sso " + file, "decode --to-sso " + file}) {
    const ToolResult r = Run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_TRUE(r.err.starts_with("nimbic doc: ")) << args << ": " << r.err;
    EXPECT_TRUE(r.err.ends_with(" (see nimbic doc --help)\n")) << args << ": one line, not the help text: " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args << ": " << r.err;
  }
  const ToolResult help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--sso"), std::string::npos);
}

}  // namespace
}  // namespace nimbic::tools

namespace nimbic::tools {
namespace {

// Every way of writing to stdout fails with the system's reason on a full
// device; writing to a file with -o does not touch stdout.
TEST_F(DocToolTest, FullStdoutIsReportedWithTheReason) {
  const std::string good = Write("good.bin", BagDoc({BagRecord(7, u"a", Le(1, 4))}));
  const std::string jsonPath = Write("good.json", Bag(Field("int", "1", "a")));
  for (const std::string& args : {"decode " + good, "check " + good, "check --sso " + good, "encode " + jsonPath,
                                  "convert --to-sso " + good}) {
    const ToolResult r = RunToFull(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err, "nimbic doc: <stdout>: No space left on device\n") << args;
  }
  const ToolResult r = RunToFull("encode -o " + (dir_ / "out.bin").string() + " " + jsonPath);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(DocToolTest, OptionsTakeEqualsValuesAndEndAtDoubleDash) {
  const std::string jsonPath = Write("good.json", Bag(Field("int", "1", "a")));
  const std::string out = (dir_ / "out.bin").string();
  ToolResult r = Run("encode --output=" + out + " -- " + jsonPath);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Run("check " + out).out, "ok\n");
  // After "--" an option's spelling is a file name.
  r = Run("check -- --sso");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "nimbic doc: --sso: No such file or directory\n");
  r = Run("check - <" + out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

}  // namespace
}  // namespace nimbic::tools
