// The export parameter vocabulary: what a parameter string sets, what the
// target writes back, and the small helpers of the vocabulary.
#include <gtest/gtest.h>

#include <string>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <render/ExportVocabulary.h>
#include <render/ZtDShowEditTarget.h>

namespace {

// Installs the render targets before creating the job list and the target, so that
// ZteeCreateTarget can hand back a ZtDShowEditTarget. The static_cast checks nothing itself;
// ParameterStringsSetTheTargetFields asserts the runtime class. The tests set parameters on this
// one target and read its fields or written text.
class VocabularyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZteeInitialize();
    ZtInstallRenderTargets();
    hJoblist = ZteeCreateJoblist("Editor", nullptr, nullptr, nullptr);
    target = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(hJoblist, 3));
  }
  // Resets the target factory as well as the engine, so each SetUp installs its targets afresh.
  void TearDown() override {
    ZteeUninitialize();
    ZtSetTargetFactory(nullptr);
  }
  ZtHandle hJoblist = nullptr;
  ZtDShowEditTarget* target = nullptr;
};

// One parameter string and the target state expected after it.
struct ParamCase {
  const char* text;
  int type, mode, mux, width, height;  // mux -1: not an MPEG type
  double rate;
  int bitRate, sampleRate;
};

TEST_F(VocabularyTest, ParameterStringsSetTheTargetFields) {
  ASSERT_TRUE(target->IsKindOf(ZT_RUNTIME_CLASS(ZtDShowEditTarget)));
  // The rows run in order on one target, so a row can build on the one before: the last row
  // expects type 5 because the ASF row set it. Fixed formats ignore a size, so VCD turns width=640
  // into 352, while subtype=mpeg1 keeps it. The word "on" does not count as true, so ntsc=on gives
  // 576 lines at 25 fps.
  const ParamCase cases[] = {
      {"TYPE=MPEG;", 1, 1, 1, 352, 240, 29.97, 1150000, 44100},
      {"", 1, 1, 1, 352, 240, 29.97, 1150000, 44100},
      {"type=mpeg;subtype=vcd;ntsc=no;width=640;height=480;", 1, 1, 1, 352, 288, 25, 1150000, 44100},
      {"type=mpeg;subtype=mpeg1;width=640;", 1, 1, 0, 640, 240, 29.97, 1150000, 44100},
      {"type=mpeg;render=merge;", 1, 10, 1, 352, 240, 29.97, 1150000, 44100},
      {"type=mpeg;subtype=dvd;ntsc=on;render=full;", 1, 0, 4, 720, 576, 25, 6000000, 48000},
      {"type=mpeg;subtype=dvd;ntsc=true;", 1, 1, 4, 720, 480, 29.97, 6000000, 48000},
      {"type=mpeg;subtype=svcd;ntsc=0;bitrate=2000000;", 1, 1, 3, 480, 576, 25, 2000000, 44100},
      {"type=mpeg;subtype=mpeg2;", 1, 1, 2, 720, 480, 29.97, 1150000, 44100},
      {"type=avi;render=merge;", 2, 0, -1, 320, 240, 29.97, 1150000, 48000},
      {"type=dvavi;ntsc=no;samplerate=48000;", 3, 2, -1, 720, 576, 25, 1150000, 48000},
      {"type=asf;", 5, 0, -1, 320, 240, 29.97, 1150000, 44100},
      // WMV is no parameter type: the type stays, the standard keys apply.
      {"TYPE=WMV;WIDTH=16;HEIGHT=8;FRAMERATE=10;SAMPLERATE=44101;", 5, 0, -1, 16, 8, 10, 1150000, 44101},
  };
  for (const ParamCase& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(ZteeSetTargetParameters(target, c.text));
    EXPECT_EQ(target->GetOutputType(), c.type);
    EXPECT_EQ(target->m_nRenderMode, c.mode);
    if (c.mux >= 0) {
      EXPECT_EQ(static_cast<int>(target->m_mpegInfo.nSubtype), c.mux);
    }
    EXPECT_EQ(target->GetVideoFormat()->biWidth, c.width);
    EXPECT_EQ(target->GetVideoFormat()->biHeight, c.height);
    EXPECT_DOUBLE_EQ(target->GetFrameRate(), c.rate);
    EXPECT_EQ(target->GetBitRate(), c.bitRate);
    EXPECT_EQ(static_cast<int>(target->GetAudioFormat()->nSamplesPerSec), c.sampleRate);
  }
}

TEST_F(VocabularyTest, MpegDefaultsAndUnknownTypes) {
  ASSERT_TRUE(ZteeSetTargetParameters(target, "TYPE=MPEG;"));
  EXPECT_EQ(target->GetAudioFormat()->nChannels, 2);
  EXPECT_EQ(target->m_mpegInfo.nAudioMode, 0u);
  EXPECT_EQ(target->m_mpegInfo.nAudioLayer, 2u);
  // The field holds a table index, not a rate; with layer 2 it must translate to 224.
  EXPECT_EQ(ZtMpegFile::AudioBitRateFromIndex(2, static_cast<int>(target->m_mpegInfo.nAudioBitRateIndex)), 224);
  EXPECT_EQ(target->m_mpegInfo.nFrameRateCode, 4u);

  // WMV is an option word, not a parameter type: the type stays as it was.
  ASSERT_TRUE(ZteeSetTargetParameters(target, "TYPE=WMV;WIDTH=1;HEIGHT=1;FRAMERATE=1;SAMPLERATE=1;"));
  EXPECT_EQ(target->GetOutputType(), 1);
  // Without a branch the standard keys are required.
  EXPECT_FALSE(ZteeSetTargetParameters(target, "TYPE=WMV;"));
  // WAV needs none of them.
  EXPECT_TRUE(ZteeSetTargetParameters(target, "TYPE=WAV;"));
  EXPECT_EQ(target->GetOutputType(), 6);

  ASSERT_TRUE(ZteeSetTargetParameters(target, "TYPE=ASF;"));
  EXPECT_EQ(target->m_nWmvIndex, 0);
  EXPECT_EQ(target->m_nWmvVersion, 524288u);
  EXPECT_FALSE(target->m_bHasWmvProfile);
  ASSERT_TRUE(ZteeSetTargetParameters(target, "TYPE=ASF;WMV_STRING=41004200;"));
  // The hex gives the bytes 41 00 42 00, read as two little-endian 16-bit characters, so the zero
  // bytes do not end the text here.
  EXPECT_EQ(target->m_wmvProfile, u"AB");

  ASSERT_TRUE(ZteeSetTargetParameters(target, "TYPE=DVAVI;NTSC=NO;SAMPLERATE=48000;"));
  EXPECT_EQ(target->m_bDvType1, 1);
  EXPECT_EQ(target->m_nDvSampleRate, 48000);
}

TEST_F(VocabularyTest, WrittenTextReadsBackToTheSameSettings) {
  ASSERT_TRUE(ZteeSetTargetParameters(target, "type=mpeg;subtype=vcd;ntsc=yes;"));
  std::string text;
  target->GetParameterString(&text, nullptr);
  EXPECT_NE(text.find("SUBTYPE=VCD;NTSC=TRUE;"), std::string::npos) << text;
  EXPECT_NE(text.find("RENDER=SMART;"), std::string::npos) << text;
  // The whole text is upper case, values included, which is why the description below comes back
  // as A and B.
  EXPECT_EQ(text, ZtUpper(text));
  ASSERT_TRUE(ZteeSetTargetParameters(target, text.c_str()));
  EXPECT_EQ(target->m_mpegInfo.nSubtype, 1u);
  EXPECT_EQ(target->GetVideoFormat()->biHeight, 240);
  // The rate has passed through decimal text, so a small tolerance replaces the exact comparison
  // used for directly set rates.
  EXPECT_NEAR(target->GetFrameRate(), 29.97, 1e-6);

  // A raw semicolon would end the value early, so separators inside a value are written as
  // bracketed words.
  target->m_strProfileDesc = ZtEscapeParameterValue("a;b|c");
  // With the stored text emptied, the description found below must come from the field just set.
  target->m_strParameters.clear();
  target->GetParameterString(&text, nullptr);
  EXPECT_NE(text.find("PROFILE_DESC=A[SEMICOLON]B[OR]C;"), std::string::npos) << text;
  std::string key;
  // Given a key, the call returns a pointer to that key's value alone; the key may be lower case.
  EXPECT_EQ(*target->GetParameterString(&key, "subtype"), "VCD");
}

TEST(ExportVocabulary, HexBlocksAndSampleRates) {
  EXPECT_EQ(HexEncodeBytes("\x01\xAB\xff", 3), "01ABFF");
  EXPECT_EQ(HexDecodeText("4142"), "AB");
  // A last digit without a partner is dropped.
  EXPECT_EQ(HexDecodeText("414"), "A");
  // Text ends at the first zero byte, so the 42 is never reached.
  EXPECT_EQ(HexDecodeText("41004200"), "A");
  // The block is read in pairs: zz, 41, -1 and " 1". A pair with any character that is no hex
  // digit becomes 0 and still takes up its byte, so a sign or space is not read as part of a
  // number.
  EXPECT_EQ(HexDecodeBlock("zz41-1 1"), (std::vector<BYTE>{0, 0x41, 0, 0}));
  // A rate on the list stays, others go up to the next one, and anything above 48000 comes down to
  // 48000. For example 11026 skips to 22050 and 32001 to 44100.
  const std::pair<DWORD, DWORD> rates[] = {{96000, 48000}, {44101, 48000}, {22051, 32000},
                                           {8001, 11025},  {7000, 8000},   {22050, 22050},
                                           {48000, 48000}, {32001, 44100}, {11026, 22050}};
  for (auto [in, out] : rates) EXPECT_EQ(RoundSampleRate(in), out) << in;
  EXPECT_TRUE(ZtIsTrueWord("TRUE"));
  EXPECT_FALSE(ZtIsTrueWord("ON"));
}

TEST_F(VocabularyTest, AviCompressorNamesAreHexText) {
  ASSERT_TRUE(ZteeSetTargetParameters(target, "type=avi;avi_video=4142;avi_audio=414;"));
  // The odd digit of 414 is lost on reading, so the text written back has 41.
  EXPECT_EQ(target->m_strVideoCompressor, "AB");
  EXPECT_EQ(target->m_strAudioCompressor, "A");
  std::string text;
  target->GetParameterString(&text, nullptr);
  EXPECT_NE(text.find("AVI_VIDEO=4142;AVI_AUDIO=41;"), std::string::npos) << text;
}

// The earlier form ends in four hex digits, the current one in the decimal number and the
// compressor's name: 0050 is 80, 0011 is 17. Reading converts known numbers, and writing uses the
// converted form.
TEST_F(VocabularyTest, AudioCompressorIdentifiersOfBothFormsAreReadAndTheCurrentOneWritten) {
  const std::string category = "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\";
  auto hex = [](const std::string& text) {
    std::string out;
    char pair[3];
    // Unsigned, so that a byte above 7F would still print as two digits and fit the
    // three-character buffer.
    for (unsigned char c : text) {
      std::snprintf(pair, sizeof pair, "%02X", c);
      out += pair;
    }
    return out;
  };
  struct Case {
    std::string stored, read;
  } cases[] = {
      {category + "80MPEG Layer-2", category + "80MPEG Layer-2"},
      {category + "0050", category + "80MPEG Layer-2"},  // the earlier form
      {category + "0011", category + "17IMA ADPCM"},
      {category + "00FF", category + "00FF"},  // no such compressor: kept as it is
  };
  for (const char* type : {"avi", "wav"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(type) + " " + c.stored);
      ASSERT_TRUE(ZteeSetTargetParameters(target, (std::string("type=") + type + ";avi_audio=" + hex(c.stored) + ";").c_str()));
      EXPECT_EQ(target->m_strAudioCompressor, c.read);
      std::string text;
      target->GetParameterString(&text, nullptr);
      EXPECT_NE(text.find("AVI_AUDIO=" + hex(c.read) + ";"), std::string::npos) << text;
    }
  }
}

TEST_F(VocabularyTest, EmptyTargetHasNoLengthAndOptionsConfigureIt) {
  EXPECT_LE(target->ComputeRange(), 0);
  EXPECT_EQ(target->GetDuration(), 0.0);
  EXPECT_EQ(target->GetEndTime(), 0.0);
  // No output type has been set yet, and the refused configuration below must leave it at -1.
  EXPECT_EQ(ZteeGetTargetOutputType(target), -1);
  // Without a track there is nothing to set up: no dialog opens.
  EXPECT_FALSE(ZteeConfigureTarget(nullptr, target, "type=mpeg;subtype=mpeg1"));
  EXPECT_EQ(ZteeGetTargetOutputType(target), -1);
}

}  // namespace
