// The point-spread function of a stack, estimated from the stack itself: from the profiles across
// its sharpest edges (a planet's limb, the shadow edges of a lunar surface).
//
// Why edges and a Gaussian: the one feature whose true shape is known without knowing the object is
// a step (the limb of a planet against the sky, the edge of a shadow); across it the stack shows the
// step blurred by the PSF's line spread. A lucky-imaging stack's PSF is the mean of many short
// exposures' PSFs, each moved a little by what the alignment left, and such a mean has a near-Gaussian
// core whatever the single PSFs were; one parameter, fitted on many edges, stays steady in noise where
// a PSF of free shape (or one of Kolmogorov shape whose wings a short stack cannot show) would not.
// The limb's own darkening is fitted alongside (a rise (t - t0)^beta on the bright side, beta fitted),
// so it is not all taken for blur. A limb (an edge whose dark side is the sky) is blurred more than
// the disc inside it, which the alignment points follow more closely: that extra blur is taken out of
// the limb's (the median over the limb) in quadrature. On a surface the middle of the edges' sigmas
// is taken; there no edge has level ground beside it (a crater's rim drops into its shadow from a
// sloping wall), so an edge that is not a limb is fitted with a slope across its whole profile too.
#pragma once

#include <string>
#include <vector>

#include "restoration/psf.h"

namespace ph {

struct TPsfEstimate {
    bool Found = false;
    double Sigma = 0.0;      ///< the Gaussian's sigma, pixels
    double EdgeSigma = 0.0;  ///< the edges' own sigma as measured (limb: median; surface: median)
    bool Limb = false;       ///< most edges were a limb against the sky
    int Edges = 0;           ///< edge profiles that were fitted well
    double Spread = 0.0;     ///< interquartile range of the edges' sigmas, pixels
    std::string Problem;     ///< why nothing was found (may be empty)
    [[nodiscard]] TPsf Psf() const { return GaussianPsf(Sigma); }
};

/// Estimates the PSF of a w x h plane (fractions of full scale). noise: the plane's noise (as
/// measured from its finest wavelet layer); edges must stand well above it.
TPsfEstimate EstimatePsf(const std::vector<float>& plane, int w, int h, double noise);

}  // namespace ph
