// The interfaces between the studio and its title, effect, transition and
// overlay plug-ins, and the plug-ins' class identifiers.
#pragma once

#include <com/com.h>
#include <com/objidl.h>
#include <com/oleauto.h>

// Plug-in classes.
DEFINE_GUID(CLSID_ZtTitlePlugin, 0xc1db07cd, 0x81bd, 0x46e4, 0x9d, 0x23, 0x2f, 0x5e, 0xc6, 0x95, 0xcf, 0xa9);
DEFINE_GUID(CLSID_ZtEffectPlugin, 0xf0ae12f2, 0xd14b, 0x4920, 0xa6, 0x5d, 0x8b, 0x60, 0x16, 0x69, 0x08, 0xe2);
DEFINE_GUID(CLSID_ZtTransitionPlugin, 0x8437cf10, 0x46b4, 0x4534, 0x81, 0x84, 0xcf, 0xd9, 0x94, 0x95, 0x58, 0x81);
DEFINE_GUID(CLSID_ZtOverlayPlugin, 0x9e5a704f, 0xf020, 0x41af, 0xbb, 0x3b, 0x03, 0xc3, 0xdf, 0x13, 0xab, 0xb);

// Interfaces a plug-in offers.
DEFINE_GUID(IID_IZtVideoEffect, 0xf36df266, 0x6230, 0x40e6, 0xbb, 0x3c, 0x32, 0xb9, 0xe0, 0xce, 0x59, 0x1d);
DEFINE_GUID(IID_IZtAudioEffect, 0x25ab5b02, 0xb9b8, 0x4761, 0x82, 0x5f, 0x41, 0xd2, 0x15, 0x87, 0x40, 0x65);
DEFINE_GUID(IID_IZtVideoTransition, 0x5d20c7d1, 0x5ad4, 0x4396, 0x94, 0xa4, 0x2f, 0x17, 0xd7, 0xfd, 0xae, 0x28);
DEFINE_GUID(IID_IZtAudioTransition, 0x796eeddc, 0x1422, 0x4c3f, 0x89, 0x2c, 0x07, 0x52, 0xaf, 0x9b, 0x0d, 0xe5);
DEFINE_GUID(IID_IZtFrameHook, 0xaaf6327f, 0xce05, 0x4613, 0x97, 0x3b, 0x30, 0xb5, 0x47, 0xe2, 0xdf, 0x98);
DEFINE_GUID(IID_IZtPluginSite, 0x22d52440, 0x8e3a, 0x48d5, 0xa0, 0x82, 0x2d, 0x5f, 0xf8, 0x4d, 0xfa, 0xe0);
// Interfaces of the host object the studio hands a plug-in.
DEFINE_GUID(IID_IZtPluginHost, 0x6b865d18, 0xc005, 0x4a51, 0x83, 0x19, 0xf8, 0xb0, 0x14, 0x61, 0x4a, 0x25);
DEFINE_GUID(IID_IZtPluginEvents, 0x86f58d48, 0x2e2c, 0x4f46, 0xbf, 0x3a, 0xab, 0x90, 0x41, 0x55, 0x97, 0x2e);

// Drawing interfaces: Reset drops what a plug-in keeps between calls; the
// second method draws with the engine's arguments and returns the engine's
// result (non-zero: drawn). Times are seconds from the filter's start.
struct IZtVideoEffect : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual int STDMETHODCALLTYPE Apply(const BITMAPINFOHEADER* pFormat, void* pFrame, double dFrom,
                                      double dTo, double dLength) = 0;
};
struct IZtAudioEffect : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual int STDMETHODCALLTYPE Apply(const WAVEFORMATEX* pFormat, void* pBuffer, int nBytes,
                                      double dFrom, double dTo, double dLength) = 0;
};
struct IZtVideoTransition : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual int STDMETHODCALLTYPE Apply(const BITMAPINFOHEADER* pFormat, void* pFrameA, void* pFrameB,
                                      void* pOutput, double dFrom, double dTo, double dLength) = 0;
};
struct IZtAudioTransition : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual int STDMETHODCALLTYPE Apply(const WAVEFORMATEX* pFormat, int nBytes, void* pBufferA,
                                      void* pBufferB, void* pOutput, double dFrom, double dTo,
                                      double dLength) = 0;
};
// Per-frame hook of an overlay, with the engine's frame-hook arguments:
// *pResult comes preset by the caller and is pointer-sized, so that a
// plug-in may hand back an address; its sign answers the composer (negative:
// not this frame, 0: the frame as it is, positive: draw).
struct IZtFrameHook : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ProcessFrame(double dTime, void* pDestination, void* pSource,
                                                 const BITMAPINFOHEADER* pDestinationFormat,
                                                 const BITMAPINFOHEADER* pSourceFormat,
                                                 INT_PTR* pResult) = 0;
};
// Receives the host object (null: let it go).
struct IZtPluginSite : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetHost(IUnknown* pHost) = 0;
};

// Host services; the studio implements only GetDuration and the three
// acknowledgements, the rest answer E_NOTIMPL.
struct IZtPluginHost : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetRegion(LONG, LONG, LONG, LONG) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPosition(double) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStart(double) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEnd(double) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDuration(double* pSeconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRange(double, double) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRange(double*, double*) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invalidate() = 0;
  virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
  virtual HRESULT STDMETHODCALLTYPE Changed() = 0;
  virtual HRESULT STDMETHODCALLTYPE Report(LONG, LONG, LONG, LONG, LONG, LONG, LONG) = 0;
};
// Plug-in events; the studio accepts them all and does nothing.
struct IZtPluginEvents : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnSelected() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnMoved() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClosed() = 0;
};

ZT_DEFINE_IID_TRAIT(IZtVideoEffect, IID_IZtVideoEffect);
ZT_DEFINE_IID_TRAIT(IZtAudioEffect, IID_IZtAudioEffect);
ZT_DEFINE_IID_TRAIT(IZtVideoTransition, IID_IZtVideoTransition);
ZT_DEFINE_IID_TRAIT(IZtAudioTransition, IID_IZtAudioTransition);
ZT_DEFINE_IID_TRAIT(IZtFrameHook, IID_IZtFrameHook);
ZT_DEFINE_IID_TRAIT(IZtPluginSite, IID_IZtPluginSite);
ZT_DEFINE_IID_TRAIT(IZtPluginHost, IID_IZtPluginHost);
ZT_DEFINE_IID_TRAIT(IZtPluginEvents, IID_IZtPluginEvents);

// Puts the four plug-in classes into the built-in class table (once).
void ZtRegisterTitlePlugins();
