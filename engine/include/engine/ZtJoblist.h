// A joblist: one job of the engine. It owns its targets, source media files,
// temporary files and properties, sends the job's events to the client's
// callback and runs the rendering of its targets synchronously or on a
// worker thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <engine/ZtObject.h>

class ZtTarget;
class ZtFile;
class ZtNetProcessor;
class ZtNetStream;
struct IGraphBuilder;
struct IBaseFilter;

// Event callback: (user data, job name, code, text, extra). Codes: 1 log,
// 2 notice, 3 error (each plus 10 while the joblist runs), 20 progress,
// 30 render state, 40 a temporary file is about to be deleted (extra points to
// an int preset to 1; setting it to 0 keeps the file; for 30 extra is the
// render graph, null at the end). The result is ignored.
using ZtJobCallback = int (*)(void* pUserData, const char* pszJob, int nCode, const char* pszText,
                              int* pExtra);
// Continue callback of a synchronous run: 0 stops the job.
using ZtContinueProc = int (*)(void* pArgument);
// Millisecond clock used by the progress throttle.
using ZtTickProc = DWORD (*)(void* pContext);

enum ZtJobEventCode {
  ZtEventLog = 1,
  ZtEventNotice = 2,
  ZtEventError = 3,
  ZtEventRunningOffset = 10,
  ZtEventProgress = 20,
  ZtEventRenderState = 30,
  ZtEventDeleteTempFile = 40,
};

struct ZtJobWorkerState;

class ZtJoblist : public ZtObject {
  ZT_DECLARE_RUNTIME_CLASS(ZtJoblist, ZtObject)

 public:
  ZtJoblist(const char* pszName, ZtJobCallback pCallback, void* pUserData,
            const char* pszTempFolder);
  ~ZtJoblist() override;

  // Files and targets.
  virtual BOOL AddFile(ZtFile* pFile);
  virtual BOOL RemoveFile(ZtFile* pFile);
  virtual ZtFile* FindFile(const char* pszName);
  virtual BOOL AddTarget(ZtTarget* pTarget);
  virtual BOOL DeleteTarget(ZtTarget* pTarget);

  // Runs.
  virtual BOOL Run(ZtContinueProc pContinue, void* pArgument, ZtTarget* pTarget);
  virtual BOOL RunAsync(int* pCancel, ZtTarget* pTarget);
  virtual BOOL IsRunning();
  virtual BOOL ShouldContinue();
  virtual void DeleteTempFiles();
  virtual BOOL Execute();
  // Asks a render running on the worker thread to stop and waits until it
  // has returned, delivering meanwhile the messages it sends to the calling
  // thread. Destruction does this first; so does the engine's stop.
  void StopRender();

  int GetFileCount() const { return static_cast<int>(m_files.size()); }
  ZtFile* GetFile(int nIndex) const;
  int GetTargetCount() const { return static_cast<int>(m_targets.size()); }
  ZtTarget* GetTarget(int nIndex) const;
  const std::string& GetName() const { return m_strName; }

  // Events.
  void Log(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
  void Notice(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
  void NoticeId(UINT nId, ...);
  void Error(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
  void ErrorId(UINT nId, ...);
  void ErrorLastError();
  void SendEvent(int nCode, int nValue);
  // Render state (30): the graph at the start of a render, null at its end.
  // The graph travels as the event's extra pointer (its address also as
  // decimal text), so a 64-bit address is never cut to an int.
  void SendRenderState(void* pGraph);
  std::string LoadText(UINT nId);

  // Progress: job weights split the job, stage weights split the current job,
  // the step count splits the current stage.
  void ResetJobs(const std::vector<UINT>* pWeights);
  void NextJob(int nIndex);
  void BeginStages(const std::vector<UINT>& weights);
  void BeginEqualStages(int nCount);
  void NextStage(int nIndex, int nSteps);
  void NextStep(int nIndex);
  void ReportProgress(double dPercent);
  // The overall percentage of dPercent of the current step; -1 when it is not
  // above the last one told.
  double ScaleProgress(double dPercent);

  // Temporary files: each is created empty, exclusively, in this run's own
  // folder inside the temporary folder (made on first use), so that runs
  // sharing the temporary folder never share a file.
  std::string MakeTempFileName(const char* pszName);
  // The folder of this run's temporary files (empty before the first one).
  const std::string& GetRunFolder() const { return m_strRunFolder; }
  BOOL DeleteTempFile(const char* pszPath);
  BOOL CheckOutputFile(const char* pszPath);

  // Properties, engine URLs.
  void SetProperty(const char* pszKey, const char* pszValue);
  BOOL GetProperty(const char* pszKey, std::string* pValue);
  int GetNetProcessorCount() const { return static_cast<int>(m_netProcessors.size()); }
  ZtNetProcessor* GetNetProcessor(int nIndex) const;
  BOOL ResolveUrl(const char* pszUrl, ZtNetStream** ppStream, std::string* pPath);
  // Adds a source for a URL or path to a filter graph, through an engine
  // stream or the graph's own file source. Defined with the graph helpers.
  HRESULT AddSourceFilter(IGraphBuilder* pGraph, const char* pszUrl, const char* pszType,
                          const char* pszSubtype, const char* pszFilterName,
                          IBaseFilter** ppFilter);

  // Replaces the millisecond clock of the progress throttle (nullptr: the
  // system tick count).
  void SetTickSource(ZtTickProc pTick, void* pContext);

  const std::string& GetTempFolder() const { return m_strTempFolder; }
  const std::vector<std::string>& GetTempFiles() const { return m_tempFiles; }
  double GetJobStart() const { return m_dJobStart; }
  double GetJobEnd() const { return m_dJobEnd; }
  double GetStageStart() const { return m_dStageStart; }
  double GetStageEnd() const { return m_dStageEnd; }
  double GetStepStart() const { return m_dStepStart; }
  double GetStepEnd() const { return m_dStepEnd; }
  double GetLastProgress() const { return m_dLastProgress; }

 private:
  // Sends the progress event of o (overall percent) and counts it as told.
  void TellProgress(double o, DWORD now);
  static void ThreadProc(std::shared_ptr<ZtJobWorkerState> state);
  void SendText(int nCode, const char* pszFormat, va_list args);
  void SendTextId(int nCode, UINT nId, va_list args);
  void Raise(int nCode, const char* pszText, int* pExtra);
  DWORD Now();
  // Removes the run's temporary folder once none of its files is left.
  void RemoveRunFolder();

  std::string m_strName;
  std::vector<ZtTarget*> m_targets;
  std::vector<ZtFile*> m_files;
  std::atomic<int> m_bRunning{0};
  ZtJobCallback m_pCallback;
  void* m_pUserData;
  ZtContinueProc m_pContinue = nullptr;
  void* m_pContinueArg = nullptr;
  int* m_pCancel = nullptr;
  ZtTarget* m_pSingleTarget = nullptr;
  std::string m_strTempFolder;
  std::string m_strRunFolder;
  std::vector<std::string> m_tempFiles;
  std::vector<UINT> m_jobWeights;
  double m_dJobStart = 0.0;
  double m_dJobEnd = 0.0;
  std::vector<UINT> m_stageWeights;
  double m_dStageStart = 0.0;
  double m_dStageEnd = 0.0;
  double m_dStepStart = 0.0;
  double m_dStepEnd = 0.0;
  double m_dLastProgress = -1.0;
  int m_nSteps = 1;
  DWORD m_dwLastReport = 0;
  std::map<std::string, std::string> m_properties;
  std::vector<ZtNetProcessor*> m_netProcessors;

  ZtTickProc m_pTick = nullptr;
  void* m_pTickContext = nullptr;
  // Shared with the worker threads so that destruction can stop and wait for
  // a running render and a worker's tail never touches a deleted joblist.
  std::shared_ptr<ZtJobWorkerState> m_worker;
};
