// How audio clips fit the storyboard: an anchored clip plays its file from
// the start at a frame until the next audio clip or the end of the last
// frame; background music plays from 0 until its file or the storyboard
// ends; the music fades over a quarter of its length, at most 4 s.
#pragma once

#include <QString>

#include <vector>

struct ZtFrameRange {
  int first = 0;
  int end = 0;
  bool operator==(const ZtFrameRange&) const = default;
};

// The timeline frames an audio clip covers (end raised by one when both meet).
ZtFrameRange AudioClipFrames(double start, double length, int frameRate);

// The length of a clip anchored at `anchor`: up to the first of `rowStarts`
// (the starts of the other audio clips, in any order) after it, else up to
// the end of the last frame, and never longer than the file.
double AnchoredClipLength(double anchor, double fileDuration, const std::vector<double>& rowStarts,
                          double lastFrameEnd);

// The length of the background-music clip.
double MusicClipLength(double fileDuration, double lastFrameEnd);

// Each fade of the music clip: a quarter of its length below 16 s, else
// 4 s; none when fades are off.
double MusicFadeLength(bool fadesOn, double clipLength);

// Sound files the storyboard takes: .mpa .wav .wma .mp3 .mp2, any case.
bool IsAudioFileName(const QString& path);

// An audio clip on the timeline, in seconds.
struct ZtAudioSpan {
  double start = 0.0;
  double end = 0.0;
  bool operator==(const ZtAudioSpan&) const = default;
};

// Dragging row[moved] to start at newStart on a storyboard whose last frame
// ends at storyEnd. The dragged clip takes the new start with its length,
// cut where the storyboard ends or the next clip begins; a clip that plays
// into the new start is cut there. Nothing else changes: no other clip moves
// or goes. False (row unchanged) when the drop is refused: another clip
// already starts there, or it is at or past the storyboard's end.
bool DragAudioClip(std::vector<ZtAudioSpan>& row, size_t moved, double newStart, double storyEnd);
