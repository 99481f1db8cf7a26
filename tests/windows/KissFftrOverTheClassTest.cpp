// The Windows build's kiss_fftr calls over KissFFT's C++ class: every bin, DC and Nyquist
// included, against a plain DFT, in kiss_fftr's layout (n / 2 + 1 bins, DC first, Nyquist last,
// both real).
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <kiss_fftr.h>
#include <numbers>
#include <vector>

namespace {

TEST(KissFftrOverTheClass, EveryBinMatchesAPlainDft) {
    for (int n : {2, 8, 12, 1024}) {
        std::vector<float> x(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) // DC, a tone, the Nyquist alternation and an odd harmonic
            x[static_cast<std::size_t>(i)] =
                static_cast<float>(0.75 + std::cos(2 * std::numbers::pi * i / n) + 0.5 * (i % 2 ? -1 : 1) +
                                   0.25 * std::sin(2 * std::numbers::pi * 3 * i / n));
        kiss_fftr_cfg cfg = kiss_fftr_alloc(n, 0, nullptr, nullptr);
        ASSERT_NE(cfg, nullptr) << n;
        std::vector<kiss_fft_cpx> out(static_cast<std::size_t>(n / 2 + 1));
        kiss_fftr(cfg, x.data(), out.data());
        kiss_fftr_free(cfg);
        for (int k = 0; k <= n / 2; ++k) {
            std::complex<double> want;
            for (int i = 0; i < n; ++i)
                want += static_cast<double>(x[static_cast<std::size_t>(i)]) *
                        std::polar(1.0, -2 * std::numbers::pi * k * i / n);
            const kiss_fft_cpx got = out[static_cast<std::size_t>(k)];
            EXPECT_NEAR(got.r, want.real(), 1e-3 * n) << "n " << n << " bin " << k;
            EXPECT_NEAR(got.i, want.imag(), 1e-3 * n) << "n " << n << " bin " << k;
        }
    }
    EXPECT_EQ(kiss_fftr_alloc(7, 0, nullptr, nullptr), nullptr); // odd sizes are refused, as by kiss_fftr
}

} // namespace
