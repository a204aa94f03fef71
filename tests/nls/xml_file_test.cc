/*
 * Checks the loading of XML files by path and the log line written when it fails. A test writes a
 * file into the fixture's folder, calls LoadXmlByName with a pugi document, and looks at the
 * document and at the messages logged under Assert. FailLine builds the expected message, and
 * Utf16Le and Encode make input in other encodings. XmlLinePosition, which turns a byte offset
 * into a line and a position, is also tested alone.
 */
#include "nls/xml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "nls/bundle_files.h"

namespace nimbic::nls {
namespace {

using testing::BundleFilesTest;

std::u16string FailLine(const std::u16string& path, unsigned status, int line, int position, const char16_t* reason) {
  std::u16string hex;
  char text[16];
  // The status is padded to eight upper-case hex digits, while line and position are plain
  // decimal.
  std::snprintf(text, sizeof text, "%.8X", status);
  // The digits are ASCII, so widening them one by one gives valid UTF-16.
  for (const char* p = text; *p; ++p) hex += static_cast<char16_t>(*p);
  auto dec = [](int v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
  };
  return u"LoadXml Fail: " + path + u", Error 0x" + hex + u" on line " + dec(line) + u", position " + dec(position) +
         u"\r\nReason: " + reason;
}

// ASCII text as UTF-16LE with a byte-order mark.
std::string Utf16Le(const char* ascii) {
  // U+FEFF with its low byte first; each ASCII character then becomes itself and a zero byte.
  std::string out = "\xFF\xFE";
  for (const char* p = ascii; *p; ++p) {
    out += *p;
    // Appended as a single character, since appending it as a C string would add nothing.
    out += '\0';
  }
  return out;
}

// Code points as UTF-16 (width 2) or UTF-32 (width 4), little- or big-endian,
// with or without a byte-order mark; nothing is checked, so lone surrogates
// and values past U+10FFFF go through.
std::string Encode(const std::u32string& text, int width, bool bigEndian, bool bom) {
  // The mark is put in as an ordinary first unit, so the loop at the end writes it in the chosen
  // byte order.
  std::u32string units = bom ? U"\uFEFF" : U"";
  for (const char32_t c : text) {
    // U+1F600 less 0x10000 is 0xF600; the high ten bits give D83D and the low ten DE00. A lone
    // surrogate is below this range and is copied as it is.
    if (width == 2 && c >= 0x10000 && c <= 0x10FFFF) {
      units += static_cast<char32_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char32_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += c;
    }
  }
  std::string out;
  // Big-endian starts with the highest byte: '<' at width 2 gives 00 3C, and little-endian 3C 00.
  for (const char32_t u : units)
    for (int i = 0; i < width; ++i) out += static_cast<char>(u >> (8 * (bigEndian ? width - 1 - i : i)));
  return out;
}

TEST(XmlLinePosition, CountsLinesAndCharacters) {
  struct Case {
    const char* text;
    std::ptrdiff_t offset;
    int line, position;
  } cases[] = {
      {"abc", 0, 1, 1},
      {"abc", 2, 1, 3},
      {"ab\ncd", 3, 2, 1},
      {"ab\ncd", 4, 2, 2},
      {"ab\r\ncd", 5, 2, 2},       // CR LF is one break
      {"ab\rcd", 4, 2, 2},         // a lone CR is one too
      {"a\n\nb", 3, 3, 1},
      {"\xC3\xA9\xE4\xB8\xAD" "x", 5, 1, 3},  // two characters of 2 and 3 bytes
      {"abc", 99, 1, 4},           // past the end: clamped
      {"abc", -1, 1, 1},
  };
  for (const Case& c : cases) {
    int line = 0, position = 0;
    XmlLinePosition(c.text, c.offset, line, position);
    EXPECT_EQ(line, c.line) << c.text << " @" << c.offset;
    EXPECT_EQ(position, c.position) << c.text << " @" << c.offset;
  }
}

class XmlFileTest : public BundleFilesTest {};

TEST_F(XmlFileTest, LoadsAWellFormedFile) {
  Write("ok.xml", "<?xml version=\"1.0\"?>\n<root><a id=\"1\">one</a></root>\n");
  pugi::xml_document doc;
  ASSERT_TRUE(LoadXmlByName(WidePath("ok.xml").c_str(), doc));
  EXPECT_STREQ(doc.document_element().child("a").child_value(), "one");
  EXPECT_TRUE(Messages(u"Assert").empty());
}

TEST_F(XmlFileTest, MalformedFileLogsLineAndPositionOfTheError) {
  struct Case {
    const char* name;
    std::string text;
    unsigned status;
    // A byte-order mark is not counted: in bom.xml the unquoted b is at 7. In utf32be.xml é and
    // the emoji count one each, which puts the a at 9.
    int line, position;
    const char16_t* reason;
  } cases[] = {
      // CR LF line ends and a two-byte character before the error on its line.
      {"mismatch.xml", "<?xml version=\"1.0\"?>\r\n<strings>\r\n  <s id=\"\xC3\xA9\">x</t>\r\n</strings>\r\n",
       pugi::status_end_element_mismatch, 3, 16, u"Start-end tags mismatch"},
      {"attribute.xml", "<a>\n <s id=a>x</s></a>", pugi::status_bad_attribute, 2, 8, u"Error parsing element attribute"},
      {"bom.xml", "\xEF\xBB\xBF<a id=b/>", pugi::status_bad_attribute, 1, 7, u"Error parsing element attribute"},
      {"empty.xml", "", pugi::status_no_document_element, 1, 1, u"No document element found"},
      // UTF-16 with a byte-order mark: positions are those of the text, not the bytes.
      {"utf16.xml", Utf16Le("<a>\n <s id=a></s></a>"),
       pugi::status_bad_attribute, 2, 8, u"Error parsing element attribute"},
      // The parser drops a lone surrogate and counts a supplementary character once.
      {"utf16-odd.xml", Encode(U"<a>\U0001F600\xDC00\n<s\xDC00 id=a></s></a>", 2, false, true),
       pugi::status_bad_attribute, 2, 7, u"Error parsing element attribute"},
      {"utf16be.xml", Encode(U"<a>\n <s id=a></s></a>", 2, true, false),
       pugi::status_bad_attribute, 2, 8, u"Error parsing element attribute"},
      {"utf32le-bom.xml", Encode(U"<a>\n <s id=a></s></a>", 4, false, true),
       pugi::status_bad_attribute, 2, 8, u"Error parsing element attribute"},
      {"utf32be.xml", Encode(U"<a>\r\n\xE9\U0001F600<s id=a></s></a>", 4, true, false),
       pugi::status_bad_attribute, 2, 9, u"Error parsing element attribute"},
  };
  for (const Case& c : cases) {
    // Messages pile up over the cases, so each case checks that exactly one was added.
    const std::size_t before = Records(u"Assert").size();
    Write(c.name, c.text);
    const std::u16string path = WidePath(c.name);
    pugi::xml_document doc;
    EXPECT_FALSE(LoadXmlByName(path.c_str(), doc)) << c.name;
    // A failed load must not leave a half-parsed tree for the caller.
    EXPECT_FALSE(doc.document_element()) << c.name;
    const std::vector<log::LogRecord> records = Records(u"Assert");
    // Asserted, because back() on an empty vector is undefined.
    ASSERT_EQ(records.size(), before + 1) << c.name;
    EXPECT_EQ(records.back().level, 2);
    EXPECT_EQ(records.back().message, FailLine(path, c.status, c.line, c.position, c.reason)) << c.name;
  }
}

// A folder can be opened like a file on POSIX systems, so it needs its own case beside the missing
// name.
TEST_F(XmlFileTest, MissingFileAndFolderFailWithALogLine) {
  for (const char* name : {"missing.xml", "folder"}) {
    const std::size_t before = Records(u"Assert").size();
    if (std::string(name) == "folder") MakeDir(name);
    pugi::xml_document doc;
    EXPECT_FALSE(LoadXmlByName(WidePath(name).c_str(), doc)) << name;
    const std::vector<std::u16string> lines = Messages(u"Assert");
    ASSERT_EQ(lines.size(), before + 1) << name;
    // Only seven of the eight digits are compared, which leaves the exact status open.
    EXPECT_NE(lines.back().find(u"LoadXml Fail: " + WidePath(name) + u", Error 0x0000000"), std::u16string::npos);
  }
  pugi::xml_document doc;
  EXPECT_FALSE(LoadXmlByName(nullptr, doc));
  EXPECT_FALSE(LoadXmlByName(u"", doc));
}

// Opening a FIFO for reading normally blocks until a writer comes, which would hang the caller of
// the loader.
TEST_F(XmlFileTest, FifoFailsWithoutWaitingForAWriter) {
  const std::string fifo = (root_ / "fifo.xml").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::u16string path = WidePath("fifo.xml");
  // Runs on another thread, so a blocked open shows up as a timeout here and does not hang the
  // test program.
  auto load = std::async(std::launch::async, [&] {
    pugi::xml_document doc;
    return LoadXmlByName(path.c_str(), doc);
  });
  const bool returned = load.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!returned) {
    // Let a blocked open go on: a writer that closes at once gives end of file.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // The open fails with -1 when no reader holds the FIFO, so there may be nothing to close.
    if (fd >= 0) close(fd);
  }
  EXPECT_TRUE(returned);
  // Waits for the thread to end; a load still blocked would never let this return, which is why it
  // is released first.
  EXPECT_FALSE(load.get());
  const std::vector<std::u16string> lines = Messages(u"Assert");
  ASSERT_EQ(lines.size(), 1u);
  // Line and position are 0, since no text was read that they could refer to.
  EXPECT_EQ(lines[0], FailLine(path, pugi::status_io_error, 0, 0, u"Error reading from file/stream"));
}

TEST_F(XmlFileTest, SizeCapIsSixteenMebibytes) {
  // Filled with spaces and then given tags at both ends, so the file is well formed and exactly as
  // long as the cap.
  std::string body(kMaxXmlFileBytes, ' ');
  body.replace(0, 3, "<a>");
  body.replace(body.size() - 4, 4, "</a>");
  Write("at-cap.xml", body);
  pugi::xml_document doc;
  EXPECT_TRUE(LoadXmlByName(WidePath("at-cap.xml").c_str(), doc));
  // One more space, one byte over the cap, and still well formed, so only the size can cause the
  // failure.
  body.insert(3, " ");
  Write("over-cap.xml", body);
  EXPECT_FALSE(LoadXmlByName(WidePath("over-cap.xml").c_str(), doc));
  // The same document held the tree of the first load, so this shows that a refused load clears
  // it.
  EXPECT_FALSE(doc.document_element());
  // The whole log is compared, so the file at the cap must not have logged anything.
  EXPECT_EQ(Messages(u"Assert"),
            std::vector<std::u16string>{FailLine(WidePath("over-cap.xml"), kXmlStatusTooLarge, 0, 0,
                                                 u"File is larger than 16 MiB")});
}

// The file's real name contains the percent signs; decoding %20 to a space would look for a
// different file.
TEST_F(XmlFileTest, PercentInThePathIsTakenLiterally) {
  Write("a%20b%25.xml", "<r>x</r>");
  pugi::xml_document doc;
  EXPECT_TRUE(LoadXmlByName(WidePath("a%20b%25.xml").c_str(), doc));
  EXPECT_STREQ(doc.document_element().child_value(), "x");
}

TEST_F(XmlFileTest, PathWithALoneSurrogateNamesNoFile) {
  // Its UTF-8 form would have '?' in place of the surrogate: another file.
  Write("a?.xml", "<r>x</r>");
  MakeDir("d?");
  Write("d?/b.xml", "<r>x</r>");
  // One path has the lone surrogate in the file name and the other in a folder name. The files
  // written above are the ones a replacement by '?' would open.
  for (const std::u16string& path : {WidePath("a") + u"\xD800.xml", WidePath("d") + u"\xDFFF/b.xml"}) {
    pugi::xml_document doc;
    EXPECT_FALSE(LoadXmlByName(path.c_str(), doc));
    // The conversion gives nothing at all, not a path with the bad unit replaced.
    EXPECT_TRUE(PathToUtf8(path.c_str()).empty());
  }
  Write("e\xF0\x9F\x98\x80.xml", "<r>x</r>");  // a surrogate pair is fine
  pugi::xml_document doc;
  EXPECT_TRUE(LoadXmlByName(WidePath("e\xF0\x9F\x98\x80.xml").c_str(), doc));
}

// Expanding c would go through b to a and give a thousand letters, and ext names another file.
// Both references must stay as written while the document still loads.
TEST_F(XmlFileTest, EntitiesOfTheDoctypeAreNeverExpanded) {
  Write("secret.txt", "SECRET");
  const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n"
                          "  <!ENTITY ext SYSTEM \"file://" + (root_ / "secret.txt").string() + "\">\n"
                          "  <!ENTITY a \"aaaaaaaaaa\">\n  <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                          "  <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n"
                          "<r><e>&ext;</e><l>&c;</l><p>&lt;&#x41;</p></r>\n";
  Write("entities.xml", xml);
  pugi::xml_document doc;
  ASSERT_TRUE(LoadXmlByName(WidePath("entities.xml").c_str(), doc));
  const pugi::xml_node r = doc.document_element();
  EXPECT_STREQ(r.child("e").child_value(), "&ext;");
  EXPECT_STREQ(r.child("l").child_value(), "&c;");
  EXPECT_STREQ(r.child("p").child_value(), "<A");  // predefined entities and character references only
}

}  // namespace
}  // namespace nimbic::nls
