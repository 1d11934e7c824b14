#include <render/CustomSizeDlg.h>

#include <controls/DataExchange.h>

#include <QLineEdit>

CCustomSizeDlg::CCustomSizeDlg(QWidget* parent) : CEngineDialog(parent, 551, "Custom Size") {
  setFixedSize(230, 125);
  AddStatic(1020, "Width:", QRect(15, 18, 70, 20));
  AddEdit(1018, QRect(90, 15, 120, 24));
  AddStatic(1021, "Height:", QRect(15, 50, 70, 20));
  AddEdit(1019, QRect(90, 47, 120, 24));
  AddOkCancel(QRect(15, 88, 95, 26), QRect(115, 88, 95, 26));
}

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
  m_nHeight = height;
  m_nWidth = width;
  EndDialogOk();
}
