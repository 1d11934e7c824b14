/*
 * These tests cover the scans that run before packing, and the temporary files behind them. A scan
 * walks an elementary stream and writes one index record per access unit; the tests read the
 * records back and compare their lengths, offsets and times with positions found directly in the
 * stream. Since the records carry no file offset, a running sum of their lengths locates each
 * unit. The last tests point TMPDIR at a folder of their own and must put the old value back
 * before they check anything.
 */
#include "mpeg_fixtures.h"

#include <mpeg/Mux.h>

#include <dirent.h>

using namespace mpegtest;

namespace {

// A clock is split into a 33-bit count of 90 kHz steps, whose top bit is held apart, and a
// remainder of 0 to 299 ticks. The value used is just past 2^32 steps, so it sets the top bit and
// leaves 5 in the base and 7 in the extension.
TEST(MuxClock, ConvertsThe33rdBitAndTheExtension) {
  const double ticks = (4294967296.0 + 5) * 300 + 7;
  MuxClock c;
  MuxClock::FromTicks(ticks, c, true);
  EXPECT_EQ(1u, c.bit33);
  EXPECT_EQ(5u, c.base);
  EXPECT_EQ(7u, c.extension);
  EXPECT_EQ(0u, c.negative);
  EXPECT_DOUBLE_EQ(ticks, MuxClock::ToTicks(c));
  // Without the extension the clock keeps whole 90 kHz steps only, and the 7 ticks are dropped.
  MuxClock::FromTicks(ticks, c, false);
  EXPECT_EQ(0u, c.extension);
  // The sign is a flag of its own; -900 ticks are three steps with negative set.
  MuxClock::FromTicks(-900, c, true);
  EXPECT_EQ(1u, c.negative);
  EXPECT_DOUBLE_EQ(-900, MuxClock::ToTicks(c));
}

// There are 75 sectors to a second and 4500 to a minute, and the second and third bytes also carry
// the top bit 0x80. Pack 56606 is 12 minutes, 34 seconds and 56 sectors, which gives 0x12, 0xB4
// and 0xD6.
TEST(MuxClock, SectorAddressesAreBcdMinutesSecondsSectors) {
  struct {
    DWORD pack;
    BYTE bytes[3];
  } cases[] = {{0, {0x00, 0x80, 0x80}}, {74, {0x00, 0x80, 0xF4}}, {75, {0x00, 0x81, 0x80}},
               {4500 * 12 + 75 * 34 + 56, {0x12, 0xB4, 0xD6}}};
  for (auto& c : cases) {
    BYTE out[3];
    ZtMpegMux::SectorAddress(c.pack, out);
    EXPECT_EQ(0, std::memcmp(out, c.bytes, 3)) << c.pack;
  }
}

TEST(MuxRecords, IndexRecordsHaveTheirFileSizes) {
  const std::string path = Path("records.idx");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // The struct is later compared as raw memory, padding included, so both copies start from an
  // empty initialiser.
  MuxVideoAccessUnit v{};
  v.length = 1234;
  v.type = 2;
  v.flags = 3;
  v.scanOffset = 40;
  v.headerBytes = 20;
  v.gopTimeOffset = 99;
  MuxClock::FromTicks(27000000.0 * 3 + 17, v.pts, true);
  MuxAudioAccessUnit a{};
  a.length = 672;
  // 9e8 is a multiple of 300, so nothing is lost by leaving out the extension.
  MuxClock::FromTicks(9e8, a.pts, false);
  ASSERT_TRUE(WriteVideoAccessUnit(f, v));
  ASSERT_TRUE(WriteAudioAccessUnit(f, a));
  std::fclose(f);
  EXPECT_EQ(48u + 20u, ReadFile(path).size());
  f = std::fopen(path.c_str(), "rb");
  MuxVideoAccessUnit v2{};
  MuxAudioAccessUnit a2{};
  ASSERT_TRUE(ReadVideoAccessUnit(f, v2));
  ASSERT_TRUE(ReadAudioAccessUnit(f, a2));
  // A read at the end of the file must return false, because the loops over an index stop on it.
  // It must also leave a2 as it was, since its fields are checked afterwards.
  EXPECT_FALSE(ReadAudioAccessUnit(f, a2));
  std::fclose(f);
  EXPECT_EQ(0, std::memcmp(&v, &v2, sizeof v));
  EXPECT_EQ(a.length, a2.length);
  EXPECT_DOUBLE_EQ(9e8, MuxClock::ToTicks(a2.pts));
}

// A file that cannot be opened gives an empty vector, which the callers notice as a wrong number
// of records.
std::vector<MuxVideoAccessUnit> ReadVideoIndex(const std::string& path) {
  std::vector<MuxVideoAccessUnit> units;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  MuxVideoAccessUnit u;
  while (f && ReadVideoAccessUnit(f, u)) units.push_back(u);
  if (f) std::fclose(f);
  return units;
}

TEST(MuxScan, VideoRecordsCoverTheWholeStreamInDecodingOrder) {
  const std::string video = VideoFixture(1);
  const Bytes es = ReadFile(video);
  // The same stream without its end code: its last picture still gets a record.
  const std::string open = Path("scan_noend.m2v");
  WriteFile(open, Bytes(es.begin(), es.end() - 4));
  for (const std::string& path : {video, open}) {
    ZtMpegMux mux(nullptr);
    MuxVideoInfo info;
    double startPts = 0;
    LONGLONG units = 0;
    const std::string index = Path("scan.idx");
    ASSERT_TRUE(mux.ScanVideo(path.c_str(), index.c_str(), info, startPts, units,
                              static_cast<double>(es.size())));
    const auto records = ReadVideoIndex(index);
    const std::vector<size_t> pictures = PictureStarts(es);
    ASSERT_EQ(pictures.size(), records.size()) << path;
    EXPECT_EQ(pictures.size(), info.pictures);
    EXPECT_EQ(720u, info.horizontalSize);
    EXPECT_EQ(576u, info.verticalSize);
    EXPECT_EQ(3u, info.frameRateCode);
    // 12 bytes of sequence header and 10 of sequence extension, start codes included.
    EXPECT_EQ(22u, info.sequenceHeaderLength) << "sequence header and its extension";
    size_t total = 0;
    for (size_t k = 0; k < records.size(); ++k) {
      const MuxVideoAccessUnit& r = records[k];
      // total is the start of record k, so this holds only if the records follow each other
      // without gap or overlap. With headerBytes 30, the picture start code begins 30 bytes into
      // the record.
      EXPECT_EQ(es[total + r.headerBytes + 3], 0x00) << "picture start code inside record " << k;
      EXPECT_EQ((es[total + r.headerBytes + 5] >> 3) & 7, r.type);
      // Records lie in file order, which is decoding order, so the DTS grows by 1080000 ticks per
      // record whatever the picture type.
      EXPECT_DOUBLE_EQ(k * 27000000.0 / 25, MuxClock::ToTicks(r.dts));
      if (r.flags & 2) { EXPECT_EQ(1, r.type); }
      total += r.length;
    }
    // The end code belongs to the last record where there is one; without it the sum is four bytes
    // less.
    EXPECT_EQ(path == video ? es.size() : es.size() - 4, total);
    // The first picture is shown one picture period, 1080000 ticks, after decoding starts, which
    // leaves room for reordered B pictures.
    EXPECT_DOUBLE_EQ(27000000.0 / 25, startPts) << "first displayed picture";
    EXPECT_EQ(1u, records[0].flags & 1) << "the first unit holds the first sequence header";
    EXPECT_EQ(0, records[0].headerBytes ? 0 : 1) << "and starts with it";
  }
}

TEST(MuxScan, SvcdScanInformationGoesBeforeTheFirstSlice) {
  const std::string video = VideoFixture(2);
  const Bytes es = ReadFile(video);
  ZtMpegMux mux(nullptr);
  // The type and the scan information switch have to be set before the scan, as they change the
  // lengths it records.
  mux.SetMuxType(kMuxSvcd);
  mux.SetScanInformation(true);
  MuxVideoInfo info;
  double startPts = 0;
  LONGLONG units = 0;
  const std::string index = Path("scan_svcd.idx");
  ASSERT_TRUE(mux.ScanVideo(video.c_str(), index.c_str(), info, startPts, units,
                            static_cast<double>(es.size())));
  size_t offset = 0, inserted = 0;
  for (const MuxVideoAccessUnit& r : ReadVideoIndex(index)) {
    if (r.type == 1) {
      ASSERT_GT(r.scanOffset, r.headerBytes);
      const size_t at = offset + r.scanOffset;
      EXPECT_EQ(0, std::memcmp(&es[at], "\x00\x00\x01", 3));
      EXPECT_EQ(0x01, es[at + 3]) << "first slice";
      // The recorded length includes the 18 bytes still to be inserted, but the source does not
      // hold them. A length of 10018 moves the source offset by 10000.
      offset += r.length - 18;
      ++inserted;
    } else {
      EXPECT_EQ(0, r.scanOffset);
      offset += r.length;
    }
  }
  EXPECT_EQ(es.size(), offset);
  EXPECT_EQ(info.picturesOfType[0], inserted);
}

TEST(MuxScan, AudioResynchronisesAfterGarbage) {
  const Bytes a = ReadFile(AudioFixture(48000));
  const std::vector<size_t> frames = AudioFrames(a);
  ASSERT_GT(frames.size(), 10u);
  // Garbage between frames 3 and 4 and a stream that begins unsynchronised.
  Bytes bad(a.begin(), a.begin() + static_cast<long>(frames[4]));
  // 0xFF 0xE7 begins with eleven set bits and so comes close to a frame sync, which the scan must
  // not take for a frame.
  bad.insert(bad.end(), {0x12, 0xFF, 0xE7, 0x00, 0x3C});
  bad.insert(bad.end(), a.begin() + static_cast<long>(frames[4]), a.end());
  const std::string path = Path("audio_resync.mp2");
  WriteFile(path, bad);
  ZtMpegMux mux(nullptr);
  MuxAudioInfo info;
  double startPts = 1000;
  LONGLONG units = 0;
  ASSERT_TRUE(mux.ScanAudio(path.c_str(), Path("audio.idx").c_str(), info, startPts, units,
                            static_cast<double>(bad.size())));
  EXPECT_EQ(static_cast<LONGLONG>(frames.size()), units);
  EXPECT_EQ(2u, info.layer);
  EXPECT_EQ(1u, info.frequencyIndex);
  // A Layer II frame has 144 * bit rate / sample rate bytes: 144 * 224000 / 48000 = 672.
  EXPECT_EQ(672u, info.lengthUnpadded);

  WriteFile(path, Bytes(4000, 0x00));
  // Finding no frame is not an error for the scan itself; it returns TRUE with zero units.
  ASSERT_TRUE(mux.ScanAudio(path.c_str(), Path("audio.idx").c_str(), info, startPts, units, 4000));
  EXPECT_EQ(0, units) << "no sync word: no frames";
}

TEST(MuxScan, AudioFramesAreTimedAndSizedByTheirOwnHeaders) {
  // One second at 128 kbit/s, then one at 384, then at 64: the frames differ
  // in length, each lasts 1152 samples at 48 kHz.
  Bytes joined;
  for (const char* rate : {"128k", "384k", "64k"}) {
    const Bytes part = ReadFile(mpegtest::Fixture(std::string("a48000_") + rate + ".mp2",
                                                  std::string("-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 1 "
                                                              "-c:a mp2 -b:a ") + rate + " -f mp2"));
    joined.insert(joined.end(), part.begin(), part.end());
  }
  const std::vector<size_t> frames = AudioFrames(joined);
  ASSERT_GT(frames.size(), 120u);
  const std::string path = Path("audio_rates.mp2");
  WriteFile(path, joined);
  ZtMpegMux mux(nullptr);
  MuxAudioInfo info;
  const double startPts = 27000.0 * 600;  // on the 90 kHz grid the clocks keep
  double start = startPts;
  LONGLONG units = 0;
  // ScanVideo reports a start time through this argument, whereas here it is the time of the first
  // frame. The expected times are built from the separate constant.
  ASSERT_TRUE(mux.ScanAudio(path.c_str(), Path("audio_rates.idx").c_str(), info, start, units,
                            static_cast<double>(joined.size())));
  ASSERT_EQ(static_cast<LONGLONG>(frames.size()), units);
  std::FILE* f = std::fopen(Path("audio_rates.idx").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  MuxAudioAccessUnit unit{};
  for (size_t i = 0; i < frames.size() && ReadAudioAccessUnit(f, unit); ++i) {
    const size_t end = i + 1 < frames.size() ? frames[i + 1] : joined.size();
    // The length comes from the distance to the next frame: 384 bytes at 128 kbit/s, 1152 at 384
    // and 192 at 64.
    EXPECT_EQ(end - frames[i], unit.length) << "frame " << i;
    // 24 ms of 27 MHz ticks per frame, whatever its bit rate.
    EXPECT_NEAR(startPts + 648000.0 * static_cast<double>(i), MuxClock::ToTicks(unit.pts), 1.0) << "frame " << i;
  }
  std::fclose(f);
}

}  // namespace

namespace {

// Without a joblist the temporary index files go to TMPDIR; a link planted
// under one of their names must not be followed.
TEST(MuxTempFiles, APlantedLinkUnderATemporaryNameIsNotFollowed) {
  const std::string video = VideoFixture(0);
  const std::string dir = Path("planted");
  mkdir(dir.c_str(), 0700);
  // The file is never created here, so the links dangle, and its existence afterwards proves that
  // one was followed.
  const std::string victim = dir + "/victim";
  std::remove(victim.c_str());
  for (const char* name : {"tmp_vi", "tmp_ai"}) {
    // The name has to match the one the multiplexer builds from the process id; if that scheme
    // changes, this test passes without testing anything.
    const std::string link = dir + "/zt" + std::to_string(getpid()) + "_" + name;
    std::remove(link.c_str());
    ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
  }
  const char* old = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer from getenv.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", dir.c_str(), 1);
  ZtMpegMux mux(nullptr);
  const BOOL ok = mux.Run(video.c_str(), AudioFixture(44100).c_str(),
                          Path("planted.mpg").c_str(), kMuxMpeg1, FALSE);
  // An unset variable must become unset again, not empty. No fatal assertion stands between setenv
  // and this point, so the restore is always reached.
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_TRUE(ok);
  EXPECT_FALSE(Exists(victim)) << "an index file was written through the link";
}

}  // namespace

namespace {

// Without a joblist nobody removes temporary files later: a run leaves none.
TEST(MuxTempFiles, ARunWithoutAJoblistLeavesNoTemporaryFile) {
  const std::string video = VideoFixture(2);
  const std::string dir = Path("ownTemp");
  mkdir(dir.c_str(), 0700);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", dir.c_str(), 1);
  ZtMpegMux mux(nullptr);
  // The output goes outside the watched folder, so an entry found there afterwards is a leftover.
  const BOOL ok = mux.Run(video.c_str(), AudioFixture(44100).c_str(), Path("own.mpg").c_str(),
                          kMuxSvcd, FALSE);
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_TRUE(ok);
  std::string left;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') left += std::string(e->d_name) + " ";
    closedir(d);
  }
  EXPECT_EQ("", left);
}

}  // namespace
