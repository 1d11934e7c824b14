// The writing end of export graphs: the AVI Mux (CLSID_AviDest) with its
// interleaving and index settings, and the File Writer (CLSID_FileWriter),
// whose input pin takes the mux's bytes through IStream.
#pragma once

#include <dshow/dshow.h>

extern const GUID IID_IConfigInterleaving;
extern const GUID IID_IConfigAviMux;
extern const GUID IID_IFileSinkFilter2;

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

#define AM_FILE_OVERWRITE 0x00000001

struct IFileSinkFilter2 : IFileSinkFilter {
  virtual HRESULT SetMode(DWORD dwFlags) = 0;
  virtual HRESULT GetMode(DWORD* pdwFlags) = 0;
};
ZT_DEFINE_IID_TRAIT(IFileSinkFilter2, IID_IFileSinkFilter2);

// The AVI Mux's segment limit (default 1 GB): after it the file goes on in a
// new OpenDML segment. For tests that cannot write a gigabyte.
void ZtAviMuxSetRiffLimit(IBaseFilter* mux, ULONGLONG bytes);
