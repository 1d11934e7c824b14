// The "Video Editor" and "Audio Editor" filters on their own: pins by name,
// what they deliver and when, and a downstream that keeps refusing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <engine/ZtClip.h>
#include <engine/ZtClipInst.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <media/media.h>
#include <render/EditorFilters.h>
#include <render/EditorInputPins.h>
#include <render/ZtDShowEditTarget.h>
#include <render/ZtDShowEncodingInst.h>
#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/grey_clip.h>
#include <testsupport/scratch.h>
#include <testsupport/test_filters.h>
#include <testsupport/test_graph.h>

namespace {

// A renderer that answers every sample with `answer`, keeps the first byte
// of each and the bytes of the current segment, and after the samples
// listed reports the lateness given (as a late video renderer does).
class ScriptedRenderer;

class ScriptedPin final : public CRenderedInputPin {
 public:
  ScriptedPin(ScriptedRenderer* r, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT Receive(IMediaSample* s) override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  ScriptedRenderer* m_r;
};

class ScriptedRenderer final : public CBaseFilter {
 public:
  explicit ScriptedRenderer(HRESULT answer, std::vector<int> reportAfter = {}, REFERENCE_TIME late = 0)
      : CBaseFilter("Scripted renderer", nullptr, &m_lock, GUID_NULL), answer(answer),
        reportAfter(std::move(reportAfter)), late(late), m_pin(this, &m_lock) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
  bool WaitForEnd() {
    std::unique_lock<std::mutex> l(mutex);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return ended; });
  }
  // The 16-bit samples of the segment once it has ended; the next wait is
  // for the next end.
  std::vector<std::int16_t> SoundOfSegment() {
    std::unique_lock<std::mutex> l(mutex);
    cv.wait_for(l, std::chrono::seconds(20), [&] { return ended; });
    ended = false;
    std::vector<std::int16_t> out(bytes.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
  }

  const HRESULT answer;
  const std::vector<int> reportAfter;
  const REFERENCE_TIME late;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> firstBytes;
  std::vector<BYTE> bytes;
  bool ended = false;

 private:
  CCritSec m_lock;
  ScriptedPin m_pin;
};

ScriptedPin::ScriptedPin(ScriptedRenderer* r, CCritSec* lock)
    : CRenderedInputPin("Scripted pin", r, lock, nullptr, L"In"), m_r(r) {}

HRESULT ScriptedPin::Receive(IMediaSample* s) {
  const HRESULT hr = CRenderedInputPin::Receive(s);
  if (hr != S_OK) return hr;
  BYTE* p = nullptr;
  s->GetPointer(&p);
  REFERENCE_TIME t0 = 0, t1 = 0;
  s->GetTime(&t0, &t1);
  int index = 0;
  {
    std::lock_guard<std::mutex> l(m_r->mutex);
    m_r->firstBytes.push_back(p[0]);
    m_r->bytes.insert(m_r->bytes.end(), p, p + s->GetActualDataLength());
    index = static_cast<int>(m_r->firstBytes.size()) - 1;
  }
  for (int after : m_r->reportAfter)
    if (after == index) {
      Quality q{Famine, 1000, m_r->late, t0};
      PassNotify(q);
    }
  return m_r->answer;
}

HRESULT ScriptedPin::EndOfStream() {
  {
    std::lock_guard<std::mutex> l(m_r->mutex);
    m_r->ended = true;
    m_r->cv.notify_all();
  }
  return CRenderedInputPin::EndOfStream();
}

HRESULT ScriptedPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  {
    std::lock_guard<std::mutex> l(m_r->mutex);
    m_r->bytes.clear();
  }
  return CRenderedInputPin::NewSegment(tStart, tStop, dRate);
}

constexpr std::int64_t kFrame2997 = 333667;  // 10,000,000 / 29.97, truncated

class EditorFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    ZteeInitialize();
    ZtInstallRenderTargets();
    CoInitialize(nullptr);
    hJoblist = ZteeCreateJoblist("Editors", nullptr, nullptr, nullptr);
    target = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(hJoblist, 3));
    ASSERT_TRUE(ZteeSetTargetParameters(target, "type=avi;width=16;height=16;framerate=29.97;samplerate=48000;"));
  }
  void TearDown() override {
    CoUninitialize();
    ZteeUninitialize();
    ZtSetTargetFactory(nullptr);
  }
  // An instance over an empty timeline of `frames` frames at 29.97 fps.
  std::unique_ptr<ZtDShowEncodingInst> Instance(int frames) {
    auto inst = std::make_unique<ZtDShowEncodingInst>(target, nullptr);
    inst->m_dFrameRate = 29.97;
    inst->m_llStart = 0;
    inst->m_llStop = frames * kFrame2997;
    inst->m_videoFormat = zt_test::Rgb24Format(16, 16);
    WAVEFORMATEX& a = inst->m_audioFormat;
    a = WAVEFORMATEX{};
    a.wFormatTag = WAVE_FORMAT_PCM;
    a.nChannels = 2;
    a.nSamplesPerSec = 48000;
    a.wBitsPerSample = 16;
    a.nBlockAlign = 4;
    a.nAvgBytesPerSec = 192000;
    return inst;
  }
  ZtHandle hJoblist = nullptr;
  ZtDShowEditTarget* target = nullptr;
};

TEST_F(EditorFilters, PinsAreFoundByTheirWholeNames) {
  auto inst = Instance(2);
  CEditorFilter* editor = nullptr;
  ASSERT_EQ(ZtCreateEditorFilter(inst.get(), 0, &editor), S_OK);
  EXPECT_EQ(editor->GetPinCount(), 1);
  IPin* pin = nullptr;
  ASSERT_EQ(editor->FindPin(L"Output", &pin), S_OK);
  EXPECT_EQ(pin, static_cast<IPin*>(editor->GetPin(0)));
  PIN_DIRECTION dir = PINDIR_INPUT;
  pin->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  pin->Release();
  // "In 0" names no pin: the output pin has no number.
  for (const wchar_t* id : {L"In 0", L"In 1", L"In 3", L"In 1x", L"In -1", L"In 256", L"Input", L"In", L""}) {
    SCOPED_TRACE(std::wstring(id).size());
    pin = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(editor->FindPin(id, &pin), VFW_E_NOT_FOUND);
    EXPECT_EQ(pin, nullptr);
  }
  EXPECT_EQ(editor->FindPin(L"Output", nullptr), E_POINTER);
  EXPECT_EQ(editor->GetPin(1), nullptr);
  editor->Release();
}

TEST_F(EditorFilters, TheTableHoldsAtMost255InputPins) {
  auto inst = Instance(2);
  CEditorFilter* editor = nullptr;
  ASSERT_EQ(ZtCreateEditorFilter(inst.get(), 1, &editor), S_OK);
  for (int n = 1; n <= 255; ++n) {
    CEditorInputPin* pin = editor->CreateNextInputPin();
    ASSERT_NE(pin, nullptr) << n;
    ASSERT_TRUE(editor->AddInputPin(pin)) << n;
  }
  EXPECT_EQ(editor->CreateNextInputPin(), nullptr);
  EXPECT_EQ(editor->GetPinCount(), 256);
  EXPECT_NE(editor->GetPin(255), nullptr);
  EXPECT_EQ(editor->GetPin(256), nullptr);
  IPin* pin = nullptr;
  ASSERT_EQ(editor->FindPin(L"In 3", &pin), S_OK);
  EXPECT_EQ(pin, static_cast<IPin*>(editor->GetPin(3)));
  LPWSTR id = nullptr;
  ASSERT_EQ(pin->QueryId(&id), S_OK);
  EXPECT_EQ(std::wstring(id), L"In 3");
  CoTaskMemFree(id);
  pin->Release();
  // With the output unconnected an end of stream is refused and marks nothing.
  auto* input = static_cast<CEditorInputPin*>(editor->GetPin(1));
  EXPECT_EQ(input->EndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_FALSE(input->EndOfData());
  editor->Release();
}

TEST_F(EditorFilters, EveryUnitIsDeliveredOnceAtItsTime) {
  // 10 frames at 29.97 fps; sound as long as the frames, the last block cut.
  const std::int64_t samples = std::llround(10 / 29.97 * 48000);  // 16016
  struct Case {
    int kind;
    int frames;
    size_t units;
  } cases[] = {{0, 10, 10}, {1, 10, static_cast<size_t>((samples + 1151) / 1152)}, {0, 0, 0}, {1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 100 + c.frames);
    auto inst = Instance(c.frames);
    CEditorFilter* editor = nullptr;
    ASSERT_EQ(ZtCreateEditorFilter(inst.get(), c.kind, &editor), S_OK);
    auto* renderer = new dstest::CountingRenderer(c.kind == 0 ? MEDIATYPE_Video : MEDIATYPE_Audio);
    {
      dstest::TestGraph g;
      g.graph->AddFilter(editor, c.kind == 0 ? L"Video Editor" : L"Audio Editor");
      editor->Release();
      ASSERT_EQ(g.Connect({editor, renderer->Filter()}), S_OK);
      EXPECT_EQ(g.RunToEnd(), EC_COMPLETE);
      ASSERT_EQ(renderer->frames.size(), c.units);
      EXPECT_EQ(renderer->eosCount, 1);
      for (size_t i = 0; i < c.units; ++i) {
        if (c.kind == 0) {
          EXPECT_EQ(renderer->starts[i], static_cast<REFERENCE_TIME>(i) * kFrame2997) << i;
          EXPECT_EQ(renderer->lengths[i], 16 * 16 * 3);
        } else {
          const bool last = i + 1 == c.units;
          EXPECT_EQ(renderer->starts[i], static_cast<REFERENCE_TIME>(i * 1152 * 1e7 / 48000)) << i;
          EXPECT_EQ(renderer->lengths[i], last ? (samples - 1152 * static_cast<std::int64_t>(i)) * 4 : 4608);
        }
      }
      EXPECT_EQ(editor->IsDone(), 1);
      EXPECT_EQ(editor->DeliveryResult(), S_OK);
    }
  }
}

TEST_F(EditorFilters, ADownstreamThatKeepsRefusingEndsTheStream) {
  for (HRESULT answer : {S_FALSE, E_FAIL}) {
    SCOPED_TRACE(answer);
    auto inst = Instance(25);
    CEditorFilter* editor = nullptr;
    ASSERT_EQ(ZtCreateEditorFilter(inst.get(), 1, &editor), S_OK);
    auto* renderer = new ScriptedRenderer(answer);
    dstest::TestGraph g;
    g.graph->AddFilter(editor, L"Audio Editor");
    editor->Release();
    ASSERT_EQ(g.Connect({editor, renderer->Filter()}), S_OK);
    ASSERT_EQ(g.control->Pause(), S_OK);
    ASSERT_TRUE(renderer->WaitForEnd());
    EXPECT_EQ(renderer->firstBytes.size(), static_cast<size_t>(CEditorFilter::kDeliveryTries));
    EXPECT_EQ(editor->IsDone(), 1);
    EXPECT_TRUE(FAILED(editor->DeliveryResult()));
    EXPECT_EQ(editor->CurrentTime(), 0);  // the first instant never went out
    g.control->Stop();
  }
}

// ---- Previews ---------------------------------------------------------------------

using zt_test::GreyClip;

// A preview of 4 s at 25 fps: ten 0.4 s clips of grey 10, 20, ... 100, so
// that frame i shows grey 10 * (i / 10 + 1).
class EditorPreview : public EditorFilters {
 protected:
  void SetUp() override {
    EditorFilters::SetUp();
    ZtHandle track = ZteeAddTrack(target, 1, 0);
    ZtHandle grey = ZteeRegisterUserClipClass(GreyClip::Format, GreyClip::Format, GreyClip::GetFrame,
                                              GreyClip::Nothing, GreyClip::Nothing);
    for (int i = 0; i < 10; ++i)
      ASSERT_NE(ZteeAddUserClip(track, grey, 0.4 * i, 0.4 * (i + 1), reinterpret_cast<void*>(10 * (i + 1))), nullptr);
  }
  std::unique_ptr<ZtDShowEncodingInst> Preview(int bPreview = 1) {
    auto inst = Instance(100);
    inst->m_dFrameRate = 25;
    inst->m_llStop = 40000000;
    inst->m_bPreview = bPreview;
    for (ZtClip* track : target->m_videoTracks)
      inst->m_videoTracks.push_back(track->CreateTrackInst(inst.get(), nullptr));
    return inst;
  }
  static int GreyOfFrame(int i) { return 10 * (i / 10 + 1); }
};

TEST_F(EditorPreview, SeekingIsOfferedOnlyInAPreview) {
  for (int preview : {0, 1}) {
    SCOPED_TRACE(preview);
    auto inst = Preview(preview);
    for (int kind : {0, 1}) {
      CEditorFilter* editor = nullptr;
      ASSERT_EQ(ZtCreateEditorFilter(inst.get(), kind, &editor), S_OK);
      ComPtr<IMediaSeeking> fromFilter, fromPin;
      const HRESULT hrFilter =
          editor->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(fromFilter.GetAddressOf()));
      const HRESULT hrPin =
          editor->GetPin(0)->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(fromPin.GetAddressOf()));
      if (preview) {
        ASSERT_EQ(hrFilter, S_OK);
        ASSERT_EQ(hrPin, S_OK);
        EXPECT_EQ(fromFilter.Get(), fromPin.Get());  // one seeking object
        LONGLONG duration = 0, stop = 0;
        EXPECT_EQ(fromFilter->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, 40000000);
        fromFilter->GetStopPosition(&stop);
        EXPECT_EQ(stop, 40000000);
      } else {
        EXPECT_EQ(hrFilter, E_NOINTERFACE);
        EXPECT_EQ(hrPin, E_NOINTERFACE);
        EXPECT_FALSE(fromFilter);
        EXPECT_EQ(editor->Seeking(), nullptr);
      }
      fromFilter.Reset();
      fromPin.Reset();
      editor->Release();
    }
  }
}

TEST_F(EditorPreview, ASeekRestartsTheStreamAtTheNewPosition) {
  // Pictures and sound after a seek to 1.2 s: a new segment from there, and
  // sample times counted from it.
  const std::int64_t blocks = (std::llround(2.8 * 48000) + 1151) / 1152;
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    auto inst = Preview();
    CEditorFilter* editor = nullptr;
    ASSERT_EQ(ZtCreateEditorFilter(inst.get(), kind, &editor), S_OK);
    auto* renderer = new dstest::CountingRenderer(kind == 0 ? MEDIATYPE_Video : MEDIATYPE_Audio);
    dstest::TestGraph g;
    g.graph->AddFilter(editor, kind == 0 ? L"Video Editor" : L"Audio Editor");
    editor->Release();
    ASSERT_EQ(g.Connect({editor, renderer->Filter()}), S_OK);
    ASSERT_EQ(g.control->Pause(), S_OK);
    renderer->WaitFor(1 << 30);  // the whole movie, from 0
    {
      std::lock_guard<std::mutex> l(renderer->mutex);
      ASSERT_EQ(renderer->starts.size(), kind == 0 ? 100u : static_cast<size_t>((4 * 48000 + 1151) / 1152));
      ASSERT_EQ(renderer->segments, (std::vector<REFERENCE_TIME>{0}));
      if (kind == 0) {
        EXPECT_EQ(renderer->frames[0] & 0xFF, 10);
      }
      renderer->frames.clear();
      renderer->starts.clear();
      renderer->segments.clear();
    }
    LONGLONG at = 12000000;
    ASSERT_EQ(g.seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    renderer->WaitFor(1 << 30);
    std::lock_guard<std::mutex> l(renderer->mutex);
    ASSERT_EQ(renderer->segments, (std::vector<REFERENCE_TIME>{12000000}));
    ASSERT_EQ(renderer->starts.size(), kind == 0 ? 70u : static_cast<size_t>(blocks));
    for (size_t i = 0; i < renderer->starts.size(); ++i) {
      const auto expected = kind == 0 ? static_cast<REFERENCE_TIME>(i) * 400000
                                      : static_cast<REFERENCE_TIME>(i * 1152 * 1e7 / 48000);
      ASSERT_EQ(renderer->starts[i], expected) << i;
    }
    for (size_t i = 0; kind == 0 && i < renderer->frames.size(); ++i)
      ASSERT_EQ(renderer->frames[i] & 0xFF, GreyOfFrame(static_cast<int>(i) + 30)) << i;
    EXPECT_EQ(renderer->eosCount, 2);
    EXPECT_EQ(editor->IsDone(), 1);
  }
}

// A video source whose output pin can be seeked and records where it was
// sent; it never streams.
class RecordingSeeking final : public CSourceSeeking {
 public:
  explicit RecordingSeeking(CCritSec* lock) : CSourceSeeking("Recording seeking", nullptr, nullptr, lock) {}
  HRESULT ChangeStart() override {
    seeks.push_back(m_rtStart);
    return S_OK;
  }
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }
  std::vector<REFERENCE_TIME> seeks;
};

class RecordingPin final : public CBaseOutputPin {
 public:
  RecordingPin(CBaseFilter* filter, CCritSec* lock)
      : CBaseOutputPin("Recording pin", filter, lock, nullptr, L"Out"), seeking(new RecordingSeeking(lock)) {
    seeking->NonDelegatingAddRef();
  }
  ~RecordingPin() override { seeking->NonDelegatingRelease(); }
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    return i != 0 ? VFW_S_NO_MORE_ITEMS : pmt->Set(dstest::VideoType());
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
    req->cBuffers = 1;
    req->cbBuffer = 16 * 16 * 3;
    req->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(req, &actual);
  }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking) return seeking->NonDelegatingQueryInterface(riid, ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  RecordingSeeking* seeking;
};

class RecordingSource final : public CBaseFilter {
 public:
  RecordingSource() : CBaseFilter("Recording source", nullptr, &m_lock, GUID_NULL), pin(this, &m_lock) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }

 private:
  CCritSec m_lock;

 public:
  RecordingPin pin;
};

TEST_F(EditorPreview, ASeekSendsTheSourcesOfClipsAboutToShowThereAtOnce) {
  // Clip n lies at 0.4 n to 0.4 (n + 1) s. A clip on screen at the new
  // position, or starting within a second of it, has its source seeked at
  // once to its time there; the others wait for the composer.
  struct Case {
    double seconds;
    int clip;
    bool now;
  } cases[] = {{1.1, 5, true}, {0.9, 5, false}, {0.9, 2, true}, {0.9, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds * 10 + c.clip * 100);
    auto inst = Preview();
    CEditorFilter* editor = nullptr;
    ASSERT_EQ(ZtCreateEditorFilter(inst.get(), 0, &editor), S_OK);
    auto* source = new RecordingSource();
    dstest::TestGraph g;
    g.graph->AddFilter(editor, L"Video Editor");
    g.graph->AddFilter(source->Filter(), L"Source");
    editor->Release();
    CEditorInputPin* pin = editor->CreateNextInputPin();
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(g.graph->Connect(&source->pin, pin), S_OK);
    ASSERT_TRUE(editor->AddInputPin(pin));
    ZtClipInst* clip = inst->m_videoTracks[0]->GetAt(c.clip);
    ASSERT_NE(clip, nullptr);
    pin->MapClip(clip);
    LONGLONG at = std::llround(c.seconds * 1e7);
    ASSERT_EQ(editor->Seeking()->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    if (c.now) {
      EXPECT_EQ(source->pin.seeking->seeks, (std::vector<REFERENCE_TIME>{clip->ToSourceTime(at)}));
    } else {
      EXPECT_TRUE(source->pin.seeking->seeks.empty());
    }
  }
}

TEST_F(EditorPreview, AnEditThatChangesTheRangeReachesThePlayingEditors) {
  // The movie grows from 4 s to 6 s while the preview holds its editors:
  // their duration, and the pictures and sound they play, follow.
  auto inst = Preview();
  ZtHandle track = ZteeAddTrack(target, 1, 0);
  ZtHandle grey = ZteeRegisterUserClipClass(GreyClip::Format, GreyClip::Format, GreyClip::GetFrame,
                                            GreyClip::Nothing, GreyClip::Nothing);
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    CEditorFilter* editor = nullptr;
    ASSERT_EQ(ZtCreateEditorFilter(inst.get(), kind, &editor), S_OK);
    auto* renderer = new dstest::CountingRenderer(kind == 0 ? MEDIATYPE_Video : MEDIATYPE_Audio);
    dstest::TestGraph g;
    g.graph->AddFilter(editor, L"Editor");
    (kind == 0 ? inst->m_pVideoEditor : inst->m_pAudioEditor) = editor;
    editor->Release();
    ASSERT_EQ(g.Connect({editor, renderer->Filter()}), S_OK);
    LONGLONG duration = 0;
    ASSERT_TRUE(g.seeking);
    EXPECT_EQ(g.seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 40000000);
    renderer->gateAfter = 10;  // held in the middle of the movie
    ASSERT_EQ(g.control->Pause(), S_OK);
    renderer->WaitBlocked();
    ZtHandle clip = ZteeAddUserClip(track, grey, 4.0, 6.0, reinterpret_cast<void*>(7));
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(inst->m_llStop, 60000000);
    renderer->OpenGate();
    renderer->WaitFor(1 << 30);
    g.control->Stop();
    EXPECT_EQ(renderer->starts.size(), kind == 0 ? 150u : static_cast<size_t>((6 * 48000 + 1151) / 1152));
    EXPECT_EQ(g.seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 60000000);
    (kind == 0 ? inst->m_pVideoEditor : inst->m_pAudioEditor) = nullptr;
    ZteeDeleteObject(clip);
    EXPECT_EQ(inst->m_llStop, 40000000);
  }
}

TEST_F(EditorPreview, ClipEditsReachTheTrackInstancesOfAPreview) {
  // Added, moved, moved into the second track and removed clips: the frames
  // the preview composes and its length follow each edit.
  ZtHandle second = ZteeAddTrack(target, 1, 0);
  auto inst = Preview();
  ASSERT_EQ(inst->m_videoTracks.size(), 2u);
  ZtHandle first = target->m_videoTracks[0];
  ZtHandle grey = ZteeRegisterUserClipClass(GreyClip::Format, GreyClip::Format, GreyClip::GetFrame,
                                            GreyClip::Nothing, GreyClip::Nothing);
  auto shown = [&](double seconds) {
    std::vector<BYTE> out(static_cast<size_t>(inst->GetFrameBytes()));
    EXPECT_EQ(inst->ComposeOutput(0, std::llround(seconds * 1e7), out.data()), 1);
    return static_cast<int>(out[out.size() / 2]);
  };
  ZtHandle clip0 = ZteeGetClip(first, 0), clip1 = ZteeGetClip(first, 1), clip2 = ZteeGetClip(first, 2);
  ASSERT_NE(ZteeAddUserClip(first, grey, 4.0, 4.4, reinterpret_cast<void*>(110)), nullptr);
  EXPECT_EQ(shown(4.2), 110);
  EXPECT_EQ(inst->m_llStop, 44000000);
  ASSERT_TRUE(ZteeMoveClip(first, clip0, 0.0, 0.4, 5.0));
  EXPECT_EQ(shown(0.2), 0);
  EXPECT_EQ(shown(5.2), 10);
  EXPECT_EQ(inst->m_llStop, 54000000);
  ASSERT_TRUE(ZteeMoveClip(second, clip1, 0.0, 0.4, 0.4));
  EXPECT_EQ(shown(0.6), 20);
  EXPECT_EQ(inst->m_videoTracks[0]->GetCount(), 10);
  EXPECT_EQ(inst->m_videoTracks[1]->GetCount(), 1);
  EXPECT_EQ(inst->m_videoTracks[1]->GetAt(0)->m_pClip, static_cast<ZtClip*>(clip1));
  ZteeDeleteObject(clip2);
  EXPECT_EQ(shown(1.0), 0);
  EXPECT_EQ(inst->m_videoTracks[0]->GetCount(), 9);
  EXPECT_EQ(shown(1.4), 40);
}

TEST_F(EditorPreview, ALateRendererGetsTheHeldFrameUntilTheLatenessIsMadeUp) {
  // Reports after picture 5 (t = 0.2 s); a second one during a catch-up
  // changes nothing. More than 2 s late: picture 6 is held until the stream
  // reaches 0.2 s + the lateness, that is up to picture 55.
  struct Case {
    REFERENCE_TIME late;
    std::vector<int> reportAfter;
    int firstHeld, lastHeld;  // none: -1
  } cases[] = {{20000000, {5}, -1, -1}, {20000001, {5}, 6, 55}, {20000001, {5, 8}, 6, 55}, {30000000, {5}, 6, 79}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late + c.reportAfter.size());
    for (int kind : {0, 1}) {
      auto inst = Preview();
      CEditorFilter* editor = nullptr;
      ASSERT_EQ(ZtCreateEditorFilter(inst.get(), kind, &editor), S_OK);
      auto* renderer = new ScriptedRenderer(S_OK, c.reportAfter, c.late);
      dstest::TestGraph g;
      g.graph->AddFilter(editor, L"Editor");
      editor->Release();
      ASSERT_EQ(g.Connect({editor, renderer->Filter()}), S_OK);
      ASSERT_EQ(g.control->Pause(), S_OK);
      ASSERT_TRUE(renderer->WaitForEnd());
      g.control->Stop();
      if (kind == 1) {
        EXPECT_EQ(editor->CatchUpState(), 0);  // the audio editor never catches up
        continue;
      }
      ASSERT_EQ(renderer->firstBytes.size(), 100u);
      for (int i = 0; i < 100; ++i) {
        const bool held = c.firstHeld >= 0 && i >= c.firstHeld && i <= c.lastHeld;
        ASSERT_EQ(renderer->firstBytes[static_cast<size_t>(i)], held ? GreyOfFrame(c.firstHeld) : GreyOfFrame(i)) << i;
      }
    }
  }
}

// A clip that records the times it was asked for and takes 2.5 s over the
// first picture at 0.4 s or later.
struct SlowClip {
  static std::mutex lock;
  static std::vector<double> times;
  static int GetFrame(void*, double t, void** frame) {
    static thread_local BYTE pixels[16] = {};
    bool slow = false;
    {
      std::lock_guard<std::mutex> l(lock);
      slow = t >= 0.4 && (times.empty() || times.back() < 0.4);
      times.push_back(t);
    }
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    *frame = pixels;
    return 1;
  }
};
std::mutex SlowClip::lock;
std::vector<double> SlowClip::times;

TEST_F(EditorPreview, TheVideoRendererReportsLatenessAndThePreviewCatchesUp) {
  // Played on the clock: the picture at 0.44 s comes 2.46 s late, the video
  // renderer says so, and the editor repeats the next picture until it is
  // back on time instead of composing the 2.46 s in between.
  ZtMediaRegisterFilters();
  ZtHandle slow = ZteeRegisterUserClipClass(GreyClip::Format, GreyClip::Format, SlowClip::GetFrame,
                                            GreyClip::Nothing, GreyClip::Nothing);
  ZtHandle track = ZteeAddTrack(target, 1, 0);
  ASSERT_NE(ZteeAddUserClip(track, slow, 0.0, 4.0, nullptr), nullptr);
  SlowClip::times.clear();
  auto inst = Preview();
  CEditorFilter* editor = nullptr;
  ASSERT_EQ(ZtCreateEditorFilter(inst.get(), 0, &editor), S_OK);
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(renderer.GetAddressOf())),
            S_OK);
  dstest::TestGraph g(true);
  g.graph->AddFilter(editor, L"Video Editor");
  editor->Release();
  ASSERT_EQ(g.Connect({editor, renderer.Get()}), S_OK);
  EXPECT_EQ(g.RunToEnd(15000), EC_COMPLETE);
  std::lock_guard<std::mutex> l(SlowClip::lock);
  // The pictures composed: every one up to the slow one and the one held
  // after it, then none until the stream has made up the 2.46 s.
  ASSERT_GE(SlowClip::times.size(), 14u);
  for (size_t i = 0; i < 13; ++i) EXPECT_NEAR(SlowClip::times[i], 0.04 * static_cast<double>(i), 1e-6) << i;
  EXPECT_GE(SlowClip::times[13], 0.48 + 2.4);
  EXPECT_LE(SlowClip::times[13], 0.48 + 3.5);
  for (size_t i = 14; i < SlowClip::times.size(); ++i)
    EXPECT_NEAR(SlowClip::times[i] - SlowClip::times[i - 1], 0.04, 1e-6) << i;
  EXPECT_NEAR(SlowClip::times.back(), 3.96, 1e-6);  // on to the end
}

}  // namespace

// ---- Sound after a seek -------------------------------------------------------------

namespace {

// 16-bit stereo noise of that rate, different in each sample, as a WAV file.
void WriteNoiseWave(const std::string& path, int rate, double seconds) {
  const auto frames = static_cast<std::uint32_t>(rate * seconds);
  std::vector<std::uint8_t> f(44 + frames * 4);
  auto put32 = [&](size_t at, std::uint32_t v) { std::memcpy(&f[at], &v, 4); };
  auto put16 = [&](size_t at, std::uint16_t v) { std::memcpy(&f[at], &v, 2); };
  std::memcpy(&f[0], "RIFF", 4);
  put32(4, 36 + frames * 4);
  std::memcpy(&f[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, static_cast<std::uint32_t>(rate));
  put32(28, static_cast<std::uint32_t>(rate) * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(&f[36], "data", 4);
  put32(40, frames * 4);
  std::uint32_t x = 12345;
  for (std::uint32_t i = 0; i < frames * 2; ++i) {
    x = x * 1664525u + 1013904223u;
    put16(44 + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>((x >> 16) & 0xFFFF) / 2));
  }
  ASSERT_TRUE(zt_test::WriteBytes(path, f));
}

class EditorSoundSeek : public EditorFilters {
 protected:
  void SetUp() override {
    EditorFilters::SetUp();
    dir = zt_test::MakeScratchFolder("editor-seek");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    zt_test::RemoveTree(dir);
    EditorFilters::TearDown();
  }
  std::string dir;
};

TEST_F(EditorSoundSeek, SoundAfterASeekStartsAtItsPlace) {
  // A preview of 4 s with one sound clip, played from 0 and then sent to
  // 1.2345 s: what it plays from there is the same sound as the first run
  // played from there, sample for sample. The clip is on screen at the new
  // position, starts within a second of it (its source is seeked at once),
  // or starts later (its source is seeked when the clip comes); a source of
  // another rate is resampled from a seek of its own.
  struct Case {
    const char* name;
    int fileRate;
    double position, in;
    int settle;     // sample frames a resampler or decoder takes to settle after its seek
    int tolerance;  // largest difference in a sample after that
    bool mp3 = false;
  } cases[] = {
      {"on screen", 48000, 0.0, 0.5, 0, 0},
      {"starts within a second", 48000, 1.7, 0.25, 0, 0},
      {"starts later", 48000, 2.9, 0.0, 0, 0},
      {"resampled", 44100, 0.0, 0.3, 480, 2},
      {"mp3", 48000, 0.0, 0.5, 2304, 0, true},
  };
  const double seek = 1.2345;
  const size_t skip = static_cast<size_t>(std::llround(seek * 48000)) * 2;  // samples of both channels
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wave = dir + "/noise" + std::to_string(c.fileRate) + ".wav";
    WriteNoiseWave(wave, c.fileRate, 4.0);
    const std::string file = !c.mp3 ? wave
                                    : zt_test::MakeWithFfmpeg(dir + "/noise.mp3", {"-i", wave, "-c:a", "libmp3lame",
                                                                                  "-b:a", "192k"});
    ASSERT_FALSE(file.empty());
    ZtClip* clip = static_cast<ZtClip*>(ZteeAddClip(target, ZteeOpenFile(file.c_str(), hJoblist), c.in,
                                                     c.in + 2.5, c.position));
    ASSERT_NE(clip, nullptr);
    auto inst = Instance(100);
    inst->m_dFrameRate = 25;
    inst->m_llStop = 40000000;
    inst->m_bPreview = 1;
    dstest::TestGraph g;
    for (ZtClip* track : target->m_audioTracks)
      inst->m_audioTracks.push_back(track->CreateTrackInst(inst.get(), g.graph.Get()));
    CEditorFilter* editor = nullptr;
    ASSERT_EQ(ZtCreateEditorFilter(inst.get(), 1, &editor), S_OK);
    auto* collector = new ScriptedRenderer(S_OK);
    g.graph->AddFilter(editor, L"Audio Editor");
    editor->Release();
    ASSERT_EQ(g.Connect({editor, collector->Filter()}), S_OK);
    inst->m_pGraph = g.graph.Get();
    inst->m_pAudioEditor = editor;
    inst->ConnectSources(FALSE);
    ASSERT_EQ(editor->InputPinCount(), 1);
    ASSERT_EQ(g.control->Pause(), S_OK);
    const std::vector<std::int16_t> whole = collector->SoundOfSegment();
    ASSERT_EQ(whole.size(), 4u * 48000 * 2);
    LONGLONG at = std::llround(seek * 1e7);
    ASSERT_EQ(editor->Seeking()->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    const std::vector<std::int16_t> after = collector->SoundOfSegment();
    g.control->Stop();
    ASSERT_EQ(after.size(), whole.size() - skip);

    // Where the sound after the seek lies against the first run (in sample
    // frames), found over 4096 frames from where the clip sounds.
    const size_t from = 2 * static_cast<size_t>(std::max(0.0, c.position - seek) * 48000 + 0.5);
    auto distance = [&](long lag) {
      double sum = 0.0;
      for (size_t i = from; i < from + 8192; ++i) {
        const long j = static_cast<long>(i) + 2 * lag;
        const double a = j >= 0 && j < static_cast<long>(after.size()) ? after[static_cast<size_t>(j)] : 0.0;
        sum += std::abs(a - whole[skip + i]);
      }
      return sum;
    };
    long best = 0;
    double bestDistance = distance(0);
    for (long lag = -1200; lag <= 1200; ++lag)
      if (const double d = distance(lag); d < bestDistance) best = lag, bestDistance = d;
    EXPECT_EQ(best, 0);
    // Sample for sample, but for a block at each end of the clip (where the
    // blocks of the two runs cover the clip differently) and what the
    // resampler or the decoder gives before it settled after the seek.
    auto frameOf = [&](double seconds) { return std::llround((seconds - seek) * 48000); };
    const long long edges[] = {frameOf(c.position), frameOf(c.position + 2.5)};
    const long long settled = c.settle == 0 ? 0 : static_cast<long long>(from / 2) + c.settle;
    int worst = 0;
    long long worstAt = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      const long long frame = static_cast<long long>(i / 2);
      if (frame < settled || std::llabs(frame - edges[0]) < 1152 || std::llabs(frame - edges[1]) < 1152) continue;
      if (std::abs(after[i] - whole[skip + i]) > worst) {
        worst = std::abs(after[i] - whole[skip + i]);
        worstAt = frame;
      }
    }
    EXPECT_LE(worst, c.tolerance) << "at sample frame " << worstAt;
    inst->m_pAudioEditor = nullptr;
    inst->m_pGraph = nullptr;
    ZteeDeleteObject(clip);
  }
}

}  // namespace
