/*
 * Exercises a target through the engine's exported calls and, where those do not reach, through
 * its members. The fixture makes a joblist whose callback records events, then a target that
 * belongs to it. Parameter texts go in and are checked as derived video and audio formats, as text
 * read back by key, and as settings copied to a second target. The later tests cover output files,
 * track editing, and the rollback when one of several instances refuses a lock.
 */
#include "model_fixture.h"

#include <testsupport/scratch.h>

#include <string>

namespace model_test {
namespace {

struct Events {
  std::vector<std::pair<int, std::string>> seen;
  // Static, so that it can be passed as a plain function pointer; the user pointer brings back the
  // collector. A null text is stored as an empty string, since std::string cannot be built from
  // null.
  static int Callback(void* pUser, const char*, int nCode, const char* pszText, int*) {
    static_cast<Events*>(pUser)->seen.emplace_back(nCode, pszText ? pszText : "");
    return 0;
  }
};

class TargetTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The joblist must exist before the target, which is created from it. The address of events
    // goes along as the callback's user pointer.
    joblist = ZteeCreateJoblist("Editor", Events::Callback, &events, "");
    target = static_cast<ZtTarget*>(ZteeCreateTarget(joblist, 3));
  }
  std::string Param(const char* pszKey) {
    std::string out;
    target->GetParameterString(&out, pszKey);
    return out;
  }
  Events events;
  ZtHandle joblist = nullptr;
  ZtTarget* target = nullptr;
};

TEST_F(TargetTest, DefaultParameterTexts) {
  EXPECT_EQ(Param(nullptr),
            "WIDTH=0;HEIGHT=0;COLOR=0;FRAMERATE=29.970000;BITRATE=0;SAMPLERATE=0;CHANNEL=0;");
  target->ResetParameters();
  // With the stored text emptied as well, the second result can only come from the values that the
  // reset put in place.
  target->m_strParameters.clear();
  EXPECT_EQ(Param(nullptr),
            "WIDTH=352;HEIGHT=240;COLOR=24;FRAMERATE=29.970000;BITRATE=1150000;SAMPLERATE=44100;"
            "CHANNEL=2;");
}

TEST_F(TargetTest, SetParametersDerivesTheFormats) {
  // The second spelling adds blanks, mixed case and an empty pair and drops the final separator,
  // yet must give the same formats.
  for (const char* text : {"width=640;height=480;framerate=25;samplerate=48000;",
                           "  Width = 640 ;; HEIGHT=480;framerate= 25;samplerate=48000  "}) {
    ASSERT_EQ(ZteeSetTargetParameters(target, text), 1) << text;
    const BITMAPINFOHEADER* v = target->GetVideoFormat();
    const WAVEFORMATEX* a = target->GetAudioFormat();
    EXPECT_EQ(v->biWidth, 640);
    EXPECT_EQ(v->biHeight, 480);
    EXPECT_EQ(v->biBitCount, 24);
    // 640 * 480 pixels at 3 bytes each make 921600.
    EXPECT_EQ(v->biSizeImage, 921600u);
    EXPECT_EQ(target->GetFrameRate(), 25.0);
    EXPECT_EQ(a->nSamplesPerSec, 48000u);
    EXPECT_EQ(a->nChannels, 2);
    EXPECT_EQ(a->nBlockAlign, 4);
    // Two channels of two bytes give a block of 4, and 48000 blocks a second give 192000 bytes.
    EXPECT_EQ(a->nAvgBytesPerSec, 192000u);
    // The text names no bit rate, so the default applies.
    EXPECT_EQ(target->GetBitRate(), 1150000);
    EXPECT_EQ(target->m_bFormatSet, 1);
  }
}

TEST_F(TargetTest, PictureSizesBeyondThirtyTwoBitsWrapInsteadOfOverflowing) {
  // Sizes come from parameter texts; the byte counts keep their 32 bits.
  ASSERT_EQ(ZteeSetTargetParameters(
                target, "width=100000;height=-100000;framerate=25;samplerate=48000;"),
            1);
  // The leading 3LL makes the product 64 bits wide: -30000000000. Reduced to 32 bits, that is
  // 64771072, which also fits an int, so both checks below expect the same number.
  const std::int64_t bytes = 3LL * -100000 * 100000;
  EXPECT_EQ(target->GetVideoFormat()->biSizeImage, static_cast<DWORD>(bytes));
  ZtTargetInst inst(target, nullptr);
  EXPECT_EQ(inst.GetFrameBytes(), static_cast<int>(static_cast<DWORD>(bytes)));
}

TEST_F(TargetTest, MissingRequiredKeyFails) {
  // The sample rate is missing. The call fails, but the values that were present are still
  // applied; only the format-set flag stays 0.
  EXPECT_EQ(ZteeSetTargetParameters(target, "width=320;height=200;framerate=10;color=8;bitrate=5;"), 0);
  EXPECT_EQ(target->GetVideoFormat()->biWidth, 320);
  EXPECT_EQ(target->GetVideoFormat()->biBitCount, 8);
  EXPECT_EQ(target->GetBitRate(), 5);
  EXPECT_EQ(target->m_bFormatSet, 0);
  EXPECT_EQ(ZteeSetTargetParameters(target, "height=200;framerate=10;samplerate=1;"), 0);
}

TEST_F(TargetTest, ParameterLookupsByKey) {
  ASSERT_EQ(ZteeSetTargetParameters(target, "width=352;height=240;framerate=29.97;samplerate=44100;"), 1);
  EXPECT_EQ(Param("framerate"), "29.970000");
  EXPECT_EQ(Param("rate"), "");
  EXPECT_EQ(Param("width"), "352");
  // CHANNEL was never set, so the lookup also finds defaults.
  EXPECT_EQ(Param("CHANNEL"), "2");
}

TEST_F(TargetTest, ConfigureKeepsTheFirstOptionList) {
  // Seeds a text so that the check below can show configuring discards it.
  target->m_strParameters = "X=1;";
  EXPECT_EQ(ZteeConfigureTarget(nullptr, target, "type=mpeg|avi;type=wmv"), 1);
  EXPECT_EQ(target->m_options["TYPE"], (ZtOptionList{"MPEG", "AVI"}));
  EXPECT_TRUE(target->m_strParameters.empty());
  ZtTarget* copy = static_cast<ZtTarget*>(ZteeCreateTarget(joblist, 3));
  ZteeSetTargetParameters(target, "width=2;height=2;framerate=5;samplerate=8000;");
  EXPECT_EQ(ZteeCopyTargetSettings(copy, target), 1);
  EXPECT_EQ(copy->m_options, target->m_options);
  EXPECT_EQ(copy->GetVideoFormat()->biWidth, 2);
  EXPECT_EQ(copy->GetFrameRate(), 5.0);
  // Options and formats are copied, but the map of parsed parameters is not.
  EXPECT_TRUE(copy->m_parameters.empty());
  EXPECT_EQ(ZteeConfigureTarget(nullptr, target, nullptr), 1);
  EXPECT_TRUE(target->m_options.empty());
}

TEST_F(TargetTest, OutputFile) {
  const std::string dir = zt_test::ScratchRoot();
  // The missing folder makes the open fail, which must raise exactly one event with a text and
  // leave no handle.
  EXPECT_EQ(ZteeOpenTargetOutput(target, (dir + "/no-such-folder/out.avi").c_str()), 0);
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0].first, ZtEventError);
  EXPECT_FALSE(events.seen[0].second.empty());
  EXPECT_EQ(target->m_hOutput, nullptr);
  const std::string path = dir + "/model-target-out.bin";
  EXPECT_EQ(ZteeOpenTargetOutput(target, path.c_str()), 1);
  std::string name;
  EXPECT_EQ(*target->GetOutputName(&name), path);
  target->CloseOutput();
  EXPECT_EQ(target->m_hOutput, nullptr);
  std::remove(path.c_str());
}

TEST_F(TargetTest, TracksEndTimeAndBrackets) {
  EXPECT_EQ(target->GetEndTime(), 0.0);
  ZtClip* a = static_cast<ZtClip*>(ZteeAddTrack(target, 1, 0));
  ZtClip* b = static_cast<ZtClip*>(ZteeAddTrack(target, 0, 0));
  a->m_dEnd = 9.0;
  EXPECT_EQ(target->GetEndTime(), 0.0);  // the last entry's end
  target->SetChanged(FALSE);
  // The changed flag was just cleared, so an empty begin/end pair alone must set it again.
  EXPECT_EQ(target->BeginClipEdit(0), 1);
  target->EndClipEdit(0, nullptr, 0);
  EXPECT_TRUE(target->IsChanged());
  // b is already in the target, so this moves it to the front. Were it listed twice, the count
  // after deleting a would be 2 instead of 1.
  EXPECT_EQ(target->InsertClip(b, 0), 1);
  EXPECT_EQ(target->GetClip(0), b);
  EXPECT_EQ(ZteeDeleteObject(a), 1);
  EXPECT_EQ(target->GetClipCount(), 1);
  EXPECT_EQ(ZteeGetTargetOutputType(target), 1);
  EXPECT_EQ(ZteeGetRenderResult(target), 0);
  EXPECT_EQ(ZteeBuildPreview(target, nullptr), 1);
}

// An instance that refuses the second lock: the first is rolled back.
class RefusingInst : public ZtTargetInst {
 public:
  RefusingInst(ZtTarget* p, bool bRefuse) : ZtTargetInst(p, nullptr), refuse(bRefuse) {}
  BOOL LockClips(int nKind) override {
    // Refuses before the base class is reached, so this instance has taken no lock that would need
    // undoing.
    if (refuse) return FALSE;
    return ZtTargetInst::LockClips(nKind);
  }
  BOOL UnlockClips(int nKind, CObject* p, int e) override {
    unlocks.push_back(e);
    return ZtTargetInst::UnlockClips(nKind, p, e);
  }
  bool refuse;
  std::vector<int> unlocks;
};

TEST_F(TargetTest, RefusedBeginRollsBackAndChangesNothing) {
  ZtClip* track = static_cast<ZtClip*>(ZteeAddTrack(target, 1, 0));
  // Both instances attach to the target when constructed, and the accepting one comes first so
  // that a lock has been granted when the second refuses.
  RefusingInst first(target, false);
  RefusingInst second(target, true);
  TestFile* file = static_cast<TestFile*>(ZteeOpenFile("x.wav", joblist));
  EXPECT_EQ(ZteeAddClip(track, file, 0, 1, 0), nullptr);
  EXPECT_EQ(track->GetChildCount(), 0);
  // The granted lock is released once, with 0 as the last argument; the refusing instance gets no
  // unlock call.
  EXPECT_EQ(first.unlocks, (std::vector<int>{0}));
  EXPECT_TRUE(second.unlocks.empty());
}

}  // namespace
}  // namespace model_test
