// The least-squares step of a shift between two images from their difference and gradients (one
// Gauss-Newton step): shared by the alignment's finer shifts and the colour planes' offsets.
#pragma once

namespace ph {

/// Sums over the places compared: the gradient (gx, gy) of the image moved and the difference e
/// that moving it by (dx, dy) would explain as e ~ gx dx + gy dy.
struct TShiftFit {
    double Gxx = 0, Gxy = 0, Gyy = 0, Ex = 0, Ey = 0;

    void Add(double gx, double gy, double e)
    {
        Gxx += gx * gx;
        Gxy += gx * gy;
        Gyy += gy * gy;
        Ex += gx * e;
        Ey += gy * e;
    }

    /// The step; false when the gradients leave it undetermined (a flat or one-directional image).
    [[nodiscard]] bool Solve(double& dx, double& dy) const
    {
        const double det = Gxx * Gyy - Gxy * Gxy;
        if (!(det > 1e-12 * (Gxx + Gyy) * (Gxx + Gyy)))
            return false;
        dx = (Gyy * Ex - Gxy * Ey) / det;
        dy = (Gxx * Ey - Gxy * Ex) / det;
        return true;
    }
};

}  // namespace ph
