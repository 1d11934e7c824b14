/*
 * Checks how audio clips are cut to fit a storyboard, how samples are scaled by volume and fades,
 * and how the commands built on both change the engine's tracks. The first tests call plain
 * functions with tables of numbers. The others drive a CAudioClips that has one FakeStoryboard as
 * both of its hosts, then read the result from the fake's row, its messages and the engine. Frames
 * have to be laid before a clip is added, because the selected frame gives its start and the last
 * frame limits its end.
 */
#include <storyboard/AudioClipRules.h>
#include <storyboard/AudioClips.h>

#include "audio_clips_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <algorithm>
#include <cstring>
#include <map>

using namespace audio_clips_test;

namespace {

// Each test gets a new engine and an empty storyboard, since the fake is a member. It is declared
// before clips, which is built from it and destroyed first.
class AudioClipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZtTestApp();
    folder = QString::fromStdString(zt_test::ScratchRoot()) + "/audio-clips";
    QDir().mkpath(folder);
    // The map is global, so lengths set by an earlier test would otherwise still be found. Files
    // left on disk do no harm: without an entry they do not open.
    g_durations.clear();
  }
  // A sound file of the length on disk.
  QString Sound(const QString& name, double seconds) {
    g_durations[name.toStdString()] = seconds;
    const QString path = folder + "/" + name;
    // Opening for writing creates an empty file, which is enough because the length comes from the
    // map.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return path;
  }
  // Adds a file at a frame as the Add Audio command does.
  BOOL AddAt(int frame, const QString& path) {
    // Frames last 0.2 s, so frame 25 means a start at 5.0 s.
    sb.selectedFrame = frame;
    return clips.AddAudioToFrame(path, 0, 0);
  }
  QString folder;
  FakeStoryboard sb;
  CAudioClips clips{sb, sb};
};

}  // namespace

TEST(AudioClipRules, LengthsFramesAndFades) {
  // The expected length is the smallest of the file's length, the gap to the nearest later start
  // and the gap to lastEnd. In the first row that is min(10, 5 - 2, 20 - 2) = 3. The second row
  // shows that the other starts need no order and that one before the anchor does not count.
  struct Anchored {
    double anchor, file;
    std::vector<double> others;
    double lastEnd, expected;
  } anchored[] = {
      {2.0, 10.0, {5.0}, 20.0, 3.0},       // up to the next clip
      {2.0, 10.0, {8.0, 5.0, 0.0}, 20.0, 3.0},
      {2.0, 4.0, {}, 20.0, 4.0},           // the file ends first
      {19.8, 10.0, {}, 20.0, 0.2},         // at the last frame
  };
  for (const auto& c : anchored)
    EXPECT_NEAR(AnchoredClipLength(c.anchor, c.file, c.others, c.lastEnd), c.expected, 1e-9) << c.anchor;
  EXPECT_EQ(MusicClipLength(60.0, 20.0), 20.0);
  EXPECT_EQ(MusicClipLength(12.0, 20.0), 12.0);
  // The fade is not a fixed share of the length: 20 s gives 4 s, a fifth, while 12 s gives 3 s, a
  // quarter.
  EXPECT_EQ(MusicFadeLength(true, 20.0), 4.0);
  EXPECT_EQ(MusicFadeLength(true, 12.0), 3.0);
  EXPECT_EQ(MusicFadeLength(false, 12.0), 0.0);
  // Start and end times are multiplied by the frame rate: 2.0 * 5 = 10 and (2.0 + 3.0) * 5 = 25,
  // the end being exclusive.
  EXPECT_EQ(AudioClipFrames(2.0, 3.0, 5), (ZtFrameRange{10, 25}));
  EXPECT_EQ(AudioClipFrames(2.0, 0.05, 5), (ZtFrameRange{10, 11}));  // never empty
  // Case does not matter, but the extension has to be the last one and needs its dot.
  for (const char* name : {"a.WAV", "b.mp3", "c.Mp2", "d.mpa", "e.wma"}) EXPECT_TRUE(IsAudioFileName(name));
  for (const char* name : {"a.ogg", "wav", "a.wav.txt"}) EXPECT_FALSE(IsAudioFileName(name));
}

// A dragged clip moves; the others are at most cut where it now starts.
TEST(AudioClipRules, DraggedClipMovesAndOnlyCutsTheClipPlayingIntoIt) {
  using Row = std::vector<ZtAudioSpan>;
  // The row is changed in place and keeps its order even when the times no longer ascend, so moved
  // stays the index of the dragged clip. In "earlier, over a clip between" the 8 s clip goes to 1:
  // the clip from 0 to 2 is cut to end at 1, and the moved one ends at 2, where the next clip
  // starts.
  struct Case {
    const char* name;
    Row row;
    size_t moved;
    double to;
    bool taken;
    Row expected;
  } cases[] = {
      {"later, into a clip that started before",
       {{0, 11.5}, {2, 4}}, 1, 3, true, {{0, 3}, {3, 5}}},
      {"later, up to the next clip",
       {{0, 2}, {2, 4}, {4, 12}}, 1, 3, true, {{0, 2}, {3, 4}, {4, 12}}},
      {"earlier, over a clip between",
       {{0, 2}, {2, 4}, {4, 12}}, 2, 1, true, {{0, 1}, {2, 4}, {1, 2}}},
      {"first clip to the end of the storyboard",
       {{0, 3}, {4, 5}}, 0, 10, true, {{10, 12}, {4, 5}}},
      {"to the frame where the clip before ends",
       {{0, 2}, {4, 5}}, 1, 2, true, {{0, 2}, {2, 3}}},
      {"earlier, in front of every clip",
       {{1, 3}, {5, 9}}, 1, 0, true, {{1, 3}, {0, 1}}},
      {"onto its own start", {{0, 2}, {2, 4}}, 1, 2, true, {{0, 2}, {2, 4}}},
      {"onto a frame that has a clip", {{0, 2}, {2, 4}}, 1, 0, false, {{0, 2}, {2, 4}}},
      {"at the storyboard's end", {{0, 2}}, 0, 12, false, {{0, 2}}},
  };
  for (Case& c : cases) {
    Row row = c.row;
    // The storyboard ends at 12, so the 3 s clip dragged to 10 keeps only 2 s. A refused drag must
    // leave the row as it was, which the loop below checks too.
    EXPECT_EQ(DragAudioClip(row, c.moved, c.to, 12.0), c.taken) << c.name;
    ASSERT_EQ(row.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < row.size(); ++i) {
      EXPECT_NEAR(row[i].start, c.expected[i].start, 1e-9) << c.name << " clip " << i;
      EXPECT_NEAR(row[i].end, c.expected[i].end, 1e-9) << c.name << " clip " << i;
    }
  }
}

TEST(AudioFadeConversion, GainVolumeAndLimits) {
  const std::int16_t in[] = {0, 1000, -1000, 20000, -20000, 32767, -32768};
  // The callback takes its size in bytes: 7 samples of 2 bytes make 14.
  const int n = sizeof in;
  // Positions are seconds into a clip of 10 s. At 0.5 s of a 2 s fade-in the gain is 0.25, so
  // 32767 becomes 8191.75 and is cut to 8191. At 9.5 s the fade-out gives 0.25 as well, which a
  // volume of 2 raises to 0.5. Amplified samples stop at 32767 and -32767, but at a gain of 1 a
  // sample of -32768 passes unchanged.
  struct Case {
    double fadeIn, fadeOut, volume, position;
    std::vector<std::int16_t> expected;
  } cases[] = {
      {0, 0, 1.0, 5.0, {0, 1000, -1000, 20000, -20000, 32767, -32768}},  // unchanged, -32768 too
      {0, 0, 3.0, 5.0, {0, 3000, -3000, 32767, -32767, 32767, -32767}},
      {2, 2, 1.0, 0.5, {0, 250, -250, 5000, -5000, 8191, -8192}},         // a quarter into the fade-in
      {2, 2, 2.0, 9.5, {0, 500, -500, 10000, -10000, 16383, -16384}},     // half a second before the end
      {0, 0, 0.5, 5.0, {0, 500, -500, 10000, -10000, 16383, -16384}},
  };
  for (const auto& c : cases) {
    CAudioFade fade(c.fadeIn, c.fadeOut, c.volume);
    int out = 0;
    // The same input array serves each case, so a conversion that wrote into it would spoil the
    // cases after it.
    auto* result = static_cast<std::int16_t*>(
        AudioFadeConvertCallback(&fade, const_cast<std::int16_t*>(in), n, &out, c.position, 10.0));
    ASSERT_EQ(out, n);
    EXPECT_EQ(std::vector<std::int16_t>(result, result + 7), c.expected) << c.volume << " " << c.position;
  }
}

// The same fade object converts 32 bytes and then 9216, so space sized for the first block would
// not hold the second.
TEST(AudioFadeConversion, LargerBlockAfterASmallOneIsConvertedWhole) {
  CAudioFade fade(0, 0, 2.0);
  std::vector<std::int16_t> small(16, 100), large(4608, 100);
  int out = 0;
  AudioFadeConvertCallback(&fade, small.data(), 32, &out, 1.0, 10.0);
  auto* result = static_cast<std::int16_t*>(
      AudioFadeConvertCallback(&fade, large.data(), static_cast<int>(large.size() * 2), &out, 1.2, 10.0));
  EXPECT_EQ(out, static_cast<int>(large.size() * 2));
  EXPECT_TRUE(std::all_of(result, result + large.size(), [](std::int16_t v) { return v == 200; }));
}

TEST_F(AudioClipsTest, ClipsAreAnchoredAtFramesAndNeverOverlap) {
  sb.Frames(100);  // 20 s
  const QString ten = Sound("ten.wav", 10.0);
  // A clip at 5.0 s, then a 10 s file at 2.0 s gets 3.0 s.
  ASSERT_TRUE(AddAt(25, Sound("later.wav", 4.0)));
  ASSERT_TRUE(AddAt(10, ten));
  ASSERT_EQ(sb.row.size(), 2u);
  // The row is sorted by start, so the clip added second comes first.
  ZtHandle added = sb.row[0].clip;
  EXPECT_EQ(ZteeGetStartTime(added), 2.0);
  EXPECT_EQ(ZteeGetEndTime(added), 5.0);
  EXPECT_EQ(ZteeGetInPoint(added), 0.0);
  EXPECT_EQ(sb.row[0].first, 10);
  EXPECT_EQ(sb.row[0].end, 25);
  EXPECT_EQ(sb.row[0].name, ten);

  // A clip at the same start replaces the one there, whose engine clip goes.
  ASSERT_TRUE(AddAt(10, Sound("other.wav", 1.0)));
  ASSERT_EQ(sb.row.size(), 2u);
  // Two engine clips, not three: replacing must delete the old clip and not just its row entry.
  // The new one keeps its own length of 1 s and ends at 3.0, though there is room up to 5.0.
  EXPECT_EQ(ZteeGetClipCount(sb.tracks[3]), 2);
  EXPECT_EQ(ZteeGetEndTime(sb.row[0].clip), 3.0);

  // At the last frame: only until the end of the storyboard.
  ASSERT_TRUE(AddAt(99, ten));
  // Frame 99 starts at 19.8 s, which leaves 0.2 s of the 10 s file. The product 99 * 0.2 is not
  // exact in binary, hence the tolerance.
  EXPECT_NEAR(ZteeGetEndTime(sb.row.back().clip) - ZteeGetStartTime(sb.row.back().clip), 0.2, 1e-9);
}

TEST_F(AudioClipsTest, NewClipCutsTheOnePlayingIntoIt) {
  sb.Frames(100);
  ASSERT_TRUE(AddAt(0, Sound("eight.wav", 8.0)));
  // The handle is used again after the second add, so the earlier clip has to be shortened in
  // place and not made anew.
  ZtHandle first = sb.row[0].clip;
  ASSERT_TRUE(AddAt(10, Sound("ten.wav", 10.0)));
  EXPECT_EQ(ZteeGetStartTime(first), 0.0);
  EXPECT_EQ(ZteeGetEndTime(first), 2.0);
  EXPECT_EQ(sb.Find(first)->end, 10);
  EXPECT_EQ(ZteeGetEndTime(sb.row[1].clip), 12.0);  // the whole file fits
}

TEST_F(AudioClipsTest, FilesThatCannotBeAddedSayWhy) {
  sb.Frames(10);
  EXPECT_FALSE(clips.AddAudioToFrame(Sound("x.wav", 1.0), 0, 0));  // nothing selected
  EXPECT_EQ(sb.messages, std::vector<QString>{"1133"});
  sb.messages.clear();
  EXPECT_FALSE(AddAt(0, folder + "/missing.wav"));
  EXPECT_EQ(sb.messages, std::vector<QString>{"1132"});
  sb.messages.clear();
  EXPECT_FALSE(AddAt(0, folder + "/song.ogg"));
  // A wrong extension gives two messages, the reason with the path and then the general 1132; a
  // file that does not open gives only the latter.
  EXPECT_EQ(sb.messages, (std::vector<QString>{folder + "/song.ogg\nThis file format is not valid!", "1132"}));
  EXPECT_TRUE(sb.row.empty());
  EXPECT_EQ(ZteeGetClipCount(sb.tracks[3]), 0);
}

TEST_F(AudioClipsTest, SelectedAudioClipsAreDeletedTogetherAndCanBeMuted) {
  sb.Frames(50);
  // These start at 0, 2 and 4 s and last 1 s, so none cuts another.
  for (int frame : {0, 10, 20}) ASSERT_TRUE(AddAt(frame, Sound("s.wav", 1.0)));
  clips.EnableAudioClips(FALSE);
  for (const auto& o : sb.row) EXPECT_FALSE(static_cast<ZtClip*>(o.clip)->m_bEnabled);
  clips.EnableAudioClips(TRUE);
  for (const auto& o : sb.row) EXPECT_TRUE(static_cast<ZtClip*>(o.clip)->m_bEnabled);

  sb.selectedFrame = -1;
  // Handles, not row positions, are selected, because positions shift as soon as the first clip is
  // deleted. The clip at 2.0 s is left.
  sb.selectedAudio = {sb.row[0].clip, sb.row[2].clip};
  clips.OnDeleteAudio();
  ASSERT_EQ(sb.row.size(), 1u);
  EXPECT_EQ(ZteeGetStartTime(sb.row[0].clip), 2.0);
  EXPECT_EQ(ZteeGetClipCount(sb.tracks[3]), 1);
  // A selected frame deletes the clip that starts at it.
  sb.selectedFrame = 10;
  // The fake reports audio as selected as long as selectedAudio holds anything, so the frame
  // counts only if the first deletion cleared the selection.
  clips.OnDeleteAudio();
  EXPECT_TRUE(sb.row.empty());
}

TEST_F(AudioClipsTest, BackgroundMusicFitsTheMovieWithItsFades) {
  sb.Frames(100);  // 20 s
  sb.SetFades(true);
  struct Case {
    const char* name;
    double seconds, length, fade;
  } cases[] = {{"sixty.mp3", 60.0, 20.0, 4.0}, {"twelve.mp3", 12.0, 12.0, 3.0}};
  for (const auto& c : cases) {
    // The file is created when the command asks for it. The lambda refers to c, so it may run only
    // within this pass of the loop.
    clips.SetFileChooser([&](QWidget*, const QString&, const QString&) { return Sound(c.name, c.seconds); });
    clips.OnBackgroundMusicOpen();
    // Still one clip in the second pass: new music replaces the old.
    ASSERT_EQ(ZteeGetClipCount(sb.tracks[4]), 1) << c.name;
    ZtHandle music = clips.MusicClip();
    EXPECT_EQ(ZteeGetStartTime(music), 0.0);
    EXPECT_EQ(ZteeGetEndTime(music), c.length);
    auto* fade = dynamic_cast<CAudioFade*>(ZteeGetClipConverterData(music));
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->m_dFadeIn, c.fade);
    EXPECT_EQ(fade->m_dFadeOut, c.fade);
    // The control shows the bare file name, while the member below keeps the full path.
    EXPECT_EQ(sb.texts[IDC_BG_MUSIC_NAME], c.name);
    EXPECT_EQ(clips.m_strBackgroundMusic, folder + "/" + c.name);
  }
  // Volume and fades off: a new fade object with no fades at 250 %.
  sb.SetFades(false);
  clips.SetVolumeDialog([](QWidget*, int* percent) {
    *percent = 250;
    return true;
  });
  clips.OnBackgroundMusicVolume();
  // Fetched anew, since the volume command puts another object in place of the one read in the
  // loop.
  auto* fade = dynamic_cast<CAudioFade*>(ZteeGetClipConverterData(clips.MusicClip()));
  EXPECT_EQ(fade->m_dFadeIn, 0.0);
  EXPECT_EQ(fade->m_dVolume, 2.5);

  clips.OnBackgroundMusicClear();
  EXPECT_EQ(clips.MusicClip(), nullptr);
  EXPECT_EQ(clips.m_strBackgroundMusic, "None");
  EXPECT_EQ(sb.texts[IDC_BG_MUSIC_NAME], "None");
}

TEST_F(AudioClipsTest, MusicThatFailsToLoadLeavesTheMusicAsItWas) {
  sb.Frames(100);
  clips.SetFileChooser([&](QWidget*, const QString&, const QString&) { return Sound("good.mp3", 30.0); });
  clips.OnBackgroundMusicOpen();
  ZtHandle music = clips.MusicClip();
  ASSERT_NE(music, nullptr);
  // This name has no length in the map, so opening it fails.
  clips.SetFileChooser([&](QWidget*, const QString&, const QString&) { return folder + "/gone.mp3"; });
  clips.OnBackgroundMusicOpen();
  EXPECT_EQ(sb.messages.back(), "1132");
  // The same handle shows that the old clip was not removed and loaded again.
  EXPECT_EQ(clips.MusicClip(), music);
  EXPECT_EQ(clips.m_strBackgroundMusic, folder + "/good.mp3");
  EXPECT_EQ(sb.texts[IDC_BG_MUSIC_NAME], "good.mp3");
}
