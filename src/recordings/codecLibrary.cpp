// The codec module: recordings our own readers do not read, through FFmpeg's libraries. Built as
// a shared module of its own and loaded by the recording reader when a file first needs it.
#include "recordings/codecLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace ph {
namespace {

// One open recording: the demuxer, the decoder and the table that turns a frame number into a
// presentation time. Its address is the handle that ApiOpen gives out and ApiClose takes back.
// Next and Drained describe where the decoder stands, so code that seeks or feeds packets must
// keep them in step.
struct TCodecState {
    AVFormatContext* Format = nullptr;
    AVCodecContext* Codec = nullptr;
    SwsContext* Scaler = nullptr;
    AVFrame* Frame = nullptr;
    AVPacket* Packet = nullptr;
    int Stream = -1;
    int Width = 0, Height = 0;
    std::string CodecName;
    std::vector<std::int64_t> Pts;     ///< presentation time of every frame, ascending
    std::vector<std::int64_t> KeyPts;  ///< presentation times of the key frames, ascending
    int Next = -1;                     ///< the frame the decoder delivers next when reading on; -1 = unknown
    bool Drained = false;

    ~TCodecState()
    {
        // Each of these calls accepts a null pointer, so OpenCodec can return at any stage and
        // leave the cleanup to this destructor.
        sws_freeContext(Scaler);
        av_frame_free(&Frame);
        av_packet_free(&Packet);
        avcodec_free_context(&Codec);
        avformat_close_input(&Format);
    }
};

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Falls back to the decoding time; the result is AV_NOPTS_VALUE only when the packet has neither.
std::int64_t PacketTime(const AVPacket* p)
{
    return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
}

// Opens the file, starts the decoder and lists the frames; on failure the result is null and error
// holds the reason. Listing leaves the file position at the end, so Next stays -1 and the first
// read has to seek.
std::unique_ptr<TCodecState> OpenCodec(const std::string& fileName, std::string& error)
{
    auto s = std::make_unique<TCodecState>();
    av_log_set_level(AV_LOG_QUIET);
    int r = avformat_open_input(&s->Format, fileName.c_str(), nullptr, nullptr);
    if (r < 0) {
        error = "the codec library cannot open the file: " + AvError(r);
        return nullptr;
    }
    if ((r = avformat_find_stream_info(s->Format, nullptr)) < 0) {
        error = "the codec library finds no streams: " + AvError(r);
        return nullptr;
    }
    const AVCodec* decoder = nullptr;
    s->Stream = av_find_best_stream(s->Format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (s->Stream < 0 || !decoder) {
        error = s->Stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for the video codec" : "no video stream";
        return nullptr;
    }
    AVStream* stream = s->Format->streams[s->Stream];
    s->CodecName = avcodec_get_name(stream->codecpar->codec_id);
    std::transform(s->CodecName.begin(), s->CodecName.end(), s->CodecName.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    s->Codec = avcodec_alloc_context3(decoder);
    if (!s->Codec || avcodec_parameters_to_context(s->Codec, stream->codecpar) < 0) {
        error = "the decoder for " + s->CodecName + " cannot be set up";
        return nullptr;
    }
    s->Codec->thread_count = 1;  // the stages' pool owns the processors
    if ((r = avcodec_open2(s->Codec, decoder, nullptr)) < 0) {
        error = "the decoder for " + s->CodecName + " does not start: " + AvError(r);
        return nullptr;
    }
    s->Width = s->Codec->width;
    s->Height = s->Codec->height;
    s->Frame = av_frame_alloc();
    s->Packet = av_packet_alloc();
    if (!s->Frame || !s->Packet) {
        error = "out of memory";
        return nullptr;
    }

    // The frame table: one pass over the packets, nothing decoded.
    while (av_read_frame(s->Format, s->Packet) >= 0) {
        // Packets without a time are left out of the table, since ReadFrameBgr finds frames by
        // time.
        if (s->Packet->stream_index == s->Stream && PacketTime(s->Packet) != AV_NOPTS_VALUE) {
            const std::int64_t t = PacketTime(s->Packet);
            s->Pts.push_back(t);
            if (s->Packet->flags & AV_PKT_FLAG_KEY)
                s->KeyPts.push_back(t);
        }
        av_packet_unref(s->Packet);
    }
    // Packets arrive in decoding order, which with B-frames is not display order: times 0, 3, 1, 2
    // become 0, 1, 2, 3. Equal times are merged, and the position in Pts is the frame number.
    std::sort(s->Pts.begin(), s->Pts.end());
    s->Pts.erase(std::unique(s->Pts.begin(), s->Pts.end()), s->Pts.end());
    std::sort(s->KeyPts.begin(), s->KeyPts.end());
    return s;
}

// Looks up the time of frame i, goes to a key frame if needed and decodes forward to that time.
// Reading in order needs no seek, because Next then equals i; any jump starts again from a key
// frame.
bool ReadFrameBgr(TCodecState& s, int i, std::uint8_t* bgr, std::size_t bytes, std::string& error)
{
    if (i < 0 || i >= static_cast<int>(s.Pts.size())) {
        error = "frame " + std::to_string(i) + " is not in the recording";
        return false;
    }
    const std::int64_t wanted = s.Pts[i];
    if (s.Next != i) {
        // From the key frame at or before the wanted one.
        auto key = std::upper_bound(s.KeyPts.begin(), s.KeyPts.end(), wanted);
        // With key frames at 0, 250 and 500, time 300 starts from 250 and time 250 from itself,
        // because upper_bound gives the first key after the wanted time. A time before the first
        // key starts from that key.
        const std::int64_t from = key == s.KeyPts.begin() ? s.KeyPts.front() : *(key - 1);
        if (av_seek_frame(s.Format, s.Stream, from, AVSEEK_FLAG_BACKWARD) < 0) {
            error = "cannot seek to frame " + std::to_string(i);
            return false;
        }
        // The decoder may still hold frames from the old position, and once drained it takes no
        // packets until it is flushed.
        avcodec_flush_buffers(s.Codec);
        s.Drained = false;
    }
    // The position counts as unknown until a frame is delivered, so a failure below makes the next
    // read seek.
    s.Next = -1;
    // Decode until the wanted frame comes out (a bounded number of steps: a broken stream ends
    // with an error, never a hang).
    for (int guard = 0; guard < 100000; ++guard) {
        int r = avcodec_receive_frame(s.Codec, s.Frame);
        if (r == 0) {
            const std::int64_t t =
                s.Frame->best_effort_timestamp != AV_NOPTS_VALUE ? s.Frame->best_effort_timestamp : s.Frame->pts;
            // Frames between the key frame and the wanted one have to be decoded, as later ones
            // build on them, but are dropped here.
            if (t < wanted && t != AV_NOPTS_VALUE) {
                av_frame_unref(s.Frame);
                continue;
            }
            if (s.Frame->width != s.Width || s.Frame->height != s.Height) {
                av_frame_unref(s.Frame);
                error = "frame " + std::to_string(i) + " changes the frame size";
                return false;
            }
            // The context is reused while size and pixel format stay the same, and replaced when
            // the format changes.
            s.Scaler = sws_getCachedContext(s.Scaler, s.Width, s.Height, static_cast<AVPixelFormat>(s.Frame->format),
                                            s.Width, s.Height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
            if (!s.Scaler) {
                av_frame_unref(s.Frame);
                error = "frame " + std::to_string(i) + " has a pixel format that cannot be converted";
                return false;
            }
            // At three bytes a pixel, 640 x 480 needs 921,600 bytes. The test has to come before
            // sws_scale, which is not told the size of the buffer.
            if (bytes < static_cast<std::size_t>(s.Width) * static_cast<std::size_t>(s.Height) * 3) {
                av_frame_unref(s.Frame);
                error = "frame " + std::to_string(i) + " does not fit the picture given for it";
                return false;
            }
            std::uint8_t* planes[4] = {bgr, nullptr, nullptr, nullptr};
            const int strides[4] = {3 * s.Width, 0, 0, 0};
            sws_scale(s.Scaler, s.Frame->data, s.Frame->linesize, 0, s.Height, planes, strides);
            av_frame_unref(s.Frame);
            s.Next = i + 1;
            return true;
        }
        if (r == AVERROR_EOF) {
            error = "frame " + std::to_string(i) + " could not be decoded (end of stream)";
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            error = "frame " + std::to_string(i) + " could not be decoded: " + AvError(r);
            return false;
        }
        // The decoder asks for more input although the end of the file has already been signalled
        // to it.
        if (s.Drained) {
            error = "frame " + std::to_string(i) + " could not be decoded";
            return false;
        }
        // Feed the decoder the next packet of the stream.
        r = av_read_frame(s.Format, s.Packet);
        if (r < 0) {
            // Decoders that reorder frames hold some back; after the null packet these come out in
            // the next rounds, until AVERROR_EOF.
            avcodec_send_packet(s.Codec, nullptr);  // flush what the decoder still holds
            s.Drained = true;
            continue;
        }
        // For a packet of another stream, r keeps the result of the read, which is not negative,
        // so the error test below lets it pass.
        if (s.Packet->stream_index == s.Stream)
            r = avcodec_send_packet(s.Codec, s.Packet);
        av_packet_unref(s.Packet);
        // A packet with invalid data does not end the read; decoding goes on with the next one.
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) {
            error = "frame " + std::to_string(i) + " could not be decoded: " + AvError(r);
            return false;
        }
    }
    error = "frame " + std::to_string(i) + " could not be decoded";
    return false;
}

void CopyMessage(const std::string& text, char* error, std::size_t errorSize)
{
    // Text longer than the buffer is cut, and snprintf still ends it with a zero byte.
    if (error && errorSize > 0)
        std::snprintf(error, errorSize, "%s", text.c_str());
}

// Nothing is thrown across the module's boundary: a failure to allocate becomes a message.
void* ApiOpen(const char* fileName, char* error, std::size_t errorSize)
{
    try {
        std::string message;
        std::unique_ptr<TCodecState> s = OpenCodec(fileName, message);
        if (!s)
            CopyMessage(message, error, errorSize);
        // Ownership passes to the caller, who must give the pointer back through ApiClose; after a
        // failure this returns null.
        return s.release();
    } catch (const std::bad_alloc&) {
        CopyMessage("out of memory", error, errorSize);
        return nullptr;
    }
}

void ApiClose(void* codec)
{
    delete static_cast<TCodecState*>(codec);
}

const TCodecState& State(const void* codec)
{
    return *static_cast<const TCodecState*>(codec);
}

int ApiFrameCount(const void* codec)
{
    return static_cast<int>(State(codec).Pts.size());
}

int ApiWidth(const void* codec)
{
    return State(codec).Width;
}

int ApiHeight(const void* codec)
{
    return State(codec).Height;
}

int ApiHasKeyFrame(const void* codec)
{
    // Seeking in ReadFrameBgr takes its starting point from KeyPts, so a caller should ask this
    // before reading frames.
    return State(codec).KeyPts.empty() ? 0 : 1;
}

const char* ApiCodecName(const void* codec)
{
    // The text belongs to the open recording, so the pointer is valid only until ApiClose.
    return State(codec).CodecName.c_str();
}

int ApiReadFrameBgr(void* codec, int i, std::uint8_t* bgr, std::size_t bytes, char* error, std::size_t errorSize)
{
    try {
        std::string message;
        if (ReadFrameBgr(*static_cast<TCodecState*>(codec), i, bgr, bytes, message))
            return 1;
        CopyMessage(message, error, errorSize);
    } catch (const std::bad_alloc&) {
        CopyMessage("out of memory", error, errorSize);
    }
    return 0;
}

}  // namespace
}  // namespace ph

extern "C" __attribute__((visibility("default"))) const TPhCodecApi* PhCodecApi()
{
    using namespace ph;
    // The entries are matched by position, so their order must follow the fields of TPhCodecApi.
    // The table is static, so the returned pointer outlives the call.
    static const TPhCodecApi api = {PhCodecApiVersion, ApiOpen,        ApiClose,     ApiFrameCount,  ApiWidth,
                                    ApiHeight,         ApiHasKeyFrame, ApiCodecName, ApiReadFrameBgr};
    return &api;
}
