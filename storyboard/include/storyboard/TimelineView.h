// The timeline window: draws a CTimelineModel (ruler, audio row, frame row
// with thumbnails, selection, drop feedback) and feeds it the mouse, the
// wheel and its horizontal scroll bar. Thumbnails are fetched from the
// engine once per picture or colour and size, and kept.
#pragma once

#include <QHash>
#include <QImage>
#include <QWidget>

#include <storyboard/TimelineModel.h>

class QScrollBar;

// The first frame of an engine clip stretched to width x height; a null
// picture when the engine delivers none.
QImage ZtClipPicture(ZtHandle hClip, int width, int height);

class CTimelineView : public QWidget {
 public:
  CTimelineView(CTimelineModel* pModel, QWidget* parent = nullptr);

  CTimelineModel* Model() const { return m_pModel; }
  QScrollBar* ScrollBar() const { return m_pScroll; }
  // Brings the window in step with the model (scroll range, repaint).
  void Sync();
  // Thumbnail fetches from the engine so far (each kept afterwards).
  int ThumbnailFetches() const { return m_nFetches; }
  void ClearThumbnails() { m_thumbnails.clear(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  const QImage& Thumbnail(const CChartClip& clip, int width, int height);
  void PaintRuler(class QPainter& p);
  void PaintRow(class QPainter& p, CChartTrack* track, const QColor& fill);
  void PaintClip(class QPainter& p, const CChartClip& clip, const RECT& abs);
  void AfterInput();

  CTimelineModel* m_pModel;
  QScrollBar* m_pScroll;
  QHash<QString, QImage> m_thumbnails;
  int m_nFetches = 0;
};
