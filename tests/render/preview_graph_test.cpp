// The storyboard played in the preview player through the editing target's
// preview graph: the pictures shown are the frames', the clocked graph takes
// the movie's time and its sound goes out through ALSA.
#include <engine/ZtFlat.h>
#include <render/ZtDShowEditTarget.h>
#include <storyboard/Playback.h>
#include <storyboard/PlayerWnd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <cstdlib>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

#include "../platform/audio/support/alsa_test_config.h"
#include "../storyboard/storyboard_fixture.h"

namespace {

struct Links : IPlaybackLinks {
  std::map<int, bool> shown;
  void OnFrameMode() override {}
  bool CameraMode() override { return false; }
  bool Recording() override { return false; }
  bool StopRecordAtEnd() override { return true; }
  void StopRecording() override {}
  void GetLiveFrameSize(int* w, int* h) override { *w = 320, *h = 240; }
  void ShowControl(int id, bool show) override { shown[id] = show; }
  void FocusTimeline() override {}
};

class PreviewTest : public StoryboardTest {
 protected:
  void SetUp() override {
    AlsaTestConfig::UseTestDevices(false);
    alsa = std::make_unique<AlsaTestConfig>(TestFolder("preview-alsa"));
    ZtInstallRenderTargets();
    StoryboardTest::SetUp();
    sb->m_bCameraMode = false;
    window.resize(640, 480);
    window.show();
    playback = std::make_unique<CPlayback>(host, *sb, links);
    player = playback->CreatePlayer(&window);
    player->setGeometry(0, 0, 640, 480);
    player->show();
  }
  void TearDown() override {
    playback->StopPlayer();
    playback.reset();
    StoryboardTest::TearDown();
  }
  // Pumps until the player leaves the running state; false on time-out.
  bool WaitUntilStopped(int ms) {
    QElapsedTimer t;
    t.start();
    while (player->GetState() == 2 && t.elapsed() < ms) QTest::qWait(5);
    return player->GetState() != 2;
  }
  static QRgb Centre(const QImage& image) { return image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF; }

  std::unique_ptr<AlsaTestConfig> alsa;
  Links links;
  QWidget window;
  std::unique_ptr<CPlayback> playback;
  CPlayerWnd* player = nullptr;
};

}  // namespace

TEST_F(PreviewTest, ShowsEachFramesPictureAndStopsAtTheEnd) {
  ASSERT_TRUE(sb->InsertColorFrame(0x000000FF, 0, 0.6, 3));  // red
  ASSERT_TRUE(sb->InsertColorFrame(0x00FF0000, 1, 0.6, 3));  // blue
  playback->OnPlay();
  ASSERT_EQ(player->GetState(), 2);
  EXPECT_FALSE(links.shown[20167]);  // Pause shows while it plays
  EXPECT_TRUE(links.shown[20191]);
  EXPECT_FALSE(player->AudioOnly());
  EXPECT_EQ(player->VideoRect(), QRect(0, 0, 640, 480));  // 320 x 240 fills the window
  QTest::qWait(300);
  ASSERT_FALSE(player->CurrentPicture().isNull());
  EXPECT_EQ(player->CurrentPicture().size(), QSize(320, 240));
  EXPECT_EQ(Centre(player->CurrentPicture()), 0xFF0000u);
  QTest::qWait(50);
  const QImage shown = Grab(player);
  EXPECT_EQ(Centre(shown), 0xFF0000u);
  EXPECT_EQ(shown.pixel(5, 5) & 0xFFFFFF, 0xFF0000u);  // scaled over the whole window
  QDir().mkpath(ZT_SCREENSHOT_DIR);
  shown.save(QString(ZT_SCREENSHOT_DIR) + "/player_playing.png");
  QTest::qWait(600);
  EXPECT_EQ(Centre(player->CurrentPicture()), 0x0000FFu);
  ASSERT_TRUE(WaitUntilStopped(3000));
  // The end pauses the graph; the transport goes back to the first frame.
  EXPECT_EQ(player->GetState(), 1);
  EXPECT_TRUE(links.shown[20167]);
  EXPECT_NEAR(player->GetPosition(), 0.0, 0.01);
  QTest::qWait(100);
  EXPECT_EQ(Centre(player->CurrentPicture()), 0xFF0000u);  // the first frame again
  // Next and Last step between the frames' starts on the paused graph.
  playback->OnNext();
  EXPECT_NEAR(player->GetPosition(), 0.6, 0.01);
  QTest::qWait(100);
  EXPECT_EQ(Centre(player->CurrentPicture()), 0x0000FFu);
  playback->OnPrev();
  EXPECT_NEAR(player->GetPosition(), 0.0, 0.01);
}

// A clip of a movie file shows its own pictures: a red second, then a
// blue one, after a green storyboard frame.
TEST_F(PreviewTest, AMovieClipShowsItsPictures) {
  const std::string movie = zt_test::MakeWithFfmpeg(
      dir + "/clip.avi", zt_test::Words("-f lavfi -i color=c=red:size=320x240:rate=25:duration=1 -f lavfi -i "
                                        "color=c=blue:size=320x240:rate=25:duration=1 -filter_complex "
                                        "[0:v][1:v]concat=n=2:v=1 -c:v mjpeg -pix_fmt yuvj420p"));
  ASSERT_FALSE(movie.empty());
  ASSERT_TRUE(sb->InsertColorFrame(0x0000FF00, 0, 0.6, 3));  // green
  ZtHandle file = ZteeOpenFile(movie.c_str(), nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(ZteeAddClip(sb->Target(), file, 0.0, 2.0, 0.6), nullptr);
  // Red, green and blue within a few steps of MJPEG's rounding.
  auto near = [](QRgb got, QRgb want) {
    return std::abs(qRed(got) - qRed(want)) < 24 && std::abs(qGreen(got) - qGreen(want)) < 24 &&
           std::abs(qBlue(got) - qBlue(want)) < 24;
  };
  // Each colour in turn, as the player shows it.
  auto shows = [&](QRgb want) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 4000) {
      const QImage picture = player->CurrentPicture();
      if (!picture.isNull() && near(Centre(picture), want)) return true;
      QTest::qWait(5);
    }
    return false;
  };
  playback->OnPlay();
  ASSERT_EQ(player->GetState(), 2);
  EXPECT_TRUE(shows(0x00FF00));
  EXPECT_TRUE(shows(0xFF0000));
  QTest::qWait(50);
  QDir().mkpath(ZT_SCREENSHOT_DIR);
  Grab(player).save(QString(ZT_SCREENSHOT_DIR) + "/player_movie_clip.png");
  EXPECT_TRUE(shows(0x0000FF));
  ASSERT_TRUE(WaitUntilStopped(5000));
}

TEST_F(PreviewTest, SeeksInQuickSuccessionAllReturn) {
  // Each seek restarts the editors' streams; one that comes while a stream
  // is just starting must not wait on the seek before it.
  ASSERT_TRUE(sb->InsertColorFrame(0x000000FF, 0, 0.6, 3));
  ASSERT_TRUE(sb->InsertColorFrame(0x00FF0000, 1, 0.6, 3));
  playback->OnPlay();
  ASSERT_TRUE(WaitUntilStopped(3000));
  for (int i = 0; i < 40; ++i) {
    playback->OnNext();
    playback->OnPrev();
  }
  EXPECT_NEAR(player->GetPosition(), 0.0, 0.01);
  QTest::qWait(100);
  EXPECT_EQ(Centre(player->CurrentPicture()), 0xFF0000u);
}

TEST_F(PreviewTest, TenSecondMovieWithSoundPlaysInTenSeconds) {
  const int rate = 44100;
  const std::string music = zt_test::MakeWithFfmpeg(
      dir + "/music.wav", zt_test::Words("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=10 -ac 2 "
                                         "-c:a pcm_s16le -f wav"));
  ASSERT_FALSE(music.empty());
  ASSERT_TRUE(sb->InsertColorFrame(0x0000FF00, 0, 10.0, 50));
  ASSERT_TRUE(sb->SetBackgroundMusic(music, 0.0, 0.0));
  alsa->ClearOutput();
  QElapsedTimer t;
  t.start();
  playback->OnPlay();
  ASSERT_EQ(player->GetState(), 2);
  ASSERT_TRUE(WaitUntilStopped(20000));
  const double seconds = t.elapsed() / 1000.0;
  EXPECT_NEAR(seconds, 10.0, 0.5);
  EXPECT_NEAR(player->GetDuration(), 10.0, 0.01);

  // The sound written is the music: 10 s of 16-bit stereo at its level.
  const std::vector<std::uint8_t> out = alsa->Output();
  const size_t frames = out.size() / 4;
  EXPECT_NEAR(static_cast<double>(frames) / rate, 10.0, 0.5);
  const std::vector<std::uint8_t> src = zt_test::ReadBytes(music);
  ASSERT_GT(src.size(), 44u);
  auto sample = [](const std::vector<std::uint8_t>& b, size_t offset, size_t i) {
    return static_cast<double>(static_cast<int16_t>(b[offset + 2 * i] | (b[offset + 2 * i + 1] << 8)));
  };
  // Level and shape over the middle second, aligned by the best lag.
  const size_t n = rate, from = 4 * static_cast<size_t>(rate);
  ASSERT_GT(frames, from + n + rate / 10);
  double best = 0.0, srcEnergy = 0.0, outEnergy = 0.0;
  for (size_t i = 0; i < n; ++i) srcEnergy += std::pow(sample(src, 44, 2 * (from + i)), 2);
  for (size_t i = 0; i < n; ++i) outEnergy += std::pow(sample(out, 0, 2 * (from + i)), 2);
  for (int lag = 0; lag < rate / 440; ++lag) {
    double dot = 0.0;
    for (size_t i = 0; i < n; ++i) dot += sample(src, 44, 2 * (from + i)) * sample(out, 0, 2 * (from + i + lag));
    best = std::max(best, dot / std::sqrt(srcEnergy * outEnergy + 1e-9));
  }
  EXPECT_NEAR(10 * std::log10(outEnergy / srcEnergy), 0.0, 0.5);  // the level in dB
  EXPECT_GT(best, 0.99);
}

TEST_F(PreviewTest, ASeekWhilePlayingGoesOnWithTheSoundFromThere) {
  // Music silent for 5 s, then a tone: played from 0 for half a second and
  // sent to 6 s, the preview goes on with the tone at once and ends 4 s later.
  const int rate = 44100;
  const std::string music = zt_test::MakeWithFfmpeg(
      dir + "/late_tone.wav",
      zt_test::Words("-f lavfi -i aevalsrc=if(lt(t\\,5)\\,0\\,0.5*sin(2*PI*440*t)):s=44100:d=10 -ac 2 "
                     "-c:a pcm_s16le -f wav"));
  ASSERT_FALSE(music.empty());
  ASSERT_TRUE(sb->InsertColorFrame(0x0000FF00, 0, 10.0, 50));
  ASSERT_TRUE(sb->SetBackgroundMusic(music, 0.0, 0.0));
  alsa->ClearOutput();
  playback->OnPlay();
  ASSERT_EQ(player->GetState(), 2);
  QTest::qWait(500);
  QElapsedTimer t;
  t.start();
  player->SetPosition(6.0);
  EXPECT_EQ(player->GetState(), 2);
  ASSERT_TRUE(WaitUntilStopped(10000));
  EXPECT_NEAR(t.elapsed() / 1000.0, 4.0, 0.5);

  // The device opens again when the graph runs on after the seek: what it
  // played from there is the tone, all 4 s of it from its first half
  // second on, at the file's level.
  const std::vector<std::uint8_t> out = alsa->Output();
  const std::vector<std::uint8_t> src = zt_test::ReadBytes(music);
  ASSERT_GT(src.size(), 44u + 4u * 7 * rate);
  EXPECT_NEAR(static_cast<double>(out.size() / 4) / rate, 4.0, 0.25);
  auto rms = [&](const std::uint8_t* pcm, size_t count, double from, double to) {
    const size_t a = static_cast<size_t>(from * rate), b = std::min(count, static_cast<size_t>(to * rate));
    double sum = 0.0;
    for (size_t i = a; i < b; ++i)
      sum += std::pow(static_cast<double>(static_cast<int16_t>(pcm[4 * i] | (pcm[4 * i + 1] << 8))), 2);
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0.0;
  };
  const double tone = rms(src.data() + 44, (src.size() - 44) / 4, 6.0, 7.0);
  ASSERT_GT(tone, 1000.0);
  for (double s = 0.0; s + 0.5 <= 4.0; s += 0.5)
    EXPECT_NEAR(20 * std::log10(rms(out.data(), out.size() / 4, s, s + 0.5) / tone), 0.0, 0.5) << s;
}
