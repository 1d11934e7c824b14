// The picture preview box of the file dialogs.
#pragma once

#include <ui/winuser.h>

#include <QString>
#include <QWidget>

// Draws a picture file stretched into the window, or "None".
class CImagePreviewBox : public QWidget {
  Q_OBJECT
 public:
  explicit CImagePreviewBox(QWidget* parent = nullptr);
  void SetImagePath(const QString& path);
  const QString& ImagePath() const { return m_strPath; }
  // A picture was drawn at the last paint.
  BOOL IsShown() const { return m_bShown; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  BOOL m_bShown = FALSE;
  QString m_strPath;
};
