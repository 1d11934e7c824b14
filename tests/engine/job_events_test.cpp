#include <gtest/gtest.h>

#include <string>

#include <engine/ZtEngine.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtResource.h>
#include <win/windows.h>

#include "engine_test_util.h"

using zt_test::EventSink;

namespace {

// A clock the test moves by hand.
struct FakeClock {
  DWORD now = 100000;
  static DWORD Tick(void* p) { return static_cast<FakeClock*>(p)->now; }
};

class JobEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(1, ZteeInitialize());
    joblist.SetTickSource(&FakeClock::Tick, &clock);
  }
  void TearDown() override { ZteeUninitialize(); }

  std::vector<std::string> ProgressTexts() const {
    std::vector<std::string> texts;
    for (const auto& e : sink.events)
      if (e.code == 20) texts.push_back(e.text);
    return texts;
  }

  EventSink sink;
  FakeClock clock;
  ZtJoblist joblist{"Editor", &EventSink::Callback, &sink, ""};
};

TEST_F(JobEvents, TextsByIdComeFromTheEngineResources) {
  ASSERT_NE(nullptr, g_ZteeResourceModule);
  joblist.NoticeId(1101, 2, 10, 20);
  joblist.ErrorId(1030);
  ASSERT_EQ((std::vector<int>{2, 3}), sink.Codes());
  EXPECT_EQ("Copying part 2 (frames 10 to 20)", sink.events[0].text);
  EXPECT_EQ(joblist.LoadText(1030), sink.events[1].text);
  EXPECT_FALSE(joblist.LoadText(1030).empty());
  EXPECT_EQ("", joblist.LoadText(4242));
}

TEST_F(JobEvents, WithoutTheResourceLibraryTextsByIdAreNotSent) {
  HMODULE saved = g_ZteeResourceModule;
  g_ZteeResourceModule = nullptr;
  joblist.NoticeId(1101, 1, 2, 3);
  joblist.ErrorId(1030);
  EXPECT_EQ("", joblist.LoadText(1030));
  g_ZteeResourceModule = saved;
  EXPECT_TRUE(sink.events.empty());
  joblist.Notice("plain");
  EXPECT_EQ((std::vector<int>{2}), sink.Codes());
}

// A replacement text is a format only for the arguments of the engine's own
// text of its id; one that does not fit them is never given them.
TEST_F(JobEvents, ReplacedTextsAreFormatsOnlyWhenTheirConversionsFit) {
  HMODULE replaced = ZtLoadEngineResources(ZT_ENGINE_RC_PATH);
  ASSERT_TRUE(ZtResourceHasLibrary(replaced));
  HMODULE saved = g_ZteeResourceModule;
  g_ZteeResourceModule = replaced;
  joblist.NoticeId(1101, 2, 10, 20);  // "Part %s of %d": the engine's own text
  joblist.NoticeId(1103, 2, 10, 20);  // fits: the replacement
  joblist.ErrorId(1030);              // "Scanning %s" without arguments
  joblist.ErrorId(4242);              // no text of the engine's own: as it stands
  joblist.NoticeId(4243);
  g_ZteeResourceModule = saved;
  ZtFreeEngineResources(replaced);
  ASSERT_EQ(5u, sink.events.size());
  EXPECT_EQ("Copying part 2 (frames 10 to 20)", sink.events[0].text);
  EXPECT_EQ("Teil 2 (Bilder 10 bis 20)", sink.events[1].text);
  EXPECT_EQ("Scanning the video stream", sink.events[2].text);
  EXPECT_EQ("Unknown %s", sink.events[3].text);
  EXPECT_EQ("Plain text", sink.events[4].text);
  EXPECT_EQ((std::vector<int>{2, 2, 3, 3, 2}), sink.Codes());
}

TEST_F(JobEvents, ErrorLastErrorSendsTheSystemText) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  char expected[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 ERROR_FILE_NOT_FOUND, 0, expected, sizeof expected, nullptr);
  SetLastError(ERROR_FILE_NOT_FOUND);
  joblist.ErrorLastError();
  ASSERT_EQ((std::vector<int>{3}), sink.Codes());
  EXPECT_NE("", sink.events[0].text);
  EXPECT_EQ(expected, sink.events[0].text);
}

TEST_F(JobEvents, LongTextsAreFormattedWhole) {
  const std::string word(1000, 'x');
  joblist.Log("%s|%d", word.c_str(), 7);
  ASSERT_EQ(1u, sink.events.size());
  EXPECT_EQ(word + "|7", sink.events[0].text);
}

TEST_F(JobEvents, JoblistWithoutCallbackSendsNothingAndComputesNoProgress) {
  ZtJoblist silent("Silent", nullptr, nullptr, "");
  silent.ResetJobs(nullptr);
  silent.BeginEqualStages(1);
  silent.NextStage(0, 1);
  silent.ReportProgress(50.0);
  EXPECT_EQ(-1.0, silent.GetLastProgress());
  silent.Log("x");
  silent.NoticeId(1101, 1, 2, 3);
}

TEST_F(JobEvents, JobRangesFollowTheWeights) {
  const std::vector<UINT> weights{1, 3};
  joblist.ResetJobs(&weights);
  EXPECT_EQ(0.0, joblist.GetJobStart());
  EXPECT_EQ(0.0, joblist.GetJobEnd());
  struct Step {
    int index;
    double start, end;
  };
  for (const Step& s : {Step{0, 0, 25}, Step{1, 25, 100}, Step{2, 100, 100}}) {
    joblist.NextJob(s.index);
    EXPECT_DOUBLE_EQ(s.start, joblist.GetJobStart()) << s.index;
    EXPECT_DOUBLE_EQ(s.end, joblist.GetJobEnd()) << s.index;
  }
  joblist.ResetJobs(nullptr);
  EXPECT_EQ(0.0, joblist.GetJobStart());
  EXPECT_EQ(100.0, joblist.GetJobEnd());
}

TEST_F(JobEvents, WeightsThatAreAllZeroShareTheRangeEqually) {
  const std::vector<UINT> weights{0, 0};
  joblist.ResetJobs(&weights);
  joblist.NextJob(0);
  EXPECT_DOUBLE_EQ(0.0, joblist.GetJobStart());
  EXPECT_DOUBLE_EQ(50.0, joblist.GetJobEnd());
  joblist.BeginStages({0, 0, 0, 0});
  joblist.NextStage(0, 1);
  joblist.NextStage(1, 1);
  // A quarter of the stages, in the first half of the whole: 12.5..25.
  EXPECT_DOUBLE_EQ(0.5 * 37.5, joblist.ScaleProgress(50.0));
  joblist.NextJob(1);
  EXPECT_DOUBLE_EQ(100.0, joblist.GetJobEnd());
}

TEST_F(JobEvents, StagesAndStepsNestInsideTheJob) {
  const std::vector<UINT> jobs{1, 1};
  joblist.ResetJobs(&jobs);
  joblist.NextJob(0);                       // job 0..50
  joblist.BeginStages({1, 3});              // stages 0..25, 25..100 of the job
  joblist.NextStage(0, 1);
  joblist.NextStage(1, 4);                  // steps of 18.75
  joblist.NextStep(2);                      // step 62.5..81.25 of the job
  EXPECT_DOUBLE_EQ(62.5, joblist.GetStepStart());
  EXPECT_DOUBLE_EQ(81.25, joblist.GetStepEnd());
  // 50 % of that step is 71.875 % of the job, which is half the whole.
  EXPECT_DOUBLE_EQ(71.875 / 2, joblist.ScaleProgress(50.0));
  // Nothing that does not rise above what was told.
  clock.now += 200;
  joblist.ReportProgress(50.0);
  EXPECT_EQ(-1.0, joblist.ScaleProgress(50.0));
  EXPECT_EQ(-3.0, joblist.ScaleProgress(-3.0));
  EXPECT_DOUBLE_EQ(81.25 / 2, joblist.ScaleProgress(250.0));
}

TEST_F(JobEvents, ProgressIsThrottledAndOnlyRises) {
  joblist.ResetJobs(nullptr);
  joblist.BeginEqualStages(1);
  joblist.NextStage(0, 1);  // its report of 0 falls inside the first 200 ms
  EXPECT_TRUE(ProgressTexts().empty());

  clock.now += 300;
  joblist.ReportProgress(50.0);
  joblist.ReportProgress(40.0);  // lower: nothing
  clock.now += 100;
  joblist.ReportProgress(99.0);   // within 200 ms
  joblist.ReportProgress(150.0);  // counts as 100: the end is told at once
  joblist.ReportProgress(100.0);  // not higher than what was seen
  clock.now += 200;
  joblist.ReportProgress(100.0);
  EXPECT_EQ((std::vector<std::string>{"50.000000", "100.000000"}), ProgressTexts());

  joblist.BeginEqualStages(1);
  joblist.NextStage(0, 1);
  clock.now += 200;
  joblist.ReportProgress(-5.0);
  EXPECT_EQ(-1.0, joblist.GetLastProgress());  // the 0 held back is not counted as told
  joblist.ReportProgress(150.0);
  EXPECT_EQ((std::vector<std::string>{"50.000000", "100.000000", "100.000000"}), ProgressTexts());
}

// Only the end of the whole job passes the throttle: the end of a part of it
// does not (the next part's start tells where the job is).
TEST_F(JobEvents, EndOfAPartIsThrottledEndOfTheJobIsNot) {
  const std::vector<UINT> jobs{1, 1};
  joblist.ResetJobs(&jobs);
  joblist.NextJob(0);
  joblist.BeginEqualStages(1);
  joblist.NextStage(0, 1);
  joblist.ReportProgress(100.0);  // 50 overall, within 200 ms of the start
  joblist.NextJob(1);
  joblist.BeginEqualStages(1);
  joblist.NextStage(0, 1);
  joblist.ReportProgress(100.0);  // 100 overall
  EXPECT_EQ((std::vector<std::string>{"50.000000", "100.000000"}), ProgressTexts());
}

TEST_F(JobEvents, ProgressReportsHaveCode20EvenWhileRunning) {
  joblist.AddTarget(new zt_test::ScriptTarget(&joblist, [this](zt_test::ScriptTarget& t) {
    ZtJoblist* j = t.GetJoblist();
    j->BeginEqualStages(2);
    j->NextStage(0, 1);
    clock.now += 250;
    j->ReportProgress(10.0);
    clock.now += 100;
    j->ReportProgress(20.0);  // within 200 ms of the previous report
    clock.now += 100;
    j->ReportProgress(20.0);  // held back before: told now
    clock.now += 300;
    j->ReportProgress(20.0);  // told already
    j->Log("x");
    return TRUE;
  }));
  joblist.Run(nullptr, nullptr, nullptr);
  EXPECT_EQ((std::vector<int>{20, 20, 11}), sink.Codes());
  EXPECT_EQ("5.000000", sink.events[0].text);
  EXPECT_EQ("10.000000", sink.events[1].text);
}

// A stage that starts and ends within the throttle's time still shows: the
// start of each stage is told at once, and a value held back goes out with
// the next report after 200 ms.
TEST_F(JobEvents, EveryStageStartReachesTheBar) {
  joblist.ResetJobs(nullptr);
  joblist.BeginStages({80, 20});
  joblist.NextStage(0, 1);
  joblist.ReportProgress(50.0);  // 40, within 200 ms of the start
  clock.now += 10;
  joblist.NextStage(1, 3);       // 80 at once
  joblist.NextStep(1);           // 86.67: too soon
  clock.now += 250;
  joblist.ReportProgress(0.0);   // the held-back step start
  clock.now += 10;
  joblist.NextStage(2, 0);       // the end
  EXPECT_EQ((std::vector<std::string>{"80.000000", "86.666667", "100.000000"}), ProgressTexts());
}

TEST(EngineResources, MissingLibraryFallsBackToTheBuiltInTexts) {
  HMODULE h = ZtLoadEngineResources("no-such-library.dll");
  ASSERT_NE(nullptr, h);
  EXPECT_FALSE(ZtResourceHasLibrary(h));
  char buffer[8];
  EXPECT_EQ(7, ZtLoadString(h, 1030, buffer, sizeof buffer));  // cut to fit
  EXPECT_EQ(7u, std::string(buffer).size());
  EXPECT_EQ(0, ZtLoadString(h, 9999, buffer, sizeof buffer));
  EXPECT_EQ("", std::string(buffer));
  EXPECT_EQ(0, ZtLoadString(nullptr, 1030, buffer, sizeof buffer));
  ZtFreeEngineResources(h);
}

}  // namespace
