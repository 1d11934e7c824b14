/*
 * Checks the plans that switch the main window's controls on and off, as plain lists of changes
 * with no window made. The unlocking and locking tests build a plan from a set of flags; where
 * only the outcome matters they reduce it to each control's last state, and where order matters
 * they walk the plan itself. The chroma key test compares the fields of a small result instead.
 */
#include <app/ControlStates.h>

#include <gtest/gtest.h>

#include <map>

namespace {

// The last state each control is left in by a plan.
std::map<int, bool> Final(const std::vector<ZtControlChange>& plan) {
  // A later change to the same id overwrites an earlier one, so a plan holding {20085, true} and
  // then {20085, false} gives false. Entries with id 0 name no control and are dropped; an id
  // missing from the map was never touched.
  std::map<int, bool> out;
  for (const ZtControlChange& c : plan)
    if (c.id != 0) out[c.id] = c.enable;
  return out;
}

struct UnlockCase {
  const char* name;
  ZtControlFlags flags;
  // Need not be complete: ids left out here are not checked for this case.
  std::vector<std::pair<int, bool>> expected;
};

TEST(ControlStates, UnlockingDependsOnCameraAndStillImage) {
  const std::vector<std::pair<int, bool>> alwaysOn = {
      {20175, true}, {20202, true}, {20190, true}, {20176, true}, {20178, true}, {20181, true}, {20167, true},
      {20197, true}, {20164, true}, {20243, true}, {20084, true}, {kFrameRateListId, true},
      {kTimelineControlId, true}};
  // The fourth flag decides 20085 only with a camera: it is true in the first case too, yet 20085
  // ends disabled there.
  const UnlockCase cases[] = {
      {"no camera",
       {false, false, false, true, false},
       {{20074, false}, {20075, false}, {20216, false}, {20099, false}, {20217, false}, {20078, false},
        {20085, false}, {20086, false}, {20249, false}, {20250, false}, {20092, false}, {20093, false}}},
      {"still image without camera",
       {false, true, false, true, false},
       {{20074, true}, {20099, true}, {20216, true}, {20075, false}, {20217, false}, {20086, false}}},
      {"camera",
       {true, false, false, true, false},
       {{20074, true}, {20075, true}, {20083, true}, {20211, true}, {20247, true}, {20216, true},
        {20217, true}, {20078, true}, {20082, true}, {20085, true}, {20086, true}, {20100, true},
        {20093, false}}},
      {"camera, brightness off, contrast on",
       {true, false, false, false, true},
       {{20085, false}, {20093, true}}},
  };
  for (const UnlockCase& c : cases) {
    const std::map<int, bool> state = Final(ZtEnableControlsPlan(c.flags));
    for (const auto& [id, enabled] : c.expected) {
      ASSERT_TRUE(state.count(id)) << c.name << " " << id;
      EXPECT_EQ(state.at(id), enabled) << c.name << " " << id;
    }
    // at() throws for a missing id, so a control absent from the plan fails the test as well.
    for (const auto& [id, enabled] : alwaysOn) EXPECT_EQ(state.at(id), enabled) << c.name << " " << id;
    // Controls outside the lists keep their state.
    for (int untouched : {20185, 20109, 20110, 20111, 20224, 20194, 20195})
      EXPECT_EQ(state.count(untouched), 0u) << c.name << " " << untouched;
  }
}

TEST(ControlStates, UnlockingRunsTheUpdatersBeforeTheStoryboardControls) {
  const std::vector<ZtControlChange> plan = ZtEnableControlsPlan({});
  // Both hold the last matching index. Starting from 0 makes a plan lacking either entry fail one
  // of the checks below.
  size_t updaters = 0, storyboard = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].id == 0) updaters = i;
    if (plan[i].id == 20222) storyboard = i;
  }
  EXPECT_GT(updaters, 0u);
  EXPECT_LT(updaters, storyboard);
}

TEST(ControlStates, LockingKeepsTheWindowButtonsAndARunningAutoCapture) {
  struct Case {
    bool autoCapture;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    ZtControlFlags flags;
    flags.autoCaptureRunning = c.autoCapture;
    const std::map<int, bool> state = Final(ZtDisableControlsPlan(flags));
    for (int id : {20189, 20240, 20239}) EXPECT_TRUE(state.at(id)) << id;
    for (int id : {20176, 20175, 20202, 20190, 20178, 20180, 20179, 20181, 20074, 20243, 20211, 20083})
      EXPECT_FALSE(state.at(id)) << id;
    EXPECT_FALSE(state.at(kTimelineControlId));
    // The one control here whose state follows the flag: it stays enabled only while auto capture
    // runs.
    EXPECT_EQ(state.at(20075), c.autoCapture);
    EXPECT_FALSE(state.at(kFrameRateListId));
  }
}

TEST(ControlStates, ChromaKeyControls) {
  struct Case {
    ZtChromaKeyState s;
    bool enable;
    int sState, keyState;
  } cases[] = {
      {{true, true, false, false}, true, 0, 2},
      {{true, false, true, true}, true, 2, 2},
      {{true, false, false, true}, false, 0, 0},
      {{false, true, false, true}, false, 0, 0},
  };
  for (const Case& c : cases) {
    const ZtChromaKeyPlan p = ZtChromaKeyControls(c.s);
    EXPECT_EQ(p.enable, c.enable);
    // The 0 given as sState in the disabled rows is only a filler.
    if (p.enable) {
      EXPECT_EQ(p.sButtonState, c.sState);
    }
    EXPECT_EQ(p.chromaKeyState, c.keyState);
  }
}

}  // namespace
