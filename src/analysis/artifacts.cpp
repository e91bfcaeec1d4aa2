/*
 * Scores frames by how far their largest energy jump stands above their median jump, then marks
 * outliers and duplicates through Quality. MeasureArtifact must have run on the frames before
 * RejectArtifacts, which derives its limit from the ratios of the whole recording.
 */
#include "analysis/artifacts.h"

#include <cmath>

#include "analysis/ranking.h"

namespace ph {

namespace {

/// Rounded absolute jumps between neighbouring energies, sorted ascending; lc - 2 entries whose
/// first and last stay 0.
std::vector<double> SortedJumps(const std::vector<float>& energy)
{
    const int l = static_cast<int>(energy.size());
    std::vector<double> jumps(l - 2, 0.0);
    // With 21 energies there are 19 entries: i runs from 3 to 19 and fills 1 to 17, so 0 and 18
    // stay 0.
    for (int i = 3; i <= l - 2; ++i)
        jumps[i - 2] = std::nearbyint(std::abs(static_cast<double>(energy[i - 1]) - energy[i]));
    QuickSortByKey(jumps, 0, l - 3, [](double v) { return v; });
    return jumps;
}

}  // namespace

void MeasureArtifact(TFrameInformation& info)
{
    info.ArtifactRatio = 0.0;
    info.ArtifactScore = 0.0;
    const auto& columns = info.Contrast.ColumnEnergy;
    const auto& rows = info.Contrast.RowEnergy;
    const int lc = static_cast<int>(columns.size());
    const int lr = static_cast<int>(rows.size());
    if (lc <= 20 || lr <= 20)
        return;
    const auto jc = SortedJumps(columns);
    double m = jc[(lc - 2) / 2];
    // Small jumps round to 0, so a flat frame can have a median of 0; this direction then adds
    // nothing.
    if (m > 0)
        info.ArtifactRatio = jc[lc - 3] / m;
    const auto jr = SortedJumps(rows);
    m = jr[(lr - 2) / 2];
    if (m > 0)
        info.ArtifactRatio = std::max(jr[lr - 3] / m, info.ArtifactRatio);
}

void RejectArtifacts(TFrames& frames)
{
    const int n = frames.Count;
    if (n <= 0)
        return;
    std::vector<double> ratios(n);
    for (int f = 0; f < n; ++f)
        ratios[f] = frames.Frame(f).ArtifactRatio;
    QuickSortByKey(ratios, 0, n - 1, [](double v) { return v; });
    // For 10 frames the index is 6; a ratio of 2 there gives a limit of 10, and a frame with ratio
    // 12 scores 1.2 and is rejected.
    const double x = 5.0 * ratios[((n - 1) / 3) * 2];
    for (int f = 0; f < n; ++f) {
        auto& info = frames.Frame(f);
        if (x > 0) {
            info.ArtifactScore = info.ArtifactRatio / x;
            if (info.ArtifactScore > 1)
                info.Quality = QualityArtifact;
        }
        // Comes last, so a duplicate that also exceeds the limit ends as QualityDuplicate.
        if (info.Duplicate)
            info.Quality = QualityDuplicate;
    }
}

}  // namespace ph
