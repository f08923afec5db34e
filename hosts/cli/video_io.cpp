/*
 * Decodes a video into bottom-up BGR frames and encodes such frames into a new file, using FFmpeg.
 * VideoSource pulls packets from the container, decodes the video ones and lends the audio ones to
 * a callback, which can pass them to VideoSink::writeAudio for storing without re-encoding.
 * VideoSink takes its size, frame rate and time bases from the source it refers to, so that source
 * must outlive it. The sink is fed through writeFrame and writeAudio, then closed by one call of
 * finish. Failures are thrown as CliError, and both classes free their FFmpeg objects in
 * release().
 */
#include "hosts/cli/video_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "hosts/cli/cli_error.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace krx::cli {

namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Bit-exact conversions: the same file gives the same frames on every machine.
constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT;

}  // namespace

// A dot before the last slash belongs to a directory: "a.b/clip" gives "", while "/x/Clip.MP4"
// gives "mp4".
std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

VideoSource::VideoSource(const std::string& path) : path_(path) {
    // A constructor that throws runs no destructor: what was opened is released here.
    try {
        open();
    } catch (...) {
        release();
        throw;
    }
}

void VideoSource::open() {
    // Each member is set as soon as its object exists, so that release() can free whatever was
    // built before a throw.
    const std::string& path = path_;
    int r = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (r < 0) {
        format_ = nullptr;
        throw CliError(kExitInput, "cannot open '" + path + "': " + avError(r));
    }
    // Some containers keep too little in their header; this reads ahead in the streams to fill in
    // the codec parameters used below.
    r = avformat_find_stream_info(format_, nullptr);
    if (r < 0) throw CliError(kExitInput, "cannot read '" + path + "': " + avError(r));
    const AVCodec* codec = nullptr;
    videoIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (videoIndex_ < 0 || !codec)
        throw CliError(kExitInput, "'" + path + "' holds no video stream that can be decoded");
    // Passing the video index prefers audio that belongs to the same programme. No decoder is
    // asked for, because audio packets are copied as they are.
    audioIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, videoIndex_, nullptr, 0);
    // A failed search returns some negative error code; it is reduced to the one value that means
    // no audio.
    if (audioIndex_ < 0) audioIndex_ = -1;

    AVStream* st = format_->streams[videoIndex_];
    decoder_ = avcodec_alloc_context3(codec);
    if (!decoder_ || avcodec_parameters_to_context(decoder_, st->codecpar) < 0)
        throw CliError(kExitInput, "cannot set up a decoder for '" + path + "'");
    // Zero lets libavcodec choose the number of threads; it has to be set before the codec is
    // opened.
    decoder_->thread_count = 0;
    r = avcodec_open2(decoder_, codec, nullptr);
    if (r < 0) throw CliError(kExitInput, "cannot decode the video of '" + path + "': " + avError(r));
    // This size is fixed for the whole run: callers size their buffers by it and the sink encodes
    // at it.
    geometry_ = FrameGeometry{decoder_->width, decoder_->height};
    if (!geometry_.valid())
        throw CliError(kExitInput, "'" + path + "' has frames of " + std::to_string(decoder_->width) + "x" +
                                       std::to_string(decoder_->height) + ", which cannot be processed");
    const AVRational rate = av_guess_frame_rate(format_, st, nullptr);
    // An unknown rate keeps the default of 25/1, so inverting the rate for a time base does not
    // put a zero in the denominator.
    if (rate.num > 0 && rate.den > 0) frameRate_ = rate;
    packet_ = av_packet_alloc();
    decoded_ = av_frame_alloc();
    if (!packet_ || !decoded_) throw CliError(kExitProcessing, "out of memory");
}

VideoSource::~VideoSource() { release(); }

// Also runs on a half-opened source: the FFmpeg free functions used here accept null pointers.
void VideoSource::release() {
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_frame_free(&decoded_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    if (format_) avformat_close_input(&format_);
}

const char* VideoSource::codecName() const { return decoder_->codec->name; }

// Tries the stored count, then the stream's duration, then the container's. Rescaling a duration
// to a time base of one frame yields a count: 128000 ticks of 1/12800 s are 10 s, which at 25 fps
// is 250 frames.
int64_t VideoSource::expectedFrames() const {
    const AVStream* st = videoStream();
    if (st->nb_frames > 0) return st->nb_frames;
    if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
        return av_rescale_q(st->duration, st->time_base, av_inv_q(frameRate_));
    if (format_->duration > 0) return av_rescale_q(format_->duration, AV_TIME_BASE_Q, av_inv_q(frameRate_));
    return 0;
}

// Asks the decoder for a frame first and reads another packet when it wants more input. One packet
// may yield no frame or several, so reading and receiving are not paired one to one.
bool VideoSource::nextFrame(uint8_t* frame, int64_t& pts, const std::function<void(AVPacket*)>& onAudio) {
    for (;;) {
        int r = avcodec_receive_frame(decoder_, decoded_);
        if (r == 0) {
            // Frames of another size (a stream that changes size) are scaled to the first.
            scaler_ = sws_getCachedContext(scaler_, decoded_->width, decoded_->height, AVPixelFormat(decoded_->format),
                                           geometry_.width, geometry_.height, AV_PIX_FMT_BGR24, kScaleFlags, nullptr,
                                           nullptr, nullptr);
            if (!scaler_) throw CliError(kExitProcessing, "cannot convert the frames of '" + path_ + "' to BGR");
            // Bottom-up: the last memory row receives the top line of the picture.
            const int stride = geometry_.stride();
            // With a stride of 8 and 3 rows, writing starts at byte 16 and moves by -8, so the
            // picture's lines land at 16, 8 and 0.
            uint8_t* dst[4] = {frame + size_t(stride) * size_t(geometry_.height - 1), nullptr, nullptr, nullptr};
            int dstStride[4] = {-stride, 0, 0, 0};
            sws_scale(scaler_, decoded_->data, decoded_->linesize, 0, decoded_->height, dst, dstStride);
            // Must be read before the unref below, which resets the frame's fields.
            pts = decoded_->best_effort_timestamp;
            av_frame_unref(decoded_);
            return true;
        }
        if (r == AVERROR_EOF) return false;
        if (r != AVERROR(EAGAIN)) throw CliError(kExitProcessing, "decoding '" + path_ + "' failed: " + avError(r));
        // Once draining, there is no more input to satisfy a decoder that asks for it, so this
        // counts as the end.
        if (draining_) return false;
        r = av_read_frame(format_, packet_);
        if (r == AVERROR_EOF) {
            draining_ = true;
            // A null packet starts the drain: frames the decoder still holds for reordering or
            // threading come out of the following receive calls.
            avcodec_send_packet(decoder_, nullptr);
            continue;
        }
        if (r < 0) throw CliError(kExitProcessing, "reading '" + path_ + "' failed: " + avError(r));
        if (packet_->stream_index == videoIndex_) {
            // The decoder has just reported that it needs input, so it has room for this packet.
            r = avcodec_send_packet(decoder_, packet_);
            // A damaged packet loses its frame, as players skip it; anything else ends the run.
            if (r < 0 && r != AVERROR_INVALIDDATA)
                throw CliError(kExitProcessing, "decoding '" + path_ + "' failed: " + avError(r));
        } else if (packet_->stream_index == audioIndex_ && onAudio) {
            // The packet is lent for the duration of the call; a callback that wants to keep the
            // data needs its own reference.
            onAudio(packet_);
        }
        // Releases the packet before the next read reuses it. This is harmless when writeAudio has
        // already handed the data to the muxer, which leaves the packet blank.
        av_packet_unref(packet_);
    }
}

VideoSink::VideoSink(const std::string& namePath, const std::string& filePath, const VideoSource& source)
    : source_(source), path_(namePath) {
    // On failure the FFmpeg objects are freed, but a file already created at filePath is left for
    // the caller to remove.
    try {
        open(filePath);
    } catch (...) {
        release();
        throw;
    }
}

void VideoSink::open(const std::string& filePath) {
    const VideoSource& source = source_;
    const std::string& namePath = path_;
    const std::string ext = extensionOf(namePath);
    // The container is guessed from namePath because filePath may be a temporary name with another
    // extension.
    const AVOutputFormat* container = av_guess_format(nullptr, namePath.c_str(), nullptr);
    if (!container)
        throw CliError(kExitOutput, "cannot tell a video container from the name '" + namePath + "'");
    int r = avformat_alloc_output_context2(&format_, container, nullptr, filePath.c_str());
    if (r < 0 || !format_) throw CliError(kExitOutput, "cannot write '" + namePath + "': " + avError(r));

    // The input's codec when the output keeps the input's extension, H.264 for the
    // common delivery containers, else the container's own default.
    const AVCodecID inputCodec = source.videoStream()->codecpar->codec_id;
    AVCodecID id = container->video_codec;
    if (ext == extensionOf(source.format()->url ? source.format()->url : "") && avcodec_find_encoder(inputCodec))
        id = inputCodec;
    else if (ext == "mp4" || ext == "mkv" || ext == "m4v" || ext == "mov")
        id = AV_CODEC_ID_H264;
    // A result of 0 means the container cannot store the codec; a negative result means unknown
    // and is let through, so that opening the encoder or writing the header decides.
    if (avformat_query_codec(container, id, FF_COMPLIANCE_NORMAL) == 0) id = container->video_codec;
    const AVCodec* codec = avcodec_find_encoder(id);
    if (id == AV_CODEC_ID_NONE || !codec)
        throw CliError(kExitOutput, std::string("no video encoder for a .") + ext + " file (" + avcodec_get_name(id) + ")");

    const FrameGeometry& g = source.geometry();
    encoder_ = avcodec_alloc_context3(codec);
    if (!encoder_) throw CliError(kExitProcessing, "out of memory");
    encoder_->width = g.width;
    encoder_->height = g.height;
    encoder_->framerate = source.frameRate();
    // One tick lasts one frame, so at 25 fps the time base is 1/25 and consecutive frames are one
    // tick apart.
    encoder_->time_base = av_inv_q(source.frameRate());
    encoder_->sample_aspect_ratio = source.videoStream()->codecpar->sample_aspect_ratio;
    // BGR where the codec stores it (no loss at all), else 4:2:0 when the size allows it.
    AVPixelFormat pixels = AV_PIX_FMT_BGR24;
    if (const AVPixelFormat* formats = codec->pix_fmts) {
        // 4:2:0 keeps one colour sample per 2x2 pixels, so an odd size such as 641x480 goes to the
        // closest listed format instead. A codec that lists no formats is tried with BGR.
        bool bgr = false, yuv420 = false;
        for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
            bgr = bgr || *f == AV_PIX_FMT_BGR24;
            yuv420 = yuv420 || *f == AV_PIX_FMT_YUV420P;
        }
        if (bgr)
            pixels = AV_PIX_FMT_BGR24;
        else if (yuv420 && g.width % 2 == 0 && g.height % 2 == 0)
            pixels = AV_PIX_FMT_YUV420P;
        else
            pixels = avcodec_find_best_pix_fmt_of_list(formats, AV_PIX_FMT_BGR24, 0, nullptr);
    }
    encoder_->pix_fmt = pixels;
    // MPEG-4 part 2 (the AVI default) and Motion JPEG default to a low bit rate; a
    // fixed fine quantiser keeps the effects' detail (H.264 has its own
    // constant-quality default; the MPEG-1/2 program streams want their bit rate).
    if (id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MJPEG) {
        encoder_->flags |= AV_CODEC_FLAG_QSCALE;
        encoder_->global_quality = FF_QP2LAMBDA * 3;
    }
    // Must be set before the encoder opens: it then puts its headers in the extradata, which is
    // copied to the stream parameters below.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    encoder_->thread_count = 0;
    r = avcodec_open2(encoder_, codec, nullptr);
    if (r < 0) throw CliError(kExitOutput, std::string("cannot encode ") + codec->name + " for '" + namePath + "': " + avError(r));

    video_ = avformat_new_stream(format_, nullptr);
    if (!video_ || avcodec_parameters_from_context(video_->codecpar, encoder_) < 0)
        throw CliError(kExitProcessing, "out of memory");
    // This is a request; writing the header may replace it with a time base the container prefers,
    // which is why write() reads the stream's value afresh.
    video_->time_base = encoder_->time_base;
    video_->avg_frame_rate = source.frameRate();

    if (AVStream* in = source.audioStream()) {
        const AVCodecID audioCodec = in->codecpar->codec_id;
        if (avformat_query_codec(container, audioCodec, FF_COMPLIANCE_NORMAL) == 0)
            throw CliError(kExitOutput, std::string("the audio stream (") + avcodec_get_name(audioCodec) +
                                            ") cannot be stored unchanged in a ." + ext + " file");
        audio_ = avformat_new_stream(format_, nullptr);
        if (!audio_ || avcodec_parameters_copy(audio_->codecpar, in->codecpar) < 0)
            throw CliError(kExitProcessing, "out of memory");
        // The tag comes from the input container and may be invalid in this one; zero lets the
        // muxer choose its own.
        audio_->codecpar->codec_tag = 0;
        audio_->time_base = in->time_base;
    }

    // Opened after the codec and audio checks, so a rejected combination does not create or
    // truncate the file.
    r = avio_open(&format_->pb, filePath.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) throw CliError(kExitOutput, "cannot write '" + namePath + "': " + avError(r));
    r = avformat_write_header(format_, nullptr);
    if (r < 0) throw CliError(kExitOutput, "cannot write a ." + ext + " file with these streams: " + avError(r));
    headerWritten_ = true;

    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) throw CliError(kExitProcessing, "out of memory");
    // Format and size have to be set before av_frame_get_buffer, which computes the allocation
    // from them.
    frame_->format = pixels;
    frame_->width = g.width;
    frame_->height = g.height;
    if (av_frame_get_buffer(frame_, 0) < 0) throw CliError(kExitProcessing, "out of memory");
    scaler_ = sws_getContext(g.width, g.height, AV_PIX_FMT_BGR24, g.width, g.height, pixels, kScaleFlags, nullptr,
                             nullptr, nullptr);
    if (!scaler_) throw CliError(kExitOutput, std::string("cannot convert BGR frames to ") + av_get_pix_fmt_name(pixels));
}

VideoSink::~VideoSink() { release(); }

// The file handle is still open here when finish() was not reached; no trailer is written then.
// Freeing the format context also frees the streams that video_ and audio_ point to.
void VideoSink::release() {
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&encoder_);
    if (format_) {
        if (format_->pb) avio_closep(&format_->pb);
        avformat_free_context(format_);
        format_ = nullptr;
    }
}

void VideoSink::writeFrame(const uint8_t* frame, int64_t sourcePts) {
    const FrameGeometry& g = source_.geometry();
    // The encoder may still hold a reference to the previous picture; this gives the frame a
    // buffer of its own before it is overwritten.
    if (av_frame_make_writable(frame_) < 0) throw CliError(kExitProcessing, "out of memory");
    const int stride = g.stride();
    // Mirrors nextFrame: starting at the last memory row with a negative stride gives the encoder
    // the picture top line first.
    const uint8_t* src[4] = {frame + size_t(stride) * size_t(g.height - 1), nullptr, nullptr, nullptr};
    const int srcStride[4] = {-stride, 0, 0, 0};
    sws_scale(scaler_, src, srcStride, 0, g.height, frame_->data, frame_->linesize);
    // Converts to encoder ticks: 1024 in a source time base of 1/12800 becomes 2 at 25 fps. Source
    // times closer than one tick can round to the same value, as 1024 and 1100 both do; the second
    // then becomes 3.
    int64_t pts = sourcePts == AV_NOPTS_VALUE
                      ? AV_NOPTS_VALUE
                      : av_rescale_q(sourcePts, source_.videoStream()->time_base, encoder_->time_base);
    // Every frame is kept: one without a time, or one that would not follow its
    // predecessor, takes the next tick.
    if (pts == AV_NOPTS_VALUE || (lastPts_ != INT64_MIN && pts <= lastPts_))
        pts = lastPts_ == INT64_MIN ? 0 : lastPts_ + 1;
    lastPts_ = pts;
    frame_->pts = pts;
    int r = avcodec_send_frame(encoder_, frame_);
    if (r < 0) throw CliError(kExitProcessing, "encoding failed: " + avError(r));
    // Emptying the encoder after each frame keeps room for the next, so a send is not refused for
    // lack of output space.
    drainEncoder();
}

void VideoSink::drainEncoder() {
    for (;;) {
        int r = avcodec_receive_packet(encoder_, packet_);
        // EAGAIN means the encoder wants more frames, EOF that its flush is complete; both end the
        // loop normally.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) throw CliError(kExitProcessing, "encoding failed: " + avError(r));
        write(packet_, encoder_->time_base, video_);
    }
}

// Changes the caller's packet: its times and stream index are rewritten and its data passes to the
// muxer. Without an audio stream it does nothing.
void VideoSink::writeAudio(AVPacket* packet) {
    if (!audio_) return;
    write(packet, source_.audioStream()->time_base, audio_);
}

void VideoSink::write(AVPacket* packet, AVRational from, AVStream* to) {
    // A packet with time 3 in 1/25 becomes 1536 when the stream uses 1/12800.
    av_packet_rescale_ts(packet, from, to->time_base);
    packet->stream_index = to->index;
    // The byte position refers to the input file, so it is marked unknown.
    packet->pos = -1;
    // The muxer may queue packets to order the streams by time. It takes over the packet's
    // reference and leaves it blank, ready for reuse.
    int r = av_interleaved_write_frame(format_, packet);
    if (r < 0) throw CliError(kExitProcessing, "writing '" + path_ + "' failed: " + avError(r));
}

// The order matters: the encoder's delayed packets have to reach the muxer before the trailer, and
// the trailer has to be written before the file closes. No frame can be encoded afterwards.
void VideoSink::finish() {
    int r = avcodec_send_frame(encoder_, nullptr);
    if (r < 0 && r != AVERROR_EOF) throw CliError(kExitProcessing, "encoding failed: " + avError(r));
    drainEncoder();
    r = av_write_trailer(format_);
    if (r < 0) throw CliError(kExitProcessing, "writing '" + path_ + "' failed: " + avError(r));
    // Buffered data may reach the disk only now, so a full disk can show up here. The call also
    // nulls the handle, so release() does not close it again.
    r = avio_closep(&format_->pb);
    if (r < 0) throw CliError(kExitProcessing, "writing '" + path_ + "' failed: " + avError(r));
}

}  // namespace krx::cli
