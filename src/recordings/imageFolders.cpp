/*
 * Builds the list of still-image sequences, one entry per folder, with the file names of each in
 * frame order. AddFolder and StartFileList open an entry and make it current, and AddImageFile
 * then filters names into the current one, so one of them has to run first. The lookups go by
 * FileCount rather than by the length of Files, which lets a folder be switched off without moving
 * the others.
 */
#include "recordings/imageFolders.h"
#include "recordings/asciiText.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "recordings/imageFiles.h"

namespace ph {

namespace {

std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

}  // namespace

void TImgList::Clear()
{
    Folders.clear();
    Current = -1;
}

bool TImgList::AddFolder(const std::string& path, std::string& error)
{
    if (static_cast<int>(Folders.size()) >= MaxFolders)
        return false;
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec))
            names.push_back(AsciiLower(it->path().filename().string()));
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    // Sorting comes first because directory order is unspecified and the first accepted name fixes
    // the kind: with a.png and b.tif the folder becomes png and b.tif is refused.
    std::sort(names.begin(), names.end());
    Folders.push_back(TImgFolder{0, WithSlash(path), {}, {}});
    Current = static_cast<int>(Folders.size()) - 1;
    for (const auto& name : names)
        AddImageFile(name);
    // Without an accepted file the new entry is removed and the last remaining folder becomes
    // current, or -1 when none is left; error stays as it was.
    if (Folders.back().FileCount == 0) {
        Folders.pop_back();
        Current = static_cast<int>(Folders.size()) - 1;
        return false;
    }
    return true;
}

void TImgList::StartFileList(const std::string& path)
{
    Folders.assign(1, TImgFolder{0, WithSlash(path), {}, {}});
    Current = 0;
}

bool TImgList::AddImageFile(const std::string& name)
{
    if (Current < 0 || Current >= static_cast<int>(Folders.size()))
        return false;
    TImgFolder& f = Folders[Current];
    std::string n = AsciiLower(name);
    const auto first = n.find_first_not_of(' ');
    n = first == std::string::npos ? std::string() : n.substr(first, n.find_last_not_of(' ') - first + 1);
    const std::string kind = ImageKind(n);
    if (kind.empty() || (!f.Kind.empty() && f.Kind != kind) || f.FileCount >= MaxFiles)
        return false;
    f.Kind = kind;
    f.Files.push_back(n);
    ++f.FileCount;
    return true;
}

int TImgList::FolderFileCount(int i) const
{
    const TImgFolder* f = Folder(i);
    return f ? f->FileCount : 0;
}

std::string TImgList::FolderName(int i) const
{
    const TImgFolder* f = Folder(i);
    if (!f)
        return {};
    std::string path = f->Path;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    const auto cut = path.find_last_of("/\\");
    return (cut == std::string::npos ? path : path.substr(cut + 1)).substr(0, 255);
}

const TImgFolder* TImgList::Folder(int i) const
{
    return i >= 0 && i < static_cast<int>(Folders.size()) && Folders[i].FileCount > 0 ? &Folders[i] : nullptr;
}

void TImgList::DropRemainingFiles(int i)
{
    // The names and the slot stay, but with a count of 0 Folder returns null for it.
    if (i >= 0 && i < static_cast<int>(Folders.size()))
        Folders[i].FileCount = 0;
}

int TImgList::TotalFiles() const
{
    int n = 0;
    for (const auto& f : Folders)
        n += f.FileCount;
    return n;
}

}  // namespace ph
