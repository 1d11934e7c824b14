// Encoder interface and frame driver: open and close, buffers, kernel choice,
// picture selection (GOP structure and reordering), the row pass and the
// coding of a picture, and the GOP budget check with re-encoding of
// variable-bit-rate mode.
#include "MpvEncInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
void* Alloc(size_t n) { return std::calloc(1, n ? n : 1); }

template <typename T>
void Release(T*& p) {
  std::free(p);
  p = nullptr;
}

void ReleaseRing(MpvEncState& s) {
  if (s.ring)
    for (int n = 0; n < s.ring_frames; n++) Release(s.ring[n]);
  Release(s.ring);
  s.ring_frames = 0;
}

// Longest GOP that a DVD player accepts: 15 pictures at 25/50 Hz, 18 otherwise.
int MaxGopLength(MpvEncContext* c) {
  if (c->s.mux_type != MPVENC_DVD) return 0x7fffffff;
  return (c->s.frame_rate_code == 3 || c->s.frame_rate_code == 6) ? 15 : 18;
}

void SetPlanes(MpvEncContext* c, uint8_t* planes[3], uint8_t* store) {
  const MpvEncState& s = c->s;
  planes[0] = store;
  planes[1] = store + s.width2 * s.height2;
  planes[2] = planes[1] + s.chrom_width2 * (s.height2 >> 1);
}

// Snapshots of the frame stores follow their roles, not their addresses.
// Only the first four are read across pictures (the references and their
// sources): a B picture's two are written before they are read.
constexpr int kRoles = 6;
constexpr int kSavedRoles = 4;
uint8_t** RolePlanes(MpvEncState& s, int role) {
  switch (role) {
    case 0: return s.oldorgframe;
    case 1: return s.neworgframe;
    case 2: return s.oldrefframe;
    case 3: return s.newrefframe;
    case 4: return s.auxorgframe;
    default: return s.auxframe;
  }
}
}  // namespace

int MpvEnc_DetectMmx(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2") ? 1 : 0;
#else
  return 0;
#endif
}

void MpvEnc_SelectKernels(MpvEncContext* c, int fast) {
  MpvKernels& k = c->k;
  c->s.fast = fast;
  if (fast) {
    k.fdct = fast == 2 ? MpvEnc_ForwardDctAvx2 : MpvEnc_ForwardDctFast;
    k.fdct_pair = fast == 2 ? MpvEnc_ForwardDctPairAvx2 : MpvEnc_ForwardDctPairFast;
    k.idct = fast == 2 ? MpvEnc_InverseDctAvx2 : MpvEnc_InverseDctFast;
    k.quant_intra = fast == 2 ? MpvEnc_QuantIntraAvx2 : MpvEnc_QuantIntraFast;
    k.quant_non_intra = fast == 2 ? MpvEnc_QuantNonIntraAvx2 : MpvEnc_QuantNonIntraFast;
    k.quant_non_intra_blocks =
        fast == 2 ? MpvEnc_QuantNonIntraBlocksAvx2 : MpvEnc_QuantNonIntraBlocksFast;
    k.sub_pred = fast == 2 ? MpvEnc_SubtractPredictionAvx2 : MpvEnc_SubtractPredictionFast;
    k.add_pred = fast == 2 ? MpvEnc_AddPredictionAvx2 : MpvEnc_AddPredictionFast;
    k.idct_add = fast == 2 ? MpvEnc_InverseDctAddAvx2 : MpvEnc_InverseDctAddFast;
    k.sub_fdct_pair =
        fast == 2 ? MpvEnc_SubtractTransformPairAvx2 : MpvEnc_SubtractTransformPairFast;
    k.pred_comp = MpvEnc_PredictComponentFast;
    k.sad = fast == 2 ? MpvEnc_SadAvx2 : MpvEnc_SadFast;
    k.sad_row8 = fast == 2 ? MpvEnc_SadRow8Avx2 : MpvEnc_SadRow8Fast;
    k.sad_row16 = fast == 2 ? MpvEnc_SadRow16Avx2 : MpvEnc_SadRow16Fast;
    k.sad_half9 = fast == 2 ? MpvEnc_SadHalf9Avx2 : MpvEnc_SadHalf9Fast;
    k.sad_multi = fast == 2 ? MpvEnc_SadMultiAvx2 : MpvEnc_SadMultiFast;
    k.sqe = fast == 2 ? MpvEnc_SquaredErrorAvx2 : MpvEnc_SquaredErrorFast;
    k.bisad = fast == 2 ? MpvEnc_BiSadAvx2 : MpvEnc_BiSadFast;
    k.bisqe = fast == 2 ? MpvEnc_BiSquaredErrorAvx2 : MpvEnc_BiSquaredErrorFast;
    k.variance = MpvEnc_VarianceFast;
  } else {
    k.fdct = MpvEnc_ForwardDctPlain;
    k.fdct_pair = MpvEnc_ForwardDctPairPlain;
    k.idct = MpvEnc_InverseDctPlain;
    k.quant_intra = MpvEnc_QuantIntraPlain;
    k.quant_non_intra = MpvEnc_QuantNonIntraPlain;
    k.quant_non_intra_blocks = MpvEnc_QuantNonIntraBlocksPlain;
    k.sub_pred = MpvEnc_SubtractPredictionPlain;
    k.add_pred = MpvEnc_AddPredictionPlain;
    k.sub_fdct_pair = MpvEnc_SubtractTransformPairPlain;
    k.idct_add = MpvEnc_InverseDctAddPlain;
    k.pred_comp = MpvEnc_PredictComponentPlain;
    k.sad = MpvEnc_SadPlain;
    k.sad_row8 = MpvEnc_SadRow8Plain;
    k.sad_row16 = MpvEnc_SadRow16Plain;
    k.sad_half9 = MpvEnc_SadHalf9Plain;
    k.sad_multi = MpvEnc_SadMultiPlain;
    k.sqe = MpvEnc_SquaredErrorPlain;
    k.bisad = MpvEnc_BiSadPlain;
    k.bisqe = MpvEnc_BiSquaredErrorPlain;
    k.variance = MpvEnc_VariancePlain;
  }
  // The dequantisers are the normative rules: the fast ones give exactly the
  // plain results.
  k.dequant_intra = fast == 2 ? MpvEnc_DequantIntraAvx2
                    : fast    ? MpvEnc_DequantIntraFast
                              : MpvEnc_DequantIntraPlain;
  k.dequant_non_intra = fast == 2 ? MpvEnc_DequantNonIntraAvx2
                        : fast    ? MpvEnc_DequantNonIntraFast
                                  : MpvEnc_DequantNonIntraPlain;
}

static void SelectWriterAndSearch(MpvEncContext* c) {
  MpvKernels& k = c->k;
  switch (c->s.search_mode) {
    case 1: k.search = MpvEnc_SearchStep; break;
    case 2: k.search = MpvEnc_SearchNone; break;
    default: k.search = MpvEnc_SearchSpiral; break;
  }
  if (c->s.writer_mode == 1) {
    k.wopen = MpvWordWriter_Open;
    k.putbits = MpvWordWriter_PutBits;
    k.align = MpvWordWriter_Align;
    k.bitcount = MpvWordWriter_BitCount;
    k.wclose = MpvWordWriter_Close;
  } else {
    k.wopen = MpvBitWriter_Open;
    k.putbits = MpvBitWriter_PutBits;
    k.align = MpvBitWriter_Align;
    k.bitcount = MpvBitWriter_BitCount;
    k.wclose = MpvBitWriter_Close;
  }
}


int MpvEnc_Initialise(MpvEncContext* c, int interlaced, int topFirst) {
  MpvEncState& s = c->s;
  MpvEncParams copy = c->params;
  MpvEnc_LoadParams(c, &copy, interlaced, topFirst);
  // Most failed checks still give a stream that decodes; a motion table entry
  // without f_codes cannot be coded at all (M = 4 has no entry of its own).
  if (!MpvEnc_CheckMotionTable(c)) return 0;
  MpvEnc_LoadMatrices(c);

  s.mb_width = (s.horizontal_size + 15) / 16;
  s.mb_height = s.prog_seq ? (s.vertical_size + 15) / 16
                           : 2 * ((s.vertical_size + 31) / 32);
  s.mb_height2 = s.mb_height;
  s.width = 16 * s.mb_width;
  s.height = 16 * s.mb_height;
  s.chrom_width = s.width >> 1;
  s.chrom_height = s.height >> 1;
  s.width2 = s.width;
  s.height2 = s.height;
  s.chrom_width2 = s.chrom_width;
  s.block_count = 6;
  // Sizes far outside the stream syntax would overflow the buffer sizes.
  const long long frameBytes = static_cast<long long>(s.width) * s.height * 3 / 2;
  if (frameBytes < 0 || frameBytes > 0x7fffffffLL) return 0;
  s.frame_bytes = static_cast<int>(frameBytes);
  s.pict_struct = 3;
  s.search_divisor = 1;

  int fast = 0;
  if (c->kernel_choice == 3)
    fast = 1;
  else if (c->kernel_choice == 2 || (c->kernel_choice == 0 && MpvEnc_DetectMmx()))
    fast = MpvEnc_HaveAvx2() ? 2 : 1;
  MpvEnc_SelectKernels(c, fast);
  SelectWriterAndSearch(c);

  s.clp_base = static_cast<uint8_t*>(Alloc(1024));
  if (!s.clp_base) {
    MpvEnc_SetError(c, "malloc failed\n");
    return 0;
  }
  s.clp = s.clp_base + 384;
  for (int i = -384; i < 640; i++)
    s.clp[i] = static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));

  const int vbr = s.writer_mode != 1;
  const size_t frameSize = static_cast<size_t>(s.frame_bytes);
  for (int n = 0; n < kRoles; n++) {
    s.stores[n] = static_cast<uint8_t*>(Alloc(frameSize));
    if (!s.stores[n]) return 0;
    if (vbr && n < kSavedRoles) {
      s.store_snapshot[n] = static_cast<uint8_t*>(Alloc(frameSize));
      if (!s.store_snapshot[n]) return 0;
    }
  }
  SetPlanes(c, s.oldorgframe, s.stores[0]);
  SetPlanes(c, s.neworgframe, s.stores[1]);
  SetPlanes(c, s.oldrefframe, s.stores[2]);
  SetPlanes(c, s.newrefframe, s.stores[3]);
  SetPlanes(c, s.auxorgframe, s.stores[4]);
  SetPlanes(c, s.auxframe, s.stores[5]);

  const size_t mbs = static_cast<size_t>(s.mb_width) * s.mb_height2;
  for (int n = 0; n < 2; n++) {
    uint8_t* pred = static_cast<uint8_t*>(Alloc(frameSize));
    s.mbinfo_set[n] = static_cast<MpvMbInfo*>(Alloc(mbs * sizeof(MpvMbInfo)));
    s.blocks_set[n] =
        static_cast<int16_t(*)[64]>(Alloc(mbs * s.block_count * sizeof(int16_t[64])));
    if (!pred || !s.mbinfo_set[n] || !s.blocks_set[n]) {
      std::free(pred);
      return 0;
    }
    SetPlanes(c, s.pred_set[n], pred);
  }
  SetPlanes(c, s.predframe, s.pred_set[0][0]);
  s.mbinfo = s.mbinfo_set[0];
  s.blocks = s.blocks_set[0];
  if (vbr) {
    s.bw_snapshot_buffer = static_cast<uint8_t*>(Alloc(131072));
    if (!s.bw_snapshot_buffer) return 0;
  } else {
    s.blocks_backup =
        static_cast<int16_t(*)[64]>(Alloc(mbs * s.block_count * sizeof(int16_t[64])));
    s.types_backup = static_cast<int32_t*>(Alloc(mbs * sizeof(int32_t)));
    if (!s.blocks_backup || !s.types_backup) return 0;
  }
  if (s.search_mode == 0 && !s.area_store) {
    s.area_store = static_cast<int16_t*>(
        Alloc((6 * static_cast<size_t>(s.width) * s.height + 64) * sizeof(int16_t)));
    if (!s.area_store) return 0;
  }
  if (!c->k.wopen(&s.bw, c->output_path)) return 0;
  return 1;
}

void MpvEnc_Shutdown(MpvEncContext* c) {
  MpvEncState& s = c->s;
  if (c->k.wclose && (s.bw.fd > 0 || s.bw.buffer)) c->k.wclose(&s.bw);
  Release(s.bw_snapshot_buffer);
  Release(s.blocks_backup);
  Release(s.types_backup);
  Release(s.area_store);
  for (MpvAreaSums& a : s.area_sums) a.sums = nullptr;
  for (int n = 0; n < 2; n++) {
    Release(s.pred_set[n][0]);
    Release(s.mbinfo_set[n]);
    Release(s.blocks_set[n]);
  }
  s.mbinfo = nullptr;
  s.blocks = nullptr;
  for (int n = 0; n < kRoles; n++) {
    Release(s.stores[n]);
    Release(s.store_snapshot[n]);
  }
  Release(s.clp_base);
  s.clp = nullptr;
}

// ---------------------------------------------------------------------------
// Picture selection

static void RotateReferences(MpvEncContext* c) {
  MpvEncState& s = c->s;
  for (int c = 0; c < 3; c++) {
    uint8_t* t = s.oldorgframe[c];
    s.oldorgframe[c] = s.neworgframe[c];
    s.neworgframe[c] = t;
    t = s.oldrefframe[c];
    s.oldrefframe[c] = s.newrefframe[c];
    s.newrefframe[c] = t;
    s.curorg[c] = s.neworgframe[c];
    s.curref[c] = s.newrefframe[c];
  }
}

static void SetForwardFromEntry(MpvEncContext* c, int entry) {
  MpvEncState& s = c->s;
  const MpvMotionEntry& m = s.motion_data[entry];
  s.forw_hor_f_code = m.forw_hor_f_code;
  s.forw_vert_f_code = m.forw_vert_f_code;
  s.sxf = m.sxf / s.search_divisor;
  s.syf = m.syf / s.search_divisor;
}

static void SelectPPicture(MpvEncContext* c) {
  MpvEncState& s = c->s;
  s.pict_type = P_TYPE;
  SetForwardFromEntry(c, 0);
  s.back_hor_f_code = s.back_vert_f_code = 15;
  s.sxb = s.syb = 0;
}

static void SelectBPicture(MpvEncContext* c) {
  MpvEncState& s = c->s;
  const int i = s.coding_index;
  for (int c = 0; c < 3; c++) {
    s.curorg[c] = s.auxorgframe[c];
    s.curref[c] = s.auxframe[c];
  }
  s.pict_type = B_TYPE;
  s.f_display = i - 1;
  int n = (i - 2) % s.M + 1;
  if (n > 15) n = 15;
  const MpvMotionEntry& m = s.motion_data[n];
  s.forw_hor_f_code = m.forw_hor_f_code;
  s.forw_vert_f_code = m.forw_vert_f_code;
  s.sxf = m.sxf / s.search_divisor;
  s.syf = m.syf / s.search_divisor;
  s.back_hor_f_code = m.back_hor_f_code;
  s.back_vert_f_code = m.back_vert_f_code;
  s.sxb = m.sxb / s.search_divisor;
  s.syb = m.syb / s.search_divisor;
}

static void FinishSelection(MpvEncContext* c) {
  MpvEncState& s = c->s;
  s.temp_ref = s.f_display - s.f0;
  int t = s.pict_type - 1;
  s.frame_pred_dct = s.frame_pred_dct_tab[t];
  s.q_scale_type = s.qscale_tab[t];
  s.intravlc = s.intravlc_tab[t];
  s.altscan = s.altscan_tab[t];
}

static void StartGop(MpvEncContext* c, MpvGopStart* gop) {
  MpvEncState& s = c->s;
  const int i = s.coding_index;
  const int N = s.N, M = s.M;
  s.pict_type = I_TYPE;
  s.forw_hor_f_code = s.forw_vert_f_code = 15;
  s.back_hor_f_code = s.back_vert_f_code = 15;
  s.sxf = s.syf = s.sxb = s.syb = 0;
  int n = i == 0 ? N - M + 1 : N;
  // When the selection will not start the next GOP (too few pictures are
  // left), this GOP takes them all: the rate control must budget for them.
  const int next = N * ((i + M - 1) / N + 1) - (M - 1);
  if (!(s.nframes - next > N / 2) && !(s.nframes - s.f0 > MaxGopLength(c)))
    n = s.nframes - s.f0;
  if (n > s.nframes - s.f0) n = s.nframes - s.f0;
  const int np = i == 0 ? (n + 2 * M - 2) / M - 1 : (n + M - 1) / M - 1;
  gop->start = 1;
  gop->np = np;
  gop->nb = n - np - 1;
  gop->sequence_header = i != 0 && (s.mux_type == MPVENC_DVD || s.repeat_header == 1);
  gop->f0 = s.f0;
  gop->closed = i == 0 ? 1 : 0;
}

void MpvEnc_WriteGopStart(MpvEncContext* c, const MpvGopStart& gop) {
  const MpvEncState& s = c->s;
  if (s.writer_mode == 1) MpvRc_InitGop(c, gop.np, gop.nb);
  if (gop.sequence_header) {
    MpvEnc_PutSequenceHeader(c);
    if (s.mux_type >= MPVENC_MPEG2 && s.mux_type <= MPVENC_DVD) {
      MpvEnc_PutSequenceExtension(c);
      MpvEnc_PutDisplayExtension(c);
    }
  }
  MpvEnc_PutGopHeader(c, gop.f0, gop.closed);
}

void MpvEnc_SelectPicture(MpvEncContext* c, MpvGopStart* gop) {
  MpvEncState& s = c->s;
  *gop = MpvGopStart{};
  const int i = s.coding_index;
  const int N = s.N, M = s.M;
  int g = N * ((i + M - 1) / N) - (M - 1);
  if (g < 0) g = 0;
  if (s.nframes - i > N / 2) {
    s.f0 = g;
  } else if (i == g && i != 0 && s.nframes - s.f0 > MaxGopLength(c)) {
    // The remaining pictures would make the last GOP too long for the
    // stream type: they start a short GOP of their own.
    s.f0 = g;
  }
  if (i == 0 || (i - 1) % M == 0) {
    RotateReferences(c);
    int f = i == 0 ? 0 : i - 1 + M;
    if (f >= s.nframes) f = s.nframes - 1;
    s.f_display = f;
    if (i == s.f0)
      StartGop(c, gop);
    else
      SelectPPicture(c);
  } else {
    SelectBPicture(c);
  }
  FinishSelection(c);
}

void MpvEnc_SelectPictureAtEnd(MpvEncContext* c, MpvGopStart* gop) {
  MpvEncState& s = c->s;
  const int i = s.coding_index;
  if (i == 0) {
    MpvEnc_SelectPicture(c, gop);
    return;
  }
  *gop = MpvGopStart{};
  if ((i - 1) % s.M == 0) {
    RotateReferences(c);
    int f = i - 1 + s.M;
    if (f >= s.nframes) f = s.nframes - 1;
    s.f_display = f;
    SelectPPicture(c);
  } else {
    SelectBPicture(c);
  }
  FinishSelection(c);
}

int MpvEnc_PictureCount(MpvEncContext* c) { return c->s.f_display + c->s.frame0; }

// ---------------------------------------------------------------------------
// One picture: the row pass on the analysis context, then the coding

static void AnalysePicture(MpvEncContext* c, uint8_t* frame) {
  MpvEncContext* a = c->analysis;
  MpvEncState& s = a->s;
  // The source is read in its ring slot. The slot is filled again
  // ring_frames (>= M + 4) frames later, when no picture predicts from it any
  // more; a GOP coded again finds its frames still there.
  uint8_t** org = s.pict_type == B_TYPE ? s.auxorgframe : s.neworgframe;
  SetPlanes(a, org, frame);
  for (int k = 0; k < 3; k++) s.curorg[k] = org[k];
  s.pict_struct = 3;
  // The newest reference picture may still be being coded: a row reads it
  // only down to its search range (and half a sample, and a field line)
  // below itself, except for dual-prime vectors, which may reach further.
  MpvRecon* pending = s.pict_type == I_TYPE ? nullptr : MpvEnc_PendingReference(c);
  const int last_row = s.mb_height2 - 1;
  const bool dual_prime = s.pict_type == P_TYPE && s.M == 1 && !s.frame_pred_dct;
  const int reach = (s.pict_type == B_TYPE ? s.syb : s.syf) + 8;
  // Motion, prediction, DCT type, transform and (constant rate) activity of
  // a macroblock row touch only that row's macroblocks: the rows go to the
  // encoder's threads.
  const bool cbr = s.writer_mode == 1;
  MpvEnc_MeasureSearchAreas(a);
  MpvEnc_ForEachRow(a, s.mb_height2, [=, &s](int row) {
    if (pending) {
      const int needed = dual_prime ? last_row : (16 * row + 15 + reach) / 16;
      MpvEnc_AwaitReferenceRows(c, pending, needed < last_row ? needed : last_row);
    }
    if (cbr) MpvRc_MeasureActivityRow(a, s.curorg[0], row);
    MpvEnc_EstimateMotionRow(a, s.oldorgframe[0], s.neworgframe[0], s.oldrefframe[0],
                             s.newrefframe[0], s.curorg[0], s.sxf, s.syf, s.sxb, s.syb,
                             s.mbinfo, row);
    MpvEnc_PredictRow(a, s.oldrefframe, s.newrefframe, s.predframe, s.mbinfo, row);
    MpvEnc_ChooseDctTypeRow(a, s.predframe[0], s.curorg[0], s.mbinfo, row);
    MpvEnc_TransformRow(a, s.predframe, s.curorg, s.mbinfo, s.blocks, row);
  });
}

// The fields of the picture being coded, from the selection's state into a
// job and from the job into the coding's state (the names are the same).
template <typename From, typename To>
static void CopyPicture(const From& f, To& t) {
  t.pict_type = f.pict_type;
  t.temp_ref = f.temp_ref;
  t.f0 = f.f0;
  t.f_display = f.f_display;
  t.forw_hor_f_code = f.forw_hor_f_code;
  t.forw_vert_f_code = f.forw_vert_f_code;
  t.back_hor_f_code = f.back_hor_f_code;
  t.back_vert_f_code = f.back_vert_f_code;
  t.frame_pred_dct = f.frame_pred_dct;
  t.q_scale_type = f.q_scale_type;
  t.intravlc = f.intravlc;
  t.altscan = f.altscan;
  for (int p = 0; p < 3; p++) {
    t.curref[p] = f.curref[p];
    t.predframe[p] = f.predframe[p];
  }
  t.mbinfo = f.mbinfo;
  t.blocks = f.blocks;
}

void MpvEnc_BeginJob(MpvEncContext* c, const MpvPictureJob& job) {
  MpvEncState& s = c->s;
  CopyPicture(job, s);
  if (job.gop.start) MpvEnc_WriteGopStart(c, job.gop);
  if (s.writer_mode == 1) {
    MpvRc_InitPicture(c);
  } else {
    // whole codes whose running sum follows the GOP's real one
    const int k = s.vbr_pictures++;
    int code = static_cast<int>(std::lround((k + 1) * s.vbr_scale) - std::lround(k * s.vbr_scale));
    s.vbr_quant_code = code < 1 ? 1 : (code > 31 ? 31 : code);
  }
}


// ---------------------------------------------------------------------------
// GOP snapshot and rollback (VBR mode)

// The coding state lives in c, the selection state in the analysis context;
// both are saved and restored only when every picture handed over is coded.
static void TakeSnapshot(MpvEncContext* c) {
  MpvEncState& s = c->s;
  MpvEncState& a = c->analysis->s;
  MpvBitWriter_Save(&s.bw, &s.bw_save, s.bw_snapshot_buffer);
  s.saved_index = a.coding_index;
  s.saved_f0 = a.f0;
  s.saved_rc_time[0] = c->rc.decoding_time;
  s.saved_rc_time[1] = c->rc.next_ip_delay;
  s.gop_start_bits = c->k.bitcount(&s.bw);
  s.vbr_scale = s.vbr_next_scale > 0 ? s.vbr_next_scale : s.vbr_initial_code;
  s.vbr_pictures = 0;
  s.vbr_tried_scale = 0;
  s.vbr_quant_code = static_cast<int>(std::lround(s.vbr_scale));
  std::memcpy(s.motion_snapshot, a.motion_data, sizeof a.motion_data);
  for (int r = 0; r < kSavedRoles; r++)
    std::memcpy(s.store_snapshot[r], RolePlanes(a, r)[0], static_cast<size_t>(s.frame_bytes));
  std::memcpy(s.dc_snapshot, s.dc_dct_pred, sizeof s.dc_snapshot);
}

// The quantiser that would have brought bits to a little below the budget.
// A budget of 0 (bit rate 0) makes the ratio infinite: the largest one.
static double NextScale(const MpvEncState& s, double q, double bits, double budget) {
  if (budget <= 0) return 31.0;
  const double alpha = s.vbr_alpha > 0 ? s.vbr_alpha : 1.3;
  const double next = q * std::pow(bits / (0.97 * budget), 1.0 / alpha);
  return next > 31.0 ? 31.0 : next;
}

// Returns 0 when the quantiser cannot rise any more (the GOP is kept).
static int RollBack(MpvEncContext* c, double budget) {
  MpvEncState& s = c->s;
  MpvEncState& a = c->analysis->s;
  double bits = static_cast<double>(c->k.bitcount(&s.bw) - s.gop_start_bits);
  const double q = s.vbr_scale;
  if (q >= 31) return 0;
  MpvBitWriter_Restore(&s.bw, &s.bw_save, s.bw_snapshot_buffer);
  a.coding_index = s.saved_index;
  a.f0 = s.saved_f0;
  c->rc.decoding_time = s.saved_rc_time[0];
  c->rc.next_ip_delay = s.saved_rc_time[1];
  std::memcpy(a.motion_data, s.motion_snapshot, sizeof a.motion_data);
  for (int r = 0; r < kSavedRoles; r++) {
    // The sources were read in ring slots that newer frames may have taken:
    // they come back in stores of their own.
    if (r < 2) SetPlanes(c, RolePlanes(a, r), s.stores[r]);
    std::memcpy(RolePlanes(a, r)[0], s.store_snapshot[r], static_cast<size_t>(s.frame_bytes));
  }
  std::memcpy(s.dc_dct_pred, s.dc_snapshot, sizeof s.dc_snapshot);
  // The bits fall about as the quantiser rises: aim a little below the
  // budget, and always rise by at least half a code.
  s.vbr_tried_scale = q;
  s.vbr_tried_bits = bits;
  double next = NextScale(s, q, bits, budget);
  if (next < q + 0.5) next = q + 0.5;
  s.vbr_scale = next > 31.0 ? 31.0 : next;
  s.vbr_pictures = 0;
  return 1;
}

// Selects the next picture in coding order, works its rows and hands it to
// the coding.
static void CodeIndex(MpvEncContext* c) {
  MpvEncContext* a = c->analysis;
  MpvEncState& s = a->s;
  MpvPictureJob* job = MpvEnc_NextJob(c);
  if (s.end_start >= 0 && s.coding_index >= s.end_start)
    MpvEnc_SelectPictureAtEnd(a, &job->gop);
  else
    MpvEnc_SelectPicture(a, &job->gop);
  AnalysePicture(c, s.ring[MpvEnc_PictureCount(a) % s.ring_frames]);
  CopyPicture(s, *job);
  MpvEnc_SubmitJob(c, job);
  s.coding_index++;
}

// Codes the pictures since the snapshot again, each time with a larger
// quantiser, until their bits fit the budget or the quantiser is at 31.
static void FitGop(MpvEncContext* c, double budget) {
  MpvEncState& s = c->s;
  const int last = c->analysis->s.coding_index;  // one past the last coded index
  for (;;) {
    MpvEnc_Drain(c);
    double bits = static_cast<double>(c->k.bitcount(&s.bw) - s.gop_start_bits);
    if (bits <= budget || !RollBack(c, budget)) {
      // Two attempts at the GOP tell how its bits follow the quantiser.
      if (s.vbr_tried_scale > 0 && s.vbr_scale > s.vbr_tried_scale + 0.2 && bits > 0 &&
          s.vbr_tried_bits > bits) {
        double alpha = std::log(s.vbr_tried_bits / bits) / std::log(s.vbr_scale / s.vbr_tried_scale);
        alpha = alpha < 0.3 ? 0.3 : (alpha > 1.5 ? 1.5 : alpha);
        s.vbr_alpha = s.vbr_alpha > 0 ? 0.5 * (s.vbr_alpha + alpha) : alpha;
      }
      // the next GOP starts where this one would have met its budget, not
      // below the initial quantiser
      const double next = NextScale(s, s.vbr_scale, bits, budget);
      s.vbr_next_scale = next < s.vbr_initial_code ? s.vbr_initial_code : next;
      return;
    }
    while (c->analysis->s.coding_index < last) CodeIndex(c);
  }
}

int MpvEnc_EncodeFrame(MpvEncContext* c, const BYTE* frame, int endFlag, int) {
  if (!c->s.open) return 0;
  MpvEnc_NoteCaller(c, 0);
  // Frames in and the coding position belong to the selection.
  MpvEncState& s = c->analysis->s;
  if (endFlag && s.end_start < 0 && s.frames_in < s.nframes) {
    // Fewer frames arrived than announced: code what arrived.
    s.nframes = s.frames_in;
  }
  const int N = s.N, M = s.M;
  const int i = s.coding_index;
  int g = N * ((i + M - 1) / N) - (M - 1);
  if (g < 0) g = 0;
  if (s.writer_mode != 1 && i == g) {
    FitGop(c, c->s.gop_budget);
    TakeSnapshot(c);
  }
  uint8_t* const slot = s.ring[s.frames_in % s.ring_frames];
  if (frame && frame != slot) std::memcpy(slot, frame, static_cast<size_t>(s.frame_bytes));
  if (s.frames_in >= 3 && s.coding_index < s.nframes) {
    if (endFlag && s.end_start < 0) s.end_start = s.coding_index;
    CodeIndex(c);
  }
  s.frames_in++;
  MpvEnc_NoteCaller(c, 1);
  return 0;
}

BYTE* MpvEnc_NextFrame(MpvEncContext* c) {
  if (!c->s.open) return nullptr;
  MpvEncState& s = c->analysis->s;
  return s.ring[s.frames_in % s.ring_frames];
}

void MpvEnc_Flush(MpvEncContext* c) {
  MpvEncState& s = c->s;
  if (!s.open) return;
  for (int k = 0; k < 3; k++) MpvEnc_EncodeFrame(c, nullptr, 1, k);
}

// ---------------------------------------------------------------------------

int MpvEnc_Open(MpvEncContext* c, const char* outputPath, int muxType, int profile, int level, int N,
                int M, int writerFlag, int bitRateKbit, int vbvBufferSize,
                int searchMode, int width, int height, int videoFormat,
                int frameRateIndex, int aspectIndex, int frameCount, int customIntra,
                const BYTE* intraMatrix, int customNonIntra,
                const BYTE* nonIntraMatrix, int repeatHeader, int interlaced,
                int topFirst, const char* infoPath) {
  MpvEncState& s = c->s;
  if (s.open) MpvEnc_Close(c, nullptr, nullptr);
  void (*hook)(int, uint8_t* const[3]) = s.recon_hook;
  std::memset(&s, 0, sizeof s);
  s.recon_hook = hook;
  s.bw.fd = -1;
  s.end_start = -1;
  std::strncpy(c->output_path, outputPath ? outputPath : "", sizeof c->output_path - 1);
  c->output_path[sizeof c->output_path - 1] = 0;

  if (!MpvEnc_SetParams(c, muxType, profile, level, N, M, writerFlag, bitRateKbit,
                        vbvBufferSize, searchMode, width, height, videoFormat,
                        frameRateIndex, aspectIndex, frameCount, customIntra,
                        intraMatrix, customNonIntra, nonIntraMatrix, repeatHeader,
                        interlaced, topFirst)) {
    MpvEnc_Shutdown(c);
    return -1;
  }
  if (s.N < 1 || s.M < 1 || s.M > 4) {
    // Outside the encoder's contract: refuse rather than index past tables.
    MpvEnc_Shutdown(c);
    return -1;
  }
  if (!MpvEnc_PrepareConversion(c)) {
    MpvEnc_Shutdown(c);
    return -1;
  }
  auto fail = [c, &s]() {
    MpvEnc_StopWorkers(c);
    if (s.info_file) std::fclose(s.info_file);
    s.info_file = nullptr;
    MpvEnc_ReleaseConversion(c);
    ReleaseRing(s);
    MpvEnc_Shutdown(c);
    return -1;
  };
  s.ring_frames = std::max(kRingFrames, s.N + s.M);
  s.ring = static_cast<uint8_t**>(std::calloc(static_cast<size_t>(s.ring_frames), sizeof(uint8_t*)));
  if (!s.ring) return fail();
  for (int n = 0; n < s.ring_frames; n++) {
    s.ring[n] = static_cast<uint8_t*>(Alloc(static_cast<size_t>(s.frame_bytes)));
    if (!s.ring[n]) return fail();
  }
  if (infoPath && *infoPath) {
    s.info_file = std::fopen(infoPath, "wb");
    if (!s.info_file) return fail();
  }
  MpvEnc_StartWorkers(c);
  MpvAu_Begin(c);
  MpvEnc_WriteSequenceStart(c);
  // The analysis context starts as a copy of the state at this point.
  if (!MpvEnc_StartPipeline(c)) return fail();
  s.open = 1;
  if (s.writer_mode == 1) return 0;
  TakeSnapshot(c);
  s.gop_budget = static_cast<double>(
      static_cast<long long>(s.N * s.bit_rate / s.frame_rate));
  s.vbr_initial_code = s.vbr_quant_code;
  return 0;
}

void MpvEnc_Close(MpvEncContext* c, DWORD* summary, DWORD* count) {
  MpvEncState& s = c->s;
  if (!s.open) return;
  MpvEnc_ReleaseConversion(c);
  const int coded = c->analysis->s.coding_index;
  if (s.writer_mode != 1 && coded > s.saved_index) {
    // The pictures after the last GOP check get a budget of their own.
    int pictures = coded - s.saved_index;
    FitGop(c, static_cast<double>(
        static_cast<long long>(pictures * s.bit_rate / s.frame_rate)));
  }
  MpvEnc_StopPipeline(c);
  MpvEnc_WriteSequenceEnd(c);
  if (s.info_file) {
    MpvAu_Summary(c, summary, count);
    std::fclose(s.info_file);
    s.info_file = nullptr;
  }
  MpvEnc_Shutdown(c);
  ReleaseRing(s);
  MpvEnc_StopWorkers(c);
  s.open = 0;
}

int MpvEnc_FrameBytes(MpvEncContext* c) { return c->s.open ? c->s.frame_bytes : 0; }

// ---------------------------------------------------------------------------
// Contexts

MpvEncContext* MpvEnc_CreateContext(void) {
  auto* c = static_cast<MpvEncContext*>(std::calloc(1, sizeof(MpvEncContext)));
  if (!c) return nullptr;
  c->params = g_mpvDefaultParams;
  c->s.bw.fd = -1;
  return c;
}

void MpvEnc_DestroyContext(MpvEncContext* c) {
  if (!c) return;
  MpvEnc_Close(c, nullptr, nullptr);
  std::free(c);
}
