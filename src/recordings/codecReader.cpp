#include "recordings/codecReader.h"
#include "recordings/imageRecords.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>

namespace ph {

struct TCodecReader::TState {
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

    ~TState()
    {
        sws_freeContext(Scaler);
        av_frame_free(&Frame);
        av_packet_free(&Packet);
        avcodec_free_context(&Codec);
        avformat_close_input(&Format);
    }
};

namespace {

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::int64_t PacketTime(const AVPacket* p)
{
    return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
}

}  // namespace

TCodecReader::TCodecReader() = default;

TCodecReader::~TCodecReader() = default;

void TCodecReader::Close()
{
    S.reset();
}

int TCodecReader::FrameCount() const
{
    return S ? static_cast<int>(S->Pts.size()) : 0;
}

int TCodecReader::Width() const
{
    return S ? S->Width : 0;
}

int TCodecReader::Height() const
{
    return S ? S->Height : 0;
}

const std::string& TCodecReader::CodecName() const
{
    static const std::string none;
    return S ? S->CodecName : none;
}

bool TCodecReader::Open(const std::string& fileName, std::string& error)
{
    Close();
    auto s = std::make_unique<TState>();
    av_log_set_level(AV_LOG_QUIET);
    int r = avformat_open_input(&s->Format, fileName.c_str(), nullptr, nullptr);
    if (r < 0) {
        error = "the codec library cannot open the file: " + AvError(r);
        return false;
    }
    if ((r = avformat_find_stream_info(s->Format, nullptr)) < 0) {
        error = "the codec library finds no streams: " + AvError(r);
        return false;
    }
    const AVCodec* decoder = nullptr;
    s->Stream = av_find_best_stream(s->Format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (s->Stream < 0 || !decoder) {
        error = s->Stream == AVERROR_DECODER_NOT_FOUND ? "no decoder for the video codec" : "no video stream";
        return false;
    }
    AVStream* stream = s->Format->streams[s->Stream];
    s->CodecName = avcodec_get_name(stream->codecpar->codec_id);
    std::transform(s->CodecName.begin(), s->CodecName.end(), s->CodecName.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    s->Codec = avcodec_alloc_context3(decoder);
    if (!s->Codec || avcodec_parameters_to_context(s->Codec, stream->codecpar) < 0) {
        error = "the decoder for " + s->CodecName + " cannot be set up";
        return false;
    }
    s->Codec->thread_count = 1;  // the stages' pool owns the processors
    if ((r = avcodec_open2(s->Codec, decoder, nullptr)) < 0) {
        error = "the decoder for " + s->CodecName + " does not start: " + AvError(r);
        return false;
    }
    s->Width = s->Codec->width;
    s->Height = s->Codec->height;
    s->Frame = av_frame_alloc();
    s->Packet = av_packet_alloc();
    if (!s->Frame || !s->Packet) {
        error = "out of memory";
        return false;
    }

    // The frame table: one pass over the packets, nothing decoded.
    while (av_read_frame(s->Format, s->Packet) >= 0) {
        if (s->Packet->stream_index == s->Stream && PacketTime(s->Packet) != AV_NOPTS_VALUE) {
            const std::int64_t t = PacketTime(s->Packet);
            s->Pts.push_back(t);
            if (s->Packet->flags & AV_PKT_FLAG_KEY)
                s->KeyPts.push_back(t);
        }
        av_packet_unref(s->Packet);
    }
    std::sort(s->Pts.begin(), s->Pts.end());
    s->Pts.erase(std::unique(s->Pts.begin(), s->Pts.end()), s->Pts.end());
    std::sort(s->KeyPts.begin(), s->KeyPts.end());
    if (!ImageSizeAllowed(s->Width, s->Height)) {
        error = "the video stream gives a frame size of " + std::to_string(s->Width) + " x " + std::to_string(s->Height);
        return false;
    }
    if (s->Pts.size() < 2 || s->KeyPts.empty()) {
        error = "the video stream holds " + std::to_string(s->Pts.size()) + " frame(s); at least two are needed";
        return false;
    }
    S = std::move(s);
    return true;
}

bool TCodecReader::ReadFrameBgr(int i, std::vector<std::uint8_t>& bgr, std::string& error)
{
    if (!S || i < 0 || i >= FrameCount()) {
        error = "frame " + std::to_string(i) + " is not in the recording";
        return false;
    }
    TState& s = *S;
    const std::int64_t wanted = s.Pts[static_cast<std::size_t>(i)];
    if (s.Next != i) {
        // From the key frame at or before the wanted one.
        auto key = std::upper_bound(s.KeyPts.begin(), s.KeyPts.end(), wanted);
        const std::int64_t from = key == s.KeyPts.begin() ? s.KeyPts.front() : *(key - 1);
        if (av_seek_frame(s.Format, s.Stream, from, AVSEEK_FLAG_BACKWARD) < 0) {
            error = "cannot seek to frame " + std::to_string(i);
            return false;
        }
        avcodec_flush_buffers(s.Codec);
        s.Drained = false;
    }
    s.Next = -1;
    // Decode until the wanted frame comes out (a bounded number of steps: a broken stream ends
    // with an error, never a hang).
    for (int guard = 0; guard < 100000; ++guard) {
        int r = avcodec_receive_frame(s.Codec, s.Frame);
        if (r == 0) {
            const std::int64_t t = s.Frame->best_effort_timestamp != AV_NOPTS_VALUE ? s.Frame->best_effort_timestamp
                                                                                   : s.Frame->pts;
            if (t < wanted && t != AV_NOPTS_VALUE) {
                av_frame_unref(s.Frame);
                continue;
            }
            if (s.Frame->width != s.Width || s.Frame->height != s.Height) {
                av_frame_unref(s.Frame);
                error = "frame " + std::to_string(i) + " changes the frame size";
                return false;
            }
            s.Scaler = sws_getCachedContext(s.Scaler, s.Width, s.Height, static_cast<AVPixelFormat>(s.Frame->format),
                                            s.Width, s.Height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
            if (!s.Scaler) {
                av_frame_unref(s.Frame);
                error = "frame " + std::to_string(i) + " has a pixel format that cannot be converted";
                return false;
            }
            bgr.resize(static_cast<std::size_t>(s.Width) * static_cast<std::size_t>(s.Height) * 3);
            std::uint8_t* planes[4] = {bgr.data(), nullptr, nullptr, nullptr};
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
        if (s.Drained) {
            error = "frame " + std::to_string(i) + " could not be decoded";
            return false;
        }
        // Feed the decoder the next packet of the stream.
        r = av_read_frame(s.Format, s.Packet);
        if (r < 0) {
            avcodec_send_packet(s.Codec, nullptr);  // flush what the decoder still holds
            s.Drained = true;
            continue;
        }
        if (s.Packet->stream_index == s.Stream)
            r = avcodec_send_packet(s.Codec, s.Packet);
        av_packet_unref(s.Packet);
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) {
            error = "frame " + std::to_string(i) + " could not be decoded: " + AvError(r);
            return false;
        }
    }
    error = "frame " + std::to_string(i) + " could not be decoded";
    return false;
}

}  // namespace ph
