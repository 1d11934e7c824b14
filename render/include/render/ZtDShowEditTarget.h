// The studio's export target: the movie's tracks, every export setting, the
// parameter string in both directions and the choice of how a render runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <engine/ZtMpegFile.h>
#include <engine/ZtTarget.h>
#include <render/ExportVocabulary.h>

class QWidget;
class ZtDShowEncodingInst;
struct AVISTREAMINFOA;
struct IBaseFilter;

class ZtDShowEditTarget : public ZtTarget {
  ZT_DECLARE_RUNTIME_CLASS(ZtDShowEditTarget, ZtTarget)

 public:
  explicit ZtDShowEditTarget(ZtJoblist* pJoblist);
  ~ZtDShowEditTarget() override;

  BOOL Configure(HWND hParent, const char* pszOptions) override;
  BOOL SetFormatFromFile(ZtFile* pFile) override;
  std::string* GetParameterString(std::string* pOut, const char* pszKey) override;
  BOOL ReadParameters() override;
  BOOL OpenOutput(const char* pszPath) override;
  BOOL AddClip(ZtClip* pClip) override;
  BOOL Render() override;
  // Adds the preview editors and renderers to the player's graph.
  BOOL BuildPreview(void* pGraph) override;
  BOOL CopySettingsTo(ZtTarget* pDestination) override;
  // Size of the output and of the temporary files in MiB (int*) and the time
  // of the export in seconds (double*), measured on three seconds of noise;
  // FALSE for edits shorter than a minute or when the test render fails.
  BOOL EstimateOutput(void* pSizeMiB, void* pTempMiB, void* pSeconds) override;
  // The picture size the estimate renders: the first file clip's, or the
  // export's, rounded up to 8 by 2.
  void EstimateFrameSize(int* pWidth, int* pHeight);
  double GetEndTime() override;
  double GetDuration() override;
  int GetOutputType() override { return m_nOutputType; }

  // Length of the edit in 100-ns units, recomputed only after a change.
  std::int64_t ComputeRange();
  BOOL IsPlainEdit();
  // Renders the whole edit into pszPath through a new render instance;
  // TRUE when the file is complete.
  BOOL RenderFull(const char* pszPath);
  // Renders the stretch dStart..dEnd (seconds) into the pieces a smart
  // target joins, through a new render instance.
  BOOL RenderPiece(double dStart, double dEnd, const char* pszVideo, const char* pszAudio,
                   BOOL bVideoFromFile);
  // Writes the movie pszOutput from the pictures pVideoSource delivers, as
  // they are, and the edit's sound from dStart to dEnd (seconds).
  BOOL RenderJoined(double dStart, double dEnd, IBaseFilter* pVideoSource, const char* pszOutput);

  // The file that a successful render is renamed to, and the temporary file
  // that the render writes meanwhile (both empty before OpenOutput).
  const std::string& GetFinalPath() const { return m_strFinalPath; }
  const std::string& GetWorkPath() const { return m_strWorkPath; }

  int m_bMpegNet = 0;
  std::string m_strProfileName;
  std::string m_strProfileDesc;
  std::vector<ZtClip*> m_videoTracks;  // refer to the base track list
  std::vector<ZtClip*> m_audioTracks;
  int m_nOutputType = ZtOutputNone;
  int m_nRenderMode = ZtRenderFull;
  ZtMpegStreamInfo m_mpegInfo{};
  int m_bInterlaced = 0;
  int m_nTopFirst = -1;
  int m_bDeinterlace = 0;
  int m_nMpegQuality = 1;
  std::string m_strVideoCompressor;
  std::string m_strAudioCompressor;
  // The AVI video stream of a smart AVI export: the reference file's stream
  // header (none until taken) and format block (SetFormatFromFile).
  std::unique_ptr<AVISTREAMINFOA> m_pAviVideoHeader;
  std::vector<BYTE> m_videoFormatBlock;
  std::vector<BYTE> m_audioFormatBlock;
  std::string m_strAudioLabel;
  std::string m_strVideoLabel;
  std::string m_strAudioFormatLabel;
  std::vector<BYTE> m_stateBlock;
  int m_nAviQuality = -1;
  // What the AVI settings dialog was last confirmed with (this session).
  struct AviChoice {
    bool chosen = false;
    int width = 0, height = 0, quality = -1, keyFrame = -1;
    std::string frameRate, video, audio, audioFormat;
  } m_lastAvi;
  int m_nAviKeyFrame = -1;
  int m_bDvType1 = 1;
  int m_bDvNtsc = 1;
  int m_nDvResolution = 0;
  int m_nDvSampleRate = 48000;
  int m_nWmvIndex = 0;
  unsigned m_nWmvVersion = 0x80000;
  std::u16string m_wmvProfile;
  int m_bHasWmvProfile = 0;
  int m_nAviVersion = 0;
  std::int64_t m_llRangeStart = 0;
  std::int64_t m_llRangeStop = 0;
  int m_nPlacement = 0;
  // Sizes of the elementary streams of the latest full MPEG render.
  std::int64_t m_llVideoStreamBytes = 0;
  std::int64_t m_llAudioStreamBytes = 0;

 private:
  // The settings dialog of each output type; FALSE when it was cancelled.
  BOOL ConfigureMpeg(QWidget* parent);
  BOOL ConfigureDvAvi(QWidget* parent);
  BOOL ConfigureAvi(QWidget* parent);
  BOOL ConfigureWav(QWidget* parent);
  BOOL ConfigureWmv(QWidget* parent);
  // The audio format that a settings dialog chose (18 bytes and its extra
  // bytes, or none) with the sample rate and channels it gives the render.
  void TakeAudioFormat(std::vector<BYTE> block);

  void ReadMpeg();
  void ReadDvAvi();
  void ReadAvi();
  void ReadAsf();
  void ReadWav();
  // The merge and smart paths of Render into the temporary output; the
  // render result says how it went. FALSE when cancelled.
  BOOL RenderMerge(const char* pszPath);
  BOOL RenderSmart(const char* pszPath);
  BOOL RenderNet(const char* pszPath);
  // Whether a main-track clip of a DV export could be copied: with none, a
  // full render makes the same movie at once.
  bool HasCopyableClip();

  std::string m_strFinalPath;
  std::string m_strWorkPath;
};

// Installs the studio's targets into the engine (kind 3: the export target,
// any other kind: the MPEG merge target).
void ZtInstallRenderTargets();
