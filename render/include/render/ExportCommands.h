// The Output menu: exports the storyboard as a movie through the engine's
// target, with the save dialog, the progress dialog and the render poll.
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>

#include <engine/ZtObject.h>
#include <render/ExportLinks.h>
#include <resources/ResourceIds.h>

class IStudioHost;
class CProgressDlg;

// The export commands' ids are in <resources/ResourceIds.h>.
enum : UINT {
  IDT_RENDER_POLL = 0xD,
  IDT_RESTORE_PREVIEW = 0x5000,
};

class CExportCommands {
 public:
  CExportCommands(IStudioHost& host, IExportLinks& links);
  // Without links until SetLinks: the commands find no edit and do nothing.
  explicit CExportCommands(IStudioHost& host);
  void SetLinks(IExportLinks* pLinks);
  ~CExportCommands();
  CExportCommands(const CExportCommands&) = delete;
  CExportCommands& operator=(const CExportCommands&) = delete;

  void OnExportAvi();
  void OnExportWmv();
  void OnExportMpeg1();
  void OnExportMpeg2();
  // Handles the menu ids above; false for other ids.
  bool OnCommand(UINT id);
  BOOL ExportMovie(const char* pszOptions);

  static std::string SplitPath(const std::string& path);
  static std::string GetFolderOfPath(const std::string& path);
  static void IsFolderWritable(const std::string& folder, int* pCanAddFolder, int* pCanAddFile);

  // WM_ENGINE_NOTIFY while a render runs.
  LRESULT OnEngineProgress(WPARAM code, LPARAM data);
  // The timer hub hands these two ids here; true when it was one of them.
  bool OnTimer(UINT_PTR id);
  void OnUploaderRenderDone();

  // The save dialog; tests and the uploader may replace it. Returns the
  // chosen path or an empty one on cancel.
  std::function<QString(const QString& defaultName, const QString& extension,
                        const QString& filter)> m_chooseFile;

  // An upload runs: keys and Close are refused meanwhile.
  bool Uploading() const { return m_bUploading != 0; }
  void SetUploading(bool on) { m_bUploading = on ? 1 : 0; }

  int m_bCancelRender = 0;
  int m_bUploading = 0;
  CProgressDlg& ProgressDialog() { return *m_pProgress; }
  const std::string& LastErrors() const { return m_strErrors; }

 private:
  QString RunSaveDialog(const QString& defaultName, const QString& extension, const QString& filter);
  std::string DefaultFileName();

  IStudioHost& m_host;
  IExportLinks* m_pLinks;
  std::unique_ptr<CProgressDlg> m_pProgress;
  bool m_bRenderPollFirst = true;
  bool m_bRendering = false;
  std::string m_strErrors;
};
