/*
 * Generates deterministic test pictures, runs a kernel over them for the expected output, moves
 * clips to and from media files, and launches a tool as a child process. Pictures stay top-down
 * and unpadded between these steps; toFrame and fromFrame turn them into the kernel's bottom-up
 * padded layout and back around each processFrame call. writeClip and readClip use the same
 * unpadded BGR layout, so decoded pictures can be compared byte for byte with generated ones.
 * Failures in setup, settings or file writing mostly surface as exceptions, while a tool that
 * cannot be started is reported through its exit code.
 */
#include "clip_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

namespace krx::hosts::test {

namespace {

// FFmpeg calls return a negative number on error; zero and positive results pass, so a stream
// index can be checked the same way as a status.
void check(int r, const char* what) {
    if (r < 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(r));
}

}  // namespace

Picture patternPicture(int width, int height, int frame) {
    Picture p(size_t(width) * size_t(height) * 3);
    // In frame 2 the square covers columns and rows 6 to 13. Once its offset passes the picture's
    // width or height, the frame holds the gradient alone.
    const int sx = frame * 3, sy = frame * 3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p[(size_t(y) * width + x) * 3];
            const bool square = x >= sx && x < sx + 8 && y >= sy && y < sy + 8;
            // The casts wrap modulo 256: column 52 gives 260, stored as 4, and red repeats after
            // 16 frames. Since 5 and 256 share no factor, blue still differs between any two
            // columns less than 256 apart outside the square.
            px[0] = square ? 255 : uint8_t(5 * x);
            px[1] = square ? 255 : uint8_t(5 * y);
            px[2] = square ? 255 : uint8_t(16 * frame);
        }
    return p;
}

std::vector<Picture> patternClip(int width, int height, int frames) {
    std::vector<Picture> clip;
    for (int n = 0; n < frames; ++n) clip.push_back(patternPicture(width, height, n));
    return clip;
}

std::vector<Setting> livelySettings(const EffectType& type) {
    if (std::string(type.shortName) == "lightning") return {{"NoReferenceFrame", 1}, {"Threshold", 10}};
    return {};
}

std::vector<uint8_t> toFrame(const Picture& p, const FrameGeometry& g) {
    // Zero fill fixes the bytes between a row's end and the stride, so equal pictures give equal
    // whole frames even when those are hashed with their padding.
    std::vector<uint8_t> f(g.frameBytes(), 0);
    const size_t row = size_t(g.width) * 3;
    for (int y = 0; y < g.height; ++y) std::memcpy(&f[size_t(g.height - 1 - y) * g.stride()], &p[y * row], row);
    return f;
}

// Row 0 of the picture is the last row of the frame. Padding is dropped, so whatever a kernel
// leaves there does not reach a comparison.
Picture fromFrame(const std::vector<uint8_t>& f, const FrameGeometry& g) {
    const size_t row = size_t(g.width) * 3;
    Picture p(row * g.height);
    for (int y = 0; y < g.height; ++y) std::memcpy(&p[y * row], &f[size_t(g.height - 1 - y) * g.stride()], row);
    return p;
}

std::vector<Picture> runKernel(const EffectType& type, int width, int height, const std::vector<Picture>& input,
                               const std::vector<Setting>& settings, KernelReference reference) {
    const FrameGeometry g{width, height};
    auto effect = type.create();
    // Connecting comes before the settings because the range some of them accept depends on the
    // frame size.
    effect->connect(g.width, g.height, hosts::kBottomUp);
    for (const Setting& s : settings) {
        const int i = type.find(s.property);
        if (i < 0) throw std::runtime_error("no parameter " + s.property);
        if (applyParameter(*effect, type, size_t(i), s.value) != SetResult::Ok)
            throw std::runtime_error("refused " + s.property);
    }
    const int first = type.find("FirstFrameIsReference");
    // Runs after the caller's settings and so overrides them: an explicit reference request takes
    // the place of the first frame as reference.
    if (reference.kind != KernelReference::None && first >= 0) effect->settings().set(size_t(first), 0);
    effect->effect().startStreaming(g);
    // Declared outside the branch so the buffer handed to setReferenceFrame stays alive while the
    // frames are processed.
    std::vector<uint8_t> staged;
    if (reference.kind == KernelReference::Colour)
        effect->setReferenceFrame(nullptr, reference.colour, kRefUseColor, true);
    if (reference.kind == KernelReference::Buffer) {
        // The reference is one of the input pictures; at() throws for a frame number outside the
        // clip.
        staged = toFrame(input.at(size_t(reference.frame)), g);
        effect->setReferenceFrame(staged.data(), 0, kRefUseBuffer, true);
    }
    std::vector<Picture> output;
    std::vector<uint8_t> out(g.frameBytes());
    for (const Picture& p : input) {
        const std::vector<uint8_t> in = toFrame(p, g);
        effect->effect().processFrame(in.data(), out.data());
        output.push_back(fromFrame(out, g));
    }
    effect->effect().stopStreaming();
    return output;
}

void writeClip(const std::string& path, const std::vector<Picture>& pictures, int width, int height, bool withAudio) {
    AVFormatContext* fmt = nullptr;
    check(avformat_alloc_output_context2(&fmt, nullptr, nullptr, path.c_str()), "container");
    const AVCodec* vcodec = avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO);
    AVCodecContext* venc = avcodec_alloc_context3(vcodec);
    venc->width = width;
    venc->height = height;
    venc->pix_fmt = AV_PIX_FMT_BGR24;
    venc->time_base = {1, 25};
    venc->framerate = {25, 1};
    check(avcodec_open2(venc, vcodec, nullptr), "video encoder");
    AVStream* vst = avformat_new_stream(fmt, nullptr);
    avcodec_parameters_from_context(vst->codecpar, venc);
    // This is a request: writing the header may replace it with a time base the container
    // supports, which is why drain rescales each packet.
    vst->time_base = venc->time_base;

    AVCodecContext* aenc = nullptr;
    AVStream* ast = nullptr;
    if (withAudio) {
        const AVCodec* acodec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
        aenc = avcodec_alloc_context3(acodec);
        aenc->sample_rate = 8000;
        aenc->sample_fmt = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&aenc->ch_layout, 1);
        aenc->time_base = {1, 8000};
        check(avcodec_open2(aenc, acodec, nullptr), "audio encoder");
        ast = avformat_new_stream(fmt, nullptr);
        avcodec_parameters_from_context(ast->codecpar, aenc);
        ast->time_base = aenc->time_base;
    }
    check(avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE), "open");
    check(avformat_write_header(fmt, nullptr), "header");

    AVPacket* pkt = av_packet_alloc();
    auto drain = [&](AVCodecContext* enc, AVStream* st) {
        // A nonzero result ends the loop both when the encoder wants more input and when it has
        // been flushed empty.
        while (avcodec_receive_packet(enc, pkt) == 0) {
            // Frame 3 at 1/25 s becomes 120 if the stream counts in 1/1000 s.
            av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
            pkt->stream_index = st->index;
            // The call takes over the packet's data and leaves pkt blank, ready for the next
            // receive.
            check(av_interleaved_write_frame(fmt, pkt), "write");
        }
    };
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_BGR24;
    frame->width = width;
    frame->height = height;
    check(av_frame_get_buffer(frame, 0), "frame");
    AVFrame* sound = nullptr;
    if (withAudio) {
        sound = av_frame_alloc();
        sound->format = AV_SAMPLE_FMT_S16;
        sound->nb_samples = 320;  // one video frame's worth at 8 kHz
        av_channel_layout_default(&sound->ch_layout, 1);
        sound->sample_rate = 8000;
        check(av_frame_get_buffer(sound, 0), "audio frame");
    }
    for (size_t n = 0; n < pictures.size(); ++n) {
        // The encoder may still hold a reference to the previous picture's buffer; this gives the
        // frame a buffer of its own before it is overwritten.
        av_frame_make_writable(frame);
        for (int y = 0; y < height; ++y)
            std::memcpy(frame->data[0] + y * frame->linesize[0], &pictures[n][size_t(y) * width * 3], size_t(width) * 3);
        frame->pts = int64_t(n);
        check(avcodec_send_frame(venc, frame), "encode");
        drain(venc, vst);
        if (sound) {
            av_frame_make_writable(sound);
            auto* samples = reinterpret_cast<int16_t*>(sound->data[0]);
            // A sawtooth that runs on across frame borders: sample 885 is 32745, and sample 886
            // would be 32782 and wraps to -32754.
            for (int i = 0; i < sound->nb_samples; ++i) samples[i] = int16_t((int(n) * 320 + i) * 37);
            sound->pts = int64_t(n) * 320;
            check(avcodec_send_frame(aenc, sound), "encode audio");
            drain(aenc, ast);
        }
    }
    // A null frame puts the encoder into draining mode, so packets it held back come out before
    // the trailer is written.
    avcodec_send_frame(venc, nullptr);
    drain(venc, vst);
    if (aenc) {
        avcodec_send_frame(aenc, nullptr);
        drain(aenc, ast);
    }
    check(av_write_trailer(fmt), "trailer");
    avio_closep(&fmt->pb);
    av_frame_free(&frame);
    // Without audio, sound and aenc are null, which these free functions accept.
    av_frame_free(&sound);
    av_packet_free(&pkt);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc);
    avformat_free_context(fmt);
}

ClipContents readClip(const std::string& path) {
    ClipContents c;
    AVFormatContext* fmt = nullptr;
    check(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), "open");
    check(avformat_find_stream_info(fmt, nullptr), "stream info");
    const AVCodec* codec = nullptr;
    const int vi = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    check(vi, "video stream");
    // Prefers an audio stream related to the chosen video stream. A negative index means there is
    // none, which is no error: the codec name and bytes stay empty.
    const int ai = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, vi, nullptr, 0);
    if (ai >= 0) c.audioCodec = avcodec_get_name(fmt->streams[ai]->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, fmt->streams[vi]->codecpar);
    check(avcodec_open2(dec, codec, nullptr), "decoder");
    c.width = dec->width;
    c.height = dec->height;
    // This is the decoder's name, whereas audioCodec is the name of the codec id.
    c.videoCodec = codec->name;
    SwsContext* sws = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto receive = [&] {
        while (avcodec_receive_frame(dec, frame) == 0) {
            // The context is reused while size and format stay the same. Output keeps the size
            // found at opening, so all pictures have equal length.
            sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), c.width,
                                       c.height, AV_PIX_FMT_BGR24, SWS_BICUBIC | SWS_BITEXACT | SWS_ACCURATE_RND,
                                       nullptr, nullptr, nullptr);
            Picture p(size_t(c.width) * c.height * 3);
            uint8_t* dst[4] = {p.data(), nullptr, nullptr, nullptr};
            int dstStride[4] = {c.width * 3, 0, 0, 0};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            c.pictures.push_back(std::move(p));
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vi) {
            avcodec_send_packet(dec, pkt);
            receive();
        } else if (pkt->stream_index == ai) {
            // Payloads are kept undecoded, so a copied audio stream can be compared byte for byte.
            c.audioBytes.insert(c.audioBytes.end(), pkt->data, pkt->data + pkt->size);
        }
        av_packet_unref(pkt);
    }
    // Flushes the decoder: frames it delayed for reordering would otherwise be missing from the
    // end of the clip.
    avcodec_send_packet(dec, nullptr);
    receive();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return c;
}

namespace {

// A file that cannot be opened gives an empty string, just like an empty one.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

// The program is given as a path, since posix_spawn does not search PATH. Runs sharing a scratch
// directory must not overlap, because each one truncates the same two files.
ToolRun runTool(const std::string& program, const std::vector<std::string>& args, const std::string& scratchDir) {
    ToolRun r;
    const std::string outPath = scratchDir + "/stdout.txt", errPath = scratchDir + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv borrows the strings' storage, so the vector must not change until the spawn is done.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The result keeps its defaults here: exit code -1 and no output.
    if (spawned != 0) return r;
    int status = 0;
    // Waiting first ensures the child has finished writing before its files are read.
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

}  // namespace krx::hosts::test
