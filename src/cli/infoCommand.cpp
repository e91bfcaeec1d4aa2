// "info": what a recording or image folder holds, for a person or (--json) for a script.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "recordings/colourModes.h"
#include "recordings/imageFiles.h"
#include "recordings/serFormat.h"
#include "recordings/tinyAvi.h"

namespace ph::cli {

namespace {

/// What "info" says: the lines a person reads, or with --json one object of the same facts for a
/// script (warnings in a list).
struct TInfoOut {
    // Must be set before the first Fact or Warning, since both print their text at once when it is
    // false and nothing printed can be taken back.
    bool Json = false;
    nlohmann::ordered_json Doc = nlohmann::ordered_json::object();

    // Stores the value under its key in both modes, but prints the text only for a person. The
    // value and the text are separate arguments, so a caller may give the script a raw number and
    // the person a worded line. A second call with the same key replaces the stored value.
    template <typename T> void Fact(const std::string& key, const T& value, const std::string& text)
    {
        Doc[key] = value;
        if (!Json)
            std::printf("%s\n", text.c_str());
    }
    void Warning(const std::string& text)
    {
        // The list comes into being with the first warning, because push_back turns the null value
        // of a new key into an array. A script therefore finds no "warnings" key at all when there
        // is nothing to warn about.
        Doc["warnings"].push_back(text);
        if (!Json)
            std::printf("warning: %s\n", text.c_str());
    }
    /// Exit status 1 when no frame can be read: a recording without one is no recording to use.
    bool NoFrame = false;

    // Ends every report that got past opening its input. With --json this is the single place
    // where the document reaches stdout, so a path that returns without it prints no JSON.
    int Finish()
    {
        // The replace handler puts a substitute character in place of bytes that are not valid
        // UTF-8, which a file name or header text may hold. The default handler would throw and
        // lose the whole document.
        if (Json)
            std::printf("%s\n", Doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
        return NoFrame ? 1 : 0;
    }
};

// Formats like printf into a string. The values go through C varargs, so they must match the
// format and a std::string has to be passed as c_str().
std::string Printed(const char* format, auto... values)
{
    // snprintf stops at the buffer's size, so a longer result is cut to 511 characters and stays
    // terminated.
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Reports the detected mode by name, with its number added for the reader only. The measure
// follows only when it is not negative; a negative value counts as no measure, and the script then
// finds no "colour_measure" key.
void PrintColourMode(const TTinyAvi& reader, TInfoOut& out)
{
    const int mode = reader.DetectedColorMode();
    out.Fact("colour_mode", ColourModeName(mode), Printed("colour mode: %s (%d)", ColourModeName(mode), mode));
    if (reader.ColorMeasure() >= 0)
        out.Fact("colour_measure", reader.ColorMeasure(),
                 Printed("colour measure: %.4f (RGB above %.3f)", reader.ColorMeasure(), ColourMeasureThreshold));
}

void PrintFrameFacts(const TTinyAvi& reader, TInfoOut& out)
{
    out.Fact("frame_count", reader.FrameCount(), "frame count: " + std::to_string(reader.FrameCount()));
    // Width goes into the document without a line of its own, because the text given with the
    // height shows both sizes.
    out.Doc["width"] = reader.FrameWidth();
    out.Fact("height", reader.FrameHeight(), Printed("frame size: %d x %d", reader.FrameWidth(), reader.FrameHeight()));
}

/// The frame times (a SER file's stamps, a FITS sequence's DATE-OBS): first, middle and last and the
/// frame rate they give, what is wrong with a SER file's stamps, and its header's date when the
/// frames have none.
void PrintCaptureTimes(const TTinyAvi& reader, TInfoOut& out)
{
    // Times of the frames take precedence; the header's date is reported only without them. With
    // neither, no time is printed, but the problems below still are.
    if (reader.HasFrameTimes()) {
        const int count = reader.FrameCount();
        // The loop looks for the first and last frame with a time, where 0 means none. Times of 0,
        // 500, 0, 900 give first = 1 and last = 3. Both stay -1 if every time is 0, so this branch
        // relies on HasFrameTimes promising at least one.
        int first = -1, last = -1;
        for (int f = 0; f < count; ++f)
            if (reader.FrameTime(f) != 0) {
                first = first < 0 ? f : first;
                last = f;
            }
        const std::int64_t t0 = reader.FrameTime(first), t1 = reader.FrameTime(last);
        // The middle is taken by position, not by time: of 5 frames it is frame 2, of 4 also frame
        // 2. That frame may have no time of its own, which the text shows as "none".
        const std::int64_t middle = reader.FrameTime(count / 2);
        nlohmann::ordered_json doc = {{"first", IsoTime(t0)}, {"middle", IsoTime(middle)}, {"last", IsoTime(t1)}};
        std::string text = "frame times (UTC): first " + IsoTime(t0) + ", middle " +
            (middle != 0 ? IsoTime(middle) : std::string("none")) + ", last " + IsoTime(t1);
        // Equal or backward times give no usable rate and would divide by zero or turn it
        // negative, so the rate is then left out of both forms.
        if (t1 > t0) {
            // Counts the steps between the two frames, not the frames, and includes frames without
            // a time in between. Frames 10 and 110 taken 4 seconds apart give 100 / 4 = 25 frames
            // per second.
            const double rate = (last - first) / (static_cast<double>(t1 - t0) / TicksPerSecond);
            doc["frame_rate"] = rate;
            text += Printed(", %.3f frames per second", rate);
        }
        out.Fact("frame_times", doc, text);
    } else if (reader.HeaderTime() != 0) {
        out.Fact("recording_start", IsoTime(reader.HeaderTime()),
                 "recording start (UTC, from the header): " + IsoTime(reader.HeaderTime()));
    }
    for (const auto& problem : reader.CaptureTimes().Problems())
        out.Warning(problem);
}

/// The FITS scale the reader found on the first frame of an image folder or a single FITS image.
void PrintFitsScale(const TTinyAvi& reader, TInfoOut& out)
{
    const TFitsScale& scale = reader.FitsScaleInUse();
    // With no known scale nothing is said, and the "fits_scale" key is absent rather than filled
    // with zeros.
    if (!scale.Unknown)
        out.Fact(
            "fits_scale",
            nlohmann::ordered_json{{"brightest", scale.Max}, {"shift", scale.Shift}, {"multiplier", scale.Multiplier}},
            Printed("FITS scale: brightest value %g of the first frame, samples shifted left by %d (x %g)", scale.Max,
                    scale.Shift, scale.Multiplier));
}

/// A single still image: what it is, and that a stack is made of several.
int ImageInfo(const std::string& file, TInfoOut& out)
{
    // Made absolute so that a bare name still has a parent folder: "moon.png" run from /data
    // splits into "/data" and "moon.png", the two parts the reader is given below.
    const std::filesystem::path path = std::filesystem::absolute(file);
    TTinyAvi reader;
    reader.StartFileList(path.parent_path().string());
    // The order matters: the list is started with the folder, the file is added to it by name, and
    // only then can entry 0 be selected. A failed add skips the selection, so LastError is asked
    // right after the step that failed.
    if (!reader.AddImageFile(path.filename().string()) || !reader.SelectFolder(0)) {
        std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), reader.LastError().c_str());
        return 1;
    }
    out.Fact("image", path.filename().string(), "image " + path.filename().string());
    out.Fact("kind", reader.CodecName(), "kind: " + reader.CodecName());
    out.Doc["width"] = reader.FrameWidth();
    out.Fact("height", reader.FrameHeight(), Printed("size: %d x %d", reader.FrameWidth(), reader.FrameHeight()));
    out.Fact("source_channels", reader.SourceChannels(), "channels: " + std::to_string(reader.SourceChannels()));
    // A negative depth marks floating point samples: -32 is printed as "32-bit floating point".
    // The document keeps the sign, so a script can tell the two apart.
    const int bits = ImageSampleBits(path.string());
    out.Fact("bits_per_sample", bits,
             bits < 0 ? Printed("depth: %d-bit floating point", -bits) : Printed("depth: %d bit", bits));
    PrintColourMode(reader, out);
    PrintFitsScale(reader, out);
    out.Fact("stacking", "a stack needs several images: give their folder, or several images of one folder",
             "a stack needs several images: give their folder, or several images of one folder");
    // NoFrame is not set on this path, so an image that could be opened gives exit status 0.
    return out.Finish();
}

}  // namespace

// The options write straight into args when the command line is parsed, so args must outlive the
// parsing. The empty type name keeps a type label out of the help text.
CLI::App* AddInfoCommand(CLI::App& app, TInfoArgs& args)
{
    CLI::App* command = app.add_subcommand("info",
                                           "what a recording or an image folder holds: format, frames, size, "
                                           "depth, colour mode, header lines and warnings");
    command->add_option("FILE", args.Path, "a recording (SER, AVI), a folder of images or one image")
        ->required()
        ->type_name("");
    command->add_flag("--json", args.Json,
                      Wrapped("print the same facts as one JSON document for scripts (warnings in a list)"));
    return command;
}

// Tries the path as a folder, then as a single image, then as a recording, and reports what fits
// first. Failure to open goes to stderr with status 1 and leaves stdout without a JSON document.
int RunInfo(const TInfoArgs& args)
{
    TInfoOut out;
    out.Json = args.Json;
    const std::string& file = args.Path;
    TTinyAvi reader;
    std::error_code ec;
    // The error_code form does not throw. A path that does not exist simply counts as no folder
    // and falls through to OpenRecording, whose failure is then reported.
    if (std::filesystem::is_directory(file, ec)) {
        // A folder of images: its kind, frames, frame size and, for FITS, the scale of its first frame.
        if (!reader.AddFolder(file) || !reader.SelectFolder(0)) {
            std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), reader.LastError().c_str());
            return 1;
        }
        out.Fact("image_folder", reader.FolderName(0), "image folder " + reader.FolderName(0));
        out.Fact("kind", reader.CodecName(), "kind: " + reader.CodecName());
        PrintFrameFacts(reader, out);
        out.Fact("source_channels", reader.SourceChannels(),
                 "source channels: " + std::to_string(reader.SourceChannels()));
        PrintColourMode(reader, out);
        PrintFitsScale(reader, out);
        PrintCaptureTimes(reader, out);
        return out.Finish();
    }
    // Both tests are needed: a name that looks like an image but is no regular file goes on to be
    // opened as a recording.
    if (!ImageKind(file).empty() && std::filesystem::is_regular_file(file, ec))
        return ImageInfo(file, out);
    if (!reader.OpenRecording(file, 0, 999999)) {
        std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), reader.LastError().c_str());
        return 1;
    }
    if (reader.IsAviRecording()) {
        const TAviLayout& a = reader.AviLayout();
        const bool codec = reader.DecodedByCodecLibrary();
        out.Fact("format", "AVI", codec ? "AVI read through the codec library" : "AVI read by our own parser");
        out.Doc["reader"] = codec ? "codec library" : "own parser";
        out.Fact("codec", reader.CodecName(), "codec: " + reader.CodecName());
        // The layout facts are given only when our own parser read the file; through the codec
        // library these keys are absent.
        if (!codec) {
            // The layout's flag alone does not decide: Y800, YUV and MJPG frames are reported as
            // top row first whatever it says.
            const bool topDown = a.TopDown || a.PixelFormat == AviY800 || a.IsYuv || a.PixelFormat == AviMjpg;
            out.Fact("bit_count", a.BitCount, "bit count: " + std::to_string(a.BitCount));
            out.Fact("rows", topDown ? "top row first" : "bottom row first",
                     std::string("rows: ") + (topDown ? "top row first" : "bottom row first"));
            out.Fact("index", a.IndexKind, "index: " + a.IndexKind);
            out.Fact("frame_chunk_bytes", a.FrameSize, Printed("frame chunk: %d bytes", a.FrameSize));
        }
        PrintFrameFacts(reader, out);
        out.Fact("source_channels", reader.SourceChannels(),
                 "source channels: " + std::to_string(reader.SourceChannels()));
        PrintColourMode(reader, out);
        if (reader.IsYuvRecording())
            out.Fact("yuv_range", reader.IsStudioRange() ? "studio" : "full",
                     std::string("YUV range: ") + (reader.IsStudioRange() ? "studio (Y 16..235)" : "full (Y 0..255)"));
        // The facts are still printed for a recording without frames. The complaint goes to
        // stderr, so that stdout stays one valid JSON document while the exit status becomes 1.
        out.NoFrame = reader.FrameCount() <= 0;
        if (out.NoFrame)
            std::fprintf(stderr, "%s: no frame of the recording can be read\n", file.c_str());
        return out.Finish();
    }
    const TSerHeader& h = reader.SerHeaderFields();
    out.Doc["format"] = "SER";
    if (!out.Json)
        std::printf("SER extended information\n");
    // A person gets the header lines one by one as they come, a script gets them together as an
    // array under a single key.
    nlohmann::ordered_json header = nlohmann::ordered_json::array();
    for (const auto& line : SerInformationLines(h, reader.SerInfo())) {
        header.push_back(line);
        if (!out.Json)
            std::printf("%s\n", line.c_str());
    }
    out.Doc["ser_information"] = header;
    // The cast comes first so that the whole product is computed in 64 bits; large frames could
    // overflow an int. A 640 x 480 frame of one channel at 12 bits takes 640 * 480 * 1 * 2 =
    // 614400 bytes.
    const std::int64_t bytesPerFrame =
        static_cast<std::int64_t>(h.Width) * h.Height * SerChannels(h.ColorId) * (h.PixelDepth > 8 ? 2 : 1);
    // Counts the frames the file's size has room for, not those the header claims. The division
    // drops a partial frame: data for 10.5 frames gives 10.
    const std::int64_t complete = (reader.OpenedFileSize() - SerHeaderSize) / bytesPerFrame;
    PrintFrameFacts(reader, out);
    out.Doc["pixel_depth"] = h.PixelDepth;
    out.Fact("bytes_per_sample", h.PixelDepth > 8 ? 2 : 1,
             Printed("depth: %d bit, %d byte(s) per sample", h.PixelDepth, h.PixelDepth > 8 ? 2 : 1));
    PrintColourMode(reader, out);
    if (h.PixelDepth > 8) {
        // A flag of 1 is taken as most significant byte first, and the reader's correction turns
        // either reading round. Flag 1 uncorrected and flag 0 corrected both give most significant
        // first; flag 1 corrected gives least significant first. Samples of up to 8 bits fill one
        // byte and have no order to report.
        const bool msbFirst = (h.LittleEndian == 1) != reader.SerByteOrderCorrected();
        const char* order = msbFirst ? "most significant byte first" : "least significant byte first";
        out.Fact("byte_order", order, std::string("byte order: ") + order);
        if (reader.SerByteOrderCorrected())
            out.Warning(
                Printed("the header's byte-order flag (%d) does not fit the samples; they are read the other way",
                        h.LittleEndian));
    }
    PrintCaptureTimes(reader, out);
    // A header promising 1000 frames over data for 990 gives this warning. The count is held at 0
    // or more because a file shorter than its header can make it negative.
    if (complete < h.FrameCount)
        out.Warning(Printed("the file holds only %lld complete frames of the %d its header promises",
                            static_cast<long long>(std::max<std::int64_t>(complete, 0)), h.FrameCount));
    // Judged by the reader's count of complete frames, so a header that promises frames the file
    // does not hold still ends in status 1.
    out.NoFrame = reader.CompleteFrameCount() <= 0;
    if (out.NoFrame)
        std::fprintf(stderr, "%s: no frame of the recording can be read\n", file.c_str());
    return out.Finish();
}

}  // namespace ph::cli
