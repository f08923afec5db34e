// The platform-free rules of the stored settings: INI value text, the block
// layouts, the registry value width, the direct-load guards and refreshes, the
// setter loads and the stream's version field.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/effects/bright/bright_effect.h"
#include "core/effects/fire/fire_effect.h"
#include "core/effects/hologram/hologram_effect.h"
#include "core/effects/motion_emboss/motion_emboss_effect.h"
#include "core/effects/motion_mosaic/motion_mosaic_effect.h"
#include "core/effects/motion_scan/motion_scan_effect.h"
#include "core/effects/particles/particles_effect.h"
#include "core/effects/predator/predator_effect.h"
#include "core/effects/wave/wave_effect.h"
#include "core/settings/settings_codec.h"
#include "core/settings/version_field.h"
#include "frame_fixture.h"

namespace krx {
namespace {

// Pins how stored settings turn into bytes or text and back, without a registry, file or host.
// Most tests go through TableAccess, which reaches an effect's fields by row index: values are put
// in directly, encoded or loaded, and then read back by row or property name. Two ways of loading
// are kept apart: the direct load writes the fields, applies the rows' guards and refreshes
// derived data, while the setter load lets the setters clamp or refuse. RefusingAccess stands in
// for a real table where the order of setter calls matters.
int32_t parse(const std::string& s) { return parseIniValue(s.data(), s.size()); }

TEST(IniValue, ReadsAsTheDecimalConversionDoes) {
    const struct {
        std::string text;
        int32_t value;
    } cases[] = {
        {"50", 50},
        {"12abc", 12},        // stops at the first non-digit
        {"-40", -40},
        {"+7", 7},
        {"  \t\n\v\f\r-3x", -3},  // blanks before the number
        {"007", 7},
        {"Error", 0},         // what a missing key reads as
        {"abc12", 0},
        {"- 5", 0},           // a sign must touch its digits
        {"+-5", 0},
        {"-", 0},
        {" ", 0},
        {"1 2", 1},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MAX},  // beyond 32 bits: saturated
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
        {std::string("12\0" "34", 5), 12},  // an embedded zero ends the digits
    };
    // The quotes in the message make blanks at either end of a failing text visible.
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.value) << '"' << c.text << '"';
    // The length bounds the text: nothing past it is read.
    EXPECT_EQ(parseIniValue("123", 2), 12);
}

// No value means that the import ends. The length alone decides this: "55" with length 0 counts as
// empty, while a single blank is text and goes on as 0.
TEST(IniValue, EmptyTextEndsAnImportAndEverythingElseGoesOn) {
    EXPECT_FALSE(iniImportValue("", 0).has_value());
    EXPECT_FALSE(iniImportValue("55", 0).has_value());
    // A missing key arrives as the word Error, which has no leading digits, so the import goes on
    // with 0 instead of stopping.
    EXPECT_EQ(iniImportValue("Error", 5), 0);
    EXPECT_EQ(iniImportValue(" ", 1), 0);
    EXPECT_EQ(iniImportValue("-8", 2), -8);
}

TEST(IniValue, WrittenAsSignedDecimalWithoutFill) {
    const struct {
        int32_t value;
        const char* text;
    } cases[] = {{0, "0"}, {1, "1"}, {-1, "-1"}, {660, "660"}, {-1000, "-1000"},
                 {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const auto& c : cases) {
        EXPECT_EQ(formatIniValue(c.value), c.text);
        // Writing and reading back must give the same number, also at INT32_MIN, whose magnitude
        // 2147483648 does not fit a positive int32_t.
        EXPECT_EQ(parse(formatIniValue(c.value)), c.value);
    }
}

// A stored on/off value counts as on when it is not zero, so 1, 5 and -1 all reach the setter as
// -1. Numbers pass unchanged; a row given the wrong kind would therefore turn a 5 into -1.
TEST(SetterArgument, OnOffValuesBecomeVariantBooleans) {
    EXPECT_EQ(setterArgument(SettingKind::OnOff, 1), -1);
    EXPECT_EQ(setterArgument(SettingKind::OnOff, 5), -1);
    EXPECT_EQ(setterArgument(SettingKind::OnOff, -1), -1);
    EXPECT_EQ(setterArgument(SettingKind::OnOff, 0), 0);
    EXPECT_EQ(setterArgument(SettingKind::Number, 5), 5);
    EXPECT_EQ(setterArgument(SettingKind::Number, 0), 0);
}

// Distinct held values, stored directly: row i holds base + i.
template <class Effect>
void holdDistinct(TableAccess<Effect>& s, int32_t base) {
    // With consecutive values a number found in a block names its row: base 100 and a found 105
    // mean row 5.
    for (size_t i = 0; i < s.size(); ++i) s.storeDirect(i, base + int32_t(i));
}

// The offset counts bytes, and four bytes from there must lie inside the block. Copying them
// avoids reading an int32_t through a byte pointer.
int32_t at(const std::vector<uint8_t>& block, size_t offset) {
    int32_t v;
    std::memcpy(&v, block.data() + offset, 4);  // the tests run on little-endian machines
    return v;
}

TEST(Blocks, FireMemoryAndStreamOrders) {
    FireEffect fire;
    TableAccess<FireEffect> s(fire);
    // Ten rows of four bytes each; the buffers below rely on this size, so a mismatch ends the
    // test before anything is encoded.
    ASSERT_EQ(blockSize(s), 40u);
    holdDistinct(s, 100);  // rows: Enabled 100, Fire 101, ..., DIRECTION 109
    std::vector<uint8_t> memory(40), stream(40);
    encodeBlock(s, BlockLayout::Memory, memory.data());
    encodeBlock(s, BlockLayout::Stream, stream.data());
    // Memory: Decay, ColorsOffset, GradientLevel, Threshold, Enabled, Fire,
    // ShowBackground, FirstFrameIsReference, NoReferenceFrame, DIRECTION.
    const int32_t memoryOrder[] = {105, 106, 107, 108, 100, 101, 102, 103, 104, 109};
    // Stream: the table's order.
    for (size_t k = 0; k < 10; ++k) {
        // For example, Decay is row 5 and holds 105. It stands first in the memory block, at
        // offset 0, but at offset 20 in the stream block, where k is 5.
        EXPECT_EQ(at(memory, 4 * k), memoryOrder[k]) << k;
        EXPECT_EQ(at(stream, 4 * k), int32_t(100 + k)) << k;
    }
    // Decoding returns the values in row order whatever the layout, so two blocks with different
    // bytes must give the same list.
    EXPECT_EQ(decodeBlock(s, BlockLayout::Memory, memory.data()), decodeBlock(s, BlockLayout::Stream, stream.data()));
}

TEST(Blocks, WaveAndMotionEmbossStreamOrders) {
    WaveEffect wave;
    TableAccess<WaveEffect> w(wave);
    holdDistinct(w, 1);  // Enabled 1, Threshold 2, WaveSpeed 3
    std::vector<uint8_t> b(12);
    encodeBlock(w, BlockLayout::Memory, b.data());
    EXPECT_EQ(std::vector<int32_t>({at(b, 0), at(b, 4), at(b, 8)}), std::vector<int32_t>({1, 2, 3}));
    encodeBlock(w, BlockLayout::Stream, b.data());
    // WaveSpeed, row 2 with value 3, now comes at offset 4, and Threshold, row 1 with value 2, at
    // offset 8. A block read with the other layout would swap the two without any error.
    EXPECT_EQ(std::vector<int32_t>({at(b, 0), at(b, 4), at(b, 8)}), std::vector<int32_t>({1, 3, 2}));

    MotionEmbossEffect emboss;
    TableAccess<MotionEmbossEffect> e(emboss);
    holdDistinct(e, 10);  // Enabled, FFIR, Embossp, NRF, LightAngle, Elevation, Depth, Threshold
    std::vector<uint8_t> m(32), st(32);
    encodeBlock(e, BlockLayout::Memory, m.data());
    encodeBlock(e, BlockLayout::Stream, st.data());
    // Threshold is the last row and holds 17. It sits at offset 8 in the memory block, so k = 2
    // there, and at offset 16 in the stream block, so k = 4. The other rows close up around it,
    // apart from Embossp and NoReferenceFrame, which the memory block moves to its end.
    const int32_t memoryOrder[] = {10, 11, 17, 14, 15, 16, 12, 13};
    const int32_t streamOrder[] = {10, 11, 12, 13, 17, 14, 15, 16};
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(at(m, 4 * k), memoryOrder[k]) << k;
        EXPECT_EQ(at(st, 4 * k), streamOrder[k]) << k;
    }
}

TEST(Blocks, ValuesAreLittleEndianAndSigned) {
    BrightEffect bright;
    TableAccess<BrightEffect> s(bright);
    // Four different bytes show the byte order: the lowest, 04, must come first. Row 3 lies at
    // offset 12 and covers the sign: -2 is FE FF FF FF.
    s.storeDirect(0, 0x01020304);
    s.storeDirect(3, -2);
    std::vector<uint8_t> b(16);
    encodeBlock(s, BlockLayout::Memory, b.data());
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), std::vector<uint8_t>({4, 3, 2, 1}));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.end()), std::vector<uint8_t>({0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(decodeBlock(s, BlockLayout::Memory, b.data())[0], 0x01020304);
    EXPECT_EQ(decodeBlock(s, BlockLayout::Memory, b.data())[3], -2);
}

// Stored data counts only at its full width of four bytes. Anything shorter gives no value rather
// than a number made from the bytes that are there; 1E 00 00 00 reads as 30.
TEST(RegistryValue, OnlyAWholeDwordCounts) {
    const uint8_t data[4] = {0x1E, 0, 0, 0};
    EXPECT_EQ(decodeStoredDword(data, 4), 30);
    EXPECT_FALSE(decodeStoredDword(data, 3).has_value());
    EXPECT_FALSE(decodeStoredDword(data, 1).has_value());
    EXPECT_FALSE(decodeStoredDword(data, 0).has_value());
    const uint8_t negative[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(decodeStoredDword(negative, 4), -1);
}

// The value of a named row.
template <class Effect>
int32_t held(const TableAccess<Effect>& s, const char* property) {
    for (size_t i = 0; i < s.size(); ++i)
        if (std::strcmp(s.row(i).property, property) == 0) return s.held(i);
    // An unknown name is recorded as a failure and the test goes on with 0, so a misspelt property
    // cannot pass unnoticed even where 0 is the expected value.
    ADD_FAILURE() << "no setting " << property;
    return 0;
}

// Row values for a direct load: the absent values with some replaced.
template <class Effect>
std::vector<int32_t> values(const TableAccess<Effect>& s, std::vector<std::pair<const char*, int32_t>> changes) {
    // The list is in row order and has one value for each row, as the loads take it. It starts
    // from the absent values and not from what the effect holds now, so a second load in one test
    // also resets the rows it does not name.
    std::vector<int32_t> v;
    for (size_t i = 0; i < s.size(); ++i) v.push_back(s.row(i).absent);
    for (const auto& c : changes) {
        bool found = false;
        for (size_t i = 0; i < s.size(); ++i)
            if (std::strcmp(s.row(i).property, c.first) == 0) v[i] = c.second, found = true;
        // A change whose name matches no row would otherwise be dropped, and the test would run on
        // absent values only.
        EXPECT_TRUE(found) << c.first;
    }
    return v;
}

TEST(DirectLoad, GuardsBringValuesToTheNearestEnd) {
    {
        MotionEmbossEffect e;
        TableAccess<MotionEmbossEffect> s(e);
        // The guards pull a value to the end it has passed: 500 becomes 360 for LightAngle, 0
        // becomes 1 for Depth and -5 becomes 0 for Elevation.
        loadDirect(s, values(s, {{"LightAngle", 500}, {"Depth", 0}, {"Elevation", -5}, {"Threshold", 500}}));
        EXPECT_EQ(held(s, "LightAngle"), 360);
        EXPECT_EQ(held(s, "Depth"), 1);
        EXPECT_EQ(held(s, "Elevation"), 0);
        EXPECT_EQ(held(s, "Threshold"), 500);  // not guarded: kept as read
        // These are the values one step outside the other ends, or close to them: -1 gives 0, 101
        // gives 100 and 181 gives 180.
        loadDirect(s, values(s, {{"LightAngle", -1}, {"Depth", 101}, {"Elevation", 181}}));
        EXPECT_EQ(held(s, "LightAngle"), 0);
        EXPECT_EQ(held(s, "Depth"), 100);
        EXPECT_EQ(held(s, "Elevation"), 180);
    }
    {
        MotionScanEffect e;
        TableAccess<MotionScanEffect> s(e);
        // The four edges are guarded one by one and not against each other: Top stays at 5000
        // although Bottom ends at 1. Only the setters relate the edges.
        loadDirect(s, values(s, {{"Left", -3}, {"Top", 5000}, {"Right", 0}, {"Bottom", -9}, {"LineIncrement", 0}}));
        EXPECT_EQ(held(s, "Left"), 0);
        EXPECT_EQ(held(s, "Top"), 5000);  // no upper end
        EXPECT_EQ(held(s, "Right"), 1);
        EXPECT_EQ(held(s, "Bottom"), 1);
        EXPECT_EQ(held(s, "LineIncrement"), 1);
    }
    {
        MotionMosaicEffect e;
        TableAccess<MotionMosaicEffect> s(e);
        loadDirect(s, values(s, {{"SquareSize", 65}}));
        EXPECT_EQ(held(s, "SquareSize"), 64);
        loadDirect(s, values(s, {{"SquareSize", 0}}));
        EXPECT_EQ(held(s, "SquareSize"), 1);
    }
    {
        WaveEffect e;
        TableAccess<WaveEffect> s(e);
        loadDirect(s, values(s, {{"WaveSpeed", 11}, {"Enabled", 7}}));
        EXPECT_EQ(held(s, "WaveSpeed"), 10);
        EXPECT_EQ(held(s, "Enabled"), 7);  // on/off values are kept as read
        // The most negative number must also end at 1, so the guard has to compare and not
        // subtract its way to the nearest end.
        loadDirect(s, values(s, {{"WaveSpeed", INT32_MIN}}));
        EXPECT_EQ(held(s, "WaveSpeed"), 1);
    }
    {
        ParticlesEffect e;
        TableAccess<ParticlesEffect> s(e);
        loadDirect(s, values(s, {{"Distortion", 9}}));
        EXPECT_EQ(held(s, "Distortion"), 9);  // no guard
        BrightEffect b;
        TableAccess<BrightEffect> t(b);
        loadDirect(t, values(t, {{"Brightness", 5000}}));
        EXPECT_EQ(held(t, "Brightness"), 5000);  // its setter would refuse it; the direct load keeps it
    }
}

TEST(DirectLoad, FireRecomputesItsDerivedValues) {
    FireEffect e;
    TableAccess<FireEffect> s(e);
    // No setter runs in a direct load, so what Fire derives from these two fields has to be
    // refreshed afterwards. Level 80 gives 80 * 255 / 100 = 204 gradient steps, and offset 100
    // gives a hue base of 0.47 + 1.5 = 1.97.
    loadDirect(s, values(s, {{"GradientLevel", 80}, {"ColorsOffset", 100}}));
    EXPECT_EQ(e.gradientCount(), 80 * 255 / 100);
    EXPECT_DOUBLE_EQ(e.hueBase(), 100 * 0.0047 + 1.5);
}

// One enabled frame, so that an effect rebuilds whatever it has marked.
template <class Effect>
void runOneFrame(Effect& e) {
    test::Frame in(8, 8, 40), out(8, 8);
    // A fatal assertion leaves only this helper, not the calling test, which then goes on to its
    // own checks.
    ASSERT_TRUE(e.startStreaming(in.geometry()));
    e.processFrame(in.data(), out.data());
    e.stopStreaming();
}

TEST(DirectLoad, HologramRebuildsItsNoiseTable) {
    HologramEffect e;
    TableAccess<HologramEffect> s(e);
    // The first frame makes the effect build its table for the absent noise of 10. Only then does
    // the second frame show that the load marked the table as stale; on a new effect the table
    // would be built anyway.
    runOneFrame(e);
    loadDirect(s, values(s, {{"Noise", 90}}));
    runOneFrame(e);
    int32_t expected[256];
    // The expected table is built straight from the number 90, independently of the effect's
    // state.
    HologramEffect::buildNoiseTable(90, expected);
    EXPECT_EQ(std::vector<int32_t>(e.noiseTable(), e.noiseTable() + 256), std::vector<int32_t>(expected, expected + 256));
}

TEST(DirectLoad, MotionEmbossRebuildsItsLightTables) {
    MotionEmbossEffect e;
    TableAccess<MotionEmbossEffect> s(e);
    loadDirect(s, values(s, {{"LightAngle", 45}, {"Elevation", 30}, {"Depth", 500}}));  // Depth guarded to 100
    runOneFrame(e);
    // The tables must match the guarded Depth of 100 and not the 500 that was read, so they have
    // to be built from the fields after the guards have acted.
    const auto expected = MotionEmbossEffect::buildLightTables(45, 30, 100);
    EXPECT_EQ(e.lightTables().lx, expected.lx);
    EXPECT_EQ(e.lightTables().ly, expected.ly);
    EXPECT_EQ(e.lightTables().lz, expected.lz);
    EXPECT_EQ(e.lightTables().nz, expected.nz);
}

// A table whose second setter refuses negative values, for the two memory-load
// rules.
class RefusingAccess final : public SettingsAccess {
public:
    explicit RefusingAccess(MemoryLoad rule) : rule_(rule) {}
    const char* registryKey() const override { return "Test"; }
    MemoryLoad memoryLoad() const override { return rule_; }
    size_t size() const override { return 3; }
    SettingRow row(size_t i) const override {
        // Only the kind and the offsets differ between the rows. Row 0 is on/off, so that its
        // value has to be converted on the way to the setter; rows 1 and 2 are plain numbers. No
        // row is guarded.
        return {"P", "P", 0, "P", int32_t(4 * i), int32_t(4 * i), i == 0 ? SettingKind::OnOff : SettingKind::Number,
                false, 0, 0};
    }
    int32_t held(size_t i) const override { return v[i]; }
    void storeDirect(size_t i, int32_t x) override { v[i] = x; }
    SetResult set(size_t i, int32_t x) override {
        // The call is recorded before the refusal is decided, so the list also shows refused
        // values and thus how far a load went.
        calls.push_back(x);
        if (i == 1 && x < 0) return SetResult::InvalidArg;
        v[i] = x;
        return SetResult::Ok;
    }
    void refreshDerived() override {}

    // Public, so that a test can tell a value that was stored from one that was only passed to the
    // setter.
    int32_t v[3] = {};
    std::vector<int32_t> calls;

private:
    MemoryLoad rule_;
};

TEST(SetterLoad, StopsAtTheFirstRefusalOrCallsEverySetter) {
    RefusingAccess stop(MemoryLoad::StopAtRefusal);
    // Row 0 stores -1, row 1 refuses -1 and ends the load, and row 2 never sees its 9. The refusal
    // is what the caller gets back.
    EXPECT_EQ(loadThroughSetters(stop, {5, -1, 9}), SetResult::InvalidArg);
    EXPECT_EQ(stop.calls, std::vector<int32_t>({-1, -1}));  // on/off 5 reaches its setter as VARIANT_TRUE
    EXPECT_EQ(stop.v[2], 0);                                  // after the refusal: not set

    RefusingAccess every(MemoryLoad::EverySetter);
    // Row 1 refuses here as well, but row 2 is still set and its Ok hides the refusal. A caller
    // cannot tell from this result that a value was left out.
    EXPECT_EQ(loadThroughSetters(every, {0, -1, 9}), SetResult::Ok);  // the last setter's result
    EXPECT_EQ(every.calls, std::vector<int32_t>({0, -1, 9}));
    EXPECT_EQ(every.v[2], 9);
    RefusingAccess last(MemoryLoad::EverySetter);
    EXPECT_EQ(loadThroughSetters(last, {0, 1, 2}), SetResult::Ok);
}

TEST(SetterLoad, RealTablesKeepTheirSettersRules) {
    // Fire's on/off setter only takes VARIANT_TRUE as on: a stored 1 must reach it
    // as VARIANT_TRUE.
    FireEffect fire;
    TableAccess<FireEffect> f(fire);
    // Fire is on in a new effect. It is switched off first, so that the loaded 1 has to cause a
    // visible change.
    ASSERT_EQ(fire.setFire(0), SetResult::Ok);
    EXPECT_EQ(loadThroughSetters(f, values(f, {{"Fire", 1}, {"ColorsOffset", 5000}})), SetResult::Ok);
    EXPECT_EQ(load(fire.fire), 1);
    EXPECT_EQ(load(fire.colorsOffset), 1000);  // clamped by its setter
    // The setters keep the derived values up to date as well: the absent level of 50 gives 50 *
    // 255 / 100 = 127 in whole numbers.
    EXPECT_EQ(fire.gradientCount(), 50 * 255 / 100);

    // Predator refuses a displacement beyond the frame: the load stops there and
    // the rows after it keep their values.
    PredatorEffect predator;
    TableAccess<PredatorEffect> p(predator);
    // Rows are set in table order: Threshold comes before HorizontalPixels and keeps its new 30,
    // while VerticalPixels comes after it. What was stored before the refusal is not undone, so a
    // failed load can leave a mixture of new and old values.
    EXPECT_EQ(loadThroughSetters(p, values(p, {{"Threshold", 30}, {"HorizontalPixels", 5000}, {"VerticalPixels", 20}})),
              SetResult::InvalidArg);
    EXPECT_EQ(load(predator.threshold), 30);
    EXPECT_EQ(load(predator.horizontalPixels), 10);
    EXPECT_EQ(load(predator.verticalPixels), 10);
}

TEST(VersionField, ElevenDigitsAndASpace) {
    const VersionField zero = encodeVersionField(0);
    // The comparison covers the whole field, so it is exactly twelve UTF-16 units long: the number
    // filled up with zeros, one space and no terminator.
    EXPECT_EQ(std::u16string(zero.begin(), zero.end()), u"00000000000 ");
    const VersionField v = encodeVersionField(2147483647);
    EXPECT_EQ(std::u16string(v.begin(), v.end()), u"02147483647 ");
    EXPECT_EQ(decodeVersionField(encodeVersionField(123)), 123);
    // The field has no form for negative versions; -5 comes back as 0.
    EXPECT_EQ(decodeVersionField(encodeVersionField(-5)), 0);
    VersionField text{};
    const std::u16string junk = u"  42abcdefgh";
    // The copy does not check the room in the field, so the source may have twelve characters at
    // most. Both texts here have exactly twelve.
    std::copy(junk.begin(), junk.end(), text.begin());
    // Reading is more lenient than writing: leading blanks are skipped and the first letter ends
    // the number.
    EXPECT_EQ(decodeVersionField(text), 42);
    const std::u16string nines = u"999999999999";
    std::copy(nines.begin(), nines.end(), text.begin());
    // Twelve nines exceed 32 bits and give the largest value instead of wrapping round.
    EXPECT_EQ(decodeVersionField(text), INT32_MAX);
}

}  // namespace
}  // namespace krx
