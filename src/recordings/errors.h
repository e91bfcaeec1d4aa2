// The one exception type of the project: the fixed-text errors of the readers and stages. Callers
// show or absorb it; the pipeline driver catches anything else once around a whole run.
#pragma once

#include <stdexcept>
#include <string>

namespace ph {

class EPixelharvestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ph
