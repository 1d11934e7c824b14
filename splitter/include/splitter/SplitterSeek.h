// Turning a seek time into a byte position: a bisection over the file on the
// presentation time stamps of the video (or subpicture) packets.
#pragma once

#include <splitter/ProgramStreamParser.h>

// Below this start time (100 ns) a seek restarts at byte 0 without a bisection.
inline constexpr LONGLONG kSeekFromStartBelow = 15000000;

// The byte position to read from so that delivery reaches start (100 ns)
// in time. total is the file length, duration the parser's.
LONGLONG Splitter_BisectSeek(CSplitterParser* parser, CByteCursor* cursor, LONGLONG total, LONGLONG duration,
                             LONGLONG start);
