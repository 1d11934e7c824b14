// The DirectShow side of the media-file probes.
#include <engine/ZtAviFile.h>
#include <engine/ZtDsGraph.h>
#include <engine/ZtFile.h>
#include <engine/ZtRenderers.h>

#include <cstring>

#include <com/comptr.h>
#include <dshow/media_type.h>
#include <media/media.h>
#include <win/windows.h>

#include "ZtMediaGraph.h"

namespace {

// Finds a media file's formats, frame rate and duration with DirectShow. Local files go through
// ProbeLocal, which asks the media detector for formats, and then ProbeGraph, which connects one
// renderer to learn the duration. URLs and ASF files get null renderers in ProbeStreams, which
// runs the graph briefly and reads the connected formats; type 1 DV does the same behind a DV
// splitter. Results go straight into the ZtFile fields, and m_bProbed marks a finished probe.
std::wstring Wide(const std::string& text) {
  std::wstring out;
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
  }
  return out;
}

// The pin handed out keeps the reference the enumerator gave it, so the caller must release it;
// pins passed over are released here. When no pin has the direction, *ppPin is null.
HRESULT FirstPin(IBaseFilter* pFilter, PIN_DIRECTION dir, IPin** ppPin) {
  *ppPin = nullptr;
  ComPtr<IEnumPins> pins;
  if (FAILED(pFilter->EnumPins(pins.GetAddressOf()))) return E_FAIL;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) {
      *ppPin = pin;
      return S_OK;
    }
    pin->Release();
  }
  return E_FAIL;
}

// COM must already be initialised on the calling thread. A graph that the pointer held before is
// released first.
HRESULT MakeGraph(ComPtr<IGraphBuilder>* pGraph) {
  ZtMediaRegisterFilters();
  return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(pGraph->ReleaseAndGetAddressOf()));
}

// Adds a null renderer for each kind and connects the source to it; the
// connected renderer pins.
int ConnectNullRenderers(IGraphBuilder* graph, IBaseFilter* source, ComPtr<IPin> pins[2]) {
  int connected = 0;
  // Kind 0 is video and kind 1 is audio. A kind that fails leaves its slot null, which the
  // functions that take the pins skip.
  for (int kind = 0; kind < 2; ++kind) {
    ComPtr<IBaseFilter> renderer;
    if (FAILED(ZtCreateNullRenderer(kind == 0, renderer.GetAddressOf()))) continue;
    if (FAILED(graph->AddFilter(renderer.Get(), L"Null Renderer"))) continue;
    ComPtr<IPin> pin;
    if (FAILED(FirstPin(renderer.Get(), PINDIR_INPUT, pin.GetAddressOf()))) continue;
    if (SUCCEEDED(DsGraph_Connect(graph, source, pin.Get(), kind == 0, FALSE, nullptr, nullptr))) {
      pins[kind] = pin;
      ++connected;
    }
  }
  return connected;
}

// Takes the decoded formats of the connected null-renderer pins.
void TakeConnectionFormats(ZtFile* file, const ComPtr<IPin>* pins, int count, bool bDvRate) {
  for (int kind = 0; kind < count; ++kind) {
    if (!pins[kind]) continue;
    AM_MEDIA_TYPE mt{};
    // A successful call hands over a format block that FreeMediaType must release at the end of
    // the pass; after a failed call there is nothing to free.
    if (FAILED(pins[kind]->ConnectionMediaType(&mt))) continue;
    // Only the first video format is taken, and one the file already has is kept. The type and
    // size tests must come before the cast, as the block's layout depends on them.
    if (!file->m_bHasVideo && mt.formattype == FORMAT_VideoInfo && mt.pbFormat != nullptr &&
        mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
      file->m_videoFormat = vih->bmiHeader;
      file->m_bHasVideo = 1;
      // With bDvRate false the rate is fixed at 29.97. Otherwise it comes from the frame time in
      // units of 100 ns: 400000 gives 25 frames a second.
      if (!bDvRate)
        file->m_dFrameRate = 29.97;
      else if (vih->AvgTimePerFrame > 0)
        file->m_dFrameRate = 10000000.0 / static_cast<double>(vih->AvgTimePerFrame);
    } else if (!file->m_bHasAudio && mt.formattype == FORMAT_WaveFormatEx &&
               mt.pbFormat != nullptr && mt.cbFormat >= 16) {
      // The formats admitted here have at least 16 bytes, the length of a PCM format without
      // cbSize, so the rest must start as zeros.
      file->m_audioFormat = WAVEFORMATEX{};
      std::memcpy(&file->m_audioFormat, mt.pbFormat,
                  mt.cbFormat < sizeof(WAVEFORMATEX) ? mt.cbFormat : sizeof(WAVEFORMATEX));
      file->m_bHasAudio = 1;
      // The cast holds because only MeasureDvType1, a ZtAviFile method, passes bDvRate as true.
      // Keep it so, or test the class here.
      if (bDvRate)
        static_cast<ZtAviFile*>(file)->m_bAudioNot48k =
            file->m_audioFormat.nSamplesPerSec != 48000 ? 1 : 0;
    }
    FreeMediaType(mt);
  }
}

// Runs the graph until every null renderer has its first sample (or its end
// of stream), at most 200 ms: the formats are settled then, and the source
// reads no further than that.
void RunBriefly(IGraphBuilder* graph, const ComPtr<IPin>* pins, int count) {
  ComPtr<IMediaControl> control;
  if (FAILED(graph->QueryInterface(IID_IMediaControl,
                                   reinterpret_cast<void**>(control.GetAddressOf()))))
    return;
  // The graph is still running when this function returns; the caller must call StopGraph.
  control->Run();
  const DWORD start = GetTickCount();
  for (int k = 0; k < count; ++k) {
    if (!pins[k]) continue;
    auto* pin = dynamic_cast<CSimpleRendererPin*>(pins[k].Get());
    // All pins share one 200 ms budget: if the first takes 150 ms, the second gets at most 50. The
    // unsigned difference stays right when the tick count wraps.
    const DWORD spent = GetTickCount() - start;
    if (spent >= 200) return;
    if (!pin) {
      Sleep(200 - spent);  // not one of ours: the plain wait
      return;
    }
    pin->WaitForFirstSample(200 - spent);
  }
}

void StopGraph(IGraphBuilder* graph) {
  ComPtr<IMediaControl> control;
  if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl,
                                      reinterpret_cast<void**>(control.GetAddressOf()))))
    control->Stop();
}

// The duration comes in units of 100 ns, so 50000000 is 5 seconds. On failure *pSeconds is left
// alone.
bool GraphDuration(IGraphBuilder* graph, double* pSeconds) {
  ComPtr<IMediaSeeking> seeking;
  LONGLONG duration = 0;
  if (FAILED(graph->QueryInterface(IID_IMediaSeeking,
                                   reinterpret_cast<void**>(seeking.GetAddressOf()))) ||
      FAILED(seeking->GetDuration(&duration)))
    return false;
  *pSeconds = static_cast<double>(duration) * 0.0000001;
  return true;
}

// Null renderers on the source's streams, run briefly: the file takes their
// decoded formats and, with bDuration, the graph's duration; it counts as
// probed. TRUE when it has a stream.
BOOL ProbeStreams(ZtFile* file, IGraphBuilder* graph, IBaseFilter* source, bool bDuration) {
  ComPtr<IPin> pins[2];
  if (ConnectNullRenderers(graph, source, pins) == 0) {
    file->m_bProbed = 1;
    return FALSE;
  }
  RunBriefly(graph, pins, 2);
  // The formats are read while the pins are still connected and after the first samples, since a
  // format may change once data flows.
  TakeConnectionFormats(file, pins, 2, false);
  double seconds = 0;
  if (bDuration && GraphDuration(graph, &seconds)) file->m_dDuration = seconds;
  StopGraph(graph);
  file->m_bProbed = 1;
  return file->m_bHasVideo || file->m_bHasAudio;
}

// The whole-file render that runs until the first one succeeds in the process.
bool TestRender(const std::wstring& path) {
  if (!g_ZtTestRenderPending) return true;
  ComPtr<IGraphBuilder> graph;
  if (FAILED(MakeGraph(&graph))) return false;
  // A failed render does not fail the probe; it only leaves the flag set, so the next probe
  // renders again. Only a graph that cannot be created returns false.
  if (SUCCEEDED(graph->RenderFile(path.c_str(), nullptr))) g_ZtTestRenderPending = 0;
  return true;
}

}  // namespace

BOOL ZtFile::ProbeLocal() {
  const std::wstring path = Wide(m_strPath);
  // A width that is already known, as after an AVI probe, skips the detector and keeps the formats
  // and frame rate found there.
  if (m_videoFormat.biWidth == 0) {
    // This default remains when the detector reports no frame rate.
    m_dFrameRate = 29.97;
    ZtMediaRegisterFilters();
    ComPtr<IMediaDet> det;
    if (SUCCEEDED(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaDet,
                                   reinterpret_cast<void**>(det.GetAddressOf())))) {
      BSTR name = SysAllocString(path.c_str());
      det->put_Filename(name);
      SysFreeString(name);
      LONG streams = 0;
      if (FAILED(det->get_OutputStreams(&streams))) streams = 0;
      AM_MEDIA_TYPE video{}, audio{};
      for (LONG i = 0; i < streams; ++i) {
        GUID major = GUID_NULL;
        if (FAILED(det->put_CurrentStream(i)) || FAILED(det->get_StreamType(&major))) continue;
        if (major == MEDIATYPE_Video) {
          double rate = 0;
          if (SUCCEEDED(det->get_FrameRate(&rate))) m_dFrameRate = rate;
          // When several streams are of one kind the last one wins, so the block of the earlier
          // one is freed before it is overwritten.
          FreeMediaType(video);
          det->get_StreamMediaType(&video);
        } else if (major == MEDIATYPE_Audio) {
          FreeMediaType(audio);
          det->get_StreamMediaType(&audio);
        }
      }
      if (video.formattype == FORMAT_VideoInfo && video.pbFormat != nullptr &&
          video.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        // The header is copied by value, so it stays valid after the media type is freed below.
        m_videoFormat = reinterpret_cast<const VIDEOINFOHEADER*>(video.pbFormat)->bmiHeader;
        m_bHasVideo = 1;
      }
      if (audio.formattype == FORMAT_WaveFormatEx && audio.pbFormat != nullptr &&
          audio.cbFormat >= 16) {
        m_audioFormat = WAVEFORMATEX{};
        std::memcpy(&m_audioFormat, audio.pbFormat,
                    audio.cbFormat < sizeof(WAVEFORMATEX) ? audio.cbFormat : sizeof(WAVEFORMATEX));
        m_bHasAudio = 1;
      }
      // Both types started as zeros, so freeing one that no stream filled does nothing.
      FreeMediaType(video);
      FreeMediaType(audio);
    }
  }
  return ProbeGraph();
}

// Only the duration is wanted here: one renderer is connected, without running the graph, because
// the connection lets the graph report its length. m_bProbed is set only after every step has
// succeeded, so a failed probe is tried again on the next call.
BOOL ZtFile::ProbeGraph() {
  const std::wstring path = Wide(m_strPath);
  if (!TestRender(path)) return FALSE;

  ComPtr<IGraphBuilder> graph;
  if (FAILED(MakeGraph(&graph))) return FALSE;
  ComPtr<IBaseFilter> source;
  if (FAILED(graph->AddSourceFilter(path.c_str(), L"file", source.GetAddressOf()))) return FALSE;
  ComPtr<IBaseFilter> renderer;
  BOOL bVideo = TRUE;
  // Video is preferred; audio is used only for files without a picture. With neither there is
  // nothing to connect and the probe fails.
  if (m_bHasVideo) {
    CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(renderer.GetAddressOf()));
  } else if (m_bHasAudio) {
    bVideo = FALSE;
    CoCreateInstance(CLSID_AudioRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(renderer.GetAddressOf()));
  } else {
    return FALSE;
  }
  // The results of CoCreateInstance above are not looked at; a failure shows here as a null
  // renderer.
  if (!renderer || FAILED(graph->AddFilter(renderer.Get(), L"Render"))) return FALSE;
  ComPtr<IPin> pin;
  if (FAILED(FirstPin(renderer.Get(), PINDIR_INPUT, pin.GetAddressOf()))) return FALSE;
  if (FAILED(DsGraph_Connect(graph.Get(), source.Get(), pin.Get(), bVideo, FALSE, nullptr, nullptr)))
    return FALSE;
  double seconds = 0;
  if (!GraphDuration(graph.Get(), &seconds)) return FALSE;
  m_dDuration = seconds;
  m_bProbed = 1;
  return TRUE;
}

// Skips the media detector and the test render: formats and duration all come from this one graph.
BOOL ZtFile::ProbeUrl() {
  ComPtr<IGraphBuilder> graph;
  if (FAILED(MakeGraph(&graph))) return FALSE;
  ComPtr<IBaseFilter> source;
  if (FAILED(graph->AddSourceFilter(Wide(m_strPath).c_str(), L"file", source.GetAddressOf())))
    return FALSE;
  return ProbeStreams(this, graph.Get(), source.Get(), true);
}

int ZtFile::GrabFrame(double dTime, ZtFrameProc pProc, void* pContext, int, int) {
  return ZtGrabOneFrame(m_strPath.c_str(), dTime, pProc, pContext);
}

// TRUE means that the splitter graph was built and run, not that a format was found. It sets
// neither the duration nor m_bProbed; Probe goes on to the base class for those.
BOOL ZtAviFile::MeasureDvType1() {
  ComPtr<IGraphBuilder> graph;
  if (FAILED(MakeGraph(&graph))) return FALSE;
  ComPtr<IBaseFilter> source;
  if (FAILED(graph->AddSourceFilter(Wide(m_strPath).c_str(), nullptr, source.GetAddressOf())))
    return FALSE;
  ComPtr<IBaseFilter> splitter;
  if (FAILED(CoCreateInstance(CLSID_DVSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(splitter.GetAddressOf()))) ||
      FAILED(graph->AddFilter(splitter.Get(), L"DV Splitter")))
    return FALSE;
  ComPtr<IPin> out, in;
  if (FAILED(FirstPin(source.Get(), PINDIR_OUTPUT, out.GetAddressOf())) ||
      FAILED(FirstPin(splitter.Get(), PINDIR_INPUT, in.GetAddressOf())) ||
      FAILED(graph->Connect(out.Get(), in.Get())))
    return FALSE;
  // Splitter outputs in order: the first to the null video renderer, the
  // rest to null audio renderers.
  ComPtr<IPin> kept[10];
  int nKept = 0;
  ComPtr<IEnumPins> pins;
  if (SUCCEEDED(splitter->EnumPins(pins.GetAddressOf()))) {
    IPin* pin = nullptr;
    // The bound on nKept must be tested before Next, or a pin would be fetched and its reference
    // lost when the array is full.
    while (nKept < 10 && pins->Next(1, &pin, nullptr) == S_OK) {
      ComPtr<IPin> output;
      // Attach takes over the enumerator's reference without adding one, so every continue below
      // still releases the pin.
      output.Attach(pin);
      PIN_DIRECTION d;
      if (FAILED(output->QueryDirection(&d)) || d != PINDIR_OUTPUT) continue;
      ComPtr<IBaseFilter> renderer;
      // nKept counts successful connections, not pins seen: the video renderer is tried on each
      // output until one connects, and audio renderers follow.
      if (FAILED(ZtCreateNullRenderer(nKept == 0, renderer.GetAddressOf())) ||
          FAILED(graph->AddFilter(renderer.Get(), L"Null Renderer")))
        continue;
      ComPtr<IPin> input;
      if (FAILED(FirstPin(renderer.Get(), PINDIR_INPUT, input.GetAddressOf()))) continue;
      if (SUCCEEDED(graph->Connect(output.Get(), input.Get()))) kept[nKept++] = input;
    }
  }
  RunBriefly(graph.Get(), kept, nKept);
  // Passing true takes the frame rate from the decoded format and sets m_bAudioNot48k. This must
  // come before the graph is stopped and its pins let go.
  TakeConnectionFormats(this, kept, nKept, true);
  StopGraph(graph.Get());
  return TRUE;
}

BOOL ZtAsfFile::Probe() {
  if (m_bProbed) return TRUE;
  if (m_strPath.find("://") != std::string::npos) m_bUrl = 1;
  const std::wstring path = Wide(m_strPath);
  // The test render reads a local file; a URL goes straight to its own graph.
  if (!m_bUrl && !TestRender(path)) return FALSE;
  ComPtr<IGraphBuilder> graph;
  if (FAILED(MakeGraph(&graph))) return FALSE;
  ComPtr<IBaseFilter> source;
  if (FAILED(graph->AddSourceFilter(path.c_str(), L"SOURCE", source.GetAddressOf())) || !source)
    return FALSE;
  if (!m_bUrl) {
    ComPtr<IWMHeaderInfo> header;
    // A source without header information is accepted only if it is a stream buffer source, whose
    // duration the graph must supply later.
    if (FAILED(source->QueryInterface(IID_IWMHeaderInfo,
                                      reinterpret_cast<void**>(header.GetAddressOf())))) {
      ComPtr<IUnknown> buffer;
      if (FAILED(source->QueryInterface(IID_IStreamBufferSource,
                                        reinterpret_cast<void**>(buffer.GetAddressOf()))))
        return FALSE;
      m_bStreamBuffer = 1;
    } else {
      WORD stream = 0;
      WMT_ATTR_DATATYPE type;
      BOOL seekable = FALSE;
      // The size goes in as the buffer's length and may come back changed, so it is set again
      // before each call, as is the stream number, where 0 means the whole file.
      WORD size = sizeof(seekable);
      header->GetAttributeByName(&stream, g_wszWMSeekable, &type,
                                 reinterpret_cast<BYTE*>(&seekable), &size);
      // The value starts as FALSE, so an attribute that cannot be read counts as not seekable.
      if (!seekable) return FALSE;
      // Starts as TRUE for the opposite reason: if the attribute cannot be read, the file counts
      // as protected and is refused.
      BOOL bProtected = TRUE;
      size = sizeof(bProtected);
      stream = 0;
      header->GetAttributeByName(&stream, g_wszWMProtected, &type,
                                 reinterpret_cast<BYTE*>(&bProtected), &size);
      if (bProtected) return FALSE;
      QWORD duration = 0;
      size = sizeof(duration);
      stream = 0;
      // The header gives the duration in units of 100 ns: 600000000 is 60 seconds.
      if (SUCCEEDED(header->GetAttributeByName(&stream, g_wszWMDuration, &type,
                                               reinterpret_cast<BYTE*>(&duration), &size)))
        m_dDuration = static_cast<double>(duration) * 0.0000001;
    }
  } else {
    // Ten hours stand in for a URL's length until ProbeStreams gets a real one from the graph; if
    // the graph has none, this value stays.
    m_dDuration = 36000.0;
  }
  // A local file with header information already has its duration, so only URLs and stream buffer
  // sources ask the graph.
  return ProbeStreams(this, graph.Get(), source.Get(), m_bUrl || m_bStreamBuffer);
}
