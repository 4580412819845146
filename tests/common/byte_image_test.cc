// ByteReader, ByteWriter and the short-string slots: the codecs every image
// of the link, the tables and the devices is built on.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/short_string.h"

namespace gate {
namespace {

// One of every field, written and read back in the same order.
struct Fields {
  uint8_t u8 = 0xFE;
  int8_t i8 = -2;
  uint16_t u16 = 0xBEEF;
  int16_t i16 = -12345;
  uint32_t u32 = 0xDEADBEEF;
  int32_t i32 = std::numeric_limits<int32_t>::min();
  uint64_t u64 = 0x0123456789ABCDEFULL;
  int64_t i64 = -79161234567LL;
  float f32 = -1.5f;
  double f64 = 39522.378;
  uint16_t u16be = 0x1234;
  uint32_t u32be = 0x89ABCDEF;
  int32_t i32be = -2;
  std::string slot_text = "object";
  std::string variable = "variable text";
};

// Writes the fields in one fixed order that Read mirrors; a single 0x01 byte goes between u8 and
// u16, and Read takes it as its marker.
Bytes Write(const Fields& f) {
  ByteWriter w;
  w.PutU8(f.u8);
  w.PutBytes(std::string_view("\x01", 1));
  w.PutU16LE(f.u16);
  w.PutI16LE(f.i16);
  w.PutU32LE(f.u32);
  w.PutI32LE(f.i32);
  w.PutU64LE(f.u64);
  w.PutI64LE(f.i64);
  w.PutF32LE(f.f32);
  w.PutF64LE(f.f64);
  w.PutU16BE(f.u16be);
  w.PutU32BE(f.u32be);
  w.PutI32BE(f.i32be);
  // The slot is 9 bytes whatever the text: a length byte, the 6 bytes of "object", then 2 zero
  // bytes of padding.
  PutShortStringSlot(w, f.slot_text, 9);
  // Variable text is a length byte followed by exactly the text, here 1 + 13 = 14 bytes.
  PutVariableText(w, f.variable);
  return w.Take();
}

// Reads as many fields as the image holds; answers how many were read.
int Read(ByteSpan image, Fields* f) {
  // Each successful read is followed by ++n, which is never zero, so !(++n) is false and the chain
  // goes on. The first failed read stops it with n holding the number of reads that succeeded, 15
  // when all do.
  ByteReader r(image);
  int n = 0;
  uint8_t marker = 0;
  if (!r.ReadU8(&f->u8) || !(++n) || !r.ReadU8(&marker) || !(++n) || !r.ReadU16LE(&f->u16) ||
      !(++n) || !r.ReadI16LE(&f->i16) || !(++n) || !r.ReadU32LE(&f->u32) || !(++n) ||
      !r.ReadI32LE(&f->i32) || !(++n) || !r.ReadU64LE(&f->u64) || !(++n) ||
      !r.ReadI64LE(&f->i64) || !(++n) || !r.ReadF32LE(&f->f32) || !(++n) ||
      !r.ReadF64LE(&f->f64) || !(++n) || !r.ReadU16BE(&f->u16be) || !(++n) ||
      !r.ReadU32BE(&f->u32be) || !(++n) || !r.ReadI32BE(&f->i32be) || !(++n) ||
      !ReadShortStringSlot(r, 9, &f->slot_text) || !(++n) || !ReadVariableText(r, &f->variable) ||
      !(++n)) {
    // A read that failed must have left the reader's failure flag set.
    EXPECT_FALSE(r.ok());
    return n;
  }
  // On success the whole image must be consumed, so trailing bytes cannot go unnoticed.
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.AtEnd());
  return n;
}

TEST(ByteImageTest, RoundTrip) {
  const Fields in;
  const Bytes image = Write(in);
  // The expected size is the sum of the field widths, 75 bytes, with the 9-byte slot and the
  // 14-byte variable text last.
  ASSERT_EQ(image.size(), 1u + 1 + 2 + 2 + 4 + 4 + 8 + 8 + 4 + 8 + 2 + 4 + 4 + 9 + 14);
  Fields out;
  // Clearing the strings and zeroing u8 and u16 makes those checks fail if the reads leave them
  // untouched.
  out.slot_text.clear();
  out.variable.clear();
  out.u8 = out.u16 = 0;
  // 15 reads: the 14 stored values plus the marker byte.
  EXPECT_EQ(Read(image, &out), 15);
  EXPECT_EQ(out.u8, in.u8);
  EXPECT_EQ(out.u16, in.u16);
  EXPECT_EQ(out.i16, in.i16);
  EXPECT_EQ(out.u32, in.u32);
  EXPECT_EQ(out.i32, in.i32);
  EXPECT_EQ(out.u64, in.u64);
  EXPECT_EQ(out.i64, in.i64);
  EXPECT_EQ(out.f32, in.f32);
  EXPECT_EQ(out.f64, in.f64);
  EXPECT_EQ(out.u16be, in.u16be);
  EXPECT_EQ(out.u32be, in.u32be);
  EXPECT_EQ(out.i32be, in.i32be);
  EXPECT_EQ(out.slot_text, in.slot_text);
  EXPECT_EQ(out.variable, in.variable);
}

TEST(ByteImageTest, ByteOrderOnTheWire) {
  ByteWriter w;
  w.PutU32LE(0x01020304);
  w.PutU32BE(0x01020304);
  w.PutU16BE(0x0102);
  w.PutI32BE(-2);
  // Little-endian puts 0x04 first and big-endian puts 0x01 first; -2 as a big-endian 32-bit value
  // is its two's complement FF FF FF FE.
  EXPECT_EQ(w.bytes(), (Bytes{4, 3, 2, 1, 1, 2, 3, 4, 1, 2, 0xFF, 0xFF, 0xFF, 0xFE}));
}

// Cut at every byte: each field is either read whole or the read fails, and
// a failed read leaves the position where it was.
TEST(ByteImageTest, CutAtEveryByte) {
  const Bytes image = Write(Fields{});
  int last = -1;
  // Every proper prefix, from 0 bytes to one short of the whole. For n = 3 the u8 and the marker
  // are read, the u16 has 1 of its 2 bytes and fails, so Read answers 2.
  for (size_t n = 0; n < image.size(); ++n) {
    Fields out;
    const int read = Read(ByteSpan(image).first(n), &out);
    EXPECT_LT(read, 15) << n;
    // A longer prefix can only complete as many fields or more.
    EXPECT_GE(read, last) << n;
    last = read;
  }
}

TEST(ByteReaderTest, ReadsPastTheEndFailWithoutMoving) {
  const Bytes image = {1, 2, 3};
  ByteReader r{ByteSpan(image)};
  uint32_t v32 = 77;
  // The 4-byte read over 3 bytes fails, leaving the target at 77 and the position at 0.
  EXPECT_FALSE(r.ReadU32LE(&v32));
  EXPECT_EQ(v32, 77u);
  EXPECT_EQ(r.position(), 0u);
  EXPECT_FALSE(r.ok());
  uint16_t v16 = 0;
  EXPECT_TRUE(r.ReadU16BE(&v16));  // still readable, but the failure stays
  EXPECT_EQ(v16, 0x0102);
  EXPECT_FALSE(r.ok());
  // At position 2 only 1 byte remains, so skipping 2 fails and skipping 1 reaches the end.
  EXPECT_FALSE(r.Skip(2));
  EXPECT_TRUE(r.Skip(1));
  EXPECT_TRUE(r.AtEnd());
  // Seeking to the size itself is allowed; one past it is not.
  EXPECT_FALSE(r.Seek(4));
  EXPECT_TRUE(r.Seek(3));
  ByteSpan span;
  // A zero-length span at the end succeeds, and a length of SIZE_MAX must fail rather than wrap
  // position plus length.
  EXPECT_TRUE(r.ReadSpan(0, &span));
  EXPECT_FALSE(r.ReadSpan(1, &span));
  EXPECT_FALSE(r.ReadSpan(std::numeric_limits<size_t>::max(), &span));
  EXPECT_TRUE(r.Seek(1));
  // The huge skip fails and leaves the position at 1, so 2 of the 3 bytes remain.
  EXPECT_FALSE(r.Skip(std::numeric_limits<size_t>::max()));
  EXPECT_EQ(r.remaining(), 2u);

  // A default reader holds no bytes: it is at its end and a read fails.
  ByteReader empty;
  uint8_t b = 0;
  EXPECT_FALSE(empty.ReadU8(&b));
  EXPECT_TRUE(empty.AtEnd());
}

TEST(ByteWriterTest, PatchesOnlyBytesAlreadyPut) {
  ByteWriter w;
  w.PutU32LE(0);
  w.PutU8(9);
  // Patching rewrites bytes in place in little-endian order without changing the size.
  w.PatchU32LE(0, 0x0A0B0C0D);
  EXPECT_EQ(w.bytes(), (Bytes{0x0D, 0x0C, 0x0B, 0x0A, 9}));
  w.PatchU32LE(2, 0xFFFFFFFF);  // would run past the end
  // An offset of SIZE_MAX must not wrap offset plus 4 back into range; both out-of-range patches
  // leave the bytes as they were.
  w.PatchU32LE(std::numeric_limits<size_t>::max(), 0xFFFFFFFF);
  EXPECT_EQ(w.bytes(), (Bytes{0x0D, 0x0C, 0x0B, 0x0A, 9}));
}

TEST(ShortStringTest, SlotCases) {
  struct Case {
    Bytes slot;
    std::string want;
  };
  // Each slot is 6 bytes, so the text holds at most 5: a length byte of 6 or 255 gives 5 bytes, 0
  // gives the empty string, and bytes after the length byte, zero included, are kept as they are.
  const Case cases[] = {
      {{3, 'a', 'b', 'c', 0, 0}, "abc"},
      {{0, 'a', 'b', 'c', 0, 0}, ""},
      {{5, 'a', 'b', 'c', 'd', 'e'}, "abcde"},
      {{6, 'a', 'b', 'c', 'd', 'e'}, "abcde"},      // longer than the slot allows: cut
      {{255, 'a', 'b', 'c', 'd', 'e'}, "abcde"},
      {{2, 0xC8, 0, 'x', 'x', 'x'}, std::string("\xC8\0", 2)},
  };
  for (const Case& c : cases) {
    ByteReader r{ByteSpan(c.slot)};
    std::string text = "old";
    ASSERT_TRUE(ReadShortStringSlot(r, 6, &text));
    EXPECT_EQ(text, c.want);
    // The reader moves past the whole slot however short the text is.
    EXPECT_TRUE(r.AtEnd());
  }
  const Bytes short_image = {3, 'a', 'b'};
  ByteReader r{ByteSpan(short_image)};
  std::string text;
  // A slot longer than the 3 bytes present fails, and a zero-sized slot fails as well; neither
  // moves the position.
  EXPECT_FALSE(ReadShortStringSlot(r, 6, &text));
  EXPECT_FALSE(ReadShortStringSlot(r, 0, &text));
  EXPECT_EQ(r.position(), 0u);
}

TEST(ShortStringTest, WritesAreCutToTheSlot) {
  struct Case {
    std::string text;
    size_t slot;
    Bytes want;
  };
  // Text is cut to the slot size minus 1 and placed behind a length byte, then padded with zeros
  // to fill the slot. A 1-byte slot holds only the zero length, and a 0-byte slot writes nothing.
  const Case cases[] = {
      {"abc", 5, {3, 'a', 'b', 'c', 0}},
      {"abcdef", 5, {4, 'a', 'b', 'c', 'd'}},
      {"", 3, {0, 0, 0}},
      {"abc", 1, {0}},
      {"abc", 0, {}},
  };
  for (const Case& c : cases) {
    ByteWriter w;
    PutShortStringSlot(w, c.text, c.slot);
    EXPECT_EQ(w.bytes(), c.want) << c.text << " in " << c.slot;
  }
  ByteWriter w;
  // The length byte stops at 255 even when the slot has room for all 300 bytes, and the slot is
  // still padded out to 400.
  PutShortStringSlot(w, std::string(300, 'x'), 400);
  EXPECT_EQ(w.bytes()[0], 255);
  EXPECT_EQ(w.size(), 400u);
}

TEST(ShortStringTest, VariableTexts) {
  ByteWriter w;
  PutVariableText(w, std::string(300, 'y'));
  PutVariableText(w, "");
  // The 300-character text is cut to 255 bytes after its length byte, 256 in all, and the empty
  // text is its length byte alone.
  EXPECT_EQ(w.size(), 256u + 1);
  ByteReader r{ByteSpan(w.bytes())};
  std::string a, b;
  ASSERT_TRUE(ReadVariableText(r, &a));
  ASSERT_TRUE(ReadVariableText(r, &b));
  EXPECT_EQ(a, std::string(255, 'y'));
  EXPECT_EQ(b, "");
  EXPECT_TRUE(r.AtEnd());

  const Bytes cut = {5, 'a', 'b'};
  ByteReader rc{ByteSpan(cut)};
  std::string text = "old";
  // The length byte promises 5 bytes but only 2 follow, so the read fails and the output is left
  // as "old".
  EXPECT_FALSE(ReadVariableText(rc, &text));
  EXPECT_EQ(text, "old");
}

}  // namespace
}  // namespace gate
