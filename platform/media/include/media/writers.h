// The writing end of export graphs: the AVI Mux (CLSID_AviDest) with its
// interleaving and index settings, the WAV destination (CLSID_WavDest), the
// File Writer (CLSID_FileWriter), whose input pin takes their bytes through
// IStream, and the capture graph builder that puts a file end together.
#pragma once

#include <dshow/dshow.h>

extern const GUID IID_IConfigInterleaving;
extern const GUID IID_IConfigAviMux;
extern const GUID IID_ICaptureGraphBuilder2;
extern const GUID CLSID_WavDest;

enum InterleavingMode {
  INTERLEAVE_NONE = 0,           // chunks written as they come
  INTERLEAVE_CAPTURE = 1,        // likewise
  INTERLEAVE_FULL = 2,           // chunks of all streams in time order
  INTERLEAVE_NONE_BUFFERED = 3,  // as they come
};

struct IConfigInterleaving : IUnknown {
  virtual HRESULT put_Mode(InterleavingMode mode) = 0;
  virtual HRESULT get_Mode(InterleavingMode* pMode) = 0;
  virtual HRESULT put_Interleaving(const REFERENCE_TIME* prtInterleave,
                                   const REFERENCE_TIME* prtPreroll) = 0;
  virtual HRESULT get_Interleaving(REFERENCE_TIME* prtInterleave, REFERENCE_TIME* prtPreroll) = 0;
};
ZT_DEFINE_IID_TRAIT(IConfigInterleaving, IID_IConfigInterleaving);

struct IConfigAviMux : IUnknown {
  virtual HRESULT SetMasterStream(LONG iStream) = 0;
  virtual HRESULT GetMasterStream(LONG* pStream) = 0;
  // TRUE: the AVI 1.0 index ("idx1") is written beside the OpenDML indexes.
  virtual HRESULT SetOutputCompatibilityIndex(BOOL fOldIndex) = 0;
  virtual HRESULT GetOutputCompatibilityIndex(BOOL* pfOldIndex) = 0;
};
ZT_DEFINE_IID_TRAIT(IConfigAviMux, IID_IConfigAviMux);

// IFileSinkFilter2 and AM_FILE_OVERWRITE are the media-graph layer's
// (dshow/interfaces.h).

// The AVI Mux's segment limit (default 1 GB): after it the file goes on in a
// new OpenDML segment. For tests that cannot write a gigabyte.
void ZtAviMuxSetRiffLimit(IBaseFilter* mux, ULONGLONG bytes);

struct IAMCopyCaptureFileProgress;
struct ICaptureGraphBuilder2 : IUnknown {
  virtual HRESULT SetFiltergraph(IGraphBuilder* pfg) = 0;
  virtual HRESULT GetFiltergraph(IGraphBuilder** ppfg) = 0;
  // With MEDIASUBTYPE_Avi: an AVI Mux and a File Writer for the file, in the
  // graph and connected; the mux and the writer's IFileSinkFilter back.
  virtual HRESULT SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                                    IFileSinkFilter** ppSink) = 0;
  virtual HRESULT FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                                void** ppint) = 0;
  // Connects the source (a pin, or a filter's first free output pin) through
  // the optional intermediate filter into the renderer's first free input.
  virtual HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                               IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) = 0;
  virtual HRESULT ControlStream(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter,
                                REFERENCE_TIME* pstart, REFERENCE_TIME* pstop, WORD wStartCookie,
                                WORD wStopCookie) = 0;
  virtual HRESULT AllocCapFile(LPCOLESTR lpstr, DWORDLONG dwlSize) = 0;
  virtual HRESULT CopyCaptureFile(LPOLESTR lpwstrOld, LPOLESTR lpwstrNew, int fAllowEscAbort,
                                  IAMCopyCaptureFileProgress* pCallback) = 0;
  virtual HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                          BOOL fUnconnected, int num, IPin** ppPin) = 0;
};
ZT_DEFINE_IID_TRAIT(ICaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
