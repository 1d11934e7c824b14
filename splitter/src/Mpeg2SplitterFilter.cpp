/*
 * Presents the program-stream splitter as a DirectShow filter and connects its control interface
 * to the parser. m_info is the shared description of the title: the constructor sets defaults,
 * LoadIfoInfo fills it from an IFO file, and ForceOutputs reads it to decide which outputs the
 * parser must create. SetTitle has to come before LoadIfoInfo, which reads the title number at
 * that moment. Requests made while there is no parser still succeed, though most of them then have
 * no effect.
 */
#include <splitter/IfoReader.h>
#include <splitter/Mpeg2Splitter.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

// A namespace-scope const is local to its source file by default; extern makes these ids visible
// to the linker.
extern const CLSID CLSID_Mpeg2Splitter = {0x0B650C65, 0x8D69, 0x4FD8, {0x9E, 0x6E, 0xF0, 0xD6, 0xAF, 0x3D, 0x8F, 0x02}};
extern const CLSID CLSID_SplitterPropertyPage = {
    0x2DCAF98F, 0x7D17, 0x40E9, {0x92, 0x0C, 0x94, 0x99, 0x39, 0x5A, 0xA5, 0x70}};
extern const IID IID_ISplitterControl = {0x64A6ACD0, 0x68ED, 0x4683, {0xA9, 0x7A, 0xA6, 0xA9, 0x28, 0x69, 0xF8, 0x08}};

namespace {

const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
const REGPINTYPES kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}};
const REGPINTYPES kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};

// Writable arrays, because the name field of the pin setup structure is a non-const string
// pointer.
WCHAR kInputName[] = L"Input";
WCHAR kAudioName[] = L"Audio Output";
WCHAR kVideoName[] = L"Video Output";

// The four flags say rendered, output, may be absent and may occur more than once; both outputs
// may be absent, as a stream need not contain audio or video.
const AMOVIESETUP_PIN kPins[] = {
    {kInputName, FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInputTypes},
    {kAudioName, FALSE, TRUE, TRUE, FALSE, &GUID_NULL, nullptr, 1, kAudioTypes},
    {kVideoName, FALSE, TRUE, TRUE, FALSE, &GUID_NULL, nullptr, 1, kVideoTypes},
};

}  // namespace

// This merit keeps automatic graph building from choosing the filter, so an application has to add
// it itself. The 3 must match the number of entries in kPins.
const AMOVIESETUP_FILTER g_Mpeg2SplitterSetup = {&CLSID_Mpeg2Splitter, L"ztmpeg2splitter", MERIT_DO_NOT_USE, 3,
                                                 kPins};

CMpeg2SplitterFilter::CMpeg2SplitterFilter(IUnknown* outer, HRESULT* phr)
    : CBaseSplitterFilter("ztmpeg2splitter", outer, CLSID_Mpeg2Splitter, phr) {
  m_input = new (std::nothrow) CSplitterInputPin(this, &m_filterLock, phr);
  if (!m_input && phr) *phr = E_OUTOFMEMORY;
  ResetStreamInfo();
}

// The constructor reports errors through hr, so an object can exist and still have failed; it is
// deleted here and the caller gets null.
CUnknown* CMpeg2SplitterFilter::CreateInstance(IUnknown* outer, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* filter = new (std::nothrow) CMpeg2SplitterFilter(outer, &hr);
  if (!filter) hr = E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete filter;
    filter = nullptr;
  }
  if (phr) *phr = hr;
  return filter;
}

HRESULT CMpeg2SplitterFilter::CreateObject(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  HRESULT hr = S_OK;
  CUnknown* unk = CreateInstance(outer, &hr);
  if (!unk) return hr;
  // A new object has no references. This one keeps it alive during the query; after the release it
  // lives on through the interface handed out, or is destroyed if the query failed.
  unk->NonDelegatingAddRef();
  hr = unk->NonDelegatingQueryInterface(iid, object);
  unk->NonDelegatingRelease();
  return hr;
}

HRESULT CMpeg2SplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  const HRESULT hr = ZtQueryInterfaceFor<ISpecifyPropertyPages, ISplitterControl>(this, riid, ppv);
  // Only E_NOINTERFACE passes the request on to the base class; another error from the filter's
  // own interfaces is returned as it is.
  return hr != E_NOINTERFACE ? hr : CBaseSplitterFilter::NonDelegatingQueryInterface(riid, ppv);
}

// A stream with no subtype is accepted too. Refusal is S_FALSE, which SUCCEEDED() counts as
// success, so callers must compare with S_OK.
HRESULT CMpeg2SplitterFilter::CheckInputType(const CMediaType* mt) {
  if (mt->majortype == MEDIATYPE_Stream &&
      (mt->subtype == MEDIASUBTYPE_MPEG2_PROGRAM || mt->subtype == GUID_NULL))
    return S_OK;
  return S_FALSE;
}

CSplitterParser* CMpeg2SplitterFilter::CreateParser(CSplitterPinFactory* factory, const CMediaType*) {
  return new (std::nothrow) CProgramStreamParser(factory);
}

LPAMOVIESETUP_FILTER CMpeg2SplitterFilter::GetSetupData() {
  return const_cast<LPAMOVIESETUP_FILTER>(&g_Mpeg2SplitterSetup);
}

void CMpeg2SplitterFilter::ResetStreamInfo() {
  std::memset(&m_info, 0, sizeof(m_info));
  m_title = 0;
  // Until an IFO file supplies colours, entry 0 is black and the other 15 are white, all with
  // neutral chroma of 128.
  m_info.palette[0][0] = 0;
  m_info.palette[0][1] = 128;
  m_info.palette[0][2] = 128;
  for (int c = 1; c < 16; ++c) {
    m_info.palette[c][0] = 255;
    m_info.palette[c][1] = 128;
    m_info.palette[c][2] = 128;
  }
}

void CMpeg2SplitterFilter::ForceOutputs(CSplitterParser* parser) {
  if (m_info.subpictureCount > 0) ForceOutput(parser, SPLITTER_STREAM_SUBPICTURE);
  if (m_info.hasAc3) ForceOutput(parser, SPLITTER_STREAM_AC3);
  if (m_info.hasLpcm) ForceOutput(parser, SPLITTER_STREAM_LPCM);
}

void CMpeg2SplitterFilter::ForceOutput(CSplitterParser* parser, std::int32_t kind) {
  switch (kind) {
    case SPLITTER_STREAM_AC3:
      parser->EnableOutput(kind, 6, 48);
      break;
    case SPLITTER_STREAM_LPCM: {
      // The forced output carries sub-stream 0xA0: its channels and rate
      // come from the description of that stream (of the first LPCM stream
      // when it lists no 0xA0), else DVD's usual stereo at 48 kHz.
      const SplitterAudioEntry* lpcm = nullptr;
      // Keeps the loop inside the array even if the count is out of range.
      const int count = std::clamp(m_info.audioCount, 0, static_cast<int>(std::size(m_info.audio)));
      for (int i = 0; i < count; ++i) {
        const SplitterAudioEntry& e = m_info.audio[i];
        if (e.kind != SPLITTER_STREAM_LPCM) continue;
        if (!lpcm || e.substreamId == 0xA0) lpcm = &e;
        if (e.substreamId == 0xA0) break;
      }
      // A zero means the value is unknown, as with the IFO reader's rate for codes 2 and 3, and
      // takes the default.
      const int channels = lpcm && lpcm->channels > 0 ? lpcm->channels : 2;
      const int kHz = lpcm && lpcm->sampleRateKHz > 0 ? lpcm->sampleRateKHz : 48;
      parser->EnableOutput(kind, channels, kHz);
      break;
    }
    default:
      parser->EnableOutput(kind, 0, 0);
      break;
  }
}

// Returns S_OK even when the file cannot be read; the earlier description then stays in place.
HRESULT CMpeg2SplitterFilter::LoadIfoInfo(const char* path) {
  Ifo_FillStreamInfo(m_title, path, &m_info);
  return S_OK;
}

HRESULT CMpeg2SplitterFilter::SelectStream(std::int32_t kind, BYTE substreamId) {
  // Without a parser the choice is not remembered, so it has to be made again once one exists.
  if (m_parser) m_parser->SelectSubstream(kind, substreamId);
  return S_OK;
}

HRESULT CMpeg2SplitterFilter::GetStreamInfo(SplitterStreamInfo* info) {
  if (info) std::memcpy(info, &m_info, sizeof(m_info));
  return S_OK;
}

HRESULT CMpeg2SplitterFilter::EnableStream(std::int32_t kind) {
  // The streaming thread walks the output pins without the pin-list lock:
  // pins are added only while it does not run.
  CAutoLock lock(&m_filterLock);
  // Tested under the lock, which is held until the output has been added.
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  if (m_parser) ForceOutput(m_parser, kind);
  return S_OK;
}

HRESULT CMpeg2SplitterFilter::GetSelectedStreams(BYTE* ac3, BYTE* lpcm, BYTE* subpicture) {
  // Without a parser all three read 0; a caller may pass null for ids it does not want.
  BYTE a = 0, l = 0, s = 0;
  if (m_parser) m_parser->GetSelection(&a, &l, &s);
  if (ac3) *ac3 = a;
  if (lpcm) *lpcm = l;
  if (subpicture) *subpicture = s;
  return S_OK;
}

HRESULT CMpeg2SplitterFilter::SetTitle(std::int32_t titleIndex) {
  m_title = titleIndex;
  return S_OK;
}

HRESULT CMpeg2SplitterFilter::SetOption(BYTE option) {
  // Stored even without a parser, and passed on at once if there is one.
  m_option = option;
  if (m_parser) m_parser->SetOption(option);
  return S_OK;
}

HRESULT CMpeg2SplitterFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // Set before the allocation so that a failure leaves an empty list. The array comes from
  // CoTaskMemAlloc because the caller frees it with CoTaskMemFree.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_SplitterPropertyPage;
  pages->cElems = 1;
  return S_OK;
}
