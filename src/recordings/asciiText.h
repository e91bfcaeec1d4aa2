// Small text helpers for names and keys: ASCII case folding (file names and settings keys are
// compared without regard to case, whatever the locale).
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>

namespace ph {

/// text with the ASCII letters A..Z in lower case; other bytes (UTF-8 included) stay.
inline std::string AsciiLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

/// The extension of fileName with its dot, in lower case (".ser"); empty when it has none.
inline std::string LowerExtension(const std::string& fileName)
{
    return AsciiLower(std::filesystem::path(fileName).extension().string());
}

}  // namespace ph
