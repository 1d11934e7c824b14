// The export commands of the main window and the hand-off to the render.
#pragma once

#include <shell/StudioHost.h>

class CExportCommands {
 public:
  explicit CExportCommands(IStudioHost& host);
  virtual ~CExportCommands();

  // An upload runs: keys and Close are refused meanwhile.
  bool Uploading() const { return m_bUploading; }
  // Set by the upload command while its uploader runs.
  void SetUploading(bool on) { m_bUploading = on; }

  void OnExportWmv() {}
  void OnExportAvi() {}
  void OnExportMpeg1() {}
  void OnExportMpeg2() {}
  void OnUpload() {}
  LRESULT OnUploaderRequest(WPARAM, LPARAM) { return 0; }

 protected:
  IStudioHost& m_host;
  bool m_bUploading = false;
};
