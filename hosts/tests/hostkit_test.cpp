// The host side of the kernels: values as host users give them, property
// spelling and the INI reading of presets (the value conversion itself is the
// core's, tested there).
#include <gtest/gtest.h>

#include <string>

#include "hosts/common/hosted_effect.h"
#include "hosts/common/ini_preset.h"

namespace krx::hosts {
namespace {

TEST(HostedEffects, OnOffParametersGetTheDualInterfacesTrue) {
    // Fire's on/off setter takes only VARIANT_TRUE and 0; a host's 1 must arrive as -1.
    const EffectType& fire = *findEffect("fire");
    auto effect = fire.create();
    const size_t i = size_t(fire.find("Fire"));
    // Goes to 0 first, so that the 1 below is a real change and not the value the effect already
    // had.
    ASSERT_EQ(applyParameter(*effect, fire, i, 0), SetResult::Ok);
    EXPECT_EQ(effect->settings().held(i), 0);
    ASSERT_EQ(applyParameter(*effect, fire, i, 1), SetResult::Ok);
    // The settings report the value in the host's form again: 1, not the -1 the setter was given.
    EXPECT_EQ(effect->settings().held(i), 1);
}

// The cases fix where a dash goes: before a capital that follows a small letter or a digit, and
// before the last capital of a run when a small letter comes after it. So XYZoom splits before the
// Z, while DIRECTION, a run to its end, stays one word.
TEST(HostedEffects, DashedNames) {
    struct Case {
        const char* property;
        const char* dashed;
    } cases[] = {
        {"FirstFrameIsReference", "first-frame-is-reference"},
        {"DIRECTION", "direction"},
        {"Embossp", "embossp"},
        {"NoReferenceFrame", "no-reference-frame"},
        {"HorizontalPixels", "horizontal-pixels"},
        {"XYZoom", "xy-zoom"},  // an acronym ends before the next word
        {"Level2Gain", "level2-gain"},
    };
    for (const Case& c : cases) EXPECT_EQ(dashedName(c.property), c.dashed) << c.property;
}

// Reads presets against the ghost effect, whose three parameters make the expected lists below
// short and easy to follow.
class PresetText : public ::testing::Test {
protected:
    const EffectType& ghost = *findEffect("ghost");
    // GhostEnabled, FirstFrameIsReference, Threshold
    std::vector<int32_t> values(const PresetReading& r) {
        // Keeps the numbers in the order of the reading, which is the table's order and not that
        // of the lines in the text: the second case lists Threshold before FirstFrameIsReference.
        std::vector<int32_t> v;
        for (const PresetValue& p : r.values) v.push_back(p.value);
        return v;
    }
};

TEST_F(PresetText, TheFiltersSectionAndKeys) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<int32_t> expected;
    } cases[] = {
        {"as exported", "[Quellin Video EFX Ghost Filter]\r\nGhostEnabled=1\r\nFirstFrameIsReference=1\r\nThreshold=50\r\n",
         {1, 1, 50}},
        {"names in any case, blanks around",
         "  [quellin video efx ghost filter]  \nghostenabled = 0 \n THRESHOLD=\t20\nFirstFrameIsReference=1\n", {0, 1, 20}},
        {"other sections ignored, the first of the name read",
         "[Quellin Video EFX Brightness Filter]\nThreshold=9\n[Quellin Video EFX Ghost Filter]\nGhostEnabled=1\n"
         "FirstFrameIsReference=0\nThreshold=30\nThreshold=31\n[Quellin Video EFX Ghost Filter]\nThreshold=40\n",
         {1, 0, 30}},
        {"quotes removed, comments skipped",
         "; saved\n[Quellin Video EFX Ghost Filter]\n;Threshold=3\nGhostEnabled=\"1\"\nFirstFrameIsReference='0'\n"
         "Threshold=\"25\"\n",
         {1, 0, 25}},
        {"missing keys read as \"Error\", i.e. 0", "[Quellin Video EFX Ghost Filter]\nThreshold=12\n", {0, 0, 12}},
        {"an empty section: every key 0", "[Quellin Video EFX Ghost Filter]\n", {0, 0, 0}},
        {"text after the digits, blanks and a sign",
         "[Quellin Video EFX Ghost Filter]\nGhostEnabled=1\nFirstFrameIsReference=-2x\nThreshold=  +12abc\n", {1, -2, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PresetReading r = readPresetText(c.text, ghost);
        // Stops the test here on failure, since the values of a failed reading have nothing to
        // say.
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(values(r), c.expected);
    }
    // A missing key gives 0, just like a key written as 0, so the reading marks it separately.
    // Here GhostEnabled (index 0) is missing and Threshold (index 2) is present.
    const PresetReading partial = readPresetText("[Quellin Video EFX Ghost Filter]\nThreshold=12\n", ghost);
    EXPECT_TRUE(partial.values[0].keyMissing);
    EXPECT_FALSE(partial.values[2].keyMissing);
}

// Sets the limits to the lenient reading above: a missing key is accepted as 0, but a key that is
// there with nothing after the equals sign, or with empty quotes, makes the whole import fail.
TEST_F(PresetText, FailuresOfTheImport) {
    struct Case {
        const char* what;
        const char* text;
        const char* error;
    } cases[] = {
        {"no section of this filter", "[Quellin Video EFX Wave Filter]\nThreshold=3\n",
         "has no section [Quellin Video EFX Ghost Filter]"},
        {"empty file", "", "has no section [Quellin Video EFX Ghost Filter]"},
        {"an empty value ends the reading", "[Quellin Video EFX Ghost Filter]\nGhostEnabled=1\nFirstFrameIsReference=\n",
         "key FirstFrameIsReference has an empty value"},
        {"empty quotes are an empty value", "[Quellin Video EFX Ghost Filter]\nGhostEnabled=\"\"\n",
         "key GhostEnabled has an empty value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PresetReading r = readPresetText(c.text, ghost);
        EXPECT_FALSE(r.ok);
        // Compares the whole message, so the wording, including the name of the section or key, is
        // fixed here.
        EXPECT_EQ(r.error, c.error);
    }
}

TEST_F(PresetText, ValuesAreReadFromAnEightyCharacterBuffer) {
    // 79 characters fit; the digits beyond them are not read.
    const std::string digits = std::string(78, '0') + "12";
    const PresetReading r = readPresetText("[Quellin Video EFX Ghost Filter]\nThreshold=" + digits + "\n", ghost);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.values[2].value, 1);
}

}  // namespace
}  // namespace krx::hosts
