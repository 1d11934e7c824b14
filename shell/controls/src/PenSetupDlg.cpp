#include <controls/PenSetupDlg.h>

#include <controls/DataExchange.h>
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
  return width >= 1 && width <= 5 ? ids[width - 1] : 0;
}

CPenSetupDlg::CPenSetupDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Pen Setup");
  setFont(DialogFont());
  setFixedSize(300, 190);
  AddLabel(this, "Color", QRect(20, 24, 80, 18));
  m_btnColor = new CPenColorButton(this);
  SetDlgCtrlID(m_btnColor, IDC_PEN_COLOR);
  m_btnColor->setGeometry(175, 20, 60, 24);
  AddLabel(this, "Line Width", QRect(20, 75, 100, 18));
  m_editWidth = new QLineEdit(this);
  SetDlgCtrlID(m_editWidth, IDC_PEN_WIDTH);
  m_editWidth->hide();
  static const char* names[5] = {"Button1", "Button2", "Button3", "Button4", "Button5"};
  for (int w = 1; w <= 5; ++w) {
    auto* b = new CSkinButton(this);
    b->setText(names[w - 1]);
    SetDlgCtrlID(b, WidthButtonId(w));
    connect(b, &QAbstractButton::clicked, this, [this, w] {
      m_nWidth = w;
      ShowWidth();
    });
    m_btnWidth[w - 1] = b;
  }
  AddButton(this, "OK", IDOK, QRect(110, 152, 80, 26), true);
  AddButton(this, "Cancel", IDCANCEL, QRect(200, 152, 80, 26));
}

void CPenSetupDlg::showEvent(QShowEvent* e) {
  if (IsInitShow(e)) {
    m_btnColor->m_color = m_crPen;
    m_btnColor->update();
    for (int w = 1; w <= 5; ++w) {
      const QString normal = m_strImageFolder + ZtFormat("LineS%d0.bmp", w);
      const QString down = m_strImageFolder + ZtFormat("LineS%d1.bmp", w);
      m_btnWidth[w - 1]->LoadBitmapFiles(normal, QString(), QString(), down, QString());
    }
    static constexpr QRect verdana[5] = {QRect(175, 75, 100, 15), QRect(175, 90, 100, 12), QRect(175, 102, 100, 12),
                                         QRect(175, 114, 100, 12), QRect(175, 126, 100, 15)};
    static constexpr QRect other[5] = {QRect(150, 60, 100, 15), QRect(150, 75, 100, 12), QRect(150, 87, 100, 12),
                                       QRect(150, 99, 100, 12), QRect(150, 111, 100, 15)};
    const bool isVerdana = ZtLoadString(IDS_DIALOG_FONT) == "Verdana";
    for (int i = 0; i < 5; ++i) m_btnWidth[i]->setGeometry(isVerdana ? verdana[i] : other[i]);
    ShowWidth();
  }
  QDialog::showEvent(e);
}

void CPenSetupDlg::ShowWidth() {
  for (CSkinButton* b : m_btnWidth) b->SetState(0);
  if (m_nWidth >= 1 && m_nWidth <= 5) m_btnWidth[m_nWidth - 1]->SetState(2);
  m_editWidth->setText(QString::number(m_nWidth));
}

bool CPenSetupDlg::event(QEvent* e) {
  if (CMessageEvent* m = IsMessage(e)) {
    if (m->message == WM_COLOR_SELCHANGE) {
      m_crPen = m_btnColor->m_color;
      m->result = 0;
      return true;
    }
  }
  return QDialog::event(e);
}

void CPenSetupDlg::accept() {
  int w = 0;
  if (!DdxIntInRange(m_editWidth, INT_MIN, INT_MAX, &w)) return;
  m_nWidth = w;
  QDialog::accept();
}
