/*
 * Wraps a COM plug-in as a filter clip: it creates the object, keeps one pointer for each effect,
 * transition or hook interface the object offers, and passes its parameter text and saved state in
 * and out. Create has to succeed before the plug-in can be driven, and Release undoes it. The
 * static procs at the end take a client pointer, find the clip behind it and forward the call
 * under that clip's lock. A reference-counted sink serves as the plug-in's host and may outlive
 * the clip.
 */
#include <storyboard/FilterClip.h>

#include <engine/ZtFlat.h>
#include <titles/PluginInterfaces.h>
#include <win/error.h>

#include <atomic>
#include <cstdio>
#include <cstring>

// Clips refer to entries by index, so new ones are only appended until the whole list is cleared.
// The unique_ptr keeps each entry's address fixed while the vector grows.
std::vector<std::unique_ptr<CFilterClipClassInfo>> g_arrFilterClipClasses;

void FreeFilterClipClasses() { g_arrFilterClipClasses.clear(); }

// The host object a plug-in receives: reports the filter's length and
// accepts the plug-in's events.
class CFilterClipSink final : public IZtPluginHost {
 public:
  explicit CFilterClipSink(CFilterClip* owner) : m_pOwner(owner) { m_events.outer = this; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    const HRESULT hr = ZtQueryInterfaceFor<ZtVia<IUnknown, IZtPluginHost>, IZtPluginHost>(this, iid, object);
    // The events interface sits in a member rather than a base class, so the helper cannot find it
    // and it is answered here.
    if (hr != E_NOINTERFACE || iid != IID_IZtPluginEvents) return hr;
    *object = &m_events;
    // The events object has no count of its own, so the reference is taken on the sink.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_nRefs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied because the member is gone once the object has deleted itself.
    const ULONG left = --m_nRefs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE SetRegion(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPosition(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStart(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEnd(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDuration(double* seconds) override {
    if (!seconds) return E_POINTER;
    // Once the owner has detached, or while it has no filter, the length is 0.0 and the call still
    // succeeds.
    ZtHandle h = m_pOwner ? m_pOwner->m_hFilter : nullptr;
    *seconds = h ? ZteeGetEndTime(h) - ZteeGetStartTime(h) : 0.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRange(double, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRange(double*, double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invalidate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Refresh() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Changed() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Report(LONG, LONG, LONG, LONG, LONG, LONG, LONG) override { return S_OK; }

  // The owner goes away before the plug-in lets the host go.
  void Detach() { m_pOwner = nullptr; }

 private:
  // Forwards identity and lifetime to the sink, so both interfaces act as one COM object and
  // holding either keeps the whole alive.
  struct Events final : IZtPluginEvents {
    CFilterClipSink* outer = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** o) override { return outer->QueryInterface(iid, o); }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer->Release(); }
    HRESULT STDMETHODCALLTYPE OnChanged() override { return 0; }
    HRESULT STDMETHODCALLTYPE OnSelected() override { return 0; }
    HRESULT STDMETHODCALLTYPE OnMoved() override { return 0; }
    HRESULT STDMETHODCALLTYPE OnClosed() override { return 0; }
  };

  CFilterClip* m_pOwner;
  Events m_events;
  // Starts at zero, so the creator must take a reference before handing the sink out; a plug-in's
  // first AddRef and Release pair would otherwise delete it.
  std::atomic<ULONG> m_nRefs{0};
};

namespace {

// Nulling the pointer lets CFilterClip::Release run twice, once by hand and once from the
// destructor.
template <class T>
void ReleaseInterface(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

DISPID DispIdOf(IDispatch* d, const wchar_t* name) {
  if (!d) return DISPID_UNKNOWN;
  // GetIDsOfNames takes non-const strings, hence the writable copy of the name.
  std::wstring n(name);
  LPOLESTR names[1] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  return SUCCEEDED(d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id)) ? id : DISPID_UNKNOWN;
}

// Opens every saved state. The layout is this tag in four bytes, the body size in four bytes, then
// the plug-in's own stream.
constexpr DWORD kStateMagic = 0x00440155;

}  // namespace

CFilterClip::CFilterClip(int nType, std::string parameter)
    : m_nType(nType), m_strParameter(std::move(parameter)) {}

CFilterClip::~CFilterClip() { Release(); }

// The plug-in is told to drop its host first. Should it hold on to the sink anyway, Detach has cut
// the way back to this clip, so a late GetDuration does not touch a destroyed owner.
void CFilterClip::Release() {
  if (m_pSite) m_pSite->SetHost(nullptr);
  if (m_pSink) {
    m_pSink->Detach();
    m_pSink->Release();
    m_pSink = nullptr;
  }
  ReleaseInterface(m_pSite);
  // Each interface pointer carries its own reference from QueryInterface, so each needs its own
  // release, whatever the order.
  ReleaseInterface(m_pDispatch);
  ReleaseInterface(m_pFrameHook);
  ReleaseInterface(m_pAudioTransition);
  ReleaseInterface(m_pVideoTransition);
  ReleaseInterface(m_pAudioEffect);
  ReleaseInterface(m_pVideoEffect);
}

const CLSID& CFilterClip::ClassOfType(int nType) {
  switch (nType) {
    case Effect: return CLSID_ZtEffectPlugin;
    case Overlay: return CLSID_ZtOverlayPlugin;
    case Transition: return CLSID_ZtTransitionPlugin;
    // Any type other than the three above counts as a title.
    default: return CLSID_ZtTitlePlugin;
  }
}

// Returns 1 when a plug-in was created, and 0 when that failed or the clip already has one. After
// a failure m_hrLast holds the reason for LastErrorText.
int CFilterClip::Create(REFCLSID clsid) {
  if (m_pDispatch) return 0;
  IDispatch* d = nullptr;
  m_hrLast = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                              IID_IDispatch, reinterpret_cast<void**>(&d));
  if (FAILED(m_hrLast) || d == nullptr) {
    // Success without an object is turned into an error, so that LastErrorText does not describe a
    // success.
    if (SUCCEEDED(m_hrLast)) m_hrLast = E_NOINTERFACE;
    return 0;
  }
  m_pDispatch = d;
  m_clsid = clsid;
  IPersistStreamInit* persist = nullptr;
  if (SUCCEEDED(d->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))) && persist) {
    // A plug-in that keeps state is set to its defaults before it meets the host.
    persist->InitNew();
    persist->Release();
  }
  if (SUCCEEDED(d->QueryInterface(IID_IZtPluginSite, reinterpret_cast<void**>(&m_pSite))) && m_pSite) {
    m_pSink = new CFilterClipSink(this);
    // This is the clip's own reference, given back in Release, and it is taken before the plug-in
    // sees the sink.
    m_pSink->AddRef();
    m_pSite->SetHost(static_cast<IZtPluginHost*>(m_pSink));
  }
  // Each of these interfaces is optional. A failed query leaves the pointer null, and the matching
  // proc tests for that.
  d->QueryInterface(IID_IZtVideoEffect, reinterpret_cast<void**>(&m_pVideoEffect));
  d->QueryInterface(IID_IZtAudioEffect, reinterpret_cast<void**>(&m_pAudioEffect));
  d->QueryInterface(IID_IZtVideoTransition, reinterpret_cast<void**>(&m_pVideoTransition));
  d->QueryInterface(IID_IZtAudioTransition, reinterpret_cast<void**>(&m_pAudioTransition));
  d->QueryInterface(IID_IZtFrameHook, reinterpret_cast<void**>(&m_pFrameHook));
  // Clips of the same class share one entry, so a second clip with a known class id gets the old
  // index and the list does not grow.
  for (size_t i = 0; i < g_arrFilterClipClasses.size(); ++i)
    if (g_arrFilterClipClasses[i]->m_clsid == clsid) {
      m_nClassIndex = static_cast<int>(i);
      return 1;
    }
  auto info = std::make_unique<CFilterClipClassInfo>();
  info->m_clsid = clsid;
  g_arrFilterClipClasses.push_back(std::move(info));
  m_nClassIndex = static_cast<int>(g_arrFilterClipClasses.size() - 1);
  return 1;
}

std::string CFilterClip::LastErrorText() const {
  char text[512] = {};
  // FormatMessageA returns 0 when the system has no text for the code; the code itself is then
  // printed in hexadecimal.
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(m_hrLast), 0, text, sizeof text, nullptr) == 0)
    std::snprintf(text, sizeof text, "Error 0x%08X", static_cast<unsigned>(m_hrLast));
  return text;
}

CFilterClipClassInfo* CFilterClip::ClassInfo() const {
  if (m_nClassIndex < 0 || m_nClassIndex >= static_cast<int>(g_arrFilterClipClasses.size())) return nullptr;
  return g_arrFilterClipClasses[m_nClassIndex].get();
}

// Before Create the text comes from the stored string, afterwards from the plug-in's "Parameter"
// property. A missing property, a failed call or a value that is not a string gives an empty text.
std::string CFilterClip::GetParameter() const {
  if (!m_pDispatch) return m_strParameter;
  const DISPID id = DispIdOf(m_pDispatch, L"Parameter");
  if (id == DISPID_UNKNOWN) return {};
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT v;
  VariantInit(&v);
  std::string text;
  if (SUCCEEDED(m_pDispatch->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)) &&
      v.vt == VT_BSTR && v.bstrVal)
    text = ZtUtf8FromWide(v.bstrVal);
  // Frees whatever the plug-in returned, including a value of an unexpected type.
  VariantClear(&v);
  return text;
}

bool CFilterClip::SetParameter(std::string text) {
  if (!m_pDispatch) {
    m_strParameter = std::move(text);
    return true;
  }
  const DISPID id = DispIdOf(m_pDispatch, L"Parameter");
  if (id == DISPID_UNKNOWN) return false;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = ZtSysAllocStringFromUtf8(text.c_str());
  // Automation requires the value of a property put to be passed as a named argument with this id.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params = {&arg, &named, 1, 1};
  const HRESULT hr = m_pDispatch->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  // The argument string belongs to the caller, so it is freed here whether or not the call
  // succeeded.
  VariantClear(&arg);
  return SUCCEEDED(hr);
}

int CFilterClip::GetIcon() const {
  // DispIdOf answers DISPID_UNKNOWN for a null pointer, so a clip without a plug-in returns 0
  // before Invoke is reached.
  const DISPID id = DispIdOf(m_pDispatch, L"Icon");
  if (id == DISPID_UNKNOWN) return 0;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT v;
  VariantInit(&v);
  int icon = 0;
  if (SUCCEEDED(m_pDispatch->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)) &&
      v.vt == VT_I4)
    icon = v.lVal;
  VariantClear(&v);
  return icon;
}

// A clip without a plug-in, or one whose plug-in cannot save, yields just the eight header bytes
// with size 0, which LoadState accepts as nothing to load.
std::vector<BYTE> CFilterClip::SaveState() {
  std::vector<BYTE> out(8, 0);
  std::memcpy(out.data(), &kStateMagic, 4);
  IPersistStreamInit* persist = nullptr;
  if (!m_pDispatch ||
      FAILED(m_pDispatch->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))) || !persist)
    return out;
  IStream* stream = nullptr;
  if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) && stream) {
    if (SUCCEEDED(persist->Save(stream, TRUE))) {
      STATSTG stat = {};
      stream->Stat(&stat, STATFLAG_NONAME);
      const DWORD size = static_cast<DWORD>(stat.cbSize.QuadPart);
      std::memcpy(out.data() + 4, &size, 4);
      out.resize(8 + size);
      LARGE_INTEGER zero = {};
      // Save leaves the stream positioned at its end, so it is rewound before reading.
      stream->Seek(zero, STREAM_SEEK_SET, nullptr);
      ULONG got = 0;
      // A short read drops the body but leaves the size in the header, so LoadState refuses such a
      // state.
      if (size > 0 && (FAILED(stream->Read(out.data() + 8, size, &got)) || got != size)) out.resize(8, 0);
    }
    stream->Release();
  }
  persist->Release();
  return out;
}

bool CFilterClip::LoadState(const std::vector<BYTE>& state) {
  DWORD magic = 0, size = 0;
  if (state.size() < 8) return false;
  std::memcpy(&magic, state.data(), 4);
  std::memcpy(&size, state.data() + 4, 4);
  // The length test above keeps the unsigned subtraction from wrapping. A 20-byte state may claim
  // up to 12 body bytes; extra bytes are ignored.
  if (magic != kStateMagic || state.size() - 8 < size) return false;
  if (size == 0) return true;
  IPersistStreamInit* persist = nullptr;
  if (!m_pDispatch ||
      FAILED(m_pDispatch->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))) || !persist)
    return false;
  bool ok = false;
  IStream* stream = nullptr;
  if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) && stream) {
    ULONG put = 0;
    LARGE_INTEGER zero = {};
    // Each step runs only if the one before succeeded. The rewind is needed because Write leaves
    // the position behind the data Load has to read.
    ok = SUCCEEDED(stream->Write(state.data() + 8, size, &put)) && put == size &&
         SUCCEEDED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)) && SUCCEEDED(persist->Load(stream));
    stream->Release();
  }
  persist->Release();
  return ok;
}

// The client must have been registered as a CObject pointer, since the first cast takes that on
// trust. Null, or an object of another class, gives null.
CFilterClip* CFilterClip::FromClient(void* pClient) {
  return dynamic_cast<CFilterClip*>(static_cast<CObject*>(pClient));
}

int CFilterClip::VideoEffectProc(void* pClient, const BITMAPINFOHEADER* pFormat, void* pFrame, double dFrom,
                                 double dTo, double dLength) {
  CFilterClip* p = FromClient(pClient);
  if (!p || !p->m_pVideoEffect) return 0;
  // One lock per clip covers all five procs, so a plug-in instance gets one of these calls at a
  // time while other clips run in parallel.
  std::lock_guard<std::mutex> lock(p->m_csDraw);
  return p->m_pVideoEffect->Apply(pFormat, pFrame, dFrom, dTo, dLength);
}

int CFilterClip::AudioEffectProc(void* pClient, const WAVEFORMATEX* pFormat, void* pBuffer, int nBytes,
                                 double dFrom, double dTo, double dLength) {
  CFilterClip* p = FromClient(pClient);
  if (!p || !p->m_pAudioEffect) return 0;
  std::lock_guard<std::mutex> lock(p->m_csDraw);
  return p->m_pAudioEffect->Apply(pFormat, pBuffer, nBytes, dFrom, dTo, dLength);
}

int CFilterClip::VideoTransitionProc(void* pClient, const BITMAPINFOHEADER* pFormat, void* pFrameA,
                                     void* pFrameB, void* pOutput, double dFrom, double dTo, double dLength) {
  CFilterClip* p = FromClient(pClient);
  if (!p || !p->m_pVideoTransition) return 0;
  std::lock_guard<std::mutex> lock(p->m_csDraw);
  return p->m_pVideoTransition->Apply(pFormat, pFrameA, pFrameB, pOutput, dFrom, dTo, dLength);
}

int CFilterClip::AudioTransitionProc(void* pClient, const WAVEFORMATEX* pFormat, int nBytes, void* pBufferA,
                                     void* pBufferB, void* pOutput, double dFrom, double dTo, double dLength) {
  CFilterClip* p = FromClient(pClient);
  if (!p || !p->m_pAudioTransition) return 0;
  std::lock_guard<std::mutex> lock(p->m_csDraw);
  return p->m_pAudioTransition->Apply(pFormat, nBytes, pBufferA, pBufferB, pOutput, dFrom, dTo, dLength);
}

// Answers -1 for failure, where the other procs answer 0, because here 0 is a valid result from
// the plug-in.
int CFilterClip::FrameHookProc(void* pContext, double dSeconds, void* pDestination, void* pSource,
                               const BITMAPINFOHEADER* pDestinationFormat,
                               const BITMAPINFOHEADER* pSourceFormat) {
  CFilterClip* p = FromClient(pContext);
  if (!p || !p->m_pFrameHook) return -1;
  // Goes in holding the clip's address and comes back with the plug-in's answer.
  INT_PTR result = reinterpret_cast<INT_PTR>(p);
  std::lock_guard<std::mutex> lock(p->m_csDraw);
  if (FAILED(p->m_pFrameHook->ProcessFrame(dSeconds, pDestination, pSource, pDestinationFormat, pSourceFormat,
                                            &result)))
    return -1;
  // The word is pointer-sized: answer with its sign, never a cut-off value.
  return result < 0 ? -1 : result == 0 ? 0 : 1;
}
