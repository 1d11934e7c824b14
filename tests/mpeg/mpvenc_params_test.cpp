// Parameter block, its adjustments and the conformance checks.
#include "mpvenc_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
// Opens the shared encoder with chosen parameters and checks what MpvEnc_Open stores in it, puts
// in the sequence header or refuses. OpenWith supplies the arguments a test does not vary, and
// derives the VBV size and the syntax flag from mux, where values up to 1 mean MPEG-1. Stored
// settings are read between an open and its close, because one encoder object serves every test
// and the next open overwrites them. The frame count outlives a close, which one test relies on.
int OpenWith(int mux, int w, int h, int interlaced, int N = 12, int M = 3,
             int kbits = 6000, int video_format = 1, int frames = 10,
             const BYTE* intra = nullptr, const BYTE* inter = nullptr) {
  return MpvEnc_Open(Mpv(), mpvtest::TempPath("params.m2v").c_str(), mux, 4, 8, N, M, 1, kbits,
                     mux <= 1 ? 20 : 112, 1, w, h, video_format, 2, mux <= 1 ? 0 : 1, frames,
                     intra ? 1 : 0, intra, inter ? 1 : 0, inter, 0, interlaced, 1, "");
}
}  // namespace

TEST(MpvEncParams, StreamTypesSetSyntaxAndPictureFlags) {
  const struct {
    int mux, interlaced, mpeg1, frame_pred, qscale, altscan, prog_seq;
  } cases[] = {
      {MPVENC_MPEG1, 0, 1, 1, 0, 0, 1}, {MPVENC_VCD, 0, 1, 1, 0, 0, 1},
      {MPVENC_MPEG2, 0, 0, 1, 1, 0, 1}, {MPVENC_SVCD, 0, 0, 1, 1, 0, 1},
      {MPVENC_DVD, 0, 0, 1, 1, 0, 1},   {MPVENC_DVD, 1, 0, 0, 1, 1, 0},
      // MPEG-1 has no interlaced coding: asked for, it stays progressive MPEG-1.
      {MPVENC_MPEG1, 1, 1, 1, 0, 0, 1}, {MPVENC_VCD, 1, 1, 1, 0, 0, 1},
  };
  // Each case opens and closes the same encoder, so a flag left over from the case before would
  // show here. The two DVD rows differ only in the interlaced request, which flips frame_pred,
  // altscan and prog_seq but leaves qscale at 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mux " << c.mux << " interlaced " << c.interlaced);
    ASSERT_EQ(OpenWith(c.mux, 352, 288, c.interlaced), 0);
    EXPECT_EQ(Mpv()->s.mpeg1, c.mpeg1);
    EXPECT_EQ(Mpv()->s.prog_seq, c.prog_seq);
    for (int t = 0; t < 3; t++) {
      EXPECT_EQ(Mpv()->s.frame_pred_dct_tab[t], c.frame_pred);
      EXPECT_EQ(Mpv()->s.qscale_tab[t], c.qscale);
      EXPECT_EQ(Mpv()->s.altscan_tab[t], c.altscan);
    }
    MpvEnc_Close(Mpv(), nullptr, nullptr);
  }
}

// Only the last argument of the two opens and the matching height differ: video_format 1 must give
// 5/5/5 and video_format 2 must give 4/4/5.
TEST(MpvEncParams, ColourDescriptionAndSearchWindows) {
  ASSERT_EQ(OpenWith(MPVENC_DVD, 720, 576, 0, 12, 3, 6000, 1), 0);
  EXPECT_EQ(Mpv()->s.color_primaries, 5);
  EXPECT_EQ(Mpv()->s.transfer_characteristics, 5);
  EXPECT_EQ(Mpv()->s.matrix_coefficients, 5);
  // windows larger than the f_code allows are clamped: 32 -> 31, 16 -> 7
  EXPECT_EQ(Mpv()->s.motion_data[0].sxf, 31);
  // With M = 3 the first B picture lies one frame after its past reference and two before its
  // future one, so its forward window is the small one and its backward window the large one.
  // Entry 2 mirrors this.
  EXPECT_EQ(Mpv()->s.motion_data[1].sxf, 7);
  EXPECT_EQ(Mpv()->s.motion_data[1].sxb, 31);
  EXPECT_EQ(Mpv()->s.motion_data[2].sxb, 7);
  MpvEnc_Close(Mpv(), nullptr, nullptr);
  ASSERT_EQ(OpenWith(MPVENC_DVD, 720, 480, 0, 12, 3, 6000, 2), 0);
  EXPECT_EQ(Mpv()->s.color_primaries, 4);
  EXPECT_EQ(Mpv()->s.transfer_characteristics, 4);
  EXPECT_EQ(Mpv()->s.matrix_coefficients, 5);
  MpvEnc_Close(Mpv(), nullptr, nullptr);
}

// Each part clears the message before its open, so the text read back comes from that open alone.
// 10 is no multiple of 3, yet the open still returns 0.
TEST(MpvEncParams, FailingChecksRecordTheirMessageAndTheOpenGoesOn) {
  MpvEnc_SetError(Mpv(), "");
  ASSERT_EQ(OpenWith(MPVENC_MPEG2, 352, 288, 0, 10, 3), 0);
  EXPECT_STREQ(MpvEnc_GetError(Mpv()), "N must be an integer multiple of M");
  MpvEnc_Close(Mpv(), nullptr, nullptr);

  MpvEnc_SetError(Mpv(), "");
  // 1920 x 1080 at 25 fps is 51.8 million luma samples a second, far above the 10.4 million of
  // Main Level.
  ASSERT_EQ(OpenWith(MPVENC_MPEG2, 1920, 1080, 0, 12, 3, 8000), 0);
  EXPECT_STREQ(MpvEnc_GetError(Mpv()), "Sample rate is greater than permitted in specified Level");
  EXPECT_EQ(Mpv()->s.motion_data[0].sxf, 31);
  std::vector<uint8_t> f(static_cast<size_t>(MpvEnc_FrameBytes(Mpv())), 128);
  // Three frames go in although ten were announced; the flush must code what is still held back,
  // so that the file has exactly three pictures.
  for (int k = 0; k < 3; k++) MpvEnc_EncodeFrame(Mpv(), f.data(), 0, 0);
  MpvEnc_Flush(Mpv());
  MpvEnc_Close(Mpv(), nullptr, nullptr);
  EXPECT_EQ(mpvtest::Parse(mpvtest::ReadFile(mpvtest::TempPath("params.m2v"))).pictures.size(), 3u);

  MpvEnc_SetError(Mpv(), "");
  ASSERT_EQ(OpenWith(MPVENC_MPEG2, 352, 288, 0), 0);
  EXPECT_STREQ(MpvEnc_GetError(Mpv()), "");
  MpvEnc_Close(Mpv(), nullptr, nullptr);
}

TEST(MpvEncParams, MatricesAndTheirLoadFlags) {
  BYTE intra[64], inter[64];
  // The entries run 8..71 and 20..83 without a repeat, so a matrix stored in the wrong order
  // cannot pass.
  for (int i = 0; i < 64; i++) intra[i] = static_cast<BYTE>(8 + i), inter[i] = static_cast<BYTE>(20 + i);
  ASSERT_EQ(OpenWith(MPVENC_MPEG2, 352, 288, 0, 12, 3, 4000, 1, 10, intra, nullptr), 0);
  EXPECT_EQ(Mpv()->s.load_iquant, 1);
  EXPECT_EQ(Mpv()->s.load_niquant, 0);
  EXPECT_EQ(std::memcmp(Mpv()->s.intra_q, intra, 64), 0);
  for (int i = 0; i < 64; i++) ASSERT_EQ(Mpv()->s.inter_q[i], 16);
  for (int i = 0; i < 64; i++) ASSERT_EQ(Mpv()->s.i_inter_q[i], 1024);
  MpvEnc_Close(Mpv(), nullptr, nullptr);
  // the sequence header carries the loaded matrix in zigzag order
  auto data = mpvtest::ReadFile(mpvtest::TempPath("params.m2v"));
  // After the 4-byte start code, 7 bytes cover the first 56 bits. Size, aspect, rate, marker and
  // VBV fields take 61, so 5 VBV bits and the constrained flag remain before the load flag.
  mpvtest::Bits b(data, 4 + 7);
  b.Get(6);                  // the rest of vbv_buffer_size, constrained flag
  EXPECT_EQ(b.Get(1), 1u);   // load_intra_quantiser_matrix
  // Header entry i comes from raster position g_mpvZigzag[i]: the third byte, for instance, is
  // intra[8] = 16, not intra[2] = 10.
  for (int i = 0; i < 64; i++) ASSERT_EQ(b.Get(8), intra[g_mpvZigzag[i]]);
  EXPECT_EQ(b.Get(1), 0u);   // load_non_intra_quantiser_matrix

  ASSERT_EQ(OpenWith(MPVENC_MPEG2, 352, 288, 0, 12, 3, 4000, 1, 10, nullptr, inter), 0);
  EXPECT_EQ(Mpv()->s.load_iquant, 0);
  EXPECT_EQ(Mpv()->s.load_niquant, 1);
  // Without a matrix of the caller's, the intra table must be the default again, not the one
  // loaded by the previous open.
  EXPECT_EQ(std::memcmp(Mpv()->s.intra_q, g_mpvDefaultIntraInit, 64), 0);
  EXPECT_EQ(std::memcmp(Mpv()->s.inter_q, inter, 64), 0);
  MpvEnc_Close(Mpv(), nullptr, nullptr);
}

TEST(MpvEncParams, FrameCountPersistsAndBadOutputFails) {
  ASSERT_EQ(OpenWith(MPVENC_MPEG2, 352, 288, 0, 12, 3, 4000, 1, 77), 0);
  MpvEnc_Close(Mpv(), nullptr, nullptr);
  // A frame count of -1 keeps the count of the previous open, here 77.
  ASSERT_EQ(OpenWith(MPVENC_MPEG2, 352, 288, 0, 12, 3, 4000, 1, -1), 0);
  EXPECT_EQ(Mpv()->s.nframes, 77);
  MpvEnc_Close(Mpv(), nullptr, nullptr);
  EXPECT_EQ(MpvEnc_Open(Mpv(), "/nonexistent-dir/x.m2v", MPVENC_MPEG2, 4, 8, 12, 3, 1, 4000, 112, 1,
                        352, 288, 1, 2, 1, 10, 0, nullptr, 0, nullptr, 0, 0, 1, ""),
            -1);
  EXPECT_EQ(MpvEnc_FrameBytes(Mpv()), 0);
  // calls on a closed encoder do nothing
  EXPECT_EQ(MpvEnc_EncodeFrame(Mpv(), nullptr, 0, 0), 0);
  MpvEnc_Flush(Mpv());
  MpvEnc_Close(Mpv(), nullptr, nullptr);
}

TEST(MpvEncParams, SizesWhoseFrameOverflowsAreRefused) {
  // 70000 x 70000 is 7.35 GB per frame: a 32-bit size would wrap to 907 MB.
  const int sizes[][2] = {{70000, 70000}, {-70000, -70000}, {16, 300000000}};
  for (const auto& s : sizes) {
    // Two negative sides multiply to the same positive 4.9 billion, and 16 x 300000000 passes 32
    // bits although its width is a single macroblock.
    EXPECT_EQ(OpenWith(MPVENC_MPEG2, s[0], s[1], 0), -1) << s[0] << " x " << s[1];
    EXPECT_EQ(MpvEnc_FrameBytes(Mpv()), 0);
    MpvEnc_Close(Mpv(), nullptr, nullptr);
  }
  // the largest sizes the syntax allows still open (allocation is lazy)
  ASSERT_EQ(OpenWith(MPVENC_MPEG2, 16382, 16382, 0), 0);
  // 16382 rounds up to 16384, a whole number of macroblocks. The frame then takes 402653184 bytes,
  // which still fits a signed 32-bit int.
  EXPECT_EQ(MpvEnc_FrameBytes(Mpv()), 16384 * 16384 * 3 / 2);
  MpvEnc_Close(Mpv(), nullptr, nullptr);
}

TEST(MpvEncParams, ADistanceWithoutMotionCodesIsRefused) {
  // The built-in motion table has entries for reference distances up to 3;
  // a B picture three after its reference (M = 4) would be coded without
  // f_codes, which no decoder can read.
  EXPECT_EQ(OpenWith(MPVENC_MPEG2, 352, 288, 0, 12, 4), -1);
  // the last failing check of the empty entry names it
  EXPECT_STREQ(MpvEnc_GetError(Mpv()), "search window must be positive");
  MpvEnc_Close(Mpv(), nullptr, nullptr);
  // All three distances divide 12, so the check of N against M cannot be what decides here.
  for (int M : {1, 2, 3}) {
    EXPECT_EQ(OpenWith(MPVENC_MPEG2, 352, 288, 0, 12, M), 0) << "M = " << M;
    MpvEnc_Close(Mpv(), nullptr, nullptr);
  }
}
