// A dialog's layout from the program's dialogs table (resources/Quendrik/
// dialogs.txt): its size and its controls' places in dialog units, turned
// into pixels of the dialog's font, or in pixels where the dialog says so.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

struct ZtDialogItem {
  int id = 0;      // 0: a control without an id
  QString kind;    // "button", "label", "frame", ...
  QString text;
  QRect rect;      // pixels
};

class CDialogLayout {
 public:
  // Empty (no items, null size) when the table has no such dialog.
  CDialogLayout(const QString& dialog, const QFont& font);

  QSize Size() const { return m_size; }
  const std::vector<ZtDialogItem>& Items() const { return m_items; }
  // The place of the control with that id; a null rectangle when it is missing.
  QRect Rect(int id) const;
  // The text of the control with that id; empty when it is missing.
  QString Text(int id) const;

  // Parses one dialog of the table text; false when it is missing or a row is
  // broken. pixels (when given) tells whether its numbers are pixels.
  static bool Parse(const QString& table, const QString& dialog, QSize& size, std::vector<ZtDialogItem>& items,
                    bool* pixels = nullptr);

 private:
  QSize m_size;
  std::vector<ZtDialogItem> m_items;
};
