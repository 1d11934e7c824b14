/*
 * Shows a percentage and lets the user stop the work through a flag shared with the owner. The
 * dialog only raises that flag; the running operation has to read it and end by itself.
 */
#include <controls/ProgressDlg.h>

#include "DialogControls.h"

#include <controls/DialogLayout.h>

#include <ui/message.h>
#include <ui/msgbox.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>

CProgressDlg::CProgressDlg(QWidget* parent) : QDialog(parent) {
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  const CDialogLayout layout(QStringLiteral("Progress"), font());
  setFixedSize(layout.Size());
  m_bar = new QProgressBar(this);
  SetDlgCtrlID(m_bar, IDC_PROGRESS_BAR);
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_bar->setTextVisible(false);
  m_bar->setGeometry(layout.Rect(IDC_PROGRESS_BAR));
  AddButton(this, layout.Text(IDCANCEL), IDCANCEL, layout.Rect(IDCANCEL));
  AddButton(this, layout.Text(IDOK), IDOK, layout.Rect(IDOK), true)->hide();
  AddLabel(this, layout.Text(0), layout.Rect(0))->hide();  // the one control without an id
}

void CProgressDlg::SetPos(double percent) {
  // Truncated, as the bar takes an integer position within 0..100.
  const double v = std::isnan(percent) ? 0.0 : std::clamp(percent, -1.0, 101.0);
  // The clamp above keeps the cast within int, where a huge value would be undefined; 99.9 shows
  // as 99 and NaN as 0.
  m_bar->setValue(std::clamp(static_cast<int>(v), 0, 100));
}

// The qualified call bypasses the override below, so neither the question nor the owner's flag is
// involved.
void CProgressDlg::Close() { QDialog::reject(); }

void CProgressDlg::accept() {}

void CProgressDlg::reject() {
  if (ZtMessageBox(this, ZtLoadString(IDS_STOP_PROCESS), MB_YESNO) != IDYES) return;
  // Reached only after Yes; any other answer leaves the dialog open and the flag untouched.
  if (m_pOwnerCancel) *m_pOwnerCancel = 1;
  QDialog::reject();
}
