// Media fixtures made at test time by the ffmpeg program.
#pragma once

#include <string>
#include <vector>

#include <testsupport/process.h>

namespace zt_test {

// Makes `path` with "ffmpeg -nostdin -v error -y ARGS... OUTPUT", where the
// output is a temporary name beside `path` that is renamed into place once
// ffmpeg succeeded, so a half-made file is never taken for a fixture. A
// `path` that already has data is kept. Returns `path`, or "" when ffmpeg
// failed (its messages in *errors).
std::string MakeWithFfmpeg(const std::string& path, const std::vector<std::string>& args,
                           std::string* errors = nullptr);

// What "ffmpeg -v warning -xerror" says while it decodes every stream of
// `path`, less its note on each stereo WAVEFORMATEX (which has no channel
// mask to tell): "" for a clean decode; a failed run adds "(exit N)".
std::string FfmpegDecodeComplaints(const std::string& path);

// What "ffmpeg -v warning -threads 1 -xerror" says while it decodes an MPEG
// program stream, as FfmpegDecodeComplaints. With a DVD navigation stream,
// less the note FFmpeg's probe gives on every one (it carries no time
// stamps), FFmpeg's own DVD output included.
std::string MpegDecodeComplaints(const std::string& path, bool navigationStream);

// "ffprobe -v error -show_entries ENTRIES -of csv=p=0 PATH" on the streams
// `select` picks (every one when empty): a line a section, its fields parted
// by commas. Frames are counted (every packet decoded) only when the entries
// ask for nb_read_frames.
ProgramResult Ffprobe(const std::string& path, const std::string& select, const std::string& entries);

// The pictures ffmpeg decodes from the video stream of `path`; 0 when it has
// none or ffprobe fails.
int CountPictures(const std::string& path);

}  // namespace zt_test
