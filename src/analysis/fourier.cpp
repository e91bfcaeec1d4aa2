#include "analysis/fourier.h"

#include <cmath>
#include <numbers>

namespace ph {

namespace {

/// The plain product: std::complex's operator* guards against infinities and NaNs through a
/// library call, which the transforms' finite values do not need and cannot afford.
inline TComplex Times(TComplex a, TComplex b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

TFourier::TFourier(int length) : N(length)
{
    Twiddle.resize(N);
    for (int k = 0; k < N; ++k)
        Twiddle[k] = std::polar(1.0, -2.0 * std::numbers::pi * k / N);
    Scratch.resize(N);
}

void TFourier::Transform(const TComplex* in, int stride, int n, TComplex* out, bool inverse) const
{
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    int p = 2;
    while (p * p <= n && n % p != 0)
        ++p;
    if (n % p != 0)
        p = n;  // n is prime
    const int m = n / p;
    // The p interleaved sub-sequences, each transformed into its own block of m outputs.
    for (int r = 0; r < p; ++r)
        Transform(in + static_cast<std::ptrdiff_t>(r) * stride, stride * p, m, out + static_cast<std::ptrdiff_t>(r) * m,
                  inverse);
    // Combine: X[k + q m] = sum_r W_n^(r (k + q m)) Y_r[k], with W_n = Twiddle[N / n].
    const int step = N / n;
    if (p == 2) {
        // The butterfly: X[k] = Y0[k] + W^k Y1[k], X[k + m] = Y0[k] - W^k Y1[k].
        for (int k = 0; k < m; ++k) {
            const TComplex w = Twiddle[k * step];
            const TComplex t = Times(out[m + k], inverse ? std::conj(w) : w);
            const TComplex a = out[k];
            out[k] = a + t;
            out[m + k] = a - t;
        }
        return;
    }
    thread_local std::vector<TComplex> column;
    column.resize(p);
    for (int k = 0; k < m; ++k) {
        for (int r = 0; r < p; ++r)
            column[r] = out[static_cast<std::ptrdiff_t>(r) * m + k];
        for (int q = 0; q < p; ++q) {
            const int index = k + q * m;
            TComplex sum = 0.0;
            for (int r = 0; r < p; ++r) {
                const long long t = static_cast<long long>(r) * index % n * step;
                sum += Times(column[r], inverse ? std::conj(Twiddle[t]) : Twiddle[t]);
            }
            out[index] = sum;
        }
    }
}

void TFourier::Forward(std::vector<TComplex>& data) const
{
    Transform(data.data(), 1, N, Scratch.data(), false);
    data.assign(Scratch.begin(), Scratch.end());
}

void TFourier::Inverse(std::vector<TComplex>& data) const
{
    Transform(data.data(), 1, N, Scratch.data(), true);
    for (int k = 0; k < N; ++k)
        data[k] = Scratch[k] / static_cast<double>(N);
}

namespace {

/// Shifts each of count lines of length n (element i of line j at base[j * lineStep + i * step]) by s.
void ShiftLines(double* base, int n, int count, std::ptrdiff_t step, std::ptrdiff_t lineStep, double s)
{
    if (s == 0.0 || n < 2)
        return;
    const int m = 2 * n;
    const TFourier fourier(m);
    // The phase ramp of each frequency, the Nyquist one kept real.
    std::vector<TComplex> ramp(m);
    for (int k = 0; k < m; ++k) {
        const int f = k <= m / 2 ? k : k - m;
        ramp[k] = k == m / 2 ? TComplex(std::cos(std::numbers::pi * s), 0.0)
                             : std::polar(1.0, 2.0 * std::numbers::pi * f * s / m);
    }
    std::vector<TComplex> line(m);
    for (int j = 0; j < count; ++j) {
        double* first = base + j * lineStep;
        for (int i = 0; i < n; ++i) {
            line[i] = first[i * step];
            line[m - 1 - i] = first[i * step];
        }
        fourier.Forward(line);
        for (int k = 0; k < m; ++k)
            line[k] = Times(line[k], ramp[k]);
        fourier.Inverse(line);
        for (int i = 0; i < n; ++i)
            first[i * step] = line[i].real();
    }
}

}  // namespace

void FourierShift(std::vector<double>& image, int w, int h, double sx, double sy)
{
    ShiftLines(image.data(), w, h, 1, w, sx);
    ShiftLines(image.data(), h, w, w, 1, sy);
}

}  // namespace ph
