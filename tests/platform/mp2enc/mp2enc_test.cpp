/*
 * Encodes tones, noise and silence through the zt_MP2Enc calls and checks the MPEG-1 layer II
 * frames that come back. The usual path fills an MP2ENC_CONFIG, opens a handle, takes the PCM
 * count and buffer size that the open call reports, encodes with them and closes the handle.
 * Headers and lengths are checked against fixed numbers, and whole streams against libtwolame
 * driven with the same settings and input. The last tests cover refused configurations, unknown
 * handles and wrong PCM counts.
 */
#include <mp2enc/mp2enc.h>

#include <gtest/gtest.h>
#include <twolame.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Fields not set here stay zero. kbit is in kbit/s, and mode runs from 0 to 3: stereo, joint
// stereo, dual channel, mono.
MP2ENC_CONFIG MakeConfig(DWORD rate, DWORD mode, DWORD kbit) {
  MP2ENC_CONFIG c{};
  c.version = 1;
  c.size = 128;
  c.sampleRate = rate;
  c.mode = mode;
  c.bitRate = kbit;
  c.oneFrame = 1;
  return c;
}

// Expected values for one configuration. The length is 144 * bit rate / sample rate, rounded down:
// 224000 at 44100 Hz gives 731.4, so 731. The sample count covers both channels, 2 * 1152 = 2304,
// or 1152 for mono.
struct FrameCase {
  DWORD rate, mode, kbit;
  DWORD samples;       // PCM values per frame
  DWORD length;        // frame bytes without padding
  int rateIndex, frequencyIndex;
};

class Mp2EncFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Mp2EncFrames, EachCallGivesOneWholeLayerIIFrame) {
  const FrameCase& fc = GetParam();
  MP2ENC_CONFIG cfg = MakeConfig(fc.rate, fc.mode, fc.kbit);
  DWORD samples = 0, outSize = 0;
  int handle = -1;
  ASSERT_EQ(0, zt_MP2EncOpen(&cfg, &samples, &outSize, &handle));
  EXPECT_EQ(fc.samples, samples);
  // A padded frame is one byte longer, so the buffer needs room for it.
  ASSERT_GE(outSize, fc.length + 1);
  ASSERT_GE(handle, 0);

  std::vector<short> pcm(samples);
  std::vector<BYTE> out(outSize);
  for (int frame = 0; frame < 4; ++frame) {
    for (DWORD i = 0; i < samples; ++i)
      pcm[i] = static_cast<short>(8000 * std::sin(0.05 * (frame * samples + i)));
    DWORD written = 0;
    zt_MP2EncEncodeFrame(handle, samples, pcm.data(), out.data(), &written);
    ASSERT_GE(written, fc.length) << "frame " << frame;
    ASSERT_LE(written, fc.length + 1);
    EXPECT_EQ(0xFF, out[0]);
    // The low bit is masked off because it only tells whether a CRC follows; the rest holds the
    // end of the sync, the MPEG-1 bit and the layer.
    EXPECT_EQ(0xFC, out[1] & 0xFE) << "MPEG-1 layer II sync";
    // Byte 2 holds four bits of bit rate index, two of sampling frequency, then the padding bit:
    // 224 kbit/s at 48000 Hz gives 11 and 1.
    EXPECT_EQ(fc.rateIndex, out[2] >> 4);
    EXPECT_EQ(fc.frequencyIndex, (out[2] >> 2) & 3);
    // A joint-stereo encoder may code a frame as plain stereo.
    const int mode = out[3] >> 6;
    EXPECT_TRUE(mode == static_cast<int>(fc.mode) || (fc.mode == 1 && mode == 0)) << mode;
    // For the 44100 Hz case this accepts 731 with the bit clear and 732 with it set, but not the
    // two mixed up.
    EXPECT_EQ(written, fc.length + ((out[2] >> 1) & 1)) << "length follows the padding bit";
  }
  EXPECT_EQ(0, zt_MP2EncClose(handle));
}

INSTANTIATE_TEST_SUITE_P(Rates, Mp2EncFrames,
                         ::testing::Values(FrameCase{48000, 0, 224, 2304, 672, 11, 1},
                                           FrameCase{44100, 0, 224, 2304, 731, 11, 0},
                                           FrameCase{32000, 1, 128, 2304, 576, 8, 2},
                                           FrameCase{48000, 3, 64, 1152, 192, 4, 1}));

TEST(Mp2Enc, SilentFrameRepeatsAsAValidStream) {
  MP2ENC_CONFIG cfg = MakeConfig(48000, 0, 192);
  DWORD samples = 0, outSize = 0;
  int handle = -1;
  ASSERT_EQ(0, zt_MP2EncOpen(&cfg, &samples, &outSize, &handle));
  std::vector<short> pcm(samples, 0);
  std::vector<BYTE> out(outSize, 0);
  DWORD written = 0;
  zt_MP2EncEncodeFrame(handle, samples, pcm.data(), out.data(), &written);
  // 144 * 192000 / 48000 = 576, with no remainder to pad.
  EXPECT_EQ(576u, written);
  zt_MP2EncClose(handle);
}

// Runs of sound and silence: sound of each kind, then silence of a length.
struct SoundRun {
  int kind;  // 0 silence, 1 tone, 2 full-scale noise
  int frames;
};

// The time t counts values over the whole stream, not within one frame, so a tone runs on without
// a jump at frame borders. Noise spans -32768 to 32767.
void FillFrame(std::vector<short>& pcm, int kind, int frame) {
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(frame) * static_cast<double>(pcm.size()) + static_cast<double>(i);
    pcm[i] = kind == 0   ? short{0}
             : kind == 1 ? static_cast<short>(9000 * std::sin(0.05 * t))
                         : static_cast<short>(std::rand() % 65536 - 32768);
  }
}

// The frames of the runs, coded by the library, or by libtwolame itself.
std::string Encode(const MP2ENC_CONFIG& cfg, const std::vector<SoundRun>& runs, bool direct) {
  // Indexed by cfg.mode, so the order must match the mode numbers of MP2ENC_CONFIG.
  static const TWOLAME_MPEG_mode modes[] = {TWOLAME_STEREO, TWOLAME_JOINT_STEREO, TWOLAME_DUAL_CHANNEL,
                                            TWOLAME_MONO};
  const int channels = cfg.mode == 3 ? 1 : 2;
  twolame_options* opts = nullptr;
  int handle = -1;
  DWORD samples = 0, outSize = 0;
  if (direct) {
    opts = twolame_init();
    twolame_set_verbosity(opts, 0);
    twolame_set_num_channels(opts, channels);
    twolame_set_in_samplerate(opts, static_cast<int>(cfg.sampleRate));
    twolame_set_out_samplerate(opts, static_cast<int>(cfg.sampleRate));
    twolame_set_mode(opts, modes[cfg.mode]);
    twolame_set_bitrate(opts, static_cast<int>(cfg.bitRate));
    // Failures come back as a short text in place of a stream; the caller tells the two apart by
    // length.
    if (twolame_init_params(opts) != 0) return "init";
  } else if (zt_MP2EncOpen(&cfg, &samples, &outSize, &handle) != 0) {
    return "open";
  }
  // Reseeding on each call gives both encoders the same noise; without it their streams could not
  // be compared.
  std::srand(7);
  std::vector<short> pcm(1152 * static_cast<size_t>(channels));
  std::vector<BYTE> out(4096);
  std::string coded;
  int frame = 0;
  for (const SoundRun& run : runs)
    for (int i = 0; i < run.frames; ++i, ++frame) {
      FillFrame(pcm, run.kind, frame);
      int n = 0;
      if (direct) {
        // The count here is per channel, while zt_MP2EncEncodeFrame takes the count over all
        // channels.
        n = twolame_encode_buffer_interleaved(opts, pcm.data(), 1152, out.data(), static_cast<int>(out.size()));
      } else {
        DWORD written = 0;
        n = zt_MP2EncEncodeFrame(handle, samples, pcm.data(), out.data(), &written) == 0
                ? static_cast<int>(written) : -1;
      }
      if (n < 0) return "frame " + std::to_string(frame);
      coded.append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
    }
  if (direct) twolame_close(&opts);
  else zt_MP2EncClose(handle);
  return coded;
}

// Silent frames are coded once and then repeated: the stream must be the
// one coding every frame gives, whatever the silence's length and what
// comes before and after it.
TEST(Mp2Enc, RepeatedSilentFramesGiveTheStreamOfCodingEachFrame) {
  // The 44100 Hz entry is the one whose frame length does not come out in whole bytes.
  const MP2ENC_CONFIG configs[] = {MakeConfig(48000, 0, 224), MakeConfig(48000, 1, 192),
                                   MakeConfig(32000, 2, 128), MakeConfig(48000, 3, 64),
                                   MakeConfig(44100, 0, 224)};
  // Silence stands alone, before, between and after sound, in runs of 1 to 60 frames, so entering
  // and leaving it are both compared.
  const std::vector<std::vector<SoundRun>> sequences = {
      {{0, 1}},
      {{0, 4}},
      {{0, 5}},
      {{0, 60}},
      {{0, 9}, {1, 3}},
      {{0, 40}, {2, 2}, {0, 2}, {1, 2}},
      {{1, 3}, {0, 5}, {1, 3}},
      {{2, 2}, {0, 30}, {2, 2}, {0, 12}},
      {{1, 2}, {0, 4}, {2, 1}, {0, 1}, {1, 1}, {0, 7}},
  };
  for (const MP2ENC_CONFIG& cfg : configs)
    for (size_t s = 0; s < sequences.size(); ++s) {
      const std::string direct = Encode(cfg, sequences[s], true);
      // Failure texts such as "frame 59" stay below 16 characters, so a longer result is a real
      // stream.
      ASSERT_GT(direct.size(), 16u) << direct;
      EXPECT_TRUE(direct == Encode(cfg, sequences[s], false))
          << cfg.sampleRate << " Hz mode " << cfg.mode << ", sequence " << s;
    }
}

TEST(Mp2Enc, RefusesBadConfigurationsAndHandles) {
  DWORD samples = 0, outSize = 0;
  int handle = -1;
  // In turn: a sample rate outside MPEG-1, a mode past 3, a bit rate that layer II has no index
  // for, and a bit rate of zero.
  const MP2ENC_CONFIG bad[] = {MakeConfig(22050, 0, 128), MakeConfig(48000, 4, 128),
                               MakeConfig(48000, 0, 100), MakeConfig(48000, 0, 0)};
  for (const MP2ENC_CONFIG& c : bad) EXPECT_NE(0, zt_MP2EncOpen(&c, &samples, &outSize, &handle));
  EXPECT_NE(0, zt_MP2EncOpen(nullptr, &samples, &outSize, &handle));

  short pcm[2304] = {};
  BYTE out[4096];
  // Starting at 99 shows that the failing call itself sets the count to zero.
  DWORD written = 99;
  EXPECT_NE(0, zt_MP2EncEncodeFrame(12345, 2304, pcm, out, &written));
  EXPECT_EQ(0u, written);
  EXPECT_NE(0, zt_MP2EncClose(-1));

  MP2ENC_CONFIG cfg = MakeConfig(48000, 0, 224);
  ASSERT_EQ(0, zt_MP2EncOpen(&cfg, &samples, &outSize, &handle));
  EXPECT_EQ(0, zt_MP2EncClose(handle));
  EXPECT_NE(0, zt_MP2EncClose(handle)) << "a closed handle is gone";
}

TEST(Mp2Enc, ACountOtherThanOneFrameFailsAndWritesNothing) {
  MP2ENC_CONFIG cfg = MakeConfig(32000, 0, 384);
  DWORD samples = 0, outSize = 0;
  int handle = -1;
  ASSERT_EQ(0, zt_MP2EncOpen(&cfg, &samples, &outSize, &handle));
  // Four frames of input keep the largest count tried below inside the buffer.
  std::vector<short> pcm(samples * 4);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<short>(12000 * std::sin(0.3 * i));
  std::vector<BYTE> out(outSize);
  // With 2304 values per frame these are 1152, 2303, 2306 and 9216: too few, too many, and whole
  // frames but more than one.
  for (DWORD count : {samples / 2, samples - 1, samples + 2, samples * 4}) {
    DWORD written = 99;
    EXPECT_NE(0, zt_MP2EncEncodeFrame(handle, count, pcm.data(), out.data(), &written)) << count;
    EXPECT_EQ(0u, written) << count;
  }
  // Nothing was held back: the next whole frame is one frame.
  DWORD written = 0;
  ASSERT_EQ(0, zt_MP2EncEncodeFrame(handle, samples, pcm.data(), out.data(), &written));
  // 144 * 384000 / 32000 = 1728.
  EXPECT_EQ(1728u, written);
  EXPECT_EQ(0, zt_MP2EncClose(handle));
}

}  // namespace
