#pragma once

// KissFFT's real-input interface (kiss_fftr.h, the float build) for the Windows build. Debian has
// no MinGW build of the library, but its libkissfft-dev ships the same library's C++ class as a
// header (kissfft.hh, linked beside this file by cmake/Windows.cmake); this puts the C calls the
// spectrum makes on top of it. Output as kiss_fftr's: nfft / 2 + 1 bins, DC first, Nyquist last,
// both with a zero imaginary part. nfft must be even, as for kiss_fftr.

#include "kissfft.hh"

#include <complex>
#include <cstddef>

struct kiss_fft_cpx {
    float r;
    float i;
};
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>), "a bin is two floats, as std::complex");

struct kiss_fftr_state {
    explicit kiss_fftr_state(int nfft) : bins(static_cast<std::size_t>(nfft / 2)), half(bins, false) {}
    std::size_t bins;    // nfft / 2
    kissfft<float> half; // the complex transform of nfft / 2 points that a real one of nfft uses
};
using kiss_fftr_cfg = kiss_fftr_state*;

// Only the forward transform and the library's own memory (the spectrum passes 0, nullptr, nullptr).
inline kiss_fftr_cfg kiss_fftr_alloc(int nfft, int inverse, void* mem, std::size_t* lenmem) {
    if (nfft < 2 || nfft % 2 != 0 || inverse != 0 || mem != nullptr || lenmem != nullptr)
        return nullptr;
    return new kiss_fftr_state(nfft);
}

inline void kiss_fftr_free(kiss_fftr_cfg cfg) {
    delete cfg;
}

// timedata: nfft samples; freqdata: nfft / 2 + 1 bins.
inline void kiss_fftr(kiss_fftr_cfg cfg, const float* timedata, kiss_fft_cpx* freqdata) {
    // The class packs DC and Nyquist into the first bin (real and imaginary part) and fills the
    // first nfft / 2 bins; unpacked here into kiss_fftr's layout.
    auto* bins = reinterpret_cast<std::complex<float>*>(freqdata);
    cfg->half.transform_real(timedata, bins);
    freqdata[cfg->bins] = {freqdata[0].i, 0.0f};
    freqdata[0].i = 0.0f;
}
