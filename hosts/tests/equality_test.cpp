// The shared clip through every case four ways: the kernel through the catalog as
// the Windows filter drives it, the case's GStreamer element, krxfx on an
// uncompressed file, and the Windows module itself (the digest lines its build
// wrote). All four must give the same bytes, frame by frame.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "clip_fixture.h"
#include "hosts/common/hosted_effect.h"
#include "tests/equality/equality_clip.h"

namespace krx::hosts::test {
namespace {

using equality::Case;
using Digests = std::vector<uint64_t>;

constexpr int kW = equality::kWidth, kH = equality::kHeight;
const FrameGeometry kGeometry{kW, kH};

const EffectType& typeOf(const Case& c) {
    const EffectType* t = findEffect(c.effect);
    if (!t) throw std::runtime_error(std::string("no effect ") + c.effect);
    return *t;
}

std::vector<std::vector<uint8_t>> clipFrames() {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < equality::kFrames; ++i) frames.push_back(equality::clipFrame(i));
    return frames;
}

// The filter takes its properties before its input is connected, then starts and
// gets the frames; the kernel is driven in that order.
Digests throughKernel(const Case& c) {
    const EffectType& type = typeOf(c);
    auto kernel = type.create();
    for (const equality::Setting& s : c.settings) {
        const int i = type.find(s.property);
        if (i < 0) throw std::runtime_error(std::string("no parameter ") + s.property);
        EXPECT_EQ(applyParameter(*kernel, type, size_t(i), s.value), SetResult::Ok) << s.property;
    }
    kernel->connect(kW, kH, kBottomUp);
    kernel->effect().startStreaming(kGeometry);
    Digests d;
    std::vector<uint8_t> out(kGeometry.frameBytes());
    for (const std::vector<uint8_t>& in : clipFrames()) {
        kernel->effect().processFrame(in.data(), out.data());
        d.push_back(equality::fnv1a(out));
    }
    kernel->effect().stopStreaming();
    return d;
}

// GStreamer's BGR rows are top-down and padded to 4 bytes, like the kernel's but
// in the other order; the element's output is laid back into the filter's frame.
Digests throughElement(const Case& c) {
    const EffectType& type = typeOf(c);
    GstHarness* h = gst_harness_new((std::string("krx") + type.shortName).c_str());
    for (const equality::Setting& s : c.settings) {
        const std::string name = dashedName(s.property);
        GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(h->element), name.c_str());
        EXPECT_NE(param, nullptr) << name;
        if (!param) continue;
        if (G_PARAM_SPEC_VALUE_TYPE(param) == G_TYPE_BOOLEAN)
            g_object_set(h->element, name.c_str(), gboolean(s.value != 0), nullptr);
        else
            g_object_set(h->element, name.c_str(), gint(s.value), nullptr);
    }
    gst_harness_set_src_caps_str(h, ("video/x-raw, format=(string)BGR, width=(int)" + std::to_string(kW) +
                                     ", height=(int)" + std::to_string(kH) + ", framerate=(fraction)25/1")
                                        .c_str());
    const size_t row = size_t(kW) * 3;
    Digests d;
    for (const std::vector<uint8_t>& frame : clipFrames()) {
        const Picture p = fromFrame(frame, kGeometry);
        GstBuffer* in = gst_buffer_new_allocate(nullptr, gsize(equality::kStride) * kH, nullptr);
        GstMapInfo map;
        gst_buffer_map(in, &map, GST_MAP_WRITE);
        std::memset(map.data, 0x5A, map.size);  // padding the element must not carry over
        for (int y = 0; y < kH; ++y) std::memcpy(map.data + size_t(y) * equality::kStride, &p[y * row], row);
        gst_buffer_unmap(in, &map);
        GstBuffer* out = gst_harness_push_and_pull(h, in);
        EXPECT_NE(out, nullptr);
        if (!out) break;
        Picture q(row * kH);
        gst_buffer_map(out, &map, GST_MAP_READ);
        for (int y = 0; y < kH; ++y) std::memcpy(&q[y * row], map.data + size_t(y) * equality::kStride, row);
        gst_buffer_unmap(out, &map);
        gst_buffer_unref(out);
        d.push_back(equality::fnv1a(toFrame(q, kGeometry)));
    }
    gst_harness_teardown(h);
    return d;
}

class Equality : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        char pattern[] = "/tmp/krx-equality-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::vector<Picture> pictures;
        for (const std::vector<uint8_t>& f : clipFrames()) pictures.push_back(fromFrame(f, kGeometry));
        // Raw BGR in AVI: read back losslessly, and krxfx keeps the input's codec
        // for the same extension.
        writeClip(dir_ + "/clip.avi", pictures, kW, kH, false);
    }
    static void TearDownTestSuite() {
        const std::string command = "rm -rf '" + dir_ + "'";
        if (std::system(command.c_str()) != 0) std::perror("cleanup");
    }

    static Digests throughKrxfx(const Case& c) {
        const EffectType& type = typeOf(c);
        const std::string out = dir_ + "/" + c.name + ".avi";
        std::vector<std::string> args{type.shortName, dir_ + "/clip.avi", out};
        for (const equality::Setting& s : c.settings) {
            args.push_back("--set");
            args.push_back(std::string(s.property) + "=" + std::to_string(s.value));
        }
        const ToolRun run = runTool(KRXFX_PATH, args, dir_);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        if (run.exitCode != 0) return {};
        const ClipContents result = readClip(out);
        EXPECT_EQ(result.width, kW);
        EXPECT_EQ(result.height, kH);
        Digests d;
        for (const Picture& p : result.pictures) d.push_back(equality::fnv1a(toFrame(p, kGeometry)));
        return d;
    }

    static std::string dir_;
};
std::string Equality::dir_;

// "<case> <frame> <digest>" lines of the Windows build; its stored-form lines are
// not frames and are left out.
std::map<std::string, Digests> windowsDigests(const std::string& path) {
    std::map<std::string, Digests> byCase;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string name, frame, digest;
        if (!(words >> name >> frame >> digest)) continue;
        if (frame.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::stoul(frame) != byCase[name].size()) throw std::runtime_error("frames out of order in " + line);
        byCase[name].push_back(std::stoull(digest, nullptr, 16));
    }
    return byCase;
}

TEST_F(Equality, KernelElementKrxfxAndWindowsFilterDrawTheSameBytes) {
    std::ifstream probe(KRX_WIN_DIGESTS);
    ASSERT_TRUE(probe.good()) << "no digests of the Windows build at " << KRX_WIN_DIGESTS
                              << " (the Windows tests write them)";
    const std::map<std::string, Digests> windows = windowsDigests(KRX_WIN_DIGESTS);
    ASSERT_EQ(windows.size(), equality::cases().size());
    for (const Case& c : equality::cases()) {
        SCOPED_TRACE(c.name);
        const Digests kernel = throughKernel(c);
        ASSERT_EQ(kernel.size(), size_t(equality::kFrames));
        // The effect must change the clip, or equal digests would prove little.
        bool changed = false;
        for (int i = 0; i < equality::kFrames; ++i) changed = changed || kernel[size_t(i)] != equality::fnv1a(equality::clipFrame(i));
        EXPECT_TRUE(changed) << "the kernel left every frame as it came";
        const auto win = windows.find(c.name);
        ASSERT_NE(win, windows.end()) << "no digests of the Windows filter";
        EXPECT_EQ(kernel, win->second) << "kernel against the Windows filter";
        EXPECT_EQ(throughElement(c), kernel) << "GStreamer element against the kernel";
        EXPECT_EQ(throughKrxfx(c), kernel) << "krxfx against the kernel";
    }
}

}  // namespace
}  // namespace krx::hosts::test
