/*
 * Works out where audio clips start and end, in seconds and in frames, without touching the
 * engine; the audio commands apply the results to real clips.
 */
#include <storyboard/AudioClipRules.h>

#include <QFileInfo>

#include <algorithm>
#include <cmath>

ZtFrameRange AudioClipFrames(double start, double length, int frameRate) {
  ZtFrameRange r;
  r.first = static_cast<int>(start * frameRate + 0.5);
  r.end = static_cast<int>((start + length) * frameRate + 0.5);
  // A range covers at least one frame: start 2.0 and length 0.05 at 5 frames a second both round
  // to 10, so the end becomes 11.
  if (r.first == r.end) ++r.end;
  return r;
}

double AnchoredClipLength(double anchor, double fileDuration, const std::vector<double>& rowStarts,
                          double lastFrameEnd) {
  double until = lastFrameEnd;
  bool found = false;
  for (double s : rowStarts) {
    if (s > anchor && (!found || s < until)) {
      until = s;
      found = true;
    }
  }
  return std::min(until - anchor, fileDuration);
}

double MusicClipLength(double fileDuration, double lastFrameEnd) { return std::min(fileDuration, lastFrameEnd); }

double MusicFadeLength(bool fadesOn, double clipLength) {
  if (!fadesOn) return 0.0;
  // A quarter of a 10 second clip gives 2.5; the two branches meet at 16 seconds, so the fade
  // never jumps.
  return clipLength < 16.0 ? clipLength / 4 : 4.0;
}

bool IsAudioFileName(const QString& path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  return ext == "mpa" || ext == "wav" || ext == "wma" || ext == "mp3" || ext == "mp2";
}

bool DragAudioClip(std::vector<ZtAudioSpan>& row, size_t moved, double newStart, double storyEnd) {
  if (moved >= row.size() || !(newStart < storyEnd)) return false;
  // Engine times are rounded to 10 decimals.
  auto same = [](double a, double b) { return std::fabs(a - b) < 1e-9; };
  // This loop only reads the row, so a refused drop leaves every span as it was. The story's end
  // or the next start can shorten the moved clip.
  double end = std::min(newStart + (row[moved].end - row[moved].start), storyEnd);
  for (size_t i = 0; i < row.size(); ++i) {
    if (i == moved) continue;
    if (same(row[i].start, newStart)) return false;
    if (row[i].start > newStart) end = std::min(end, row[i].start);
  }
  for (size_t i = 0; i < row.size(); ++i)
    if (i != moved && row[i].start < newStart && newStart < row[i].end && !same(row[i].end, newStart))
      row[i].end = newStart;
  row[moved] = {newStart, end};
  return true;
}
