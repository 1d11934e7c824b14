/*
 * Shows a tip dialog whose text depends on m_nMode. The constructor only creates the controls; the
 * first show lays them out and loads the document, so the mode must be set before then. Later
 * shows reuse what was loaded.
 */
#include <app/ToolHelpDlg.h>

#include <ui/message.h>
#include <ui/resources.h>
#include <ui/richtext.h>
#include <resources/ResourceIds.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

CRichText::CRichText(QWidget* parent) : QTextBrowser(parent) {
  // A clicked link does not replace the help text.
  setOpenLinks(false);
  setFrameShape(QFrame::StyledPanel);
}

void CRichText::LoadFile(const QString& path, int fileType) {
  // Clearing comes first, so a file type other than 0 leaves the box empty.
  clear();
  if (fileType == 0) ZtReadRtfFile(path, document());
}

CToolHelpDlg::CToolHelpDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Tip");
  m_rtfHelp = new CRichText(this);
  SetDlgCtrlID(m_rtfHelp, IDC_TOOL_HELP_TEXT);
  m_ok = new QPushButton("OK", this);
  SetDlgCtrlID(m_ok, IDOK);
  m_ok->setDefault(true);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

// An unlisted mode gives an empty name, and OnInitDialog then loads nothing.
QString CToolHelpDlg::DocumentName(int mode) {
  switch (mode) {
    case 10: return "CameraTab.zt";
    case 11: return "CameraTabButton1.zt";
    case 12: return "CameraTabButton2.zt";
    case 13: return "CameraTabButton3.zt";
    case 20: return "ChromakeyTab.zt";
    case 21: return "ChromakeyTabButton.zt";
    case 30: return "RotoscopeTab.zt";
    case 40: return "AudioTab.zt";
    default: return QString();
  }
}

void CToolHelpDlg::OnInitDialog() {
  const QString folder = ZtProgramFolder();
  setFixedSize(540, 430);
  m_rtfHelp->setGeometry(34, 36, 460, 265);
  m_ok->setGeometry(216, 318, 97, 27);
  // Needs the fixed size set above, since half of it is subtracted from the screen's centre.
  if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
  const QString name = DocumentName(m_nMode);
  m_strPath = name.isEmpty() ? QString() : folder + "/" + name;
  if (!m_strPath.isEmpty()) m_rtfHelp->LoadFile(m_strPath, 0);
}

void CToolHelpDlg::showEvent(QShowEvent* e) {
  if (!m_bInitDone) {
    m_bInitDone = true;
    OnInitDialog();
  }
  QDialog::showEvent(e);
}
