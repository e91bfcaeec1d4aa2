#include "run/pipelineState.h"

namespace ph {

bool AddOpenFile(TOpenFiles& openFiles, const std::string& fileName, int firstFrame, int lastFrame)
{
    if (openFiles.Count < 0 || static_cast<std::size_t>(openFiles.Count) >= openFiles.Items.size())
        return false;
    openFiles.Items[static_cast<std::size_t>(openFiles.Count)] = TOpenFile{fileName, firstFrame, lastFrame};
    ++openFiles.Count;
    return true;
}

}  // namespace ph
