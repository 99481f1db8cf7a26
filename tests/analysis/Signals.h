#pragma once

// Test signals with known answers, in volts, sampled every dt.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace scope::test {

// amplitude * sin(2 pi (i / samplesPerPeriod) + phase) + offset
inline std::vector<double> sineWave(std::size_t n, double samplesPerPeriod, double amplitude,
                                    double offset = 0, double phase = 0) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] =
            amplitude * std::sin(2 * std::numbers::pi * static_cast<double>(i) / samplesPerPeriod + phase) +
            offset;
    return v;
}

// High for the first `highSamples` of every `period` samples, starting `shift` samples into a period.
inline std::vector<double> pulseTrain(std::size_t n, std::size_t period, std::size_t highSamples, double low,
                                      double high, std::size_t shift = 0) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = (i + shift) % period < highSamples ? high : low;
    return v;
}

// Linear ramps of `ramp` samples between flat levels: low for lowFlat, ramp up, high for highFlat,
// ramp down, repeated. The 10-90 % time of a ramp is 0.8 * ramp samples.
inline std::vector<double> trapezoid(std::size_t n, std::size_t lowFlat, std::size_t ramp,
                                     std::size_t highFlat, double low, double high) {
    const std::size_t period = lowFlat + ramp + highFlat + ramp;
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = i % period;
        double f;
        if (k < lowFlat)
            f = 0;
        else if (k < lowFlat + ramp)
            f = static_cast<double>(k - lowFlat) / static_cast<double>(ramp);
        else if (k < lowFlat + ramp + highFlat)
            f = 1;
        else
            f = 1 - static_cast<double>(k - lowFlat - ramp - highFlat) / static_cast<double>(ramp);
        v[i] = low + f * (high - low);
    }
    return v;
}

// Symmetric triangle between low and high, `period` samples (even), starting at low.
inline std::vector<double> triangleWave(std::size_t n, std::size_t period, double low, double high) {
    std::vector<double> v(n);
    const double half = static_cast<double>(period) / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const double k = static_cast<double>(i % period);
        const double f = k < half ? k / half : 2 - k / half;
        v[i] = low + f * (high - low);
    }
    return v;
}

inline std::vector<double> withNoise(std::vector<double> v, double sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, sigma);
    for (double& x : v)
        x += noise(rng);
    return v;
}

inline std::vector<double> clipped(std::vector<double> v, double low, double high) {
    for (double& x : v)
        x = std::clamp(x, low, high);
    return v;
}

} // namespace scope::test
