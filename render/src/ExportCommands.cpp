/*
 * Takes a movie export from the menu command to the finished file. ExportMovie configures the
 * target, asks for a file until one can be opened, starts the engine's job list and blocks in the
 * progress dialog. Meanwhile the engine's reports arrive in OnEngineProgress, and OnTimer polls
 * until the job list has stopped, then calls OnUploaderRenderDone, which closes the dialog,
 * reports a failure and sets the timer that restores the preview. The engine and the progress
 * dialog both get the address of m_bCancelRender, so this object must outlive the render.
 */
#include <render/ExportCommands.h>

#include <stdlib.h>
#include <unistd.h>

#include <QDir>
#include <QFileDialog>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#include <engine/ZtFlat.h>
#include <render/RendererWindow.h>
#include <controls/ProgressDlg.h>
#include <host/StudioHost.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

namespace {

constexpr int kPreviewControl = IDC_LIVE_PREVIEW;
constexpr UINT_PTR kPreviewTimer = 0x2000;  // the live preview

// "AVI File|*.avi||" as a Qt name filter.
QString QtFilter(const QString& filter) {
  // The parts come in pairs of label and patterns: "MPEG File|*.mpg;*.mpeg||" becomes "MPEG File
  // (*.mpg *.mpeg)". A label without patterns is dropped.
  const QStringList parts = filter.split('|', Qt::SkipEmptyParts);
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2)
    filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  return filters.join(";;");
}

}  // namespace

namespace {

// Stands in when no links are set, so m_pLinks can be used without a null test. Its null Target
// makes ExportMovie return at once.
class CNoExportLinks : public IExportLinks {
 public:
  ZtHandle Target() override { return nullptr; }
  ZtHandle FrameTrack() override { return nullptr; }
  std::string ClipName(ZtHandle) override { return std::string(); }
  void StopPreview() override {}
  void RestorePreview() override {}
  void AttachRenderGraph(void*) override {}
  void FocusTimeline() override {}
};

CNoExportLinks g_noLinks;

}  // namespace

CExportCommands::CExportCommands(IStudioHost& host, IExportLinks& links)
    : m_host(host), m_pLinks(&links), m_pProgress(std::make_unique<CProgressDlg>(host.Window())) {
  // An export's preview pictures show in the renderer's own window.
  ZtInstallRendererWindows();
}

CExportCommands::CExportCommands(IStudioHost& host) : CExportCommands(host, g_noLinks) {}

// The links are borrowed, not owned: they must live until they are replaced. Null puts the
// do-nothing links back.
void CExportCommands::SetLinks(IExportLinks* pLinks) { m_pLinks = pLinks != nullptr ? pLinks : &g_noLinks; }

CExportCommands::~CExportCommands() = default;

// Does nothing while a job list is running. ExportMovie returns only after its dialogs have
// closed, so the timeline gets the focus last, whether or not a movie was made.
void CExportCommands::OnExportAvi() {
  if (ZteeIsJoblistRunning(nullptr)) return;
  ExportMovie("type=avi");
  m_pLinks->FocusTimeline();
}

void CExportCommands::OnExportWmv() {
  if (ZteeIsJoblistRunning(nullptr)) return;
  ExportMovie("type=wmv");
  m_pLinks->FocusTimeline();
}

void CExportCommands::OnExportMpeg1() {
  if (ZteeIsJoblistRunning(nullptr)) return;
  ExportMovie("type=mpeg;subtype=mpeg1");
  m_pLinks->FocusTimeline();
}

void CExportCommands::OnExportMpeg2() {
  if (ZteeIsJoblistRunning(nullptr)) return;
  ExportMovie("type=mpeg;subtype=mpeg2");
  m_pLinks->FocusTimeline();
}

// True means that the id belongs here, not that an export took place.
bool CExportCommands::OnCommand(UINT id) {
  switch (id) {
    case ID_EXPORT_WMV: OnExportWmv(); return true;
    case ID_EXPORT_AVI: OnExportAvi(); return true;
    case ID_EXPORT_MPEG1:
    case ID_EXPORT_MPEG1_OLD: OnExportMpeg1(); return true;
    case ID_EXPORT_MPEG2: OnExportMpeg2(); return true;
    default: return false;
  }
}

// Gives the file name without folder and last extension: "/a.b/clip.v2.avi" becomes "clip.v2". The
// dot is looked for after the folder is cut off, so a dot in a folder name does no harm.
std::string CExportCommands::SplitPath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string CExportCommands::GetFolderOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // The slash stays on, because IsFolderWritable appends its test names directly to the folder.
  return slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
}

void CExportCommands::IsFolderWritable(const std::string& folder, int* pCanAddFolder,
                                       int* pCanAddFile) {
  // Tried for real: permission bits do not tell for every user or file system.
  std::string file = folder + ".zt-write-test-XXXXXX";
  // mkstemp and mkdtemp write the name they chose over the X's, so the same string then serves to
  // remove the test file or folder.
  const int fd = ::mkstemp(file.data());
  if (fd >= 0) {
    ::close(fd);
    ::unlink(file.c_str());
  }
  std::string sub = folder + ".zt-write-test-XXXXXX";
  const bool canAddFolder = ::mkdtemp(sub.data()) != nullptr;
  if (canAddFolder) ::rmdir(sub.c_str());
  if (pCanAddFolder) *pCanAddFolder = canAddFolder ? 1 : 0;
  if (pCanAddFile) *pCanAddFile = fd >= 0 ? 1 : 0;
}

// Proposes a name from the first clip of the frame track, with its range appended. Empty when
// there is no track or no clip.
std::string CExportCommands::DefaultFileName() {
  ZtHandle hTrack = m_pLinks->FrameTrack();
  ZtHandle hClip = hTrack != nullptr && ZteeGetClipCount(hTrack) > 0 ? ZteeGetClip(hTrack, 0) : nullptr;
  if (hClip == nullptr) return std::string();
  char name[600];
  if (ZteeIsKindOf(hClip, ZtKindUserClip)) {
    const int n = static_cast<int>(ZteeGetDuration(hClip) + 0.5);
    // A user clip counts from 0 to its rounded duration: "title" with a duration of 12.6 gives
    // "title0-13".
    std::snprintf(name, sizeof(name), "%s%d-%d", SplitPath(m_pLinks->ClipName(hClip)).c_str(), 0, n);
  } else {
    ZtHandle hFile = ZteeGetSourceFile(hClip);
    const double rate = hFile != nullptr ? ZteeGetFrameRate(hFile) : 0.0;
    const double in = ZteeGetInPoint(hClip);
    const int first = static_cast<int>(in * rate + 0.5);
    // In and out points in frames, rounded to the nearest: in point 2.0, duration 3.0 and rate 25
    // give 50 and 125, so "clip.avi" proposes "clip50-125". Without a source file the rate is 0
    // and so are both numbers.
    const int last = static_cast<int>((in + ZteeGetDuration(hClip)) * rate + 0.5);
    std::snprintf(name, sizeof(name), "%s%d-%d",
                  SplitPath(hFile != nullptr ? ZteeGetFileName(hFile) : std::string()).c_str(), first, last);
  }
  return name;
}

QString CExportCommands::RunSaveDialog(const QString& defaultName, const QString& extension,
                                       const QString& filter) {
  // A chooser that has been set replaces the Qt dialog. In both cases an empty result means that
  // the user cancelled.
  if (m_chooseFile) return m_chooseFile(defaultName, extension, filter);
  QFileDialog dialog(m_host.Window());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // Starts in the user's home folder, not in whatever the working folder is.
  dialog.setDirectory(QDir::homePath());
  // Qt adds this only when the typed name has no suffix of its own.
  dialog.setDefaultSuffix(extension);
  dialog.setNameFilter(QtFilter(filter));
  dialog.selectFile(defaultName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().front();
}

// FALSE means that no render was started. TRUE means only that one was started and its progress
// dialog has closed; cancelled and failed renders return TRUE as well.
BOOL CExportCommands::ExportMovie(const char* pszOptions) {
  ZtHandle hTarget = m_pLinks->Target();
  if (hTarget == nullptr) return FALSE;
  // A movie with stand-ins for missing pictures is not the movie: no export.
  if (const std::vector<std::string> missing = m_pLinks->MissingPictures(); !missing.empty()) {
    QString text = QStringLiteral("The movie cannot be exported: these pictures of the project are missing.\n");
    for (const std::string& m : missing) text += QStringLiteral("\n") + QString::fromStdString(m);
    m_host.MessageBoxText(text, MB_OK | MB_ICONSTOP);
    return FALSE;
  }
  ZteeSetJoblistProperty(nullptr, "WMV_Profile", "2");
  if (!ZteeConfigureTarget(nullptr, hTarget, pszOptions)) {
    // The preview timer has not been stopped yet, so a repaint is enough here.
    m_host.Repaint();
    return FALSE;
  }
  // The preview stops from here on, so each return before the render starts has to set this timer
  // again.
  m_host.KillTimer(kPreviewTimer);
  m_pLinks->StopPreview();
  QString extension = "mpg", filter = "MPEG File|*.mpg;*.mpeg||";
  switch (ZteeGetTargetOutputType(hTarget)) {
    case 2: case 3: extension = "avi"; filter = "AVI File|*.avi||"; break;
    case 5: extension = "wmv"; filter = "WMV File|*.wmv||"; break;
    default: break;
  }
  const QString defaultName = QString::fromStdString(DefaultFileName());
  // A name that is in use or cannot be opened asks again; cancelling or a folder without write
  // permission ends the export.
  for (;;) {
    const QString chosen = RunSaveDialog(defaultName, extension, filter);
    if (chosen.isEmpty()) {
      m_host.SetTimer(kPreviewTimer, 150);
      return FALSE;
    }
    const std::string path = chosen.toStdString();
    int canAddFolder = 0, canAddFile = 0;
    IsFolderWritable(GetFolderOfPath(path), &canAddFolder, &canAddFile);
    if (!canAddFile) {
      m_host.MessageBoxById(IDS_NO_SAVE_PERMISSION);
      m_host.SetTimer(kPreviewTimer, 150);
      return FALSE;
    }
    // Asked before the output is opened, so a file in use is turned down before the engine tries
    // to open it for writing.
    if (ZteeIsFileNameInUse(path.c_str())) {
      m_host.MessageBoxById(IDS_CANNOT_OVERWRITE_IN_USE);
      continue;
    }
    if (!ZteeOpenTargetOutput(hTarget, path.c_str())) {
      m_host.MessageBoxById(IDS_FILE_CREATION_ERROR);
      continue;
    }
    break;
  }
  // Reset before the start, because the engine is handed the cancel flag and reports may arrive
  // from then on.
  m_bCancelRender = 0;
  m_strErrors.clear();
  m_bRendering = true;
  m_pProgress->SetPos(0);
  ZteeStartJoblist(nullptr, &m_bCancelRender, nullptr);
  m_host.KillTimer(IDT_RENDER_POLL);
  // Must run before exec(): the dialog's event loop delivers this timer, and the timer leads to
  // the call that closes the dialog.
  m_host.SetTimer(IDT_RENDER_POLL, 500);
  m_pProgress->m_pOwnerCancel = &m_bCancelRender;
  m_pProgress->exec();
  return TRUE;
}

// What data points to depends on code. For 30 it is passed on and not freed here; for the other
// codes it is text from new[] that this method owns and frees, even when the report is ignored.
LRESULT CExportCommands::OnEngineProgress(WPARAM code, LPARAM data) {
  if (code == 30) {
    m_pLinks->AttachRenderGraph(reinterpret_cast<void*>(data));
    return 0;
  }
  char* text = reinterpret_cast<char*>(data);
  // Percentages that still arrive after a cancel are ignored. "42.7" reaches an upload as 42 and
  // the progress dialog as 42.7.
  if (code == 20 && text != nullptr && !m_bCancelRender) {
    if (m_bUploading)
      m_pLinks->UploadProgress(static_cast<int>(std::atof(text)));
    else
      m_pProgress->SetPos(std::atof(text));
  } else if (code == 13 && text != nullptr && m_bRendering) {
    // Kept so that a failed render can say why when it ends.
    if (!m_strErrors.empty()) m_strErrors += "\n";
    m_strErrors += text;
  }
  delete[] text;
  return 0;
}

// Returns false for timers that are not handled here, the preview timer among them.
bool CExportCommands::OnTimer(UINT_PTR id) {
  if (id == IDT_RENDER_POLL) {
    // Only the first poll of a render repaints the preview control; the flag is set again at the
    // end for the next render.
    if (m_bRenderPollFirst) {
      m_bRenderPollFirst = false;
      m_host.Repaint(kPreviewControl);
    }
    if (ZteeIsJoblistRunning(nullptr)) return true;
    m_host.KillTimer(IDT_RENDER_POLL);
    m_bRenderPollFirst = true;
    OnUploaderRenderDone();
    return true;
  }
  if (id == IDT_RESTORE_PREVIEW) {
    // Timers repeat until killed, and this one is meant to fire once.
    m_host.KillTimer(IDT_RESTORE_PREVIEW);
    m_host.Repaint();
    m_host.SetTimer(kPreviewTimer, 150);
    m_pLinks->RestorePreview();
    return true;
  }
  return false;
}

void CExportCommands::OnUploaderRenderDone() {
  m_host.KillTimer(IDT_RENDER_POLL);
  const bool cancelled = m_bCancelRender != 0;
  // Worked out before m_bRendering is cleared below. A cancelled render does not count as failed,
  // and the result is asked for only while there is a target.
  const bool failed = m_bRendering && !cancelled && m_pLinks->Target() != nullptr &&
                      !ZteeGetRenderResult(m_pLinks->Target());
  m_bRendering = false;
  if (m_bUploading)
    m_pLinks->UploadRenderDone();
  else
    m_pProgress->Close();
  // A failed render says so; the previous file was left as it was.
  if (failed && !m_bUploading)
    m_host.MessageBoxText(ZtLoadString(IDS_FILE_CREATION_ERROR) +
                          (m_strErrors.empty() ? QString() : "\n" + QString::fromStdString(m_strErrors)));
  // The preview comes back from OnTimer a moment later, not from inside this call.
  m_host.SetTimer(IDT_RESTORE_PREVIEW, 100);
}
