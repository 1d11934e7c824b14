// The level meters' arithmetic: a radix-2 FFT and the 256 spectrum values
// that one meter shows for 512 samples.
#pragma once

// Complex FFT of n points, n a power of two of at least 2 (any other n gives
// no output). A null imaginary input counts as zeros. The inverse divides by n.
void FFT(unsigned n, bool inverse, const double* realIn, const double* imagIn, double* realOut,
         double* imagOut);

constexpr int kSpectrumPoints = 512;
constexpr int kSpectrumValues = 256;

// Value 0 is 0; value k (1 to 255) is the magnitude of frequency bin k over
// 512, as a whole number, held at 255 for loud input.
void SpectrumValues(const double* samples, double* values);
