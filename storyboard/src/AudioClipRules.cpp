#include <storyboard/AudioClipRules.h>

#include <QFileInfo>

#include <algorithm>

ZtFrameRange AudioClipFrames(double start, double length, int frameRate) {
  ZtFrameRange r;
  r.first = static_cast<int>(start * frameRate + 0.5);
  r.end = static_cast<int>((start + length) * frameRate + 0.5);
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
  return clipLength < 16.0 ? clipLength / 4 : 4.0;
}

bool IsAudioFileName(const QString& path) {
  const QString ext = QFileInfo(path).suffix().toLower();
  return ext == "mpa" || ext == "wav" || ext == "wma" || ext == "mp3" || ext == "mp2";
}
