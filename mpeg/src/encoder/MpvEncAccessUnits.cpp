// Optional access-unit info file: one 48-byte index record per picture and
// the stream summary that a multiplexer would otherwise scan for.
#include <mpeg/MpvEncInternal.h>

#include <cmath>
#include <cstring>

namespace {
struct Pending {
  bool open = false;       // a record waits for its end
  uint64_t start = 0;      // bit position of the access unit's start
  int type = 0;
  int flags = 0;
  int scan_offset = 0;
  int header_bytes = 0;
  uint32_t gop_offset = 0;
  uint64_t dts = 0, pts = 0;
  int extra = 0;           // bytes announced beyond the stream's own
};

struct State {
  bool active = false;
  bool started = false;    // first sequence header seen
  bool header_pending = false;
  int header_flags = 0;
  uint64_t header_start = 0;
  bool first_after_gop = false;
  Pending cur;
  int pictures = 0;
  uint32_t written = 0;
  uint32_t summary[93];
  uint64_t peak_bits = 0;
  uint64_t last_sample_start = 0;
  int since_sample = -1;
  uint64_t max_pts = 0;
  uint64_t type_bytes[5];
};
State s_au;

uint64_t Period() { return static_cast<uint64_t>(27000000.0 / g_mpv.frame_rate); }

void PutClock(uint8_t* p, uint64_t ticks) {
  uint64_t base = ticks / 300;
  uint32_t ext = g_mpv.mpeg1 ? 0u : static_cast<uint32_t>(ticks % 300);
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

uint64_t Pos() { return g_mpvK.bitcount(&g_mpv.bw); }

// Closes the waiting record at bit position end.
void Finish(uint64_t end) {
  State& a = s_au;
  if (!a.cur.open) return;
  const Pending& c = a.cur;
  uint32_t length = static_cast<uint32_t>(c.extra + (end - c.start + 7) / 8);
  uint8_t rec[48] = {};
  Put32(rec, length);
  Put16(rec + 4, static_cast<uint32_t>(c.type));
  Put16(rec + 6, static_cast<uint32_t>(c.flags));
  Put16(rec + 8, static_cast<uint32_t>(c.scan_offset));
  Put16(rec + 10, static_cast<uint32_t>(c.header_bytes));
  Put32(rec + 12, c.gop_offset);
  PutClock(rec + 16, c.dts);
  PutClock(rec + 32, c.pts);
  std::fwrite(rec, 1, sizeof rec, g_mpv.info_file);
  a.written++;
  if (c.type >= 1 && c.type <= 4) a.type_bytes[c.type] += length;
  a.cur.open = false;
}

// Every (F + 1)-th access unit start is sampled for the peak rate.
void Sample(uint64_t start) {
  State& a = s_au;
  const int F = static_cast<int>(std::ceil(g_mpv.frame_rate));
  if (a.since_sample < 0) {
    a.last_sample_start = start;
    a.since_sample = 0;
    return;
  }
  if (++a.since_sample == F + 1) {
    uint64_t bits = start - a.last_sample_start;
    if (bits > a.peak_bits) a.peak_bits = bits;
    a.last_sample_start = start;
    a.since_sample = 0;
  }
}

void NoteHeader(int flag, uint64_t pos) {
  State& a = s_au;
  if (!a.header_pending) {
    a.header_pending = true;
    a.header_start = pos;
    a.header_flags = 0;
  }
  a.header_flags |= flag;
}
}  // namespace

void MpvAu_Begin(void) {
  s_au = State();
  s_au.active = g_mpv.info_file != nullptr && g_mpv.writer_mode == 1;
}

int MpvAu_Active(void) { return s_au.active ? 1 : 0; }

void MpvAu_SequenceHeader(void) {
  State& a = s_au;
  if (!a.active) return;
  const uint64_t pos = Pos();
  if (!a.started) {
    a.started = true;
    std::memset(a.summary, 0, sizeof a.summary);
    a.summary[13] = static_cast<uint32_t>(g_mpv.horizontal_size);
    a.summary[14] = static_cast<uint32_t>(g_mpv.vertical_size);
    a.summary[15] = static_cast<uint32_t>(g_mpv.aspectratio);
    a.summary[16] = static_cast<uint32_t>(g_mpv.frame_rate_code);
    a.summary[17] = static_cast<uint32_t>(MpvEnc_BitRateValue()) & 0x3FFFFu;
    a.summary[20] = static_cast<uint32_t>(g_mpv.vbv_buffer_size);
    a.summary[21] = static_cast<uint32_t>(g_mpv.constrparms);
  }
  a.summary[1]++;
  NoteHeader(1, pos);
}

void MpvAu_GopHeader(void) {
  State& a = s_au;
  if (!a.active) return;
  const uint64_t pos = Pos();
  if (a.summary[4] == 0) a.summary[23] = static_cast<uint32_t>(pos / 8);
  a.summary[4]++;
  a.first_after_gop = true;
  NoteHeader(2, pos);
}

void MpvAu_Picture(void) {
  State& a = s_au;
  if (!a.active) return;
  const uint64_t pos = Pos();
  const uint64_t start = a.header_pending ? a.header_start : pos;
  Finish(start);
  Sample(start);
  Pending& c = a.cur;
  c = Pending();
  c.open = true;
  c.start = start;
  c.type = g_mpv.pict_type;
  c.flags = a.header_pending ? a.header_flags : 0;
  c.header_bytes = a.header_pending ? static_cast<int>((pos - start) / 8) : 0;
  c.gop_offset = a.first_after_gop ? static_cast<uint32_t>(Period() * g_mpv.temp_ref) : 0;
  c.dts = static_cast<uint64_t>(a.pictures) * Period();
  c.pts = static_cast<uint64_t>(g_mpv.f0 + 1 + g_mpv.temp_ref) * Period();
  if (c.pts > a.max_pts) a.max_pts = c.pts;
  a.header_pending = false;
  a.first_after_gop = false;
  a.pictures++;
  a.summary[3]++;
  if (c.type >= 1 && c.type <= 4) a.summary[4 + c.type]++;
}

// The scan information of an SVCD I picture starts at the aligned position.
void MpvAu_ScanInfo(void) {
  State& a = s_au;
  if (!a.active || !a.cur.open) return;
  a.cur.extra = 18;
  a.cur.scan_offset = static_cast<int>((Pos() - a.cur.start + 7) / 8);
}

void MpvAu_End(void) {
  State& a = s_au;
  if (!a.active) return;
  const uint64_t end = Pos();
  Finish(end);
  a.summary[2]++;
  a.summary[0] = static_cast<uint32_t>(end / 8);
  for (int t = 1; t <= 4; t++)
    a.summary[9 + t - 1] = a.summary[4 + t] ? static_cast<uint32_t>(a.type_bytes[t] / a.summary[4 + t])
                                            : static_cast<uint32_t>(a.type_bytes[t]);
  a.summary[19] = static_cast<uint32_t>((a.peak_bits + 399) / 400);
  if (a.pictures > 0) {
    double avg = static_cast<double>(end / 8) / a.pictures * g_mpv.frame_rate * 0.0008;
    a.summary[18] = static_cast<uint32_t>(std::ceil(avg)) * 25;
  }
  // fields 25 (the copy of the sequence header bytes) and 26 stay 0; then the last PTS
  uint64_t base = a.max_pts / 300;
  a.summary[89] = static_cast<uint32_t>((base >> 32) & 1);
  a.summary[90] = static_cast<uint32_t>(base);
  a.summary[91] = g_mpv.mpeg1 ? 0u : static_cast<uint32_t>(a.max_pts % 300);
  a.summary[92] = 0;
}

void MpvAu_Summary(DWORD* summary, DWORD* count) {
  if (summary) std::memcpy(summary, s_au.summary, sizeof s_au.summary);
  if (count) *count = s_au.written;
}
