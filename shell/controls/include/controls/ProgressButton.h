// The progress picture with the elapsed time drawn over it.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QString>

class CProgressButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CProgressButton(QWidget* parent = nullptr);
  void LoadBitmapFile(const QString& path);
  void SetPos(int position);
  void SetRange(int minimum, int maximum) {
    m_nMin = minimum;
    m_nMax = maximum;
  }
  void SetPosAndTime(int position, int elapsed, int interval);
  // The text drawn over the bar.
  QString Text() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage m_bitmap;
  bool m_bLoaded = false;
  int m_nElapsed = 0, m_nInterval = 0, m_nMin = 0, m_nMax = 100, m_nPos = 0;
};
