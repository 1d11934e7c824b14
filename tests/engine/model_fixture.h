// Shared helpers of the movie-model tests: a started engine, a media file
// class of the tests' own, a recording user-clip class and a render instance
// that keeps clip and track instances in step with edits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <engine/ZtClipInst.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFile.h>
#include <engine/ZtFlat.h>
#include <engine/ZtTarget.h>
#include <engine/ZtTargetInst.h>
#include <engine/ZtUserClip.h>
#include <testsupport/video_format.h>

namespace model_test {

// A media file whose measures the test sets.
class TestFile : public ZtFile {
 public:
  explicit TestFile(ZtJoblist* pJoblist, double dDuration = 10.0, double dRate = 25.0)
      : ZtFile(pJoblist) {
    m_dDuration = dDuration;
    m_dFrameRate = dRate;
    m_videoFormat = zt_test::Rgb24Format(4, 2);
    m_audioFormat.wFormatTag = WAVE_FORMAT_PCM;
    m_audioFormat.nChannels = 2;
    m_audioFormat.nSamplesPerSec = 48000;
    m_bProbed = 1;
  }
  BOOL Open(const char* pszPath) override {
    m_strPath = pszPath;
    return std::string(pszPath).find("missing") == std::string::npos;
  }
  int GrabFrame(double dTime, ZtFrameProc pProc, void* pContext, int, int) override {
    grabTimes.push_back(dTime);
    BYTE pixels[24] = {};
    return pProc(pContext, 0, &m_videoFormat, pixels);
  }
  std::vector<double> grabTimes;
};

// Records the calls of one user-clip class; user data is the frame number.
struct UserClipLog {
  static inline std::mutex mutex;
  static inline std::vector<std::string> calls;
  static inline int width = 8;
  static inline int height = 8;
  static inline WORD bitCount = 24;
  static inline int getFrameResult = 1;
  static inline BYTE pixels[64 * 3] = {};
  static inline std::vector<double> times;
  static void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
    times.clear();
    width = 8;
    height = 8;
    bitCount = 24;
    getFrameResult = 1;
  }
  static void Add(const char* pszCall) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(pszCall);
  }
  static void Fill(BITMAPINFOHEADER* pFormat) {
    pFormat->biSize = sizeof(BITMAPINFOHEADER);
    pFormat->biWidth = width;
    pFormat->biHeight = height;
    pFormat->biPlanes = 1;
    pFormat->biBitCount = bitCount;
  }
  static int GetFormat(void*, BITMAPINFOHEADER* pFormat) {
    Add("GetFormat");
    Fill(pFormat);
    return 1;
  }
  static int Open(void*, BITMAPINFOHEADER* pFormat) {
    Add("Open");
    Fill(pFormat);
    return 1;
  }
  static int GetFrame(void*, double dSeconds, void** ppFrame) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("GetFrame");
    times.push_back(dSeconds);
    if (!getFrameResult) return 0;
    *ppFrame = pixels;
    return 1;
  }
  static int ReleaseFrame(void*) {
    Add("ReleaseFrame");
    return 1;
  }
  static int Close(void*) {
    Add("Close");
    return 1;
  }
  static ZtHandle Register() {
    return ZteeRegisterUserClipClass(GetFormat, Open, GetFrame, ReleaseFrame, Close);
  }
  static std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

// A render instance as the rendering side keeps one: a track instance per
// track, updated on every clip edit; removed clips' instances are retired and
// kept until the render ends, so that a render thread holding one is safe.
class TestRenderInst : public ZtTargetInst {
 public:
  TestRenderInst(ZtTarget* pTarget) : ZtTargetInst(pTarget, nullptr) {
    for (int i = 0; i < pTarget->GetClipCount(); ++i)
      tracks.push_back(pTarget->GetClip(i)->CreateTrackInst(this, nullptr));
  }
  ~TestRenderInst() override {
    for (ZtTrackInst* p : tracks) delete p;
    for (ZtClipInst* p : retired) delete p;
  }
  void* FetchClipSample(ZtClipInst* pInst, std::int64_t llTime, int* pnSize) override {
    pInst->TakeResync();
    lastSourceTime = llTime;
    if (pnSize == nullptr) return nullptr;
    *pnSize = static_cast<int>(sizeof(sample));
    return sample;
  }
  BOOL UnlockClips(int nKind, CObject* pObject, int nEvent) override {
    if (pObject != nullptr) {
      std::lock_guard<std::mutex> lock(eventsMutex);
      events.push_back({nKind, nEvent});
      Apply(static_cast<ZtClip*>(pObject), nEvent);
    }
    return ZtTargetInst::UnlockClips(nKind, pObject, nEvent);
  }
  BOOL UnlockFilters(int nKind, CObject* pObject, int nEvent) override {
    {
      std::lock_guard<std::mutex> lock(eventsMutex);
      filterEvents.push_back({nKind, nEvent});
    }
    return ZtTargetInst::UnlockFilters(nKind, pObject, nEvent);
  }
  ZtTrackInst* TrackInstOf(const ZtClip* pTrack) const {
    for (ZtTrackInst* p : tracks)
      if (p->m_pTrack == pTrack) return p;
    return nullptr;
  }
  // Every track instance mirrors its track, one live instance per child.
  bool InStep() const {
    for (ZtTrackInst* p : tracks) {
      if (p->GetCount() != p->m_pTrack->GetChildCount()) return false;
      for (int i = 0; i < p->GetCount(); ++i) {
        ZtClipInst* pInst = p->GetAt(i);
        ZtClip* pChild = p->m_pTrack->GetChild(i);
        if (pInst->m_pClip != pChild || pInst->m_dStart != pChild->m_dStart ||
            pInst->m_dEnd != pChild->m_dEnd || pInst->m_bRetired)
          return false;
        if (pInst->m_pConverter != pChild->m_pConverter) return false;
      }
    }
    return true;
  }

  struct Event {
    int kind;
    int event;
  };
  std::mutex eventsMutex;
  std::vector<Event> events;
  std::vector<Event> filterEvents;
  std::vector<ZtTrackInst*> tracks;
  std::vector<ZtClipInst*> retired;
  std::int64_t lastSourceTime = 0;
  BYTE sample[16] = {};

 private:
  ZtTrackInst* Holder(const ZtClip* pClip, ZtClipInst** ppInst) const {
    for (ZtTrackInst* p : tracks)
      if (ZtClipInst* pInst = p->FindClipInst(pClip)) {
        *ppInst = pInst;
        return p;
      }
    *ppInst = nullptr;
    return nullptr;
  }
  void Apply(ZtClip* pClip, int nEvent) {
    ZtClipInst* pInst = nullptr;
    ZtTrackInst* pOld = Holder(pClip, &pInst);
    ZtTrackInst* pNew = pClip->m_pParent ? TrackInstOf(pClip->m_pParent) : nullptr;
    switch (nEvent) {
      case ZtEditAdded:
        if (pNew != nullptr) pNew->Rebuild(pClip->CreateInstance(this, nullptr));
        break;
      case ZtEditMoved:
        if (pInst != nullptr) pInst->SyncWithClip();
        if (pOld != nullptr && pOld != pNew) pOld->Rebuild(nullptr);
        if (pNew != nullptr) pNew->Rebuild(pInst);
        break;
      case ZtEditRemoved:
        // As the rendering side does: the instance of a removed clip is
        // retired.
        if (pOld != nullptr) pOld->Rebuild(nullptr);
        if (pInst != nullptr) {
          pInst->m_bRetired = 1;
          retired.push_back(pInst);
        }
        break;
      default:
        break;
    }
  }
};

// A started engine for each test, stopped afterwards.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZteeInitialize();
    UserClipLog::Reset();
    ZtSetFileFactory(&EngineTest::MakeFile);
  }
  void TearDown() override {
    ZteeUninitialize();
    ZtSetFileFactory(nullptr);
    ZtSetTargetFactory(nullptr);
  }
  static ZtFile* MakeFile(int nClass, ZtJoblist* pJoblist) {
    lastFileClass = nClass;
    return new TestFile(pJoblist);
  }
  static inline int lastFileClass = -1;
};

// A target with a video track and an audio track, and a test file of that
// name for their clips.
class TrackTest : public EngineTest {
 protected:
  void SetUpTracks(const char* pszFile) {
    EngineTest::SetUp();
    target = static_cast<ZtTarget*>(ZteeCreateTarget(nullptr, 3));
    video = static_cast<ZtClip*>(ZteeAddTrack(target, 1, 0));
    audio = static_cast<ZtClip*>(ZteeAddTrack(target, 0, 0));
    file = static_cast<TestFile*>(ZteeOpenFile(pszFile, nullptr));
  }
  ZtTarget* target = nullptr;
  ZtClip* video = nullptr;
  ZtClip* audio = nullptr;
  TestFile* file = nullptr;
};

}  // namespace model_test
