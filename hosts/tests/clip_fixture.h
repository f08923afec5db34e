#pragma once
// Small generated clips for the host tests: pictures whose pixels encode their own
// position and frame number, a square that moves across them, and the kernels run
// directly on the same pictures for the expected output.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/frame/frame_geometry.h"
#include "hosts/common/hosted_effect.h"

namespace krx::hosts::test {

// A picture top-down, rows of 3 x width bytes without padding, blue green red.
using Picture = std::vector<uint8_t>;

// blue = 5x, green = 5y, red = 16 x frame, and a white 8 x 8 square moving right
// and down by 3 pixels a frame from the top-left corner.
Picture patternPicture(int width, int height, int frame);
std::vector<Picture> patternClip(int width, int height, int frames);

// Between pictures and the kernels' bottom-up frames (row padding zero).
std::vector<uint8_t> toFrame(const Picture& p, const FrameGeometry& g);
Picture fromFrame(const std::vector<uint8_t>& frame, const FrameGeometry& g);

struct Setting {
    std::string property;
    int32_t value;  // on/off: 0 or 1
};

// What the kernel makes of the pictures, driven as a host drives it: connect,
// settings, start, optional reference request, frames.
struct KernelReference {
    enum Kind { None, Colour, Buffer } kind = None;
    int32_t colour = 0;
    int frame = 0;
};
std::vector<Picture> runKernel(const EffectType& type, int width, int height, const std::vector<Picture>& input,
                               const std::vector<Setting>& settings = {}, KernelReference reference = {});

// Settings under which an effect visibly works on the small pattern clips: bolts
// need a moving stretch longer than 20 pixels, more than the moving square gives,
// so Lightning detects against black there. Empty for the other effects.
std::vector<Setting> livelySettings(const EffectType& type);

// Media files through the FFmpeg libraries.
struct ClipContents {
    int width = 0, height = 0;
    std::string videoCodec;
    std::vector<Picture> pictures;
    std::string audioCodec;  // empty: no audio stream
    std::vector<uint8_t> audioBytes;  // every audio packet's payload, in order
};
// Uncompressed BGR video (and, with audio, 16-bit PCM) in the container the name's
// extension names.
void writeClip(const std::string& path, const std::vector<Picture>& pictures, int width, int height, bool withAudio);
ClipContents readClip(const std::string& path);

// Runs a program with its output and errors captured through files in
// `scratchDir`; returns its exit code (-1 when it did not exit normally).
struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};
ToolRun runTool(const std::string& program, const std::vector<std::string>& args, const std::string& scratchDir);

}  // namespace krx::hosts::test
