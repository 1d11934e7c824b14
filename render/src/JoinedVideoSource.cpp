/*
 * Plays the frames of several AVI streams back to back as one DirectShow video stream, passing the
 * stored data on without decoding it. Create makes the filter and its stream, and Open then opens
 * each piece, looks up the size of each frame and derives the media type, the buffer size and the
 * total length. The streaming thread starts in OnThreadStartPlay and walks the parts in
 * FillBuffer, which keeps a place in the current file and a separate count of output frames. A
 * frame that fails there ends the stream with E_FAIL, and its text is kept in the source under a
 * lock for Fault to return.
 */
#include "JoinedVideoSource.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

class CJoinedVideoStream final : public CSourceStream {
 public:
  CJoinedVideoStream(HRESULT* phr, CJoinedVideoSource* pFilter)
      : CSourceStream("Joined video", phr, pFilter, L"Video"), m_pSource(pFilter) {}
  // Releases what Open acquired, each stream before the file it came from.
  ~CJoinedVideoStream() override {
    for (Part& p : m_parts) {
      AVIStreamRelease(p.stream);
      AVIFileRelease(p.file);
    }
  }

  bool Open(const std::vector<ZtJoinedPiece>& pieces, const AVISTREAMINFOA* pHeader, const std::vector<BYTE>* pFormat,
            std::string* pError);

  HRESULT GetMediaType(CMediaType* pmt) override { return pmt->Set(m_mt); }
  // FillBuffer reads a stored frame straight into the sample, so a buffer must hold the largest
  // frame Open found. The allocator may grant something other than what was asked, hence the check
  // of the actual size.
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
    if (pProps->cBuffers < 4) pProps->cBuffers = 4;
    if (pProps->cbBuffer < m_maxBytes) pProps->cbBuffer = m_maxBytes;
    if (pProps->cbAlign < 1) pProps->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pProps, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < m_maxBytes ? E_FAIL : S_OK;
  }
  // Each start of the thread begins again at the first frame, so nothing is left over from an
  // earlier run.
  HRESULT OnThreadStartPlay() override {
    m_part = 0;
    m_pos = m_parts.empty() ? 0 : m_parts.front().first;
    m_out = 0;
    return DeliverNewSegment(0, Time(m_frames), 1.0);
  }
  HRESULT FillBuffer(IMediaSample* pSample) override;

 private:
  struct Part {
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    std::string name;
    LONG first = 0, last = -1;
  };

  // In units of 100 ns. It is computed from the frame number instead of by adding durations, so
  // rounding does not pile up: at 30000/1001, frame 1 is at 333666 and frame 3 at 1001000, not
  // 1000998.
  REFERENCE_TIME Time(LONGLONG frame) const { return frame * 10000000LL * m_scale / m_rate; }

  CJoinedVideoSource* m_pSource;
  std::vector<Part> m_parts;
  CMediaType m_mt;
  LONG m_maxBytes = 1;
  LONGLONG m_frames = 0;
  LONGLONG m_scale = 1, m_rate = 25;
  // The streaming thread's place: the part, its frame, the output frame.
  size_t m_part = 0;
  LONG m_pos = 0;
  LONGLONG m_out = 0;
};

bool CJoinedVideoStream::Open(const std::vector<ZtJoinedPiece>& pieces, const AVISTREAMINFOA* pHeader,
                              const std::vector<BYTE>* pFormat, std::string* pError) {
  for (const ZtJoinedPiece& piece : pieces) {
    // The part joins the list before it is opened, so that the destructor also releases a file
    // whose stream could not be had.
    m_parts.emplace_back();
    Part& p = m_parts.back();
    p.name = piece.file;
    if (AVIFileOpenA(&p.file, piece.file.c_str(), OF_READ, nullptr) != AVIERR_OK ||
        AVIFileGetStream(p.file, &p.stream, 0, piece.stream) != AVIERR_OK) {
      *pError = "the part " + piece.file + " cannot be opened";
      return false;
    }
    p.first = piece.first;
    p.last = piece.last >= 0 ? piece.last : AVIStreamLength(p.stream) - 1;
    // Every frame of the stretch is in the file's index before anything is
    // written: a movie shorter than its sound is never started.
    for (LONG f = p.first; f <= p.last; ++f) {
      LONG bytes = 0, count = 0;
      // Without a buffer AVIStreamRead copies nothing and just reports the frame's size.
      if (AVIStreamRead(p.stream, f, 1, nullptr, 0, &bytes, &count) != AVIERR_OK || count != 1) {
        *pError = "frame " + std::to_string(f) + " of " + piece.file + " cannot be copied";
        return false;
      }
      m_maxBytes = std::max(m_maxBytes, bytes);
    }
    // Both ends count: 10 to 19 is 10 frames. A stretch whose last lies before its first adds
    // none, and FillBuffer passes over it.
    if (p.last >= p.first) m_frames += p.last - p.first + 1;
  }
  AVISTREAMINFOA info{};
  std::vector<BYTE> format;
  if (pHeader != nullptr && pFormat != nullptr) {
    info = *pHeader;
    format = *pFormat;
  } else if (!m_parts.empty()) {
    LONG size = 0;
    PAVISTREAM first = m_parts.front().stream;
    AVIStreamInfoA(first, &info, sizeof(info));
    // The first call asks for the size of the format block, the second fills it.
    AVIStreamReadFormat(first, AVIStreamStart(first), nullptr, &size);
    format.assign(static_cast<size_t>(size > 0 ? size : 0), 0);
    if (size > 0 && AVIStreamReadFormat(first, AVIStreamStart(first), format.data(), &size) != AVIERR_OK)
      format.clear();
  }
  // An empty list of pieces without a given format also ends here, as the block then has no bytes.
  if (format.size() < sizeof(BITMAPINFOHEADER)) {
    *pError = "the joined stream cannot be made";
    return false;
  }
  // A header without a rate counts 25 frames a second, as the AVI writer does.
  m_scale = info.dwScale != 0 ? info.dwScale : 1;
  m_rate = info.dwRate != 0 ? info.dwRate : 25;

  // The format block as the stream's VIDEOINFOHEADER.
  const auto size = static_cast<ULONG>(offsetof(VIDEOINFOHEADER, bmiHeader) + format.size());
  m_mt.InitMediaType();
  BYTE* block = m_mt.AllocFormatBuffer(size);
  if (block == nullptr) {
    *pError = "the joined stream cannot be made";
    return false;
  }
  std::memset(block, 0, size);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  std::memcpy(&vih->bmiHeader, format.data(), format.size());
  // Rounded to the nearest unit: 25/1 gives 400000, 30000/1001 gives 333667.
  vih->AvgTimePerFrame = (10000000LL * m_scale + m_rate / 2) / m_rate;
  const BITMAPINFOHEADER& bi = vih->bmiHeader;
  m_mt.SetType(&MEDIATYPE_Video);
  m_mt.SetFormatType(&FORMAT_VideoInfo);
  if (bi.biCompression == BI_RGB) {
    m_mt.SetSubtype(bi.biBitCount == 32   ? &MEDIASUBTYPE_RGB32
                    : bi.biBitCount == 16 ? &MEDIASUBTYPE_RGB555
                    : bi.biBitCount == 8  ? &MEDIASUBTYPE_RGB8
                                          : &MEDIASUBTYPE_RGB24);
    m_mt.SetSampleSize(static_cast<ULONG>(m_maxBytes));
    m_mt.SetTemporalCompression(FALSE);
  } else {
    // The FOURCC subtype: the code in the first field of the base GUID.
    GUID subtype = MEDIASUBTYPE_PCM;
    subtype.Data1 = bi.biCompression;
    m_mt.SetSubtype(&subtype);
    m_mt.SetVariableSize();
    // Compressed frames may depend on earlier ones; FillBuffer marks those that do not as sync
    // points.
    m_mt.SetTemporalCompression(TRUE);
  }
  return true;
}

HRESULT CJoinedVideoStream::FillBuffer(IMediaSample* pSample) {
  // A loop and not a single step, since several empty stretches may follow each other. Once the
  // parts run out, S_FALSE makes CSourceStream send the end of stream.
  while (m_part < m_parts.size() && m_pos > m_parts[m_part].last) {
    if (++m_part < m_parts.size()) m_pos = m_parts[m_part].first;
  }
  if (m_part >= m_parts.size()) return S_FALSE;
  const Part& p = m_parts[m_part];
  BYTE* data = nullptr;
  LONG bytes = 0, count = 0;
  if (FAILED(pSample->GetPointer(&data)) ||
      AVIStreamRead(p.stream, m_pos, 1, data, pSample->GetSize(), &bytes, &count) != AVIERR_OK || count != 1) {
    m_pSource->SetFault("frame " + std::to_string(m_pos) + " of " + p.name + " cannot be copied");
    return E_FAIL;
  }
  pSample->SetActualDataLength(bytes);
  // A frame stops exactly where the next one starts, also across two parts, because the times come
  // from the output count and not from the position in the file.
  REFERENCE_TIME t0 = Time(m_out), t1 = Time(m_out + 1);
  pSample->SetTime(&t0, &t1);
  // The search runs backwards from the frame and includes it, so it returns the same number just
  // for a key frame.
  pSample->SetSyncPoint(AVIStreamFindSample(p.stream, m_pos, FIND_PREV | FIND_KEY) == m_pos ? TRUE : FALSE);
  pSample->SetDiscontinuity(m_out == 0 ? TRUE : FALSE);
  ++m_pos;
  ++m_out;
  return S_OK;
}

CJoinedVideoSource::CJoinedVideoSource() : CSource("Joined video", nullptr, GUID_NULL) {}

CJoinedVideoSource::~CJoinedVideoSource() = default;

CJoinedVideoSource* CJoinedVideoSource::Create(const std::vector<ZtJoinedPiece>& pieces, const AVISTREAMINFOA* pHeader,
                                               const std::vector<BYTE>* pFormat, std::string* pError) {
  auto* source = new (std::nothrow) CJoinedVideoSource();
  if (source == nullptr) {
    *pError = "the joined stream cannot be made";
    return nullptr;
  }
  // A CUnknown starts with no references. This one goes to the caller; on the failure paths below,
  // releasing it destroys the source.
  source->NonDelegatingAddRef();
  HRESULT hr = S_OK;
  source->m_stream = new (std::nothrow) CJoinedVideoStream(&hr, source);
  if (source->m_stream == nullptr || FAILED(hr)) {
    *pError = "the joined stream cannot be made";
    source->NonDelegatingRelease();
    return nullptr;
  }
  if (!source->m_stream->Open(pieces, pHeader, pFormat, pError)) {
    source->NonDelegatingRelease();
    return nullptr;
  }
  return source;
}

std::string CJoinedVideoSource::Fault() {
  std::lock_guard<std::mutex> lock(m_faultLock);
  return m_fault;
}

void CJoinedVideoSource::SetFault(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_faultLock);
  // The first fault is kept, as later ones may merely follow from it.
  if (m_fault.empty()) m_fault = text;
}
