#pragma once
// Reading any video the system's FFmpeg libraries open into bottom-up BGR frames
// of the module's layout, and writing such frames (with the input's audio packets
// as they are) in the container and codec the output name implies.
#include <cstdint>
#include <functional>
#include <string>

#include "core/frame/frame_geometry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace krx::cli {

class VideoSource {
public:
    // Throws CliError(kExitInput) for a file that is missing, unreadable or holds no video.
    explicit VideoSource(const std::string& path);
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    const FrameGeometry& geometry() const { return geometry_; }
    AVFormatContext* format() const { return format_; }
    AVStream* videoStream() const { return format_->streams[videoIndex_]; }
    AVStream* audioStream() const { return audioIndex_ >= 0 ? format_->streams[audioIndex_] : nullptr; }
    AVRational frameRate() const { return frameRate_; }
    const char* codecName() const;
    // From the container: its frame count, or duration x rate; 0 when unknown.
    int64_t expectedFrames() const;

    // The next frame, bottom-up BGR at the module's stride, into `frame` (stride x
    // height bytes), and its time in the video stream's time base (AV_NOPTS_VALUE
    // when the file has none). Audio packets met on the way go to `onAudio`.
    // Returns false at the end of the video.
    bool nextFrame(uint8_t* frame, int64_t& pts, const std::function<void(AVPacket*)>& onAudio);

private:
    void open();
    void release();

    std::string path_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    SwsContext* scaler_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* decoded_ = nullptr;
    int videoIndex_ = -1;
    int audioIndex_ = -1;
    bool draining_ = false;
    FrameGeometry geometry_;
    AVRational frameRate_{25, 1};
};

class VideoSink {
public:
    // Writes to `filePath`, in the container named by `namePath`'s extension (the
    // caller writes to a temporary file and renames it). Throws CliError(kExitOutput)
    // when the container, the codec or the audio stream cannot be used.
    VideoSink(const std::string& namePath, const std::string& filePath, const VideoSource& source);
    ~VideoSink();
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    const char* codecName() const { return encoder_->codec->name; }
    void writeFrame(const uint8_t* frame, int64_t sourcePts);
    void writeAudio(AVPacket* packet);
    // Flushes the encoder and writes the trailer; the file is complete afterwards.
    void finish();

private:
    void open(const std::string& filePath);
    void release();
    void drainEncoder();
    void write(AVPacket* packet, AVRational from, AVStream* to);

    const VideoSource& source_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    SwsContext* scaler_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVStream* video_ = nullptr;
    AVStream* audio_ = nullptr;
    int64_t lastPts_ = INT64_MIN;
    bool headerWritten_ = false;
    std::string path_;
};

// Lower-case extension of a path, without the dot ("" when it has none).
std::string extensionOf(const std::string& path);

}  // namespace krx::cli
