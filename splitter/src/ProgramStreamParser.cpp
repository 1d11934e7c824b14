/*
 * Discovers the audio, video and subpicture streams of an MPEG program stream, gives them output
 * pins, and later cuts incoming data into timed payloads for those pins. Open scans the start of
 * the file, where OnNewStream tries each packet until its stream has a node, then uses
 * FindTimestamp to work out the duration. Parse and ParseFinal share WalkPackets, which finds a
 * packet's node with Match and delivers to its sink. The lists in m_lists, one per stream id, are
 * the shared state; their heads are atomic so that a reader can walk them while a node is added.
 * Open has to run before parsing, because it sets the base that packet times are measured from.
 */
#include <splitter/ProgramStreamParser.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Step and buffer size of the later passes of Open. They share one buffer of this size, so none of
// them may ask ReadBlock for more.
constexpr LONG kBlock = 65536;

// Reads three bytes, so the caller must have checked that they exist.
bool IsPrefix(const BYTE* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// Maps 0xBC to 0 and 0xFF to 67. An id below 0xBC would wrap to a huge unsigned index, so callers
// rule it out first.
std::size_t ListIndex(BYTE id) { return static_cast<std::size_t>(id) - 0xBC; }

// Reads min(length, total - position) bytes at position; returns the count read or -1.
LONG ReadBlock(CByteCursor* cursor, LONGLONG total, LONGLONG position, BYTE* buffer, LONG length) {
  if (position >= total) return 0;
  // The minimum is taken in 64 bits because positions can exceed a LONG; the result is at most
  // length, so the cast loses nothing.
  const LONG n = static_cast<LONG>(std::min<LONGLONG>(length, total - position));
  cursor->SetPosition(position);
  if (FAILED(cursor->Read(buffer, n))) return -1;
  return n;
}

}  // namespace

CProgramStreamParser::CProgramStreamParser(CSplitterPinFactory* factory) : CSplitterParser(factory) {}

CProgramStreamParser::~CProgramStreamParser() { ClearStreams(); }

// Detaches a whole list before deleting its nodes. A reader that already holds a node pointer is
// not protected by this, so no walk may be in progress.
void CProgramStreamParser::ClearStreams() {
  for (auto& head : m_lists) {
    CParserStream* node = head.exchange(nullptr);
    while (node) {
      CParserStream* next = node->next;
      delete node;
      node = next;
    }
  }
}

// Returns the head of the list; the nodes stay owned by the parser and live until ClearStreams.
const CParserStream* CProgramStreamParser::StreamsOf(BYTE streamId) const {
  if (streamId < 0xBC) return nullptr;
  return m_lists[ListIndex(streamId)].load(std::memory_order_acquire);
}

// Converts a 33-bit, 90 kHz stamp to 100 ns units relative to m_base, across a wrap of the
// counter. With a base of 8589934500 and a stamp of 88, the masked difference is 180, which gives
// 20000, or 2 ms.
LONGLONG CProgramStreamParser::PtsToTime(std::uint64_t pts) const {
  constexpr std::uint64_t kMask = (std::uint64_t{1} << 33) - 1;
  std::int64_t d = static_cast<std::int64_t>((pts - m_base) & kMask);
  // The upper half of the range means a stamp before the base: base 9000 and stamp 0 give -9000
  // ticks, or -1000000, instead of a time about 26 hours ahead.
  if (d >= (std::int64_t{1} << 32)) d -= std::int64_t{1} << 33;
  return d * 1000 / 9;  // 10,000,000 / 90,000, truncated toward zero
}

// A node without a sub-stream takes every payload of its stream id. The others compare their id
// with the first payload byte, so an empty payload never reaches them.
CParserStream* CProgramStreamParser::Match(BYTE streamId, const BYTE* payload, std::size_t payloadLength) const {
  for (CParserStream* node = m_lists[ListIndex(streamId)].load(std::memory_order_acquire); node; node = node->next) {
    if (!node->hasSubstream) return node;
    if (payloadLength >= 1 && node->substreamId.load(std::memory_order_relaxed) == payload[0]) return node;
  }
  return nullptr;
}

// Creates the node and its pin, or returns S_FALSE when an existing node already covers the
// stream. The load and store of the head are separate steps, so two adds must not run at the same
// time or one node could be lost.
HRESULT CProgramStreamParser::AddOutput(BYTE streamId, LPCWSTR name, const SplitterMediaType& mt, std::int32_t kind,
                                        bool secondType, bool hasSubstream, BYTE substreamId, int headerBytes) {
  auto& head = m_lists[ListIndex(streamId)];
  for (CParserStream* node = head.load(std::memory_order_acquire); node; node = node->next) {
    if (!node->hasSubstream) return S_FALSE;
    const BYTE id = node->substreamId.load(std::memory_order_relaxed);
    if (id == substreamId) return S_FALSE;
    // One output per kind is enough, since SelectSubstream can point it at another sub-stream. A
    // node whose id has been set to 0 does not block a new one.
    if (node->kind == kind && id != 0) return S_FALSE;
  }
  CParserStream* node = new (std::nothrow) CParserStream;
  if (!node) return E_OUTOFMEMORY;
  node->streamId = streamId;
  node->kind = kind;
  node->hasSubstream = hasSubstream;
  node->substreamId.store(substreamId, std::memory_order_relaxed);
  node->headerBytes = headerBytes;
  CParserOutputSink* sink = nullptr;
  HRESULT hr = m_factory ? m_factory->CreateOutputPin(name, &sink) : E_UNEXPECTED;
  if (FAILED(hr) || !sink) {
    // Without a pin the node would have nowhere to deliver; a later packet tries again.
    delete node;
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  node->sink = sink;
  sink->AddMediaType(mt);
  // The second type differs only in its major type. A pin connected with it gets whole PES packets
  // once RefreshDeliveryModes has run.
  if (secondType) {
    SplitterMediaType pes = mt;
    pes.majortype = SplitterGuid::MajorMpeg2Pes;
    sink->AddMediaType(pes);
  }
  // Published only when complete: the reader thread may be walking the list.
  node->next = head.load(std::memory_order_relaxed);
  // The release store pairs with the acquire loads of the walkers: whoever sees the node also sees
  // its fields and its next pointer.
  head.store(node, std::memory_order_release);
  return S_OK;
}

// Looks only at the first start code in the payload, which must open a sequence header. If it does
// not, no node is made and a later packet of the same stream is tried.
HRESULT CProgramStreamParser::TryVideo(BYTE streamId, const BYTE* payload, std::size_t length) {
  std::size_t i = 0;
  while (i + 3 <= length && !IsPrefix(payload + i)) ++i;
  // The byte after the prefix must also be present; this test covers a payload without any prefix
  // too.
  if (i + 4 > length) return VFW_E_UNKNOWN_FILE_TYPE;
  PsVideoSequence seq;
  if (!Ps_ReadVideoSequence(payload + i, length - i, &seq)) return VFW_E_UNKNOWN_FILE_TYPE;
  return AddOutput(streamId, L"Video", Ps_VideoMediaType(payload + i, seq), SPLITTER_STREAM_VIDEO, false, false, 0,
                   0);
}

// Expects the frame header at the first payload byte and does not search for it.
HRESULT CProgramStreamParser::TryMpegAudio(BYTE streamId, const BYTE* payload, std::size_t length) {
  SplitterMediaType mt;
  if (!Ps_MpegAudioMediaType(payload, length, &mt)) return VFW_E_UNKNOWN_FILE_TYPE;
  return AddOutput(streamId, L"Audio", mt, SPLITTER_STREAM_MPEG_AUDIO, false, false, 0, 0);
}

// Sorts a 0xBD packet by its first byte: 0x80 to 0x87 is AC-3 behind a 4-byte header, 0xA0 to 0xA7
// is LPCM, and 0x20 to 0x3F is a subpicture. Any other first byte may still be AC-3 without a
// sub-stream header, which then claims the stream id without a sub-stream.
HRESULT CProgramStreamParser::TryPrivateStream(const BYTE* payload, std::size_t length) {
  HRESULT hr = VFW_E_UNKNOWN_FILE_TYPE;
  // A payload led by an LPCM or subpicture sub-stream id is not searched for an
  // AC-3 sync word: sample or bitmap bytes can look like one.
  const bool otherSubstream = length >= 1 && ((payload[0] >= 0xA0 && payload[0] <= 0xA7) ||
                                              (payload[0] >= 0x20 && payload[0] <= 0x3F));
  if (length >= 1 && !otherSubstream) {
    const bool sub = payload[0] >= 0x80 && payload[0] <= 0x87;
    const std::size_t start = sub ? 4 : 0;
    const std::size_t positions = length >= 4 ? length - 4 : 0;
    for (std::size_t i = start; i < start + positions && i + 1 < length; ++i) {
      const BYTE* p = payload + i;
      // Either byte order of the sync word counts. Only the first match is tried, valid or not;
      // after a bad one the next packet gets its chance.
      if ((p[0] == 0x0B && p[1] == 0x77) || (p[0] == 0x77 && p[1] == 0x0B)) {
        SplitterMediaType mt;
        if (Ps_Ac3MediaType(p, length - i, &mt))
          hr = AddOutput(0xBD, L"AC3", mt, SPLITTER_STREAM_AC3, true, sub, sub ? payload[0] : 0, sub ? 4 : 0);
        break;
      }
    }
    if (!FAILED(hr)) return hr;
  }
  // Seven bytes are needed because that is the LPCM header length and the format is read from byte
  // 5.
  if (length >= 7 && payload[0] >= 0xA0 && payload[0] <= 0xA7)
    return AddOutput(0xBD, L"LPCM", Ps_LpcmMediaType(payload), SPLITTER_STREAM_LPCM, true, true, payload[0], 7);
  if (length >= 1 && payload[0] >= 0x20 && payload[0] <= 0x3F)
    return AddOutput(0xBD, L"Subpicture", Ps_SubpictureMediaType(), SPLITTER_STREAM_SUBPICTURE, true, true,
                     payload[0], 1);
  return VFW_E_UNKNOWN_FILE_TYPE;
}

// S_OK means an output already takes this packet or has just been made; S_FALSE means there is
// nothing to add. Calling it for every packet is therefore harmless.
HRESULT CProgramStreamParser::OnNewStream(BYTE streamId, const BYTE* payload, LONG length) {
  if (streamId < 0xBC || length < 0) return S_FALSE;
  const std::size_t n = static_cast<std::size_t>(length);
  if (Match(streamId, payload, n)) return S_OK;
  if (streamId >= 0xC0 && streamId <= 0xDF) return TryMpegAudio(streamId, payload, n);
  if (streamId >= 0xE0 && streamId <= 0xEF) return TryVideo(streamId, payload, n);
  if (streamId == 0xBD) return TryPrivateStream(payload, n);
  return S_FALSE;
}

// The passes depend on each other: the first creates the nodes and sets m_base, and FindTimestamp
// needs both for the frame rate and the last time stamp.
HRESULT CProgramStreamParser::Open(CByteCursor* cursor) {
  // Delivery begins anew after Open: video waits for a sequence header again, and AC-3 for a sync
  // word.
  m_videoStarted = false;
  m_ac3Synchronised = false;
  LONGLONG total = 0;
  HRESULT hr = cursor->GetLength(&total);
  if (FAILED(hr)) return hr;
  if (total < 0) total = 0;

  // 1-2: the streams of the first part of the file.
  {
    const LONG n = static_cast<LONG>(std::min(total, kOpenScanBytes));
    std::vector<BYTE> buf;
    try {
      buf.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    cursor->SetPosition(0);
    if (n > 0) {
      hr = cursor->Read(buf.data(), n);
      if (FAILED(hr)) return hr;
    }
    const BYTE* b = buf.data();
    std::size_t pos = 0;
    const std::size_t size = static_cast<std::size_t>(n);
    // The margin lets the fixed offsets below, up to p[13], be read without further checks. The
    // packet parsers get the true number of bytes left and check for themselves.
    while (size - pos >= 140) {
      const BYTE* p = b + pos;
      if (!IsPrefix(p)) {
        ++pos;
        continue;
      }
      const BYTE id = p[3];
      if (id == 0xBA) {
        // A pack header has 14 bytes plus the stuffing count in the low three bits of byte 13:
        // 0xF8 gives 14, 0xFB gives 17.
        const std::size_t len = 14 + (p[13] & 7);
        if (len > size - pos) break;
        pos += len;
      } else if (id == 0xBB) {
        std::size_t len = 0;
        const PsResult r = Ps_CheckSystemHeader(p, size - pos, &len, &m_firstAudio, &m_firstVideo);
        if (r == PsResult::Incomplete) break;
        // A bad header advances by one byte only, so a real start code inside the supposed header
        // is still found.
        pos += r == PsResult::Invalid ? 1 : len;
      } else if (id >= 0xBC) {
        PesPacketInfo info;
        const PsResult r = Ps_ParsePesHeader(p, size - pos, &info);
        if (r == PsResult::Incomplete) break;
        if (r == PsResult::Invalid) {
          ++pos;
          continue;
        }
        // The first stamp of any stream becomes time zero, whether or not the stream gets an
        // output. A stamp earlier than this one later converts to a negative time.
        if (!m_hasBase && info.hasPts) {
          m_base = info.pts;
          m_hasBase = true;
        }
        OnNewStream(id, p + info.payloadOffset, static_cast<LONG>(info.packetLength - info.payloadOffset));
        // The ids are noted even if no output could be made, and an id already taken from a system
        // header is kept.
        if (id >= 0xE0 && id <= 0xEF && m_firstVideo == 0) m_firstVideo = id;
        if (id >= 0xC0 && id <= 0xDF && m_firstAudio == 0) m_firstAudio = id;
        pos += info.packetLength;
      } else {
        ++pos;
      }
    }
  }

  std::vector<BYTE> block;
  try {
    block.resize(kBlock);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  BYTE* blk = block.data();

  // 3: the frame rate of the first sequence header. Only video and
  // subpicture outputs can yield a packet here.
  int rateCode = 4;
  bool timedOutputs = false;
  // Without such an output the next loop would read the file to its end and find nothing.
  for (const auto& head : m_lists)
    for (const CParserStream* s = head.load(); s; s = s->next)
      if (s->kind == SPLITTER_STREAM_VIDEO || s->kind == SPLITTER_STREAM_SUBPICTURE) timedOutputs = true;
  for (LONGLONG bpos = 0; timedOutputs && bpos < total; bpos += kBlock) {
    const LONG len = ReadBlock(cursor, total, bpos, blk, kBlock);
    if (len <= 0) break;
    bool found = false;
    LONG off = 0;
    while (!found && off < len) {
      LONG consumed = 0;
      LONGLONG t = 0;
      const BYTE* payload = nullptr;
      if (!FindTimestamp(blk + off, len - off, &consumed, &t, &payload)) break;
      const BYTE* end = blk + off + consumed;
      // The bound of eight bytes covers q[7], whose low four bits hold the frame rate code.
      for (const BYTE* q = payload; q + 8 <= end; ++q) {
        if (IsPrefix(q) && q[3] == 0xB3) {
          rateCode = q[7] & 15;
          found = true;
          break;
        }
      }
      if (consumed <= 0) break;
      off += consumed;
    }
    if (found) break;
  }
  // Folds codes 9 to 15 onto 1 to 7, so 12 becomes 4, and replaces 0 by 4. The code is then within
  // 1 to 8, which keeps the division by the frame rate below from dividing by zero.
  if (rateCode > 8) rateCode &= 7;
  if (rateCode == 0) rateCode = 4;

  // 4: the last time stamp. A file shorter than one block is read whole.
  // Pictures come in decode order: the latest time in the tail may belong to
  // a picture before the last stamped one.
  LONGLONG lastPos = 0;
  LONGLONG latest = 0;
  {
    // An empty file gives a span of 0 and skips the search.
    const LONG span = static_cast<LONG>(std::min<LONGLONG>(kBlock, total));
    // Steps back from the end one block at a time until a block holds a usable stamp. In a file of
    // 200000 bytes the first try starts at 134464 and the next at 68928.
    for (LONGLONG pos = total - span; span > 0 && pos >= 0; pos -= kBlock) {
      const LONG len = ReadBlock(cursor, total, pos, blk, span);
      if (len <= 0) break;
      LONG consumed = 0;
      LONGLONG t = 0;
      const BYTE* payload = nullptr;
      LONG off = 0;
      // Time 0 is no use as an end: it is the base itself, or what FindTimestamp reports for
      // audio.
      if (FindTimestamp(blk, len, &consumed, &t, &payload) && t > 0) {
        lastPos = pos + (payload - blk);
        m_duration = t;
        latest = std::max(latest, t);
        off = consumed;
      } else if (len == total) {
        // The whole file is this block: its first time stamp is the base
        // itself, so the later ones are searched from its start.
        off = 0;
      } else {
        continue;
      }
      LONGLONG bpos = pos;
      LONG blen = len;
      // Walks forward from the first hit to the end of the file. m_duration follows the last stamp
      // in file order, while latest keeps the greatest.
      for (;;) {
        while (off < blen) {
          LONG c = 0;
          if (!FindTimestamp(blk + off, blen - off, &c, &t, &payload)) break;
          if (t > 0) {
            // Turns the pointer into a file position, from which the next pass counts pictures.
            lastPos = bpos + (payload - blk);
            m_duration = t;
            latest = std::max(latest, t);
          }
          if (c <= 0) break;
          off += c;
        }
        bpos += blen;
        if (bpos >= total) break;
        blen = ReadBlock(cursor, total, bpos, blk, kBlock);
        if (blen <= 0) break;
        off = 0;
      }
      break;
    }
  }

  // 5: the duration runs to the end of the last picture: its start (the last
  // stamped picture, then one period for each picture after it, or the latest
  // time stamp when that is later) plus one period.
  if (lastPos > 0) {
    LONGLONG pictures = 0;
    // Counting starts at the payload of the last stamped packet, so its own picture is included,
    // which is why one is subtracted below.
    for (LONGLONG bpos = lastPos; bpos < total; bpos += kBlock) {
      const LONG len = ReadBlock(cursor, total, bpos, blk, kBlock);
      if (len <= 0) break;
      for (LONG i = 0; i + 4 <= len;) {
        if (IsPrefix(blk + i) && blk[i + 3] == 0x00) {
          ++pictures;
          i += 4;
        } else {
          ++i;
        }
      }
    }
    if (pictures > 0) {
      // The period stays a double until it has been multiplied, so rounding does not add up over
      // many pictures. At 25 frames per second, a last stamp of 10000000 and 3 pictures put the
      // last start at 10800000 and the duration at 11200000; with a latest stamp of 11200000 the
      // duration is 11600000.
      const double period = 10000000.0 / Ps_FramesPerSecond(rateCode);
      const LONGLONG lastStart =
          std::max(m_duration + static_cast<LONGLONG>(period * static_cast<double>(pictures - 1)), latest);
      m_duration = lastStart + static_cast<LONGLONG>(period);
    }
  }

  // A stream id and a time base are enough to accept the file, even if no output was created.
  if (m_hasBase && (m_firstAudio != 0 || m_firstVideo != 0)) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

void CProgramStreamParser::GetBufferRequirements(LONG* size, LONG* count) {
  *size = kBufferSize;
  *count = kBufferCount;
}

// Has to run again after a pin connection changes, because the packet loop reads only the stored
// flag. A missing sink or a failed query selects plain payload delivery.
void CProgramStreamParser::RefreshDeliveryModes() {
  for (auto& head : m_lists) {
    for (CParserStream* s = head.load(std::memory_order_acquire); s; s = s->next) {
      GUID major = SplitterGuid::Null;
      if (!s->sink || FAILED(s->sink->GetConnectionMajorType(&major))) major = SplitterGuid::Null;
      s->wholePacket.store(major == SplitterGuid::MajorMpeg2Pes, std::memory_order_relaxed);
    }
  }
}

// Delivers the complete packets in the buffer and reports in consumed how far it got. A packet cut
// off by the buffer end is left for the caller to present again with more data; with atEnd set,
// everything counts as consumed. Bytes between packets and packets without a node are skipped.
HRESULT CProgramStreamParser::WalkPackets(const BYTE* bytes, LONG count, LONG* consumed, bool restartMode,
                                          bool atEnd) {
  const std::size_t size = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::size_t pos = 0;
  // pos never passes size, since each step is at most the number of bytes left; otherwise this
  // unsigned difference would wrap.
  while (size - pos > 4) {
    const BYTE* p = bytes + pos;
    if (!Ps_IsPesStart(p)) {
      ++pos;
      continue;
    }
    PesPacketInfo info;
    const PsResult r = Ps_ParsePesHeader(p, size - pos, &info, atEnd);
    if (r == PsResult::Incomplete) break;
    if (r == PsResult::Invalid) {
      // Skips just the start code, so a packet that begins inside the rejected one can still be
      // found.
      pos += 4;
      continue;
    }
    const BYTE* payload = p + info.payloadOffset;
    const std::size_t plen = info.packetLength - info.payloadOffset;
    CParserStream* node = Match(info.streamId, payload, plen);
    if (node) {
      const bool hasTime = info.hasPts;
      const LONGLONG time = hasTime ? PtsToTime(info.pts) : 0;
      // The private header is stripped before delivery: an LPCM payload of 2013 bytes yields 2006.
      // A payload shorter than its header is dropped.
      const std::size_t hb = static_cast<std::size_t>(node->headerBytes);
      // Whole packets bypass the waits for a sequence header and for a sync word, which apply to
      // stripped payloads only.
      if (node->wholePacket.load(std::memory_order_relaxed)) {
        node->sink->Deliver(p, static_cast<LONG>(info.packetLength), time, hasTime);
      } else if (plen >= hb) {
        const BYTE* data = payload + hb;
        const std::size_t dlen = plen - hb;
        // Until a video payload begins with a sequence header, video is discarded, as a decoder
        // cannot start without one. The flag is shared by all video nodes.
        if (node->kind == SPLITTER_STREAM_VIDEO && !m_videoStarted.load(std::memory_order_relaxed)) {
          if (dlen >= 4 && IsPrefix(data) && data[3] == 0xB3) {
            if (restartMode) {
              // In restart mode only the part before the group header (0xB8) is sent, or the whole
              // payload if there is none. The method then returns at once, with the entire packet
              // counted as consumed.
              std::size_t end = dlen;
              for (std::size_t i = 4; i + 4 <= dlen; ++i) {
                if (IsPrefix(data + i) && data[i + 3] == 0xB8) {
                  end = i;
                  break;
                }
              }
              node->sink->Deliver(data, static_cast<LONG>(end), time, hasTime);
              m_videoStarted = true;
              *consumed = static_cast<LONG>(pos + info.packetLength);
              return S_OK;
            }
            node->sink->Deliver(data, static_cast<LONG>(dlen), time, hasTime);
            m_videoStarted = true;
          }
        } else if (node->kind == SPLITTER_STREAM_AC3 && !m_ac3Synchronised) {
          // Drops what comes before the first sync word, so the first AC-3 delivery starts on a
          // frame. Later payloads pass unchanged.
          for (std::size_t i = 0; i + 1 < dlen; ++i) {
            if ((data[i] == 0x0B && data[i + 1] == 0x77) || (data[i] == 0x77 && data[i + 1] == 0x0B)) {
              node->sink->Deliver(data + i, static_cast<LONG>(dlen - i), time, hasTime);
              m_ac3Synchronised = true;
              break;
            }
          }
        } else {
          node->sink->Deliver(data, static_cast<LONG>(dlen), time, hasTime);
        }
      }
    }
    pos += info.packetLength;
  }
  *consumed = atEnd ? count : static_cast<LONG>(pos);
  return S_OK;
}

// A packet that ends exactly at the buffer end waits for the next call, because the header parser
// wants four bytes beyond it.
HRESULT CProgramStreamParser::Parse(const BYTE* bytes, LONG count, LONG* consumed, bool restartMode) {
  return WalkPackets(bytes, count, consumed, restartMode, false);
}

// For the last data of the file: a packet may end exactly at the buffer end, and any incomplete
// rest is given up.
HRESULT CProgramStreamParser::ParseFinal(const BYTE* bytes, LONG count, LONG* consumed) {
  return WalkPackets(bytes, count, consumed, false, true);
}

// Redirects existing pins instead of creating new ones: after AC-3 is set to 0x81, packets
// starting with 0x81 go out where 0x80 went before. Nodes without a sub-stream are left alone.
void CProgramStreamParser::SelectSubstream(std::int32_t kind, BYTE substreamId) {
  for (auto& head : m_lists)
    for (CParserStream* s = head.load(std::memory_order_acquire); s; s = s->next)
      if (s->hasSubstream && s->kind == kind) s->substreamId.store(substreamId, std::memory_order_relaxed);
}

// Creates a private-stream output before any of its packets has been seen, with the first id of
// its range and a format built from the arguments. Subpictures ignore channels and kHz.
void CProgramStreamParser::EnableOutput(std::int32_t kind, int channels, int kHz) {
  // The default case of the switch below is LPCM, so other kinds have to be turned away here.
  if (kind != SPLITTER_STREAM_SUBPICTURE && kind != SPLITTER_STREAM_AC3 && kind != SPLITTER_STREAM_LPCM) return;
  for (CParserStream* s = m_lists[ListIndex(0xBD)].load(std::memory_order_acquire); s; s = s->next)
    if (s->kind == kind) return;
  switch (kind) {
    case SPLITTER_STREAM_SUBPICTURE:
      AddOutput(0xBD, L"Subpicture", Ps_SubpictureMediaType(), kind, false, true, 0x20, 1);
      break;
    case SPLITTER_STREAM_AC3:
      AddOutput(0xBD, L"AC3", Ps_Ac3ForcedMediaType(channels, kHz), kind, false, true, 0x80, 4);
      break;
    default:
      AddOutput(0xBD, L"LPCM", Ps_LpcmForcedMediaType(channels, kHz), kind, false, true, 0xA0, 7);
      break;
  }
}

// Reports the first node of each kind, which is the newest because nodes are added at the front. A
// result of 0 can mean no such output or an id set to 0.
void CProgramStreamParser::GetSelection(BYTE* ac3, BYTE* lpcm, BYTE* subpicture) {
  *ac3 = *lpcm = *subpicture = 0;
  bool seenAc3 = false, seenLpcm = false, seenSub = false;
  for (CParserStream* s = m_lists[ListIndex(0xBD)].load(std::memory_order_acquire); s; s = s->next) {
    if (!s->hasSubstream) continue;
    const BYTE id = s->substreamId.load(std::memory_order_relaxed);
    if (s->kind == SPLITTER_STREAM_AC3 && !seenAc3) {
      *ac3 = id;
      seenAc3 = true;
    } else if (s->kind == SPLITTER_STREAM_LPCM && !seenLpcm) {
      *lpcm = id;
      seenLpcm = true;
    } else if (s->kind == SPLITTER_STREAM_SUBPICTURE && !seenSub) {
      *subpicture = id;
      seenSub = true;
    }
  }
}

void CProgramStreamParser::SetOption(BYTE option) { m_option = option; }

// Returns 1 for the first packet with a stamp that can be used, with consumed at the end of that
// packet so the caller can continue there. On 0, consumed is where the scan stopped.
int CProgramStreamParser::FindTimestamp(const BYTE* bytes, LONG count, LONG* consumed, LONGLONG* time,
                                        const BYTE** payloadOut) {
  const std::size_t size = count > 0 ? static_cast<std::size_t>(count) : 0;
  std::size_t pos = 0;
  while (size - pos > 4) {
    const BYTE* p = bytes + pos;
    if (!Ps_IsPesStart(p)) {
      ++pos;
      continue;
    }
    PesPacketInfo info;
    const PsResult r = Ps_ParsePesHeader(p, size - pos, &info);
    if (r == PsResult::Incomplete) break;
    if (r == PsResult::Invalid) {
      pos += 4;
      continue;
    }
    const BYTE* payload = p + info.payloadOffset;
    const std::size_t plen = info.packetLength - info.payloadOffset;
    const CParserStream* node = Match(info.streamId, payload, plen);
    if (node && info.hasPts) {
      const bool whole = node->wholePacket.load(std::memory_order_relaxed);
      if (whole || node->kind == SPLITTER_STREAM_VIDEO || node->kind == SPLITTER_STREAM_SUBPICTURE) {
        // Audio can get here only in whole-packet mode, and its time is reported as 0.
        const bool audio = node->kind == SPLITTER_STREAM_AC3 || node->kind == SPLITTER_STREAM_LPCM ||
                           node->kind == SPLITTER_STREAM_MPEG_AUDIO;
        *time = audio ? 0 : PtsToTime(info.pts);
        *consumed = static_cast<LONG>(pos + info.packetLength);
        if (payloadOut)
          *payloadOut = whole ? p : payload + std::min(static_cast<std::size_t>(node->headerBytes), plen);
        return 1;
      }
    }
    pos += info.packetLength;
  }
  *consumed = static_cast<LONG>(pos);
  return 0;
}

LONGLONG CProgramStreamParser::GetDuration() { return m_duration; }

bool CProgramStreamParser::IsVideoStarted() { return m_videoStarted.load(std::memory_order_relaxed); }
