#include "narration_fixture.h"

#include <capture/RecordFormat.h>
#include <capture/Spectrum.h>

#include <testsupport/gui_test.h>
#include <shellapi/shellapi.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <thread>
#include <testsupport/scratch.h>

namespace {

QString TestFolder(const QString& name) {
  QString dir = QString::fromStdString(zt_test::ScratchRoot()) + "/" + name;
  // By bytes: the folders some tests make have names that are no valid text.
  std::error_code ignored;
  std::filesystem::remove_all(QFile::encodeName(dir).toStdString(), ignored);
  QDir().mkpath(dir);
  return dir;
}

std::vector<double> Sine(double amplitude, double bin) {
  std::vector<double> s(kSpectrumPoints);
  for (int i = 0; i < kSpectrumPoints; ++i) s[i] = amplitude * std::sin(2 * M_PI * bin * i / kSpectrumPoints);
  return s;
}

// Waits while the event loop runs, so that posted messages arrive.
void Wait(int ms) { QTest::qWait(ms); }

// The window of the narration's level meters. The recorder feeds the meters
// from its own thread, so it is closed before they go, however the test ends
// (a skip or a failed assertion returns early).
class MeterWindow : public QWidget {
 public:
  explicit MeterWindow(CNarration& narration) : m_narration(narration) { narration.CreateMeters(this); }
  ~MeterWindow() override { m_narration.CloseRecorder(); }

 private:
  CNarration& m_narration;
};

class NarrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZtTestApp();
    folder = TestFolder("narration");
    host.audioFolder = folder.toStdString();
  }
  void CountDown() {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(narration.OnTimer(IDT_REC_COUNTDOWN));
  }
  QString folder;
  FakeNarrationHost host;
  CNarration narration{host, host};
};

}  // namespace

TEST(NarrationFile, TakesTheFirstFreeNumber) {
  struct Case {
    std::vector<int> present;
    int expected;
  } cases[] = {{{}, 0}, {{0, 1}, 2}, {{0, 2}, 1}, {{1}, 0}};
  for (const Case& c : cases) {
    // A folder name that is no valid UTF-8 text is kept as it is.
    for (const std::string& leaf : {std::string("plain"), std::string("\xff\xfe-sound")}) {
      const std::string dir = TestFolder("wavcap").toStdString() + "/" + leaf + std::to_string(&c - cases);
      ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
      for (int n : c.present) ASSERT_TRUE(std::ofstream(dir + "/wavCap" + std::to_string(n) + ".wav"));
      EXPECT_EQ(CNarration::NextRecordFile(dir), dir + "/wavCap" + std::to_string(c.expected) + ".wav");
    }
  }
}

TEST(NarrationFormat, IndexPicksRateAndLayout) {
  struct Case {
    int index;
    DWORD rate;
    WORD bits, channels;
  } cases[] = {{0, 48000, 8, 1}, {5, 44100, 16, 1}, {11, 22050, 16, 2}, {14, 11025, 8, 2}, {19, 8000, 16, 2}};
  for (const Case& c : cases) {
    WAVEFORMATEX f{};
    GetAudioFormat(c.index, &f);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nSamplesPerSec, c.rate) << c.index;
    EXPECT_EQ(f.wBitsPerSample, c.bits) << c.index;
    EXPECT_EQ(f.nChannels, c.channels) << c.index;
    EXPECT_EQ(f.nBlockAlign, c.bits / 8 * c.channels);
    EXPECT_EQ(f.nAvgBytesPerSec, c.rate * c.bits / 8 * c.channels);
  }
  WAVEFORMATEX f{};
  f.nSamplesPerSec = 12345;
  GetAudioFormat(21, &f);  // no rate of its own
  EXPECT_EQ(f.nSamplesPerSec, 12345u);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.nChannels, 1);
}

TEST(LevelMeterSpectrum, SinePeaksInItsBinAndLoudInputHoldsAtFullScale) {
  const auto quiet = Sine(1000, 40);
  double values[kSpectrumValues];
  SpectrumValues(quiet.data(), values);
  // |X_40| = 1000 * 512 / 2, over 512: 500, held at 255.
  EXPECT_EQ(values[0], 0.0);
  EXPECT_EQ(values[40], 255.0);
  const auto soft = Sine(301, 17);  // 150.5
  SpectrumValues(soft.data(), values);
  EXPECT_EQ(values[17], 150.0);
  for (int k = 1; k < kSpectrumValues; ++k) {
    if (k != 17) {
      EXPECT_LE(values[k], 1.0) << k;
    }
  }
  // A full-scale sine does not wrap round to a small value.
  const auto loud = Sine(32767, 17);
  SpectrumValues(loud.data(), values);
  EXPECT_EQ(values[17], 255.0);
}

TEST(LevelMeterSpectrum, InverseUndoesTheTransform) {
  std::vector<double> re(64), im(64), fr(64), fi(64), br(64), bi(64);
  for (int i = 0; i < 64; ++i) {
    re[i] = std::sin(i * 0.3) + (i % 7);
    im[i] = std::cos(i * 1.1);
  }
  FFT(64, false, re.data(), im.data(), fr.data(), fi.data());
  // Bin 0 is the sum of the input.
  double sum = 0;
  for (double v : re) sum += v;
  EXPECT_NEAR(fr[0], sum, 1e-9);
  FFT(64, true, fr.data(), fi.data(), br.data(), bi.data());
  for (int i = 0; i < 64; ++i) {
    EXPECT_NEAR(br[i], re[i], 1e-9);
    EXPECT_NEAR(bi[i], im[i], 1e-9);
  }
  std::vector<double> out(6, -1.0);
  FFT(6, false, re.data(), nullptr, out.data(), out.data());  // not a power of two
  EXPECT_EQ(out, std::vector<double>(6, -1.0));
}

TEST(LevelMeterWindow, BarFollowsTheLoudestOddValueAndUpdatesFromAnyThread) {
  ZtTestApp();
  CLevelMeterWnd meter;
  meter.resize(102, 8);
  EXPECT_EQ(meter.BarEnd(), 0);
  meter.SetRange(0, 256);
  std::vector<double> v(256, 0.0);
  v[3] = 128;
  v[4] = 250;  // even positions do not count
  meter.SetValues(256, v.data());
  EXPECT_EQ(meter.BarEnd(), 51);  // 102 / 256 * 128
  // Without the picture: a green bar up to the level on black.
  QImage img = Grab(&meter);
  EXPECT_EQ(img.pixelColor(20, 4), QColor(0, 255, 0));
  EXPECT_EQ(img.pixelColor(70, 4), QColor(0, 0, 0));

  ASSERT_TRUE(meter.LoadBackground(IDB_LEVEL_METER));
  img = Grab(&meter);
  EXPECT_GT(img.pixelColor(10, 4).blue(), 200);  // the ramp starts blue
  EXPECT_EQ(img.pixelColor(70, 4), QColor(0, 0, 0));

  // Updates from another thread, with changing counts, while this one paints.
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    std::vector<double> a(256, 100.0), b(10, 200.0);
    for (int i = 0; i < 2000; ++i) meter.SetValues(i % 2 ? 256 : 10, i % 2 ? a.data() : b.data());
    done = true;
  });
  while (!done) Grab(&meter);
  feeder.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(meter.BarEnd(), static_cast<int>(102.0 / 256 * 100));
}

TEST_F(NarrationTest, RefusedRecTurnsTheMonitorBackOn) {
  host.selected = false;
  narration.OnRec();
  EXPECT_EQ(host.messages, std::vector<UINT>{1203});
  EXPECT_EQ(narration.RecordState(), 0);
  EXPECT_TRUE(host.timers.empty());
  ASSERT_TRUE(narration.HasRecorder());
  // The monitor feeds the meters again.
  MeterWindow window(narration);
  narration.CloseRecorder();
  narration.OpenAudioMonitor();
  // Each meter shows its first level in its own time: both are waited for.
  for (int i = 0; i < 100 && (narration.Meter(0)->BarEnd() == 0 || narration.Meter(1)->BarEnd() == 0); ++i) Wait(10);
  EXPECT_GT(narration.Meter(0)->BarEnd(), 0);
  EXPECT_GT(narration.Meter(1)->BarEnd(), 0);

  // Audio at the frame already, and No: nothing is recorded.
  host.selected = true;
  host.audioAt = 2.0;
  host.answer = IDNO;
  narration.OnRec();
  EXPECT_EQ(host.messages.back(), 1204u);
  EXPECT_EQ(narration.RecordState(), 0);
  EXPECT_TRUE(narration.HasRecorder());
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST_F(NarrationTest, CountdownThenRecordingOfTheToneBecomesAClip) {
  host.audioAt = 2.0;
  host.answer = IDYES;  // overwrite the audio at the frame
  narration.OnRec();
  EXPECT_EQ(narration.RecordState(), 1);
  EXPECT_EQ(host.timers[IDT_REC_COUNTDOWN], 1000u);
  EXPECT_EQ(narration.Countdown(), 3);
  EXPECT_FALSE(host.enabled[IDC_NARRATION_REC]);
  EXPECT_FALSE(host.enabled[IDC_NARRATION_STOP]);
  std::vector<int> shown;
  QElapsedTimer before;  // started before the recording's stopwatch
  before.start();
  for (int i = 0; i < 3; ++i) {
    shown.push_back(narration.Countdown());
    narration.OnTimer(IDT_REC_COUNTDOWN);
  }
  QElapsedTimer after;  // started after it
  after.start();
  EXPECT_EQ(shown, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(narration.RecordState(), 2);
  EXPECT_TRUE(host.timers.empty());
  EXPECT_TRUE(host.enabled[IDC_NARRATION_STOP]);
  const std::vector<std::string> started{"FrameMode", "Seek", "Disable", "MuteClips", "Play", "Disable"};
  EXPECT_EQ(host.calls, started);

  Wait(1300);
  const qint64 least = after.elapsed();
  narration.OnStop();
  const qint64 most = before.elapsed();
  EXPECT_EQ(narration.RecordState(), 0);
  // Whole seconds recorded: one, or more only where a loaded machine held the
  // test past two seconds.
  const QString time = narration.RecordTime();
  ASSERT_TRUE(time.startsWith("00:00:")) << time.toStdString();
  const int seconds = time.mid(6).toInt();
  EXPECT_TRUE(seconds >= least / 1000 && seconds <= most / 1000)
      << time.toStdString() << " after " << least << " to " << most << " ms";
  ASSERT_EQ(host.added.size(), 1u);
  EXPECT_EQ(host.added[0].path, folder.toStdString() + "/wavCap0.wav");
  EXPECT_EQ(host.added[0].start, 0.0);
  EXPECT_EQ(host.added[0].end, 0.0);
  EXPECT_EQ(host.calls.back(), "Enable");
  EXPECT_TRUE(narration.HasRecorder());  // the monitor again

  // The file holds the test microphone's tone from its first sample.
  QFile f(QString::fromStdString(host.added[0].path));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray wav = f.readAll();
  ASSERT_GT(wav.size(), 44 + 88200);  // more than a second
  const auto* s = reinterpret_cast<const std::int16_t*>(wav.constData() + 44);
  const int frames = (wav.size() - 44) / 4;
  int mismatches = 0;
  for (int i = 0; i < frames; ++i) {
    const long left = std::lround(400 * std::sin(2 * M_PI * 440 * (i % 22050) / 22050.0));
    const long right = std::lround(400 * std::sin(2 * M_PI * 660 * (i % 22050) / 22050.0));
    if (s[2 * i] != left || s[2 * i + 1] != right) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
  const auto le32 = [&](int at) {
    return static_cast<int>(static_cast<std::uint8_t>(wav[at]) | static_cast<std::uint8_t>(wav[at + 1]) << 8 |
                            static_cast<std::uint8_t>(wav[at + 2]) << 16 |
                            static_cast<std::uint8_t>(wav[at + 3]) << 24);
  };
  EXPECT_EQ(le32(40), wav.size() - 44);
}

TEST_F(NarrationTest, StopInTheFirstSecondAddsNothing) {
  MeterWindow window(narration);
  narration.OnRec();
  QElapsedTimer since;  // started before the recording's stopwatch
  since.start();
  CountDown();
  // The first recorded sound has reached the meters (and the file).
  ASSERT_TRUE(QTest::qWaitFor([&] { return narration.Meter(0)->BarEnd() > 0; }, 5000))
      << "no recorded sound reached the level meter";
  narration.OnStop();
  if (since.elapsed() >= 1000) GTEST_SKIP() << "a loaded machine held the test past the first second";
  EXPECT_EQ(narration.RecordTime(), "00:00:00");
  EXPECT_TRUE(host.added.empty());
  EXPECT_GT(QFileInfo(folder + "/wavCap0.wav").size(), 44);  // the file stays, with the sound
  EXPECT_EQ(narration.RecordState(), 0);
}

TEST_F(NarrationTest, NarrationFileThatCannotBeMadeIsReportedOnTheUserInterfaceThread) {
  host.audioFolder = folder.toStdString() + "/missing";
  narration.OnRec();
  CountDown();
  for (int i = 0; i < 200 && host.messages.empty(); ++i) Wait(10);
  EXPECT_EQ(host.messages, std::vector<UINT>{1144});
  EXPECT_TRUE(host.messageOnUiThread);
  narration.CloseRecorder();
}

TEST_F(NarrationTest, RecordControlsFollowTheStateAndTheSelection) {
  host.selected = false;
  narration.UpdateRecordControls();
  EXPECT_EQ(host.controlText[IDC_NARRATION_FRAME], "Select a Frame");
  EXPECT_FALSE(host.enabled[IDC_DEL_AUDIO]);
  host.selected = true;
  host.audioAt = 2.0;
  narration.UpdateRecordControls();
  EXPECT_EQ(host.controlText[IDC_NARRATION_FRAME], "Frame No. 3");
  EXPECT_TRUE(host.enabled[IDC_DEL_AUDIO]);
  EXPECT_TRUE(host.enabled[IDC_NARRATION_REC]);
  EXPECT_TRUE(host.enabled[IDC_NARRATION_SETUP]);
  EXPECT_FALSE(host.enabled[IDC_NARRATION_STOP]);
  host.audioAt = -1;
  host.audioSelected = true;  // an audio clip, not a frame, is selected
  narration.UpdateRecordControls();
  EXPECT_TRUE(host.enabled[IDC_DEL_AUDIO]);
}

TEST_F(NarrationTest, SoundSetupStartsTheMixerWithoutAShellOrSaysThereIsNone) {
  QStringList started;
  auto previous = ZtSetProcessStarter([&](const QString& program, const QStringList& args, const QString&) {
    started << program << args;
    return true;
  });
  const QByteArray savedPath = qgetenv("PATH");
  const QString bin = TestFolder("mixer-bin");
  {
    QFile f(bin + "/gnome-control-center");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  }
  qputenv("PATH", bin.toLocal8Bit());
  narration.OnSoundSetup();
  EXPECT_EQ(started, (QStringList{bin + "/gnome-control-center", "sound"}));
  EXPECT_TRUE(host.texts.empty());
  qputenv("PATH", (bin + "/none").toLocal8Bit());
  narration.OnSoundSetup();
  EXPECT_EQ(host.texts.size(), 1u);
  qputenv("PATH", savedPath);
  ZtSetProcessStarter(previous);
}
