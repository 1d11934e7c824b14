// Owner-drawn push button showing one of four bitmaps by state and mouse,
// with an optional caption and a window shape cut from a mask bitmap.
#pragma once

#include <ui/winuser.h>

#include <QAbstractButton>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QString>

#include <vector>

// One image list shared by every button whose normal image has this size and depth.
class CSkinImageList {
 public:
  CSkinImageList(int w, int h, int d) : width(w), height(h), depth(d) { images.reserve(10); }
  virtual ~CSkinImageList() = default;
  int Add(const QImage& img) {
    images.push_back(img);
    return static_cast<int>(images.size()) - 1;
  }
  int width, height, depth;
  std::vector<QImage> images;
  int references = 0;
};
// Every shared list in creation order.
extern QList<CSkinImageList*> g_skinImageLists;

class CSkinButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CSkinButton(QWidget* parent = nullptr);
  ~CSkinButton() override;

  // Each path may be empty. Non-zero when the normal image was loaded.
  BOOL LoadBitmapFiles(const QString& normal, const QString& mask, const QString& over, const QString& down,
                       const QString& inactive);
  // The same from bitmap resources (0 = none).
  BOOL LoadBitmaps(UINT normal, UINT mask, UINT over, UINT down, UINT inactive);
  void SetState(int state);
  int GetState() const { return m_nState; }
  void Redraw();
  void SetHoverCursor(UINT id) { m_nHoverCursorId = id; }
  BOOL SetRegionFromBitmap(const QImage& bitmap);
  // Opaque runs of the bitmap (pixels outside the transparent range) as a region.
  static QRegion BitmapToRegion(const QImage& bitmap, COLORREF transparent, COLORREF tolerance);

  // Caption layout, set by the owner before the first paint.
  UINT m_nHoverCursorId = 0;
  int m_nAlign = 0;
  int m_nTextIndent = 0;
  int m_nTextOffsetX = 0, m_nTextOffsetY = 0;
  bool m_bText = false;
  QString m_strCaption;
  QRect m_rcText;
  int m_nFontSize = 0;
  COLORREF m_crBack = 0;
  COLORREF m_crText = 0;
  CSkinImageList* m_pImageList = nullptr;
  int m_nImage[4] = {0, 0, 0, 0};
  int m_nState = 0;
  bool m_bLoaded = false;
  bool m_bPressed = false;
  bool m_bHover = false;
  int m_nImageX = 0, m_nImageY = 0;
  int m_nImageWidth = 0, m_nImageHeight = 0;
  COLORREF m_crTransparent = RGB(255, 0, 0);

  // The image index drawn at the next paint (tests and owners read it).
  int CurrentImage() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  BOOL Load(const QImage images[5], int depth);
  void CalcLayout();
  void DrawCaption(QPainter& p, bool disabled);
  void Release();
};

// A .bmp file as an image and its bits per pixel; a null image when it is
// missing or is no bitmap.
QImage ZtLoadBmpFile(const QString& path, int* depth = nullptr);
