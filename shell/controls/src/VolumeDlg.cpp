/*
 * A modal volume prompt built from a dialog layout table. The caller sets m_nVolume before showing
 * it; showEvent copies that to the slider, each change refreshes the label, and only accept writes
 * the value back, so cancelling keeps the old volume.
 */
#include <controls/VolumeDlg.h>

#include "DialogControls.h"

#include <controls/DialogLayout.h>

#include <ui/format.h>
#include <ui/message.h>
#include <resources/ResourceIds.h>

#include <QLabel>
#include <QShowEvent>
#include <QSlider>

CVolumeDlg::CVolumeDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Volume");
  setFont(DialogFont());
  const CDialogLayout layout(QStringLiteral("Volume"), font());
  setFixedSize(layout.Size());
  // The controls in the table's order; the ones without ids are labels.
  for (const ZtDialogItem& item : layout.Items()) {
    if (item.id == 0) AddLabel(this, item.text, item.rect);
    if (item.id == IDC_VOLUME_SLIDER) {
      m_trackbar = new QSlider(Qt::Horizontal, this);
      SetDlgCtrlID(m_trackbar, IDC_VOLUME_SLIDER);
      m_trackbar->setGeometry(item.rect);
    }
    if (item.id == IDC_VOLUME_VALUE) {
      m_value = AddLabel(this, item.text, item.rect);
      SetDlgCtrlID(m_value, IDC_VOLUME_VALUE);
    }
  }
  AddButton(this, layout.Text(IDOK), IDOK, layout.Rect(IDOK), true);
  AddButton(this, layout.Text(IDCANCEL), IDCANCEL, layout.Rect(IDCANCEL));
  // Needs both controls, so the layout must contain the slider and value ids.
  connect(m_trackbar, &QSlider::valueChanged, this, &CVolumeDlg::ShowValue);
}

void CVolumeDlg::ShowValue() { m_value->setText(ZtFormat("%d %%", m_trackbar->value())); }

void CVolumeDlg::showEvent(QShowEvent* e) {
  if (IsInitShow(e)) {
    // The range comes first: a new QSlider ends at 99 and would cut a volume of 100.
    m_trackbar->setRange(0, 300);
    m_trackbar->setValue(m_nVolume);
    // Called directly because a volume of 0 equals the slider's initial value and emits no
    // valueChanged.
    ShowValue();
  }
  QDialog::showEvent(e);
}

void CVolumeDlg::accept() {
  m_nVolume = m_trackbar->value();
  QDialog::accept();
}
