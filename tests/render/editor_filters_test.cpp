// The "Video Editor" and "Audio Editor" filters on their own: pins by name,
// what they deliver and when, and a downstream that keeps refusing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>

#include <engine/ZtFlat.h>
#include <render/EditorFilters.h>
#include <render/ZtDShowEditTarget.h>
#include <render/ZtDShowEncodingInst.h>
#include <testsupport/test_filters.h>
#include <testsupport/test_graph.h>

namespace {

// A renderer whose pin answers every sample with the same refusal.
class RefusingRenderer;

class RefusingPin final : public CRenderedInputPin {
 public:
  RefusingPin(RefusingRenderer* r, CCritSec* lock);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT Receive(IMediaSample* s) override;
  HRESULT EndOfStream() override;

 private:
  RefusingRenderer* m_r;
};

class RefusingRenderer final : public CBaseFilter {
 public:
  explicit RefusingRenderer(HRESULT answer)
      : CBaseFilter("Refusing renderer", nullptr, &m_lock, GUID_NULL), answer(answer), m_pin(this, &m_lock) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
  bool WaitForEnd() {
    std::unique_lock<std::mutex> l(mutex);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return ended; });
  }

  const HRESULT answer;
  std::mutex mutex;
  std::condition_variable cv;
  int received = 0;
  bool ended = false;

 private:
  CCritSec m_lock;
  RefusingPin m_pin;
};

RefusingPin::RefusingPin(RefusingRenderer* r, CCritSec* lock)
    : CRenderedInputPin("Refusing pin", r, lock, nullptr, L"In"), m_r(r) {}

HRESULT RefusingPin::Receive(IMediaSample* s) {
  const HRESULT hr = CRenderedInputPin::Receive(s);
  if (hr != S_OK) return hr;
  std::lock_guard<std::mutex> l(m_r->mutex);
  ++m_r->received;
  return m_r->answer;
}

HRESULT RefusingPin::EndOfStream() {
  {
    std::lock_guard<std::mutex> l(m_r->mutex);
    m_r->ended = true;
    m_r->cv.notify_all();
  }
  return CRenderedInputPin::EndOfStream();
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
    BITMAPINFOHEADER& v = inst->m_videoFormat;
    v = BITMAPINFOHEADER{};
    v.biSize = sizeof(v);
    v.biWidth = 16;
    v.biHeight = 16;
    v.biPlanes = 1;
    v.biBitCount = 24;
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
    auto* renderer = new RefusingRenderer(answer);
    dstest::TestGraph g;
    g.graph->AddFilter(editor, L"Audio Editor");
    editor->Release();
    ASSERT_EQ(g.Connect({editor, renderer->Filter()}), S_OK);
    ASSERT_EQ(g.control->Pause(), S_OK);
    ASSERT_TRUE(renderer->WaitForEnd());
    EXPECT_EQ(renderer->received, CEditorFilter::kDeliveryTries);
    EXPECT_EQ(editor->IsDone(), 1);
    EXPECT_TRUE(FAILED(editor->DeliveryResult()));
    EXPECT_EQ(editor->CurrentTime(), 0);  // the first instant never went out
    g.control->Stop();
  }
}

}  // namespace
