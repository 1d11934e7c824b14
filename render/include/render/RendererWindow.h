// The window of a video renderer that has no owner window (the preview
// branch of an export): one top-level window per renderer, opened on the user
// interface thread when its first picture comes, showing the latest picture
// scaled to the window, and closed when the renderer goes.
#pragma once

#include <QImage>
#include <QWidget>

class CRendererWindow : public QWidget {
 public:
  explicit CRendererWindow(QWidget* parent = nullptr);
  // The latest picture, and how many the renderer has handed over so far.
  void SetPicture(const QImage& picture, int received);
  const QImage& Picture() const { return m_picture; }
  int PictureCount() const { return m_pictures; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_picture;
  int m_pictures = 0;
};

// Makes these windows the media layer's own-window presenter. Call with a
// QApplication, on its thread.
void ZtInstallRendererWindows();
