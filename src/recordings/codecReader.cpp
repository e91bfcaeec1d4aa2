/*
 * Passes each request about a video recording on to a table of C functions that a shared library
 * supplies. The library is loaded at the first Open, and its outcome, table or reason for failure,
 * is kept for the life of the process. Open checks the stream before it stores Handle, and a set
 * Handle therefore implies a loaded table; the other methods rely on this and test Handle alone.
 * With no open stream the counts and sizes are 0 and reading a frame fails with a message.
 */
#include "recordings/codecReader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "recordings/codecLibrary.h"
#include "recordings/imageRecords.h"

namespace ph {

namespace {

// Once loading has been tried, either Api is set or Error says why it is not.
struct TModule {
    const TPhCodecApi* Api = nullptr;
    std::string Error;  ///< why it could not be loaded
};

/// The folder of the running program (symbolic links resolved), with a trailing slash.
std::string ProgramFolder()
{
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the length n.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string program(path, static_cast<std::size_t>(n));
    // Cutting after the last slash keeps it: "/opt/x/bin/prog" gives "/opt/x/bin/".
    return program.substr(0, program.rfind('/') + 1);
}

/// The codec module, loaded at the first call from its one place beside the program; never
/// unloaded (the libraries it pulls in keep state of their own until the process ends).
const TModule& Module()
{
    static TModule module;
    static std::once_flag once;
    // A return from the lambda counts as done, so a failed load is not tried again and later calls
    // see the same Error.
    std::call_once(once, [] {
        const std::string folder = ProgramFolder();
        if (folder.empty()) {
            module.Error = "the program's own folder is not known";
            return;
        }
        const std::string file = folder + PhCodecModuleFolder + "/" + PhCodecModuleName;
        // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and not in a
        // later call; RTLD_LOCAL keeps the module's symbols from serving libraries loaded
        // afterwards.
        void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
            module.Error = "it is not installed (" + std::string(why ? why : file) + ")";
            return;
        }
        auto entry = reinterpret_cast<const TPhCodecApi* (*)()>(::dlsym(handle, "PhCodecApi"));
        const TPhCodecApi* api = entry ? entry() : nullptr;
        // The version is compared before any other entry of the table is used.
        if (!api || api->Version != PhCodecApiVersion) {
            module.Error = file + " belongs to another version of the program";
            return;
        }
        module.Api = api;
    });
    return module;
}

}  // namespace

TCodecReader::TCodecReader() = default;

TCodecReader::~TCodecReader()
{
    Close();
}

// May be called repeatedly, and without a stream open.
void TCodecReader::Close()
{
    if (Handle)
        Module().Api->Close(Handle);
    Handle = nullptr;
    Name.clear();
}

int TCodecReader::FrameCount() const
{
    return Handle ? Module().Api->FrameCount(Handle) : 0;
}

int TCodecReader::Width() const
{
    return Handle ? Module().Api->Width(Handle) : 0;
}

int TCodecReader::Height() const
{
    return Handle ? Module().Api->Height(Handle) : 0;
}

const std::string& TCodecReader::CodecName() const
{
    return Name;
}

// The previous stream is closed first, so a failed Open leaves the reader closed.
bool TCodecReader::Open(const std::string& fileName, std::string& error)
{
    Close();
    const TModule& module = Module();
    if (!module.Api) {
        error = "the codec library cannot be used: " + module.Error;
        return false;
    }
    char message[512] = {};
    void* handle = module.Api->Open(fileName.c_str(), message, sizeof message);
    if (!handle) {
        error = message;
        return false;
    }
    // The new stream stays in a local variable until it is accepted; each refusal below must close
    // it itself.
    const int w = module.Api->Width(handle), h = module.Api->Height(handle), frames = module.Api->FrameCount(handle);
    if (!ImageSizeAllowed(w, h)) {
        module.Api->Close(handle);
        error = "the video stream gives a frame size of " + std::to_string(w) + " x " + std::to_string(h);
        return false;
    }
    if (frames < 2 || !module.Api->HasKeyFrame(handle)) {
        module.Api->Close(handle);
        error = "the video stream holds " + std::to_string(frames) + " frame(s); at least two are needed";
        return false;
    }
    Handle = handle;
    Name = module.Api->CodecName(handle);
    return true;
}

bool TCodecReader::ReadFrameBgr(int i, std::vector<std::uint8_t>& bgr, std::string& error)
{
    if (!Handle || i < 0 || i >= FrameCount()) {
        error = "frame " + std::to_string(i) + " is not in the recording";
        return false;
    }
    // The factors are widened before multiplying, so the product is not formed in int; 640 x 480
    // needs 921600 bytes.
    bgr.resize(static_cast<std::size_t>(Width()) * static_cast<std::size_t>(Height()) * 3);
    char message[512] = {};
    if (Module().Api->ReadFrameBgr(Handle, i, bgr.data(), bgr.size(), message, sizeof message))
        return true;
    error = message;
    return false;
}

}  // namespace ph
