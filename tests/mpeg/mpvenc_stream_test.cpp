// Whole-stream tests of the video encoder: the Debian decoders must accept
// every stream type without a warning, and GOP structure, rates, VBV and
// reconstruction must be right.
#include "mpvenc_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

using namespace mpvtest;

namespace {

// Encodes generated or ffmpeg-made pictures to temporary files, then judges each file by parsing
// its headers and by decoding it with outside tools. Most tests fill an EncodeSettings, call
// Encode or EncodeFrames, and compare the parsed Stream and the Decoded pictures with what was fed
// in; a few compare whole files byte for byte instead. All of them drive the one encoder behind
// Mpv(). Its kernel choice, thread choice and reconstruction hook stay set from one encode to the
// next, so a test that changes them must put them back.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests may call the decoders without
    // checking for them again.
    if (!HaveTool("ffmpeg") || !HaveTool("mpeg2dec")) GTEST_SKIP() << "decoders missing";
    Mpv()->kernel_choice = 0;
  }
};

// Settings of a stream type with M pictures from one reference to the next.
EncodeSettings TypeSettings(int mux, int interlaced, int M) {
  EncodeSettings s;
  s.mux = mux;
  s.interlaced = interlaced;
  s.M = M;
  // The VBV size counts units of 16384 bits: 20 is 327680 bits and 112 is 1835008 bits.
  s.vbv = mux == MPVENC_MPEG1 ? 20 : 112;
  return s;
}

// One row of the stream type table. expect_profile_level also acts as the syntax switch: a
// negative value selects the MPEG-1 aspect code and the MPEG-1 header checks.
struct TypeCase {
  const char* name;
  int mux, width, height, kbits, vbv, interlaced, cbr;
  int expect_profile_level;  // -1 for MPEG-1 syntax
};

}  // namespace

TEST_F(StreamTest, EveryStreamTypeDecodesCleanlyWithItsHeaders) {
  const TypeCase cases[] = {
      {"mpeg1", MPVENC_MPEG1, 352, 288, 1150, 20, 0, 1, -1},
      {"vcd", MPVENC_VCD, 352, 288, 1150, 20, 0, 1, -1},
      {"mpeg2", MPVENC_MPEG2, 352, 288, 3000, 112, 0, 1, 0x48},
      {"svcd", MPVENC_SVCD, 480, 576, 2500, 112, 1, 1, 0x48},
      {"dvd", MPVENC_DVD, 720, 576, 6000, 112, 1, 1, 0x48},
      {"dvd-vbr", MPVENC_DVD, 352, 288, 3000, 112, 0, 0, 0x48},
      {"mpeg1-vbr", MPVENC_MPEG1, 352, 288, 1150, 20, 0, 0, -1},
      // sizes that are not whole macroblocks (or macroblock pairs)
      {"mpeg2-odd-interlaced", MPVENC_MPEG2, 200, 150, 1500, 112, 1, 1, 0x48},
      {"mpeg1-odd", MPVENC_MPEG1, 200, 150, 600, 20, 0, 1, -1},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EncodeSettings s;
    s.mux = c.mux;
    s.width = c.width;
    s.height = c.height;
    s.kbits = c.kbits;
    s.vbv = c.vbv;
    s.interlaced = c.interlaced;
    s.cbr = c.cbr;
    // The setting is one less than the code in the header: 7 is written as 8 and 1 as 2, which the
    // check of st.aspect below expects.
    s.aspect = c.expect_profile_level < 0 ? 7 : 1;
    s.frames = c.width > 400 ? 5 : 13;
    std::string path = TempPath(std::string("type_") + c.name + ".mpv");
    auto fed = Encode(s, path);
    ASSERT_EQ(static_cast<int>(fed.size()), s.frames);

    Decoded d = DecodeWithFfmpeg(path);
    EXPECT_EQ(d.log, "");
    EXPECT_EQ(Mpeg2decWarnings(path), "");
    const size_t fs = static_cast<size_t>(c.width) * c.height * 3 / 2;
    EXPECT_EQ(d.yuv.size(), fs * s.frames);
    // The fed frames have the encoder's padded size while the decoded ones have the display size,
    // so both are passed. A 200 x 150 picture, for example, is fed as 208 x 160.
    EXPECT_GT(MeanYPsnr(fed, Mpv()->s.width, Mpv()->s.height, c.width, c.height, d.yuv), 30.0);

    Stream st = Parse(ReadFile(path));
    EXPECT_EQ(st.width, c.width);
    EXPECT_EQ(st.height, c.height);
    EXPECT_EQ(st.rate_code, 3);
    EXPECT_EQ(st.vbv, c.vbv);
    EXPECT_EQ(st.aspect, s.aspect + 1);
    EXPECT_EQ(static_cast<int>(st.pictures.size()), s.frames);
    // Exactly one end code: a second one, or one in the middle, would make a player stop early.
    EXPECT_EQ(st.sequence_ends, 1);
    if (c.expect_profile_level < 0) {
      EXPECT_FALSE(st.has_sequence_extension);
      // The header counts in units of 400 bit/s, rounded up: 1150 kbit/s gives 2875. In MPEG-1 a
      // variable rate is marked by all 18 bits set.
      EXPECT_EQ(st.bit_rate_value, c.cbr ? (c.kbits * 1000 + 399) / 400 : 0x3FFFF);
    } else {
      EXPECT_EQ(st.profile_level, c.expect_profile_level);
      EXPECT_EQ(st.progressive, c.interlaced ? 0 : 1);
      // MPEG-2 syntax carries the asked rate even when the rate is variable: dvd-vbr at 3000
      // kbit/s must still show 7500.
      EXPECT_EQ(st.bit_rate_value, (c.kbits * 1000 + 399) / 400);
    }
    // the scan information of SVCD I pictures, and nowhere else
    int intra = 0;
    for (const Picture& p : st.pictures) intra += p.type == 1;
    EXPECT_EQ(st.svcd_scan_blocks, c.mux == MPVENC_SVCD ? intra : 0);
    // DVD repeats the sequence header before every GOP
    if (c.mux == MPVENC_DVD)
      EXPECT_EQ(st.sequence_headers, static_cast<int>(st.gops.size()));
    else
      EXPECT_EQ(st.sequence_headers, 1);
  }
}

TEST_F(StreamTest, TwentyFiveFramesFollowTheGopPattern) {
  EncodeSettings s;
  s.frames = 25;
  s.search = 2;
  std::string path = TempPath("order25.m2v");
  Encode(s, path);
  Stream st = Parse(ReadFile(path));
  ASSERT_EQ(st.gops.size(), 2u);
  EXPECT_EQ(st.gops[0].closed, 1);
  EXPECT_EQ(st.gops[1].closed, 0);
  // The first GOP lacks the M - 1 = 2 leading B pictures of a full one: 12 - 2 = 10.
  EXPECT_EQ(st.gops[0].pictures, 10);
  // display index of each picture in coding order
  const int gop_first[2] = {0, 10};
  std::vector<int> order;
  std::string types;
  for (const Picture& p : st.pictures) {
    order.push_back(gop_first[p.gop_index] + p.temporal_reference);
    types += " IPB"[p.type];
  }
  const std::vector<int> expected = {0,  3,  1,  2,  6,  4,  5,  9,  7,  8,  12, 10, 11,
                                     15, 13, 14, 18, 16, 17, 21, 19, 20, 24, 22, 23};
  // A reference comes before the B pictures shown ahead of it, hence 3 before 1 and 2. The last
  // three frames, 22 to 24, join the second GOP instead of opening a third.
  EXPECT_EQ(order, expected);
  EXPECT_EQ(types, "IPBBPBBPBBIBBPBBPBBPBBPBB");
  // GOP time codes: frame 0, then frame 10 at 25 fps
  EXPECT_EQ(st.gops[1].time_code & 63, 10);
  EXPECT_EQ(st.sequence_headers, 1);

  // with the repeat-header flag every GOP gets its sequence header
  s.repeat_header = 1;
  Encode(s, path);
  st = Parse(ReadFile(path));
  EXPECT_EQ(st.sequence_headers, 2);
  EXPECT_EQ(DecodeWithFfmpeg(path).log, "");
}

// The last frame has no later reference to predict from, so it must become a P picture however
// short the movie is. Three frames are therefore coded in the display order 0, 2, 1.
TEST_F(StreamTest, ShortMoviesCodeEveryFrame) {
  const struct {
    int frames;
    const char* types;
  } cases[] = {{1, "I"}, {2, "IP"}, {3, "IPB"}, {5, "IPBBP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    EncodeSettings s;
    s.frames = c.frames;
    std::string path = TempPath("short.m2v");
    Encode(s, path);
    Stream st = Parse(ReadFile(path));
    std::string types;
    for (const Picture& p : st.pictures) types += " IPB"[p.type];
    EXPECT_EQ(types, c.types);
    ASSERT_EQ(st.gops.size(), 1u);
    Decoded d = DecodeWithFfmpeg(path);
    EXPECT_EQ(d.log, "");
    EXPECT_EQ(d.yuv.size(), static_cast<size_t>(352 * 288 * 3 / 2) * c.frames);
  }
}

TEST_F(StreamTest, FewerFramesThanAnnouncedAreAllCoded) {
  EncodeSettings s;
  s.frames = 20;
  std::string path = TempPath("fewer.m2v");
  // The third argument is the announced length: the encoder plans for 30 frames and gets 20. The
  // pictures held back for reordering must still come out when the movie ends early.
  Encode(s, path, 30);
  Decoded d = DecodeWithFfmpeg(path);
  EXPECT_EQ(d.log, "");
  EXPECT_EQ(d.yuv.size(), static_cast<size_t>(352 * 288 * 3 / 2) * 20);
  EXPECT_EQ(Parse(ReadFile(path)).pictures.size(), 20u);
}

// GOPs hold 10 pictures, then 12 each, and a remainder of up to three joins the last one. 37
// frames split as 10 + 12 + 15. With 40 frames, six are left after 34, too many to join without
// passing 15, so they form a fourth GOP; 46 frames fill that fourth GOP with 12.
TEST_F(StreamTest, DvdLastGopStaysWithinFifteenPictures) {
  const struct {
    int frames;
    size_t gops;
  } cases[] = {{37, 3}, {40, 4}, {46, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    EncodeSettings s;
    s.mux = MPVENC_DVD;
    s.frames = c.frames;
    s.search = 2;
    s.kbits = 800;
    s.width = 176;
    s.height = 144;
    std::string path = TempPath("dvdgop.m2v");
    Encode(s, path);
    Stream st = Parse(ReadFile(path));
    EXPECT_EQ(st.gops.size(), c.gops);
    for (const Gop& g : st.gops) EXPECT_LE(g.pictures, 15);
    EXPECT_EQ(static_cast<int>(st.pictures.size()), c.frames);
    EXPECT_EQ(DecodeWithFfmpeg(path).log, "");
  }
}

TEST_F(StreamTest, ConstantRateHitsTargetAndKeepsTheVbvBuffer) {
  const struct {
    const char* name;
    int mux, kbits, vbv, frames, search;
  } cases[] = {
      // buffers of about half a second, as VCD and DVD have at their rates
      {"mpeg1", MPVENC_MPEG1, 300, 10, 75, 1},
      {"vcd", MPVENC_VCD, 300, 10, 75, 1},
      {"mpeg2", MPVENC_MPEG2, 800, 28, 75, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncodeSettings s;
    s.mux = c.mux;
    s.kbits = c.kbits;
    s.vbv = c.vbv;
    s.frames = c.frames;
    s.search = c.search;
    s.noise = 2;
    s.width = 176;
    s.height = 144;
    s.aspect = c.mux <= 1 ? 7 : 1;
    std::string path = TempPath(std::string("cbr_") + c.name + ".mpv");
    Encode(s, path);
    auto data = ReadFile(path);
    Stream st = Parse(data);
    double seconds = c.frames / 25.0;
    double kbps = data.size() * 8.0 / seconds / 1000.0;
    // At 300 kbit/s the 3 seconds must fill 112500 bytes, give or take 2250. Both sides are
    // limited, since a constant-rate stream that falls short is as wrong as one that runs over.
    EXPECT_NEAR(kbps, c.kbits, 0.02 * c.kbits);
    // A right average says nothing about single pictures, so the buffer is followed through the
    // stream as well.
    CheckVbv(st, data.size(), c.kbits * 1000.0, c.vbv);
    // Behind the start of the 4-byte end code at most three further bytes may follow.
    EXPECT_LE(data.size() - st.end_code_offset, 4u + 3u);
  }
}

TEST_F(StreamTest, VariableRateGivesUpAtTheLargestQuantiser) {
  // far too few bits for the pictures (none at all for 0): each GOP ends at
  // quantiser code 31
  for (int kbits : {20, 0}) {
    EncodeSettings s;
    s.cbr = 0;
    // At 20 kbit/s a picture gets 800 bits, about 8 for each of its 99 macroblocks. A budget of 0
    // can never be met, so coding a GOP again has to end at code 31 or it would go on forever.
    s.kbits = kbits;
    s.vbv = 20;
    s.mux = MPVENC_MPEG1;
    s.aspect = 7;
    s.width = 176;
    s.height = 144;
    s.frames = 16;
    std::string path = TempPath("vbr31.mpv");
    ASSERT_EQ(Encode(s, path).size(), 16u) << kbits;
    // The code stays readable in the encoder after the movie and shows where the last GOP ended.
    EXPECT_EQ(Mpv()->s.vbr_quant_code, 31) << kbits;
    Decoded d = DecodeWithFfmpeg(path);
    EXPECT_EQ(d.log, "") << kbits;
    EXPECT_EQ(d.yuv.size(), static_cast<size_t>(176 * 144 * 3 / 2) * 16) << kbits;
  }
}

TEST_F(StreamTest, VariableRateKeepsEveryGopWithinItsBudget) {
  for (int mux : {MPVENC_MPEG1, MPVENC_DVD}) {
    SCOPED_TRACE(mux);
    EncodeSettings s;
    s.mux = mux;
    s.cbr = 0;
    s.kbits = mux == MPVENC_DVD ? 700 : 250;
    s.frames = 40;
    s.width = 176;
    s.height = 144;
    s.vbv = mux == MPVENC_DVD ? 112 : 20;
    std::string path = TempPath("vbr.mpv");
    Encode(s, path);
    auto data = ReadFile(path);
    Stream st = Parse(data);
    ASSERT_GE(st.gops.size(), 3u);
    // The budget of one picture: 28000 bits at 700 kbit/s and 10000 bits at 250 kbit/s.
    const double per_picture = s.kbits * 1000.0 / 25.0;
    for (size_t g = 0; g < st.gops.size(); g++) {
      size_t begin = st.gops[g].offset;
      // The last GOP has no successor to mark its end, so the sequence end code does.
      size_t end = g + 1 < st.gops.size() ? st.gops[g + 1].offset : st.end_code_offset;
      // The first GOP is granted the bits of N pictures although it holds fewer: 10 pictures may
      // use the budget of 12. The 64 bits added below are slack for the comparison.
      int budget_pictures = std::max(st.gops[g].pictures, g == 0 ? s.N : 0);
      EXPECT_LE((end - begin) * 8.0, budget_pictures * per_picture + 64) << "GOP " << g;
    }
    // the file ends with the sequence end code, whatever was rolled back
    EXPECT_EQ(st.end_code_offset + 4, data.size());
    Decoded d = DecodeWithFfmpeg(path);
    EXPECT_EQ(d.log, "");
    EXPECT_EQ(Mpeg2decWarnings(path), "");
  }
}

// On material that needs its bits, a variable rate comes to the asked average
// (within 5 %, below it) while every GOP keeps to its budget.
TEST_F(StreamTest, VariableRateComesToTheAskedAverage) {
  const auto frames = SourceFrames("mandelbrot", 352, 288, 48);
  ASSERT_EQ(frames.size(), 48u);
  for (int kbits : {1200, 2000}) {
    SCOPED_TRACE(kbits);
    EncodeSettings s;
    s.mux = MPVENC_MPEG2, s.cbr = 0, s.kbits = kbits, s.width = 352, s.height = 288;
    const std::string path = TempPath("vbr_average.mpv");
    EncodeFrames(s, path, frames);
    const auto data = ReadFile(path);
    const Stream st = Parse(data);
    ASSERT_EQ(st.pictures.size(), 48u);
    const double asked = kbits * 1000.0 * 48 / 25.0;
    // 48 frames last 1.92 s, so 1200 kbit/s asks for 2304000 bits and the stream must lie between
    // 2188800 and that.
    EXPECT_GE(data.size() * 8.0, 0.95 * asked);
    // This limit is tighter than the GOP limits below taken together, because the first GOP may
    // use the bits of two pictures it does not have.
    EXPECT_LE(data.size() * 8.0, asked);
    const double per_picture = kbits * 1000.0 / 25.0;
    for (size_t g = 0; g < st.gops.size(); g++) {
      const size_t end = g + 1 < st.gops.size() ? st.gops[g + 1].offset : st.end_code_offset;
      EXPECT_LE((end - st.gops[g].offset) * 8.0,
                std::max(st.gops[g].pictures, g == 0 ? s.N : 0) * per_picture + 64)
          << "GOP " << g;
    }
    EXPECT_EQ(DecodeWithFfmpeg(path).log, "");
  }
}

// Frames converted straight into the encoder's next frame store give the
// stream of frames handed over from elsewhere, also at a variable rate where
// a GOP that overshoots is coded again from frames up to N + M - 1 back.
TEST_F(StreamTest, FramesWrittenIntoTheNextFrameStoreGiveTheSameStream) {
  EncodeSettings s;
  s.mux = MPVENC_DVD;
  s.cbr = 0;
  s.kbits = 700;
  s.frames = 40;
  s.width = 176;
  s.height = 144;
  // The first stream is made from frames in the caller's own memory. Encode returns them, so the
  // second stream can be built from identical pixels.
  const std::vector<std::vector<uint8_t>> frames = Encode(s, TempPath("handed.mpv"));
  ASSERT_EQ(frames.size(), 40u);
  ASSERT_TRUE(Open(s, TempPath("direct.mpv"), s.frames));
  for (const auto& f : frames) {
    // The store is asked for again before each frame, and the same pointer then goes to
    // MpvEnc_EncodeFrame. Reusing an earlier pointer could overwrite a frame that a repeated GOP
    // still needs.
    BYTE* store = MpvEnc_NextFrame(Mpv());
    ASSERT_NE(store, nullptr);
    std::memcpy(store, f.data(), f.size());
    MpvEnc_EncodeFrame(Mpv(), store, 0, 0);
  }
  MpvEnc_Flush(Mpv());
  MpvEnc_Close(Mpv(), nullptr, nullptr);
  EXPECT_EQ(MpvEnc_NextFrame(Mpv()), nullptr);
  const auto a = ReadFile(TempPath("handed.mpv"));
  // Two empty or missing files would also compare equal, so the first must have a real size.
  ASSERT_GT(a.size(), 1000u);
  EXPECT_TRUE(a == ReadFile(TempPath("direct.mpv")));
}

// A GOP longer than the usual 12 pictures, coded again at a variable rate,
// still codes each picture from its own frame.
TEST_F(StreamTest, LongGopsCodedAgainKeepTheirFrames) {
  for (int N : {12, 24, 36}) {
    SCOPED_TRACE(N);
    EncodeSettings s;
    s.mux = MPVENC_MPEG2;
    s.cbr = 0;
    // 6000 bits a picture is little enough to push GOPs over their budget, which is the only way
    // into the second coding pass.
    s.kbits = 150;
    s.N = N;
    s.frames = 3 * N;
    s.width = 176;
    s.height = 144;
    s.noise = 0;
    const std::string path = TempPath("longgop.mpv");
    const auto fed = Encode(s, path);
    ASSERT_EQ(fed.size(), static_cast<size_t>(s.frames));
    EXPECT_GT(Mpv()->s.vbr_quant_code, 4) << "no GOP was coded again";  // each pass raises it
    const Decoded d = DecodeWithFfmpeg(path);
    EXPECT_EQ(d.log, "");
    const size_t fs = 176 * 144 * 3 / 2;
    ASSERT_EQ(d.yuv.size(), fs * fed.size());
    // The worst picture is judged, not the mean: one picture coded from the wrong frame would
    // hardly move the average over as many as 108. The start value 99 only has to lie above the
    // limit of 25.
    double worst = 99;
    for (size_t k = 0; k < fed.size(); k++)
      worst = std::min(worst, Psnr(fed[k].data(), &d.yuv[k * fs], 176 * 144));
    EXPECT_GT(worst, 25.0);
  }
}

namespace {
// Reconstructed pictures by display number. They arrive in coding order, and the map puts them
// into the order of the decoder's output. It lives across tests, so each user clears it.
std::map<int, std::vector<uint8_t>> g_recon;
void KeepRecon(int display, uint8_t* const planes[3]) {
  const int W = Mpv()->s.width, H = Mpv()->s.height;
  std::vector<uint8_t> f(static_cast<size_t>(W) * H * 3 / 2);
  // One copy takes all three planes, which requires the chroma planes to follow the luma plane
  // without a gap, each at the encoder's padded size.
  std::memcpy(f.data(), planes[0], f.size());
  g_recon[display] = std::move(f);
}
}  // namespace

TEST_F(StreamTest, EncoderReconstructionEqualsDecoderOutput) {
  const struct {
    const char* name;
    int mux, interlaced, M, kbits;
  } cases[] = {
      {"mpeg1", MPVENC_MPEG1, 0, 3, 1150},
      {"mpeg2", MPVENC_MPEG2, 0, 3, 3000},
      {"mpeg2-interlaced", MPVENC_MPEG2, 1, 3, 3000},
      {"mpeg2-interlaced-dualprime", MPVENC_MPEG2, 1, 1, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncodeSettings s = TypeSettings(c.mux, c.interlaced, c.M);
    s.kbits = c.kbits;
    s.frames = 26;  // three GOPs, the last with the pictures it absorbs
    s.width = 176;
    s.height = 144;
    // The picture has a quarter of the 352 x 288 area, so the rates shrink too: 1150 becomes 383
    // and 3000 becomes 1000.
    s.kbits /= 3;
    g_recon.clear();
    Mpv()->s.recon_hook = KeepRecon;
    std::string path = TempPath("recon.mpv");
    Encode(s, path);
    // Taken off before the first assertion, so that a failing case cannot leave the hook on for
    // later tests.
    Mpv()->s.recon_hook = nullptr;
    // An integer IDCT is asked for because two different transforms would round apart, and P
    // pictures would carry the difference on from one to the next.
    Decoded d = DecodeWithFfmpeg(path, "-idct int");
    ASSERT_EQ(d.log, "");
    // Lower case is the display size, which the decoder writes; upper case is the encoder's padded
    // size. The two buffers therefore need different row strides and plane offsets, and the
    // padding is left out of the comparison.
    const int w = s.width, h = s.height, W = Mpv()->s.width, H = Mpv()->s.height;
    const size_t fs = static_cast<size_t>(w) * h * 3 / 2;
    ASSERT_EQ(d.yuv.size(), fs * s.frames);
    ASSERT_EQ(g_recon.size(), static_cast<size_t>(s.frames));  // every type
    for (const auto& [display, rec] : g_recon) {
      const uint8_t* dec = &d.yuv[fs * display];
      // The decoder's integer IDCT rounds a few sums differently from the
      // encoder's; anything beyond that (a prediction or coding mismatch)
      // shows as larger or growing differences.
      int maxd = 0;
      size_t off = 0;
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          int dd = std::abs(rec[static_cast<size_t>(y) * W + x] - dec[y * w + x]);
          maxd = std::max(maxd, dd);
          off += dd != 0;
        }
      for (int c = 0; c < 2; c++) {
        // Cb and then Cr follow the luma, each a quarter of its size. At 176 x 144 without padding
        // they start at 25344 and 31680.
        const uint8_t* rc = rec.data() + W * H + c * (W / 2) * (H / 2);
        const uint8_t* dc = dec + w * h + c * (w / 2) * (h / 2);
        for (int y = 0; y < h / 2; y++)
          for (int x = 0; x < w / 2; x++) {
            int dd = std::abs(rc[static_cast<size_t>(y) * (W / 2) + x] - dc[y * (w / 2) + x]);
            maxd = std::max(maxd, dd);
            off += dd != 0;
          }
      }
      EXPECT_LE(maxd, 1) << "display frame " << display;
      // Of the 38016 samples of a frame fewer than 76 may differ at all, so even errors of 1 must
      // stay rare.
      EXPECT_LT(off, fs / 500) << "display frame " << display;
    }
  }
}

// A skipped macroblock of a B picture is predicted like the macroblock before
// it, motion type included; ffmpeg's macroblock map (S = skipped, - = field
// prediction) shows what the decoder did with each.
TEST_F(StreamTest, SkippedBMacroblocksKeepFramePrediction) {
  EncodeSettings s = TypeSettings(MPVENC_DVD, 1, 3);
  s.width = 720, s.height = 576, s.kbits = 6000, s.frames = 25;
  const auto frames = SourceFrames("mandelbrot", s.width, s.height, s.frames);
  ASSERT_EQ(frames.size(), static_cast<size_t>(s.frames));
  const std::string path = TempPath("bskip.m2v");
  EncodeFrames(s, path, frames);
  RunResult r = RunCommand(
      {"ffmpeg", "-nostdin", "-nostats", "-debug", "mb_type", "-i", path, "-f", "null", "-"});
  ASSERT_EQ(r.status, 0) << r.output;
  int skipped = 0, field = 0;
  bool in_b = false;
  size_t pos = 0;
  while (pos < r.output.size()) {
    size_t e = r.output.find('\n', pos);
    // The last line may lack its newline; treating the end of the text as the line end keeps it
    // and lets the loop finish.
    if (e == std::string::npos) e = r.output.size();
    const std::string line = r.output.substr(pos, e - pos);
    pos = e + 1;
    // A header line sets the picture type for the map rows that follow it, up to the next header.
    if (line.find("New frame, type:") != std::string::npos) {
      in_b = line.find("type: B") != std::string::npos;
      continue;
    }
    // The "] " ends ffmpeg's log prefix, and the map row starts right behind it.
    const size_t m = line.find("] ");
    if (!in_b || m == std::string::npos) continue;
    const std::string row = line.substr(m + 2);
    // Each macroblock takes three characters: its type first, then how its prediction is split.
    // The bound k + 1 keeps the second one inside the row.
    for (size_t k = 0; k + 1 < row.size(); k += 3) {
      if (row[k] != 'S') continue;
      skipped++;
      field += row[k + 1] == '-';
    }
  }
  // Without enough skipped macroblocks, the zero expected below would prove nothing.
  EXPECT_GT(skipped, 100);
  EXPECT_EQ(field, 0);
}

// The next picture's rows are worked while the reference picture before it is
// still being coded, each reading the reference's rows as they are
// reconstructed. With the reconstruction hook and no threads every reference
// is reconstructed whole before the next picture: the streams are the same.
TEST_F(StreamTest, RowsReadingAReferenceStillBeingCodedGiveTheSameStream) {
  const struct {
    const char* name;
    int mux, interlaced, M, search;
  } cases[] = {
      {"mpeg1-M2", MPVENC_MPEG1, 0, 2, 0},
      {"mpeg2-step", MPVENC_MPEG2, 0, 3, 1},
      {"dvd-interlaced", MPVENC_DVD, 1, 3, 0},
      {"mpeg2-dualprime", MPVENC_MPEG2, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncodeSettings s = TypeSettings(c.mux, c.interlaced, c.M);
    s.search = c.search;
    s.kbits = c.mux == MPVENC_MPEG1 ? 1150 : 3000;
    s.frames = 14;
    // The first run gives the yardstick: one thread, and the hook forces each reference to be
    // finished before the next picture starts. The second run drops only the hook and the third
    // adds threads, so the first comparison that fails tells which of the two matters.
    Mpv()->thread_choice = 1;
    Mpv()->s.recon_hook = KeepRecon;
    Encode(s, TempPath("whole.mpv"));
    Mpv()->s.recon_hook = nullptr;
    Encode(s, TempPath("rows1.mpv"));
    Mpv()->thread_choice = 4;
    Encode(s, TempPath("rows4.mpv"));
    // Back to the defaults before the assertions, which may leave the test.
    Mpv()->thread_choice = 0;
    g_recon.clear();
    auto a = ReadFile(TempPath("whole.mpv"));
    ASSERT_GT(a.size(), 10000u);
    EXPECT_TRUE(a == ReadFile(TempPath("rows1.mpv")));
    EXPECT_TRUE(a == ReadFile(TempPath("rows4.mpv")));
  }
}

// The kernel sets and the number of worker threads change nothing in the stream.
TEST_F(StreamTest, PlainAndFastKernelsAndWorkerThreadsGiveIdenticalStreams) {
  const struct {
    const char* name;
    int mux, interlaced, cbr, search, M;
  } cases[] = {
      {"mpeg1-spiral", MPVENC_MPEG1, 0, 1, 0, 3},
      {"mpeg2-step", MPVENC_MPEG2, 0, 1, 1, 3},
      {"mpeg2-interlaced-vbr", MPVENC_DVD, 1, 0, 1, 3},
      {"mpeg2-dualprime-none", MPVENC_MPEG2, 1, 1, 2, 1},
      {"mpeg2-dualprime-step", MPVENC_MPEG2, 1, 1, 1, 1},
  };
  // The runs change step by step: first only the threads, then the kernels at four threads, then
  // another kernel set at three. If plain4.mpv differs the fault lies with the threads; if only a
  // later file differs, with the kernels.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncodeSettings s = TypeSettings(c.mux, c.interlaced, c.M);
    s.cbr = c.cbr;
    s.search = c.search;
    s.kbits = c.mux == MPVENC_MPEG1 ? 300 : 700;
    s.frames = 10;
    s.width = 176;
    s.height = 144;
    Mpv()->kernel_choice = 1;
    Mpv()->thread_choice = 1;
    Encode(s, TempPath("plain.mpv"));
    Mpv()->thread_choice = 4;
    Encode(s, TempPath("plain4.mpv"));
    Mpv()->kernel_choice = 2;
    Encode(s, TempPath("fast.mpv"));
    Mpv()->kernel_choice = 3;
    Mpv()->thread_choice = 3;
    Encode(s, TempPath("sse2.mpv"));
    // Both choices go back to 0 before anything can fail, since later tests use the same encoder.
    Mpv()->kernel_choice = 0;
    Mpv()->thread_choice = 0;
    auto a = ReadFile(TempPath("plain.mpv"));
    ASSERT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == ReadFile(TempPath("plain4.mpv")));
    EXPECT_TRUE(a == ReadFile(TempPath("fast.mpv")));
    EXPECT_TRUE(a == ReadFile(TempPath("sse2.mpv")));
  }
}

TEST_F(StreamTest, ToolRejectsBadArgumentsAndEncodesFromStandardInput) {
  const char* dir = std::getenv("ZT_PROGRAM_DIR");
  // Building a std::string from a null pointer is undefined, so the variable has to be checked
  // first.
  ASSERT_NE(dir, nullptr);
  std::string tool = std::string(dir) + "/mpvenc-tool";
  // Most lines break one thing in an otherwise good command. 352x288abc starts with a valid size
  // and 2000000 is a valid number, so the tool must check for trailing text and for the range as
  // well.
  const char* bad[] = {
      "",
      "--type mpeg3 --size 352x288 --fps 25 --bitrate 1150 a b",
      "--type mpeg1 --size 352 --fps 25 --bitrate 1150 a b",
      "--type mpeg1 --size 352x288 --fps 26 --bitrate 1150 a b",
      "--type mpeg1 --size 352x288 --fps 25 --bitrate x a b",
      "--type mpeg1 --size 352x288 --fps 25 --bitrate 2000000 a b",
      "--type mpeg1 --size 352x288abc --fps 25 --bitrate 1150 a b",
      "--type mpeg1 --size 352x288 --fps 25 --bitrate 1150 --search 3 a b",
      "--type mpeg1 --size 352x288 --fps 25 --bitrate 1150 a",
      "--type mpeg1 --size 352x288 --fps 25 --bitrate 1150 --bogus a b",
  };
  for (const char* args : bad) {
    SCOPED_TRACE(args);
    RunResult r = RunCommand(zt_test::Concat({{tool}, zt_test::Words(args)}));
    // Status 2 is for a wrong command line, answered with the usage text. Inputs that cannot be
    // encoded give status 1 further down.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("usage: mpvenc-tool"), std::string::npos);
  }
  // Inputs without a whole frame fail and leave no stream behind.
  const std::string empty = TempPath("empty.rgb"), gone = TempPath("none.m2v");
  std::fclose(std::fopen(empty.c_str(), "wb"));
  // An empty file, a folder, and standard input from an empty file.
  const struct {
    std::string input, stdinFile;
  } inputs[] = {{empty, ""}, {TempDir(), ""}, {"-", empty}};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.input);
    // A file left by an earlier input or run would spoil the check that no output remains.
    std::remove(gone.c_str());
    const zt_test::ProgramResult p = zt_test::RunProgram(
        zt_test::Concat({{tool}, zt_test::Words("--type mpeg1 --size 352x288 --fps 25 --bitrate 1150"),
                         {input.input, gone}}),
        zt_test::InputFrom(input.stdinFile));
    const RunResult r{p.status, p.out + p.err};
    EXPECT_EQ(r.status, 1);
    // An input without frames must not be reported as a finished encode of length zero.
    EXPECT_EQ(r.output.find("0 frames"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("mpvenc-tool: "), std::string::npos);
    EXPECT_NE(::access(gone.c_str(), F_OK), 0);
  }
  std::string out = TempPath("tool.m2v");
  // The tool reads its frames from standard input ("-").
  const std::string frames = TempPath("tool.rgb");
  // The frames are flipped and in BGR order because the tool takes rows bottom-up, as a DIB holds
  // them. A row of 176 x 3 = 528 bytes is a multiple of 4, so raw video needs no padding to match
  // the DIB layout.
  RunResult r = RunCommand(zt_test::Concat({zt_test::Words("ffmpeg -nostdin -v error -y -f lavfi -i "
                                                           "testsrc=size=176x144:rate=25 -frames 8 -vf vflip "
                                                           "-pix_fmt bgr24 -f rawvideo"),
                                            {frames}}));
  ASSERT_EQ(r.status, 0) << r.output;
  const zt_test::ProgramResult p = zt_test::RunProgram(
      zt_test::Concat({{tool}, zt_test::Words("--type svcd --size 176x144 --fps 25 --bitrate 1500 -"), {out}}),
      zt_test::InputFrom(frames));
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  Decoded d = DecodeWithFfmpeg(out);
  EXPECT_EQ(d.log, "");
  EXPECT_EQ(d.yuv.size(), static_cast<size_t>(176 * 144 * 3 / 2) * 8);
}

TEST_F(StreamTest, ScrollingTestCardKeepsItsQuality) {
  // a real picture through the whole path: RGB DIB, conversion, coding
  std::string rgb = TempPath("card.rgb");
  RunResult r = RunCommand(zt_test::Concat({zt_test::Words("ffmpeg -nostdin -v error -y -f lavfi -i "
                                                           "testsrc2=size=352x288:rate=25,scroll=h=0.01 -frames 12 "
                                                           "-vf vflip -pix_fmt bgr24 -f rawvideo"),
                                            {rgb}}));
  ASSERT_EQ(r.status, 0) << r.output;
  auto dib = ReadFile(rgb);
  // 304128 bytes a picture, twelve times. The loop below indexes the buffer by this size, so a
  // short file has to stop the test here.
  ASSERT_EQ(dib.size(), 352u * 288 * 3 * 12);
  std::string path = TempPath("card.m2v");
  ASSERT_EQ(MpvEnc_Open(Mpv(), path.c_str(), MPVENC_MPEG2, 4, 8, 12, 3, 1, 3000, 112, 1, 352, 288,
                        1, 2, 1, 12, 0, nullptr, 0, nullptr, 0, 0, 1, ""),
            0);
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = 352;
  // A positive height means bottom-up rows, which is why ffmpeg flipped the pictures.
  bih.biHeight = 288;
  bih.biBitCount = 24;
  bih.biCompression = BI_RGB;
  std::vector<std::vector<uint8_t>> fed;
  for (int k = 0; k < 12; k++) {
    std::vector<uint8_t> f(static_cast<size_t>(MpvEnc_FrameBytes(Mpv())));
    MpvEnc_ConvertDib(Mpv(), &bih, &dib[static_cast<size_t>(k) * 352 * 288 * 3], f.data(), 0);
    MpvEnc_EncodeFrame(Mpv(), f.data(), 0, 0);
    // The converted frame is kept, so the quality is measured against what the encoder was given
    // and the colour conversion does not count as coding loss.
    fed.push_back(std::move(f));
  }
  MpvEnc_Flush(Mpv());
  MpvEnc_Close(Mpv(), nullptr, nullptr);
  Decoded d = DecodeWithFfmpeg(path);
  EXPECT_EQ(d.log, "");
  EXPECT_EQ(Mpeg2decWarnings(path), "");
  EXPECT_GT(MeanYPsnr(fed, 352, 288, 352, 288, d.yuv), 32.0);
}

TEST_F(StreamTest, AccessUnitInfoFileDescribesEveryPicture) {
  const std::string path = TempPath("au.mpv"), info = TempPath("au.info");
  ASSERT_EQ(MpvEnc_Open(Mpv(), path.c_str(), MPVENC_SVCD, 4, 8, 12, 3, 1, 800, 28, 1, 176, 144, 1,
                        2, 1, 25, 0, nullptr, 0, nullptr, 0, 0, 1, info.c_str()),
            0);
  for (int k = 0; k < 25; k++) {
    std::vector<uint8_t> f;
    MakeFrame(f, Mpv()->s.width, Mpv()->s.height, 176, 144, k);
    MpvEnc_EncodeFrame(Mpv(), f.data(), 0, 0);
  }
  MpvEnc_Flush(Mpv());
  DWORD summary[93] = {}, count = 0;
  // Closing fills the summary and the picture count, and the info file is read only after it.
  MpvEnc_Close(Mpv(), summary, &count);

  Stream st = Parse(ReadFile(path));
  auto rec = ReadFile(info);
  ASSERT_EQ(count, 25u);
  ASSERT_EQ(rec.size(), 48u * 25);
  // Fields are little-endian. The top byte is widened to unsigned before its shift, since 128 or
  // more shifted by 24 would not fit an int.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(rec[at] | rec[at + 1] << 8 | rec[at + 2] << 16 |
                                 static_cast<uint32_t>(rec[at + 3]) << 24);
  };
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(rec[at] | rec[at + 1] << 8); };
  const uint64_t period = 1080000;  // 27 MHz ticks per picture at 25 Hz
  uint64_t total = 0;
  int intra = 0;
  for (size_t n = 0; n < 25; n++) {
    SCOPED_TRACE(n);
    const size_t r = 48 * n;
    const Picture& p = st.pictures[n];
    EXPECT_EQ(u16(r + 4), static_cast<uint32_t>(p.type));
    // Pictures come in coding order, so a GOP starts where the index changes. The test for n == 0
    // comes first and keeps n - 1 in range.
    const bool gop_start = p.gop_index >= 0 && (n == 0 || st.pictures[n - 1].gop_index != p.gop_index);
    // The very first picture, which also carries the sequence header, has 3; the start of a later
    // GOP has 2.
    EXPECT_EQ(u16(r + 6), n == 0 ? 3u : (gop_start ? 2u : 0u));
    uint32_t length = u32(r);
    if (p.type == 1) {
      intra++;
      EXPECT_GT(u16(r + 8), 0u);
      length -= 18;
    } else {
      EXPECT_EQ(u16(r + 8), 0u);
    }
    total += length;
    // Times are split into a 90 kHz base, high word first, and a 27 MHz remainder: base x 300 +
    // remainder. Picture 1 has 3600 x 300 + 0 = 1080000.
    const uint64_t dts = (static_cast<uint64_t>(u32(r + 16)) << 32 | u32(r + 20)) * 300 + u32(r + 24);
    const uint64_t pts = (static_cast<uint64_t>(u32(r + 32)) << 32 | u32(r + 36)) * 300 + u32(r + 40);
    EXPECT_EQ(dts, n * period);
    const int display = (p.gop_index == 0 ? 0 : 10) + p.temporal_reference;
    // Display runs one period behind decoding, so that no picture is shown before it is decoded.
    // The first P picture is decoded at period 1 and shown at 4; the B picture after it is decoded
    // and shown at 2.
    EXPECT_EQ(pts, static_cast<uint64_t>(display + 1) * period);
  }
  // The lengths must add up to everything through the end code, so headers are charged to some
  // picture and no byte is lost or counted twice.
  EXPECT_EQ(total, st.end_code_offset + 4);
  EXPECT_EQ(summary[0], st.end_code_offset + 4);
  EXPECT_EQ(summary[3], 25u);
  EXPECT_EQ(summary[4], 2u);
  EXPECT_EQ(summary[5], static_cast<DWORD>(intra));
  EXPECT_EQ(summary[13], 176u);
  EXPECT_EQ(summary[14], 144u);
  EXPECT_EQ(summary[16], 3u);
  EXPECT_EQ(summary[23], static_cast<DWORD>(st.gops[0].offset));
}
