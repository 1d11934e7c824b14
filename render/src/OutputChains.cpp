// The graph renders of the render instance: the composed streams as source
// filters of a graph, the output chain of the type as its writing end, and
// the wait loop that runs it with progress and cancel.
#include <render/ZtDShowEncodingInst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <com/comptr.h>
#include <dshow/dshow.h>
#include <engine/ZtJoblist.h>
#include <media/media.h>
#include <media/writers.h>
#include <render/EditorFilters.h>
#include <render/OutputChainSteps.h>
#include <render/ZtDShowEditTarget.h>
#include <vfw/compressors.h>
#include <win/windows.h>
#include <wmf/asf_writer.h>
#include <wmf/wmsdk.h>

// Builds one DirectShow graph per render, runs it to its end and takes it down again. RenderGraph
// settles the stream formats, has AddEditors put the editor filters into the graph and picks a
// chain builder by output type. The builder joins the editors' output pins to a file writer and
// can hand back a seeking interface, which RunGraph polls for progress. The builders find the
// editors through m_pVideoEditor and m_pAudioEditor, so AddEditors has to run first. TearDownGraph
// clears these uncounted pointers whether or not the render succeeded.
std::wstring Wide(const char* text) {
  std::wstring out;
  if (text == nullptr) return out;
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  // With a length of -1 the count includes the terminator: "ab" gives n = 3, and the string is cut
  // back to 2 so that no null character stays inside it.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

namespace {

// A null editor gives an empty pin, because FindFirstPin accepts a null filter. The chain builders
// rely on this to tell whether a stream is present at all.
ComPtr<IPin> EditorPin(IBaseFilter* editor) { return FindFirstPin(editor, PINDIR_OUTPUT); }

// The first free input pin (kind 0 of the pin search).
ComPtr<IPin> FreeInput(IBaseFilter* filter) { return FindPinByName(filter, PINDIR_INPUT, 0); }

// A compressor's first input pin, its first output pin, and the interface
// riid of its first output pin that answers it.
void CompressorPins(IBaseFilter* compressor, ComPtr<IPin>* in, ComPtr<IPin>* out, REFIID riid, void** ppv) {
  ComPtr<IEnumPins> pins;
  compressor->EnumPins(pins.GetAddressOf());
  IPin* p = nullptr;
  while (pins && pins->Next(1, &p, nullptr) == S_OK) {
    ComPtr<IPin> pin;
    // Next has already counted a reference for the caller, so the pointer is attached rather than
    // assigned; an assignment would add a second reference that nobody releases.
    pin.Attach(p);
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    if (d == PINDIR_INPUT) {
      // Each result is filled only while it is still empty, so the first match wins. A caller
      // passes null for what it does not need, and *ppv has to be null on entry or the interface
      // is not looked for.
      if (in && !*in) *in = pin;
      continue;
    }
    if (out && !*out) *out = pin;
    // A failed query leaves *ppv null and the search goes on with the next output pin, so the
    // interface can come from a later pin than the one returned in out.
    if (ppv && *ppv == nullptr) pin->QueryInterface(riid, ppv);
  }
}

}  // namespace

// ---- Shared steps -------------------------------------------------------------

bool JobPropertyOn(ZtJoblist* pJoblist, const char* pszName) {
  std::string value;
  // The property counts as on when there is no job list or the job does not carry it. Only a value
  // that atoi reads as 0 turns it off: "1" and "-1" are on, "0" and "off" are off.
  return pJoblist == nullptr || !pJoblist->GetProperty(pszName, &value) || std::atoi(value.c_str()) != 0;
}

// Takes the first pin of the direction whether it is connected or not, unlike FindPinByName, which
// passes over connected pins. A null filter or a failed enumeration gives an empty pointer.
ComPtr<IPin> FindFirstPin(IBaseFilter* pFilter, PIN_DIRECTION dir) {
  ComPtr<IEnumPins> pins;
  if (pFilter == nullptr || FAILED(pFilter->EnumPins(pins.GetAddressOf())) || !pins) return {};
  IPin* p = nullptr;
  while (pins->Next(1, &p, nullptr) == S_OK) {
    ComPtr<IPin> pin;
    pin.Attach(p);
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) return pin;
  }
  return {};
}

// Searches the unconnected pins of one direction: kind 0 takes the first of them, kind 1 wants a
// video name and kind 2 an audio name, and another kind finds nothing. The filter's pin order
// decides between several matches, not the order of the names in the list.
ComPtr<IPin> FindPinByName(IBaseFilter* pFilter, PIN_DIRECTION dir, int nKind) {
  static const char* const kVideo[] = {"Video", "Input 01", "Input 02", "Video Input 01", "Video Input 02"};
  static const char* const kAudio[] = {"Audio", "Input 01", "Input 02", "Audio Input 01", "Audio Input 02"};
  if (nKind < 0 || nKind > 2) return {};
  ComPtr<IEnumPins> pins;
  if (pFilter == nullptr || FAILED(pFilter->EnumPins(pins.GetAddressOf())) || !pins) return {};
  IPin* p = nullptr;
  while (pins->Next(1, &p, nullptr) == S_OK) {
    ComPtr<IPin> pin;
    pin.Attach(p);
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) continue;
    // QueryPinInfo returns the owning filter with a reference counted for the caller. Without this
    // release each inspected pin would keep its filter alive after the graph is gone.
    if (info.pFilter) info.pFilter->Release();
    IPin* peer = nullptr;
    const HRESULT connected = pin->ConnectedTo(&peer);
    if (peer) peer->Release();
    // Only the explicit answer "not connected" makes a pin free. Another error from ConnectedTo
    // rules the pin out just as an existing connection does.
    if (info.dir != dir || connected != VFW_E_NOT_CONNECTED) continue;
    if (nKind == 0) return pin;
    char name[129] = {};
    // The buffer has 129 zeroed bytes and only 128 are offered to the conversion, so the last one
    // stays a terminator for the comparison below, even if the name fills the rest.
    WideCharToMultiByte(CP_ACP, 0, info.achName, -1, name, 128, nullptr, nullptr);
    for (const char* wanted : nKind == 1 ? kVideo : kAudio)
      if (strcasecmp(name, wanted) == 0) return pin;
  }
  return {};
}

// Puts a tee behind pSource and returns the pin from which the file chain has to continue. That is
// the tee's Capture pin, or pSource itself when no tee can be created. Callers must replace their
// source pin with the result, since the tee's input now occupies the old one.
ComPtr<IPin> AddPreviewBranch(IGraphBuilder* pGraph, IPin* pSource) {
  ComPtr<IPin> source(pSource);
  ComPtr<IBaseFilter> renderer, tee;
  CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(renderer.GetAddressOf()));
  if (FAILED(CoCreateInstance(CLSID_SmartTee, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                              IID_IBaseFilter, reinterpret_cast<void**>(tee.GetAddressOf()))) ||
      !tee)
    return source;
  pGraph->AddFilter(tee.Get(), L"Tee");
  if (renderer) pGraph->AddFilter(renderer.Get(), L"Preview");
  ComPtr<IPin> capture, preview, input;
  tee->FindPin(L"Capture", capture.GetAddressOf());
  tee->FindPin(L"Preview", preview.GetAddressOf());
  tee->FindPin(L"Input", input.GetAddressOf());
  // The renderer may be missing; FindFirstPin then returns an empty pin and the Preview side stays
  // open. The preview is optional, so neither a missing renderer nor a failed connection to it is
  // reported to the caller.
  ComPtr<IPin> shown = FindFirstPin(renderer.Get(), PINDIR_INPUT);
  if (input) pGraph->Connect(pSource, input.Get());
  if (preview && shown) pGraph->Connect(preview.Get(), shown.Get());
  return capture ? capture : source;
}

// Turns a moniker's display name into a filter instance. An empty name and a failure at any step
// both give an empty pointer, which ConnectToSink and the chain builders take to mean that the
// stream goes on without a compressor.
ComPtr<IBaseFilter> BindFilterMoniker(const std::string& strName) {
  if (strName.empty()) return {};
  ComPtr<IBindCtx> ctx;
  if (FAILED(CreateBindCtx(0, ctx.GetAddressOf()))) return {};
  const std::wstring wide = Wide(strName.c_str());
  ULONG eaten = 0;
  ComPtr<IMoniker> moniker;
  if (FAILED(MkParseDisplayName(ctx.Get(), wide.c_str(), &eaten, moniker.GetAddressOf())) || !moniker) return {};
  ComPtr<IBaseFilter> filter;
  if (FAILED(moniker->BindToObject(ctx.Get(), nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf()))))
    return {};
  return filter;
}

// Replaces the wave format of an audio compressor's output pin with the stored bytes while keeping
// the pin's present major type and subtype. It reports nothing: an empty block, a pin without a
// current format, or one that is not described by a wave format leaves the pin as it was.
void ApplyAudioFormatBlob(IAMStreamConfig* pConfig, const std::vector<BYTE>& block) {
  if (pConfig == nullptr || block.empty()) return;
  AM_MEDIA_TYPE* current = nullptr;
  if (pConfig->GetFormat(&current) != S_OK || current == nullptr) return;
  if (current->formattype == FORMAT_WaveFormatEx) {
    std::vector<BYTE> format = block;
    // A stored block may end before cbSize. A 16-byte PCM format grows to the 18 bytes of
    // WAVEFORMATEX, with cbSize reading as 0, so that a reader of the full structure stays inside
    // the buffer.
    if (format.size() < sizeof(WAVEFORMATEX)) format.resize(sizeof(WAVEFORMATEX), 0);
    CMediaType mt;
    mt.SetType(&current->majortype);
    mt.SetSubtype(&current->subtype);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetFormat(format.data(), static_cast<ULONG>(format.size()));
    pConfig->SetFormat(&mt);
  }
  // GetFormat allocated this media type for the caller, so it is freed here on both paths, whether
  // or not the format was replaced.
  DeleteMediaType(current);
}

// Has the capture graph builder add the AVI mux and its file writer to the graph and returns the
// mux, or an empty pointer on failure. The caller owns the reference put into ppSeeking. pBuilder
// receives the builder already tied to this graph, ready for RenderStream calls.
ComPtr<IBaseFilter> OpenAviFileSink(IGraphBuilder* pGraph, const char* pszPath, IMediaSeeking** ppSeeking,
                                    ComPtr<ICaptureGraphBuilder2>* pBuilder) {
  // Cleared before anything can fail, so that an early return never leaves the caller with a stale
  // pointer to query or release.
  if (ppSeeking) *ppSeeking = nullptr;
  ComPtr<ICaptureGraphBuilder2> builder;
  if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                              reinterpret_cast<void**>(builder.GetAddressOf()))) ||
      FAILED(builder->SetFiltergraph(pGraph)))
    return {};
  ComPtr<IBaseFilter> mux;
  ComPtr<IFileSinkFilter> sink;
  const std::wstring path = Wide(pszPath);
  if (FAILED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, path.c_str(), mux.GetAddressOf(), sink.GetAddressOf())) ||
      !mux)
    return {};
  if (ppSeeking) mux->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppSeeking));
  // Without overwrite mode the file writer opens an existing file and writes into it, and a longer
  // old file could keep its tail behind the new data.
  ComPtr<IFileSinkFilter2> sink2;
  if (sink && SUCCEEDED(sink->QueryInterface(IID_IFileSinkFilter2, reinterpret_cast<void**>(sink2.GetAddressOf()))))
    sink2->SetMode(AM_FILE_OVERWRITE);
  if (pBuilder) *pBuilder = builder;
  return mux;
}

void UnclockedGraphControls(IGraphBuilder* pGraph, ComPtr<IMediaControl>* pControl, ComPtr<IMediaEvent>* pEvents) {
  pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(pControl->GetAddressOf()));
  pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(pEvents->GetAddressOf()));
  // With no reference clock the graph runs as fast as its filters can deliver instead of at
  // playback speed. RunGraph calls this before Run, because the clock has to be chosen while the
  // graph is stopped.
  ComPtr<IMediaFilter> clockless;
  if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(clockless.GetAddressOf()))))
    clockless->SetSyncSource(nullptr);
}

void RemoveAllFilters(IGraphBuilder* pGraph) {
  if (pGraph == nullptr) return;
  ComPtr<IEnumFilters> filters;
  // The filters are collected first and removed afterwards. Removing one during the enumeration
  // would put the enumerator out of step with the graph and end the loop early. The list also
  // keeps each filter alive until all of them have left the graph.
  std::vector<ComPtr<IBaseFilter>> all;
  if (SUCCEEDED(pGraph->EnumFilters(filters.GetAddressOf()))) {
    IBaseFilter* f = nullptr;
    while (filters->Next(1, &f, nullptr) == S_OK) {
      ComPtr<IBaseFilter> keep;
      keep.Attach(f);
      all.push_back(keep);
    }
  }
  for (auto& f : all) pGraph->RemoveFilter(f.Get());
}

void ConfigureAviMux(IBaseFilter* pFilter, int nAviVersion) {
  if (pFilter == nullptr) return;
  ComPtr<IConfigInterleaving> interleave;
  if (SUCCEEDED(pFilter->QueryInterface(IID_IConfigInterleaving, reinterpret_cast<void**>(interleave.GetAddressOf()))))
    interleave->put_Mode(INTERLEAVE_FULL);
  ComPtr<IConfigAviMux> config;
  // Version 10 turns the compatibility index on, another positive value such as 20 turns it off,
  // and zero or less leaves the mux at its own setting. Both interfaces are optional, so a filter
  // that lacks them passes through unchanged.
  if (nAviVersion > 0 &&
      SUCCEEDED(pFilter->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(config.GetAddressOf()))))
    config->SetOutputCompatibilityIndex(nAviVersion == 10 ? TRUE : FALSE);
}

// ---- Error texts ----------------------------------------------------------------

void ZtDShowEncodingInst::LogHResultText(HRESULT hr) {
  if (m_pJoblist == nullptr) return;
  char text[256] = {};
  // No arguments are supplied, so inserts in the system text must be ignored, and the width mask
  // removes its line breaks to keep the log entry on one line. A code without a system text is
  // logged as a hexadecimal number.
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                     nullptr, static_cast<DWORD>(hr), 0, text, sizeof(text), nullptr) == 0)
    std::snprintf(text, sizeof(text), "error 0x%08X", static_cast<unsigned>(hr));
  // The text goes through "%s" so that a percent sign inside a system message is not read as a
  // format directive.
  m_pJoblist->Error("%s", text);
}

void ZtDShowEncodingInst::LogDShowErrorText(HRESULT hr) {
  struct Text {
    HRESULT hr;
    const char* text;
  };
  // Common graph building errors have fixed texts here; other codes go on to LogHResultText. A
  // code found in the table ends the call even when there is no job list to write to.
  static const Text kTexts[] = {
      {VFW_E_NOT_CONNECTED, "The operation cannot be performed because the pins are not connected."},
      {VFW_E_TYPE_NOT_ACCEPTED, "This pin cannot use the supplied media type."},
      {VFW_E_NO_ACCEPTABLE_TYPES, "There is no common media type between these pins."},
      {VFW_E_CANNOT_CONNECT, "No combination of intermediate filters could be found to make the connection."},
      {VFW_E_ALREADY_CONNECTED, "The operation cannot be performed because the pins are already connected."},
      {VFW_E_INVALID_DIRECTION, "Cannot connect pins with the same direction."},
      {VFW_E_NOT_FOUND, "An object or name was not found."},
  };
  for (const Text& t : kTexts)
    if (t.hr == hr) {
      if (m_pJoblist) m_pJoblist->Error("%s", t.text);
      return;
    }
  LogHResultText(hr);
}

// ---- The composed streams ----------------------------------------------------------

void ZtDShowEncodingInst::SetComposedFormats(DWORD nRate, WORD nChannels) {
  // biWidth and biHeight are not set here, so they must already be in m_videoFormat when this
  // runs.
  m_videoFormat.biSize = sizeof(BITMAPINFOHEADER);
  m_videoFormat.biBitCount = 24;
  m_videoFormat.biPlanes = 1;
  m_videoFormat.biCompression = BI_RGB;
  m_videoFormat.biSizeImage = static_cast<DWORD>(GetFrameBytes());
  m_audioFormat.wFormatTag = WAVE_FORMAT_PCM;
  m_audioFormat.wBitsPerSample = 16;
  m_audioFormat.nChannels = nChannels;
  m_audioFormat.nSamplesPerSec = nRate;
  // Two bytes for each 16-bit sample: stereo gives a block of 4 bytes, and at 48000 Hz that makes
  // 192000 bytes per second.
  m_audioFormat.nBlockAlign = static_cast<WORD>(nChannels * 2);
  m_audioFormat.nAvgBytesPerSec = nRate * m_audioFormat.nBlockAlign;
  m_audioFormat.cbSize = 0;
  // Both streams start level at the range start and unfinished. IsStreamAhead compares against
  // these values, so they must be reset before the editors of a new render begin to deliver.
  m_llStreamAt[0] = m_llStreamAt[1] = m_llStart;
  m_bStreamDone[0] = m_bStreamDone[1] = false;
}

// ---- A stream into its writing end ---------------------------------------------

BOOL ZtDShowEncodingInst::ConnectToSink(IGraphBuilder* pGraph, IPin* pSource, IBaseFilter* pCompressor,
                                        const wchar_t* pszName, IBaseFilter* pSink, bool bAudio) {
  if (pCompressor == nullptr) {
    // The free input is looked up anew for each stream, since the AVI mux offers another input
    // once the previous one is connected. The streams therefore take the mux's inputs in the order
    // of the calls.
    ComPtr<IPin> dest = FreeInput(pSink);
    const HRESULT hr = dest ? pGraph->Connect(pSource, dest.Get()) : VFW_E_NOT_FOUND;
    if (FAILED(hr)) {
      LogDShowErrorText(hr);
      return FALSE;
    }
    return TRUE;
  }
  // The compressor has to be in the graph before its pins can be connected there.
  const HRESULT added = pGraph->AddFilter(pCompressor, pszName);
  if (FAILED(added)) {
    LogDShowErrorText(added);
    return FALSE;
  }
  ComPtr<IPin> in, out;
  ComPtr<IAMStreamConfig> config;
  CompressorPins(pCompressor, &in, &out, IID_IAMStreamConfig,
                 bAudio ? reinterpret_cast<void**>(config.GetAddressOf()) : nullptr);
  if (!in || !out) return FALSE;
  ComPtr<IPin> dest = FreeInput(pSink);
  // The audio format is set on the output pin before it connects onwards.
  const HRESULT a = pGraph->Connect(pSource, in.Get());
  // config is requested only for sound, so the stored audio format never touches a video
  // compressor. The result of setting it is not checked; the connection that follows decides
  // whether the chain holds.
  if (config && SUCCEEDED(a)) ApplyAudioFormatBlob(config.Get(), m_pEditTarget->m_audioFormatBlock);
  const HRESULT b = dest ? pGraph->Connect(out.Get(), dest.Get()) : VFW_E_NOT_FOUND;
  if (FAILED(a) || FAILED(b)) {
    LogDShowErrorText(FAILED(b) ? b : a);
    return FALSE;
  }
  return TRUE;
}

// ---- Holding a stream back ---------------------------------------------------

void ZtDShowEncodingInst::SetStreamPosition(int nKind, std::int64_t t, bool bDone) {
  // Masking with 1 keeps the index within the two entries, 0 for video and 1 for audio. The done
  // flag is only ever set here; SetComposedFormats clears it for the next render.
  m_llStreamAt[nKind & 1] = t;
  if (bDone) m_bStreamDone[nKind & 1] = true;
}

BOOL ZtDShowEncodingInst::IsStreamAhead(int nKind, std::int64_t t) {
  if (m_bPreview) return FALSE;  // a preview's renderers pace both streams
  const int other = (nKind & 1) ^ 1;
  // A stream that has no editor or has already ended will not advance any more, so holding the
  // other one back for it would never end.
  if ((other == 0 ? m_pVideoEditor : m_pAudioEditor) == nullptr || m_bStreamDone[other]) return FALSE;
  // In DirectShow's 100 ns units the limit is half a second. With the other stream at 20000000, a
  // time of 25000000 counts as ahead and 24999999 does not.
  return t - m_llStreamAt[other] >= 5000000 ? TRUE : FALSE;
}

// ---- The AVI chain ------------------------------------------------------------

BOOL ZtDShowEncodingInst::BuildAviChain(IGraphBuilder* pGraph, BOOL bPreview, IMediaSeeking** ppSeeking,
                                        const char* pszPath, BOOL bVideo, BOOL bAudio) {
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> mux = OpenAviFileSink(pGraph, pszPath, ppSeeking, &builder);
  if (!mux) {
    if (m_pJoblist) m_pJoblist->Error("Render : the AVI file cannot be made");
    return FALSE;
  }
  const ZtDShowEditTarget& target = *m_pEditTarget;
  // Video is connected before audio, so it takes the mux's first input and becomes the first
  // stream of the file.
  for (int stream = 0; stream < 2; ++stream) {
    if (!(stream == 0 ? bVideo : bAudio)) continue;
    ComPtr<IPin> source = EditorPin(stream == 0 ? m_pVideoEditor : m_pAudioEditor);
    // A requested stream without an editor fails the whole chain instead of producing a file that
    // lacks it.
    if (!source) {
      if (m_pJoblist) m_pJoblist->Error("Render : no %s stream to write", stream == 0 ? "video" : "audio");
      return FALSE;
    }
    // The branch sits ahead of the compressor, so the preview shows the composed pictures and not
    // the compressed ones.
    if (stream == 0 && bPreview) source = AddPreviewBranch(pGraph, source.Get());
    ComPtr<IBaseFilter> compressor =
        BindFilterMoniker(stream == 0 ? target.m_strVideoCompressor : target.m_strAudioCompressor);
    if (!ConnectToSink(pGraph, source.Get(), compressor.Get(), stream == 0 ? L"Compressor0" : L"Compressor1",
                       mux.Get(), stream == 1))
      return FALSE;
    ComPtr<IAMVideoCompression> videoCompression;
    if (stream == 0 && compressor)
      CompressorPins(compressor.Get(), nullptr, nullptr, IID_IAMVideoCompression,
                     reinterpret_cast<void**>(videoCompression.GetAddressOf()));
    // A negative quality or key frame value means that the setting was not chosen, and the
    // compressor keeps its own.
    if (stream == 0 && videoCompression && (target.m_nAviQuality >= 0 || target.m_nAviKeyFrame >= 0)) {
      LONG caps = 0;
      // The compressor reports what it supports, and only those settings are made. Quality is
      // stored in steps of 1/10000: a value of 7500 becomes 0.75.
      videoCompression->GetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &caps);
      if ((caps & CompressionCaps_CanQuality) && target.m_nAviQuality >= 0)
        videoCompression->put_Quality(target.m_nAviQuality * 0.0001);
      if ((caps & CompressionCaps_CanKeyFrame) && target.m_nAviKeyFrame >= 0)
        videoCompression->put_KeyFrameRate(target.m_nAviKeyFrame);
    }
    // The saved compressor state is handed over as opaque bytes, after the quality and key frame
    // settings. SetState takes a non-const pointer, hence the cast.
    if (stream == 0 && compressor && !target.m_stateBlock.empty()) {
      ComPtr<IAMVfwCompressDialogs> dialogs;
      if (SUCCEEDED(compressor->QueryInterface(IID_IAMVfwCompressDialogs, reinterpret_cast<void**>(dialogs.GetAddressOf()))))
        dialogs->SetState(const_cast<BYTE*>(target.m_stateBlock.data()), static_cast<int>(target.m_stateBlock.size()));
    }
  }
  ConfigureAviMux(mux.Get(), target.m_nAviVersion);
  return TRUE;
}

// The two short forms differ only in where the finished video comes from, a file or a filter, and
// pass null for the other. The long form tests the filter first and uses the file name only
// without one.
BOOL ZtDShowEncodingInst::BuildAviVideoChain(IGraphBuilder* pGraph, IMediaSeeking** ppSeeking,
                                             const char* pszSource, const char* pszPath) {
  return BuildAviVideoChain(pGraph, ppSeeking, pszSource, nullptr, pszPath);
}

BOOL ZtDShowEncodingInst::BuildAviVideoChain(IGraphBuilder* pGraph, IMediaSeeking** ppSeeking, IBaseFilter* pSource,
                                             const char* pszPath) {
  return BuildAviVideoChain(pGraph, ppSeeking, nullptr, pSource, pszPath);
}

BOOL ZtDShowEncodingInst::BuildAviVideoChain(IGraphBuilder* pGraph, IMediaSeeking** ppSeeking, const char* pszFile,
                                             IBaseFilter* pFilter, const char* pszPath) {
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> mux = OpenAviFileSink(pGraph, pszPath, ppSeeking, &builder);
  if (!mux) return FALSE;
  ComPtr<IBaseFilter> source;
  HRESULT hr = S_OK;
  if (pFilter != nullptr) {
    hr = pGraph->AddFilter(pFilter, L"Video Src");
    if (SUCCEEDED(hr)) source = pFilter;
  } else {
    const std::wstring file = Wide(pszFile);
    hr = pGraph->AddSourceFilter(file.c_str(), L"Video Src", source.GetAddressOf());
  }
  if (FAILED(hr) || !source) {
    if (m_pJoblist) m_pJoblist->Log("video file error %X", static_cast<unsigned>(hr));
    return FALSE;
  }
  // The video goes in unchanged; a stream that does not connect fails the
  // piece rather than leaving a file without its pictures.
  hr = builder->RenderStream(nullptr, nullptr, FindFirstPin(source.Get(), PINDIR_OUTPUT).Get(), nullptr, mux.Get());
  if (FAILED(hr)) {
    LogDShowErrorText(hr);
    return FALSE;
  }
  ComPtr<IPin> audio = EditorPin(m_pAudioEditor);
  // Sound is optional here: without an audio editor the file gets the copied video alone and the
  // chain still succeeds.
  if (audio) {
    ComPtr<IBaseFilter> compressor = BindFilterMoniker(m_pEditTarget->m_strAudioCompressor);
    ComPtr<IAMStreamConfig> config;
    if (compressor) {
      pGraph->AddFilter(compressor.Get(), L"Compressor1");
      CompressorPins(compressor.Get(), nullptr, nullptr, IID_IAMStreamConfig,
                     reinterpret_cast<void**>(config.GetAddressOf()));
      // RenderStream makes the compressor's input and output connections in one call, which leaves
      // no moment in between, so the format is set before it. ConnectToSink makes them singly and
      // sets the format between the two.
      if (config) ApplyAudioFormatBlob(config.Get(), m_pEditTarget->m_audioFormatBlock);
    }
    hr = builder->RenderStream(nullptr, nullptr, audio.Get(), compressor.Get(), mux.Get());
    if (FAILED(hr)) {
      LogDShowErrorText(hr);
      return FALSE;
    }
  }
  ConfigureAviMux(mux.Get(), m_pEditTarget->m_nAviVersion);
  return TRUE;
}

// ---- The DV-AVI chain -------------------------------------------------------------

BOOL ZtDShowEncodingInst::BuildDvAviChain(IGraphBuilder* pGraph, BOOL bPreview, IMediaSeeking** ppSeeking,
                                          const char* pszPath, BOOL bVideo, BOOL bAudio) {
  const ZtDShowEditTarget& target = *m_pEditTarget;
  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> mux = OpenAviFileSink(pGraph, pszPath, ppSeeking, &builder);
  if (!mux) {
    if (m_pJoblist) m_pJoblist->Error("Render : the AVI file cannot be made");
    return FALSE;
  }
  const bool type1 = target.m_bDvType1 != 0;
  ComPtr<IBaseFilter> dest = mux;
  // Type 1 stores sound and pictures interleaved in a single DV stream. The DV mux therefore goes
  // in front of the AVI mux, and both streams are led into it; otherwise they enter the AVI mux
  // separately.
  if (type1) {
    ComPtr<IBaseFilter> dvMux;
    if (FAILED(CoCreateInstance(CLSID_DVMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(dvMux.GetAddressOf()))) ||
        !dvMux)
      return FALSE;
    pGraph->AddFilter(dvMux.Get(), L"DV Mux");
    ComPtr<IPin> out = FindFirstPin(dvMux.Get(), PINDIR_OUTPUT), in = FindFirstPin(mux.Get(), PINDIR_INPUT);
    if (!out || !in) return FALSE;
    const HRESULT hr = pGraph->Connect(out.Get(), in.Get());
    if (FAILED(hr)) {
      LogDShowErrorText(hr);
      return FALSE;
    }
    dest = dvMux;
  }
  for (int stream = 0; stream < 2; ++stream) {
    // The stream flags count only without the DV mux. A type-1 chain asks for both editors
    // regardless and fails below if one is missing.
    if (!type1 && !(stream == 0 ? bVideo : bAudio)) continue;
    ComPtr<IPin> source = EditorPin(stream == 0 ? m_pVideoEditor : m_pAudioEditor);
    if (!source) {
      if (m_pJoblist) m_pJoblist->Error("Render : no %s stream to write", stream == 0 ? "video" : "audio");
      return FALSE;
    }
    ComPtr<IBaseFilter> filter;
    if (stream == 0) {
      if (bPreview) source = AddPreviewBranch(pGraph, source.Get());
      if (FAILED(CoCreateInstance(CLSID_DVVideoEnc, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(filter.GetAddressOf()))) ||
          !filter)
        return FALSE;
      ComPtr<IDVEnc> dv;
      if (SUCCEEDED(filter->QueryInterface(IID_IDVEnc, reinterpret_cast<void**>(dv.GetAddressOf())))) {
        static const int kResolutions[] = {DVENCODERRESOLUTION_720x480, DVENCODERRESOLUTION_360x240,
                                           DVENCODERRESOLUTION_180x120, DVENCODERRESOLUTION_88x60};
        // A resolution outside 0 to 3 falls back to the first entry: 2 selects 180x120, while 7 or
        // -1 selects 720x480.
        const int index = target.m_nDvResolution >= 0 && target.m_nDvResolution <= 3 ? target.m_nDvResolution : 0;
        dv->put_IFormatResolution(target.m_bDvNtsc ? DVENCODERVIDEOFORMAT_NTSC : DVENCODERVIDEOFORMAT_PAL,
                                  DVENCODERFORMAT_DVSD, kResolutions[index], FALSE, nullptr);
      }
      pGraph->AddFilter(filter.Get(), L"Compressor0");
    }
    // The sound is composed at the DV rate already: it goes in as it is.
    const HRESULT hr = builder->RenderStream(nullptr, nullptr, source.Get(), filter.Get(), dest.Get());
    if (FAILED(hr)) {
      LogDShowErrorText(hr);
      return FALSE;
    }
  }
  ConfigureAviMux(dest.Get(), target.m_nAviVersion);
  return TRUE;
}

// ---- The WMV chain --------------------------------------------------------------

HRESULT LoadWmProfileManager(IWMProfileManager** ppManager) {
  if (ppManager == nullptr) return E_POINTER;
  return WMCreateProfileManager(ppManager);
}

BOOL ZtDShowEncodingInst::BuildWmvChain(IGraphBuilder* pGraph, BOOL bPreview, IMediaSeeking** ppSeeking,
                                        const char* pszPath) {
  if (ppSeeking) *ppSeeking = nullptr;
  if (pGraph == nullptr) return FALSE;
  ZtRegisterAsfWriter();
  ComPtr<IBaseFilter> writer;
  HRESULT hr = CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(writer.GetAddressOf()));
  if (FAILED(hr) || !writer) {
    LogHResultText(FAILED(hr) ? hr : E_FAIL);
    return FALSE;
  }
  ComPtr<IFileSinkFilter2> sink;
  if (FAILED(writer->QueryInterface(IID_IFileSinkFilter2, reinterpret_cast<void**>(sink.GetAddressOf())))) return FALSE;
  const std::wstring path = Wide(pszPath);
  hr = sink->SetFileName(path.c_str(), nullptr);
  sink->SetMode(AM_FILE_OVERWRITE);
  if (FAILED(hr)) return FALSE;
  if (FAILED(pGraph->AddFilter(writer.Get(), L"ASF Writer"))) return FALSE;
  ComPtr<IConfigAsfWriter> config;
  if (SUCCEEDED(writer->QueryInterface(IID_IConfigAsfWriter, reinterpret_cast<void**>(config.GetAddressOf())))) {
    BOOL index = FALSE;
    // The index lets players seek in the finished file.
    if (SUCCEEDED(config->GetIndexMode(&index)) && !index) config->SetIndexMode(TRUE);
    ComPtr<IWMProfileManager> manager;
    if (FAILED(LoadWmProfileManager(manager.GetAddressOf())) || !manager) return FALSE;
    ComPtr<IWMProfileManager2> manager2;
    if (FAILED(manager->QueryInterface(IID_IWMProfileManager2, reinterpret_cast<void**>(manager2.GetAddressOf()))))
      return FALSE;
    const ZtDShowEditTarget& target = *m_pEditTarget;
    ComPtr<IWMProfile> profile;
    if (target.m_bHasWmvProfile) {
      // The stored profile is widened element by element, without a code page conversion, because
      // LoadProfileByData wants wide text.
      const std::wstring text(target.m_wmvProfile.begin(), target.m_wmvProfile.end());
      hr = manager2->LoadProfileByData(text.c_str(), profile.GetAddressOf());
    } else {
      // A system profile index counts within one profile version, so the version has to be set
      // before the index is looked up; the same index names another profile under another version.
      manager2->SetSystemProfileVersion(static_cast<WMT_VERSION>(target.m_nWmvVersion));
      hr = manager2->LoadSystemProfile(static_cast<DWORD>(target.m_nWmvIndex), profile.GetAddressOf());
    }
    if (FAILED(hr) || !profile) {
      if (m_pJoblist) m_pJoblist->Error("Render : the Windows Media profile cannot be loaded");
      return FALSE;
    }
    if (FAILED(config->ConfigureFilterUsingProfile(profile.Get()))) {
      if (m_pJoblist) m_pJoblist->Error("Render : the Windows Media profile is not accepted");
      return FALSE;
    }
  }
  // The profile decides which input pins the writer offers, so they are looked up only after it
  // has been applied.
  ComPtr<IPin> videoIn = FindPinByName(writer.Get(), PINDIR_INPUT, 1);
  ComPtr<IPin> audioIn = FindPinByName(writer.Get(), PINDIR_INPUT, 2);
  if (ppSeeking) writer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppSeeking));
  ComPtr<IPin> video = EditorPin(m_pVideoEditor);
  if (video && bPreview) video = AddPreviewBranch(pGraph, video.Get());
  // A missing video editor and a profile without a video input end the same way, as an object that
  // was not found, and fail the export.
  hr = video && videoIn ? pGraph->Connect(video.Get(), videoIn.Get()) : VFW_E_NOT_FOUND;
  if (FAILED(hr)) {
    LogDShowErrorText(hr);
    return FALSE;
  }
  // A profile with sound whose sound does not connect would make a silent
  // movie: that fails the export. A profile without sound has nothing to take.
  ComPtr<IPin> audio = EditorPin(m_pAudioEditor);
  if (!audioIn) {
    if (m_pJoblist) m_pJoblist->Log("the Windows Media profile has no audio stream");
    return TRUE;
  }
  hr = audio ? pGraph->Connect(audio.Get(), audioIn.Get()) : VFW_E_NOT_FOUND;
  if (FAILED(hr)) {
    LogDShowErrorText(hr);
    return FALSE;
  }
  return TRUE;
}

// ---- The WAV chain --------------------------------------------------------------

BOOL ZtDShowEncodingInst::BuildWavChain(IGraphBuilder* pGraph, IMediaSeeking** ppSeeking, const char* pszPath) {
  if (ppSeeking) *ppSeeking = nullptr;
  ComPtr<IBaseFilter> dest, writer;
  if (FAILED(CoCreateInstance(CLSID_WavDest, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(dest.GetAddressOf()))) ||
      !dest)
    return FALSE;
  pGraph->AddFilter(dest.Get(), L"Wave Dest");
  if (FAILED(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(writer.GetAddressOf()))) ||
      !writer)
    return FALSE;
  pGraph->AddFilter(writer.Get(), L"File Writer");
  ComPtr<IFileSinkFilter> sink;
  if (FAILED(writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(sink.GetAddressOf())))) return FALSE;
  const std::wstring path = Wide(pszPath);
  sink->SetFileName(path.c_str(), nullptr);
  // Progress is asked of the wave filter and not of the file writer behind it. The caller owns
  // this reference.
  if (ppSeeking) dest->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppSeeking));
  ComPtr<IFileSinkFilter2> sink2;
  if (SUCCEEDED(writer->QueryInterface(IID_IFileSinkFilter2, reinterpret_cast<void**>(sink2.GetAddressOf()))))
    sink2->SetMode(AM_FILE_OVERWRITE);
  ComPtr<IPin> source = EditorPin(m_pAudioEditor);
  if (!source) return FALSE;
  ComPtr<IBaseFilter> compressor = BindFilterMoniker(m_pEditTarget->m_strAudioCompressor);
  if (!ConnectToSink(pGraph, source.Get(), compressor.Get(), L"Compressor", dest.Get(), true)) return FALSE;
  // The wave filter is joined to the file writer last, because its output can only be settled once
  // its input is connected and the sound format is known.
  ComPtr<IPin> out = FindFirstPin(dest.Get(), PINDIR_OUTPUT);
  ComPtr<IPin> in = FindFirstPin(writer.Get(), PINDIR_INPUT);
  return out && in && SUCCEEDED(pGraph->Connect(out.Get(), in.Get())) ? TRUE : FALSE;
}

// ---- Running the graph ------------------------------------------------------------

BOOL ZtDShowEncodingInst::RenderGraph(const char* pszPath, bool bVideo, bool bAudio,
                                      const char* pszVideoSource, IBaseFilter* pVideoSource) {
  const int type = m_pEditTarget->GetOutputType();
  // Mono stays mono; a channel count of 0 or above 2, such as 6, becomes stereo.
  WORD channels = m_audioFormat.nChannels == 0 || m_audioFormat.nChannels > 2 ? 2 : m_audioFormat.nChannels;
  DWORD rate = m_audioFormat.nSamplesPerSec;
  if (type == ZtOutputDvAvi) {
    // DV sound is always stereo at one of two rates: 32000 is kept and another rate, such as
    // 44100, becomes 48000. For the other types only a rate of 0 is replaced by 48000.
    rate = m_pEditTarget->m_nDvSampleRate == 32000 ? 32000 : 48000;
    channels = 2;
  }
  SetComposedFormats(rate == 0 ? 48000 : rate, channels);
  // This check comes before CoInitialize, so the early return has nothing to undo.
  if (GetFrameCount() <= 0 || m_dFrameRate <= 0) {
    if (m_pJoblist) m_pJoblist->Error("Render : the movie has no frames");
    return FALSE;
  }

  CoInitialize(nullptr);
  ZtMediaRegisterFilters();
  ZtRegisterCompressorCategories();
  BOOL ok = FALSE;
  {
    // The inner scope releases the graph pointer and the progress interface before CoUninitialize;
    // releasing COM objects after it would not be valid.
    ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(graph.GetAddressOf()));
    const BOOL preview = JobPropertyOn(m_pJoblist, "ProgressView") ? TRUE : FALSE;
    // A piece reports inside the stage its smart target set.
    if (m_pJoblist && !m_bPiece) {
      m_pJoblist->BeginEqualStages(1);
      m_pJoblist->NextStage(0, 1);
    }
    // A type-1 DV chain always carries both streams.
    const bool dvType1 = type == ZtOutputDvAvi && m_pEditTarget->m_bDvType1 != 0;
    const bool copiedVideo = pszVideoSource != nullptr || pVideoSource != nullptr;
    // Copied video needs no video editor but always brings the audio editor, even when bAudio is
    // false. A WAV render never gets a video editor, whatever bVideo says.
    const bool withVideo = bVideo && !copiedVideo;
    const bool withAudio = bAudio || copiedVideo || dvType1;
    bool built = graph != nullptr;
    if (built) built = AddEditors(graph.Get(), type != ZtOutputWav && withVideo, withAudio);
    ComPtr<IMediaSeeking> progress;
    if (built) {
      switch (type) {
        case ZtOutputAvi:
        case ZtOutputDvAvi:
          // A source filter takes precedence over a source file name, and both AVI types share the
          // same copying chain.
          if (pVideoSource != nullptr)
            built = BuildAviVideoChain(graph.Get(), progress.GetAddressOf(), pVideoSource, pszPath) != FALSE;
          else if (pszVideoSource != nullptr)
            built = BuildAviVideoChain(graph.Get(), progress.GetAddressOf(), pszVideoSource, pszPath) != FALSE;
          else if (type == ZtOutputAvi)
            built = BuildAviChain(graph.Get(), preview, progress.GetAddressOf(), pszPath, bVideo, bAudio) != FALSE;
          else
            built = BuildDvAviChain(graph.Get(), preview, progress.GetAddressOf(), pszPath, bVideo, bAudio) != FALSE;
          break;
        case ZtOutputWmv: built = BuildWmvChain(graph.Get(), preview, progress.GetAddressOf(), pszPath) != FALSE; break;
        case ZtOutputWav: built = BuildWavChain(graph.Get(), progress.GetAddressOf(), pszPath) != FALSE; break;
        default: built = false; break;
      }
    }
    if (!built) {
      if (m_pJoblist) m_pJoblist->Error("Render : the output chain cannot be built");
    } else {
      ok = RunGraph(graph.Get(), progress.Get());
      if (ok && m_pJoblist && !m_bPiece) m_pJoblist->NextStage(1, 0);
    }
    // The progress interface belongs to a filter of the graph, so it is let go before the filters
    // are removed. The teardown also runs after a failed build, since AddEditors may already have
    // set its pointers.
    progress.Reset();
    TearDownGraph(graph.Get());
  }
  CoUninitialize();
  return ok;
}

// ---- The editors and the run loop ---------------------------------------------------

BOOL ZtDShowEncodingInst::AddEditors(IGraphBuilder* pGraph, bool bVideo, bool bAudio) {
  struct Want {
    bool wanted;
    int kind;
    const wchar_t* name;
  } wants[] = {{bVideo, 0, L"Video Editor"}, {bAudio, 1, L"Audio Editor"}};
  for (const Want& w : wants) {
    if (!w.wanted) continue;
    // The members filled below hold no reference of their own, so they are valid only while the
    // editor stays in the graph. If the second editor fails, the first one remains there until
    // TearDownGraph.
    CEditorFilter* editor = nullptr;
    if (FAILED(ZtCreateEditorFilter(this, w.kind, &editor))) return FALSE;
    const HRESULT hr = pGraph->AddFilter(editor, w.name);
    editor->Release();  // the graph holds it
    if (FAILED(hr)) return FALSE;
    (w.kind == 0 ? m_pVideoEditor : m_pAudioEditor) = editor;
  }
  m_pGraph = pGraph;  // clips' sources join it while it runs
  return TRUE;
}

BOOL ZtDShowEncodingInst::RunGraph(IGraphBuilder* pGraph, IMediaSeeking* pProgress) {
  m_llVideoPosition = 0;
  m_llAudioPosition = 0;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  UnclockedGraphControls(pGraph, &control, &events);
  if (!control || !events) return FALSE;
  enum { Running, Finished, Aborted, Cancelled } state = Running;
  // The player shows the graph while it renders; a piece without pictures
  // of its own only lets it go at the end.
  if (m_pJoblist && (!m_bPiece || m_pVideoEditor != nullptr)) m_pJoblist->SendRenderState(pGraph);
  // Only a real failure counts here: a graph that is still changing state reports S_FALSE, which
  // passes. After a failure the loop below is skipped, and the common shutdown still runs.
  if (FAILED(control->Run())) {
    state = Aborted;
    if (m_pJoblist) m_pJoblist->Error("Render : the graph does not run");
  }
  auto last = std::chrono::steady_clock::now();
  const std::int64_t range = m_llStop - m_llStart;
  // Without a writer to ask, the sinks keep the position of the pictures
  // (of the sound when there are none).
  auto position = [&]() -> std::int64_t {
    // If the position query fails, the last known position is returned, so the progress does not
    // jump back to zero.
    LONGLONG at = 0;
    if (pProgress != nullptr) {
      if (SUCCEEDED(pProgress->GetCurrentPosition(&at))) m_llVideoPosition = at;
      return m_llVideoPosition;
    }
    return m_pVideoEditor != nullptr ? m_llVideoPosition.load() : m_llAudioPosition.load();
  };
  while (state == Running) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Waiting up to 10 ms for an event keeps the loop from spinning, while cancel and source
    // failure are still noticed quickly.
    if (events->GetEvent(&code, &p1, &p2, 10) == S_OK) {
      // Events can carry allocated parameters, so each one received is freed before its code is
      // examined, including those the loop does not act on.
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE) state = Finished;
      else if (code == EC_ERRORABORT) state = Aborted;
      if (state != Running) break;
    }
    if (m_pJoblist != nullptr && !m_pJoblist->ShouldContinue()) {
      state = Cancelled;
      break;
    }
    if (m_bSourceFailed) {
      state = Aborted;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last >= std::chrono::milliseconds(200)) {
      const std::int64_t at = position();
      // The range check prevents a division by zero. With a range of 100000000 and a position of
      // 25000000 the report is 25 percent. Reports are at least 200 ms apart.
      if (m_pJoblist && range > 0) m_pJoblist->ReportProgress(at * 100.0 / range);
      last = now;
    }
  }
  // Stopping the graph waits for the filters' streaming threads. When the streams have not ended
  // by themselves, the editors are therefore told to stop first.
  if (state != Finished) StopEditors();
  control->Stop();
  // A picture that could not be produced ended the pictures early.
  const std::string fault = PictureFault();
  // Such an early end still reaches the loop as a normal completion, so the fault overrides the
  // Finished state. The return here keeps the closing messages below from following it.
  if (!fault.empty()) {
    if (m_pJoblist) m_pJoblist->Error("%s", fault.c_str());
    return FALSE;
  }
  // An editor whose output kept being refused ended its stream early.
  for (IBaseFilter* f : {m_pVideoEditor, m_pAudioEditor}) {
    const auto* editor = static_cast<CEditorFilter*>(f);
    if (editor == nullptr || SUCCEEDED(editor->DeliveryResult())) continue;
    // Only a finished state is turned into a failure; a cancelled render stays cancelled and gets
    // that message. The editors are read here because TearDownGraph clears their pointers.
    if (state == Finished) state = Aborted;
    if (m_pJoblist) {
      m_pJoblist->Error("Render : the %s's output was refused", editor->Kind() == 0 ? "Video Editor" : "Audio Editor");
      LogDShowErrorText(editor->DeliveryResult());
    }
  }
  // When a clip's source failed, writing was not the cause, so this message is left out.
  if (state == Aborted && m_pJoblist && !m_bSourceFailed) m_pJoblist->Error("Render : writing the file failed");
  if (state == Cancelled && m_pJoblist) m_pJoblist->Error("Render : cancelled");
  return state == Finished ? TRUE : FALSE;
}

void ZtDShowEncodingInst::TearDownGraph(IGraphBuilder* pGraph) {
  // The uncounted pointers are cleared before the filters leave the graph, because removing an
  // editor can drop its last reference.
  m_pGraph = nullptr;
  m_pVideoEditor = nullptr;
  m_pAudioEditor = nullptr;
  // The graph lets its filters go; the editors refer to this instance.
  if (pGraph != nullptr) RemoveAllFilters(pGraph);
  // Only then does the player let the graph go: what it does to a graph it
  // releases (seeking back, playing it again) finds nothing left to run.
  if (m_pJoblist) m_pJoblist->SendRenderState(nullptr);
}
