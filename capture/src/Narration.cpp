/*
 * Records narration for a selected frame and feeds two level meters. One recorder object serves in
 * turn as a monitor without a file and as a recorder with one, so the first is deleted before the
 * second is made. Control runs from OnRec through a countdown in OnTimer to OnStop, with
 * m_nRecordState going from 0 to 1 to 2 and back to 0. Sound buffers reach the meters on the
 * recorder's capture thread, while file failures come from its writer thread and are posted to the
 * user interface.
 */
#include <capture/Narration.h>

#include <capture/RecordFormat.h>
#include <capture/Spectrum.h>

#include <audio/dsound.h>
#include <audio/mixer.h>
#include <shellapi/shellapi.h>
#include <ui/message.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QPainter>

#include <sys/stat.h>

#include <cmath>

namespace {

// The writer's failure, carried to the user-interface thread.
constexpr UINT WM_NARRATION_FILE_FAILED = WM_USER + 0x2C4;

// Receives messages posted from the writer thread and handles them on the thread this object lives
// in, where a message box may be shown. Other messages are swallowed, while ordinary Qt events go
// to the base class.
class NarrationRelay : public QObject {
 public:
  explicit NarrationRelay(IStudioHost& host) : m_host(host) {}
  bool event(QEvent* e) override {
    if (CMessageEvent* m = IsMessage(e)) {
      if (m->message == WM_NARRATION_FILE_FAILED) m_host.MessageBoxById(IDS_NARRATION_FILE_ERROR, MB_OK);
      return true;
    }
    return QObject::event(e);
  }

 private:
  IStudioHost& m_host;
};

}  // namespace

CNarration::CNarration(IStudioHost& host, INarrationHost& storyboard)
    : m_host(host), m_storyboard(storyboard), m_relay(std::make_unique<NarrationRelay>(host)) {
  m_meterContext.narration = this;
  InitAudioFormat();
}

// The recorder's threads use m_meterContext and the relay, so they are ended here, before the
// members are destroyed.
CNarration::~CNarration() { CloseRecorder(); }

int CNarration::EnumAudioDevices() {
  m_soundDevices.clear();
  DirectSoundCaptureEnumerateA(&CNarration::AudioDeviceEnumCallback, this);
  m_nSoundDevices = static_cast<int>(m_soundDevices.size());
  return m_nSoundDevices;
}

// DirectSound reports the default device with a null GUID. It is stored with a zero GUID at the
// front and is exempt from the limit that applies to the others. Returning TRUE keeps the
// enumeration going.
BOOL CNarration::AudioDeviceEnumCallback(GUID* guid, LPCSTR description, LPCSTR, LPVOID context) {
  auto* self = static_cast<CNarration*>(context);
  if (!guid) {
    self->m_soundDevices.insert(self->m_soundDevices.begin(), {GUID{}, QString::fromUtf8(description)});
  } else if (self->m_soundDevices.size() < kMaxSoundDevices) {
    self->m_soundDevices.push_back({*guid, QString::fromUtf8(description)});
  }
  return TRUE;
}

// The separate bit, channel and rate values are what the recorders are built from, so they have to
// be refreshed along with the format.
void CNarration::InitAudioFormat() {
  GetAudioFormat(m_nRecFormat, &m_wfxRecord);
  m_nRecBits = m_wfxRecord.wBitsPerSample;
  m_nRecChannels = m_wfxRecord.nChannels;
  m_nRecRate = static_cast<int>(m_wfxRecord.nSamplesPerSec);
}

void CNarration::CreateMeters(QWidget* parent) {
  m_wndLevel1 = new CLevelMeterWnd(parent);
  m_wndLevel2 = new CLevelMeterWnd(parent);
  SetDlgCtrlID(m_wndLevel1, IDC_LEVEL_METER1);
  SetDlgCtrlID(m_wndLevel2, IDC_LEVEL_METER2);
  // Both corner points belong to a QRect, so each meter is 102 pixels wide and 8 high.
  m_wndLevel1->setGeometry(QRect(QPoint(693, 249), QPoint(794, 256)));
  m_wndLevel2->setGeometry(QRect(QPoint(693, 263), QPoint(794, 270)));
  for (CLevelMeterWnd* m : {m_wndLevel1.data(), m_wndLevel2.data()}) {
    m->LoadBackground(IDB_LEVEL_METER);
    m->show();
  }
  m_meterContext.meter1 = m_wndLevel1;
  m_meterContext.meter2 = m_wndLevel2;
}

// Stop comes first because it ends capture while the device is open; Close then joins the threads
// and finishes the file.
void CNarration::DeleteRecorder() {
  if (!m_pRecorder) return;
  m_pRecorder->Stop();
  m_pRecorder->Close();
  m_pRecorder.reset();
}

void CNarration::CloseRecorder() { DeleteRecorder(); }

// Does nothing while a recorder exists, so a running recording is not disturbed. The last
// constructor argument, 0, means no writer thread and therefore no file.
void CNarration::OpenAudioMonitor() {
  if (m_pRecorder) return;
  m_pRecorder = std::make_unique<CWaveRecorder>(m_nRecBits, m_nRecChannels, m_nRecRate, 1024, 0);
  m_pRecorder->SetFileName("");
  m_pRecorder->SetCallback(&m_meterContext, &CNarration::AudioMonitorCallback);
  if (m_pRecorder->Open(nullptr, CALLBACK_FUNCTION, WAVE_MAPPER)) m_pRecorder->Start();
}

// Runs on the capture thread for each finished buffer. With 8-bit formats the meters are not
// updated.
int CNarration::AudioMonitorCallback(void* context, WAVEHDR* header) {
  auto* ctx = static_cast<LevelMeterContext*>(context);
  // The format is the one the recorder was made with; it never changes.
  const int bits = ctx->narration->m_nRecBits;
  const int channels = ctx->narration->m_nRecChannels;
  if (bits != 16 || !header->lpData) return 1;
  const auto* s = reinterpret_cast<const std::int16_t*>(header->lpData);
  // Counts sample frames, not single samples: 4096 bytes of 16-bit stereo are 1024 frames. A
  // buffer shorter than the transform leaves the rest at zero.
  const size_t recorded = header->dwBytesRecorded / sizeof(std::int16_t) / static_cast<size_t>(channels);
  double left[kSpectrumPoints] = {}, right[kSpectrumPoints] = {};
  for (size_t i = 0; i < kSpectrumPoints && i < recorded; ++i) {
    left[i] = s[i * channels];
    if (channels == 2) right[i] = s[i * 2 + 1];
  }
  double values[kSpectrumValues];
  SpectrumValues(left, values);
  if (ctx->meter1) {
    ctx->meter1->SetRange(0, 256);
    ctx->meter1->SetValues(kSpectrumValues, values);
  }
  if (channels == 2) {
    SpectrumValues(right, values);
    if (ctx->meter2) {
      ctx->meter2->SetRange(0, 256);
      ctx->meter2->SetValues(kSpectrumValues, values);
    }
  }
  return 1;
}

// Returns the first free number, so with wavCap0.wav and wavCap1.wav present the result is
// wavCap2.wav. Because lstat does not follow links, a dangling link also counts as taken.
std::string CNarration::NextRecordFile(const std::string& folder) {
  for (int n = 0;; ++n) {
    const std::string path = folder + "/wavCap" + std::to_string(n) + ".wav";
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return path;
  }
}

void CNarration::OnRec() {
  if (m_nRecordState != 0) return;  // a countdown or recording runs already
  m_storyboard.OnFrameMode();
  DeleteRecorder();  // the audio monitor
  m_strRecordFile = NextRecordFile(m_storyboard.AudioFolder());
  // This starts the writer thread, but the file is not created until StartRecording, so a refusal
  // below leaves none behind.
  m_pRecorder = std::make_unique<CWaveRecorder>(m_nRecBits, m_nRecChannels, m_nRecRate, 1024, 1);
  m_pRecorder->SetFileName(m_strRecordFile);
  m_pRecorder->SetCallback(&m_meterContext, &CNarration::AudioMonitorCallback);
  // The callback runs on the writer thread, so it captures the relay alone and does nothing but
  // post.
  QObject* relay = m_relay.get();
  m_pRecorder->SetWriterFailureNotify([relay] { PostMessage(relay, WM_NARRATION_FILE_FAILED); });

  // A refused Rec gives the meters their monitor back.
  auto refuse = [this] {
    DeleteRecorder();
    OpenAudioMonitor();
  };
  if (m_storyboard.SelectionEmpty()) {
    m_host.MessageBoxById(IDS_SELECT_FRAME_FOR_RECORDING, MB_OK);
    refuse();
    return;
  }
  if (!m_storyboard.HasAudioRow()) {
    refuse();
    return;
  }
  double t = 0;
  if (m_storyboard.FirstSelectedStart(&t)) {
    // Asks once for each clip that starts at this time; a single No refuses the recording.
    for (int i = m_storyboard.AudioClipsStartingAt(t); i > 0; --i) {
      if (m_host.MessageBoxById(IDS_OVERWRITE_FRAME_AUDIO, MB_YESNO) == IDNO) {
        refuse();
        return;
      }
    }
  }
  m_storyboard.SeekToSelectedFrame();
  m_nRecordState = 1;
  m_storyboard.DisableControls();
  UpdateRecordControls();
  m_nCountdown = 3;
  m_host.SetTimer(IDT_REC_COUNTDOWN, 1000);
  m_host.Repaint(0);
  m_storyboard.FocusTimeline();
}

// Returns false for foreign timers so that the caller can handle them. The count goes 3, 2, 1 and
// recording begins on the third tick, about three seconds after Rec.
bool CNarration::OnTimer(UINT_PTR id) {
  if (id != IDT_REC_COUNTDOWN) return false;
  // A tick that arrives outside the countdown just removes the timer.
  if (m_nRecordState != 1) {
    m_host.KillTimer(IDT_REC_COUNTDOWN);
    return true;
  }
  --m_nCountdown;
  m_host.Repaint(0);
  if (m_nCountdown > 0) return true;
  m_host.KillTimer(IDT_REC_COUNTDOWN);
  m_nRecordState = 2;
  // Switched off before playback begins; OnStop switches the clips on again.
  m_storyboard.EnableAudioClips(FALSE);
  m_storyboard.OnPlay();
  m_storyboard.DisableControls();
  UpdateRecordControls();
  if (m_pRecorder) {
    m_pRecorder->Open(nullptr, CALLBACK_FUNCTION, WAVE_MAPPER);
    m_pRecorder->StartRecording();
  }
  m_strRecordTime = "00:00:00";
  m_stopwatch.Reset();
  m_stopwatch.Start();
  return true;
}

// Stopping the watch only stamps the current time and keeps the start, so this can be called
// repeatedly during a recording. For 3725 seconds the text is 01:02:05.
void CNarration::FormatRecordingTime() {
  m_stopwatch.Stop();
  const int seconds = static_cast<int>(m_stopwatch.GetElapsed());
  m_strRecordTime = QString::asprintf("%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

void CNarration::OnStop() {
  if (m_nRecordState != 2) return;  // nothing records: the monitor stays on
  if (m_pRecorder) {
    // The time has to be read before the reset clears both stamps.
    FormatRecordingTime();
    m_stopwatch.Stop();
    m_stopwatch.Reset();
    DeleteRecorder();  // the narration file is complete once this returns
  }
  m_storyboard.SetUserPaused();
  m_storyboard.ShowPlayButton();
  m_storyboard.EnableAudioClips(TRUE);
  // Needs the recorder to be gone already, as otherwise it would return at once.
  OpenAudioMonitor();
  // A recording shorter than one second still reads 00:00:00 and is not added to the frame.
  if (m_strRecordTime != "00:00:00" && !m_strRecordTime.isEmpty()) {
    m_storyboard.SuspendPreview();
    m_storyboard.StopPlayer();
    m_storyboard.AddAudioToFrame(m_strRecordFile, 0, 0);
    m_storyboard.ReloadPreview();
  }
  // Has to precede UpdateRecordControls, which chooses the buttons by this state.
  m_nRecordState = 0;
  m_storyboard.ClearFrameInfo();
  m_host.Repaint(0);
  m_storyboard.EnableControls();
  UpdateRecordControls();
  m_storyboard.FocusTimeline();
}

// Works in two passes: the selection first, then the record state. The frame number is the part
// before the slash, so "3 / 12" gives 3, and a text without a slash counts as no selection.
void CNarration::UpdateRecordControls() {
  const QString text = m_storyboard.FrameText();
  const int slash = text.indexOf('/');
  if (slash < 0) {
    m_host.SetControlText(IDC_NARRATION_FRAME, ZtLoadString(IDS_SELECT_A_FRAME));
    for (int id : {IDC_ADD_AUDIO_PANEL, IDC_DEL_AUDIO, IDC_NARRATION_REC}) m_host.EnableControl(id, false);
  } else {
    const int frame = text.left(slash).trimmed().toInt();
    m_host.SetControlText(IDC_NARRATION_FRAME, ZtLoadString(IDS_FRAME_NUMBER).replace("%d", QString::number(frame)));
    m_host.EnableControl(IDC_ADD_AUDIO_PANEL, true);
    m_host.EnableControl(IDC_NARRATION_REC, true);
    // A selected audio clip can be deleted but not recorded over or given another clip.
    if (m_storyboard.FirstSelectedIsAudioClip()) {
      m_host.EnableControl(IDC_DEL_AUDIO, true);
      m_host.EnableControl(IDC_ADD_AUDIO_PANEL, false);
      m_host.EnableControl(IDC_NARRATION_REC, false);
    } else {
      double t = 0;
      const bool hasAudio = m_storyboard.FirstSelectedStart(&t) && m_storyboard.AudioClipsStartingAt(t) > 0;
      m_host.EnableControl(IDC_DEL_AUDIO, hasAudio);
    }
  }
  // Comes last so that a countdown or recording overrides the selection: in state 1 all five
  // buttons are off, in state 2 only Stop is on.
  switch (m_nRecordState) {
    case 0:
      m_host.EnableControl(IDC_NARRATION_REC, true);
      m_host.EnableControl(IDC_ADD_AUDIO_PANEL, true);
      m_host.EnableControl(IDC_NARRATION_STOP, false);
      m_host.EnableControl(IDC_NARRATION_SETUP, true);
      break;
    case 1:
      for (int id : {IDC_NARRATION_REC, IDC_ADD_AUDIO_PANEL, IDC_NARRATION_STOP, IDC_NARRATION_SETUP, IDC_DEL_AUDIO})
        m_host.EnableControl(id, false);
      break;
    default:
      for (int id : {IDC_NARRATION_REC, IDC_ADD_AUDIO_PANEL, IDC_NARRATION_SETUP, IDC_DEL_AUDIO})
        m_host.EnableControl(id, false);
      m_host.EnableControl(IDC_NARRATION_STOP, true);
      break;
  }
}

// The message covers both cases, no mixer found and a mixer that did not start.
void CNarration::OnSoundSetup() {
  ZtMixerProgram mixer;
  bool started = false;
  if (ZtFindSoundMixer(&mixer)) {
    QStringList args;
    for (const auto& a : mixer.args) args << QString::fromStdString(a);
    started = ZtShellOpen(QString::fromStdString(mixer.path), args);
  }
  if (!started) m_host.MessageBoxText("No sound mixer program was found on this desktop.", MB_OK);
  m_storyboard.FocusTimeline();
}

void CNarration::PaintRecordingArea(QPainter& p, const QRect& area) {
  p.save();
  if (m_nRecordState == 1) {
    // In an area of 200 by 100 the disc is 75 pixels across and the digit 50 pixels high.
    const int d = std::min(area.width(), area.height()) * 3 / 4;
    const QRect disc(area.center().x() - d / 2, area.center().y() - d / 2, d, d);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(disc);
    QFont f = p.font();
    f.setPixelSize(d * 2 / 3);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(255, 255, 0));
    p.drawText(disc, Qt::AlignCenter, QString::number(m_nCountdown));
  } else if (m_nRecordState == 2) {
    // The shown time is computed during painting, so it advances only when the area is repainted.
    FormatRecordingTime();
    QFont f = p.font();
    f.setPixelSize(14);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(200, 0, 0));
    p.drawText(area.adjusted(4, 0, -4, 0), Qt::AlignCenter | Qt::TextWordWrap,
               ZtLoadString(IDS_RECORDING_TIME).replace("%s", m_strRecordTime));
  }
  p.restore();
}
