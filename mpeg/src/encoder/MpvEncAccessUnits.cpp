// Optional access-unit info file: one 48-byte index record per picture and
// the stream summary that a multiplexer would otherwise scan for.
#include "MpvEncInternal.h"

#include <cmath>
#include <cstring>

namespace {

// Picture duration in 27 MHz ticks, cut to a whole number: 25 pictures a second give 1080000.
uint64_t Period(MpvEncContext* c) { return static_cast<uint64_t>(27000000.0 / c->s.frame_rate); }

// Splits the ticks into a 90 kHz base and a remainder of 0 to 299. The base is kept to 33 bits, so
// its top bit needs a word of its own. 1080000 ticks give the words 0, 3600, 0, 0, each stored low
// byte first.
void PutClock(MpvEncContext* c, uint8_t* p, uint64_t ticks) {
  uint64_t base = ticks / 300;
  uint32_t ext = c->s.mpeg1 ? 0u : static_cast<uint32_t>(ticks % 300);
  uint32_t f[4] = {static_cast<uint32_t>((base >> 32) & 1), static_cast<uint32_t>(base), ext, 0};
  for (int i = 0; i < 4; i++)
    for (int b = 0; b < 4; b++) p[4 * i + b] = static_cast<uint8_t>(f[i] >> (8 * b));
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int b = 0; b < 4; b++) p[b] = static_cast<uint8_t>(v >> (8 * b));
}

uint64_t Pos(MpvEncContext* c) { return c->k.bitcount(&c->s.bw); }

// Closes the waiting record at bit position end.
void Finish(MpvEncContext* c, uint64_t end) {
  MpvAuState& a = c->au;
  // Nothing waits before the first picture, so MpvAu_Picture can call this unconditionally.
  if (!a.cur.open) return;
  const MpvAuPending& r = a.cur;
  uint32_t length = static_cast<uint32_t>(r.extra + (end - r.start + 7) / 8);
  uint8_t rec[48] = {};
  Put32(rec, length);
  Put16(rec + 4, static_cast<uint32_t>(r.type));
  Put16(rec + 6, static_cast<uint32_t>(r.flags));
  Put16(rec + 8, static_cast<uint32_t>(r.scan_offset));
  Put16(rec + 10, static_cast<uint32_t>(r.header_bytes));
  Put32(rec + 12, r.gop_offset);
  PutClock(c, rec + 16, r.dts);
  PutClock(c, rec + 32, r.pts);
  std::fwrite(rec, 1, sizeof rec, c->s.info_file);
  a.written++;
  // The range check keeps other picture types from indexing outside the per-type totals.
  if (r.type >= 1 && r.type <= 4) a.type_bytes[r.type] += length;
  a.cur.open = false;
}

// Every (F + 1)-th access unit start is sampled for the peak rate.
void Sample(MpvEncContext* c, uint64_t start) {
  MpvAuState& a = c->au;
  const int F = static_cast<int>(std::ceil(c->s.frame_rate));
  // A negative count means no start has been sampled yet; the first one only sets the base for
  // later distances.
  if (a.since_sample < 0) {
    a.last_sample_start = start;
    a.since_sample = 0;
    return;
  }
  // At 25 pictures a second F is 25, so the distance measured spans 26 access units.
  if (++a.since_sample == F + 1) {
    uint64_t bits = start - a.last_sample_start;
    if (bits > a.peak_bits) a.peak_bits = bits;
    a.last_sample_start = start;
    a.since_sample = 0;
  }
}

void NoteHeader(MpvEncContext* c, int flag, uint64_t pos) {
  MpvAuState& a = c->au;
  // The first header before a picture fixes where its access unit starts; later ones only add
  // their flag. A sequence header followed by a GOP header gives flags 3.
  if (!a.header_pending) {
    a.header_pending = true;
    a.header_start = pos;
    a.header_flags = 0;
  }
  a.header_flags |= flag;
}
}  // namespace

void MpvAu_Begin(MpvEncContext* c) {
  c->au = MpvAuState();
  c->au.active = c->s.info_file != nullptr && c->s.writer_mode == 1;
}

int MpvAu_Active(MpvEncContext* c) { return c->au.active ? 1 : 0; }

void MpvAu_SequenceHeader(MpvEncContext* c) {
  MpvAuState& a = c->au;
  if (!a.active) return;
  const uint64_t pos = Pos(c);
  // Runs once, before the count below, because clearing the summary later would lose the totals
  // gathered so far.
  if (!a.started) {
    a.started = true;
    std::memset(a.summary, 0, sizeof a.summary);
    a.summary[13] = static_cast<uint32_t>(c->s.horizontal_size);
    a.summary[14] = static_cast<uint32_t>(c->s.vertical_size);
    a.summary[15] = static_cast<uint32_t>(c->s.aspectratio);
    a.summary[16] = static_cast<uint32_t>(c->s.frame_rate_code);
    a.summary[17] = static_cast<uint32_t>(MpvEnc_BitRateValue(c)) & 0x3FFFFu;
    a.summary[20] = static_cast<uint32_t>(c->s.vbv_buffer_size);
    a.summary[21] = static_cast<uint32_t>(c->s.constrparms);
  }
  a.summary[1]++;
  NoteHeader(c, 1, pos);
}

void MpvAu_GopHeader(MpvEncContext* c) {
  MpvAuState& a = c->au;
  if (!a.active) return;
  const uint64_t pos = Pos(c);
  // The test must come before the increment: it keeps the byte position of the first GOP header
  // only.
  if (a.summary[4] == 0) a.summary[23] = static_cast<uint32_t>(pos / 8);
  a.summary[4]++;
  a.first_after_gop = true;
  NoteHeader(c, 2, pos);
}

void MpvAu_Picture(MpvEncContext* c) {
  MpvAuState& a = c->au;
  if (!a.active) return;
  const uint64_t pos = Pos(c);
  const uint64_t start = a.header_pending ? a.header_start : pos;
  // The waiting record must be written before cur is reused. It ends where this unit's headers
  // start, so they count towards the new picture.
  Finish(c, start);
  Sample(c, start);
  MpvAuPending& r = a.cur;
  r = MpvAuPending();
  r.open = true;
  r.start = start;
  r.type = c->s.pict_type;
  r.flags = a.header_pending ? a.header_flags : 0;
  r.header_bytes = a.header_pending ? static_cast<int>((pos - start) / 8) : 0;
  r.gop_offset = a.first_after_gop ? static_cast<uint32_t>(Period(c) * c->s.temp_ref) : 0;
  r.dts = static_cast<uint64_t>(a.pictures) * Period(c);
  // Decoding times follow coding order, display times follow temp_ref plus one period. With f0 at
  // 0, the order I0 P3 B1 B2 decodes at periods 0, 1, 2, 3 and displays at 1, 4, 2, 3, so no
  // picture is due before it is decoded.
  r.pts = static_cast<uint64_t>(c->s.f0 + 1 + c->s.temp_ref) * Period(c);
  if (r.pts > a.max_pts) a.max_pts = r.pts;
  a.header_pending = false;
  a.first_after_gop = false;
  a.pictures++;
  a.summary[3]++;
  if (r.type >= 1 && r.type <= 4) a.summary[4 + r.type]++;
}

// The scan information of an SVCD I picture starts at the aligned position.
void MpvAu_ScanInfo(MpvEncContext* c) {
  MpvAuState& a = c->au;
  if (!a.active || !a.cur.open) return;
  a.cur.extra = 18;
  a.cur.scan_offset = static_cast<int>((Pos(c) - a.cur.start + 7) / 8);
}

void MpvAu_End(MpvEncContext* c) {
  MpvAuState& a = c->au;
  if (!a.active) return;
  const uint64_t end = Pos(c);
  // The last picture has no successor to close its record.
  Finish(c, end);
  a.summary[2]++;
  a.summary[0] = static_cast<uint32_t>(end / 8);
  for (int t = 1; t <= 4; t++)
    a.summary[9 + t - 1] = a.summary[4 + t] ? static_cast<uint32_t>(a.type_bytes[t] / a.summary[4 + t])
                                            : static_cast<uint32_t>(a.type_bytes[t]);
  // Rounds up to units of 400 bits: 1000001 bits become 2501.
  a.summary[19] = static_cast<uint32_t>((a.peak_bits + 399) / 400);
  if (a.pictures > 0) {
    // The factor yields units of 10000 bits a second, and the rounded result times 25 is in units
    // of 400. At 25 pictures a second, 20010 bytes a picture give 400.2, then 401, then 10025.
    double avg = static_cast<double>(end / 8) / a.pictures * c->s.frame_rate * 0.0008;
    a.summary[18] = static_cast<uint32_t>(std::ceil(avg)) * 25;
  }
  // fields 25 (the copy of the sequence header bytes) and 26 stay 0; then the last PTS
  uint64_t base = a.max_pts / 300;
  a.summary[89] = static_cast<uint32_t>((base >> 32) & 1);
  a.summary[90] = static_cast<uint32_t>(base);
  a.summary[91] = c->s.mpeg1 ? 0u : static_cast<uint32_t>(a.max_pts % 300);
  a.summary[92] = 0;
}

void MpvAu_Summary(MpvEncContext* c, DWORD* summary, DWORD* count) {
  if (summary) std::memcpy(summary, c->au.summary, sizeof c->au.summary);
  if (count) *count = c->au.written;
}
