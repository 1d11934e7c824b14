/*
 * Shows the pictures of preview renderers in windows of their own. Once installed as presenter,
 * Present copies each picture into its renderer's slot and queues Show on the application's
 * thread, which creates the window if needed and passes the picture on for painting. The slots are
 * shared between the threads and guarded by g_lock, while widgets are touched only on the
 * application's thread.
 */
#include <render/RendererWindow.h>

#include <media/media.h>

#include <QApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

#include <cstring>
#include <map>
#include <mutex>

namespace {

// The latest picture of each renderer, handed from its streaming thread to
// the user interface thread; at most one hand-over waits at a time, so a
// renderer faster than the screen loses pictures, not memory.
struct Slot {
  QImage picture;
  int pictures = 0;
  bool waiting = false;
  QPointer<CRendererWindow> window;
};
std::mutex g_lock;
std::map<const void*, Slot> g_slots;

void Show(const void* renderer) {
  QImage picture;
  int pictures = 0;
  QPointer<CRendererWindow> window;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_slots.find(renderer);
    if (it == g_slots.end()) return;
    // Cleared under the same lock that reads the picture, so one arriving later queues a new Show.
    it->second.waiting = false;
    picture = it->second.picture;
    pictures = it->second.pictures;
    window = it->second.window;
  }
  if (window == nullptr) {
    window = new CRendererWindow();
    window->resize(picture.size());
    window->show();
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_slots.find(renderer);
    // The lock was free while the window was made, so the renderer may have ended meanwhile. Its
    // queued delete knew nothing of this window, which therefore has to go here.
    if (it == g_slots.end()) {
      delete window;
      return;
    }
    it->second.window = window;
  }
  window->SetPicture(picture, pictures);
}

void Present(const void* renderer, const BITMAPINFOHEADER* format, const BYTE* bits) {
  if (qApp == nullptr) return;
  // A null format ends the renderer: its slot is erased at once, and a Show still queued then
  // finds nothing.
  if (format == nullptr) {
    QPointer<CRendererWindow> window;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      auto it = g_slots.find(renderer);
      if (it == g_slots.end()) return;
      window = it->second.window;
      g_slots.erase(it);
    }
    QMetaObject::invokeMethod(qApp, [window] { delete window.data(); }, Qt::QueuedConnection);
    return;
  }
  const int w = format->biWidth, h = std::abs(format->biHeight);
  if (w <= 0 || h <= 0) return;
  const int bytes = format->biBitCount / 8;
  // Source rows are padded to four bytes: five 24-bit pixels take 15 bytes, stored as 16.
  const int stride = (w * bytes + 3) & ~3;
  QImage picture(w, h, bytes == 3 ? QImage::Format_BGR888 : QImage::Format_RGB32);
  const bool bottomUp = format->biHeight > 0;
  for (int y = 0; y < h; ++y)
    std::memcpy(picture.scanLine(y), bits + static_cast<size_t>(bottomUp ? h - 1 - y : y) * stride,
                static_cast<size_t>(w * bytes));
  std::lock_guard<std::mutex> lock(g_lock);
  Slot& slot = g_slots[renderer];
  slot.picture = picture;
  ++slot.pictures;
  if (slot.waiting) return;
  slot.waiting = true;
  QMetaObject::invokeMethod(qApp, [renderer] { Show(renderer); }, Qt::QueuedConnection);
}

}  // namespace

CRendererWindow::CRendererWindow(QWidget* parent) : QWidget(parent) {
  setObjectName("RendererWindow");
  setWindowTitle("Preview");
  // Qt then skips erasing the background, so paintEvent has to fill the whole window itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CRendererWindow::SetPicture(const QImage& picture, int received) {
  m_picture = picture;
  m_pictures = received;
  update();
}

void CRendererWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (m_picture.isNull()) return;
  // The picture keeps its shape and is centred: 640 x 480 in an 800 x 480 window starts at x = 80.
  QSize size = m_picture.size().scaled(this->size(), Qt::KeepAspectRatio);
  const QRect target((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
  painter.drawImage(target, m_picture);
}

void ZtInstallRendererWindows() { ZtMediaSetOwnWindowPresenter(&Present); }
