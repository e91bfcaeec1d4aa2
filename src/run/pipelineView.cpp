/*
 * Maps each pipeline stage to its fixed display text, returned as a string literal that the caller
 * must not free.
 */
#include "run/pipelineView.h"

namespace ph {

const char* StageLabel(TStage stage)
{
    switch (stage) {
    case TStage::None:
        return "";
    case TStage::SurfaceStabilisation:
        return "Surface Image Stabilization";
    case TStage::BufferingAndAnalysis:
        return "Buffering and Image Analysis";
    case TStage::ReferenceImage:
        return "Reference Image";
    case TStage::ImageAlignment:
        return "Image Alignment";
    case TStage::ImageStacking:
        return "Image Stacking";
    case TStage::MapAnalysis:
        return "MAP Analysis";
    case TStage::MapRecombination:
        return "MAP Recombination";
    }
    // Reached only by a value outside the enumerators, which gets None's empty text.
    return "";
}

}  // namespace ph
