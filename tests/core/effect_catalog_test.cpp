// The catalog that the hosts, the fuzzer and the race checks drive the kernels
// through: the pack's order and names, the rows behind each parameter, and the
// connection hooks and reference requests that the filters make around a kernel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/effects/effect_catalog.h"
#include "core/frame/frame_geometry.h"

namespace krx {
namespace {

// The order is part of the contract: the lookup test below addresses effects by position, so
// moving an entry breaks it as well as this list.
TEST(EffectCatalog, ThirteenEffectsInThePacksOrder) {
    struct Entry {
        const char* shortName;
        const char* filterName;
        // The last test in this file branches on the same flag to decide whether a kernel must
        // accept or refuse reference requests.
        bool hasReference;
    } const entries[] = {
        {"bright", "Quellin Video EFX Brightness Filter", true},
        {"fire", "Quellin Video EFX Fire Filter", true},
        {"ghost", "Quellin Video EFX Ghost Filter", true},
        {"predator", "Quellin Video EFX Predator Filter", true},
        {"hologram", "Quellin Video EFX Hologram Filter", true},
        {"motionblur", "Quellin Video EFX Motion Blur Filter", false},
        {"motionemboss", "Quellin Video EFX Motion Emboss Filter", true},
        {"motionmosaic", "Quellin Video EFX Motion Mosaic Filter", true},
        {"motionscan", "Quellin Video EFX Motion Scan Filter", false},
        {"particles", "Quellin Video EFX Particles Filter", false},
        {"streak", "Quellin Video EFX Streak Filter", false},
        {"lightning", "Quellin Video EFX Lightning Filter", true},
        {"wave", "Quellin Video EFX Wave Filter", false},
    };
    // An ASSERT, because the loop indexes the catalog by the length of this list and would read
    // past the end of a shorter catalog.
    ASSERT_EQ(effectCatalog().size(), std::size(entries));
    for (size_t i = 0; i < std::size(entries); ++i) {
        const EffectType& t = effectCatalog()[i];
        SCOPED_TRACE(entries[i].shortName);
        EXPECT_STREQ(t.shortName, entries[i].shortName);
        EXPECT_EQ(t.filterName, entries[i].filterName);
        EXPECT_EQ(t.hasReference, entries[i].hasReference);
        // Compares addresses: a lookup must return the catalog's own element, not an equal copy.
        EXPECT_EQ(findEffect(entries[i].shortName), &t);
    }
}

TEST(EffectCatalog, LookupsIgnoreCaseButNotSpelling) {
    // Index 5 is motionblur in the order pinned above, counting from 0.
    EXPECT_EQ(findEffect("MotionBlur"), &effectCatalog()[5]);
    EXPECT_EQ(findEffect("BRIGHT"), &effectCatalog()[0]);
    // A prefix of "bright" and, on the next line, a longer word starting with it: only the whole
    // name matches.
    EXPECT_EQ(findEffect("brigh"), nullptr);
    EXPECT_EQ(findEffect("brightness"), nullptr);
    EXPECT_EQ(findEffect(""), nullptr);

    const EffectType& fire = *findEffect("fire");
    EXPECT_EQ(fire.find("direction"), fire.find("DIRECTION"));
    // Without this check the comparison above would also pass if both spellings were missing,
    // since -1 equals -1.
    EXPECT_GE(fire.find("DIRECTION"), 0);
    EXPECT_EQ(fire.find("Directio"), -1);
}

TEST(EffectCatalog, FrameSizesEachEffectTakes) {
    struct Case {
        const char* effect;
        int32_t width, height;
        bool accepted;
    } const cases[] = {
        {"lightning", 41, 42, false}, {"lightning", 42, 41, false}, {"lightning", 42, 42, true},
        {"ghost", 1, 1, true},        {"ghost", 0, 10, false},      {"ghost", 10, 0, false},
        {"wave", FrameGeometry::kMaxSide, 10, true},
        {"wave", FrameGeometry::kMaxSide + 1, 10, false},
        {"wave", FrameGeometry::kMaxSide, FrameGeometry::kMaxSide, false},  // beyond 1 GiB a frame
    };
    // Each side is tested alone at its limit, so a check that looked at only one of width and
    // height would fail a case. The last wave case has both sides within kMaxSide and is still
    // refused, for its total size.
    for (const Case& c : cases)
        EXPECT_EQ(findEffect(c.effect)->accepts(c.width, c.height), c.accepted)
            << c.effect << " " << c.width << "x" << c.height;
}

// Each parameter is its kernel's table row, in the table's order, with the range
// and meaning shown for it; a kernel made from the type holds that table.
TEST(EffectCatalog, ParametersAreTheKernelsRows) {
    for (const EffectType& t : effectCatalog()) {
        SCOPED_TRACE(t.shortName);
        const std::unique_ptr<EffectKernel> k = t.create();
        const SettingsAccess& s = k->settings();
        // Stops the test on a mismatch, as the loop below uses one index for both tables.
        ASSERT_EQ(t.parameters.size(), s.size());
        EXPECT_STREQ(t.parameters[0].property, "Enabled");
        for (size_t i = 0; i < s.size(); ++i) {
            const SettingRow row = s.row(i);
            const EffectParameter& p = t.parameters[i];
            EXPECT_STREQ(p.property, row.property);
            EXPECT_STREQ(p.iniKey, row.iniKey);
            EXPECT_EQ(p.kind, row.kind);
            EXPECT_EQ(p.absent, row.absent);
            EXPECT_EQ(s.held(i), row.absent) << row.property << ": a new kernel holds its defaults";
            // Equality is allowed: a parameter may have a range of a single value.
            EXPECT_LE(p.min, p.max);
            EXPECT_NE(p.meaning, nullptr);
        }
    }
}

TEST(EffectCatalog, PredatorLimitsFollowTheConnection) {
    const EffectType& predator = *findEffect("predator");
    const std::unique_ptr<EffectKernel> k = predator.create();
    // find() gives a signed index, -1 for an unknown name, which the cast would turn into a huge
    // row number. The property names here must therefore match the table exactly.
    const size_t h = size_t(predator.find("HorizontalPixels"));
    const size_t v = size_t(predator.find("VerticalPixels"));
    SettingsAccess& s = k->settings();
    EXPECT_EQ(s.set(h, 641), SetResult::InvalidArg) << "640 before a connection";
    EXPECT_EQ(s.set(h, 640), SetResult::Ok);
    // Above the 60 rows of the connection that follows, so that connecting has to lower it: 640
    // becomes 320 and 100 becomes 60.
    EXPECT_EQ(s.set(v, 100), SetResult::Ok);

    // A smaller connection pulls the held displacements inside its frame.
    k->connect(320, 60, true);
    EXPECT_EQ(s.held(h), 320);
    EXPECT_EQ(s.held(v), 60);
    EXPECT_EQ(s.set(h, 321), SetResult::InvalidArg);
    // Connecting again without a disconnect replaces the limits: 1280 is now accepted, although
    // 321 was refused just before.
    k->connect(1280, 720, true);
    EXPECT_EQ(s.set(h, 1280), SetResult::Ok);
    EXPECT_EQ(s.set(h, 1281), SetResult::InvalidArg);

    // Disconnected, the limits are 640 x 480 again.
    k->disconnect();
    EXPECT_EQ(s.set(h, 641), SetResult::InvalidArg);
    EXPECT_EQ(s.set(h, 640), SetResult::Ok);
}

TEST(EffectCatalog, MotionScanRectangleFollowsTheConnection) {
    const EffectType& scan = *findEffect("motionscan");
    const std::unique_ptr<EffectKernel> k = scan.create();
    SettingsAccess& s = k->settings();
    const size_t left = size_t(scan.find("Left")), top = size_t(scan.find("Top"));
    const size_t right = size_t(scan.find("Right")), bottom = size_t(scan.find("Bottom"));
    // The far edges first: each setter keeps the rectangle at least one pixel wide.
    ASSERT_EQ(s.set(right, 1000), SetResult::Ok);
    ASSERT_EQ(s.set(bottom, 900), SetResult::Ok);
    ASSERT_EQ(s.set(left, 200), SetResult::Ok);
    ASSERT_EQ(s.set(top, 150), SetResult::Ok);
    // Confirms that the edges really lie outside the 100 x 80 frame connected next; otherwise the
    // clamping would have nothing to do.
    ASSERT_EQ(s.held(left), 200);
    ASSERT_EQ(s.held(bottom), 900);

    // Right and bottom are exclusive edges, so they may equal the frame's size: 1000 becomes 100
    // and 900 becomes 80. Left and top stop one short, 200 at 99 and 150 at 79, which leaves a
    // rectangle of one pixel.
    k->connect(100, 80, true);
    EXPECT_EQ(s.held(left), 99);
    EXPECT_EQ(s.held(top), 79);
    EXPECT_EQ(s.held(right), 100);
    EXPECT_EQ(s.held(bottom), 80);
}

// Requests reach the motion reference of the effects that have one; the others
// refuse every request, whatever it asks.
TEST(EffectCatalog, ReferenceRequestsOnlyWhereThereIsAReference) {
    const FrameGeometry g{48, 44};  // Lightning takes 42 x 42 and more
    // The request takes a bare pointer with no length, so the buffer has to hold a whole frame of
    // the streamed geometry.
    const std::vector<uint8_t> picture(g.frameBytes(), 0x30);
    for (const EffectType& t : effectCatalog()) {
        SCOPED_TRACE(t.shortName);
        const std::unique_ptr<EffectKernel> k = t.create();
        k->connect(g.width, g.height, true);
        ASSERT_TRUE(k->effect().startStreaming(g));
        // A null pointer is fine here because the colour comes from the second argument; the same
        // null with kRefUseBuffer is the error case on the next line.
        const RequestResult colour = k->setReferenceFrame(nullptr, 0x102030, kRefUseColor, true);
        const RequestResult null = k->setReferenceFrame(nullptr, 0, kRefUseBuffer, true);
        const RequestResult buffer = k->setReferenceFrame(picture.data(), 0, kRefUseBuffer, true);
        if (t.hasReference) {
            EXPECT_EQ(colour, RequestResult::Accepted);
            EXPECT_EQ(null, RequestResult::NullBuffer);
            EXPECT_EQ(buffer, RequestResult::Accepted);
        } else {
            EXPECT_EQ(colour, RequestResult::Refused);
            // Refused rather than NullBuffer: having no reference takes precedence over a bad
            // pointer.
            EXPECT_EQ(null, RequestResult::Refused);
            EXPECT_EQ(buffer, RequestResult::Refused);
        }
        // Ends streaming before the kernel is destroyed at the end of this pass of the loop.
        k->effect().stopStreaming();
    }
}

}  // namespace
}  // namespace krx
