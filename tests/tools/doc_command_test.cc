// `nimbic doc` as a program: files, stdin and -o, exit statuses and
// messages.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/doc_json/doc_test_util.h"

namespace nimbic::tools {
namespace {

using namespace doc_test;
using nlohmann::json;

struct ToolResult {
  int status;
  std::string out;
  std::string err;
};

class DocToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/doc_tool_test.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // args are passed through the shell (quote them there).
  ToolResult Run(const std::string& args) {
    const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    const int status = std::system((std::string(NIMBIC_TOOL) + " doc " + args + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(out), Read(err)};
  }

  std::filesystem::path dir_;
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
      ": 0xE0630004 at offset 19 (fields[1]): value length 40 runs past the end (12 bytes left)\n";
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

TEST_F(DocToolTest, UsageErrorsExitWithStatus1) {
  const std::string file = Write("x.bin", BagDoc({}));
  for (const std::string& args :
       std::vector<std::string>{"", "unpack " + file, "decode", "decode " + file + " " + file, "decode --json " + file,
                                "encode --sso " + file, "check -o out " + file, "encode -o"}) {
    const ToolResult r = Run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("usage: nimbic doc"), std::string::npos) << args;
  }
  const ToolResult help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--sso"), std::string::npos);
}

}  // namespace
}  // namespace nimbic::tools
