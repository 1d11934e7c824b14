/*
 * Computes a radix-2 Fourier transform and reduces a block of samples to bar heights for a level
 * meter.
 */
#include <capture/Spectrum.h>

#include <algorithm>
#include <cmath>

namespace {

// Rejects 0 and 1 as well. For 8, 1000 and 0111 share no bit; for 6, 110 and 101 do.
bool IsPowerOfTwo(unsigned n) { return n >= 2 && (n & (n - 1)) == 0; }

unsigned IndexBits(unsigned n) {
  unsigned bits = 0;
  while ((1u << bits) < n) ++bits;
  return bits;
}

unsigned ReverseBits(unsigned index, unsigned bits) {
  unsigned r = 0;
  for (unsigned i = 0; i < bits; ++i, index >>= 1) r = (r << 1) | (index & 1);
  return r;
}

}  // namespace

// An unsuitable length returns with the outputs unwritten. The outputs must be separate from the
// inputs, since they are filled in bit-reversed order: with n = 8, input 1 goes to place 4.
void FFT(unsigned n, bool inverse, const double* realIn, const double* imagIn, double* realOut,
         double* imagOut) {
  if (!IsPowerOfTwo(n)) return;
  const unsigned bits = IndexBits(n);
  for (unsigned i = 0; i < n; ++i) {
    const unsigned j = ReverseBits(i, bits);
    realOut[j] = realIn[i];
    imagOut[j] = imagIn ? imagIn[i] : 0.0;
  }
  const double sign = inverse ? 1.0 : -1.0;
  for (unsigned block = 2; block <= n; block <<= 1) {
    const double step = sign * 2.0 * M_PI / block;
    // Twiddles by the recurrence w(m) = 2 cos(step) w(m-1) - w(m-2), from
    // w(-1) and w(-2).
    const double sm2 = std::sin(2 * step), sm1 = std::sin(step);
    const double cm2 = std::cos(2 * step), cm1 = std::cos(step);
    const double w = 2 * cm1;
    const unsigned half = block / 2;
    for (unsigned start = 0; start < n; start += block) {
      // With these starting values the first step of the recurrence yields 1 + 0i.
      double ar2 = cm2, ar1 = cm1, ai2 = -sm2, ai1 = -sm1;
      for (unsigned m = 0; m < half; ++m) {
        const double ar0 = w * ar1 - ar2, ai0 = w * ai1 - ai2;
        ar2 = ar1;
        ar1 = ar0;
        ai2 = ai1;
        ai1 = ai0;
        // Combines two half-size results in place; tr and ti are computed first because both
        // outputs need the old values.
        const unsigned k = start + m, l = k + half;
        const double tr = ar0 * realOut[l] - ai0 * imagOut[l];
        const double ti = ar0 * imagOut[l] + ai0 * realOut[l];
        realOut[l] = realOut[k] - tr;
        imagOut[l] = imagOut[k] - ti;
        realOut[k] += tr;
        imagOut[k] += ti;
      }
    }
  }
  if (inverse) {
    for (unsigned i = 0; i < n; ++i) {
      realOut[i] /= n;
      imagOut[i] /= n;
    }
  }
}

void SpectrumValues(const double* samples, double* values) {
  double re[kSpectrumPoints], im[kSpectrumPoints];
  FFT(kSpectrumPoints, false, samples, nullptr, re, im);
  // The constant part of the signal is left out, so an offset does not show.
  values[0] = 0.0;
  for (int k = 1; k < kSpectrumValues; ++k) {
    // A sine of amplitude 400 that falls exactly on a bin gives 200; larger results are capped at
    // 255.
    const double magnitude = std::sqrt(re[k] * re[k] + im[k] * im[k]) / kSpectrumPoints;
    values[k] = std::min(255.0, std::floor(magnitude));
  }
}
