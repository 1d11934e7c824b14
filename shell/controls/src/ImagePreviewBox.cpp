/*
 * Draws the image named by m_strPath over the whole widget. An empty path, or a failed load or
 * draw, gives a white framed box with the IDS_NONE text instead. m_bShown records which of the two
 * the latest paint produced, so it is out of date between SetImagePath and the next paint.
 */
#include <controls/ImagePreviewBox.h>

#include <host/FileNames.h>

#include <image/ximage.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QPainter>

CImagePreviewBox::CImagePreviewBox(QWidget* parent) : QWidget(parent) {}

void CImagePreviewBox::SetImagePath(const QString& path) {
  m_strPath = path;
  update();
}

void CImagePreviewBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QFont f(ZtLoadString(IDS_DIALOG_FONT));
  f.setPixelSize(11);
  f.setWeight(QFont::Medium);
  f.setStyleHint(QFont::SansSerif);
  p.setFont(f);
  if (!m_strPath.isEmpty()) {
    // Loaded anew at every paint and freed afterwards.
    CxImage image;
    const QByteArray file = m_strPath.toLocal8Bit();
    // Has to precede Load, which does the decoding.
    image.SetDecodeSize(width(), height());
    if (image.Load(file.constData(), static_cast<DWORD>(GetImageTypeFromExt(GetFileExt(m_strPath)))) &&
        image.Draw(&p, 0, 0, width(), height())) {
      m_bShown = TRUE;
      return;
    }
  }
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  p.drawRect(0, 0, width() - 1, height() - 1);
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, ZtLoadString(IDS_NONE));
  m_bShown = FALSE;
}
