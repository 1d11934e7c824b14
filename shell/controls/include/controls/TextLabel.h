// A static text with its own colours and font, optionally a link that opens its address.
#pragma once

#include <ui/winuser.h>

#include <QFont>
#include <QLabel>
#include <QString>

class CTextLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CTextLabel(QWidget* parent = nullptr);
  CTextLabel& SetText(const QString& text);
  CTextLabel& SetTextColor(COLORREF c);
  CTextLabel& SetFontBold(BOOL bold);
  CTextLabel& SetFontUnderline(BOOL underline);
  CTextLabel& SetFontSize(int size);
  CTextLabel& SetBkColor(COLORREF c);
  CTextLabel& SetFontName(const QString& face);
  CTextLabel& SetLink(BOOL link);
  CTextLabel& SetLinkCursor(const QCursor& cursor);
  CTextLabel& SetLinkUrl(const QString& url);
  const QString& LinkUrl() const { return m_strLink; }
  bool IsLink() const { return m_bNotify; }

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void Rebuild();
  QString m_strLink;
  COLORREF m_crText;
  COLORREF m_crBack;
  QFont m_font;
  bool m_bNotify = false;  // clicks reach the label only once SetLink(TRUE) was called
};
