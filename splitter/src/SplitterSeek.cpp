#include <splitter/SplitterSeek.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

constexpr LONG kProbeBlock = 65536;
constexpr LONGLONG kNarrowEnough = 131072;
constexpr LONGLONG kCloseEnough = 5000000;

// The first time stamp greater than 0 from pos on, in blocks that start before high.
bool Probe(CSplitterParser* parser, CByteCursor* cursor, std::vector<BYTE>& buf, LONGLONG total, LONGLONG pos,
           LONGLONG high, LONGLONG* pts) {
  for (LONGLONG block = pos; block < high && block < total; block += kProbeBlock) {
    const LONG len = static_cast<LONG>(std::min<LONGLONG>(kProbeBlock, total - block));
    cursor->SetPosition(block);
    // A failed read leaves nothing to search in this block.
    if (FAILED(cursor->Read(buf.data(), len))) continue;
    LONG off = 0;
    while (off < len) {
      LONG consumed = 0;
      LONGLONG t = 0;
      const int found = parser->FindTimestamp(buf.data() + off, len - off, &consumed, &t, nullptr);
      if (found && t > 0) {
        *pts = t;
        return true;
      }
      if (consumed <= 0) break;
      off += consumed;
    }
  }
  return false;
}

}  // namespace

LONGLONG Splitter_BisectSeek(CSplitterParser* parser, CByteCursor* cursor, LONGLONG total, LONGLONG duration,
                             LONGLONG start) {
  std::vector<BYTE> buf;
  try {
    buf.resize(kProbeBlock);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  LONGLONG low = 0, high = total;
  LONGLONG pos = duration > 0
                     ? static_cast<LONGLONG>(static_cast<double>(total) *
                                             (static_cast<double>(std::max<LONGLONG>(start - kSeekFromStartBelow, 0)) /
                                              static_cast<double>(duration)))
                     : total / 2;
  // A target past the duration must not put the first probe past the end.
  pos = std::clamp<LONGLONG>(pos, 0, total);
  const LONGLONG aim = std::max<LONGLONG>(start - 10000000, 0);
  // Every step halves the window; the bound only guards against a bad length.
  for (int step = 0; step < 128; ++step) {
    LONGLONG pts = 0;
    if (!Probe(parser, cursor, buf, total, pos, high, &pts)) {
      // Nothing from pos on: the target lies below. Taking the probe for one
      // that came too early would close the window onto pos.
      high = pos;
      if (high - low <= kNarrowEnough) return low;
      pos = (low + pos) / 2;
      continue;
    }
    const LONGLONG window = high - low;
    const LONGLONG ahead = aim - pts;
    if (ahead >= 0 && ahead <= kCloseEnough) return pos;
    if (window <= kNarrowEnough) return low;
    if (pts > aim) {
      high = pos;
      pos = (low + pos) / 2;
    } else {
      low = pos;
      pos = (pos + high) / 2;
    }
  }
  return low;
}
