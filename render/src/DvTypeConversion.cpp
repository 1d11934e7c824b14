// A stretch of a DV-AVI file rewritten as the other DV type, or with its
// sound at another rate, through a graph: AVI Splitter (and DV Splitter for
// interleaved DV), an ACM Wrapper that resamples the sound when the rates
// differ, DV Mux for an interleaved output, AVI Mux and File Writer. The DV
// frames pass unchanged.
#include <render/ZtAviSmartTarget.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <com/comptr.h>
#include <dshow/dshow.h>
#include <dshow/streams.h>
#include <engine/ZtJoblist.h>
#include <media/media.h>
#include <media/writers.h>
#include <render/OutputChainSteps.h>
#include <win/windows.h>

namespace {

// Judges by the first media type the pin offers. A pin that offers none counts as not carrying
// video.
bool CarriesVideo(IPin* pin) {
  ComPtr<IEnumMediaTypes> types;
  AM_MEDIA_TYPE* mt = nullptr;
  if (FAILED(pin->EnumMediaTypes(types.GetAddressOf())) || !types || types->Next(1, &mt, nullptr) != S_OK)
    return false;
  const bool video = mt->majortype == MEDIATYPE_Video;
  // The enumerator hands over the type block, so it is freed here once the comparison is done.
  DeleteMediaType(mt);
  return video;
}

ComPtr<IBaseFilter> Create(REFCLSID clsid, HRESULT* phr) {
  ComPtr<IBaseFilter> f;
  *phr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(f.GetAddressOf()));
  // Success without an object becomes a failure, so hr alone can tell whether there is a filter.
  if (SUCCEEDED(*phr) && !f) *phr = E_FAIL;
  return f;
}

}  // namespace

// Builds the graph step by step, with built as the gate: a failed step clears it and the later
// ones are skipped, down to the common cleanup. The result is TRUE only when the graph reported
// that it had completed; a failed step, an abort or a cancelled job gives FALSE. dStart and dEnd
// are in seconds.
BOOL ZtDVSmartTarget::ConvertDvType(const char* pszSource, BOOL bSourceType1, const char* pszOutput,
                                    BOOL bOutputType1, BOOL bRateDiffers, int nRate, double dStart, double dEnd) {
  ZtJoblist* pJob = m_pJoblist;
  CoInitialize(nullptr);
  ZtMediaRegisterFilters();
  BOOL result = FALSE;
  {
    HRESULT hr = S_OK;
    ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(graph.GetAddressOf()));
    ComPtr<IMediaSeeking> progress;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IBaseFilter> mux = graph ? OpenAviFileSink(graph.Get(), pszOutput, progress.GetAddressOf(), &builder)
                                    : ComPtr<IBaseFilter>();
    // sink is where the streams are rendered to, while mux stays the AVI Mux. They differ only for
    // interleaved output, where the DV Mux is put in front and joins picture and sound into one
    // stream.
    ComPtr<IBaseFilter> sink = mux;
    bool built = mux != nullptr;
    if (built && bOutputType1) {
      sink = Create(CLSID_DVMux, &hr);
      ComPtr<IPin> out = FindFirstPin(sink.Get(), PINDIR_OUTPUT), in = FindFirstPin(mux.Get(), PINDIR_INPUT);
      built = sink && SUCCEEDED(graph->AddFilter(sink.Get(), L"DV Mux")) && out && in &&
              SUCCEEDED(graph->Connect(out.Get(), in.Get()));
    }
    ComPtr<IBaseFilter> source, splitter;
    if (built) {
      hr = graph->AddSourceFilter(Wide(pszSource).c_str(), L"Video Src", source.GetAddressOf());
      if (FAILED(hr) || !source) {
        pJob->Log("add file error %X", static_cast<unsigned>(hr));
        built = false;
      }
    }
    if (built) {
      splitter = Create(CLSID_AviSplitter, &hr);
      if (!splitter) {
        pJob->Log("avi splitter error %X", static_cast<unsigned>(hr));
        built = false;
      }
    }
    ComPtr<IPin> seek;
    if (built) {
      // Pins can only be connected once their filters are in the same graph.
      graph->AddFilter(splitter.Get(), L"AVI Splitter");
      ComPtr<IPin> out = FindFirstPin(source.Get(), PINDIR_OUTPUT), in = FindFirstPin(splitter.Get(), PINDIR_INPUT);
      hr = out && in ? graph->Connect(out.Get(), in.Get()) : VFW_E_NOT_FOUND;
      if (FAILED(hr)) {
        pJob->Log("avi splitter connect %X", static_cast<unsigned>(hr));
        built = false;
      } else {
        // This pin is kept for setting the range later, even when the DV Splitter takes over as
        // the source of the streams.
        seek = FindPinByName(splitter.Get(), PINDIR_OUTPUT, 0);
        built = seek != nullptr;
      }
    }
    if (built && bSourceType1) {
      // Interleaved DV: the DV Splitter parts the frames from their sound.
      ComPtr<IBaseFilter> dv = Create(CLSID_DVSplitter, &hr);
      ComPtr<IPin> in = dv ? FindFirstPin(dv.Get(), PINDIR_INPUT) : ComPtr<IPin>();
      if (dv) graph->AddFilter(dv.Get(), L"DV Splitter");
      // Without an input pin the error from creating the filter is kept, if there was one, so that
      // the log shows the real cause.
      hr = in ? graph->Connect(seek.Get(), in.Get()) : (FAILED(hr) ? hr : VFW_E_NOT_FOUND);
      if (FAILED(hr)) {
        pJob->Log("dv splitter connect %X", static_cast<unsigned>(hr));
        built = false;
      }
      // The loop below takes its pins from whichever splitter comes last, and so needs no case of
      // its own for interleaved sources.
      splitter = dv;
    }
    // At most one picture and one sound stream. Running out of pins is no failure, so a source
    // without sound is converted as picture alone.
    for (int i = 0; built && i < 2; ++i) {
      ComPtr<IPin> pin = FindPinByName(splitter.Get(), PINDIR_OUTPUT, 0);
      if (!pin) break;
      ComPtr<IBaseFilter> resampler;
      // Only sound goes through the resampler, and only when the rates differ; all else is
      // rendered to the sink directly.
      if (bRateDiffers && !CarriesVideo(pin.Get())) {
        resampler = Create(CLSID_ACMWrapper, &hr);
        ComPtr<IPin> in = resampler ? FindFirstPin(resampler.Get(), PINDIR_INPUT) : ComPtr<IPin>();
        ComPtr<IPin> out = resampler ? FindFirstPin(resampler.Get(), PINDIR_OUTPUT) : ComPtr<IPin>();
        wchar_t name[32];
        // The index keeps the filter names in the graph apart.
        std::swprintf(name, 32, L"Compressor%d", i);
        ComPtr<IAMStreamConfig> config;
        if (out) out->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(config.GetAddressOf()));
        hr = in && config ? graph->AddFilter(resampler.Get(), name) : E_NOINTERFACE;
        // The rate is set first: the wrapper takes PCM only to convert it.
        if (SUCCEEDED(hr)) {
          WAVEFORMATEX wf{};
          // Stereo at 16 bits makes 4 bytes per sample frame, so 48000 Hz comes to 192000 bytes
          // per second.
          wf.wFormatTag = WAVE_FORMAT_PCM;
          wf.nChannels = 2;
          wf.nSamplesPerSec = static_cast<DWORD>(nRate);
          wf.wBitsPerSample = 16;
          wf.nBlockAlign = 4;
          wf.nAvgBytesPerSec = wf.nSamplesPerSec * 4;
          CMediaType mt;
          mt.SetType(&MEDIATYPE_Audio);
          mt.SetSubtype(&MEDIASUBTYPE_PCM);
          mt.SetFormatType(&FORMAT_WaveFormatEx);
          mt.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof(wf));
          hr = config->SetFormat(&mt);
        }
        if (SUCCEEDED(hr)) hr = graph->Connect(pin.Get(), in.Get());
        // With no category or media type given, the builder starts from exactly this pin and
        // connects it through to the sink.
        if (SUCCEEDED(hr)) hr = builder->RenderStream(nullptr, nullptr, out.Get(), nullptr, sink.Get());
      } else {
        hr = builder->RenderStream(nullptr, nullptr, pin.Get(), nullptr, sink.Get());
      }
      // A stream that does not reach the file would leave the stretch
      // without its picture or its sound.
      if (FAILED(hr)) {
        pJob->Log("dv convert stream %d error %X", i, static_cast<unsigned>(hr));
        built = false;
      }
    }
    if (built) {
      ConfigureAviMux(mux.Get(), 0);
      // Seconds become units of 100 ns, rounded to the nearest: 1.5 s is 15000000.
      const LONGLONG start = static_cast<LONGLONG>(dStart * 1e7 + 0.5), end = static_cast<LONGLONG>(dEnd * 1e7 + 0.5);
      ComPtr<IMediaSeeking> range;
      seek->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(range.GetAddressOf()));
      // SetPositions takes pointers it may write through, so it gets copies; start and end are
      // needed unchanged for the progress.
      LONGLONG from = start, to = end;
      if (range) range->SetPositions(&from, AM_SEEKING_AbsolutePositioning, &to, AM_SEEKING_AbsolutePositioning);
      ComPtr<IMediaControl> control;
      ComPtr<IMediaEvent> events;
      UnclockedGraphControls(graph.Get(), &control, &events);
      bool running = control && events && SUCCEEDED(control->Run());
      auto last = std::chrono::steady_clock::now();
      while (running) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Waits at most 10 ms for an event, so a cancelled job is noticed soon even when the graph
        // is silent.
        if (events->GetEvent(&code, &p1, &p2, 10) == S_OK) {
          // Events may carry allocated parameters, which have to be given back whatever the code
          // is. The code is a plain number and stays usable afterwards.
          events->FreeEventParams(code, p1, p2);
          if (code == EC_COMPLETE) {
            result = TRUE;
            break;
          }
          // An error abort ends the conversion too: nothing more comes.
          if (code == EC_USERABORT || code == EC_ERRORABORT) break;
        }
        // Leaving here keeps the result FALSE, so the caller can tell a cancelled conversion from
        // a finished one.
        if (!pJob->ShouldContinue()) break;
        const auto now = std::chrono::steady_clock::now();
        // Reports at most five times a second, and only for a stretch with a length, since that
        // length is the divisor. 5 s written of 20 s is 50000000 of 200000000, or 25 percent.
        if (now - last >= std::chrono::milliseconds(200) && end > start) {
          LONGLONG at = 0;
          if (progress && SUCCEEDED(progress->GetCurrentPosition(&at)))
            pJob->ReportProgress(static_cast<double>(at) * 100.0 / static_cast<double>(end - start));
          last = now;
        }
      }
      // Stopped on each way out of the loop, since filters should not be taken from a running
      // graph.
      if (control) control->Stop();
    }
    RemoveAllFilters(graph.Get());
  }
  // The COM pointers live in the inner block and are released when it ends, which has to happen
  // before COM is closed on this thread.
  CoUninitialize();
  return result;
}
