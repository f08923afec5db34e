// Values that the registry and stream loads store straight into a kernel's fields,
// outside every setter's range, while frames are processed.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/kernels/kernel_catalog.h"

namespace krx::test {
namespace {

size_t settingIndex(const Kernel& k, const char* property) {
    for (size_t i = 0; i < k.settingCount(); ++i)
        if (std::strcmp(k.settingName(i), property) == 0) return i;
    return k.settingCount();
}

// A few frames of a bright block moving over a textured ground, the first of
// which becomes the reference.
std::vector<std::vector<uint8_t>> movingBlock(const FrameGeometry& g, int frames) {
    std::vector<std::vector<uint8_t>> clip;
    for (int n = 0; n < frames; ++n) {
        std::vector<uint8_t> f(g.frameBytes(), 0);
        for (int32_t y = 0; y < g.height; ++y)
            for (int32_t x = 0; x < g.width; ++x) {
                uint8_t* p = &f[size_t(y) * g.stride() + 3 * size_t(x)];
                const bool block = n > 0 && x >= 4 * n && x < 4 * n + 12 && y >= 10 && y < 30;
                p[0] = block ? 255 : uint8_t(40 + 3 * x);
                p[1] = block ? 250 : uint8_t(30 + 2 * y);
                p[2] = block ? 245 : uint8_t(x ^ y);
            }
        clip.push_back(std::move(f));
    }
    return clip;
}

std::vector<std::vector<uint8_t>> run(Kernel& k, const FrameGeometry& g, const std::vector<std::vector<uint8_t>>& clip) {
    k.connect(g.width, g.height);
    EXPECT_TRUE(k.effect().startStreaming(g));
    std::vector<std::vector<uint8_t>> outs;
    for (const auto& in : clip) {
        std::vector<uint8_t> out(g.frameBytes(), 0);
        k.effect().processFrame(in.data(), out.data());
        outs.push_back(std::move(out));
    }
    k.effect().stopStreaming();
    return outs;
}

// At 1000 no colour-sum difference (at most 765) exceeds 7 x Threshold and no
// doubled channel difference (Predator's rule, at most 255) exceeds Threshold; at
// -1000 every difference does. A stored threshold further out must give exactly
// the frames of those, never those of an overflowed 7 x Threshold.
TEST(StoredValues, ThresholdFarOutsideItsRangeActsLikeTheRuleSays) {
    struct Case {
        int32_t stored, equivalent;
    } cases[] = {{INT_MAX, 1000}, {0x40000000, 1000}, {400000000, 1000}, {INT_MIN, -1000}, {-0x40000000, -1000}};
    const FrameGeometry g{64, 48};  // Lightning needs 42 x 42
    const auto clip = movingBlock(g, 8);
    for (size_t kernel = 0; kernel < kKernelCount; ++kernel) {
        for (const Case& c : cases) {
            std::unique_ptr<Kernel> a = makeKernel(kernel), b = makeKernel(kernel);
            const size_t t = settingIndex(*a, "Threshold");
            if (t == a->settingCount()) continue;
            SCOPED_TRACE(std::string(a->name()) + " with Threshold " + std::to_string(c.stored));
            a->storeDirect(t, c.stored);
            a->finishDirectLoad();
            b->storeDirect(t, c.equivalent);
            b->finishDirectLoad();
            EXPECT_EQ(a->value(t), c.stored);  // the loads do not guard Threshold
            EXPECT_TRUE(run(*a, g, clip) == run(*b, g, clip));
        }
    }
}

}  // namespace
}  // namespace krx::test
