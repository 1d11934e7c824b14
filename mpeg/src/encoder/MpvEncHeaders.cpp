// Stream headers above the slice layer.
#include "MpvEncInternal.h"

#include <cmath>
#include <cstring>

// Writes the sequence, GOP and picture headers of an MPEG video stream through the context's
// kernel table, so the same code serves either bit writer. Each header first aligns to a byte, as
// start codes must, then puts its 32-bit start code and its fields from the live state. For
// MPEG-2, extensions carry what the MPEG-1 layout has no room for, so each has to follow its own
// sequence or picture header.
static inline void Put(MpvEncContext* c, uint32_t v, int n) { c->k.putbits(&c->s.bw, v, n); }
static inline void Align(MpvEncContext* c) { c->k.align(&c->s.bw); }

int MpvEnc_BitRateValue(MpvEncContext* c) {
  // The stream counts the rate in units of 400 bit/s, rounded up so that it is not understated:
  // 1150001 gives 2876.
  return static_cast<int>(std::ceil(c->s.bit_rate / 400.0));
}

void MpvEnc_PutSequenceHeader(MpvEncContext* c) {
  const MpvEncState& s = c->s;
  Align(c);
  // Called between the alignment and the start code, when the writer stands exactly where the
  // header begins.
  MpvAu_SequenceHeader(c);
  Put(c, 0x1B3, 32);
  Put(c, static_cast<uint32_t>(s.horizontal_size), 12);
  Put(c, static_cast<uint32_t>(s.vertical_size), 12);
  Put(c, static_cast<uint32_t>(s.aspectratio), 4);
  Put(c, static_cast<uint32_t>(s.frame_rate_code), 4);
  // All ones is how MPEG-1 marks a variable rate; an MPEG-2 stream gets a real rate in VBR mode
  // too.
  if (s.writer_mode == 0 && s.mpeg1)
    Put(c, 0x3FFFF, 18);
  else
    Put(c, static_cast<uint32_t>(MpvEnc_BitRateValue(c)), 18);
  // Marker bit: breaks up runs of zeros that could look like a start code.
  Put(c, 1, 1);
  Put(c, static_cast<uint32_t>(s.vbv_buffer_size), 10);
  Put(c, static_cast<uint32_t>(s.constrparms), 1);
  Put(c, static_cast<uint32_t>(s.load_iquant), 1);
  if (s.load_iquant)
    for (int i = 0; i < 64; i++) Put(c, s.intra_q[g_mpvZigzag[i]], 8);
  Put(c, static_cast<uint32_t>(s.load_niquant), 1);
  if (s.load_niquant)
    for (int i = 0; i < 64; i++) Put(c, s.inter_q[g_mpvZigzag[i]], 8);
}

void MpvEnc_PutSequenceExtension(MpvEncContext* c) {
  const MpvEncState& s = c->s;
  Align(c);
  Put(c, 0x1B5, 32);
  Put(c, 1, 4);
  Put(c, static_cast<uint32_t>((s.profile << 4) | s.level), 8);
  Put(c, static_cast<uint32_t>(s.prog_seq), 1);
  Put(c, static_cast<uint32_t>(s.chroma_format), 2);
  // The bits above the sequence header's 12-bit size: a width of 1920 gives 0 here, 4096 gives 1.
  Put(c, static_cast<uint32_t>(s.horizontal_size >> 12), 2);
  Put(c, static_cast<uint32_t>(s.vertical_size >> 12), 2);
  Put(c, static_cast<uint32_t>(MpvEnc_BitRateValue(c) >> 18), 12);
  Put(c, 1, 1);
  Put(c, static_cast<uint32_t>(s.vbv_buffer_size >> 10), 8);
  Put(c, 0, 1);
  // Zero in both frame rate extension fields leaves the rate of frame_rate_code unscaled.
  Put(c, 0, 2);
  Put(c, 0, 5);
}

void MpvEnc_PutDisplayExtension(MpvEncContext* c) {
  const MpvEncState& s = c->s;
  Align(c);
  Put(c, 0x1B5, 32);
  Put(c, 2, 4);
  Put(c, static_cast<uint32_t>(s.video_format), 3);
  Put(c, 1, 1);
  Put(c, static_cast<uint32_t>(s.color_primaries), 8);
  Put(c, static_cast<uint32_t>(s.transfer_characteristics), 8);
  Put(c, static_cast<uint32_t>(s.matrix_coefficients), 8);
  Put(c, static_cast<uint32_t>(s.display_horizontal_size), 14);
  Put(c, 1, 1);
  Put(c, static_cast<uint32_t>(s.display_vertical_size), 14);
}

void MpvEnc_PutUserData(MpvEncContext* c, const char* text) {
  Align(c);
  Put(c, 0x1B2, 32);
  // Stops at the terminator, so no zero byte gets in and the text cannot imitate a start code.
  for (const char* p = text; *p; p++) Put(c, static_cast<uint8_t>(*p), 8);
}

int MpvEnc_TimeCode(MpvEncContext* c, int frame) {
  // Counts whole frames per second without dropping: at 29.97 fps is 30, so frame 1800 becomes 60
  // s, that is minute 1, picture 0.
  int fps = static_cast<int>(c->s.frame_rate + 0.5);
  if (fps < 1) fps = 1;
  int pict = frame % fps;
  int t = frame / fps;
  int sec = t % 60;
  int min = (t / 60) % 60;
  int hour = (t / 3600) % 24;
  // The 1 at bit 12 is the marker between minutes and seconds; the top bit is the drop-frame flag,
  // kept 0.
  return (0 << 24) | (hour << 19) | (min << 13) | (1 << 12) | (sec << 6) | pict;
}

void MpvEnc_PutGopHeader(MpvEncContext* c, int frame, int closed) {
  Align(c);
  MpvAu_GopHeader(c);
  Put(c, 0x1B8, 32);
  Put(c, static_cast<uint32_t>(MpvEnc_TimeCode(c, c->s.tc0 + frame)), 25);
  Put(c, static_cast<uint32_t>(closed), 1);
  Put(c, 0, 1);
}

void MpvEnc_PutPictureHeader(MpvEncContext* c) {
  const MpvEncState& s = c->s;
  Align(c);
  MpvAu_Picture(c);
  Put(c, 0x100, 32);
  // Has to run before rc.vbv_delay is put below; the standard measures that delay from the end of
  // the picture start code.
  MpvRc_VbvDelay(c);
  Put(c, static_cast<uint32_t>(s.temp_ref), 10);
  Put(c, static_cast<uint32_t>(s.pict_type), 3);
  Put(c, static_cast<uint32_t>(c->rc.vbv_delay), 16);
  if (s.pict_type == P_TYPE || s.pict_type == B_TYPE) {
    Put(c, 0, 1);
    // MPEG-2 requires 7 here and takes the real codes from the picture coding extension.
    Put(c, s.mpeg1 ? static_cast<uint32_t>(s.forw_hor_f_code) : 7u, 3);
  }
  if (s.pict_type == B_TYPE) {
    Put(c, 0, 1);
    Put(c, s.mpeg1 ? static_cast<uint32_t>(s.back_hor_f_code) : 7u, 3);
  }
  Put(c, 0, 1);
}

void MpvEnc_PutPictureCodingExtension(MpvEncContext* c) {
  const MpvEncState& s = c->s;
  Align(c);
  Put(c, 0x1B5, 32);
  Put(c, 8, 4);
  Put(c, static_cast<uint32_t>(s.forw_hor_f_code), 4);
  Put(c, static_cast<uint32_t>(s.forw_vert_f_code), 4);
  Put(c, static_cast<uint32_t>(s.back_hor_f_code), 4);
  Put(c, static_cast<uint32_t>(s.back_vert_f_code), 4);
  Put(c, static_cast<uint32_t>(s.dc_prec), 2);
  Put(c, static_cast<uint32_t>(s.pict_struct), 2);
  // Only a frame picture (3) may carry the field order; field pictures must send 0.
  Put(c, s.pict_struct == 3 ? static_cast<uint32_t>(s.topfirst) : 0u, 1);
  Put(c, static_cast<uint32_t>(s.frame_pred_dct), 1);
  Put(c, 0, 1);
  Put(c, static_cast<uint32_t>(s.q_scale_type), 1);
  Put(c, static_cast<uint32_t>(s.intravlc), 1);
  Put(c, static_cast<uint32_t>(s.altscan), 1);
  Put(c, static_cast<uint32_t>(s.repeatfirst), 1);
  // For 4:2:0 this flag must equal prog_frame; for other chroma formats it must be 0.
  Put(c, s.chroma_format == 1 ? static_cast<uint32_t>(s.prog_frame) : 0u, 1);
  Put(c, static_cast<uint32_t>(s.prog_frame), 1);
  Put(c, 0, 1);
}

void MpvEnc_PutSequenceEnd(MpvEncContext* c) {
  Align(c);
  Put(c, 0x1B7, 32);
}

void MpvEnc_WriteSequenceStart(MpvEncContext* c) {
  c->s.coding_index = 0;
  MpvRc_InitSequence(c);
  MpvEnc_PutSequenceHeader(c);
  // A decoder tells MPEG-2 from MPEG-1 by the extension right after the sequence header, so
  // nothing may come between them.
  if (!c->s.mpeg1) {
    MpvEnc_PutSequenceExtension(c);
    MpvEnc_PutDisplayExtension(c);
  }
  // An empty or one-character id_string writes no user data.
  if (std::strlen(c->s.id_string) > 1) MpvEnc_PutUserData(c, c->s.id_string);
}

int MpvEnc_WriteSequenceEnd(MpvEncContext* c) {
  MpvEnc_PutSequenceEnd(c);
  MpvAu_End(c);
  return 1;
}
