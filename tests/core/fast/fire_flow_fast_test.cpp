// The Fire flow on the column-stored heat map against the plain row-packed flow:
// same map bytes and same generator state for random maps, directions and losses.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/common/filter_random.h"
#include "core/effects/fire/fire_kernel.h"
#include "core/frame/frame_ops.h"
#include "core/motion/motion_mask.h"
#include "fast/sse2_only.h"

namespace krx {
namespace {

using test::Sse2Only;

// How a test map is filled.
enum class Fill {
    Flames,   // long cold stretches, solid hot blocks, ragged flames, single hot cells
    Burning,  // every cell hot (a whole moving frame feeds 255 everywhere)
    Embers,   // heat 1 or 2 everywhere: with Decay 1 a loss in a chain leaves a cell cold
    Fringe,   // half the cells cold, the others barely hot: every run mixes hot and cold
              // cells, and heat sent along a column turns cold cells hot and hot ones cold
};

// A heat map with the structures the flow meets.
std::vector<uint8_t> randomHeat(int32_t w, int32_t h, std::mt19937& rng, Fill fill = Fill::Flames) {
    if (fill == Fill::Fringe) {
        std::vector<uint8_t> heat(size_t(w) * size_t(h));
        for (uint8_t& v : heat) v = rng() % 2 ? 0 : rng() % 4 ? uint8_t(1 + rng() % 3) : uint8_t(rng());
        return heat;
    }
    if (fill != Fill::Flames) {
        std::vector<uint8_t> heat(size_t(w) * size_t(h));
        for (uint8_t& v : heat) v = fill == Fill::Burning ? uint8_t(200 + rng() % 56) : uint8_t(1 + rng() % 2);
        return heat;
    }
    std::vector<uint8_t> heat(size_t(w) * size_t(h), 0);
    std::uniform_int_distribution<int32_t> any(0, 255), coin(0, 3);
    for (int blocks = 0; blocks < 3; ++blocks) {
        const int32_t x0 = std::uniform_int_distribution<int32_t>(0, w - 1)(rng);
        const int32_t y0 = std::uniform_int_distribution<int32_t>(0, h - 1)(rng);
        const int32_t x1 = std::uniform_int_distribution<int32_t>(x0, w)(rng);
        const int32_t y1 = std::uniform_int_distribution<int32_t>(y0, h)(rng);
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) heat[size_t(y) * w + x] = coin(rng) ? 255 : uint8_t(any(rng));
    }
    for (size_t k = 0; k < heat.size(); k += 1 + size_t(any(rng) % 7)) heat[k] = uint8_t(any(rng) >> coin(rng));
    return heat;
}

// Runs three frames of flow both ways from the same map and generator state.
void expectColumnFlowEqualsPlainFlow(std::vector<uint8_t> plain, int32_t w, int32_t h, int32_t direction,
                                     int32_t decay, uint32_t state) {
    std::vector<uint8_t> columns(plain.size()), fast(plain.size());
    transposeBytes(plain.data(), h, w, columns.data());
    FilterRandom plainRandom, fastRandom;
    plainRandom.setState(state);
    fastRandom.setState(state);
    // Three frames in a row, so flames that have flowed flow again.
    for (int frame = 0; frame < 3; ++frame) {
        fire::propagateHeat(plain.data(), w, h, direction, decay, plainRandom);
        fire::propagateHeatColumns(columns.data(), w, h, direction, decay, fastRandom);
    }
    transposeBytes(columns.data(), w, h, fast.data());
    ASSERT_EQ(fast, plain) << w << "x" << h << " decay " << decay << " direction " << direction;
    ASSERT_EQ(fastRandom.state(), plainRandom.state()) << w << "x" << h << " decay " << decay << " direction " << direction;
}

TEST(FireFlowFast, ColumnFlowEqualsPlainFlow) {
    struct Size {
        int32_t w, h;
    } sizes[] = {{3, 2},   {4, 3},   {7, 19},  {16, 16}, {17, 33}, {40, 37},  {64, 48},
                 {5, 70},  {131, 29}, {23, 91}, {40, 18}, {9, 34}, {12, 66}, {11, 130}};
    // Decay as the setter stores it (1..100) and as a settings load may leave it.
    const int32_t decays[] = {1, 2, 15, 100, 0, -7, 255, 256, 300};
    // All passes, each pass on its own (the passes that send heat up or down at
    // random chain inside a column; the others write only behind their cells), and
    // random sets.
    const int32_t fixedDirections[] = {fire::kAllDirections, fire::kDirNorth,     fire::kDirSouth,
                                       fire::kDirEast,       fire::kDirWest,      fire::kDirNorthEast,
                                       fire::kDirNorthWest,  fire::kDirSouthEast, fire::kDirSouthWest,
                                       fire::kDirGlow};
    constexpr int kFixed = int(sizeof(fixedDirections) / sizeof(fixedDirections[0]));
    std::mt19937 rng(20240611);
    // The runs of sixteen cells (SSE2) and of thirty-two (AVX2, where the processor has it).
    for (bool sse2Only : {true, false}) {
        const Sse2Only limit(sse2Only);
        for (Fill fill : {Fill::Flames, Fill::Burning, Fill::Embers, Fill::Fringe})
            for (const Size& s : sizes)
                for (int32_t decay : decays)
                    for (int round = 0; round < kFixed + 2; ++round) {
                        const int32_t direction =
                            round < kFixed ? fixedDirections[round]
                                      : std::uniform_int_distribution<int32_t>(1, fire::kAllDirections)(rng);
                        SCOPED_TRACE(testing::Message() << "fill " << int(fill) << " sse2 only " << sse2Only);
                        expectColumnFlowEqualsPlainFlow(randomHeat(s.w, s.h, rng, fill), s.w, s.h, direction, decay,
                                                        uint32_t(rng()));
                        if (HasFatalFailure()) return;
                    }
    }
}

// A pass that sends heat one row up or down can send a cell's heat into the next
// cell of its column, which may send it on: a chain inside one run of cells. Random
// maps rarely chain more than a few cells, so the generator state is chosen for a
// chain of nine from the seventeenth cell of a hot column on (the start of the second
// run of sixteen, the middle of a run of thirty-two): every cell of the column takes
// three draws (up or down, then r, then the loss), and cell k sends ahead when draw
// 3k + 1 points towards the cells still to come and draw 3k + 2 keeps the heat in
// its own column.
TEST(FireFlowFast, LongChainsInsideARunEqualPlainFlow) {
    struct Pass {
        int32_t direction;
        bool scanUp;
        uint32_t ownColumnR;
    } passes[] = {{fire::kDirEast, false, 0}, {fire::kDirWest, true, 0}, {fire::kDirGlow, true, 1}};
    constexpr int kChain = 9;  // cells sending ahead: the ninth needs the fourth doubling of the span
    constexpr int32_t w = 8, h = 80, hotColumn = 3;
    for (const Pass& pass : passes) {
        auto next = [](uint32_t s) { return s * 1103515245u + 12345u; };
        auto chains = [&](uint32_t s) {
            for (int k = 0; k < 3 * 16; ++k) s = next(s);
            for (int k = 0; k < kChain; ++k) {
                s = next(s);
                if (((s >> 28) & 1u) != (pass.scanUp ? 1u : 0u)) return false;
                s = next(s);
                if (s % 3u != pass.ownColumnR) return false;
                s = next(s);
            }
            return true;
        };
        uint32_t state = 1;
        while (!chains(state)) state = next(state);
        // One hot column, its first interior rows first in visit order (scanning down
        // the top sixteen rows are visited cell by cell; cold, they draw nothing).
        std::vector<uint8_t> heat(size_t(w) * h, 0);
        const int32_t first = pass.scanUp ? 1 : h - 48;
        for (int32_t y = first; y < first + 32; ++y) heat[size_t(y) * w + hotColumn] = 255;
        for (bool sse2Only : {true, false}) {
            const Sse2Only limit(sse2Only);
            SCOPED_TRACE(testing::Message() << "direction " << pass.direction << " sse2 only " << sse2Only);
            expectColumnFlowEqualsPlainFlow(heat, w, h, pass.direction, 1, state);
            if (HasFatalFailure()) return;
        }
    }
}

// Draws at the edges of their residue mod 3 (the values next to 0 and to 2^32 - 1,
// whose thirds are the bounds the fast path compares with) and next to them, from
// every cell of the first runs: one hot column with cold ones around it, so that the
// first draws of a pass are those of that column's first runs, and a state whose
// k-th draw is the edge, for each k.
TEST(FireFlowFast, DrawsAtTheEdgesOfTheirThirdsEqualPlainFlow) {
    constexpr uint32_t kMultiplier = 1103515245u, kIncrement = 12345u;
    uint32_t inverse = kMultiplier;  // each Newton step doubles the correct low bits
    for (int i = 0; i < 5; ++i) inverse *= 2u - kMultiplier * inverse;
    ASSERT_EQ(inverse * kMultiplier, 1u);
    auto previous = [&](uint32_t s) { return (s - kIncrement) * inverse; };
    const uint32_t edges[] = {0u, 1u, 2u, 3u, 0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    const int32_t directions[] = {fire::kDirNorth,     fire::kDirSouth,     fire::kDirEast,
                                  fire::kDirWest,      fire::kDirNorthEast, fire::kDirNorthWest,
                                  fire::kDirSouthEast, fire::kDirSouthWest, fire::kDirGlow};
    constexpr int32_t w = 8, h = 40, hotColumn = 3;
    std::vector<uint8_t> heat(size_t(w) * h, 0);
    for (int32_t y = 0; y < h; ++y) heat[size_t(y) * w + hotColumn] = 255;
    for (bool sse2Only : {true, false}) {
        const Sse2Only limit(sse2Only);
        for (int32_t direction : directions)
            for (uint32_t edge : edges) {
                uint32_t state = edge;
                for (int k = 1; k <= 100; ++k) {
                    state = previous(state);  // the k-th draw from here is the edge
                    SCOPED_TRACE(testing::Message() << "edge " << edge << " draw " << k << " sse2 only " << sse2Only);
                    expectColumnFlowEqualsPlainFlow(heat, w, h, direction, 1, state);
                    if (HasFatalFailure()) return;
                }
            }
    }
}

TEST(FireFeedFast, FeedingFromTheFrameEqualsMaskThenFeed) {
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {1, 2}, {2, 2}, {3, 5}, {33, 7}, {70, 9}};
    std::mt19937 rng(123);
    for (const Size& s : sizes)
        for (bool fireLike : {true, false})
            for (bool againstBlack : {false, true}) {
                const FrameGeometry g{s.w, s.h};
                std::vector<uint8_t> frame(g.frameBytes());
                for (uint8_t& b : frame) b = uint8_t(rng());
                std::vector<int16_t> reference(g.pixelCount());
                for (int16_t& r : reference) r = int16_t(rng() % 766);
                const int32_t threshold = int32_t(rng() % 60) + 1;
                std::vector<uint8_t> heat(g.pixelCount());
                for (uint8_t& v : heat) v = uint8_t(rng() % 3 ? 0 : rng());
                std::vector<uint8_t> plain = heat, fast = heat, mask(g.pixelCount()), rows(2 * size_t(s.w));
                computeMotionMask(frame.data(), g, reference.data(), threshold, againstBlack, mask.data());
                fire::feedHeat(plain.data(), mask.data(), s.w, s.h, fireLike);
                fire::feedHeatFromFrame(fast.data(), frame.data(), g, againstBlack ? nullptr : reference.data(), threshold,
                                        fireLike, rows.data());
                ASSERT_EQ(fast, plain) << s.w << "x" << s.h << " fire " << fireLike << " black " << againstBlack;
            }
}

TEST(FireRenderFast, EqualsPlainRenderOverBlackAndOntoThePicture) {
    const int32_t widths[] = {1, 2, 3, 5, 17, 18, 19, 33, 50, 67};
    std::mt19937 rng(99);
    for (int32_t w : widths)
        for (bool showBackground : {false, true})
            for (int round = 0; round < 4; ++round) {
                const FrameGeometry g{w, 3};
                std::vector<uint8_t> heat(g.pixelCount()), in(g.frameBytes());
                for (uint8_t& b : heat) b = uint8_t(rng());
                for (uint8_t& b : in) b = round == 0 ? 0xFF : uint8_t(rng());  // all-white: every byte saturates
                // A flame palette from the real builder, or random colours in its packing.
                uint32_t palette[fire::kPaletteSize];
                if (round % 2)
                    fire::buildFlamePalette(int32_t(rng() % 300) - 20, double(rng() % 1000) * 0.0047 + 1.5, palette);
                else
                    for (uint32_t& e : palette) e = fire::packFlame(int32_t(rng() & 255), int32_t(rng() & 255), int32_t(rng() & 255));
                std::vector<uint8_t> plain(g.frameBytes(), 0xA5), fast(g.frameBytes(), 0xA5);
                fire::renderFlames(heat.data(), palette, in.data(), plain.data(), g, showBackground);
                fire::renderFlamesFast(heat.data(), palette, in.data(), fast.data(), g, showBackground);
                ASSERT_EQ(fast, plain) << "width " << w << " background " << showBackground << " round " << round;
            }
}

TEST(FrameOpsFast, TransposeMovesEveryByteToItsMirroredPlace) {
    struct Size {
        int32_t rows, cols;
    } sizes[] = {{1, 1}, {1, 40}, {40, 1}, {15, 17}, {16, 16}, {32, 48}, {33, 47}, {100, 19}};
    std::mt19937 rng(7);
    for (const Size& s : sizes) {
        std::vector<uint8_t> src(size_t(s.rows) * s.cols), dst(src.size(), 0), back(src.size(), 0);
        for (uint8_t& b : src) b = uint8_t(rng());
        transposeBytes(src.data(), s.rows, s.cols, dst.data());
        for (int32_t r = 0; r < s.rows; ++r)
            for (int32_t c = 0; c < s.cols; ++c)
                ASSERT_EQ(dst[size_t(c) * s.rows + r], src[size_t(r) * s.cols + c])
                    << s.rows << "x" << s.cols << " at " << r << "," << c;
        transposeBytes(dst.data(), s.cols, s.rows, back.data());
        EXPECT_EQ(back, src);
    }
}

}  // namespace
}  // namespace krx
