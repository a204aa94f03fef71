// The bytes of a record written for a known call, field by field.
#include <unistd.h>

#include "log/log_call.h"
#include "log/record_format.h"
#include "log_test_util.h"
#include "platform/clock.h"

namespace nimbic::log::testing {
namespace {

// Logs one call with known values, reads the log file back and compares it field by field, first
// on the raw bytes and then through the record reader. UnitsAt lifts text out of the raw bytes,
// with the offset in bytes and the count in 16-bit units. The scramble index starts again at 0
// with each field, so a field can be decoded without the one before it. The fixture tests flush
// before they open the file, because accepted records may still be buffered. The last two tests
// need no log file and drive BuildRecord and ParseRecord directly.
std::u16string UnitsAt(const std::vector<std::uint8_t>& rec, std::size_t offset, std::size_t count,
                       bool descramble) {
  std::u16string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t unit = LoadU16(rec.data() + offset + 2 * i);
    if (descramble) unit ^= kScramble[i % kScrambleSize];
    out.push_back(static_cast<char16_t>(unit));
  }
  return out;
}

using RecordBytesTest = LogFileTest;

TEST_F(RecordBytesTest, KnownCallIsLaidOutByteForByte) {
  // The path mixes both kinds of slash on purpose: the source field must come out as conn.cc, with
  // the directories cut at the last separator of either kind.
  ZTLOG_DESCRIPTOR desc = MakeDescriptor(2, 77, u"C:\\src\\Net/conn.cc", u"CConn::Open");
  desc.dwThreadId = 0x1234;
  desc.dwTickCount = 0xABCDEF;
  desc.llTime = 1700000000;
  // Blanks around the tag and after the message must be gone from the record. That leaves 7 and 12
  // units, the lengths that the sizes and offsets below are built on.
  LogWith(&desc, u" Network\t", u"open %s:%d  ", u"host", 80);
  ZTLog::FlushLog();

  const std::vector<std::uint8_t> file = ReadBytes(path_);
  ASSERT_GT(file.size(), 4u);
  const std::size_t first = LoadU32(file.data());  // the benchmark line
  ASSERT_LT(first, file.size());
  // Everything behind the benchmark line is taken, so the size check below also proves that the
  // call wrote exactly one record.
  const std::vector<std::uint8_t> rec(file.begin() + static_cast<long>(first), file.end());

  // function 11, tag 7, message 12 units: 168 + ((2 * 30 + 9) & ~3) = 236.
  ASSERT_EQ(rec.size(), 236u);
  EXPECT_EQ(LoadU32(&rec[0]), 236u);
  EXPECT_EQ(LoadU32(&rec[4]), 2u);
  EXPECT_EQ(LoadU32(&rec[8]), 77u);
  EXPECT_EQ(LoadU32(&rec[12]), static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(LoadU32(&rec[16]), 0x1234u);
  EXPECT_EQ(LoadU32(&rec[20]), 0xABCDEFu);
  EXPECT_EQ(LoadU32(&rec[24]), 0u);
  EXPECT_EQ(LoadU32(&rec[28]), 0u);
  EXPECT_EQ(LoadU64(&rec[32]), 1700000000u);
  EXPECT_EQ(LoadU64(&rec[40]), 0u);
  EXPECT_EQ(LoadU32(&rec[48]), ZTLog::GetSession());
  EXPECT_NE(LoadU32(&rec[48]), 0u);
  // Four byte offsets from the record start: function, tag, message, attachment. Each text takes
  // two bytes a unit plus a two-byte terminator, so 11 units need 24 bytes, 7 need 16 and 12 need
  // 26. The attachment offset is 234 even with nothing attached, and two bytes of padding bring
  // the record to 236.
  EXPECT_EQ(LoadU16(&rec[56]), 168);
  EXPECT_EQ(LoadU16(&rec[58]), 168 + 24);
  EXPECT_EQ(LoadU16(&rec[60]), 192 + 16);
  EXPECT_EQ(LoadU16(&rec[62]), 208 + 26);

  // The names at 64 and 104 and the function are stored plain; tag and message are scrambled,
  // terminators included. The explicit lengths make the terminator part of each comparison.
  EXPECT_EQ(UnitsAt(rec, 64, 10, false), std::u16string(u"log_tests\0", 10));
  EXPECT_EQ(UnitsAt(rec, 104, 8, false), std::u16string(u"conn.cc\0", 8));
  EXPECT_EQ(UnitsAt(rec, 168, 12, false), std::u16string(u"CConn::Open\0", 12));
  EXPECT_EQ(UnitsAt(rec, 192, 8, true), std::u16string(u"Network\0", 8));
  EXPECT_EQ(UnitsAt(rec, 208, 13, true), std::u16string(u"open host:80\0", 13));
  // Scrambled on disk: the tag's first unit is not plain text.
  EXPECT_NE(LoadU16(&rec[192]), u'N');

  // The descriptor got the logger's fields too.
  EXPECT_EQ(desc.dwSize, 236u);
  EXPECT_NE(desc.pCaller, nullptr);

  // Same record through the reader.
  const std::vector<LogRecord> records = UserRecords(path_);
  ASSERT_EQ(records.size(), 1u);
  const LogRecord& r = records[0];
  EXPECT_EQ(r.exe, u"log_tests");
  EXPECT_EQ(r.source, u"conn.cc");
  EXPECT_EQ(r.function, u"CConn::Open");
  EXPECT_EQ(r.tag, u"Network");
  EXPECT_EQ(r.message, u"open host:80");
  EXPECT_EQ(r.processStart, LoadU32(&rec[52]));
}

// Two calls give three records: the logger puts its own level 1 line in front of the first
// accepted call and does not repeat it for the second. ReadLogFile is used here because
// UserRecords leaves that line out.
TEST_F(RecordBytesTest, FirstAcceptedCallIsPrecededByTheBenchmarkLine) {
  LogLevel(3, u"T", u"one");
  LogLevel(3, u"T", u"two");
  ZTLog::FlushLog();
  const std::vector<LogRecord> records = ReadLogFile(path_);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, 1);
  EXPECT_EQ(records[0].tag, u"PerfBenchmark");
  EXPECT_EQ(records[0].source, u"Log");
  EXPECT_EQ(records[0].function, u"ZTLog_DoZTLogVW");
  EXPECT_EQ(Narrow(records[0].message), std::to_string(platform::QueryPerformanceFrequency()));
  EXPECT_EQ(records[1].message, u"one");
  EXPECT_EQ(records[2].message, u"two");
}

TEST_F(RecordBytesTest, WhiteSpaceOnlyMessageLeavesOnlyTheTerminator) {
  ZTLOG_DESCRIPTOR desc = MakeDescriptor(3);
  LogWith(&desc, u"  Net  ", u" \t \r\n ");
  ZTLog::FlushLog();
  const std::vector<std::uint8_t> file = ReadBytes(path_);
  const std::vector<std::uint8_t> rec(file.begin() + LoadU32(file.data()), file.end());
  const std::size_t fn = std::u16string_view(u"TestFunction").size();
  // The arguments are the attachment, function, tag and message lengths, without terminators. With
  // 12, 3 and 0 units the texts take 26 + 8 + 2 = 36 bytes, which makes 204 with the fixed 168.
  ASSERT_EQ(rec.size(), RecordSize(0, fn, 3, 0));
  const std::size_t msg = LoadU16(&rec[60]);
  // A zero unit XORed with the first key unit is that key unit, so this is what an empty message
  // looks like on disk.
  EXPECT_EQ(LoadU16(&rec[msg]), kScramble[0]);  // scrambled terminator
  EXPECT_EQ(LoadU16(&rec[62]), msg + 2);
  const std::vector<LogRecord> records = UserRecords(path_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag, u"Net");
  EXPECT_TRUE(records[0].message.empty());
}

TEST_F(RecordBytesTest, PerformanceLevelHasCounterButNoExecutable) {
  // Level 4 lies above the threshold of 3 that the logger starts with, so without this command the
  // call would be dropped and no record found.
  logger().HandleCommand(kSetThreshold, 4);
  ZTLOG_DESCRIPTOR desc = MakeDescriptor(4);
  desc.llCounter = 0x1122334455667788;
  LogWith(&desc, u"PerfStat.DLL.Begin", u"");
  ZTLog::FlushLog();
  const std::vector<LogRecord> records = UserRecords(path_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].counter, 0x1122334455667788);
  EXPECT_TRUE(records[0].exe.empty());
}

TEST_F(RecordBytesTest, AttachmentFollowsTheMessage) {
  const std::uint8_t blob[5] = {1, 2, 3, 4, 5};
  ZTLOG_DESCRIPTOR desc = MakeDescriptor(2);
  desc.pAttachment = blob;
  desc.dwAttachmentLength = sizeof blob;
  LogWith(&desc, u"Pck", u"data");
  ZTLog::FlushLog();
  const std::vector<LogRecord> records = UserRecords(path_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].attachment, std::vector<std::uint8_t>(blob, blob + 5));
  // The texts take 26 + 8 + 10 = 44 bytes and the attachment 5 more; 49 is rounded up to 52, for a
  // record of 220 bytes.
  EXPECT_EQ(records[0].size, RecordSize(5, 12, 3, 4));
}

TEST_F(RecordBytesTest, LogCallFillsTheDescriptorFromTheCallSite) {
  logger().HandleCommand(kSetThreshold, 4);
  // Must stay directly above the first NIMBIC_LOG, since the expected line number is this line
  // plus one.
  const int line = __LINE__ + 1;
  NIMBIC_LOG(2, u"Assert", u"value %d of %s", 5, u"x");
  NIMBIC_LOG(4, u"Perf", u"");
  ZTLog::FlushLog();
  const std::vector<LogRecord> records = UserRecords(path_);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, 2);
  EXPECT_EQ(records[0].line, line);
  EXPECT_EQ(records[0].source, u"record_bytes_test.cc");
  // GoogleTest puts the body of a test into a method named TestBody, and that is the function name
  // the macro picks up.
  EXPECT_EQ(records[0].function, u"TestBody");
  EXPECT_EQ(records[0].tag, u"Assert");
  EXPECT_EQ(records[0].message, u"value 5 of x");
  EXPECT_EQ(records[0].threadId, platform::GetCurrentThreadId());
  EXPECT_EQ(records[0].counter, 0);
  EXPECT_EQ(records[0].exe, u"log_tests");
  EXPECT_NE(records[1].counter, 0);
  EXPECT_EQ(records[1].exe, u"");
}

TEST(RecordFormat, LongNamesAreCut) {
  std::uint8_t header[kRecordHeaderSize] = {};
  RecordText text;
  text.exe = u"a_very_long_executable_name.bin";     // 31 units
  text.source = u"an_even_longer_source_file_name_here.cc";  // 39 units
  text.function = u"f";
  std::vector<std::uint8_t> rec;
  ASSERT_TRUE(BuildRecord(header, text, rec));
  LogRecord r;
  ASSERT_EQ(ParseRecord(rec.data(), rec.size(), r).status, ParseStatus::kRecord);
  // The name fields are 40 and 64 bytes wide, or 20 and 32 units. One unit goes to the terminator,
  // which leaves 19 and 31 for the text.
  EXPECT_EQ(r.exe, text.exe.substr(0, 19));
  EXPECT_EQ(r.source, text.source.substr(0, 31));
}

TEST(RecordFormat, OverlongMessageIsCutToFitTheSizeWord) {
  std::uint8_t header[kRecordHeaderSize] = {};
  // At two bytes a unit this is 80000 bytes, more than a 16-bit offset can reach. BuildRecord
  // still succeeds and shortens the message, and the lower bound of 32000 units shows that it
  // keeps nearly all that fits.
  const std::u16string message(40000, u'x');
  RecordText text;
  text.message = message;
  std::vector<std::uint8_t> rec;
  ASSERT_TRUE(BuildRecord(header, text, rec));
  EXPECT_LE(rec.size(), kMaxRecordSize);
  LogRecord r;
  ASSERT_EQ(ParseRecord(rec.data(), rec.size(), r).status, ParseStatus::kRecord);
  EXPECT_GT(r.message.size(), 32000u);

  // An attachment is not shortened like a message: one that cannot fit makes BuildRecord return
  // false.
  const std::vector<std::uint8_t> big(70000);
  text.attachment = big.data();
  text.attachmentSize = big.size();
  EXPECT_FALSE(BuildRecord(header, text, rec));
}

}  // namespace
}  // namespace nimbic::log::testing
