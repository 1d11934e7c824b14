// The client object of a title, text or effect filter: the wrapper around
// one plug-in object. It creates the plug-in by class identifier, hands it a
// host object, keeps its drawing interfaces, reads and writes its
// "Parameter" text and "Icon", and forwards the engine's filter callbacks to
// it. The filter owns it (the filter classes are registered as owning their
// client objects).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <com/com.h>
#include <engine/ZtObject.h>

struct IZtVideoEffect;
struct IZtAudioEffect;
struct IZtVideoTransition;
struct IZtAudioTransition;
struct IZtFrameHook;
struct IZtPluginSite;
class CFilterClipSink;

// One record per plug-in class in use: its class identifier and type code
// (-1 until the first filter of the class is made; 1 Title, 3 Effect,
// 4 Transition, 5 Overlay).
class CFilterClipClassInfo : public CObject {
  ZT_DECLARE_RUNTIME_CLASS(CFilterClipClassInfo, CObject)

 public:
  CLSID m_clsid = GUID_NULL;
  int m_nType = -1;
};
extern std::vector<std::unique_ptr<CFilterClipClassInfo>> g_arrFilterClipClasses;

class CFilterClip : public CObject {
 public:
  ZT_DECLARE_RUNTIME_CLASS(CFilterClip, CObject)
  // The kinds as the project file names them.
  enum Type { Effect = 0, Title = 1, Overlay = 2, Transition = 3 };

  // A wrapper of that kind without a plug-in yet; the text is kept until
  // the plug-in takes it.
  CFilterClip(int nType, std::string parameter);
  ~CFilterClip() override;
  CFilterClip(const CFilterClip&) = delete;
  CFilterClip& operator=(const CFilterClip&) = delete;

  // The plug-in class of a kind.
  static const CLSID& ClassOfType(int nType);
  // Creates the plug-in: 1, or 0 when the wrapper already has one or the
  // class cannot be created (LastError() then tells why).
  int Create(REFCLSID clsid);
  HRESULT LastError() const { return m_hrLast; }
  // The system's text for LastError().
  std::string LastErrorText() const;

  int GetType() const { return m_nType; }
  // The type word of the project file.
  const char* GetTypeWord() const;
  // The type of a type word (case ignored); -1 for none of the four.
  static int TypeOfWord(const std::string& word);
  // The plug-in's "Parameter"; without a plug-in the text kept for it.
  std::string GetParameter() const;
  bool SetParameter(std::string text);
  // The plug-in's "Icon"; 0 when it has none.
  int GetIcon() const;

  // The plug-in's persistent state: magic 0x00440155, byte count, bytes.
  std::vector<BYTE> SaveState();
  // False for a wrong magic or a short block.
  bool LoadState(const std::vector<BYTE>& state);

  int ClassIndex() const { return m_nClassIndex; }
  CFilterClipClassInfo* ClassInfo() const;
  bool HasVideoEffect() const { return m_pVideoEffect != nullptr; }
  bool HasAudioEffect() const { return m_pAudioEffect != nullptr; }
  bool HasVideoTransition() const { return m_pVideoTransition != nullptr; }
  bool HasAudioTransition() const { return m_pAudioTransition != nullptr; }
  bool HasFrameHook() const { return m_pFrameHook != nullptr; }

  // The engine filter this wrapper is the client object of.
  ZtHandle m_hFilter = nullptr;

  // Engine callbacks; the first argument is the filter's client object.
  static int VideoEffectProc(void* pClient, const BITMAPINFOHEADER* pFormat, void* pFrame, double dFrom,
                             double dTo, double dLength);
  static int AudioEffectProc(void* pClient, const WAVEFORMATEX* pFormat, void* pBuffer, int nBytes,
                             double dFrom, double dTo, double dLength);
  static int VideoTransitionProc(void* pClient, const BITMAPINFOHEADER* pFormat, void* pFrameA,
                                 void* pFrameB, void* pOutput, double dFrom, double dTo, double dLength);
  static int AudioTransitionProc(void* pClient, const WAVEFORMATEX* pFormat, int nBytes, void* pBufferA,
                                 void* pBufferB, void* pOutput, double dFrom, double dTo, double dLength);
  // The clip frame hook of an overlay; the context is the wrapper. -1 when
  // the plug-in has no frame interface, else the sign of its result.
  static int FrameHookProc(void* pContext, double dSeconds, void* pDestination, void* pSource,
                           const BITMAPINFOHEADER* pDestinationFormat,
                           const BITMAPINFOHEADER* pSourceFormat);

 private:
  static CFilterClip* FromClient(void* pClient);
  void Release();

  int m_nType;
  std::string m_strParameter;
  CLSID m_clsid = GUID_NULL;
  int m_nClassIndex = -1;
  HRESULT m_hrLast = S_OK;
  IDispatch* m_pDispatch = nullptr;
  IZtVideoEffect* m_pVideoEffect = nullptr;
  IZtAudioEffect* m_pAudioEffect = nullptr;
  IZtVideoTransition* m_pVideoTransition = nullptr;
  IZtAudioTransition* m_pAudioTransition = nullptr;
  IZtFrameHook* m_pFrameHook = nullptr;
  IZtPluginSite* m_pSite = nullptr;
  CFilterClipSink* m_pSink = nullptr;
  // One drawing call at a time per plug-in object: render threads of the
  // preview and of an export may draw the same filter at once.
  std::mutex m_csDraw;
};

// Deletes the class records (at shut-down).
void FreeFilterClipClasses();
