/*
 * Shows and controls a media filter graph inside a Qt widget. A graph is either created here and
 * filled by a callback (OpenSource) or handed over by another component (AttachGraph); both drop
 * the old graph first and then join in ShowOpenGraph, which takes the interfaces that playing and
 * seeking use. Pictures arrive on other threads through PlayerPresenter, wait in m_picture under
 * m_pictureLock and are drawn by paintEvent, while graph events come as posted messages that
 * OnGraphNotify empties. Changes of state are reported to the owner through the callbacks.
 */
#include <storyboard/PlayerWnd.h>

#include <media/media.h>
#include <ui/message.h>

#include <QApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>

#include <cstring>
#include <set>

namespace {

constexpr LONG kVideoStyle = 0x40000000 | 0x04000000 | 0x02000000;  // child, clip siblings, clip children

// Players that exist: the renderers' streaming threads and the graphs' event
// posts reach only these.
std::mutex g_playersLock;
// Guarded by g_playersLock. Keep the lock from the lookup until the last use of the player found,
// or its destructor may run in between.
std::set<CPlayerWnd*> g_players;

// Compares the address without following it, so a pointer to a destroyed player may be passed. The
// caller holds g_playersLock.
bool IsPlayer(CPlayerWnd* p) { return g_players.count(p) != 0; }

BOOL PostToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(g_playersLock);
  auto* target = static_cast<QObject*>(hwnd);
  auto* player = static_cast<CPlayerWnd*>(hwnd);
  if (!IsPlayer(player)) return FALSE;
  return PostMessage(target, msg, wParam, lParam);
}

}  // namespace

// Copies a renderer's picture for the player it belongs to and asks for a repaint.
struct PlayerPresenter {
  // The pixels are copied before the lock is taken, so a large picture does not hold up other
  // players. From the check to the queued repaint the lock stays held, which keeps the player from
  // being destroyed.
  static void Present(HWND owner, const RECT& rect, const BITMAPINFOHEADER& format, const BYTE* bits) {
    const int w = format.biWidth, h = std::abs(format.biHeight);
    if (w <= 0 || h <= 0) return;
    const int bytes = format.biBitCount / 8;
    // Bitmap rows are padded to four bytes: 5 pixels of 3 bytes are 15 bytes, so the next row
    // starts at 16.
    const int stride = (w * bytes + 3) & ~3;
    QImage image(w, h, bytes == 3 ? QImage::Format_BGR888 : QImage::Format_RGB32);
    // A positive height means the last row is stored first: with 240 rows, image row 0 is read
    // from stored row 239.
    const bool bottomUp = format.biHeight > 0;
    for (int y = 0; y < h; ++y)
      std::memcpy(image.scanLine(y), bits + static_cast<size_t>(bottomUp ? h - 1 - y : y) * stride,
                  static_cast<size_t>(w * bytes));
    std::lock_guard<std::mutex> lock(g_playersLock);
    auto* player = static_cast<CPlayerWnd*>(owner);
    if (!IsPlayer(player)) return;
    player->SetPicture(image, QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top));
    // Queued because widgets may be updated only on the GUI thread, and this runs on a streaming
    // thread.
    QMetaObject::invokeMethod(player, qOverload<>(&QWidget::update), Qt::QueuedConnection);
  }
};

CPlayerWnd::CPlayerWnd(QWidget* parent) : QWidget(parent) {
  // The player never takes mouse or keyboard input.
  setEnabled(false);
  // paintEvent fills the whole widget, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  {
    std::lock_guard<std::mutex> lock(g_playersLock);
    g_players.insert(this);
  }
  ZtMediaSetVideoPresenter(&PlayerPresenter::Present);
  DsSetWindowPoster(&PostToWindow);
  m_createGraph = [](IGraphBuilder** graph) {
    return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                            reinterpret_cast<void**>(graph));
  };
}

// Unregistering comes first, so pictures and events that arrive while the graph stops are dropped.
// The lock is free again before ReleaseGraph, because a stopping graph may wait for a thread that
// is itself waiting in Present. The state callback can still fire from here, so its user must
// outlive the player.
CPlayerWnd::~CPlayerWnd() {
  {
    std::lock_guard<std::mutex> lock(g_playersLock);
    g_players.erase(this);
  }
  ReleaseGraph();
}

// A null user silences all callbacks; each callback may also be null by itself.
void CPlayerWnd::SetCallbacks(void* user, void (*openState)(void*, int), void (*state)(void*, int, int),
                              void (*error)(void*, int, const char*, const char*, int),
                              void (*position)(void*, double, double)) {
  m_pUser = user;
  m_callbacks = {openState, state, error, position};
}

void CPlayerWnd::Error() {
  if (m_pUser && m_callbacks.error) m_callbacks.error(m_pUser, 0, "", "", 0);
}

void CPlayerWnd::ReleaseOpenGraph() {
  m_strSourceName.clear();
  if (m_nOpenState != 0) {
    m_nOpenState = 0;
    if (m_pUser && m_callbacks.openState) m_callbacks.openState(m_pUser, 0);
  }
  ReleaseGraph();
  {
    // Cleared after the graph is released, so that a picture delivered during the stop does not
    // stay on screen.
    std::lock_guard<std::mutex> lock(m_pictureLock);
    m_picture = QImage();
  }
  update();
}

void CPlayerWnd::ReleaseGraph() {
  Stop();
  // An attached graph can outlive this player, so it must forget the window before the interfaces
  // are dropped.
  if (m_events) m_events->SetNotifyWindow(0, 0, 0);
  m_control = nullptr;
  m_events = nullptr;
  m_seeking = nullptr;
  if (m_videoWindow) {
    m_videoWindow->put_Visible(0);
    m_videoWindow->put_Owner(0);
  }
  m_videoWindow = nullptr;
  m_basicVideo = nullptr;
  m_basicAudio = nullptr;
  m_graph = nullptr;
}

// An interface the graph lacks leaves its pointer null, which the other methods test before use.
void CPlayerWnd::TakeInterfaces() {
  m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(m_control.GetAddressOf()));
  m_graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(m_events.GetAddressOf()));
  m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(m_seeking.GetAddressOf()));
  m_graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(m_videoWindow.GetAddressOf()));
  m_graph->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(m_basicVideo.GetAddressOf()));
  m_graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(m_basicAudio.GetAddressOf()));
  LONG visible = 0;
  // A filter graph offers IVideoWindow even without a video renderer; its methods then answer
  // E_NOINTERFACE, which marks the graph as sound only.
  m_bAudioOnly = !m_videoWindow || !m_basicVideo || m_videoWindow->get_Visible(&visible) == E_NOINTERFACE;
  if (!m_bAudioOnly) {
    m_videoWindow->put_Owner(reinterpret_cast<OAHWND>(this));
    m_videoWindow->put_WindowStyle(kVideoStyle);
  }
}

void CPlayerWnd::ShowOpenGraph() {
  m_bHasGraph = true;
  m_nOpenState = 4;
  // Called before the interfaces are taken: a callback that calls Run or GetPosition at this point
  // gets no action or 0.
  if (m_pUser && m_callbacks.openState) m_callbacks.openState(m_pUser, 4);
  TakeInterfaces();
  if (!m_bAudioOnly) {
    LONG w = 0, h = 0;
    if (SUCCEEDED(m_basicVideo->GetVideoSize(&w, &h))) {
      m_nVideoWidth = w;
      m_nVideoHeight = h;
    }
    FitVideoWindow();
  }
  // Media time counts units of 100 nanoseconds, which the position methods turn into seconds;
  // positions in another format pass through unscaled.
  m_bSeconds = !m_seeking || m_seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME) == S_OK;
}

HRESULT CPlayerWnd::OpenSource(SourceCallback callback, void* data) {
  ReleaseOpenGraph();
  const HRESULT hr = m_createGraph ? m_createGraph(m_graph.ReleaseAndGetAddressOf()) : E_FAIL;
  if (FAILED(hr) || !m_graph) {
    m_graph = nullptr;
    Error();
    return FAILED(hr) ? hr : E_FAIL;
  }
  // The callback must build the graph now, because ShowOpenGraph then decides whether there is
  // video and reads its size.
  if (callback) callback(data, m_graph.Get());
  ShowOpenGraph();
  if (m_events) m_events->SetNotifyWindow(reinterpret_cast<OAHWND>(this), static_cast<LONG>(WM_PLAYER_GRAPHNOTIFY), 0);
  return S_OK;
}

// Returns 0 on each path; a null graph, or one without IGraphBuilder, leaves the player empty.
int CPlayerWnd::AttachGraph(IUnknown* graph, int) {
  ReleaseOpenGraph();
  if (graph == nullptr) return 0;
  // Our own references: the graph lives while it is shown here, whatever
  // the thread that runs it does with its reference meanwhile.
  if (FAILED(graph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(m_graph.GetAddressOf()))) ||
      !m_graph)
    return 0;
  ShowOpenGraph();
  // The other component runs the graph: its pictures show from the start.
  if (m_videoWindow && !m_bAudioOnly) m_videoWindow->put_Visible(-1);
  if (m_nState != 2) {
    const int old = m_nState;
    m_nState = 2;
    if (m_pUser && m_callbacks.state) m_callbacks.state(m_pUser, old, 2);
  }
  return 0;
}

int CPlayerWnd::Open() {
  ReleaseOpenGraph();
  return 0;
}

void CPlayerWnd::UpdateState() {
  if (!m_control) return;
  // Never waits: a graph still changing state answers with the state it is
  // going to, which is what the player reports.
  OAFilterState fs = 0;
  if (FAILED(m_control->GetState(0, &fs))) return;
  const int old = m_nState;
  // The values are those of the filter states: 0 stopped, 1 paused, 2 running. If the query fails,
  // the last known state stays.
  m_nState = static_cast<int>(fs);
  if (m_nState != old && m_pUser && m_callbacks.state) m_callbacks.state(m_pUser, old, m_nState);
}

void CPlayerWnd::Run() {
  if (!m_control) return;
  UpdateState();
  if (m_nState == 0 || m_nState == 1) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_control->Run();
    UpdateState();
    if (m_videoWindow && !m_bAudioOnly) m_videoWindow->put_Visible(-1);
    QApplication::restoreOverrideCursor();
  }
}

// Acts on a running graph only; a stopped one stays stopped.
void CPlayerWnd::Pause() {
  if (!m_control) return;
  UpdateState();
  if (m_nState == 2) {
    m_control->Pause();
    UpdateState();
  }
}

void CPlayerWnd::Stop() {
  if (!m_control || !m_seeking) return;
  UpdateState();
  if (m_nState == 1 || m_nState == 2) {
    m_control->Stop();
    UpdateState();
  }
}

double CPlayerWnd::GetPosition() {
  if (!m_seeking) return 0.0;
  LONGLONG t = 0;
  if (FAILED(m_seeking->GetCurrentPosition(&t))) return 0.0;
  // With media time, 25,000,000 units give 2.5 seconds.
  return m_bSeconds ? static_cast<double>(t) * 0.0000001 : static_cast<double>(t);
}

double CPlayerWnd::GetDuration() {
  if (!m_seeking) return 0.0;
  LONGLONG t = 0;
  if (FAILED(m_seeking->GetDuration(&t))) return 0.0;
  return m_bSeconds ? static_cast<double>(t) * 0.0000001 : static_cast<double>(t);
}

void CPlayerWnd::SetPosition(double position) {
  if (!m_seeking) return;
  const double old = GetPosition();
  LONGLONG t = static_cast<LONGLONG>(m_bSeconds ? position * 10000000.0 : position);
  UpdateState();
  // A stopped graph is run and paused first, so that it has a picture to show at the new position;
  // it is left paused, not stopped.
  if (m_nState == 0) {
    Run();
    Pause();
  }
  m_seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  if (m_pUser && m_callbacks.position) m_callbacks.position(m_pUser, old, position);
}

// Keeps the picture's proportions and centres it. For 640x480 in 800x400 the full width would need
// a height of about 600, so the height becomes 400, the width 533 and the left edge 133. An
// unknown size fills the whole area.
QRect CPlayerWnd::FitRect(int w, int h, int cw, int ch) {
  if (w <= 0 || h <= 0) return QRect(0, 0, cw, ch);
  const double a = static_cast<double>(w) / h;
  int vw = cw, vh = static_cast<int>(cw / a);
  if (vh > ch) {
    vh = ch;
    vw = static_cast<int>(ch * a);
  }
  return QRect((cw - vw) / 2, (ch - vh) / 2, vw, vh);
}

void CPlayerWnd::FitVideoWindow() {
  if (!m_videoWindow) return;
  m_videoRect = FitRect(m_nVideoWidth, m_nVideoHeight, width(), height());
  m_videoWindow->SetWindowPosition(m_videoRect.x(), m_videoRect.y(), m_videoRect.width(), m_videoRect.height());
}

void CPlayerWnd::OnGraphNotify() {
  // One message may stand for several events, so the queue is emptied. m_events is tested on each
  // turn because a callback made below may release the graph.
  while (m_events) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (m_events->GetEvent(&code, &p1, &p2, 0) != S_OK) break;
    m_events->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) {
      if (m_control) m_control->Pause();  // the graph stays at its end
      // Set just while UpdateState runs, so that during its state callback a pause at the end
      // differs from an ordinary one.
      m_bReachingEnd = true;
      UpdateState();
      m_bReachingEnd = false;
    } else if (code == EC_USERABORT || code == EC_ERRORABORT || code == EC_STREAM_ERROR_STOPPED) {
      Error();
      Stop();
    }
  }
}

void CPlayerWnd::OnShowWindow(bool shown) {
  if (m_videoWindow && !m_bAudioOnly) m_videoWindow->put_Visible(shown ? -1 : 0);
}

// Present calls this with g_playersLock held, so code holding m_pictureLock must not take
// g_playersLock, or the two could deadlock.
void CPlayerWnd::SetPicture(const QImage& image, const QRect& rect) {
  std::lock_guard<std::mutex> lock(m_pictureLock);
  m_picture = image;
  m_pictureRect = rect;
}

QImage CPlayerWnd::CurrentPicture() const {
  std::lock_guard<std::mutex> lock(m_pictureLock);
  // The copy shares its pixels, but SetPicture replaces the image instead of writing into it, so
  // the caller's picture does not change.
  return m_picture;
}

bool CPlayerWnd::event(QEvent* e) {
  if (CMessageEvent* m = IsMessage(e)) {
    if (m->message == WM_PLAYER_GRAPHNOTIFY) {
      OnGraphNotify();
      m->result = 0;
      return true;
    }
  }
  return QWidget::event(e);
}

void CPlayerWnd::paintEvent(QPaintEvent*) {
  QPainter dc(this);
  dc.fillRect(rect(), Qt::black);
  std::lock_guard<std::mutex> lock(m_pictureLock);
  if (!m_picture.isNull() && m_pictureRect.isValid()) dc.drawImage(m_pictureRect, m_picture);
}

void CPlayerWnd::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  FitVideoWindow();
}

void CPlayerWnd::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  FitVideoWindow();
}

void CPlayerWnd::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  OnShowWindow(true);
}

void CPlayerWnd::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  OnShowWindow(false);
}
