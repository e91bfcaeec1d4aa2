// Image sequences: folders of still images (FITS, TIF, JPEG, PNG or BMP), one file per frame, and
// lists of loose image files dropped together. A folder's kind is fixed by its first accepted file;
// files of other kinds are ignored. Names are kept in lower case in plain text order (img10.tif
// comes before img2.tif), as capture programs number their frames with leading zeros.
#pragma once

#include <string>
#include <vector>

namespace ph {

struct TImgFolder {
    int FileCount = 0;
    std::string Path;                ///< with a trailing '/'
    std::string Kind;                ///< "fit", "fts", "tif", "jpg", "jpeg", "png", "bmp"; empty while no file
    std::vector<std::string> Files;  ///< lower-case names without the path, in frame order
};

class TImgList {
public:
    static constexpr int MaxFolders = 100;
    static constexpr int MaxFiles = 100000;

    void Clear();
    /// Lists the image files of folder path into the next slot; a folder without accepted files is
    /// not kept. Returns whether it was kept. error: why the folder could not be listed.
    bool AddFolder(const std::string& path, std::string& error);
    /// Starts a list of loose files in path's folder (slot 0).
    void StartFileList(const std::string& path);
    /// Adds one file name to the current folder by the kind rules; returns whether it was taken.
    bool AddImageFile(const std::string& name);

    [[nodiscard]] int FolderCount() const { return static_cast<int>(Folders.size()); }
    [[nodiscard]] int CurrentFolder() const { return Current; }
    void SetCurrentFolder(int i) { Current = i; }
    [[nodiscard]] int FolderFileCount(int i) const;
    /// The last component of folder i's path (at most 255 characters), empty when out of range.
    [[nodiscard]] std::string FolderName(int i) const;
    [[nodiscard]] const TImgFolder* Folder(int i) const;
    /// Stops the rest of folder i from being read (a frame of another size).
    void DropRemainingFiles(int i);
    [[nodiscard]] int TotalFiles() const;

private:
    std::vector<TImgFolder> Folders;
    int Current = -1;
};

}  // namespace ph
