/*
 * Checks the byte reader against the writer's output and against data that runs out. A failed read
 * answers zero or an empty string instead of reporting at once, and the reader keeps the first
 * failure, so the tests read first and ask failed() and error() afterwards.
 */
#include "platform/base/byte_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/base/byte_writer.h"

namespace qv::base {
namespace {

TEST(ByteReader, ReadsWhatTheWriterWroteLittleEndian) {
  ByteWriter writer;
  writer.u8(0x01);
  writer.u16(0x0302);
  writer.u32(0x07060504);
  const std::array<std::uint8_t, 2> units{'A', 0};
  writer.bytes(units);
  const std::vector<std::uint8_t> bytes = writer.take();
  // The raw bytes are compared before reading, so that a byte-order mistake shared by writer and
  // reader cannot cancel out.
  ASSERT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 'A', 0}));

  ByteReader reader(bytes);
  EXPECT_EQ(reader.u8("a"), 0x01);
  EXPECT_EQ(reader.u16("b"), 0x0302);
  EXPECT_EQ(reader.u32("c"), 0x07060504u);
  EXPECT_EQ(reader.units(1, "d"), u"A");
  EXPECT_TRUE(reader.atEnd());
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(reader.error(), "");
}

TEST(ByteReader, TheFirstFailureSticksAndNamesWhatAndWhere) {
  const std::array<std::uint8_t, 3> bytes{1, 2, 3};
  // The second argument is the position of the first byte: after a two-byte read the failing u32
  // is reported at 100 + 2 = 102.
  ByteReader reader(bytes, 100);
  EXPECT_EQ(reader.u16("header"), 0x0201);
  EXPECT_EQ(reader.u32("length"), 0u) << "one byte left is no u32";
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.error(), "truncated length at byte 102");
  EXPECT_EQ(reader.u8("next"), 0) << "after a failure nothing more is read";
  EXPECT_EQ(reader.error(), "truncated length at byte 102");
}

TEST(ByteReader, CountsAndPartsBeyondTheDataAllocateNothing) {
  const std::array<std::uint8_t, 4> bytes{1, 2, 3, 4};
  {
    ByteReader reader(bytes);
    EXPECT_EQ(reader.units(0x7FFFFFFF, "name"), u"");
    EXPECT_EQ(reader.error(), "name longer than the data left at byte 0");
  }
  {
    ByteReader reader(bytes);
    ByteReader part = reader.part(5, "record");
    EXPECT_TRUE(part.failed());
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(part.u8("inside"), 0);
  }
  {
    ByteReader reader(bytes);
    reader.u8("skip");
    ByteReader part = reader.part(2, "record");
    EXPECT_EQ(part.u16("inside"), 0x0302);
    EXPECT_TRUE(part.atEnd());
    part.u8("past its end");
    // A part keeps its failure to itself until adopt() passes it to the parent. Positions stay the
    // parent's: one byte skipped and two read give 3.
    reader.adopt(part);
    EXPECT_EQ(reader.error(), "truncated past its end at byte 3");
  }
}

}  // namespace
}  // namespace qv::base
