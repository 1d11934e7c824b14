// Target base: one output of a joblist. It owns its tracks, its option lists
// and, until they end, its render instances; its edit brackets are the only
// synchronisation between editing and running renders.
#pragma once

#include <string>
#include <vector>

#include <engine/ZtObject.h>
#include <engine/ZtParams.h>

class ZtJoblist;
class ZtClip;
class ZtFile;
class ZtTargetInst;

// An output slice of a distributed render (the system creates none).
struct ZtSlit {
  int m_bDone = 0;
};

class ZtTarget : public ZtObject {
  // The record names CObject as the base of targets.
  ZT_DECLARE_RUNTIME_CLASS(ZtTarget, CObject)

 public:
  explicit ZtTarget(ZtJoblist* pJoblist);
  ~ZtTarget() override;

  virtual BOOL SetParameters(const char* pszParameters);
  virtual BOOL Configure(HWND hParent, const char* pszOptions);
  virtual BOOL SetFormatFromFile(ZtFile* pFile);
  virtual std::string* GetParameterString(std::string* pOut, const char* pszKey);
  virtual BOOL ResetParameters();
  virtual BOOL DeriveFormats();
  virtual BOOL ReadParameters();
  virtual BOOL OpenOutput(const char* pszPath);
  virtual std::string* GetOutputName(std::string* pOut);
  virtual BOOL AddClip(ZtClip* pClip);
  virtual BOOL RemoveClip(ZtClip* pClip);
  virtual BOOL InsertClip(ZtClip* pClip, int nIndex);
  virtual BOOL CanRemoveClip(ZtClip*) { return TRUE; }
  virtual BOOL CreatePreviewGraph(void*) { return TRUE; }
  virtual BOOL BuildPreview(void*) { return TRUE; }
  // Prepares a render: slices not done, job weights emptied. Concrete
  // targets produce the output and set the render result.
  virtual BOOL Render();
  virtual BOOL GetRenderResult() { return m_bRenderResult; }
  virtual BOOL EstimateOutput(void*, void*, void*) { return FALSE; }
  virtual BOOL CopySettingsTo(ZtTarget* pDestination);
  virtual double GetEndTime();
  virtual double GetDuration() { return 0.0; }
  virtual int GetOutputType() { return 1; }
  virtual void GetPreviewFormat(int* pnWidth, int* pnHeight, double* pdFrameRate,
                                int* pnSampleRate);

  BOOL SetPreviewFormat(int nWidth, int nHeight, double dFrameRate, int nSampleRate);
  void CloseOutput();
  int GetClipCount() const { return static_cast<int>(m_tracks.size()); }
  ZtClip* GetClip(int nIndex) const;
  void SetChanged(BOOL bChanged) { m_bChanged = bChanged; }
  BOOL IsChanged() const { return m_bChanged; }
  int GetBitRate() const { return m_nBitRate; }
  double GetFrameRate() const { return m_dFrameRate; }
  BITMAPINFOHEADER* GetVideoFormat() { return &m_videoFormat; }
  WAVEFORMATEX* GetAudioFormat() { return &m_audioFormat; }
  ZtJoblist* GetJoblist() const { return m_pJoblist; }

  // Instances add and remove themselves.
  void AddInstance(ZtTargetInst* pInst);
  void RemoveInstance(ZtTargetInst* pInst);
  int GetInstanceCount() const { return static_cast<int>(m_instances.size()); }

  BOOL BeginClipEdit(int nKind);
  BOOL EndClipEdit(int nKind, CObject* pObject, int nEvent);
  BOOL BeginFilterEdit(int nKind);
  BOOL EndFilterEdit(int nKind, CObject* pObject, int nEvent);

  std::vector<ZtClip*> m_tracks;  // owned
  std::string m_strOutputName;
  double m_dFrameRate = 29.97;
  BITMAPINFOHEADER m_videoFormat{};
  WAVEFORMATEX m_audioFormat{};
  int m_nBitRate = 0;
  int m_nPreviewWidth = 320;
  int m_nPreviewHeight = 240;
  double m_dPreviewFrameRate = 29.97;
  int m_nPreviewSampleRate = 44100;
  int m_bRenderResult = 0;  // 1 once a render succeeded
  ZtJoblist* m_pJoblist;    // owner, not owned
  HANDLE m_hOutput = nullptr;
  int m_bFormatSet = 0;
  int m_bChanged = 0;
  ZtParamMap m_parameters;
  ZtOptionMap m_options;
  std::string m_strParameters;
  std::vector<ZtTargetInst*> m_instances;
  std::vector<ZtSlit*> m_slits;  // owned
  int m_nCurrentSlit = -1;

 private:
  void BuildParameterText();
};
