// The storyboard timeline window of the main window.
#pragma once

#include <QWidget>

class CTimelineView : public QWidget {
  Q_OBJECT
 public:
  explicit CTimelineView(QWidget* parent = nullptr);
  // Seconds per frame (0.2 at creation: 5 frames per second).
  void SetFrameTime(double seconds) { m_dFrameTime = seconds; }
  double FrameTime() const { return m_dFrameTime; }
  void SetFrameCount(int frames);
  int FrameCount() const { return m_nFrames; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double m_dFrameTime = 0.2;
  int m_nFrames = 0;
};
