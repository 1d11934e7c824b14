// Client class records: the callbacks a client registers for filters, user
// clips and converters. The engine's registries own these records.
#pragma once

#include <vector>

#include <engine/ZtObject.h>

// Defines the callback signatures for client code and the records that store them, so that one
// registered record can serve many clips. The records hold function pointers and flags but no
// client data: that pointer is the first argument of each call, so per-use state stays with the
// caller. Filter and converter records are plain holders whose callbacks start out null. The user
// clip record also tracks the render instances opened on it, because it may be destroyed while
// they still exist.
class ZtUserClipInst;

using ZtVideoEffectProc = int (*)(void* pClientData, const BITMAPINFOHEADER* pFormat, void* pFrame,
                                  double dFrom, double dTo, double dLength);
using ZtAudioEffectProc = int (*)(void* pClientData, const WAVEFORMATEX* pFormat, void* pBuffer,
                                  int nBytes, double dFrom, double dTo, double dLength);
using ZtVideoTransitionProc = int (*)(void* pClientData, const BITMAPINFOHEADER* pFormat,
                                      void* pFrameA, void* pFrameB, void* pOutput, double dFrom,
                                      double dTo, double dLength);
using ZtAudioTransitionProc = int (*)(void* pClientData, const WAVEFORMATEX* pFormat, int nBytes,
                                      void* pBufferA, void* pBufferB, void* pOutput, double dFrom,
                                      double dTo, double dLength);

using ZtUserClipFormatProc = int (*)(void* pUserData, BITMAPINFOHEADER* pFormat);
using ZtUserClipOpenProc = int (*)(void* pUserData, BITMAPINFOHEADER* pFormat);
using ZtUserClipGetFrameProc = int (*)(void* pUserData, double dSeconds, void** ppFrame);
using ZtUserClipReleaseFrameProc = int (*)(void* pUserData);
using ZtUserClipCloseProc = int (*)(void* pUserData);
// Frame reader of an older single-call protocol; registration never sets it.
using ZtUserClipReadProc = int (*)(void* pUserData, double dSeconds, BITMAPINFOHEADER* pFormat,
                                   void* pFrame);

using ZtConverterVideoFormatProc = BITMAPINFOHEADER* (*)(void* pClient,
                                                         const BITMAPINFOHEADER* pSource);
using ZtConverterVideoConvertProc = void* (*)(void* pClient, void* pFrame, double dPosition,
                                              double dLength);
using ZtConverterAudioFormatProc = WAVEFORMATEX* (*)(void* pClient, const WAVEFORMATEX* pSource);
using ZtConverterAudioConvertProc = void* (*)(void* pClient, void* pBuffer, int nBytes,
                                              int* pOutBytes, double dPosition, double dLength);

class ZtFilterClass : public ZtObject {
  ZT_DECLARE_RUNTIME_CLASS(ZtFilterClass, ZtObject)

 public:
  // Effects get a single writable buffer and no separate output, unlike the transitions below,
  // which get two inputs and an output.
  ZtVideoEffectProc m_pVideoEffect = nullptr;
  ZtAudioEffectProc m_pAudioEffect = nullptr;
  ZtVideoTransitionProc m_pVideoTransition = nullptr;
  ZtAudioTransitionProc m_pAudioTransition = nullptr;
  // Taken from the caller by the two transition registrations; the effect registrations have no
  // such parameter, so it keeps 0 there unless set afterwards.
  int m_bSecondInput = 0;
  int m_bOwnsClientData = 0;
};

class ZtUserClipClass : public ZtObject {
  ZT_DECLARE_RUNTIME_CLASS(ZtUserClipClass, ZtObject)

 public:
  ZtUserClipClass() = default;
  // Closes the frame sources of the instances still open on the class and
  // detaches them, so that none calls into the class once it is gone.
  ~ZtUserClipClass() override;
  // A copy would list the same instances, and its destructor would close and detach them while the
  // original is still in use.
  ZtUserClipClass(const ZtUserClipClass&) = delete;
  ZtUserClipClass& operator=(const ZtUserClipClass&) = delete;

  ZtUserClipFormatProc m_pGetFormat = nullptr;
  ZtUserClipReadProc m_pReadFrame = nullptr;
  int m_nCallbackMode = 0;
  ZtUserClipOpenProc m_pOpen = nullptr;
  ZtUserClipGetFrameProc m_pGetFrame = nullptr;
  // Receives the user data but not the frame, so the client must remember which frame m_pGetFrame
  // handed out.
  ZtUserClipReleaseFrameProc m_pReleaseFrame = nullptr;
  ZtUserClipCloseProc m_pClose = nullptr;

 private:
  friend class ZtUserClipInst;
  // Instances point back through their own m_pClass, so both sides must be updated together; a
  // stale entry would be dereferenced by the destructor.
  std::vector<ZtUserClipInst*> m_instances;  // not owned
};

class ZtConverterClass : public ZtObject {
  ZT_DECLARE_RUNTIME_CLASS(ZtConverterClass, ZtObject)

 public:
  // ZteeRegisterConverter takes the audio pair alone, so test the video pair for null before
  // calling it.
  ZtConverterVideoFormatProc m_pVideoFormat = nullptr;
  ZtConverterVideoConvertProc m_pVideoConvert = nullptr;
  ZtConverterAudioFormatProc m_pAudioFormat = nullptr;
  // Returns the converted buffer and reports its size through pOutBytes, since the result may
  // differ in length from nBytes.
  ZtConverterAudioConvertProc m_pAudioConvert = nullptr;
  // The object itself is passed per clip to ZtClip::SetConverter, so one class can be used with
  // several objects.
  int m_bOwnsClientObject = 0;
};
