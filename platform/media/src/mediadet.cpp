// The media detector: the streams of a file as its splitter would offer them,
// read with libavformat without building a graph.
#include <media/qedit.h>

#include <new>
#include <string>
#include <vector>

#include <win/windows.h>

#include "av_common.h"
#include "filters.h"

namespace media {
namespace {

// Reads a media file's streams once and then answers questions about the selected one from memory.
// put_Filename opens the file, fills m_streams with each usable stream's type, length and frame
// rate, and selects stream 0; put_CurrentStream moves the selection. The type, length and rate
// getters work on m_streams[m_current], so they return E_INVALIDARG until a file with a usable
// stream has been opened. Calls that would need a filter or decoded pictures return E_NOTIMPL.
class MediaDet final : public CUnknown, public IMediaDet {
 public:
  MediaDet() : CUnknown("media detector", nullptr) {}
  ~MediaDet() override { Clear(); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IMediaDet>(this, riid, ppv);
    // Only E_NOINTERFACE falls through to the base class; other results, success or error, are
    // final.
    return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT get_Filter(IUnknown** pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    return E_NOTIMPL;
  }
  HRESULT put_Filter(IUnknown*) override { return E_NOTIMPL; }
  HRESULT get_OutputStreams(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = static_cast<LONG>(m_streams.size());
    // An open file without a usable stream gives 0 and S_OK. With no file open the count is
    // written too, but the result is E_INVALIDARG.
    return m_open ? S_OK : E_INVALIDARG;
  }
  HRESULT get_CurrentStream(LONG* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = m_current;
    return S_OK;
  }
  HRESULT put_CurrentStream(LONG newVal) override {
    if (newVal < 0 || newVal >= static_cast<LONG>(m_streams.size())) return E_INVALIDARG;
    m_current = newVal;
    return S_OK;
  }
  HRESULT get_StreamType(GUID* pVal) override {
    if (!pVal) return E_POINTER;
    if (!Valid()) return E_INVALIDARG;
    *pVal = m_streams[static_cast<size_t>(m_current)].type.majortype;
    return S_OK;
  }
  HRESULT get_StreamTypeB(BSTR* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    GUID g;
    HRESULT hr = get_StreamType(&g);
    if (FAILED(hr)) return hr;
    // A GUID prints as 38 characters with its braces, so 40 leaves room for the terminator.
    OLECHAR text[40];
    StringFromGUID2(g, text, 40);
    *pVal = SysAllocString(text);
    return *pVal ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_StreamLength(double* pVal) override {
    if (!pVal) return E_POINTER;
    if (!Valid()) return E_INVALIDARG;
    *pVal = m_streams[static_cast<size_t>(m_current)].length;
    return S_OK;
  }
  HRESULT get_Filename(BSTR* pVal) override {
    if (!pVal) return E_POINTER;
    *pVal = SysAllocString(m_name.c_str());
    return *pVal ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT put_Filename(BSTR newVal) override {
    // Dropping the old streams first means that a failed open leaves no stream of the previous
    // file selectable.
    Clear();
    if (newVal == nullptr) return E_POINTER;
    m_name = newVal;
    std::string path;
    // The length includes the terminator: "a.avi" gives 6, and the last resize cuts it to 5.
    const int n = WideCharToMultiByte(CP_UTF8, 0, newVal, -1, nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      path.resize(static_cast<size_t>(n));
      WideCharToMultiByte(CP_UTF8, 0, newVal, -1, path.data(), n, nullptr, nullptr);
      path.resize(static_cast<size_t>(n - 1));
    }
    AvInput input;
    if (!input.OpenFile(path, nullptr)) return VFW_E_INVALID_FILE_FORMAT;
    const AVFormatContext* ctx = input.Context();
    const std::string format = ctx->iformat != nullptr ? ctx->iformat->name : "";
    TypeStyle style = TypeStyle::Generic;
    if (format == "avi") {
      style = TypeStyle::Avi;
    } else if (format == "mpeg" || format == "mpegvideo") {
      style = TypeStyle::Mpeg1;
      // One MPEG-2 video stream switches the style for the whole file, its audio included.
      for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i]->codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO) style = TypeStyle::Mpeg2;
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      Stream s;
      // Streams without a media type are skipped, so an index here can be lower than
      // libavformat's: if the second of three is skipped, the third becomes stream 1.
      if (!StreamMediaType(ctx->streams[i], style, &s.type)) continue;
      const AVStream* st = ctx->streams[i];
      // A stream's duration counts in its time_base: 900000 at 1/90000 is 10 seconds. Failing
      // that, the container's duration in microseconds serves, and with neither the length stays
      // 0.
      if (st->duration != AV_NOPTS_VALUE)
        s.length = static_cast<double>(st->duration) * av_q2d(st->time_base);
      else if (ctx->duration != AV_NOPTS_VALUE)
        s.length = static_cast<double>(ctx->duration) / AV_TIME_BASE;
      // The average rate wins when it is known; 30000/1001 gives about 29.97. Without a usable
      // rate 0 is stored.
      AVRational r = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
      s.rate = r.num > 0 && r.den > 0 ? av_q2d(r) : 0.0;
      m_streams.push_back(std::move(s));
    }
    m_open = true;
    return S_OK;
  }
  HRESULT GetBitmapBits(double, LONG*, char*, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT WriteBitmapBits(double, LONG, LONG, BSTR) override { return E_NOTIMPL; }
  HRESULT get_StreamMediaType(AM_MEDIA_TYPE* pVal) override {
    if (!pVal) return E_POINTER;
    if (!Valid()) return E_INVALIDARG;
    return CopyMediaType(pVal, &m_streams[static_cast<size_t>(m_current)].type);
  }
  HRESULT GetSampleGrabber(IUnknown** ppVal) override {
    if (!ppVal) return E_POINTER;
    *ppVal = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_FrameRate(double* pVal) override {
    if (!pVal) return E_POINTER;
    if (!Valid()) return E_INVALIDARG;
    const Stream& s = m_streams[static_cast<size_t>(m_current)];
    if (s.type.majortype != MEDIATYPE_Video) return VFW_E_INVALIDMEDIATYPE;
    *pVal = s.rate;
    return S_OK;
  }
  HRESULT EnterBitmapGrabMode(double) override { return E_NOTIMPL; }

 private:
  struct Stream {
    CMediaType type;
    double length = 0.0;
    double rate = 0.0;
  };
  // Also false without a file, since m_current is then 0 and the list is empty.
  bool Valid() const { return m_current >= 0 && m_current < static_cast<LONG>(m_streams.size()); }
  void Clear() {
    m_streams.clear();
    m_current = 0;
    m_open = false;
  }

  std::wstring m_name;
  std::vector<Stream> m_streams;
  LONG m_current = 0;
  bool m_open = false;
};

}  // namespace

HRESULT CreateMediaDet(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* det = new (std::nothrow) MediaDet;
  if (det == nullptr) return E_OUTOFMEMORY;
  // The temporary reference keeps the object alive during the query. Releasing it deletes the
  // object if the query failed, and otherwise leaves the caller's reference as the only one.
  det->NonDelegatingAddRef();
  HRESULT hr = det->NonDelegatingQueryInterface(riid, ppv);
  det->NonDelegatingRelease();
  return hr;
}

}  // namespace media
