// One demultiplexer filter over libavformat, configured per class: the AVI,
// MPEG-1 system, WAVE, QuickTime and MPEG-2 program splitters pull through
// IAsyncReader; the Windows Media reader and the generic file source read a
// file themselves (IFileSourceFilter).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <media/DvFrame.h>
#include <media/media.h>
#include <win/windows.h>

#include "av_common.h"
#include "filters.h"
#include "output_pins.h"

namespace media {
namespace {

// One row sets up a whole Demux. The filter keeps a reference to its row, not a copy, so rows must
// outlive each filter, as those of the constant table kKinds do.
struct KindInfo {
  DemuxKind kind;
  const CLSID* clsid;
  // Handed unchanged to AvInput when the file or reader is opened.
  const char* format;  // libavformat demuxer, nullptr to probe
  TypeStyle style;
  // True gives a filter without an input pin that answers IFileSourceFilter; false gives one that
  // pulls through its input pin.
  bool source;         // reads a file itself
  // Unused places are null, and AcceptsSubtype skips them. A row with none listed accepts no input
  // subtype.
  const GUID* inputs[6];
};

// The first row is also what InfoOf falls back on, so moving the rows changes what an unlisted
// kind gets.
const KindInfo kKinds[] = {
    {DemuxKind::Avi, &CLSID_AviSplitter, "avi", TypeStyle::Avi, false, {&MEDIASUBTYPE_Avi}},
    {DemuxKind::Mpeg1, &CLSID_MPEG1Splitter, nullptr, TypeStyle::Mpeg1, false,
     {&MEDIASUBTYPE_MPEG1System, &MEDIASUBTYPE_MPEG1VideoCD, &MEDIASUBTYPE_MPEG1Video,
      &MEDIASUBTYPE_MPEG1Audio}},
    {DemuxKind::Wave, &CLSID_WAVEParser, nullptr, TypeStyle::Generic, false,
     {&MEDIASUBTYPE_WAVE, &MEDIASUBTYPE_AU, &MEDIASUBTYPE_AIFF}},
    {DemuxKind::QuickTime, &CLSID_QuickTimeParser, "mov", TypeStyle::Generic, false,
     {&MEDIASUBTYPE_QTMovie}},
    {DemuxKind::Mpeg2, &CLSID_MPEG2Demultiplexer, "mpeg", TypeStyle::Mpeg2, false,
     {&MEDIASUBTYPE_MPEG2_PROGRAM}},
    {DemuxKind::FileSource, &CLSID_ZtMediaFileSource, nullptr, TypeStyle::Generic, true, {}},
    {DemuxKind::AsfReader, &CLSID_WMAsfReader, "asf", TypeStyle::Generic, true, {}},
};

// Returns a reference into the static table and so never fails: a kind without a row gets the
// first one, AVI.
const KindInfo& InfoOf(DemuxKind kind) {
  for (const KindInfo& k : kKinds)
    if (k.kind == kind) return k;
  return kKinds[0];
}

class Demux;

// Connects to a pin that offers IAsyncReader. Connecting opens the input and creates the output
// pins, and disconnecting closes it again through the filter.
class DemuxInputPin final : public CBasePin {
 public:
  DemuxInputPin(Demux* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  // Data is pulled through the reader and not pushed into this pin, so flushes and the end of
  // stream have nothing to do here; Stream() sends its own downstream.
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT EndOfStream() override { return S_OK; }

 private:
  Demux* m_demux;
};

// One pin for one stream of the file, offering the single media type it was built with. Its
// seeking calls go to the filter, so all the pins share one start and one stop position.
class DemuxOutputPin final : public CBaseOutputPin, public IMediaSeeking {
 public:
  DemuxOutputPin(Demux* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, int stream,
                 const CMediaType& mt);
  // Both bases derive from IUnknown; the macro gives the class one set of those methods, which
  // lead to NonDelegatingQueryInterface.
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;

  // IMediaSeeking, answered by the filter.
  HRESULT GetCapabilities(DWORD* pCapabilities) override;
  HRESULT CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT IsFormatSupported(const GUID* pFormat) override;
  HRESULT QueryPreferredFormat(GUID* pFormat) override;
  HRESULT GetTimeFormat(GUID* pFormat) override;
  HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT SetTimeFormat(const GUID* pFormat) override;
  HRESULT GetDuration(LONGLONG* pDuration) override;
  HRESULT GetStopPosition(LONGLONG* pStop) override;
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                            const GUID* pSourceFormat) override;
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop,
                       DWORD StopFlags) override;
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT SetRate(double dRate) override;
  HRESULT GetRate(double* pdRate) override;
  HRESULT GetPreroll(LONGLONG* pllPreroll) override;

  int Stream() const { return m_stream; }
  // Set afresh by each run of Stream(). It is also true for an unconnected pin and for one whose
  // consumer returned something other than S_OK, so a run can end once it is true on all the pins.
  bool m_bDone = false;  // past the stop position

 private:
  Demux* m_demux;
  // The index in the libavformat context's stream array, which is also what a packet's
  // stream_index is compared with.
  int m_stream;
  CMediaType m_type;
};

class Demux final : public CBaseFilter, public IFileSourceFilter, public IWMHeaderInfo {
 public:
  // m_input stays null for a kind that reads its own file, and GetPinCount, GetPin and Load go by
  // that pointer.
  Demux(const KindInfo& info, HRESULT* phr)
      : CBaseFilter("demux", nullptr, &m_lock, *info.clsid, phr), m_info(info) {
    if (!info.source) m_input = new (std::nothrow) DemuxInputPin(this, &m_lock, phr);
  }
  // The thread has to be joined first: Stream() uses the pins and the context, and destroying a
  // std::thread that is still joinable ends the program.
  ~Demux() override {
    StopThread();
    m_outputs.Close(this);
    m_outputs.DeleteAll();
    delete m_input;
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // E_NOINTERFACE serves here as "not answered yet": any other result, success or failure, goes
    // straight back, and only what neither helper knows reaches the base class.
    HRESULT hr = E_NOINTERFACE;
    if (m_info.source) hr = ZtQueryInterfaceFor<IFileSourceFilter>(this, riid, ppv);
    if (hr == E_NOINTERFACE && m_info.kind == DemuxKind::AsfReader)
      hr = ZtQueryInterfaceFor<IWMHeaderInfo>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override {
    return (m_input != nullptr ? 1 : 0) + static_cast<int>(m_outputs.size());
  }
  // The input pin, where there is one, is number 0 and the outputs follow. With an input pin n = 2
  // gives m_outputs[1], without one m_outputs[2]; a number out of range gives null.
  CBasePin* GetPin(int n) override {
    if (m_input != nullptr) {
      if (n == 0) return m_input;
      --n;
    }
    return n >= 0 && n < static_cast<int>(m_outputs.size()) ? m_outputs[static_cast<size_t>(n)]
                                                             : nullptr;
  }

  HRESULT Pause() override {
    CAutoLock lock(&m_lock);
    // Read before the base call, which changes m_State. Only the step from stopped starts the
    // thread; a pause of a running graph leaves it as it is.
    const bool fromStopped = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (SUCCEEDED(hr) && fromStopped) StartThread();
    return hr;
  }
  HRESULT Stop() override {
    CAutoLock lock(&m_lock);
    // The order matters: flag, decommit, join. The flag makes the loop end once the blocked call
    // returns, and joining before the decommit could wait forever on a thread that waits for a
    // buffer. The join runs under m_lock, so Stream() itself must not take that lock.
    m_bStop = true;
    HRESULT hr = CBaseFilter::Stop();  // decommits: a blocked delivery returns
    StopThread();
    return hr;
  }

  // IFileSourceFilter
  HRESULT Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
    if (pszFileName == nullptr) return E_POINTER;
    CAutoLock lock(&m_lock);
    // A file is loaded once: with output pins present a second call is refused, as is any call on
    // a filter that has an input pin.
    if (m_input != nullptr || !m_outputs.empty()) return E_UNEXPECTED;
    std::string path;
    // A length of -1 makes the count include the terminating zero, which the last resize cuts off
    // again. For "a.wmv" n is 6 and the path ends up 5 bytes long.
    const int n = WideCharToMultiByte(CP_UTF8, 0, pszFileName, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return E_INVALIDARG;
    path.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, pszFileName, -1, path.data(), n, nullptr, nullptr);
    path.resize(static_cast<size_t>(n - 1));
    if (!m_av.OpenFile(path, m_info.format)) return VFW_E_INVALID_FILE_FORMAT;
    if (m_info.kind == DemuxKind::AsfReader) ReadAsfHeader(path);
    m_fileName = pszFileName;
    return MakePins() ? S_OK : VFW_E_INVALID_FILE_FORMAT;
  }
  HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (ppszFileName == nullptr) return E_POINTER;
    *ppszFileName = nullptr;
    if (m_fileName.empty()) return E_FAIL;
    if (pmt != nullptr) {
      *pmt = AM_MEDIA_TYPE{};
      pmt->majortype = MEDIATYPE_Stream;
    }
    // The copy is allocated with CoTaskMemAlloc, and the caller frees it.
    return AMGetWideString(m_fileName.c_str(), ppszFileName);
  }

  // IWMHeaderInfo: the attributes of the file header the engine reads.
  HRESULT GetAttributeCount(WORD, WORD* pcAttributes) override {
    // The three are the names GetAttributeByName answers: seekable, protected and duration.
    if (!pcAttributes) return E_POINTER;
    *pcAttributes = 3;
    return S_OK;
  }
  HRESULT GetAttributeByIndex(WORD, WORD*, WCHAR*, WORD*, WMT_ATTR_DATATYPE*, BYTE*, WORD*) override {
    return E_NOTIMPL;
  }
  // Can be called twice: with a null pValue it reports only the type and size, then with a buffer
  // of that size it copies the value. The value is first built in a local buffer, so both calls
  // and the size check share one path.
  HRESULT GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType,
                             BYTE* pValue, WORD* pcbLength) override {
    if (pszName == nullptr || pcbLength == nullptr || pType == nullptr) return E_POINTER;
    // The attributes belong to the file as a whole, which is stream 0; a null stream number is
    // taken as 0 too.
    if (pwStreamNum != nullptr && *pwStreamNum != 0) return ASF_E_NOTFOUND;
    AVFormatContext* ctx = m_av.Context();
    if (ctx == nullptr) return E_UNEXPECTED;
    const std::wstring name = pszName;
    BYTE value[8] = {};
    WORD size = 0;
    if (name == g_wszWMSeekable || name == g_wszWMProtected) {
      const BOOL flag = name == g_wszWMSeekable ? m_asf.seekable : m_asf.protectedContent;
      std::memcpy(value, &flag, sizeof(flag));
      size = sizeof(BOOL);
      *pType = WMT_TYPE_BOOL;
    } else if (name == g_wszWMDuration) {
      // The duration from the ASF header comes first. Otherwise libavformat's, in microseconds, is
      // turned into 100 ns units: 2,500,000 becomes 25,000,000. With neither, the attribute counts
      // as not found.
      if (!m_asf.haveDuration && ctx->duration == AV_NOPTS_VALUE) return ASF_E_NOTFOUND;
      const QWORD d = m_asf.haveDuration ? m_asf.duration : static_cast<QWORD>(ctx->duration) * 10;
      std::memcpy(value, &d, sizeof(d));
      size = sizeof(QWORD);
      *pType = WMT_TYPE_QWORD;
    } else {
      return ASF_E_NOTFOUND;
    }
    if (pValue == nullptr) {
      *pcbLength = size;
      return S_OK;
    }
    // The size needed goes back with the error, so the caller can try again: a duration asked for
    // with 4 bytes of room fails and sets the length to 8.
    if (*pcbLength < size) {
      *pcbLength = size;
      return E_INVALIDARG;
    }
    std::memcpy(pValue, value, size);
    *pcbLength = size;
    return S_OK;
  }
  HRESULT SetAttribute(WORD, LPCWSTR, WMT_ATTR_DATATYPE, const BYTE*, WORD) override {
    return E_NOTIMPL;
  }
  HRESULT GetMarkerCount(WORD* pcMarkers) override {
    if (!pcMarkers) return E_POINTER;
    *pcMarkers = 0;
    return S_OK;
  }
  // The count above is zero, so there is no valid index; scripts below work the same way.
  HRESULT GetMarker(WORD, WCHAR*, WORD*, QWORD*) override { return E_INVALIDARG; }
  HRESULT AddMarker(WCHAR*, QWORD) override { return E_NOTIMPL; }
  HRESULT RemoveMarker(WORD) override { return E_NOTIMPL; }
  HRESULT GetScriptCount(WORD* pcScripts) override {
    if (!pcScripts) return E_POINTER;
    *pcScripts = 0;
    return S_OK;
  }
  HRESULT GetScript(WORD, WCHAR*, WORD*, WCHAR*, WORD*, QWORD*) override { return E_INVALIDARG; }
  HRESULT AddScript(WCHAR*, WCHAR*, QWORD) override { return E_NOTIMPL; }
  HRESULT RemoveScript(WORD) override { return E_NOTIMPL; }

  // The file properties and the content protection of an ASF header.
  void ReadAsfHeader(const std::string& path) {
    // These are compared byte for byte with the start of each header object, so they stand in the
    // order the file stores them.
    static const BYTE kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                             0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    static const BYTE kEncryption[16] = {0xFB, 0xB3, 0x11, 0x22, 0x23, 0xBD, 0xD2, 0x11,
                                         0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E};
    static const BYTE kExtEncryption[16] = {0x14, 0xE6, 0x8A, 0x29, 0x22, 0x26, 0x17, 0x4C,
                                            0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C};
    // Start from the defaults, so that nothing of an earlier file remains. If the file cannot be
    // opened here they stay: not seekable, not protected, no duration.
    m_asf = AsfHeader{};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return;
    // At most the first 1,048,576 bytes are looked at; the vector then shrinks to what was really
    // read, and the checks below go by its size.
    std::vector<BYTE> head(1 << 20);
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    // Reads eight bytes, lowest first, by starting at the highest. The bytes 10 27 followed by six
    // zeros give 0x2710, or 10000. There is no bounds check here: callers make sure that at + 8
    // lies within head.
    auto le64 = [&head](size_t at) {
      uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = (v << 8) | head[at + static_cast<size_t>(i)];
      return v;
    };
    if (head.size() < 30) return;
    // The header's own size stands at byte 16. It is capped at what was read, so the walk below
    // cannot leave the buffer even when the header is longer. The objects inside begin at byte 30.
    const uint64_t end = std::min<uint64_t>(le64(16), head.size());
    for (uint64_t at = 30; at + 24 <= end;) {
      const BYTE* guid = &head[static_cast<size_t>(at)];
      const uint64_t size = le64(static_cast<size_t>(at) + 16);
      // An object has at least its 16-byte GUID and 8-byte size. A smaller size, above all zero,
      // would keep the loop from moving on, and one past the end would take it out of the header.
      // The subtraction cannot wrap, since at + 24 <= end.
      if (size < 24 || size > end - at) break;
      // The fields read below reach up to byte 91 of the object, so 96 bytes are enough to cover
      // them.
      if (std::memcmp(guid, kFileProperties, 16) == 0 && size >= 96) {
        const size_t p = static_cast<size_t>(at);
        const uint64_t play = le64(p + 64), preroll = le64(p + 80);
        const uint32_t flags = head[p + 88] | (head[p + 89] << 8) | (head[p + 90] << 16) |
                               (static_cast<uint32_t>(head[p + 91]) << 24);
        m_asf.seekable = (flags & 2) != 0 ? TRUE : FALSE;
        // The play duration is in 100 ns units and includes the preroll, which is in milliseconds.
        // A play value of 50,000,000 with a preroll of 3000 leaves 20,000,000, two seconds. If the
        // preroll is longer, the unsigned difference would wrap, so no duration is noted and
        // libavformat's is used.
        if (play >= preroll * 10000) {
          m_asf.duration = play - preroll * 10000;
          m_asf.haveDuration = true;
        }
      } else if (std::memcmp(guid, kEncryption, 16) == 0 || std::memcmp(guid, kExtEncryption, 16) == 0) {
        m_asf.protectedContent = TRUE;
      }
      at += size;
    }
  }

  // Input connection of a pulling splitter.
  bool AcceptsSubtype(const GUID& subtype) const {
    for (const GUID* g : m_info.inputs)
      if (g != nullptr && *g == subtype) return true;
    return false;
  }
  // The DV check comes before MakePins, which reads m_iavs to choose the pin's type. If no stream
  // gives a pin the input is closed again, so a refused connection leaves no open context behind.
  HRESULT OpenReader(IAsyncReader* reader) {
    if (m_info.kind == DemuxKind::Avi) FindInterleavedDv(reader);
    if (!m_av.OpenReader(reader, m_info.format)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!MakePins()) {
      m_av.Close();
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
  }
  // The pins go first: they look up their streams in the context that m_av closes next.
  void CloseInput() {
    m_outputs.Close(this);
    m_av.Close();
  }

  // Seeking, shared by the output pins.
  REFERENCE_TIME Duration() const {
    // Counted pictures win over the header's duration, which libavformat gives in microseconds.
    // Without either the result is 0; MakePins stores that as the stop position, and Stream()
    // takes a stop of 0 as no limit.
    if (m_counted >= 0) return m_counted;
    const AVFormatContext* ctx = m_av.Context();
    return ctx != nullptr && ctx->duration != AV_NOPTS_VALUE ? ctx->duration * 10 : 0;
  }
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD currentFlags, LONGLONG* pStop, DWORD stopFlags) {
    // The filter lock keeps the streaming thread's start and stop in order;
    // the seek lock is held only to read and write the positions, which the
    // thread reads as it starts.
    CAutoLock lock(&m_lock);
    const DWORD cur = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stop = stopFlags & AM_SEEKING_PositioningBitsMask;
    REFERENCE_TIME start = 0, end = 0;
    // Beginning with the stored positions lets a side marked as not positioned keep its value and
    // gives relative moves their base. From a start of 30,000,000 a relative 20,000,000 leads to
    // 50,000,000.
    GetPositions(&start, &end);
    if (cur == AM_SEEKING_AbsolutePositioning && pCurrent) start = *pCurrent;
    else if (cur == AM_SEEKING_RelativePositioning && pCurrent) start += *pCurrent;
    if (stop == AM_SEEKING_AbsolutePositioning && pStop) end = *pStop;
    else if (stop == AM_SEEKING_RelativePositioning && pStop) end += *pStop;
    if (start < 0) start = 0;
    // Only a new start position interrupts a thread. A change of the stop alone is stored and read
    // when Stream() next begins.
    const bool restart = cur != AM_SEEKING_NoPositioning && m_thread.joinable();
    if (restart) {
      // The flush begins before the join, so that a delivery blocked downstream returns and the
      // thread can end. It ends after the join, so that no sample from the old position can follow
      // it.
      for (DemuxOutputPin* p : m_outputs)
        if (p->IsConnected()) p->DeliverBeginFlush();
      m_bStop = true;
      m_thread.join();
      for (DemuxOutputPin* p : m_outputs)
        if (p->IsConnected()) p->DeliverEndFlush();
    }
    {
      CAutoLock seek(&m_seekLock);
      m_rtStart = start;
      m_rtStop = end;
    }
    if ((currentFlags & AM_SEEKING_ReturnTime) && pCurrent) *pCurrent = start;
    if ((stopFlags & AM_SEEKING_ReturnTime) && pStop) *pStop = end;
    // Only now, with the new positions stored: Stream() reads them once, at its beginning.
    if (restart) StartThread();
    return S_OK;
  }
  // The current position is the start last set by SetPositions or MakePins; it does not move as
  // samples are delivered. Either pointer may be null.
  void GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    CAutoLock lock(&m_seekLock);
    if (pCurrent) *pCurrent = m_rtStart;
    if (pStop) *pStop = m_rtStop;
  }
  REFERENCE_TIME StopPosition() {
    CAutoLock lock(&m_seekLock);
    return m_rtStop;
  }
  // Needs an open input and an index that came from MakePins; neither is checked.
  AVStream* StreamOf(int index) const { return m_av.Context()->streams[index]; }

 private:
  // An AVI file of one interleaved DV stream ("iavs") is offered as that one
  // stream, as its whole DV frames; the DV splitter parts them.
  void FindInterleavedDv(IAsyncReader* reader) {
    // Cleared on each opening, so that a plain AVI file after a DV one gets ordinary pins.
    m_iavs = false;
    LONGLONG total = 0, available = 0;
    if (FAILED(reader->Length(&total, &available))) return;
    std::vector<BYTE> head(static_cast<size_t>(total < 65536 ? total : 65536));
    if (head.size() < 64 || FAILED(reader->SyncRead(0, static_cast<LONG>(head.size()), head.data())))
      return;
    // Searches byte by byte instead of walking the chunks. The bound of 16 covers the tag, the
    // length, the stream type and the handler copied below.
    for (size_t i = 0; i + 16 <= head.size(); ++i) {
      if (std::memcmp(&head[i], "strh", 4) != 0 || std::memcmp(&head[i + 8], "iavs", 4) != 0) continue;
      m_iavs = true;
      std::memcpy(&m_iavsHandler, &head[i + 12], 4);
      // Despite its name this is where the chunk after the stream header begins: 8 bytes of tag
      // and length, then the data. A header found at 100 with a length of 56 puts it at 164.
      // Without a whole format block there m_dvInfo stays zero, and LearnDvPacks fills it in.
      const size_t strh = i + 8 + (head[i + 4] | (head[i + 5] << 8));
      m_dvInfo = DVINFO{};
      if (strh + 8 + sizeof(DVINFO) <= head.size() && std::memcmp(&head[strh], "strf", 4) == 0)
        std::memcpy(&m_dvInfo, &head[strh + 8], sizeof(DVINFO));
      return;
    }
  }

  // A format block without packs tells nothing of the sound's rate or the
  // line system: the packs of the first frame stand in.
  void LearnDvPacks(int stream) {
    // One nonzero pack is enough to keep the format block as the file has it.
    if (m_dvInfo.dwDVAAuxSrc != 0 || m_dvInfo.dwDVVAuxSrc != 0) return;
    AVFormatContext* ctx = m_av.Context();
    AVPacket* pkt = av_packet_alloc();
    bool found = false;
    while (pkt != nullptr && !found && av_read_frame(ctx, pkt) >= 0) {
      found = pkt->stream_index == stream;
      if (found) DvFramePacks(pkt->data, static_cast<size_t>(pkt->size), &m_dvInfo);
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // The loop has used up packets. Stream() does not seek on a first run from 0, so without this
    // step back the first frame would be missing.
    av_seek_frame(ctx, stream, 0, AVSEEK_FLAG_BACKWARD);
  }

  // Called once the input is open. Each stream that can be given a media type gets a pin, and the
  // others are passed over; false means that none was left. It also sets the positions to the
  // whole file.
  bool MakePins() {
    AVFormatContext* ctx = m_av.Context();
    int video = 0, audio = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      CMediaType mt;
      if (m_iavs) {
        if (ctx->streams[i]->codecpar->codec_id != AV_CODEC_ID_DVVIDEO) continue;
        const GUID* sub = &MEDIASUBTYPE_dvsd;
        if (m_iavsHandler == MAKEFOURCC('d', 'v', 'h', 'd')) sub = &MEDIASUBTYPE_dvhd;
        if (m_iavsHandler == MAKEFOURCC('d', 'v', 's', 'l')) sub = &MEDIASUBTYPE_dvsl;
        // Has to come before SetFormat, which copies m_dvInfo into the media type.
        LearnDvPacks(static_cast<int>(i));
        mt.InitMediaType();
        mt.SetType(&MEDIATYPE_Interleaved);
        mt.SetSubtype(sub);
        mt.SetFormatType(&FORMAT_DvInfo);
        mt.SetFormat(reinterpret_cast<const BYTE*>(&m_dvInfo), sizeof(DVINFO));
        // The size of a whole DV frame: 120000 bytes for 480 lines, 144000 otherwise.
        mt.SetSampleSize(static_cast<ULONG>(ctx->streams[i]->codecpar->height == 480 ? 120000 : 144000));
      } else if (!StreamMediaType(ctx->streams[i], m_info.style, &mt)) {
        continue;
      }
      std::wstring name;
      if (m_info.kind == DemuxKind::Avi) {
        wchar_t text[16];
        swprintf(text, 16, L"Stream %02u", i);
        name = text;
      } else if (mt.majortype == MEDIATYPE_Video) {
        // The counter is tested before it goes up, so the first is "Video" and the second "Video
        // 2". Whatever is not video is numbered under "Audio" in the same way.
        name = video++ ? L"Video " + std::to_wstring(video) : L"Video";
      } else {
        name = audio++ ? L"Audio " + std::to_wstring(audio) : L"Audio";
      }
      HRESULT hr = S_OK;
      auto* pin = new (std::nothrow) DemuxOutputPin(this, &m_lock, &hr, name.c_str(),
                                                    static_cast<int>(i), mt);
      if (pin == nullptr) continue;
      // A pin that cannot be built costs only its own stream; the rest of the file stays usable.
      if (FAILED(hr)) {
        delete pin;
        continue;
      }
      m_outputs.Add(pin);
    }
    // Before Duration(), which prefers the count. The count also rewinds the input, so m_bAtStart
    // holds true afterwards.
    CountPictures();
    m_rtStart = 0;
    m_rtStop = Duration();
    m_bAtStart = true;
    // Tells pin enumerators that the list they walk is out of date.
    IncrementPinVersion();
    return !m_outputs.empty();
  }
  // An elementary video stream whose headers give no duration, or only one
  // estimated from the nominal bit rate, lasts as long as its pictures do:
  // they are counted once, and reading starts again at the top.
  void CountPictures() {
    // -1 lets Duration() use the header's value; each early return below leaves it so.
    m_counted = -1;
    AVFormatContext* ctx = m_av.Context();
    const std::string format = ctx->iformat != nullptr ? ctx->iformat->name : "";
    if ((format != "mpegvideo" && format != "m4v") || ctx->nb_streams != 1 || ctx->pb == nullptr ||
        (ctx->duration != AV_NOPTS_VALUE &&
         ctx->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE))
      return;
    const AVStream* st = ctx->streams[0];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || st->avg_frame_rate.num <= 0) return;
    AVPacket* pkt = av_packet_alloc();
    if (pkt == nullptr) return;
    int64_t pictures = 0, fields = 0;  // fields beyond two per picture, from the parser
    while (av_read_frame(ctx, pkt) >= 0) {
      ++pictures;
      // The nominal length of a picture in stream units. At 25 pictures a second and a time base
      // of 1/1200000 it is 48000; a packet lasting 72000 is half a picture longer and adds one
      // field.
      const int64_t frame = av_rescale_q(1, av_inv_q(st->avg_frame_rate), st->time_base);
      if (frame > 0 && pkt->duration > frame) fields += 2 * (pkt->duration - frame) / frame;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // Both are needed: the seek puts the bytes back at the top, and the flush drops what the
    // demuxer still holds from the end of the file.
    avio_seek(ctx->pb, 0, SEEK_SET);
    avformat_flush(ctx);
    // Counts in fields, two to a picture, so that repeated ones fit in. At 25 pictures a second,
    // 250 pictures and 10 extra fields are 510 fields of 1/50 s: 10.2 seconds, or 102,000,000.
    m_counted = av_rescale_q(2 * pictures + fields,
                             AVRational{st->avg_frame_rate.den, 2 * st->avg_frame_rate.num},
                             AVRational{1, 10000000});
  }

  void StartThread() {
    // Does nothing while an earlier thread has not been joined, even one that has run to its end,
    // or while no input is open.
    if (m_thread.joinable() || m_av.Context() == nullptr) return;
    // Cleared before the thread exists; otherwise its loop could see the flag of the last stop and
    // end at once.
    m_bStop = false;
    m_thread = std::thread([this] { Stream(); });
  }
  void StopThread() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
  }

  // Where to seek for a time: pictures that a reordering codec shows just
  // before a key frame are stored after it and refer to the picture before
  // it, so a time close behind a key frame starts at the key frame before.
  static int64_t BeforeReorderedKey(AVStream* st, int64_t target) {
    // Takes and returns times in the stream's own units. Whenever there is no reordering, no frame
    // rate or no earlier index entry, the target comes back unchanged.
    const AVCodecDescriptor* codec = avcodec_descriptor_get(st->codecpar->codec_id);
    if (codec == nullptr || !(codec->props & AV_CODEC_PROP_REORDER) || st->avg_frame_rate.num <= 0)
      return target;
    const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(st, target, AVSEEK_FLAG_BACKWARD);
    // Sixteen pictures count as close. With one unit per picture, a key frame at 100 and a target
    // of 105, the key frame before 100 is used; a target of 120 is left alone.
    const int64_t reach = av_rescale_q(16, av_inv_q(st->avg_frame_rate), st->time_base);
    if (key == nullptr || target - key->timestamp >= reach || key->timestamp <= 0) return target;
    // One unit less makes the search find an entry strictly before this key frame.
    const AVIndexEntry* before =
        avformat_index_get_entry_from_timestamp(st, key->timestamp - 1, AVSEEK_FLAG_BACKWARD);
    return before != nullptr ? before->timestamp : target;
  }

  // The body of the streaming thread. It announces the segment, seeks, then hands packets to the
  // pins until it is stopped, the input ends or no pin wants more. Only a completed run sends the
  // end of stream. Sample times count from the start position, so a sample there has time 0.
  void Stream() {
    AVFormatContext* ctx = m_av.Context();
    REFERENCE_TIME start, stop;
    GetPositions(&start, &stop);
    for (DemuxOutputPin* p : m_outputs) {
      // Unconnected pins count as done from the outset, so the tests for all pins below wait only
      // for connected ones.
      p->m_bDone = !p->IsConnected();
      if (p->IsConnected()) p->DeliverNewSegment(start, stop, 1.0);
    }
    // The file's first time in microseconds. It is added to seek targets and taken off packet
    // times, so that position 0 is the beginning even when the stamps start elsewhere.
    const int64_t offset = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    // To the last key frame at or before the start, in the default stream's
    // own units rounded down (a start inside a frame keeps that frame).
    // Program and elementary MPEG streams have no index of key frames: start
    // a second early and drop video up to the first key frame.
    const std::string format = ctx->iformat != nullptr ? ctx->iformat->name : "";
    const bool elementary = format == "mpegvideo" || format == "m4v";
    const bool approximate = format == "mpeg" || elementary;
    const int index = av_find_default_stream_index(ctx);
    if (start == 0 && m_bAtStart) {
      // Just opened: the packets read while probing come first.
    } else if (approximate && start <= 10000000) {
      // Within the first second the early start is the top of the file.
      av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BYTE);
    } else if (index >= 0) {
      const AVRational tb = ctx->streams[index]->time_base;
      // For a start of 25,000,000 an MPEG stream aims at 15,000,000, which is 1,500,000
      // microseconds past the offset; other formats aim at the start itself.
      const REFERENCE_TIME from = approximate ? (start > 10000000 ? start - 10000000 : 0) : start;
      int64_t target = av_rescale_q_rnd(offset + from / 10, AVRational{1, AV_TIME_BASE}, tb,
                                        AV_ROUND_DOWN);
      if (!approximate) target = BeforeReorderedKey(ctx->streams[index], target);
      if (av_seek_frame(ctx, index, target, AVSEEK_FLAG_BACKWARD) < 0 && start == 0 && ctx->pb)
        avio_seek(ctx->pb, 0, SEEK_SET);  // streams without an index: from the top
    }
    // From here on the reading position has moved, so a later run from 0 has to seek.
    m_bAtStart = false;
    // Streams nobody takes are skipped, not read.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      bool taken = false;
      for (DemuxOutputPin* p : m_outputs) taken = taken || (p->Stream() == static_cast<int>(i) && p->IsConnected());
      // Set both ways on every run, since a stream skipped in the last one may have been connected
      // since.
      ctx->streams[i]->discard = taken ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    AVPacket* pkt = av_packet_alloc();
    // The streams whose first key frame has come in this run; used only where the seek was
    // approximate.
    std::vector<int> keySeen;
    auto pin_key_seen = [&keySeen](int stream) {
      for (int k : keySeen)
        if (k == stream) return true;
      return false;
    };
    bool first = true;
    bool complete = false;
    while (pkt != nullptr && !m_bStop) {
      // The end of the file and a read error are treated alike: the run counts as complete, and
      // the connected pins get their end of stream.
      if (av_read_frame(ctx, pkt) < 0) {
        complete = true;
        break;
      }
      DemuxOutputPin* pin = nullptr;
      for (DemuxOutputPin* p : m_outputs)
        if (p->Stream() == pkt->stream_index) pin = p;
      const AVStream* st = ctx->streams[pkt->stream_index];
      if (approximate && !pin_key_seen(pkt->stream_index) && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        if (!(pkt->flags & AV_PKT_FLAG_KEY)) pin = nullptr;
        else keySeen.push_back(pkt->stream_index);
      }
      if (pin == nullptr || pin->m_bDone) {
        av_packet_unref(pkt);
        continue;
      }
      // Video of MPEG program and system streams is timed by its presentation
      // stamps only: a picture without one follows the one before (its decode
      // time is earlier than it shows). AVI chunks and the pictures of
      // elementary streams are timed in decode order, and marked so.
      const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
      const bool stampsOnly = video && format == "mpeg";
      const bool decodeOrder = video && (m_info.kind == DemuxKind::Avi || elementary) &&
                               pkt->dts != AV_NOPTS_VALUE;
      const int64_t ts = decodeOrder ? pkt->dts
                         : pkt->pts != AV_NOPTS_VALUE || stampsOnly ? pkt->pts
                                                                    : pkt->dts;
      bool timed = ts != AV_NOPTS_VALUE;
      REFERENCE_TIME t0 = 0, t1 = 0;
      if (timed) {
        // With a packet at 3 s, an offset of 0.5 s and a start of 2 s, t0 is 30,000,000 -
        // 5,000,000 - 20,000,000 = 5,000,000. Packets between the key frame sought to and the
        // start get negative times.
        t0 = ToRefTime(ts, st->time_base) - ToRefTime(offset, AVRational{1, AV_TIME_BASE}) - start;
        t1 = t0 + (pkt->duration > 0 ? ToRefTime(pkt->duration, st->time_base) : 1);
        // t0 counts from the start, so the stop has to as well. Only this pin is finished; the
        // others go on until each has reached the stop, as their packets are interleaved. A packet
        // without a time cannot trigger this.
        if (t0 >= stop - start && stop > 0) {
          pin->m_bDone = true;
          av_packet_unref(pkt);
          bool all = true;
          for (DemuxOutputPin* p : m_outputs) all = all && p->m_bDone;
          if (all) {
            complete = true;
            break;
          }
          continue;
        }
      }
      IMediaSample* sample = nullptr;
      // Fails when the allocator is decommitted by Stop() or the pin is flushed. The run then ends
      // without an end of stream, and the packet is freed after the loop.
      if (FAILED(pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || sample == nullptr) break;
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      // DVD LPCM goes out as its samples, without the three header bytes.
      const int skip = st->codecpar->codec_id == AV_CODEC_ID_PCM_DVD && pkt->size > 3 ? 3 : 0;
      const LONG size = pkt->size - skip < sample->GetSize() ? pkt->size - skip : sample->GetSize();
      std::memcpy(data, pkt->data + skip, static_cast<size_t>(size));
      sample->SetActualDataLength(size);
      if (timed) sample->SetTime(&t0, &t1);
      // The decode-order place as media time tells a decoder how the sample
      // is timed.
      if (decodeOrder) {
        // Decoder::Receive looks only at whether a media time is present, not at its value; if so,
        // it takes the sample's time as one in decode order.
        LONGLONG m0 = pkt->dts, m1 = pkt->dts + 1;
        sample->SetMediaTime(&m0, &m1);
      }
      sample->SetSyncPoint((pkt->flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
      sample->SetDiscontinuity(first ? TRUE : FALSE);
      first = false;
      // The data has been copied, so the packet can go before a delivery that may block.
      av_packet_unref(pkt);
      const HRESULT hr = pin->Deliver(sample);
      sample->Release();
      // A success code other than S_OK ends only this stream, while a failure ends the run for all
      // of them. Neither way leads to an end of stream from here.
      if (hr != S_OK) {
        pin->m_bDone = true;  // this stream's consumer wants no more
        bool all = true;
        for (DemuxOutputPin* p : m_outputs) all = all && p->m_bDone;
        if (all || FAILED(hr)) break;
      }
    }
    av_packet_free(&pkt);
    if (complete && !m_bStop)
      for (DemuxOutputPin* p : m_outputs)
        if (p->IsConnected()) p->DeliverEndOfStream();
  }

  const KindInfo& m_info;
  CCritSec m_lock;
  // Lets Stream() read the positions without m_lock, which Stop() and SetPositions() hold while
  // they join the thread. Where both are held, m_lock is taken first.
  CCritSec m_seekLock;
  DemuxInputPin* m_input = nullptr;
  OutputPins<DemuxOutputPin> m_outputs;
  AvInput m_av;
  std::wstring m_fileName;
  std::thread m_thread;
  // Atomic because the controlling thread sets it while Stream() tests it once per packet.
  std::atomic<bool> m_bStop{false};
  struct AsfHeader {
    BOOL seekable = FALSE;
    BOOL protectedContent = FALSE;
    bool haveDuration = false;
    QWORD duration = 0;
  } m_asf;
  bool m_bAtStart = true;  // nothing read since the input opened
  REFERENCE_TIME m_counted = -1;  // the duration of the counted pictures; -1 for the header's
  bool m_iavs = false;
  DWORD m_iavsHandler = 0;
  DVINFO m_dvInfo{};
  REFERENCE_TIME m_rtStart = 0;
  // In 100 ns units like the start; 0 means no stop.
  REFERENCE_TIME m_rtStop = 0;
};

// ---- input pin ----

DemuxInputPin::DemuxInputPin(Demux* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin("demux input", filter, lock, phr, L"Input", PINDIR_INPUT), m_demux(filter) {}

HRESULT DemuxInputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt->majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
  return m_demux->AcceptsSubtype(pmt->subtype) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Only asks whether the other pin can be read from, and lets go of the interface at once;
// CompleteConnect asks for it again to use it.
HRESULT DemuxInputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  IAsyncReader* reader = nullptr;
  if (FAILED(pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))))
    return VFW_E_NO_TRANSPORT;
  reader->Release();
  return S_OK;
}

HRESULT DemuxInputPin::CompleteConnect(IPin* pReceivePin) {
  IAsyncReader* reader = nullptr;
  if (FAILED(pReceivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))))
    return VFW_E_NO_TRANSPORT;
  // Opening is the real test of the data: if it does not parse, or gives no pins, the error
  // refuses the connection before the base class completes it.
  HRESULT hr = m_demux->OpenReader(reader);
  reader->Release();
  if (FAILED(hr)) return hr;
  return CBasePin::CompleteConnect(pReceivePin);
}

HRESULT DemuxInputPin::BreakConnect() {
  m_demux->CloseInput();
  return CBasePin::BreakConnect();
}

// ---- output pins ----

DemuxOutputPin::DemuxOutputPin(Demux* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                               int stream, const CMediaType& mt)
    : CBaseOutputPin("demux output", filter, lock, phr, name),
      m_demux(filter),
      m_stream(stream),
      m_type(mt) {}

HRESULT DemuxOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  const HRESULT hr = ZtQueryInterfaceFor<IMediaSeeking>(this, riid, ppv);
  return hr != E_NOINTERFACE ? hr : CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// The format type may be left open with GUID_NULL, and the format block itself is not compared.
HRESULT DemuxOutputPin::CheckMediaType(const CMediaType* pmt) {
  return pmt->majortype == m_type.majortype && pmt->subtype == m_type.subtype &&
                 (pmt->formattype == GUID_NULL || pmt->formattype == m_type.formattype)
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT DemuxOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  *pmt = m_type;
  return S_OK;
}

HRESULT DemuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  const AVCodecParameters* par = m_demux->StreamOf(m_stream)->codecpar;
  LONG size = 256 * 1024;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    // Four bytes a pixel plus 64 KiB, but never under 2 MiB. A 720x576 picture comes to 1,724,416
    // and so gets 2,097,152; one of 1920x1080 gets 8,359,936. Stream() cuts a packet down to the
    // buffer, so the size has to leave room for the largest.
    const LONG picture = par->width * (par->height < 0 ? -par->height : par->height) * 4;
    size = picture + 64 * 1024 > 2 * 1024 * 1024 ? picture + 64 * 1024 : 2 * 1024 * 1024;
  }
  if (pProps->cBuffers < 4) pProps->cBuffers = 4;
  if (pProps->cbBuffer < size) pProps->cbBuffer = size;
  if (pProps->cbAlign < 1) pProps->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may settle on less than was asked for; smaller buffers are refused here.
  return actual.cbBuffer < size ? E_FAIL : S_OK;
}

HRESULT DemuxOutputPin::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                   AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetDuration |
                   AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetCurrentPos;
  return S_OK;
}
HRESULT DemuxOutputPin::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  DWORD have = 0;
  GetCapabilities(&have);
  const DWORD asked = *pCapabilities;
  *pCapabilities &= have;
  // The caller's flags are cut down to those supported: S_OK if all remain, S_FALSE if some do,
  // E_FAIL if none.
  return *pCapabilities == asked ? S_OK : *pCapabilities ? S_FALSE : E_FAIL;
}
HRESULT DemuxOutputPin::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}
HRESULT DemuxOutputPin::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}
HRESULT DemuxOutputPin::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }
HRESULT DemuxOutputPin::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }
HRESULT DemuxOutputPin::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  // TIME_FORMAT_NONE is accepted but changes nothing: GetTimeFormat goes on reporting media time.
  return *pFormat == TIME_FORMAT_MEDIA_TIME || *pFormat == TIME_FORMAT_NONE ? S_OK : E_INVALIDARG;
}
HRESULT DemuxOutputPin::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  *pDuration = m_demux->Duration();
  return S_OK;
}
HRESULT DemuxOutputPin::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  *pStop = m_demux->StopPosition();
  return S_OK;
}
HRESULT DemuxOutputPin::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  m_demux->GetPositions(pCurrent, nullptr);
  return S_OK;
}
HRESULT DemuxOutputPin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                          LONGLONG Source, const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  // A null format stands for the current one, which is media time, so the only conversion possible
  // is a plain copy.
  const bool toOk = !pTargetFormat || *pTargetFormat == TIME_FORMAT_MEDIA_TIME;
  const bool fromOk = !pSourceFormat || *pSourceFormat == TIME_FORMAT_MEDIA_TIME;
  if (!toOk || !fromOk) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}
HRESULT DemuxOutputPin::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop,
                                     DWORD StopFlags) {
  return m_demux->SetPositions(pCurrent, CurrentFlags, pStop, StopFlags);
}
HRESULT DemuxOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  m_demux->GetPositions(pCurrent, pStop);
  return S_OK;
}
HRESULT DemuxOutputPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest) *pEarliest = 0;
  if (pLatest) *pLatest = m_demux->Duration();
  return S_OK;
}
// Stream() announces its segments at rate 1.0, so no other rate is accepted.
HRESULT DemuxOutputPin::SetRate(double dRate) { return dRate == 1.0 ? S_OK : E_NOTIMPL; }
HRESULT DemuxOutputPin::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  *pdRate = 1.0;
  return S_OK;
}
HRESULT DemuxOutputPin::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

}  // namespace

// Passes on the table row itself, whose lifetime the filter relies on.
HRESULT CreateDemux(DemuxKind kind, REFIID riid, void** ppv) {
  return DsCreateObject<Demux>(riid, ppv, InfoOf(kind));
}

}  // namespace media
