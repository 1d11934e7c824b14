// Building blocks of the shell's small dialogs.
#pragma once

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QString>

class QLabel;
class QPushButton;
class QShowEvent;

// A push button with the dialog control id; IDOK accepts and IDCANCEL rejects.
QPushButton* AddButton(QDialog* dlg, const QString& text, int id, QRect geometry, bool isDefault = false);
QLabel* AddLabel(QWidget* parent, const QString& text, QRect geometry);
// The dialogs' face (resource string 1308) at 11 pixels.
QFont DialogFont();
// Dialog initialisation runs at every (non-spontaneous) show, once per run.
bool IsInitShow(QShowEvent* e);
