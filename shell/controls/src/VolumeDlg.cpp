#include <controls/VolumeDlg.h>

#include "DialogControls.h"

#include <ui/format.h>
#include <ui/message.h>
#include <resources/ResourceIds.h>

#include <QLabel>
#include <QShowEvent>
#include <QSlider>

CVolumeDlg::CVolumeDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Volume");
  setFont(DialogFont());
  setFixedSize(300, 130);
  AddLabel(this, "Background Music", QRect(12, 10, 200, 18));
  m_trackbar = new QSlider(Qt::Horizontal, this);
  SetDlgCtrlID(m_trackbar, IDC_VOLUME_SLIDER);
  m_trackbar->setGeometry(12, 32, 220, 26);
  m_value = AddLabel(this, "100 %", QRect(240, 36, 55, 18));
  SetDlgCtrlID(m_value, IDC_VOLUME_VALUE);
  AddLabel(this, "0%", QRect(12, 60, 40, 16));
  AddLabel(this, "300%", QRect(200, 60, 40, 16));
  AddButton(this, "OK", IDOK, QRect(110, 92, 80, 26), true);
  AddButton(this, "Cancel", IDCANCEL, QRect(200, 92, 80, 26));
  connect(m_trackbar, &QSlider::valueChanged, this, &CVolumeDlg::ShowValue);
}

void CVolumeDlg::ShowValue() { m_value->setText(ZtFormat("%d %%", m_trackbar->value())); }

void CVolumeDlg::showEvent(QShowEvent* e) {
  if (IsInitShow(e)) {
    m_trackbar->setRange(0, 300);
    m_trackbar->setValue(m_nVolume);
    ShowValue();
  }
  QDialog::showEvent(e);
}

void CVolumeDlg::accept() {
  m_nVolume = m_trackbar->value();
  QDialog::accept();
}
