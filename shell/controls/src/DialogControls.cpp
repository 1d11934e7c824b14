/*
 * Creates and wires the plain controls of the small dialogs and supplies their font.
 */
#include "DialogControls.h"

#include <ui/message.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

QPushButton* AddButton(QDialog* dlg, const QString& text, int id, QRect geometry, bool isDefault) {
  auto* b = new QPushButton(text, dlg);
  SetDlgCtrlID(b, id);
  b->setGeometry(geometry);
  // Qt makes buttons in a dialog auto-default, so a focused one would take over Enter; switched
  // off, Enter stays with the isDefault button.
  b->setAutoDefault(false);
  b->setDefault(isDefault);
  if (id == IDOK) QObject::connect(b, &QPushButton::clicked, dlg, &QDialog::accept);
  if (id == IDCANCEL) QObject::connect(b, &QPushButton::clicked, dlg, &QDialog::reject);
  return b;
}

QLabel* AddLabel(QWidget* parent, const QString& text, QRect geometry) {
  auto* l = new QLabel(text, parent);
  l->setGeometry(geometry);
  return l;
}

QFont DialogFont() {
  QFont f(ZtLoadString(IDS_DIALOG_FONT));
  f.setPixelSize(11);
  return f;
}

// Spontaneous shows come from the window system, such as restoring a minimised window.
bool IsInitShow(QShowEvent* e) { return !e->spontaneous(); }
