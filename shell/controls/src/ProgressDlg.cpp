#include <controls/ProgressDlg.h>

#include "DialogControls.h"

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
  setFixedSize(513, 80);
  m_bar = new QProgressBar(this);
  SetDlgCtrlID(m_bar, IDC_PROGRESS_BAR);
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_bar->setTextVisible(false);
  m_bar->setGeometry(11, 11, 492, 31);
  AddButton(this, "Cancel", IDCANCEL, QRect(428, 47, 75, 29));
  AddButton(this, "OK", IDOK, QRect(0, 0, 75, 23), true)->hide();
  AddLabel(this, QString(), QRect(11, 50, 200, 16))->hide();
}

void CProgressDlg::SetPos(double percent) {
  // Truncated, as the bar takes an integer position within 0..100.
  const double v = std::isnan(percent) ? 0.0 : std::clamp(percent, -1.0, 101.0);
  m_bar->setValue(std::clamp(static_cast<int>(v), 0, 100));
}

void CProgressDlg::Close() { QDialog::reject(); }

void CProgressDlg::accept() {}

void CProgressDlg::reject() {
  if (ZtMessageBox(this, ZtLoadString(IDS_STOP_PROCESS), MB_YESNO) != IDYES) return;
  if (m_pOwnerCancel) *m_pOwnerCancel = 1;
  QDialog::reject();
}
