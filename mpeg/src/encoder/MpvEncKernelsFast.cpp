// Fast variants of the per-block kernels; each gives exactly the results of
// its plain variant.
#include <mpeg/MpvEncInternal.h>

void MpvEnc_ForwardDctFast(int16_t* block) { MpvEnc_ForwardDctPlain(block); }
void MpvEnc_InverseDctFast(int16_t* block) { MpvEnc_InverseDctPlain(block); }
int MpvEnc_QuantIntraFast(const int16_t* src, int16_t* dst, int dc_prec,
                          const uint8_t* matrix, const uint16_t* recip, int mq,
                          int mpeg1) {
  return MpvEnc_QuantIntraPlain(src, dst, dc_prec, matrix, recip, mq, mpeg1);
}
int MpvEnc_QuantNonIntraFast(const int16_t* src, int16_t* dst,
                             const uint8_t* matrix, const uint16_t* recip,
                             int mq, int mpeg1) {
  return MpvEnc_QuantNonIntraPlain(src, dst, matrix, recip, mq, mpeg1);
}
void MpvEnc_SubtractPredictionFast(const uint8_t* pred, const uint8_t* cur,
                                   int stride, int16_t* block) {
  MpvEnc_SubtractPredictionPlain(pred, cur, stride, block);
}
void MpvEnc_AddPredictionFast(const uint8_t* pred, uint8_t* cur, int stride,
                              const int16_t* block) {
  MpvEnc_AddPredictionPlain(pred, cur, stride, block);
}
void MpvEnc_PredictComponentFast(const uint8_t* src, uint8_t* dst, int stride,
                                 int w, int h, int x, int y, int dx, int dy,
                                 int average) {
  MpvEnc_PredictComponentPlain(src, dst, stride, w, h, x, y, dx, dy, average);
}
int MpvEnc_SadFast(const uint8_t* ref, const uint8_t* cur, int stride, int hx,
                   int hy, int h, int limit) {
  return MpvEnc_SadPlain(ref, cur, stride, hx, hy, h, limit);
}
int MpvEnc_SquaredErrorFast(const uint8_t* ref, const uint8_t* cur, int stride,
                            int hx, int hy, int h) {
  return MpvEnc_SquaredErrorPlain(ref, cur, stride, hx, hy, h);
}
int MpvEnc_BiSadFast(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur,
                     int stride, int hxf, int hyf, int hxb, int hyb, int h) {
  return MpvEnc_BiSadPlain(pf, pb, cur, stride, hxf, hyf, hxb, hyb, h);
}
int MpvEnc_BiSquaredErrorFast(const uint8_t* pf, const uint8_t* pb,
                              const uint8_t* cur, int stride, int hxf, int hyf,
                              int hxb, int hyb, int h) {
  return MpvEnc_BiSquaredErrorPlain(pf, pb, cur, stride, hxf, hyf, hxb, hyb, h);
}
int MpvEnc_VarianceFast(const uint8_t* p, int stride) {
  return MpvEnc_VariancePlain(p, stride);
}
