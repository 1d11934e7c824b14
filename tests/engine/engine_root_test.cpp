/*
 * Tests the engine's start and stop, the registration of client callbacks and the numeric kind
 * test on objects. ZteeInitialize creates the global file, registrations add records to
 * process-wide lists, and ZteeUninitialize destroys all of it together with the joblists. Because
 * that state is global, every start needs its stop: the EngineRoot fixture pairs them, and the two
 * stand-alone tests do so themselves. Small fake classes supply runtime class records for the kind
 * test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <com/com.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFile.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtTarget.h>

namespace {

// Stand-ins for the model's classes, carrying the records of the real names.
class FakeEditObj : public ZtObject {
  ZT_DECLARE_RUNTIME_CLASS_AS(FakeEditObj, "ZtEditObj", ZtObject)
};
class FakeClip : public FakeEditObj {
  ZT_DECLARE_RUNTIME_CLASS_AS(FakeClip, "ZtClip", FakeEditObj)
};
class FakeUserClip : public FakeClip {
  // The chain of records runs ZtUserClip, ZtClip, ZtEditObj, ZtObject. ZteeIsKindOf can therefore
  // answer yes for the base kinds as well, which is why this class passes codes 4, 5 and 11 below.
  ZT_DECLARE_RUNTIME_CLASS_AS(FakeUserClip, "ZtUserClip", FakeClip)
};
class FakeFilter : public FakeEditObj {
  ZT_DECLARE_RUNTIME_CLASS_AS(FakeFilter, "ZtFilter", FakeEditObj)
};
class FakeMpegFile : public ZtFile {
  ZT_DECLARE_RUNTIME_CLASS_AS(FakeMpegFile, "ZtMpegFile", ZtFile)
 public:
  FakeMpegFile() : ZtFile(nullptr) {}
};
class FakeEditTarget : public ZtTarget {
  ZT_DECLARE_RUNTIME_CLASS_AS(FakeEditTarget, "ZtDShowEditTarget", ZtTarget)
 public:
  FakeEditTarget() : ZtTarget(nullptr) {}
};

// Records its label in a log when destroyed.
class DestroyLog : public CObject {
 public:
  DestroyLog(std::vector<std::string>* pLog, std::string label)
      : m_pLog(pLog), m_label(std::move(label)) {}
  ~DestroyLog() override { m_pLog->push_back(m_label); }

 private:
  // Borrowed, so the vector has to outlive the logged object; the stop test declares it before
  // attaching anything.
  std::vector<std::string>* m_pLog;
  std::string m_label;
};

// The callbacks down to CvConvert do no real work. The tests only need distinct addresses of the
// right signatures, to check which field each one was stored in.
int VideoEffect(void*, const BITMAPINFOHEADER*, void*, double, double, double) { return 1; }
int AudioEffect(void*, const WAVEFORMATEX*, void*, int, double, double, double) { return 1; }
int VideoTransition(void*, const BITMAPINFOHEADER*, void*, void*, void*, double, double, double) {
  return 1;
}
int AudioTransition(void*, const WAVEFORMATEX*, int, void*, void*, void*, double, double, double) {
  return 1;
}
int UcFormat(void*, BITMAPINFOHEADER*) { return 1; }
int UcOpen(void*, BITMAPINFOHEADER*) { return 1; }
int UcFrame(void*, double, void**) { return 1; }
int UcRelease(void*) { return 1; }
int UcClose(void*) { return 1; }
WAVEFORMATEX* CvFormat(void*, const WAVEFORMATEX* p) { return const_cast<WAVEFORMATEX*>(p); }
void* CvConvert(void*, void* p, int, int*, double, double) { return p; }

class EngineRoot : public ::testing::Test {
 protected:
  // A failed start skips the test body, but TearDown still runs.
  void SetUp() override { ASSERT_EQ(1, ZteeInitialize()); }
  void TearDown() override { ZteeUninitialize(); }
};

TEST_F(EngineRoot, KindTestFollowsTheClassChain) {
  ZtJoblist joblist("J", nullptr, nullptr, "");
  FakeEditTarget target;
  ZtFile plainFile(nullptr);
  FakeMpegFile mpegFile;
  FakeEditObj editObj;
  FakeClip clip;  // a track is a clip without a file
  FakeUserClip userClip;
  FakeFilter filter;
  ZtFilterClass filterClass;
  ZtUserClipClass userClipClass;
  ZtConverterClass converter;

  // Pairs an object with the complete list of codes it must pass; a code absent from the list must
  // give 0.
  struct Row {
    ZtObject* object;
    std::vector<int> passes;
  };
  const Row rows[] = {
      {&joblist, {1}},        {&target, {2}},       {&plainFile, {3}}, {&mpegFile, {3}},
      {&editObj, {4}},        {&clip, {4, 5}},      {&userClip, {4, 5, 11}},
      {&filter, {4, 6}},      {&filterClass, {8}},  {&userClipClass, {9}},
      {&converter, {}},
  };
  for (const Row& row : rows) {
    // Runs beyond both ends of the listed codes and through the gaps such as 0, 7 and 10, so
    // unknown codes are shown to answer 0 instead of matching something. The converter passes none
    // of them.
    for (int code = -1; code <= 13; ++code) {
      bool expected = false;
      for (int p : row.passes) expected = expected || p == code;
      EXPECT_EQ(expected ? 1 : 0, ZteeIsKindOf(row.object, code))
          << row.object->GetRuntimeClass()->m_lpszClassName << " code " << code;
    }
  }
}

TEST_F(EngineRoot, TargetRecordNamesCObjectAsItsBase) {
  FakeEditTarget target;
  EXPECT_TRUE(target.IsKindOf(ZT_RUNTIME_CLASS(ZtTarget)));
  EXPECT_TRUE(target.IsKindOf(ZT_RUNTIME_CLASS(CObject)));
  // A target converts to ZtObject* in C++, as the table in the kind test relies on, but its
  // runtime record skips ZtObject and names CObject directly. Code that asks IsKindOf for ZtObject
  // therefore misses targets, while a joblist passes.
  EXPECT_FALSE(target.IsKindOf(ZT_RUNTIME_CLASS(ZtObject)));
  ZtJoblist joblist("J", nullptr, nullptr, "");
  EXPECT_TRUE(joblist.IsKindOf(ZT_RUNTIME_CLASS(ZtObject)));
  EXPECT_FALSE(joblist.IsKindOf(ZT_RUNTIME_CLASS(ZtFile)));
}

TEST_F(EngineRoot, RegistrationStoresOnlyTheGivenCallbacks) {
  auto* ve = static_cast<ZtFilterClass*>(ZteeRegisterVideoEffect(VideoEffect, 1));
  auto* ae = static_cast<ZtFilterClass*>(ZteeRegisterAudioEffect(AudioEffect, 0));
  // For transitions the second argument lands in m_bSecondInput and the third in
  // m_bOwnsClientData. Effects have only the ownership flag. The 1, 0 here and 0, 1 on the next
  // line would expose a swap.
  auto* vt = static_cast<ZtFilterClass*>(ZteeRegisterVideoTransition(VideoTransition, 1, 0));
  auto* at = static_cast<ZtFilterClass*>(ZteeRegisterAudioTransition(AudioTransition, 0, 1));
  // Four flags tell which callback field must be set. Each row sets exactly one, so a registration
  // that also filled a neighbouring field would fail.
  struct Row {
    ZtFilterClass* p;
    bool v, a, vt, at;
    int second, owns;
  };
  const Row rows[] = {{ve, true, false, false, false, 0, 1},
                      {ae, false, true, false, false, 0, 0},
                      {vt, false, false, true, false, 1, 0},
                      {at, false, false, false, true, 0, 1}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.v, r.p->m_pVideoEffect != nullptr);
    EXPECT_EQ(r.a, r.p->m_pAudioEffect != nullptr);
    EXPECT_EQ(r.vt, r.p->m_pVideoTransition != nullptr);
    EXPECT_EQ(r.at, r.p->m_pAudioTransition != nullptr);
    EXPECT_EQ(r.second, r.p->m_bSecondInput);
    EXPECT_EQ(r.owns, r.p->m_bOwnsClientData);
  }
  // The list keeps registration order. Exact equality also requires it to have been empty when the
  // fixture started the engine.
  EXPECT_EQ((std::vector<ZtFilterClass*>{ve, ae, vt, at}), g_ZtFilterClasses);

  auto* uc = static_cast<ZtUserClipClass*>(
      ZteeRegisterUserClipClass(UcFormat, UcOpen, UcFrame, UcRelease, UcClose));
  // Registering the five callbacks gives mode 1 and leaves m_pReadFrame null.
  EXPECT_EQ(1, uc->m_nCallbackMode);
  EXPECT_EQ(nullptr, uc->m_pReadFrame);
  EXPECT_EQ(&UcFormat, uc->m_pGetFormat);
  EXPECT_EQ(&UcOpen, uc->m_pOpen);
  EXPECT_EQ(&UcFrame, uc->m_pGetFrame);
  EXPECT_EQ(&UcRelease, uc->m_pReleaseFrame);
  EXPECT_EQ(&UcClose, uc->m_pClose);

  auto* cv = static_cast<ZtConverterClass*>(ZteeRegisterConverter(CvFormat, CvConvert, 1));
  // Audio callbacks fill only the audio pair; the overloads share one record type, so the video
  // pair must stay null.
  EXPECT_EQ(nullptr, cv->m_pVideoFormat);
  EXPECT_EQ(nullptr, cv->m_pVideoConvert);
  EXPECT_EQ(&CvFormat, cv->m_pAudioFormat);
  EXPECT_EQ(&CvConvert, cv->m_pAudioConvert);
  EXPECT_EQ(1, cv->m_bOwnsClientObject);
}

TEST_F(EngineRoot, SameCallbacksTwiceGiveTwoRecords) {
  ZtHandle a = ZteeRegisterUserClipClass(UcFormat, UcOpen, UcFrame, UcRelease, UcClose);
  ZtHandle b = ZteeRegisterUserClipClass(UcFormat, UcOpen, UcFrame, UcRelease, UcClose);
  // Registration does not look for an existing record with the same callbacks, so a caller that
  // registers twice holds two separate handles.
  EXPECT_NE(a, b);
  EXPECT_EQ(2u, g_ZtUserClipClasses.size());
}

TEST_F(EngineRoot, StartMakesTheGlobalFileAndTheResourceHandle) {
  ASSERT_NE(nullptr, g_ZtGlobalFile);
  // The global file belongs to no joblist and has no name, so code that walks from a file to its
  // joblist must accept null here.
  EXPECT_EQ(nullptr, g_ZtGlobalFile->GetJoblist());
  EXPECT_EQ("", g_ZtGlobalFile->GetName());
  EXPECT_EQ(1, ZteeIsKindOf(g_ZtGlobalFile, ZtKindFile));
}

TEST(EngineStop, DestroysInItsFixedOrder) {
  ASSERT_EQ(1, ZteeInitialize());
  std::vector<std::string> log;
  g_ZtGlobalFile->m_pAttachment = new DestroyLog(&log, "global file");
  // The converter is registered before the filter classes and the user-clip class after the
  // joblists, unlike the expected order of destruction. The test would fail if the stop simply
  // followed creation order.
  ZteeRegisterConverter(CvFormat, CvConvert, 1)->m_pAttachment = new DestroyLog(&log, "converter");
  ZteeRegisterVideoEffect(VideoEffect, 1)->m_pAttachment = new DestroyLog(&log, "filter class 1");
  ZteeRegisterAudioEffect(AudioEffect, 1)->m_pAttachment = new DestroyLog(&log, "filter class 2");
  auto* joblist = new ZtJoblist("Editor", nullptr, nullptr, "");
  joblist->m_pAttachment = new DestroyLog(&log, "joblist 1");
  // Built with new and pushed into the global list by hand; from here on ZteeUninitialize deletes
  // it, so the test must not.
  g_ZtJoblists.push_back(joblist);
  joblist = new ZtJoblist("ImageFile", nullptr, nullptr, "");
  joblist->m_pAttachment = new DestroyLog(&log, "joblist 2");
  g_ZtJoblists.push_back(joblist);
  ZteeRegisterUserClipClass(UcFormat, UcOpen, UcFrame, UcRelease, UcClose)->m_pAttachment =
      new DestroyLog(&log, "user-clip class");

  ZteeUninitialize();

  // Between the lists the order is fixed, and within each list the oldest entry goes first:
  // joblist 1 before joblist 2, filter class 1 before 2. Attachments that use objects from another
  // list depend on this.
  EXPECT_EQ((std::vector<std::string>{"global file", "user-clip class", "joblist 1", "joblist 2",
                                      "filter class 1", "filter class 2", "converter"}),
            log);
  EXPECT_EQ(nullptr, g_ZtGlobalFile);
  EXPECT_TRUE(g_ZtJoblists.empty());
  EXPECT_TRUE(g_ZtUserClipClasses.empty());
  EXPECT_TRUE(g_ZtFilterClasses.empty());
  EXPECT_TRUE(g_ZtConverters.empty());
}

TEST(EngineStart, StopBalancesOnlyTheEnginesOwnComInitialisation) {
  // On a fresh thread, so that no other test's COM state is seen.
  std::thread([] {
    // COM initialisation is counted per thread. On this new thread the engine makes the first one,
    // so the flag stays 0 and the stop has to undo it.
    ASSERT_EQ(1, ZteeInitialize());
    EXPECT_EQ(0, g_ZteeComAlreadyInitialized);
    ZteeUninitialize();
    // S_OK means that this call initialised COM afresh; S_FALSE would show that the engine had
    // left its own initialisation behind. The test now holds one itself, which sets up the second
    // half.
    EXPECT_EQ(S_OK, CoInitialize(nullptr));  // uninitialised again by the stop

    ASSERT_EQ(1, ZteeInitialize());
    // COM was already up from the test's own call, so the engine records that and its stop leaves
    // the count alone.
    EXPECT_EQ(1, g_ZteeComAlreadyInitialized);
    ZteeUninitialize();
    // S_FALSE counts as a successful initialisation too, and needs its own CoUninitialize.
    EXPECT_EQ(S_FALSE, CoInitialize(nullptr));  // still initialised
    // The test's two initialisations and the engine's own second one.
    CoUninitialize();
    CoUninitialize();
    CoUninitialize();
  }).join();
}

}  // namespace
