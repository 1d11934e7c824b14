/*
 * Edits a pen colour and a width from 1 to 5. The initial show copies m_crPen and m_nWidth to the
 * controls; after that each width click or colour message changes these members at once, so a
 * caller must check the dialog result before using them. A hidden edit mirrors the width, and
 * accept reads it back from there.
 */
#include <controls/PenSetupDlg.h>

#include <controls/DataExchange.h>
#include <controls/DialogLayout.h>
#include <controls/PenColor.h>
#include <controls/SkinButton.h>

#include "DialogControls.h"

#include <ui/format.h>
#include <ui/message.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QLineEdit>
#include <QShowEvent>

#include <climits>

int CPenSetupDlg::WidthButtonId(int width) {
  static constexpr int ids[5] = {IDC_PEN_WIDTH_1, IDC_PEN_WIDTH_2, IDC_PEN_WIDTH_3, IDC_PEN_WIDTH_4, IDC_PEN_WIDTH_5};
  // Id 0, which the layout gives to labels, stands for a width without a button.
  return width >= 1 && width <= 5 ? ids[width - 1] : 0;
}

CPenSetupDlg::CPenSetupDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Pen Setup");
  setFont(DialogFont());
  const CDialogLayout layout(QStringLiteral("PenSetup"), font());
  setFixedSize(layout.Size());
  // The labels (the controls without ids) and the colour button, in the table's order.
  for (const ZtDialogItem& item : layout.Items()) {
    if (item.id == 0) AddLabel(this, item.text, item.rect);
    // The layout must contain this id, since the initial show uses m_btnColor without a test.
    if (item.id == IDC_PEN_COLOR) {
      m_btnColor = new CPenColorButton(this);
      SetDlgCtrlID(m_btnColor, IDC_PEN_COLOR);
      m_btnColor->setGeometry(item.rect);
    }
  }
  m_editWidth = new QLineEdit(this);
  SetDlgCtrlID(m_editWidth, IDC_PEN_WIDTH);
  m_editWidth->hide();
  for (int w = 1; w <= 5; ++w) {
    auto* b = new CSkinButton(this);
    b->setText(layout.Text(WidthButtonId(w)));
    SetDlgCtrlID(b, WidthButtonId(w));
    // The width is captured by value, so each button keeps its own number after the loop.
    connect(b, &QAbstractButton::clicked, this, [this, w] {
      m_nWidth = w;
      ShowWidth();
    });
    m_btnWidth[w - 1] = b;
  }
  AddButton(this, layout.Text(IDOK), IDOK, layout.Rect(IDOK), true);
  AddButton(this, layout.Text(IDCANCEL), IDCANCEL, layout.Rect(IDCANCEL));
}

void CPenSetupDlg::showEvent(QShowEvent* e) {
  if (IsInitShow(e)) {
    m_btnColor->m_color = m_crPen;
    m_btnColor->update();
    for (int w = 1; w <= 5; ++w) {
      // The folder is simply prefixed, so it must end with a separator. Width 3 loads LineS30.bmp
      // as the normal image and LineS31.bmp as the pressed one.
      const QString normal = m_strImageFolder + ZtFormat("LineS%d0.bmp", w);
      const QString down = m_strImageFolder + ZtFormat("LineS%d1.bmp", w);
      m_btnWidth[w - 1]->LoadBitmapFiles(normal, QString(), QString(), down, QString());
    }
    // The width buttons sit elsewhere with a face other than Verdana.
    const bool isVerdana = ZtLoadString(IDS_DIALOG_FONT) == "Verdana";
    const CDialogLayout layout(isVerdana ? QStringLiteral("PenSetup") : QStringLiteral("PenSetupOtherFace"), font());
    for (int w = 1; w <= 5; ++w) m_btnWidth[w - 1]->setGeometry(layout.Rect(WidthButtonId(w)));
    ShowWidth();
  }
  QDialog::showEvent(e);
}

void CPenSetupDlg::ShowWidth() {
  // Clearing all five first keeps at most one button marked. A width outside 1 to 5 marks none but
  // still goes into the edit.
  for (CSkinButton* b : m_btnWidth) b->SetState(0);
  if (m_nWidth >= 1 && m_nWidth <= 5) m_btnWidth[m_nWidth - 1]->SetState(2);
  m_editWidth->setText(QString::number(m_nWidth));
}

bool CPenSetupDlg::event(QEvent* e) {
  if (CMessageEvent* m = IsMessage(e)) {
    if (m->message == WM_COLOR_SELCHANGE) {
      // The message carries no colour, so it is taken from the button.
      m_crPen = m_btnColor->m_color;
      m->result = 0;
      return true;
    }
  }
  return QDialog::event(e);
}

void CPenSetupDlg::accept() {
  int w = 0;
  // The limits span the whole int range, so a width outside 1 to 5 passes as well.
  if (!DdxIntInRange(m_editWidth, INT_MIN, INT_MAX, &w)) return;
  m_nWidth = w;
  QDialog::accept();
}
