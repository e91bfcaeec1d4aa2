// Discrete Fourier transforms of any length (mixed radix over the length's prime factors) and the
// exact sub-pixel shift of an image that they give.
#pragma once

#include <complex>
#include <vector>

namespace ph {

using TComplex = std::complex<double>;

/// The transform of one length, with its twiddles computed once. Lengths whose factors are small
/// primes take O(n log n); a large prime factor p costs O(n p).
class TFourier {
public:
    explicit TFourier(int length);
    [[nodiscard]] int Length() const { return N; }
    /// data[k] := sum_x data[x] e^(-2 pi i k x / n); inverse: e^(+...) and divided by n.
    void Forward(std::vector<TComplex>& data) const;
    void Inverse(std::vector<TComplex>& data) const;

private:
    void Transform(const TComplex* in, int stride, int n, TComplex* out, bool inverse) const;
    int N;
    std::vector<TComplex> Twiddle;  ///< e^(-2 pi i k / n), k = 0..n-1
    mutable std::vector<TComplex> Scratch;
};

/// Shifts a w x h image (row after row) so that out(x, y) = in(x + sx, y + sy), exactly for
/// band-limited content: each row and then each column is mirrored to twice its length (so that
/// the ends meet without a step), moved by a phase ramp and transformed back.
void FourierShift(std::vector<double>& image, int w, int h, double sx, double sy);

}  // namespace ph
