// MPEG export through remote processors: how parts are shared out, what is
// fetched, and that neither a missing nor a never-ending processor breaks it.
#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <engine/ZtClip.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtNetStream.h>
#include <render/ZtDShowEditTarget.h>
#include <render/ZtMpegNetTarget.h>
#include <testsupport/video_format.h>

namespace {

namespace fs = std::filesystem;

// Serves `total` bytes in reads of at most `chunk` bytes.
class ChunkedStream : public ZtNetStream {
 public:
  ChunkedStream(size_t total, size_t chunk) : m_left(total), m_chunk(chunk) {}
  LONGLONG Seek(LONGLONG, int) override { return -1; }
  // Hands out the smallest of the request, the chunk and what is left, and returns 1 even at the
  // end. The end shows only as a count of zero: 200000 bytes in chunks of 1000 give 200 full
  // reads, then empty ones.
  int Read(void* buffer, DWORD bytes, DWORD* read) override {
    const size_t n = std::min({static_cast<size_t>(bytes), m_chunk, m_left});
    std::memset(buffer, 'x', n);
    m_left -= n;
    *read = static_cast<DWORD>(n);
    return 1;
  }
  // No size is on offer, so a reader has to go on until a read brings zero bytes.
  LONGLONG GetSize() override { return -1; }
  // The stream deletes itself, so it must be created with new and not touched after this call.
  void Release() override { delete this; }

 private:
  size_t m_left, m_chunk;
};

// A processor that does no work: it logs what it is told, and the tests read the log to see which
// parts it was given.
class FakeProcessor : public ZtNetProcessor {
 public:
  explicit FakeProcessor(std::string name) : m_name(std::move(name)) {}
  const char* GetName() override { return m_name.c_str(); }
  BOOL IsAvailable() override { return TRUE; }
  int Command(const char* command, const char* argument) override {
    commands += std::string(command) + (argument ? std::string(" ") + argument : "") + "\n";
    // The answer to this question follows the busy flag; any other command is accepted with 1.
    if (std::strcmp(command, "is run") == 0) return busy ? 1 : 0;
    return 1;
  }
  ZtNetStream* OpenStream(const char*) override { return new ChunkedStream(200000, 1000); }
  std::string m_name;
  std::string commands;
  bool busy = false;
};

class StoppableJob : public ZtJoblist {
 public:
  explicit StoppableJob(const std::string& temp) : ZtJoblist("Editor", nullptr, nullptr, temp.c_str()) {}
  // The count goes up before the comparison, so stopAfter = 5 gives four yes answers and a no from
  // the fifth on. The no is lasting, as the count does not go back.
  BOOL ShouldContinue() override { return ++asked < stopAfter ? TRUE : FALSE; }
  int asked = 0;
  int stopAfter = 1 << 30;
};

class NetTarget : public ::testing::Test {
 protected:
  // The folder is emptied for each test because it also serves as the joblist's temp folder, and a
  // test may check that nothing was left in it.
  void SetUp() override {
    ZteeInitialize();
    ZtInstallRenderTargets();
    dir = zt_test::ScratchRoot() + "/smart_net";
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  std::string dir;
};

// Writes a part list as text: R or C, the frame range, then @ and the processor's index in the
// given vector. A part that belongs to none of them gets no @, as the copied stretches show.
std::string Parts(const ZtSmartSegments& parts, const std::vector<FakeProcessor*>& processors) {
  std::ostringstream out;
  for (const ZtSmartSegment& p : parts) {
    out << (p.render ? "R" : "C") << p.start << "-" << p.end;
    for (size_t i = 0; i < processors.size(); ++i)
      if (p.processor == processors[i]) out << "@" << i;
    out << " ";
  }
  return out.str();
}

TEST_F(NetTarget, SharesPartsByWhatEachProcessorAlreadyHas) {
  StoppableJob job(dir);
  ZtMpegNetTarget net(&job);
  FakeProcessor a("a"), b("b");
  // Both cut points, 5400 and 18000, are multiples of 1800 frames, so the halves are uneven. In
  // the last case the first processor holds 18000 frames and the second 12000, which is why the
  // final 3600 go to the second.
  struct Case {
    const char* what;
    int processors;
    ZtSmartSegments segments;
    const char* expected;
  } cases[] = {
      {"one processor takes a 5000-frame stretch whole", 1, {ZtSmartSegment::Make(1, 0, 5000)}, "R0-5000@0 "},
      {"two processors split 10000 frames", 2, {ZtSmartSegment::Make(1, 0, 10000)}, "R0-5400@0 R5400-10000@1 "},
      {"two stretches of 3600 go one to each", 2,
       {ZtSmartSegment::Make(1, 0, 3600), ZtSmartSegment::Make(0, 3600, 4000),
        ZtSmartSegment::Make(1, 4000, 7600)},
       "R0-3600@0 C3600-4000 R4000-7600@1 "},
      // The first processor is charged 11 units for its part, not the 17 of
      // the whole stretch: the last stretch goes to the one with less work.
      {"each part charges its own length", 2,
       {ZtSmartSegment::Make(1, 0, 30000), ZtSmartSegment::Make(0, 30000, 30400),
        ZtSmartSegment::Make(1, 30400, 34000)},
       "R0-18000@0 R18000-30000@1 C30000-30400 R30400-34000@1 "},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target is shared by the cases, so its processor list is set anew; the part list below is
    // fresh for the same reason.
    net.m_processors = {&a};
    if (c.processors == 2) net.m_processors.push_back(&b);
    ZtSmartSegments parts;
    net.BuildPartList(c.segments, parts);
    EXPECT_EQ(Parts(parts, {&a, &b}), c.expected);
  }
}

TEST_F(NetTarget, FetchesAStreamToItsEndThroughShortReads) {
  StoppableJob job(dir);
  ZtMpegNetTarget net(&job);
  FakeProcessor a("a");
  net.m_processors = {&a};
  std::string local;
  ASSERT_TRUE(net.FetchRemoteFile("ztee://a//ztee_tmp/vidpart_0", &local));
  EXPECT_EQ(fs::file_size(local), 200000u);
}

class NetExport : public NetTarget {
 protected:
  static int Format(void*, BITMAPINFOHEADER* h) {
    *h = zt_test::Rgb24Format(32, 32);
    return 1;
  }
  // A failed ASSERT in here leaves this helper but not the test that called it.
  void Edit(ZtDShowEditTarget& target) {
    ASSERT_TRUE(target.SetParameters("type=mpeg;subtype=vcd;ntsc=no;render=full;"));
    ZtHandle track = ZteeAddTrack(&target, 1, 0);
    ZteeAddUserClip(track, ZteeRegisterUserClipClass(Format, nullptr, nullptr, nullptr, nullptr), 0, 4, nullptr);
  }
};

TEST_F(NetExport, WithoutProcessorsItFailsAtOnce) {
  StoppableJob job(dir);
  ZtDShowEditTarget target(&job);
  Edit(target);
  ZtMpegNetTarget net(&job);
  net.m_pParent = &target;
  // The job may go on for as long as it likes here, so the 0 comes from the empty processor list
  // and not from a cancel.
  EXPECT_EQ(net.RenderTo((dir + "/none.mpg").c_str()), 0);
  EXPECT_FALSE(target.GetRenderResult());
}

TEST_F(NetExport, AProcessorThatNeverFinishesGivesWayToACancel) {
  StoppableJob job(dir);
  ZtDShowEditTarget target(&job);
  Edit(target);
  FakeProcessor a("a");
  // With this flag the question "is run" is answered 1 for good, so waiting can end only through
  // the joblist, which says no at the fifth question.
  a.busy = true;
  ZtMpegNetTarget net(&job);
  net.m_pParent = &target;
  net.m_processors = {&a};
  job.stopAfter = 5;
  EXPECT_EQ(net.RenderTo((dir + "/never.mpg").c_str()), 0);
  EXPECT_FALSE(target.GetRenderResult());
  EXPECT_NE(a.commands.find("run\n"), std::string::npos) << a.commands;
  // The four-second edit goes out as one video part and one audio part over the same range; the
  // third field is 1 for video and 0 for audio.
  EXPECT_NE(a.commands.find(std::string("add part ") + "0.000000|4.000000|1|/ztee_tmp/vidpart_0"), std::string::npos) << a.commands;
  EXPECT_NE(a.commands.find(std::string("add part ") + "0.000000|4.000000|0|/ztee_tmp/audio_full"), std::string::npos) << a.commands;
  // Nothing was fetched once it was cancelled.
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
