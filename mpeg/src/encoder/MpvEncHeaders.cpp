// Stream headers above the slice layer.
#include <mpeg/MpvEncInternal.h>

#include <cmath>
#include <cstring>

static inline void Put(uint32_t v, int n) { g_mpvK.putbits(&g_mpv.bw, v, n); }
static inline void Align() { g_mpvK.align(&g_mpv.bw); }

int MpvEnc_BitRateValue(void) {
  return static_cast<int>(std::ceil(g_mpv.bit_rate / 400.0));
}

void MpvEnc_PutSequenceHeader(void) {
  const MpvEncState& s = g_mpv;
  Align();
  MpvAu_SequenceHeader();
  Put(0x1B3, 32);
  Put(static_cast<uint32_t>(s.horizontal_size), 12);
  Put(static_cast<uint32_t>(s.vertical_size), 12);
  Put(static_cast<uint32_t>(s.aspectratio), 4);
  Put(static_cast<uint32_t>(s.frame_rate_code), 4);
  if (s.writer_mode == 0 && s.mpeg1)
    Put(0x3FFFF, 18);
  else
    Put(static_cast<uint32_t>(MpvEnc_BitRateValue()), 18);
  Put(1, 1);
  Put(static_cast<uint32_t>(s.vbv_buffer_size), 10);
  Put(static_cast<uint32_t>(s.constrparms), 1);
  Put(static_cast<uint32_t>(s.load_iquant), 1);
  if (s.load_iquant)
    for (int i = 0; i < 64; i++) Put(s.intra_q[g_mpvZigzag[i]], 8);
  Put(static_cast<uint32_t>(s.load_niquant), 1);
  if (s.load_niquant)
    for (int i = 0; i < 64; i++) Put(s.inter_q[g_mpvZigzag[i]], 8);
}

void MpvEnc_PutSequenceExtension(void) {
  const MpvEncState& s = g_mpv;
  Align();
  Put(0x1B5, 32);
  Put(1, 4);
  Put(static_cast<uint32_t>((s.profile << 4) | s.level), 8);
  Put(static_cast<uint32_t>(s.prog_seq), 1);
  Put(static_cast<uint32_t>(s.chroma_format), 2);
  Put(static_cast<uint32_t>(s.horizontal_size >> 12), 2);
  Put(static_cast<uint32_t>(s.vertical_size >> 12), 2);
  Put(static_cast<uint32_t>(MpvEnc_BitRateValue() >> 18), 12);
  Put(1, 1);
  Put(static_cast<uint32_t>(s.vbv_buffer_size >> 10), 8);
  Put(0, 1);
  Put(0, 2);
  Put(0, 5);
}

void MpvEnc_PutDisplayExtension(void) {
  const MpvEncState& s = g_mpv;
  Align();
  Put(0x1B5, 32);
  Put(2, 4);
  Put(static_cast<uint32_t>(s.video_format), 3);
  Put(1, 1);
  Put(static_cast<uint32_t>(s.color_primaries), 8);
  Put(static_cast<uint32_t>(s.transfer_characteristics), 8);
  Put(static_cast<uint32_t>(s.matrix_coefficients), 8);
  Put(static_cast<uint32_t>(s.display_horizontal_size), 14);
  Put(1, 1);
  Put(static_cast<uint32_t>(s.display_vertical_size), 14);
}

void MpvEnc_PutUserData(const char* text) {
  Align();
  Put(0x1B2, 32);
  for (const char* p = text; *p; p++) Put(static_cast<uint8_t>(*p), 8);
}

int MpvEnc_TimeCode(int frame) {
  int fps = static_cast<int>(g_mpv.frame_rate + 0.5);
  if (fps < 1) fps = 1;
  int pict = frame % fps;
  int t = frame / fps;
  int sec = t % 60;
  int min = (t / 60) % 60;
  int hour = (t / 3600) % 24;
  return (0 << 24) | (hour << 19) | (min << 13) | (1 << 12) | (sec << 6) | pict;
}

void MpvEnc_PutGopHeader(int frame, int closed) {
  Align();
  MpvAu_GopHeader();
  Put(0x1B8, 32);
  Put(static_cast<uint32_t>(MpvEnc_TimeCode(g_mpv.tc0 + frame)), 25);
  Put(static_cast<uint32_t>(closed), 1);
  Put(0, 1);
}

void MpvEnc_PutPictureHeader(void) {
  const MpvEncState& s = g_mpv;
  Align();
  MpvAu_Picture();
  Put(0x100, 32);
  MpvRc_VbvDelay();
  Put(static_cast<uint32_t>(s.temp_ref), 10);
  Put(static_cast<uint32_t>(s.pict_type), 3);
  Put(static_cast<uint32_t>(g_mpvRc.vbv_delay), 16);
  if (s.pict_type == P_TYPE || s.pict_type == B_TYPE) {
    Put(0, 1);
    Put(s.mpeg1 ? static_cast<uint32_t>(s.forw_hor_f_code) : 7u, 3);
  }
  if (s.pict_type == B_TYPE) {
    Put(0, 1);
    Put(s.mpeg1 ? static_cast<uint32_t>(s.back_hor_f_code) : 7u, 3);
  }
  Put(0, 1);
}

void MpvEnc_PutPictureCodingExtension(void) {
  const MpvEncState& s = g_mpv;
  Align();
  Put(0x1B5, 32);
  Put(8, 4);
  Put(static_cast<uint32_t>(s.forw_hor_f_code), 4);
  Put(static_cast<uint32_t>(s.forw_vert_f_code), 4);
  Put(static_cast<uint32_t>(s.back_hor_f_code), 4);
  Put(static_cast<uint32_t>(s.back_vert_f_code), 4);
  Put(static_cast<uint32_t>(s.dc_prec), 2);
  Put(static_cast<uint32_t>(s.pict_struct), 2);
  Put(s.pict_struct == 3 ? static_cast<uint32_t>(s.topfirst) : 0u, 1);
  Put(static_cast<uint32_t>(s.frame_pred_dct), 1);
  Put(0, 1);
  Put(static_cast<uint32_t>(s.q_scale_type), 1);
  Put(static_cast<uint32_t>(s.intravlc), 1);
  Put(static_cast<uint32_t>(s.altscan), 1);
  Put(static_cast<uint32_t>(s.repeatfirst), 1);
  Put(s.chroma_format == 1 ? static_cast<uint32_t>(s.prog_frame) : 0u, 1);
  Put(static_cast<uint32_t>(s.prog_frame), 1);
  Put(0, 1);
}

void MpvEnc_PutSequenceEnd(void) {
  Align();
  Put(0x1B7, 32);
}

void MpvEnc_WriteSequenceStart(void) {
  g_mpv.coding_index = 0;
  MpvRc_InitSequence();
  MpvEnc_PutSequenceHeader();
  if (!g_mpv.mpeg1) {
    MpvEnc_PutSequenceExtension();
    MpvEnc_PutDisplayExtension();
  }
  if (std::strlen(g_mpv.id_string) > 1) MpvEnc_PutUserData(g_mpv.id_string);
}

int MpvEnc_WriteSequenceEnd(void) {
  MpvEnc_PutSequenceEnd();
  MpvAu_End();
  return 1;
}
