/*
 * Hands a project to a separate uploader program and answers its requests over a local socket.
 * OnUpload saves the project, starts listening, locks the studio and launches the program, which
 * then announces itself and asks for a render, a cancel or the end of the hand-off. Messages are
 * frames of 12 bytes, accepted while m_bUploading is set and, after the announcement, from the one
 * connection in m_peer. Registry values carry the process ids and the path of the finished file
 * between the two.
 */
#include <storyboard/UploaderLink.h>

#include <host/StudioHost.h>
#include <host/UserRegistry.h>
#include <shellapi/shellapi.h>
#include <ui/resources.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr UINT_PTR kPreviewTimer = 0x2000;
constexpr UINT_PTR kRenderPollTimer = 0xD;

// Writes the lowest byte first whatever the machine's own order: 0x0403 becomes the bytes 3, 4, 0,
// 0.
void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t GetLe32(const char* p) {
  uint32_t v = 0;
  // The step through unsigned char stops bytes of 0x80 and above from being sign-extended over the
  // higher bits.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// The process at the other end of a local socket, or false when unknown.
bool PeerCredentials(QLocalSocket* socket, pid_t* pid, uid_t* uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel fills in these credentials, so they do not depend on anything the peer sends.
  if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return false;
  *pid = cred.pid;
  *uid = cred.uid;
  return true;
}

}  // namespace

CUploaderLink::CUploaderLink(IStudioHost& host, IUploaderOwner& owner) : m_host(host), m_owner(owner) {}

CUploaderLink::~CUploaderLink() {
  if (m_server) m_server->close();
}

// Swaps a .cms ending in any letter case for .mpg and appends .mpg to other names: "Film.CMS"
// gives "Film.mpg" and "Film.bak" gives "Film.bak.mpg".
std::string CUploaderLink::UploadPath(const std::string& projectPath) {
  const size_t n = projectPath.size();
  if (n >= 4 && strcasecmp(projectPath.c_str() + n - 4, ".cms") == 0) return projectPath.substr(0, n - 4) + ".mpg";
  return projectPath + ".mpg";
}

QString CUploaderLink::UploaderProgram() { return ZtProgramFolder() + "/ZT_YouTubeUploader"; }

bool CUploaderLink::UploaderInstalled() { return QFileInfo(UploaderProgram()).isExecutable(); }

// The process id in the name keeps two running studios apart.
QString CUploaderLink::SocketPath() const {
  QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (dir.isEmpty()) dir = QDir::tempPath();
  return dir + QString("/quendrik-studio-%1.socket").arg(getpid());
}

bool CUploaderLink::Listen() {
  // The server stays open after an upload and is used again by the next one.
  if (m_server && m_server->isListening()) return true;
  if (!m_server) {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &CUploaderLink::OnNewConnection);
  }
  const QString path = SocketPath();
  // A socket file left by an ended process with the same id would make listen fail.
  QLocalServer::removeServer(path);
  if (!m_server->listen(path)) return false;
  // Only this user may reach the studio.
  return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

// Saving, finding the program and listening must succeed before the lock, so these early returns
// have nothing to undo. Returns true once the program is launched, not when the upload is done.
bool CUploaderLink::OnUpload() {
  if (!m_owner.SaveProjectForUpload()) return false;
  // Without an uploader to unlock it again, the studio is not locked.
  const QString uploader = UploaderProgram();
  if (!UploaderInstalled() || !Listen()) return false;
  m_bUploading = 1;
  // Forgets the last uploader, so the new one has to announce itself before its requests count.
  m_hwndUploader = 0;
  m_peer = nullptr;
  // Written before the launch so that the program can find it from its start.
  RegWriteUserDword(kUploaderKey, "MainHwnd", static_cast<DWORD>(getpid()));
  m_owner.LockStudio(true);
  if (!ZtShellOpen(uploader, {"[Edit] file=Edit Video Clip"})) {
    // The launch failed, so no uploader will send the message that unlocks the studio.
    m_bUploading = 0;
    m_owner.LockStudio(false);
    return false;
  }
  return true;
}

void CUploaderLink::OnNewConnection() {
  // One signal may stand for several waiting connections, so the queue is emptied.
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this, socket] {
      // The socket deletes itself after disconnecting; clearing m_peer keeps NotifyUploader from
      // using a dead pointer.
      if (m_peer == socket) m_peer = nullptr;
    });
  }
}

void CUploaderLink::OnReadable(QLocalSocket* socket) {
  // A partial frame stays in the socket's buffer until more bytes arrive.
  while (socket->bytesAvailable() >= 12) {
    char frame[12];
    if (socket->read(frame, 12) != 12) return;
    if (GetLe32(frame) != kWmUploader) continue;
    const WPARAM code = GetLe32(frame + 4);
    // Going through int32_t keeps a negative value negative in the wider LPARAM.
    const LPARAM value = static_cast<int32_t>(GetLe32(frame + 8));
    // Codes count only while a hand-off runs, and only from its uploader:
    // the connection that announced itself with 0xAA from the process whose
    // id it wrote as "SubHwnd".
    if (!m_bUploading) continue;
    if (socket != m_peer) {
      if (m_peer || code != kUploaderWindowKnown) continue;
      // Must run before the check below, because it reads the "SubHwnd" id that the peer's process
      // id is compared with.
      OnUploaderRequest(code, value);
      pid_t pid = 0;
      uid_t uid = 0;
      if (m_hwndUploader && PeerCredentials(socket, &pid, &uid) && uid == getuid() &&
          static_cast<DWORD>(pid) == m_hwndUploader)
        m_peer = socket;
      continue;
    }
    OnUploaderRequest(code, value);
  }
}

LRESULT CUploaderLink::OnUploaderRequest(WPARAM code, LPARAM) {
  switch (code) {
    case kUploaderWindowKnown:
      m_hwndUploader = 0;
      RegReadUserDword(kUploaderKey, "SubHwnd", &m_hwndUploader, 0);
      break;
    case kUploaderRender: {
      int width = 0, height = 0;
      m_owner.LiveFrameSize(&width, &height);
      char options[160];
      std::snprintf(options, sizeof options,
                    "type=mpeg;subtype=mpeg1;width=%d;height=%d;framerate=29.97;bitrate=1150000;", width, height);
      RenderForUploader(options, UploadPath(m_owner.ProjectPath()));
      break;
    }
    case kUploaderCancel:
      m_bCancelRender = 1;
      break;
    case kUploaderFinished:
      // Ends the hand-off: the studio is unlocked and OnReadable drops further codes.
      m_bUploading = 0;
      m_owner.LockStudio(false);
      break;
    default:
      break;
  }
  return 1;
}

bool CUploaderLink::RenderForUploader(const std::string& options, const std::string& path) {
  ZtHandle target = m_owner.Target();
  if (!target) return false;
  if (ZteeIsJoblistRunning(nullptr)) {
    // A second request during a render raises the flag given to the running job list and starts
    // nothing new.
    m_bCancelRender = 1;
    return false;
  }
  m_host.KillTimer(kPreviewTimer);
  m_owner.PrepareForRender();
  ZteeSetJoblistProperty(nullptr, "WMV_Profile", "2");
  if (!ZteeSetTargetParameters(target, options.c_str()) || ZteeIsFileNameInUse(path.c_str()) ||
      !ZteeOpenTargetOutput(target, path.c_str())) {
    // The preview timer was stopped above, so a failed start sets it going again.
    m_host.SetTimer(kPreviewTimer, 150);
    return false;
  }
  // Cleared before the start, since a flag left from an earlier cancel would reach the new run.
  // The job list gets its address, so this object must outlive the render.
  m_bCancelRender = 0;
  ZteeStartJoblist(nullptr, &m_bCancelRender, nullptr);
  m_host.KillTimer(kRenderPollTimer);
  m_host.SetTimer(kRenderPollTimer, 500);
  return true;
}

// Sends three little-endian words: the message id, the code and the value.
void CUploaderLink::NotifyUploader(int code, int value) {
  if (!m_peer) return;  // no uploader known yet: the message is lost
  char frame[12];
  PutLe32(frame, kWmUploader);
  PutLe32(frame + 4, static_cast<uint32_t>(code));
  PutLe32(frame + 8, static_cast<uint32_t>(value));
  m_peer->write(frame, 12);
  m_peer->flush();
}

void CUploaderLink::OnRenderProgress(int percent) {
  if (m_bUploading) NotifyUploader(kUploaderProgress, percent);
}

void CUploaderLink::OnUploaderRenderDone() {
  if (!m_bUploading) return;
  // The path is stored before the message goes out, so it is there when the uploader reacts.
  RegWriteUserString(kUploaderKey, "File", UploadPath(m_owner.ProjectPath()).c_str());
  NotifyUploader(kUploaderRenderDone, 0);
}
