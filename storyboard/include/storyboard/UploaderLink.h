// The hand-off to an outside uploader program. The uploader's window messages
// travel over a local socket in $XDG_RUNTIME_DIR (mode 0600): every message is
// 12 bytes, little-endian: message number (0x4CE), code, value. The registry
// key of the uploader holds "MainHwnd" (the studio's process id, which names
// its socket), "SubHwnd" (the uploader's process id) and "File" (the movie).
#pragma once

#include <engine/ZtFlat.h>

#include <QObject>
#include <QString>

#include <string>

class IStudioHost;
class QLocalServer;
class QLocalSocket;

constexpr unsigned kWmUploader = 0x4CE;
enum UploaderCode : int {
  kUploaderWindowKnown = 0xAA,
  kUploaderRender = 0xAB,
  kUploaderProgress = 0xAC,
  kUploaderCancel = 0xAE,
  kUploaderRenderDone = 0xAF,
  kUploaderFinished = 0xB0,
};
constexpr const char kUploaderKey[] = "SOFTWARE\\vantorell\\ZT YouTube Uploader";

// What the hand-off needs of the main dialog.
class IUploaderOwner {
 public:
  virtual ~IUploaderOwner() = default;
  // Saves the project to its current path; false when that failed.
  virtual bool SaveProjectForUpload() = 0;
  virtual std::string ProjectPath() const = 0;
  // The live camera frame's size (read under the capture lock).
  virtual void LiveFrameSize(int* width, int* height) = 0;
  virtual ZtHandle Target() = 0;
  // Frame mode and pause before a render.
  virtual void PrepareForRender() = 0;
  // Disables (or enables again) the main window and its controls.
  virtual void LockStudio(bool locked) = 0;
};

class CUploaderLink : public QObject {
  Q_OBJECT
 public:
  CUploaderLink(IStudioHost& host, IUploaderOwner& owner);
  ~CUploaderLink() override;

  // The Upload command: saves, listens, publishes "MainHwnd", locks the
  // studio and starts the uploader.
  bool OnUpload();
  // One message from the uploader; always 1.
  LRESULT OnUploaderRequest(WPARAM code, LPARAM value);
  bool RenderForUploader(const std::string& options, const std::string& path);
  void NotifyUploader(int code, int value);
  // From the render's progress and end (the render poll timer).
  void OnRenderProgress(int percent);
  void OnUploaderRenderDone();

  bool Uploading() const { return m_bUploading != 0; }
  int* CancelFlag() { return &m_bCancelRender; }
  // Where the uploader's server socket listens.
  QString SocketPath() const;
  // The movie's path: the project's with ".cms" (any case) replaced by ".mpg".
  static std::string UploadPath(const std::string& projectPath);
  // The uploader program beside the studio, and whether it is there.
  static QString UploaderProgram();
  static bool UploaderInstalled();

 private:
  void OnNewConnection();
  void OnReadable(QLocalSocket* socket);
  bool Listen();

  IStudioHost& m_host;
  IUploaderOwner& m_owner;
  int m_bUploading = 0;
  int m_bCancelRender = 0;
  DWORD m_hwndUploader = 0;  // the uploader's process id from "SubHwnd"
  QLocalServer* m_server = nullptr;
  QLocalSocket* m_peer = nullptr;  // the connection of that uploader
};
