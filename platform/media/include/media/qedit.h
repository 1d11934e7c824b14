// The media detector: streams, types, lengths and frame rates of a media file
// without building a playback graph.
#pragma once

#include <com/oleauto.h>
#include <dshow/dshow.h>

// Lets a caller examine a media file through one COM object. The file is named first with
// put_Filename or a source handed over with put_Filter, put_CurrentStream then selects a stream,
// and the stream getters answer for that selection, since none of them takes a stream number.
extern const GUID IID_IMediaDet;

// Callers reach these methods by their vtable slot, so their order and signatures are the binary
// contract behind the IID. Moving or inserting one makes already built callers land in the wrong
// method.
struct IMediaDet : IUnknown {
  virtual HRESULT get_Filter(IUnknown** pVal) = 0;
  virtual HRESULT put_Filter(IUnknown* newVal) = 0;
  virtual HRESULT get_OutputStreams(LONG* pVal) = 0;
  virtual HRESULT get_CurrentStream(LONG* pVal) = 0;
  virtual HRESULT put_CurrentStream(LONG newVal) = 0;
  virtual HRESULT get_StreamType(GUID* pVal) = 0;
  virtual HRESULT get_StreamTypeB(BSTR* pVal) = 0;
  virtual HRESULT get_StreamLength(double* pVal) = 0;
  virtual HRESULT get_Filename(BSTR* pVal) = 0;
  virtual HRESULT put_Filename(BSTR newVal) = 0;
  virtual HRESULT GetBitmapBits(double StreamTime, LONG* pBufferSize, char* pBuffer, LONG Width,
                                LONG Height) = 0;
  virtual HRESULT WriteBitmapBits(double StreamTime, LONG Width, LONG Height, BSTR Filename) = 0;
  virtual HRESULT get_StreamMediaType(AM_MEDIA_TYPE* pVal) = 0;
  virtual HRESULT GetSampleGrabber(IUnknown** ppVal) = 0;
  virtual HRESULT get_FrameRate(double* pVal) = 0;
  virtual HRESULT EnterBitmapGrabMode(double SeekTime) = 0;
};
ZT_DEFINE_IID_TRAIT(IMediaDet, IID_IMediaDet);
