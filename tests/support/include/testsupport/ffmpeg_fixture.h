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

// "ffprobe -v error -show_entries ENTRIES -of csv=p=0 PATH" on the streams
// `select` picks (every one when empty): a line a section, its fields parted
// by commas. Frames are counted (every packet decoded) only when the entries
// ask for nb_read_frames.
ProgramResult Ffprobe(const std::string& path, const std::string& select, const std::string& entries);

}  // namespace zt_test
