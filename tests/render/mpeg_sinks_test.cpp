// The MPEG sinks: held field-order frames, the stream-type rules, rows of any
// width, open failures, the last partial audio frame, write errors and format
// checks; and the chain that hands them the target's settings.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtMpegFile.h>
#include <render/MpegSinks.h>
#include <render/ZtDShowEditTarget.h>
#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/video_format.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

namespace {

// Tests reuse these names within the scratch folder, so a later sink writes over the file of an
// earlier one.
std::string Temp(const char* name) { return zt_test::ScratchRoot() + "/" + name; }

// Gives -1 when the file cannot be examined, which keeps a missing file apart from an empty one.
// The joblist test relies on this to see that temporary files are gone.
long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

TEST(MpegVideoSink, EveryFrameIsCodedWithFieldOrderDetection) {
  // Detection needs two frames, so the sink has to hold the first one back. With a single frame no
  // partner ever comes, and Finish must still settle the field order and code the held frame; 2
  // and 5 cover the pair itself and the frames after it.
  for (int frames : {1, 2, 5}) {
    SCOPED_TRACE(frames);
    const std::string path = Temp("sink.m2v");
    // A file left by the previous round could otherwise satisfy the picture count.
    std::remove(path.c_str());
    CMpegVideoSink sink;
    // DVD PAL, interlaced, field order to be found from the first two frames.
    sink.SetParameters(path.c_str(), 720, 576, 4, 3, 6000000, 1, 4, 8, 0, 0, nullptr, nullptr, 1,
                       -1, 0, frames);
    sink.SetInputFormat(zt_test::Rgb24Format(720, 576));
    std::vector<BYTE> frame(720 * 576 * 3);
    for (int i = 0; i < frames; ++i) {
      // A row is 720 x 3 = 2160 bytes, so k / 2160 is the row number. Each row has one grey value,
      // and the whole picture moves on by 7 from frame to frame: row 10 is 10 in the first frame
      // and 17 in the second.
      for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<BYTE>((k / 2160 + i * 7) & 0xFF);
      ASSERT_TRUE(sink.EncodeSample(i * 400000, (i + 1) * 400000, frame.data(), static_cast<int>(frame.size())));
    }
    ASSERT_TRUE(sink.Finish());
    EXPECT_NE(sink.GetTopFirst(), -1);
    EXPECT_EQ(zt_test::CountPictures(path), frames);
  }
}

TEST(MpegVideoSink, FieldOrderComparesMatchingFieldLines) {
  // Width 4, four lines. The first frame's odd lines match the second
  // frame's even lines: the bottom field came first.
  const BYTE f0[16] = {10, 10, 10, 10, 50, 50, 50, 50, 10, 10, 10, 10, 50, 50, 50, 50};
  const BYTE f1[16] = {50, 50, 50, 50, 0, 0, 0, 0, 50, 50, 50, 50, 0, 0, 0, 0};
  // The first frame's odd lines (50) equal the second frame's even lines (50), a difference of 0,
  // while its even lines (10) differ from the second's odd lines (0) by 10. The closer pairing is
  // the bottom field's, so the result is 0.
  EXPECT_EQ(CMpegVideoSink::DetectTopFirst(f0, f1, 4, 4, 4), 0);
  // Against itself the frame differs by 40 in both pairings. A tie counts as top field first.
  EXPECT_EQ(CMpegVideoSink::DetectTopFirst(f0, f0, 4, 4, 4), 1);
  // Width 2 on lines 4 bytes apart: the bytes past the width are not
  // looked at.
  const BYTE g0[16] = {10, 10, 0, 0, 50, 50, 255, 255, 10, 10, 0, 0, 50, 50, 255, 255};
  const BYTE g1[16] = {50, 50, 255, 255, 0, 0, 0, 0, 50, 50, 255, 255, 0, 0, 0, 0};
  EXPECT_EQ(CMpegVideoSink::DetectTopFirst(g0, g1, 2, 4, 4), 0);
}

// The first sequence header of a video elementary stream, and the video
// format of its display extension (-1 without one).
struct SequenceHeader {
  // A width of 0 doubles as the sign that no header was read yet, and -1 marks a value the stream
  // did not carry. The expected values in the rules test are filled in by position, so the order
  // of these members matters.
  int width = 0, height = 0, aspect = 0, rateCode = 0, bitRateValue = 0, vbv = 0;
  int loadIntra = -1, firstIntra = -1, secondIntra = -1, videoFormat = -1, loadNonIntra = -1;
};

SequenceHeader ReadSequenceHeader(const std::string& path) {
  std::vector<BYTE> d;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    BYTE buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) d.insert(d.end(), buffer, buffer + n);
    std::fclose(f);
  }
  SequenceHeader h;
  size_t bit = 0;
  // Reads n bits, highest first, from the shared position and moves it on. Past the end it
  // supplies zeros, so a cut-off file gives wrong values rather than a read outside the buffer.
  auto get = [&](int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | (bit / 8 < d.size() ? (d[bit / 8] >> (7 - bit % 8)) & 1u : 0u);
    return static_cast<int>(v);
  };
  // Looks for the start code prefix 00 00 01 and acts on the byte after it. Adding 4 to i, instead
  // of subtracting from the size, keeps an empty or tiny file from wrapping the unsigned bound.
  for (size_t i = 0; i + 4 < d.size(); ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
    bit = (i + 4) * 8;
    // B3 is the sequence header. Its fields are read in stream order, and the reads whose results
    // are dropped still count, since each later field depends on the position they leave.
    if (d[i + 3] == 0xB3 && h.width == 0) {
      h.width = get(12), h.height = get(12), h.aspect = get(4), h.rateCode = get(4);
      h.bitRateValue = get(18);
      get(1);
      h.vbv = get(10);
      get(1);
      h.loadIntra = get(1);
      // A matrix is 64 bytes. Two are kept and the other 62 must be skipped, or the flag for the
      // non-intra matrix would be read from the middle of this one.
      if (h.loadIntra) {
        h.firstIntra = get(8), h.secondIntra = get(8);
        get(62 * 8);
      }
      h.loadNonIntra = get(1);
    } else if (d[i + 3] == 0xB5 && get(4) == 2 && h.videoFormat < 0) {
      // B5 starts an extension, and id 2 is the sequence display extension; the next three bits
      // are the video format. The id test has already consumed its four bits.
      h.videoFormat = get(3);
    } else if (d[i + 3] == 0x00) {
      // The first picture ends the search, so headers repeated later in the stream cannot change
      // the answer.
      break;
    }
  }
  return h;
}

TEST(MpegVideoSink, StreamTypeRulesSetSizeRateAndAspect) {
  // Settings as given, then what the sequence header carries: bit rates in
  // 400 bit/s, the aspect code one above the encoder's aspect value.
  struct Case {
    // VCD, SVCD and DVD replace the given size: 640x480 for VCD is coded as 352x240 at 1150000
    // bit/s, which is 2875 units of 400. SVCD comes to 6500 x 400 = 2600000, whatever was asked.
    // 104857200 is 262143 units, the largest value 18 bits hold, and MPEG-1 falls back to 2875
    // there. Video format 1 is PAL and 2 is NTSC.
    const char* name;
    int mux, rateCode, width, height, bitRate, aspect;
    SequenceHeader want;
  } cases[] = {
      {"VCD 29.97", 1, 4, 640, 480, 3000000, 3, {352, 240, 12, 4, 2875, 20}},
      {"SVCD 25", 3, 3, 720, 576, 3000000, 3, {480, 576, 2, 3, 6500, 112, 0, -1, -1, 1}},
      {"MPEG-2 24 keeps its size", 2, 2, 640, 480, 4000000, 3, {640, 480, 2, 2, 10000, 112, 0, -1, -1, 0}},
      // Bit rate 0: 720/352 x 576/240 x 1150000 = 5645454, rounded down to
      // 5645200, coded as 5645 kbit/s.
      {"DVD 25 rate from size", 4, 3, 352, 288, 0, 3, {720, 576, 2, 3, 14113, 112, 0, -1, -1, 1}},
      {"DVD 29.97", 4, 4, 352, 288, 6000000, 3, {720, 480, 2, 4, 15000, 112, 0, -1, -1, 2}},
      {"MPEG-1 rate out of range", 0, 4, 352, 240, 104857200, 5, {352, 240, 1, 4, 2875, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Temp("rules.m2v");
    CMpegVideoSink sink;
    sink.SetParameters(path.c_str(), c.width, c.height, c.mux, c.rateCode, c.bitRate, c.aspect,
                       c.mux == 0 || c.mux == 1 ? 0 : 4, c.mux == 0 || c.mux == 1 ? 0 : 8, 0, 1, nullptr,
                       nullptr, 0, -1, 0, 1);
    // The input has the size given in the row, not the size that is coded, so for VCD, SVCD and
    // DVD the sink must also scale. A flat grey picture is enough, because the header is all that
    // is examined.
    sink.SetInputFormat(zt_test::Rgb24Format(c.width, c.height));
    std::vector<BYTE> frame(static_cast<size_t>(c.width) * c.height * 3, 128);
    ASSERT_TRUE(sink.EncodeSample(0, 1, frame.data(), static_cast<int>(frame.size())));
    ASSERT_TRUE(sink.Finish());
    const SequenceHeader h = ReadSequenceHeader(path);
    EXPECT_EQ(h.width, c.want.width);
    EXPECT_EQ(h.height, c.want.height);
    EXPECT_EQ(h.aspect, c.want.aspect);
    EXPECT_EQ(h.rateCode, c.want.rateCode);
    EXPECT_EQ(h.bitRateValue, c.want.bitRateValue);
    EXPECT_EQ(h.vbv, c.want.vbv);
    EXPECT_EQ(h.loadIntra, 0);
    // The MPEG-1 rows expect -1, because such a stream has no display extension to take the format
    // from.
    EXPECT_EQ(h.videoFormat, c.want.videoFormat);
  }
  // A matrix given goes into the stream.
  BYTE intra[64];
  std::memset(intra, 20, sizeof(intra));
  // The first intra entry is 8 as the standard requires, and the rest are 20. Two different values
  // show that the matrix is written from its start and in order.
  intra[0] = 8;
  const std::string path = Temp("matrix.m2v");
  CMpegVideoSink sink;
  sink.SetParameters(path.c_str(), 720, 576, 4, 3, 6000000, 1, 4, 8, 0, 1, intra, nullptr, 0, -1, 0, 1);
  sink.SetInputFormat(zt_test::Rgb24Format(720, 576));
  std::vector<BYTE> frame(720 * 576 * 3, 128);
  ASSERT_TRUE(sink.EncodeSample(0, 1, frame.data(), static_cast<int>(frame.size())));
  ASSERT_TRUE(sink.Finish());
  const SequenceHeader h = ReadSequenceHeader(path);
  EXPECT_EQ(h.loadIntra, 1);
  EXPECT_EQ(h.firstIntra, 8);
  EXPECT_EQ(h.secondIntra, 20);
}

TEST(MpegVideoSink, RowsOfAnyWidthAreReadAsTheEditorLaysThemOut) {
  // Rows of width x 3 bytes with no padding, as the video editor delivers
  // them; 322 x 3 is not a multiple of 4.
  const std::string dir = Temp("");
  // The rows are 960, 963, 966 and 969 bytes long, and only the first is a multiple of 4. A reader
  // that rounded 966 up to 968 would slip two bytes further on each row and shear the picture.
  for (int width : {320, 321, 322, 323}) {
    SCOPED_TRACE(width);
    const int height = 240;
    const std::string path = dir + "rows.m1v", source = dir + "rows.rgb";
    std::vector<BYTE> frame(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Blue rises from left to right, green from row to row, and red forms squares of 40
        // pixels. Any sideways slip of the rows therefore changes the picture and lowers the
        // measured quality.
        BYTE* p = &frame[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = static_cast<BYTE>(x * 255 / width), p[1] = static_cast<BYTE>(y), p[2] = static_cast<BYTE>((x / 40 + y / 40) % 2 * 200);
      }
    // The same picture top-down for ffmpeg.
    if (FILE* f = std::fopen(source.c_str(), "wb")) {
      // The frame is stored bottom row first with blue, green, red in each pixel. ffmpeg expects
      // the top row first and red, green, blue, so both orders are turned round here.
      for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
          const BYTE* p = &frame[(static_cast<size_t>(y) * width + x) * 3];
          const BYTE rgb[3] = {p[2], p[1], p[0]};
          std::fwrite(rgb, 1, 3, f);
        }
      std::fclose(f);
    }
    CMpegVideoSink sink;
    sink.SetParameters(path.c_str(), width, height, 0, 3, 3000000, 0, 0, 0, 0, 1, nullptr, nullptr, 0, -1, 0, 1);
    sink.SetInputFormat(zt_test::Rgb24Format(width, height));
    // One byte short is refused, not read past.
    EXPECT_FALSE(sink.EncodeSample(0, 1, frame.data(), static_cast<int>(frame.size()) - 1));
    EXPECT_NE(sink.GetError().find("shorter"), std::string::npos) << sink.GetError();
    // The same sink takes the full frame after refusing the short one, so that refusal does not
    // put it in a failed state.
    ASSERT_TRUE(sink.EncodeSample(0, 1, frame.data(), static_cast<int>(frame.size())));
    ASSERT_TRUE(sink.Finish());
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // ffmpeg decodes the coded file and compares it with the source, converted to yuv420p first so
    // that the colour reduction of the coding is not counted as an error. The result is printed at
    // info level on the error stream.
    const std::string out = zt_test::RunProgram({"ffmpeg", "-v", "info", "-threads", "1", "-i", path, "-f", "rawvideo",
                                                 "-pix_fmt", "rgb24", "-s", size, "-i", source, "-lavfi",
                                                 "[1:v]format=yuv420p[s];[0:v][s]psnr", "-f", "null", "-"})
                                .err;
    const size_t at = out.find("PSNR y:");
    ASSERT_NE(at, std::string::npos) << out;
    // "PSNR y:" is 7 characters long, so the number begins at offset 7. The luma must reach 35 dB.
    EXPECT_GE(std::atof(out.c_str() + at + 7), 35.0) << out.substr(at, 60);
  }
}

TEST(MpegVideoSink, AnEncoderThatCannotOpenRefusesFrames) {
  CMpegVideoSink sink;
  sink.SetParameters("/nonexistent/folder/x.m1v", 352, 240, 0, 4, 1150000, 0, 4, 8, 0, 0, nullptr,
                     nullptr, 0, -1, 0, 2);
  sink.SetInputFormat(zt_test::Rgb24Format(352, 240));
  std::vector<BYTE> frame(352 * 240 * 3);
  // The failed open shows up when the first frame arrives. It lasts: the second frame is refused
  // as well, the error text is still there after that, and Finish fails too.
  EXPECT_FALSE(sink.EncodeSample(0, 1, frame.data(), static_cast<int>(frame.size())));
  EXPECT_FALSE(sink.EncodeSample(1, 2, frame.data(), static_cast<int>(frame.size())));
  EXPECT_NE(sink.GetError().find("cannot open"), std::string::npos) << sink.GetError();
  EXPECT_FALSE(sink.Finish());
}

// ---- The chain that hangs the sinks on the editors ---------------------------

class LogJob : public ZtJoblist {
 public:
  // Passes its own address as the user pointer, which the static Event turns back into the object
  // in order to store texts.
  explicit LogJob(const std::string& temp) : ZtJoblist("Editor", &LogJob::Event, this, temp.c_str()) {}
  static int Event(void* user, const char*, int code, const char* text, int*) {
    // Codes ending in 1 are kept as log lines, and code 40 as the name of a deleted file. Other
    // codes, and events without a text, are dropped.
    if (text != nullptr && code % 10 == 1) static_cast<LogJob*>(user)->logs.push_back(text);
    if (text != nullptr && code == 40) static_cast<LogJob*>(user)->deleted.push_back(text);
    return 0;
  }
  std::vector<std::string> logs, deleted;
};

// A user clip whose 352 x 288 picture is a grey square moving with time.
struct MovingClip {
  static int Format(void*, BITMAPINFOHEADER* f) {
    *f = zt_test::Rgb24Format(352, 288);
    return 1;
  }
  static int GetFrame(void*, double t, void** frame) {
    // The caller receives a pointer into this buffer, so it has to outlive the call. The next
    // frame on the same thread overwrites it, while another thread has its own.
    static thread_local std::vector<BYTE> pixels(352 * 288 * 3);
    // The square moves 200 pixels a second: at 0.5 s its left edge is at x = 100.
    const int at = static_cast<int>(t * 200);
    for (int y = 0; y < 288; ++y)
      for (int x = 0; x < 352; ++x)
        std::memset(&pixels[(static_cast<size_t>(y) * 352 + x) * 3],
                    x >= at && x < at + 64 && y >= 100 && y < 164 ? 200 : (x + y) & 0x3F, 3);
    *frame = pixels.data();
    return 1;
  }
  static int Nothing(void*) { return 1; }
};

class MpegChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ZteeInitialize();
    ZtInstallRenderTargets();
  }
  void TearDown() override {
    ZteeUninitialize();
    // Takes back the factory that SetUp installed, so tests outside this fixture do not get these
    // targets.
    ZtSetTargetFactory(nullptr);
  }
};

TEST_F(MpegChain, AnInterlacedMpeg1OrVcdMovieIsCodedProgressiveAndTheLogSaysSo) {
  const ZtHandle hClass = ZteeRegisterUserClipClass(MovingClip::Format, MovingClip::Format, MovingClip::GetFrame,
                                                    MovingClip::Nothing, MovingClip::Nothing);
  for (const char* subtype : {"mpeg1", "vcd"}) {
    SCOPED_TRACE(subtype);
    LogJob job(Temp(""));
    ZtDShowEditTarget target(&job);
    ASSERT_TRUE(target.SetParameters((std::string("type=mpeg;subtype=") + subtype +
                                      ";width=352;height=288;framerate=25;ntsc=no;").c_str()));
    ASSERT_NE(ZteeAddUserClip(ZteeAddTrack(&target, 1, 0), hClass, 0.0, 1.0, nullptr), nullptr);
    // The interlace settings are written after SetParameters, directly on the target, so parsing
    // the text cannot reset them before rendering.
    target.m_bInterlaced = 1;
    target.m_nTopFirst = 1;
    const std::string path = Temp("interlaced.m1v");
    ASSERT_TRUE(target.RenderPiece(0, 0.6, path.c_str(), nullptr, FALSE));
    // MPEG-1 video as ffprobe reads it (MPEG-2 extensions would make it
    // mpeg2video), every picture decoding.
    EXPECT_EQ(zt_test::Ffprobe(path, "v", "stream=codec_name").out, "mpeg1video\n");
    // -xerror makes ffmpeg stop with a failure at the first error, and the error output must also
    // be empty, so a damaged picture cannot pass unnoticed.
    const auto decoded = zt_test::RunProgram({"ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_TRUE(decoded.Ok() && decoded.err.empty()) << decoded.err;
    EXPECT_NE(std::find(job.logs.begin(), job.logs.end(),
                        "MPEG-1 has no interlaced coding: the pictures are coded progressive"),
              job.logs.end())
        << ::testing::PrintToString(job.logs);
  }
}

TEST_F(MpegChain, TheEncoderGetsTheTargetsMatricesAndQualityAndTheLogSaysHow) {
  BYTE custom[64];
  std::memset(custom, 20, sizeof(custom));
  custom[0] = 8;
  struct Case {
    const char* name;
    bool intra, nonIntra;
    int vbr, deinterlace, interlaced, topFirst;
    // The log lines expected, in order. The number after "interlace =" is the field order and not
    // the interlace switch: with interlacing on, topFirst 0 logs 0. The default row is not
    // interlaced and expects no such line.
    std::vector<std::string> logs;
  } cases[] = {
      {"defaults", false, false, 0, 0, 0, -1, {"encoding = CBR, Deinterlace= OFF "}},
      {"intra", true, false, 1, 1, 1, 1,
       {"non standard intra quanta matrix", "encoding = VBR, Deinterlace= ON ", " interlace = 1"}},
      {"non-intra", false, true, 0, 0, 1, 0,
       {"non standard inter quanta matrix", "encoding = CBR, Deinterlace= OFF ", " interlace = 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogJob job(Temp(""));
    ZtDShowEditTarget target(&job);
    ASSERT_TRUE(target.SetParameters("type=mpeg;subtype=dvd;ntsc=no;"));
    // The defaults must go in before a row puts its own matrix over one of them. The other then
    // stays standard and is not written to the stream, so its load flag reads 0.
    ZtMpegFile::SetDefaultMatrices(&target.m_mpegInfo);
    if (c.intra) std::memcpy(target.m_mpegInfo.intraMatrix, custom, 64);
    if (c.nonIntra) std::memset(target.m_mpegInfo.nonIntraMatrix, 20, 64);
    target.m_mpegInfo.bVbr = static_cast<DWORD>(c.vbr);
    target.m_bDeinterlace = c.deinterlace;
    target.m_bInterlaced = c.interlaced;
    target.m_nTopFirst = c.topFirst;
    const std::string path = Temp("chain.m2v");
    ASSERT_TRUE(target.RenderPiece(0, 0.2, path.c_str(), nullptr, FALSE));
    std::vector<std::string> logs;
    // The job logs other things as well. Keeping just the lines on matrix, encoding and
    // interlacing lets the rest change without breaking the comparison.
    for (const std::string& line : job.logs)
      if (line.find("matrix") != std::string::npos || line.find("encoding") != std::string::npos ||
          line.find("interlace") != std::string::npos)
        logs.push_back(line);
    EXPECT_EQ(logs, c.logs);
    const SequenceHeader h = ReadSequenceHeader(path);
    EXPECT_EQ(h.loadIntra, c.intra ? 1 : 0);
    EXPECT_EQ(h.loadNonIntra, c.nonIntra ? 1 : 0);
    if (c.intra) {
      EXPECT_EQ(h.secondIntra, 20);
    }
  }
  // Each quality level codes moving pictures its own way.
  std::vector<std::string> streams;
  const ZtHandle hClass = ZteeRegisterUserClipClass(MovingClip::Format, MovingClip::Format, MovingClip::GetFrame,
                                                    MovingClip::Nothing, MovingClip::Nothing);
  for (int quality : {0, 1, 2}) {
    const ZtHandle hJoblist = ZteeCreateJoblist("Editor", nullptr, nullptr, nullptr);
    // The cast relies on the factory installed in SetUp, which makes the engine create this type
    // of target.
    auto* target = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(hJoblist, 3));
    ASSERT_TRUE(ZteeSetTargetParameters(target, "type=mpeg;subtype=vcd;ntsc=no;"));
    ASSERT_NE(ZteeAddUserClip(ZteeAddTrack(target, 1, 0), hClass, 0.0, 1.0, nullptr), nullptr);
    target->m_nMpegQuality = quality;
    const std::string path = Temp("quality.m1v");
    ASSERT_TRUE(target->RenderPiece(0, 0.6, path.c_str(), nullptr, FALSE));
    std::ifstream f(path, std::ios::binary);
    streams.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    // The next round writes to the same path, so the bytes are kept in memory. The lower bound
    // rules out near-empty files that would differ for trivial reasons.
    EXPECT_GT(streams.back().size(), 1000u);
  }
  EXPECT_TRUE(streams[0] != streams[1] && streams[1] != streams[2] && streams[0] != streams[2]);
}

TEST_F(MpegChain, TheElementaryStreamsAreTemporaryFilesOfTheJoblist) {
  const std::string temp = Temp("chain-temp"), out = Temp("chain-out");
  // Both folders start empty. A file left in the output folder by an earlier run would spoil the
  // listing at the end.
  for (const std::string& d : {temp, out}) {
    zt_test::RemoveTree(d);
    ::mkdir(d.c_str(), 0755);
  }
  LogJob job(temp);
  ZtDShowEditTarget target(&job);
  ASSERT_TRUE(target.SetParameters("type=mpeg;subtype=vcd;ntsc=no;render=full;"));
  const ZtHandle hClass = ZteeRegisterUserClipClass(MovingClip::Format, MovingClip::Format, MovingClip::GetFrame,
                                                    MovingClip::Nothing, MovingClip::Nothing);
  ASSERT_NE(ZteeAddUserClip(ZteeAddTrack(&target, 1, 0), hClass, 0.0, 0.2, nullptr), nullptr);
  const std::string movie = out + "/movie.mpg";
  ASSERT_TRUE(target.OpenOutput(movie.c_str()));
  ASSERT_TRUE(target.Render());
  ASSERT_TRUE(target.GetRenderResult());
  EXPECT_GT(FileSize(movie), 0);
  // The stream files are deleted by now, so these byte counts are what shows that video and audio
  // were really written.
  EXPECT_GT(target.m_llVideoStreamBytes, 0);
  EXPECT_GT(target.m_llAudioStreamBytes, 0);
  // Each in the run's own folder inside the temporary folder.
  const std::string run = temp + "/zt-run-" + std::to_string(getpid()) + "-";
  for (const char* name : {"/dsVideo", "/dsAudio"})
    EXPECT_EQ(std::count_if(job.deleted.begin(), job.deleted.end(),
                            [&](const std::string& f) {
                              // A name must be the run prefix, six further characters and then the
                              // stream's name, such as "zt-run-123-" + "AbCdEf" + "/dsVideo". The
                              // exact length rules out deeper folders and longer names.
                              return f.rfind(run, 0) == 0 && f.size() == run.size() + 6 + std::strlen(name) &&
                                     f.compare(f.size() - std::strlen(name), std::string::npos, name) == 0;
                            }),
              1)
        << ::testing::PrintToString(job.deleted);
  // The event alone is not proof, so each file reported as deleted is also looked up on disk.
  for (const std::string& f : job.deleted) EXPECT_EQ(FileSize(f), -1) << f;
  // Nothing but the movie is left beside it.
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator(out)) names += entry.path().filename().string() + "\n";
  EXPECT_EQ(names, "movie.mpg\n");
}

// Describes 16-bit PCM, where one sample for each of the channels takes channels x 2 bytes. The
// average byte rate is left at 0.
WAVEFORMATEX Pcm(int channels, int rate) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = static_cast<WORD>(channels);
  w.nSamplesPerSec = static_cast<DWORD>(rate);
  w.wBitsPerSample = 16;
  w.nBlockAlign = static_cast<WORD>(channels * 2);
  return w;
}

TEST(MpegAudioSink, TheLastPartialFrameIsPaddedAndErrorsAreReported) {
  // 48 kHz stereo, 224 kbit/s (index 11), layer II: 672 bytes a frame.
  const std::string path = Temp("sink.mp2");
  CMpegAudioSink sink;
  // Index 11 is the bit rate, 1 stands for 48 kHz and 2 is the number of channels. The input
  // format must agree with the last two, as the mismatch rows below show.
  sink.SetParameters(path.c_str(), 11, 0, 1, 2);
  sink.SetInputFormat(Pcm(2, 48000));
  // 2604 values are 1302 stereo samples. A layer II frame holds 1152, so 150 are left over and
  // must be padded to a second frame. A frame is 144 x 224000 / 48000 = 672 bytes.
  std::vector<short> pcm(2 * 1152 + 300, 1000);
  ASSERT_TRUE(sink.EncodeSample(0, reinterpret_cast<BYTE*>(pcm.data()), static_cast<int>(pcm.size() * 2)));
  ASSERT_TRUE(sink.Finish());
  EXPECT_EQ(FileSize(path), 2 * 672);  // 1152 + 150 sample frames: two frames

  struct Case { const char* path; WAVEFORMATEX format; const char* error; };
  // /dev/full can be opened but refuses each write as if the disk were full, which separates a
  // write error from a failure to create the file.
  const Case cases[] = {
      {"/dev/full", Pcm(2, 48000), "cannot write"},
      {"/nonexistent/a.mp2", Pcm(2, 48000), "cannot create"},
      {path.c_str(), Pcm(1, 48000), "does not match"},
      {path.c_str(), Pcm(2, 44100), "does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CMpegAudioSink bad;
    bad.SetParameters(c.path, 11, 0, 1, 2);
    bad.SetInputFormat(c.format);
    std::vector<short> block(2 * 1152 * 8, 0);
    bool ok = bad.EncodeSample(0, reinterpret_cast<BYTE*>(block.data()), static_cast<int>(block.size() * 2));
    // Finish stands first so that it runs even after a failed EncodeSample. Buffered output may
    // report its write error there and not earlier, so a failure of either call counts.
    ok = bad.Finish() && ok;
    EXPECT_FALSE(ok);
    EXPECT_NE(bad.GetError().find(c.error), std::string::npos) << bad.GetError();
  }
}

}  // namespace
