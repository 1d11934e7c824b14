// The timeline window: draws a CTimelineModel (ruler, audio row, frame row
// with thumbnails, selection, drop feedback) and feeds it the mouse, the
// wheel and its horizontal scroll bar. Thumbnails are fetched from the
// engine once per picture or colour and size, and kept up to a byte budget,
// the least recently drawn given up first.
#pragma once

#include <QHash>
#include <QImage>
#include <QWidget>

#include <cstddef>
#include <list>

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
  // Thumbnail fetches from the engine so far (each kept while the budget
  // allows).
  int ThumbnailFetches() const { return m_nFetches; }
  void ClearThumbnails();
  // The pixel bytes of the kept thumbnails, and their budget.
  size_t ThumbnailBytes() const { return m_nThumbnailBytes; }
  static constexpr size_t kThumbnailBudget = 4u * 1024 * 1024;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  QImage Thumbnail(const CChartClip& clip, int width, int height);
  void PaintRuler(class QPainter& p);
  void PaintRow(class QPainter& p, CChartTrack* track, const QColor& fill);
  void PaintClip(class QPainter& p, const CChartClip& clip, const RECT& abs);
  void AfterInput();

  CTimelineModel* m_pModel;
  QScrollBar* m_pScroll;
  struct KeptThumbnail {
    QImage image;
    std::list<QString>::iterator order;
  };
  QHash<QString, KeptThumbnail> m_thumbnails;
  std::list<QString> m_thumbnailOrder;  // least recently drawn first
  size_t m_nThumbnailBytes = 0;
  int m_nFetches = 0;
};
