/*
 * Asks for a frame width and height, starting from the current ones, and takes over new values
 * only if both are within their limits.
 */
#include <render/CustomSizeDlg.h>

#include <controls/DataExchange.h>
#include <controls/DialogLayout.h>

#include <QLineEdit>

CCustomSizeDlg::CCustomSizeDlg(QWidget* parent) : CEngineDialog(parent, 551, "Custom Size") {
  const CDialogLayout layout(QStringLiteral("CustomSize"), font());
  setFixedSize(layout.Size());
  AddStatic(1020, layout.Text(1020), layout.Rect(1020));
  AddEdit(1018, layout.Rect(1018));
  AddStatic(1021, layout.Text(1021), layout.Rect(1021));
  AddEdit(1019, layout.Rect(1019));
  AddOkCancel(layout.Rect(IDOK), layout.Rect(IDCANCEL));
}

// Only the loading direction does anything; storing is left to OnOK, which can refuse a number
// before a member changes.
void CCustomSizeDlg::DoDataExchange(bool save) {
  auto* height = static_cast<QLineEdit*>(Item(1019));
  auto* width = static_cast<QLineEdit*>(Item(1018));
  if (!save) {
    height->setText(QString::number(m_nHeight));
    width->setText(QString::number(m_nWidth));
  }
}

void CCustomSizeDlg::OnOK() {
  // Each field is checked in turn; a refused one keeps the dialog open on it.
  int height = 0, width = 0;
  if (!DdxIntInRange(static_cast<QLineEdit*>(Item(1019)), 120, kMaxHeight, &height)) return;
  if (!DdxIntInRange(static_cast<QLineEdit*>(Item(1018)), 160, kMaxWidth, &width)) return;
  // Assigned together after both checks, so a good height beside a refused width leaves the old
  // size whole.
  m_nHeight = height;
  m_nWidth = width;
  EndDialogOk();
}
