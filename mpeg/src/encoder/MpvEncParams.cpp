// Encoder parameter block, its loading into the live parameters, quantiser
// matrices and the range and profile/level checks.
#include "MpvEncInternal.h"

#include <cstring>


// Turns caller settings into the live encoder state and checks them. MpvEnc_SetParams fills the
// parameter block and both matrices in the context and then calls MpvEnc_Initialise;
// MpvEnc_LoadParams copies a block into the state, runs the checks and forces dependent flags to
// agree, and MpvEnc_LoadMatrices prepares the quantiser tables. The checks do not stop at the
// first problem: each failure goes through MpvEnc_SetError, which overwrites the text, so the last
// message is the one that remains.
const uint8_t g_mpvDefaultIntraInit[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Aspect and frame rate are held one below their stream codes: the 4 here becomes code 5 in
// MpvEnc_LoadParams, which is 30 frames a second. The "-" in the last two names makes
// MpvEnc_LoadMatrices take the matrices held in the context.
const MpvEncParams g_mpvDefaultParams = {
    1,                          // writer flag
    "Quendrik Studio 2 MPEG video encoder",
    {"-", "-", "-", "-", "-"},  // names
    1,                          // input type
    2147483647,                 // nframes
    0,                          // frame0
    0, 0, 0, 0,                 // time code
    12, 3,                      // N, M
    1,                          // mpeg1
    0,                          // fieldpic
    352, 240,                   // sizes
    1, 4,                       // aspect, frame rate (minus one)
    1150000.0,                  // bit rate
    20,                         // vbv_buffer_size
    0, 0,                       // low delay, constrained parameters
    4, 8,                       // profile, level
    1,                          // progressive sequence
    1,                          // chroma format
    2,                          // video format
    4, 4, 5,                    // colour description
    352, 240,                   // display size
    0,                          // dc precision
    0,                          // top field first
    {1, 1, 1},                  // frame_pred_frame_dct
    {0, 0, 0},                  // concealment
    {0, 0, 0},                  // q_scale_type
    {0, 0, 0},                  // intra_vlc_format
    {0, 0, 0},                  // alternate_scan
    0,                          // repeat first field
    1,                          // progressive frame
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    0,                          // mux type
    0,                          // search mode
    1,                          // repeat header
    {{3, 3, 32, 32, 0, 0, 0, 0},
     {1, 1, 16, 16, 3, 3, 32, 32},
     {3, 3, 32, 32, 1, 1, 16, 16},
     {0, 0, 0, 0, 0, 0, 0, 0}},
};

// Returns 0 so that a caller can report and clear its ok flag in one assignment. Longer text is
// cut to leave the final zero byte in place.
int MpvEnc_SetError(MpvEncContext* c, const char* text) {
  std::memset(c->error_text, 0, sizeof c->error_text);
  std::strncpy(c->error_text, text, sizeof c->error_text - 1);
  return 0;
}

// The pointer leads into the context, so its text changes with the next error.
const char* MpvEnc_GetError(MpvEncContext* c) { return c->error_text; }

// Stores the arguments without checking them; settings that have no argument keep what the block
// already held. The result is that of MpvEnc_Initialise.
int MpvEnc_SetParams(MpvEncContext* c, int muxType, int profile, int level, int N, int M,
                     int writerFlag, int bitRateKbit, int vbvBufferSize,
                     int searchMode, int width, int height, int videoFormat,
                     int frameRateIndex, int aspectIndex, int frameCount,
                     int customIntra, const BYTE* intraMatrix,
                     int customNonIntra, const BYTE* nonIntraMatrix,
                     int repeatHeader, int interlaced, int topFirst) {
  MpvEncParams& p = c->params;
  // Mux types 0 and 1 select MPEG-1, for which the MPEG-2 coding tools are switched off. Any other
  // value selects MPEG-2, where interlaced input allows field prediction and takes the alternate
  // scan.
  if (muxType == 0 || muxType == 1) {
    p.mpeg1 = 1;
    for (int t = 0; t < 3; t++) {
      p.frame_pred_dct_tab[t] = 1;
      p.conceal_tab[t] = 0;
      p.qscale_tab[t] = 0;
      p.intravlc_tab[t] = 0;
      p.altscan_tab[t] = 0;
    }
  } else {
    p.mpeg1 = 0;
    for (int t = 0; t < 3; t++) {
      p.frame_pred_dct_tab[t] = interlaced == 1 ? 0 : 1;
      p.conceal_tab[t] = 0;
      p.qscale_tab[t] = 1;
      p.intravlc_tab[t] = 0;
      p.altscan_tab[t] = interlaced == 1 ? 1 : 0;
    }
  }
  p.writer_flag = writerFlag == 1 ? 1 : 0;
  p.mux_type = muxType;
  p.profile = profile;
  p.level = level;
  p.N = N;
  p.M = M;
  // Held in kbit/s here and multiplied by 1000 on loading: 1150 becomes 1150000 bit/s.
  p.bit_rate = bitRateKbit;
  p.vbv_buffer_size = vbvBufferSize;
  p.search_mode = searchMode;
  p.horizontal_size = width;
  p.vertical_size = height;
  p.display_horizontal_size = width;
  p.display_vertical_size = height;
  p.video_format = videoFormat;
  // Both colour codes follow the video format: 1 is PAL in MPEG-2 and takes code 5, everything
  // else takes 4. The matrix coefficients are not derived and keep their stored value.
  p.color_primaries = videoFormat == 1 ? 5 : 4;
  p.transfer_characteristics = videoFormat == 1 ? 5 : 4;
  p.frame_rate_index = frameRateIndex;
  p.aspect_index = aspectIndex;
  // A negative count leaves the stored number of frames alone.
  if (frameCount >= 0) p.nframes = frameCount;
  p.repeat_header = repeatHeader;

  // A custom matrix needs both the flag and a pointer to at least 64 bytes; otherwise the default
  // is used and the load flag is cleared. The bytes are copied, so the caller's table need not
  // outlive the call.
  if (customIntra == 1 && intraMatrix) {
    c->load_intra = 1;
    std::memcpy(c->intra_matrix, intraMatrix, 64);
  } else {
    c->load_intra = 0;
    std::memcpy(c->intra_matrix, g_mpvDefaultIntraInit, 64);
  }
  if (customNonIntra == 1 && nonIntraMatrix) {
    c->load_non_intra = 1;
    std::memcpy(c->non_intra_matrix, nonIntraMatrix, 64);
  } else {
    c->load_non_intra = 0;
    // The default for non-intra blocks is flat, 16 in every position.
    std::memset(c->non_intra_matrix, 16, 64);
  }
  // These two are not kept in the parameter block, so they have to be passed along.
  return MpvEnc_Initialise(c, interlaced, topFirst);
}

// Indexed directly by the frame rate code, which starts at 1; entry 0 is a filler.
static const double kFrameRates[9] = {0.0,  24000.0 / 1001.0, 24.0, 25.0,
                                      30000.0 / 1001.0, 30.0, 50.0,
                                      60000.0 / 1001.0, 60.0};

// Fills the whole state even when something is invalid and returns 0 if any check failed. The
// order matters: flags become 0 or 1 before the checks, the frame rate is known before the level
// limits need it, and windows are cut only after their validity has been judged.
int MpvEnc_LoadParams(MpvEncContext* c, const MpvEncParams* p, int interlaced, int topFirst) {
  MpvEncState& s = c->s;
  int ok = 1;
  s.writer_mode = p->writer_flag;
  std::memcpy(s.id_string, p->id_string, sizeof s.id_string);
  s.id_string[255] = 0;

  s.aspectratio = p->aspect_index + 1;
  s.frame_rate_code = p->frame_rate_index + 1;
  s.bit_rate = p->bit_rate * 1000.0;

  s.nframes = p->nframes;
  s.frame0 = p->frame0;
  s.N = p->N;
  s.M = p->M;
  s.mpeg1 = p->mpeg1;
  s.fieldpic = p->fieldpic;
  s.horizontal_size = p->horizontal_size;
  s.vertical_size = p->vertical_size;
  s.vbv_buffer_size = p->vbv_buffer_size;
  s.low_delay = p->low_delay;
  s.constrparms = p->constrparms;
  s.profile = p->profile;
  s.level = p->level;
  s.prog_seq = p->prog_seq;
  s.chroma_format = p->chroma_format;
  s.video_format = p->video_format;
  s.color_primaries = p->color_primaries;
  s.transfer_characteristics = p->transfer_characteristics;
  s.matrix_coefficients = p->matrix_coefficients;
  s.display_horizontal_size = p->display_horizontal_size;
  s.display_vertical_size = p->display_vertical_size;
  s.dc_prec = p->dc_prec;
  s.topfirst = p->topfirst;
  for (int t = 0; t < 3; t++) {
    s.frame_pred_dct_tab[t] = p->frame_pred_dct_tab[t];
    s.conceal_tab[t] = p->conceal_tab[t];
    s.qscale_tab[t] = p->qscale_tab[t];
    s.intravlc_tab[t] = p->intravlc_tab[t];
    s.altscan_tab[t] = p->altscan_tab[t];
  }
  s.repeatfirst = p->repeatfirst;
  s.prog_frame = p->prog_frame;
  s.mux_type = p->mux_type;
  s.search_mode = p->search_mode;
  s.repeat_header = p->repeat_header;
  // MPEG-1 has no interlaced coding: its streams stay progressive.
  if (interlaced == 1 && !s.mpeg1) {
    s.topfirst = topFirst == 1 ? 1 : 0;
    s.fieldpic = 0;
    s.prog_seq = 0;
    s.prog_frame = 0;
  }

  s.vbr_quant_code = 4;
  s.vbr_initial_code = 4;

  if (s.N < 1) ok = MpvEnc_SetError(c, "N must be positive");
  if (s.M < 1) ok = MpvEnc_SetError(c, "M must be positive");
  // M is tested first because a zero would divide by zero here. N = 12 with M = 3 passes, N = 10
  // with M = 3 does not.
  if (s.M >= 1 && s.N % s.M != 0)
    ok = MpvEnc_SetError(c, "N must be an integer multiple of M");

  std::memset(s.motion_data, 0, sizeof s.motion_data);
  // The motion table has four entries, so M = 6 loads four and an M below 1 loads none. The checks
  // repeat this same bound.
  int loaded = s.M < 1 ? 0 : (s.M > 4 ? 4 : s.M);
  for (int i = 0; i < loaded; i++) {
    s.motion_data[i] = p->motion[i];
    // Entry 0 has no backward part. It is zeroed here, and the checks skip it, since zero would
    // fail as an f_code.
    if (i == 0) {
      s.motion_data[0].back_hor_f_code = 0;
      s.motion_data[0].back_vert_f_code = 0;
      s.motion_data[0].sxb = 0;
      s.motion_data[0].syb = 0;
    }
  }

  // Any non-zero value becomes 1. Later code relies on this, for instance where the dual prime
  // search compares topfirst with a field number.
  s.mpeg1 = !!s.mpeg1;
  s.fieldpic = !!s.fieldpic;
  s.low_delay = !!s.low_delay;
  s.constrparms = !!s.constrparms;
  s.prog_seq = !!s.prog_seq;
  s.topfirst = !!s.topfirst;
  for (int t = 0; t < 3; t++) {
    s.frame_pred_dct_tab[t] = !!s.frame_pred_dct_tab[t];
    s.conceal_tab[t] = !!s.conceal_tab[t];
    s.qscale_tab[t] = !!s.qscale_tab[t];
    s.intravlc_tab[t] = !!s.intravlc_tab[t];
    s.altscan_tab[t] = !!s.altscan_tab[t];
  }
  s.repeatfirst = !!s.repeatfirst;
  s.prog_frame = !!s.prog_frame;

  if (!MpvEnc_CheckRanges(c)) ok = 0;

  // A code outside the table was already reported by the range check; 25 merely keeps the
  // arithmetic below defined.
  s.frame_rate = (s.frame_rate_code >= 1 && s.frame_rate_code <= 8)
                     ? kFrameRates[s.frame_rate_code]
                     : 25.0;
  {
    // The time code counts whole frames at the rounded rate, so 29.97 counts as 30: one minute and
    // five pictures give 60 * 30 + 5 = 1805.
    int fps = static_cast<int>(s.frame_rate + 0.5);
    s.tc0 = ((p->tc_hours * 60 + p->tc_minutes) * 60 + p->tc_seconds) * fps +
            p->tc_pictures;
  }

  if (!s.mpeg1) {
    if (!MpvEnc_CheckProfileLevel(c)) ok = 0;
  }

  // Keep the flags consistent with each other.
  if (s.mpeg1) {
    s.prog_seq = 1;
    s.chroma_format = 1;
    s.dc_prec = 0;
    for (int t = 0; t < 3; t++) {
      s.qscale_tab[t] = 0;
      s.intravlc_tab[t] = 0;
      s.altscan_tab[t] = 0;
    }
  }
  if (s.prog_seq) s.prog_frame = 1;
  if (s.prog_frame) {
    s.fieldpic = 0;
    for (int t = 0; t < 3; t++) s.frame_pred_dct_tab[t] = 1;
  }
  if (!s.prog_frame) s.repeatfirst = 0;
  // In a progressive sequence top field first has a meaning only together with repeat first field,
  // so it is cleared without it.
  if (s.prog_seq && !s.repeatfirst) s.topfirst = 0;

  for (int i = 0; i < loaded; i++) {
    MpvMotionEntry& m = s.motion_data[i];
    // Limits a search window to what the f_code can express: code 1 allows 7, code 3 allows (4 <<
    // 3) - 1 = 31, so a window of 32 becomes 31. Windows are never enlarged, and an invalid code
    // is left to the error already reported.
    auto clampWindow = [](int& w, int f_code) {
      if (f_code < 1 || f_code > 9) return;
      int lim = (4 << f_code) - 1;
      if (w > lim) w = lim;
    };
    clampWindow(m.sxf, m.forw_hor_f_code);
    clampWindow(m.syf, m.forw_vert_f_code);
    if (i != 0) {
      clampWindow(m.sxb, m.back_hor_f_code);
      clampWindow(m.syb, m.back_vert_f_code);
    }
  }
  return ok;
}

// Reads the matrices and names held in the context, so these must be set first. A table whose name
// does not begin with '-' is left as it is.
void MpvEnc_LoadMatrices(MpvEncContext* c) {
  MpvEncState& s = c->s;
  s.load_iquant = c->load_intra;
  s.load_niquant = c->load_non_intra;
  if (c->params.names[3][0] == '-') {
    for (int i = 0; i < 64; i++) {
      // A zero entry is treated as 1, as the reciprocal below would otherwise divide by zero.
      int q = c->intra_matrix[i] ? c->intra_matrix[i] : 1;
      s.intra_q[i] = static_cast<uint8_t>(q);
      // The reciprocal scaled by 16384 and rounded, for use in place of a division: 16 gives 1024,
      // 19 gives 862. The largest value, 16384 for q = 1, still fits in 16 bits.
      s.i_intra_q[i] = static_cast<uint16_t>(16384.0 / q + 0.5);
    }
  }
  if (c->params.names[4][0] == '-') {
    for (int i = 0; i < 64; i++) {
      int q = c->non_intra_matrix[i] ? c->non_intra_matrix[i] : 1;
      s.inter_q[i] = static_cast<uint8_t>(q);
      s.i_inter_q[i] = static_cast<uint16_t>(16384.0 / q + 0.5);
    }
  }
}

// The f_codes and windows of the motion table entries that M brings into use.
int MpvEnc_CheckMotionTable(MpvEncContext* c) {
  const MpvEncState& s = c->s;
  int ok = 1;
  auto fail = [&](const char* m) { ok = MpvEnc_SetError(c, m); };
  int loaded = s.M < 1 ? 0 : (s.M > 4 ? 4 : s.M);
  for (int i = 0; i < loaded; i++) {
    const MpvMotionEntry& m = s.motion_data[i];
    int codes[4] = {m.forw_hor_f_code, m.forw_vert_f_code, m.back_hor_f_code,
                    m.back_vert_f_code};
    int windows[4] = {m.sxf, m.syf, m.sxb, m.syb};
    // Entry 0 is tested on its forward half only, because loading clears the rest.
    int used = i == 0 ? 2 : 4;
    // This c hides the context inside the loop; fail still reports to the context, as it captured
    // the outer one.
    for (int c = 0; c < used; c++) {
      if (codes[c] < 1 || codes[c] > 9) fail("f_code must be between 1 and 9");
      if (s.mpeg1 && codes[c] > 7) fail("f_code must be le less than 8");
      if (windows[c] < 1) fail("search window must be positive");
    }
  }
  return ok;
}

// Runs every test on the values as loaded, before the MPEG-1 overrides are applied, so an
// unsuitable setting is reported even if it would be replaced afterwards.
int MpvEnc_CheckRanges(MpvEncContext* c) {
  MpvEncState& s = c->s;
  int ok = 1;
  auto fail = [&](const char* m) { ok = MpvEnc_SetError(c, m); };
  if (s.horizontal_size < 1 || s.horizontal_size > 16383)
    fail("horizontal_size must be between 1 and 16383");
  if (s.mpeg1 && s.horizontal_size > 4095)
    fail("horizontal_size must be less than 4096 (MPEG-1)");
  // The sequence header carries the low 12 bits of the size, and these may not be zero: 4096 and
  // 8192 both fail although they lie within the range.
  if ((s.horizontal_size & 4095) == 0)
    fail("horizontal_size must not be a multiple of 4096");
  // Only format 3, 4:4:4, keeps full chroma width; the others halve it and need an even size. For
  // the height this applies to 4:2:0 alone.
  if (s.chroma_format != 3 && (s.horizontal_size & 1))
    fail("horizontal_size must be a even (4:2:0 / 4:2:2)");
  if (s.vertical_size < 1 || s.vertical_size > 16383)
    fail("vertical_size must be between 1 and 16383");
  if (s.mpeg1 && s.vertical_size > 4095)
    fail("vertical size must be less than 4096 (MPEG-1)");
  if ((s.vertical_size & 4095) == 0)
    fail("vertical_size must not be a multiple of 4096");
  if (s.chroma_format == 1 && (s.vertical_size & 1))
    fail("vertical_size must be a even (4:2:0)");
  if (!s.mpeg1 && (s.aspectratio < 1 || s.aspectratio > 4))
    fail("aspect_ratio_information must be 1, 2, 3 or 4");
  if (s.mpeg1 && (s.aspectratio < 1 || s.aspectratio > 14))
    fail("pel_aspect_ratio must be between 1 and 14 (MPEG-1)");
  if (s.frame_rate_code < 1 || s.frame_rate_code > 8)
    fail("frame_rate code must be between 1 and 8");
  if (s.writer_mode == 1 && s.bit_rate <= 0.0) fail("bit_rate must be positive");
  // Streams state the rate in units of 400 bit/s. The MPEG-2 field has 30 bits, (2^30 - 1) * 400 =
  // 429496729200, and the MPEG-1 field has 18 bits, which gives the 104857200 below.
  if (s.writer_mode == 1 && s.bit_rate > 429496729200.0)
    fail("bit_rate must be less than 429 Gbit/s");
  if (s.mpeg1 && s.bit_rate > 104857200.0)
    fail("bit_rate must be less than 104 Mbit/s (MPEG-1)");
  if (s.vbv_buffer_size < 1 || s.vbv_buffer_size > 262143)
    fail("vbv_buffer_size must be in range 1..(2^18-1)");
  if (s.mpeg1 && s.vbv_buffer_size > 1023)
    fail("vbv_buffer_size must be less than 1024 (MPEG-1)");
  if (s.chroma_format < 1 || s.chroma_format > 3)
    fail("chroma_format must be in range 1...3");
  if (s.video_format < 0 || s.video_format > 4)
    fail("video_format must be in range 0...4");
  if (s.color_primaries < 1 || s.color_primaries > 7 || s.color_primaries == 3)
    fail("color_primaries must be in range 1...2 or 4...7");
  if (s.transfer_characteristics < 1 || s.transfer_characteristics > 7 ||
      s.transfer_characteristics == 3)
    fail("transfer_characteristics must be in range 1...2 or 4...7");
  if (s.matrix_coefficients < 1 || s.matrix_coefficients > 7 ||
      s.matrix_coefficients == 3)
    fail("matrix_coefficients must be in range 1...2 or 4...7");
  if (s.display_horizontal_size < 0 || s.display_horizontal_size > 16383)
    fail("display_horizontal_size must be in range 0...16383");
  if (s.display_vertical_size < 0 || s.display_vertical_size > 16383)
    fail("display_vertical_size must be in range 0...16383");
  if (s.dc_prec < 0 || s.dc_prec > 3)
    fail("intra_dc_precision must be in range 0...3");

  // A failure here replaces any message from the tests above.
  if (!MpvEnc_CheckMotionTable(c)) ok = 0;
  return ok;
}

namespace {
// Upper bounds for one level, all inclusive: samples is luminance samples per second, mbits is in
// units of 1000000 bit/s, and vbv is in the units of vbv_buffer_size.
struct LevelLimit {
  int level, hor_f, vert_f, hsize, vsize;
  double samples;
  int mbits, vbv;
};
// Lower level codes permit more. For level 8, 720 x 576 at 25 frames a second is exactly 10368000
// samples and so just passes.
const LevelLimit kLevels[4] = {
    {4, 9, 5, 1920, 1152, 62668800.0, 80, 597},
    {6, 9, 5, 1440, 1152, 47001600.0, 60, 448},
    {8, 8, 5, 720, 576, 10368000.0, 15, 112},
    {10, 7, 4, 352, 288, 3041280.0, 4, 29},
};
}  // namespace

// Called for MPEG-2 only, and needs the frame rate and the motion table already loaded. Profile
// and level are their stream codes, in which a higher profile number means fewer tools.
int MpvEnc_CheckProfileLevel(MpvEncContext* c) {
  MpvEncState& s = c->s;
  int ok = 1;
  auto fail = [&](const char* m) { ok = MpvEnc_SetError(c, m); };
  if (s.profile < 0 || s.profile > 15) fail("profile must be between 0 and 15");
  if (s.level < 0 || s.level > 15) fail("level must be between 0 and 15");
  if (s.profile > 7) {
    // The flag lives in the context, so the warning is printed once for each context rather than
    // at every load.
    if (!c->reserved_warned) {
      c->reserved_warned = 1;
      std::fputs(
          "Warning: profile uses a reserved value, conformance checks skipped\n",
          stderr);
    }
    return 0;
  }
  if (s.profile < 1 || s.profile > 5) fail("undefined Profile");
  if (s.profile == 2 || s.profile == 3)
    fail("This encoder currently generates no scalable bitstreams");
  // Stays null for a level not in the table, in which case the numeric limits further down are
  // skipped.
  const LevelLimit* lim = nullptr;
  for (const LevelLimit& l : kLevels)
    if (l.level == s.level) lim = &l;
  if (!lim) fail("undefined Level");

  bool combo = false;
  switch (s.profile) {
    case 1: combo = s.level == 4 || s.level == 6 || s.level == 8; break;
    case 2: combo = s.level == 6; break;
    case 3: combo = s.level == 8 || s.level == 10; break;
    // Profile 4 accepts every level in the table; the other profiles name theirs one by one.
    case 4: combo = lim != nullptr; break;
    case 5: combo = s.level == 8; break;
    default: combo = false; break;
  }
  if (!combo) fail("undefined profile@level combination");

  // An M above 1 would put B pictures between the reference pictures.
  if (s.profile == 5 && s.M != 1) fail("Simple Profile does not allow B pictures");
  if (s.profile != 1 && s.chroma_format != 1)
    fail("chroma format must be 4:2:0 in specified Profile");
  if (s.profile == 1 && s.chroma_format == 3)
    fail("chroma format must be 4:2:0 or 4:2:2 in High Profile");
  // For profiles 4 and 5, repeating a field is refused at codes 1 and 2, and in progressive
  // sequences at all codes below 7. Code 5 thus passes when interlaced and fails when progressive.
  if (s.profile > 3 && s.repeatfirst &&
      (s.frame_rate_code < 3 || (s.prog_seq && s.frame_rate_code < 7)))
    fail("repeat_first_first must be zero");
  if (s.profile != 1 && s.dc_prec == 3)
    fail("11 bit DC precision only allowed in High Profile");
  // Levels 8 and 10 stop at code 5, which is 30 frames a second.
  if (s.level > 7 && s.frame_rate_code > 5)
    fail("Picture rate greater than permitted in specified Level");

  if (lim) {
    int loaded = s.M < 1 ? 0 : (s.M > 4 ? 4 : s.M);
    for (int i = 0; i < loaded; i++) {
      const MpvMotionEntry& m = s.motion_data[i];
      if (m.forw_hor_f_code > lim->hor_f)
        fail("forward horizontal f_code greater than permitted in specified Level");
      if (m.forw_vert_f_code > lim->vert_f)
        fail("forward vertical f_code greater than permitted in specified Level");
      if (i != 0) {
        if (m.back_hor_f_code > lim->hor_f)
          fail("backward horizontal f_code greater than permitted in specified Level");
        if (m.back_vert_f_code > lim->vert_f)
          fail("backward vertical f_code greater than permitted in specified Level");
      }
    }
    if (s.horizontal_size > lim->hsize)
      fail("Horizontal size is greater than permitted in specified Level");
    if (s.vertical_size > lim->vsize)
      fail("Vertical size is greater than permitted in specified Level");
    // The cast makes the product a double from the start; the largest permitted sizes at 60 frames
    // a second would not fit in an int.
    if (static_cast<double>(s.horizontal_size) * s.vertical_size * s.frame_rate >
        lim->samples)
      fail("Sample rate is greater than permitted in specified Level");
    if (s.bit_rate > 1.0e6 * lim->mbits)
      fail("Bit rate is greater than permitted in specified Level");
    if (s.vbv_buffer_size > lim->vbv)
      fail("vbv_buffer_size exceeds High Level limit");
  }
  return ok;
}
