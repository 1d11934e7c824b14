// The preview player: a child window that owns one filter graph at a time
// (built by its owner's source callback, or another component's running
// graph that it only attaches to) and shows the graph's video renderer in
// its client area, fitted to the picture's aspect. It reports state changes,
// seeks and errors through its owner's callbacks.
#pragma once

#include <dshow/dshow.h>

#include <QImage>
#include <QRect>
#include <QWidget>

#include <functional>
#include <mutex>

// Graph events reach the player as this window message.
constexpr UINT WM_PLAYER_GRAPHNOTIFY = 0x44E;

struct PlayerCallbacks {
  void (*openState)(void* user, int code) = nullptr;
  void (*state)(void* user, int oldState, int newState) = nullptr;
  void (*error)(void* user, int code, const char* text1, const char* text2, int value) = nullptr;
  void (*position)(void* user, double oldPosition, double newPosition) = nullptr;
};

class CPlayerWnd : public QWidget {
  Q_OBJECT
 public:
  // The owner's graph builder: (source data, graph).
  using SourceCallback = void (*)(void* data, IUnknown* graph);

  explicit CPlayerWnd(QWidget* parent = nullptr);
  ~CPlayerWnd() override;

  void SetCallbacks(void* user, void (*openState)(void*, int), void (*state)(void*, int, int),
                    void (*error)(void*, int, const char*, const char*, int),
                    void (*position)(void*, double, double));
  HRESULT OpenSource(SourceCallback callback, void* data);
  // Shows another component's running graph (null only releases). The
  // player keeps its own reference while it shows the graph.
  int AttachGraph(IUnknown* graph, int flag);
  // Releases the graph.
  int Open();

  void Run();
  void Pause();
  void Stop();
  int GetState() const { return m_nState; }
  // Seconds when the graph counts media time, else 100-ns units.
  double GetPosition();
  double GetDuration();
  void SetPosition(double position);
  void FitVideoWindow();
  void UpdateState();
  void ReleaseGraph();

  bool HasGraph() const { return m_bHasGraph; }
  void ClearHasGraph() { m_bHasGraph = false; }
  // True only while the state change that the movie's end causes is told:
  // the pauses and stops that seeking, loading and Stop go through are not
  // the end.
  bool ReachingEnd() const { return m_bReachingEnd; }
  bool HasControl() const { return static_cast<bool>(m_control); }
  bool AudioOnly() const { return m_bAudioOnly; }
  int OpenState() const { return m_nOpenState; }
  int VideoWidth() const { return m_nVideoWidth; }
  int VideoHeight() const { return m_nVideoHeight; }
  // The rectangle given to the video window by the last fit.
  QRect VideoRect() const { return m_videoRect; }
  // The last picture the renderer presented (null before the first).
  QImage CurrentPicture() const;

  // The aspect fit: the native w x h into the client cw x ch, centred.
  static QRect FitRect(int w, int h, int cw, int ch);

  // Makes graphs for OpenSource (tests give fakes); CoCreateInstance by default.
  std::function<HRESULT(IGraphBuilder**)> m_createGraph;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  friend struct PlayerPresenter;
  void ReleaseOpenGraph();
  void TakeInterfaces();
  // The graph is open: the open state reported, its interfaces taken, the
  // window fitted to its video, its time format read.
  void ShowOpenGraph();
  void OnGraphNotify();
  void OnShowWindow(bool shown);
  void Error();
  void SetPicture(const QImage& image, const QRect& rect);

  ComPtr<IGraphBuilder> m_graph;
  ComPtr<IMediaControl> m_control;
  ComPtr<IMediaEventEx> m_events;
  ComPtr<IMediaSeeking> m_seeking;
  ComPtr<IVideoWindow> m_videoWindow;
  ComPtr<IBasicVideo> m_basicVideo;
  ComPtr<IBasicAudio> m_basicAudio;
  QString m_strSourceName;
  bool m_bHasGraph = false;
  bool m_bReachingEnd = false;
  int m_nVideoWidth = 0, m_nVideoHeight = 0;
  bool m_bSeconds = true;
  bool m_bAudioOnly = false;
  int m_nState = 0;
  int m_nOpenState = 0;
  void* m_pUser = nullptr;
  PlayerCallbacks m_callbacks;
  QRect m_videoRect;

  mutable std::mutex m_pictureLock;
  QImage m_picture;
  QRect m_pictureRect;
};
