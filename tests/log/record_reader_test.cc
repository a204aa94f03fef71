// The record reader on valid, truncated and corrupt input.
#include <functional>

#include <gtest/gtest.h>

#include "log/record_format.h"
#include "log/record_reader.h"

namespace nimbic::log {
namespace {

// Builds small records with BuildRecord, joins two of them into an image and runs ReadRecords over
// it whole, cut short, damaged or followed by garbage. The reader has to return the good records
// in front of the trouble and report in tail and tailOffset how and where it stopped. Only the
// level is set in the header here; sizes, offsets and texts come from BuildRecord. Damage goes
// into the second record, so the first one always shows what must survive.
std::vector<std::uint8_t> Record(std::u16string_view tag, std::u16string_view message, int level = 3) {
  std::uint8_t header[kRecordHeaderSize] = {};
  StoreU32(header + 4, static_cast<std::uint32_t>(level));
  RecordText text;
  text.exe = u"app";
  text.source = u"main.cc";
  text.function = u"Run";
  text.tag = tag;
  text.message = message;
  std::vector<std::uint8_t> rec;
  EXPECT_TRUE(BuildRecord(header, text, rec));
  return rec;
}

// Two records, the second the one that the cases below damage.
struct Image {
  std::vector<std::uint8_t> bytes;
  std::size_t second;
};
Image TwoRecords() {
  Image image;
  image.bytes = Record(u"Net", u"first");
  // The size of the first record is the offset of the second. Here that is 168 + 8 + 8 + 12 = 196
  // bytes, and the second record adds 168 + 8 + 10 + 30 = 216.
  image.second = image.bytes.size();
  const std::vector<std::uint8_t> two = Record(u"Http", u"second message");
  image.bytes.insert(image.bytes.end(), two.begin(), two.end());
  return image;
}

TEST(RecordReader, ReadsEveryRecordOfACleanImage) {
  const Image image = TwoRecords();
  const ReadResult result = ReadRecords(image.bytes.data(), image.bytes.size());
  // After a complete image tail holds the status of a good record, so kRecord here means that
  // nothing was left over.
  EXPECT_EQ(result.tail, ParseStatus::kRecord);
  ASSERT_EQ(result.records.size(), 2u);
  EXPECT_EQ(result.records[0].tag, u"Net");
  EXPECT_EQ(result.records[0].message, u"first");
  EXPECT_EQ(result.records[1].tag, u"Http");
  EXPECT_EQ(result.records[1].message, u"second message");
  EXPECT_EQ(result.records[1].exe, u"app");
  EXPECT_EQ(result.records[1].source, u"main.cc");
  EXPECT_EQ(result.records[1].function, u"Run");
  EXPECT_EQ(ReadRecords(nullptr, 0).records.size(), 0u);
}

TEST(RecordReader, TruncatedTailIsReportedAfterTheGoodRecords) {
  const Image image = TwoRecords();
  // Starts one byte into the second record, because a cut right at its start would leave a
  // complete image of one record. The first few cuts end inside the size word itself, and those
  // too must ask for more input.
  for (std::size_t cut = image.second + 1; cut < image.bytes.size(); ++cut) {
    const ReadResult result = ReadRecords(image.bytes.data(), cut);
    ASSERT_EQ(result.tail, ParseStatus::kNeedMore) << "cut at " << cut;
    EXPECT_EQ(result.tailOffset, image.second);
    EXPECT_EQ(result.records.size(), 1u);
  }
}

struct CorruptCase {
  const char* name;
  std::function<void(std::uint8_t* rec, std::size_t size)> damage;
};

TEST(RecordReader, CorruptRecordIsReportedAndTheRestSkipped) {
  // Each function gets the start and size of the second record, 216 bytes with its tag at 176 and
  // its message at 186. The replacement sizes are thus 214, 164 and 212, and the last is a
  // multiple of 4 that still ends before the attachment offset of 216. Byte 174 holds the
  // terminator of "Run". Storing a plain 0 over the tag terminator spoils it, since that unit is
  // scrambled on disk.
  const CorruptCase cases[] = {
      {"size upper bits", [](std::uint8_t* r, std::size_t) { r[2] = 1; }},
      {"size not a multiple of 4", [](std::uint8_t* r, std::size_t s) { StoreU32(r, static_cast<std::uint32_t>(s - 2)); }},
      {"size below the fixed part", [](std::uint8_t* r, std::size_t) { StoreU32(r, 164); }},
      {"size smaller than contents", [](std::uint8_t* r, std::size_t s) { StoreU32(r, static_cast<std::uint32_t>(s - 4)); }},
      {"function offset", [](std::uint8_t* r, std::size_t) { StoreU16(r + 56, 170); }},
      {"tag offset past the end", [](std::uint8_t* r, std::size_t) { StoreU16(r + 58, 0xFFF0); }},
      {"offsets out of order", [](std::uint8_t* r, std::size_t) { StoreU16(r + 60, LoadU16(r + 58)); }},
      {"attachment offset past the end", [](std::uint8_t* r, std::size_t s) { StoreU16(r + 62, static_cast<std::uint16_t>(s + 2)); }},
      {"attachment length", [](std::uint8_t* r, std::size_t) { StoreU32(r + 24, 0x7FFFFFFF); }},
      {"reserved word", [](std::uint8_t* r, std::size_t) { r[28] = 1; }},
      {"executable name unterminated", [](std::uint8_t* r, std::size_t) { for (int i = 0; i < 40; ++i) r[64 + i] = 'a'; }},
      {"source name unterminated", [](std::uint8_t* r, std::size_t) { for (int i = 0; i < 64; ++i) r[104 + i] = 'a'; }},
      {"function unterminated", [](std::uint8_t* r, std::size_t) { StoreU16(r + 168 + 6, 'x'); }},
      {"tag terminator", [](std::uint8_t* r, std::size_t) { std::size_t t = LoadU16(r + 58); StoreU16(r + t + 8, 0); }},
      {"message shorter than its range", [](std::uint8_t* r, std::size_t) {
         std::size_t m = LoadU16(r + 60);
         // The key unit for index 1 decodes to zero, so the message seems to end after one
         // character while its range still runs on.
         StoreU16(r + m + 2, kScramble[1]);  // an early terminator
       }},
  };
  for (const CorruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh image for every case keeps one damage from hiding behind another.
    Image image = TwoRecords();
    c.damage(image.bytes.data() + image.second, image.bytes.size() - image.second);
    const ReadResult result = ReadRecords(image.bytes.data(), image.bytes.size());
    // Either of the other statuses will do, because a damaged size can also look like a record
    // that has not fully arrived.
    EXPECT_NE(result.tail, ParseStatus::kRecord);
    EXPECT_EQ(result.tailOffset, image.second);
    EXPECT_NE(result.error, nullptr);
    EXPECT_EQ(result.records.size(), 1u);
  }
}

TEST(RecordReader, GarbageAfterRecordsIsCorrupt) {
  Image image = TwoRecords();
  const std::size_t clean = image.bytes.size();
  // Read as a size, the first four bytes are 0xFFFFFFFF. No record can be that long, so the reader
  // must call it corrupt and not wait for more bytes.
  image.bytes.insert(image.bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  const ReadResult result = ReadRecords(image.bytes.data(), image.bytes.size());
  EXPECT_EQ(result.tail, ParseStatus::kCorrupt);
  EXPECT_EQ(result.tailOffset, clean);
  EXPECT_EQ(result.records.size(), 2u);
}

}  // namespace
}  // namespace nimbic::log
