#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/effects/motion_effect.h"
#include "core/motion/motion_reference.h"
#include "core/settings/setting_descriptor.h"

namespace krx {

// Motion Emboss: moving parts become a relief of the frame's luminance lit by a
// distant light, either as grey shading (emboss) or as their own colour scaled by
// the shading (bump map); still pixels pass through.
class MotionEmbossEffect final : public ReferenceOrBlackEffect {
public:
    MotionEmbossEffect();

    // Parameters beyond the bases' (Enabled, FirstFrameIsReference, Threshold,
    // NoReferenceFrame), set by the application thread and read once per frame.
    std::atomic<int32_t> embossp{0};  // 0: emboss, 1: bump map
    std::atomic<int32_t> depth{10};
    std::atomic<int32_t> elevation{90};
    std::atomic<int32_t> lightAngle{180};

    SetResult setEmbossp(int32_t v);
    SetResult setDepth(int32_t v);
    SetResult setElevation(int32_t v);
    SetResult setLightAngle(int32_t v);

    static const SettingsTable<MotionEmbossEffect, 8>& settings();

    // Settings loads that store LightAngle, Elevation or Depth without their setters
    // call this afterwards (after the range guards), so the next enabled frame
    // rebuilds the light tables.
    void refreshDerived() { lightTablesDirty_.store(1, std::memory_order_release); }

    // The light vector scaled to length 255.9 and the constant normal z component.
    struct LightTables {
        double lx, ly, lz;
        double nz, nz2, nzLz;
        double background;  // shading of a flat neighbourhood
    };
    static LightTables buildLightTables(int32_t lightAngle, int32_t elevation, int32_t depth);
    const LightTables& lightTables() const { return light_; }

    // Shading 0..255 of a surface normal (nx, ny, Nz) under the light.
    static int32_t shade(int32_t nx, int32_t ny, const LightTables& light);

    MotionReference& motion() { return motion_; }

    // Draws with the plain kernel (per-pixel luminance and shading arithmetic), the
    // reference the table-driven kernel is tested against; both give the same bytes.
    void useReferenceKernel(bool on) { referenceKernel_ = on; }

    // Luminance (11 B + 61 G + 28 R) / 100 of the first `width` pixels of a row.
    static void luminanceRow(const uint8_t* row, int32_t width, uint8_t* luminance);
    static void luminanceRowPlain(const uint8_t* row, int32_t width, uint8_t* luminance);

protected:
    bool allocateBuffers(const FrameGeometry& g) override;
    void releaseBuffers() override;
    bool readyToDraw() override;
    void drawFrame(const uint8_t* in, uint8_t* out) override;

private:
    void drawEffect(const uint8_t* in, uint8_t* out);

    // Shading of every normal (nx, ny), |nx|, |ny| <= 765, filled in as frames meet
    // them and forgotten when the light changes (kUnknownShade: not met yet).
    static constexpr int32_t kNormalSide = 2 * 765 + 1;
    static constexpr uint16_t kUnknownShade = 0xFFFF;
    std::unique_ptr<std::atomic<uint16_t>[]> shadeMemo_;
    bool shadeMemoValid_ = false;
    bool referenceKernel_ = false;

    MotionReference motion_{ReferenceForm::SingleFrame};
    LightTables light_{};
    std::atomic<int32_t> lightTablesDirty_{0};
    std::unique_ptr<uint8_t[]> luminance_;       // W x H, row-packed
    std::unique_ptr<uint8_t[]> rowMoves_;  // per row: a pixel of it with both neighbours moves
};

}  // namespace krx
