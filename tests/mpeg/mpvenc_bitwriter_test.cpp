// Bit writers and the header fields they carry.
#include "mpvenc_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Checks the encoder's bit output at two levels. The writer tests open a writer on a temporary
// file, put codes in, close it and compare the bytes on disk with a stream worked out by hand or
// bit by bit in the test. The last two tests go through the encoder context that Mpv() returns:
// one unpacks time codes, the other encodes a single picture and parses the file again. That
// context is shared, so each of these tests closes it before it ends.
TEST(MpvEncBitWriter, WordWriterPadsToWholeWords) {
  MpvBitWriter w;
  std::string path = mpvtest::TempPath("words.bin");
  ASSERT_EQ(MpvWordWriter_Open(&w, path.c_str()), 1);
  MpvWordWriter_PutBits(&w, 0x1B7, 32);
  MpvWordWriter_PutBits(&w, 5, 3);
  EXPECT_EQ(MpvWordWriter_BitCount(&w), 35u);
  MpvWordWriter_Align(&w);
  EXPECT_EQ(MpvWordWriter_BitCount(&w), 40u);
  MpvWordWriter_PutBits(&w, 0xABCDEF01u, 32);
  MpvWordWriter_Close(&w);
  auto d = mpvtest::ReadFile(path);
  // The 3-bit value 5 is 101, which alignment pads to 10100000, the 0xA0. The next 32 bits then
  // start at byte 5, and the stream is 72 bits or 9 bytes long. Closing fills the last word with
  // three zero bytes, which makes 12.
  const std::vector<uint8_t> expected = {0, 0, 1, 0xB7, 0xA0, 0xAB, 0xCD, 0xEF, 0x01, 0, 0, 0};
  EXPECT_EQ(d, expected);
}

// Both writers give exactly the bits they are handed (the low n of each
// value), whatever the lengths and wherever their buffers fill.
TEST(MpvEncBitWriter, WritersKeepEveryBitAcrossBufferFills) {
  std::mt19937 rng(7);
  std::vector<std::pair<uint32_t, int>> codes;
  std::vector<uint8_t> expected;
  uint32_t byte = 0;
  int filled = 0;
  uint64_t total = 0;
  // Builds the reference stream one bit at a time, highest of the n bits first, without using
  // either writer.
  auto append = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      byte = (byte << 1) | ((v >> i) & 1u);
      if (++filled == 8) {
        expected.push_back(static_cast<uint8_t>(byte));
        byte = 0;
        filled = 0;
      }
    }
    total += static_cast<uint64_t>(n);
  };
  for (int i = 0; i < 120000; i++) {
    const int n = 1 + static_cast<int>(rng() % 32);
    // The value keeps random bits above its low n, so a writer that fails to mask them spoils the
    // neighbouring code.
    const uint32_t v = static_cast<uint32_t>(rng());
    codes.emplace_back(v, n);
    append(v, n);
  }
  // The word writer fills its last word with zeros on closing, so a stream ending inside a word
  // would give the two writers files of different lengths. The outer remainder turns a pad of 32
  // into 0 when the total is already a multiple of 32.
  const int pad = static_cast<int>((32 - total % 32) % 32);  // whole words for both
  if (pad) codes.emplace_back(0u, pad), append(0, pad);
  ASSERT_GT(expected.size(), 131072u);

  struct Writer {
    const char* name;
    int (*open)(MpvBitWriter*, const char*);
    void (*put)(MpvBitWriter*, uint32_t, int);
    void (*close)(MpvBitWriter*);
  } writers[] = {{"byte", MpvBitWriter_Open, MpvBitWriter_PutBits, MpvBitWriter_Close},
                 {"word", MpvWordWriter_Open, MpvWordWriter_PutBits, MpvWordWriter_Close}};
  for (const Writer& wr : writers) {
    MpvBitWriter w;
    const std::string path = mpvtest::TempPath(std::string(wr.name) + "s-all.bin");
    ASSERT_EQ(wr.open(&w, path.c_str()), 1);
    for (const auto& [v, n] : codes) wr.put(&w, v, n);
    wr.close(&w);
    EXPECT_TRUE(mpvtest::ReadFile(path) == expected) << wr.name << " writer";
  }
}

TEST(MpvEncBitWriter, ByteWriterRestoresToTheSnapshot) {
  std::vector<uint8_t> snapshot(131072);
  MpvBitWriter w, save;
  std::string path = mpvtest::TempPath("bytes.bin");
  ASSERT_EQ(MpvBitWriter_Open(&w, path.c_str()), 1);
  // more than one buffer, so that the snapshot sits after a file write
  for (int i = 0; i < 140000; i++) MpvBitWriter_PutBits(&w, static_cast<uint32_t>(i & 0xff), 8);
  // One odd bit puts the snapshot in the middle of a byte, at bit 1120001, so the partly filled
  // byte has to be restored as well.
  MpvBitWriter_PutBits(&w, 1, 1);
  MpvBitWriter_Save(&w, &save, snapshot.data());
  const uint64_t saved_bits = MpvBitWriter_BitCount(&w);
  for (int i = 0; i < 100000; i++) MpvBitWriter_PutBits(&w, 0xEE, 8);
  MpvBitWriter_Restore(&w, &save, snapshot.data());
  EXPECT_EQ(MpvBitWriter_BitCount(&w), saved_bits);
  // Seven ones complete the byte begun by the single 1 before the snapshot, giving 0xFF. A lost or
  // doubled bit would show here and shift the 0x55 after it.
  MpvBitWriter_PutBits(&w, 0x7F, 7);
  MpvBitWriter_PutBits(&w, 0x55, 8);
  MpvBitWriter_Close(&w);
  auto d = mpvtest::ReadFile(path);
  // the file ends where the stream ends: no bytes of the rolled-back part
  ASSERT_EQ(d.size(), 140002u);
  EXPECT_EQ(d[139999], 139999 & 0xff);
  EXPECT_EQ(d[140000], 0xFF);
  EXPECT_EQ(d[140001], 0x55);
}

TEST(MpvEncBitWriter, TimeCodes) {
  ASSERT_EQ(MpvEnc_Open(Mpv(), mpvtest::TempPath("tc.m2v").c_str(), MPVENC_MPEG2, 4, 8, 12, 3, 1,
                        4000, 112, 1, 352, 288, 1, 2, 1, 10, 0, nullptr, 0, nullptr, 0, 0, 1,
                        ""),
            0);
  // Splits the packed code into hours, minutes, marker bit, seconds and pictures. The marker is
  // expected to be 1 in each case.
  auto fields = [](int tc) {
    return std::vector<int>{(tc >> 19) & 31, (tc >> 13) & 63, (tc >> 12) & 1, (tc >> 6) & 63,
                            tc & 63};
  };
  EXPECT_EQ(fields(MpvEnc_TimeCode(Mpv(), 10)), (std::vector<int>{0, 0, 1, 0, 10}));
  // At 25 pictures a second, 3661 seconds are 1 hour, 1 minute and 1 second, with 3 pictures left
  // over.
  EXPECT_EQ(fields(MpvEnc_TimeCode(Mpv(), 25 * 3661 + 3)), (std::vector<int>{1, 1, 1, 1, 3}));
  // A full day wraps the hours to 0 and leaves the 2 seconds.
  EXPECT_EQ(fields(MpvEnc_TimeCode(Mpv(), 25 * 3600 * 24 + 25 * 2)), (std::vector<int>{0, 0, 1, 2, 0}));
  Mpv()->s.frame_rate = 30000.0 / 1001.0;  // counts with 30 pictures a second
  EXPECT_EQ(fields(MpvEnc_TimeCode(Mpv(), 31)), (std::vector<int>{0, 0, 1, 1, 1}));
  MpvEnc_Close(Mpv(), nullptr, nullptr);
}

TEST(MpvEncBitWriter, RateFieldsAndFirstVbvDelay) {
  // VBR with MPEG-2 syntax: 8000 kbit/s is 20000 units of 400 bit/s
  ASSERT_EQ(MpvEnc_Open(Mpv(), mpvtest::TempPath("rate.m2v").c_str(), MPVENC_MPEG2, 4, 8, 12, 3, 0,
                        8000, 112, 1, 352, 288, 1, 2, 1, 1, 0, nullptr, 0, nullptr, 0, 0, 1, ""),
            0);
  std::vector<uint8_t> f(static_cast<size_t>(MpvEnc_FrameBytes(Mpv())), 100);
  MpvEnc_EncodeFrame(Mpv(), f.data(), 0, 0);
  MpvEnc_Flush(Mpv());
  MpvEnc_Close(Mpv(), nullptr, nullptr);
  auto s = mpvtest::Parse(mpvtest::ReadFile(mpvtest::TempPath("rate.m2v")));
  EXPECT_EQ(s.bit_rate_value, 20000);
  // The sequence header holds the low 18 bits of the rate and the extension the rest. 20000 is
  // below 262144, so the high part is 0.
  EXPECT_EQ(s.ext_bit_rate_high, 0);
  ASSERT_EQ(s.pictures.size(), 1u);
  // the buffer starts seven-eighths full: 1605632 bits at 8 Mbit/s
  const double start = static_cast<int64_t>(1605632 * 90000.0 / 8e6);
  // The delay counts from the end of the picture start code, so the bits up to and including its
  // four bytes have already arrived.
  const double header_bits = (s.pictures[0].offset + 4) * 8.0;
  // A bit lasts 90000 / 8e6 = 0.01125 clock ticks. The start, 18063.36, is cut to 18063 before the
  // subtraction and the difference is cut again, so merging the two roundings could change the
  // result by one.
  EXPECT_EQ(s.pictures[0].vbv_delay, static_cast<int>(start - header_bits * 90000.0 / 8e6));
}
