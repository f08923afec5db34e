// The krx elements under GStreamer's check framework: properties as the tables
// give them, buffers through each element equal to the kernel's output, and the
// caps the kernels cannot take refused.
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clip_fixture.h"
#include "hosts/common/hosted_effect.h"

using namespace krx;
using namespace krx::hosts;
using namespace krx::hosts::test;

namespace {

// Both sizes are odd. A row has 45 * 3 = 135 bytes, which is no multiple of 4, so code that mixes
// up row length and stride shifts the picture and the byte comparisons below show it.
constexpr int kWidth = 45, kHeight = 43;
constexpr int kStride = 136;  // BGR rows of 135 bytes padded to 4, as GStreamer lays them out

// The factory name GStreamer knows an effect by: the short name "bright" gives "krxbright".
std::string elementName(const EffectType& t) { return std::string("krx") + t.shortName; }

// Caps in the syntax of gst_caps_from_string, with the frame rate fixed at 25/1 so that every
// field has one value. Nothing is checked here, because the refusal test also builds formats and
// sizes the elements must turn down.
std::string capsFor(const char* format, int width, int height) {
    return std::string("video/x-raw, format=(string)") + format + ", width=(int)" + std::to_string(width) +
           ", height=(int)" + std::to_string(height) + ", framerate=(fraction)25/1";
}

// Copies a picture with tightly packed rows into a new buffer with padded rows. The picture must
// hold at least width * height * 3 bytes. The caller owns the buffer; pushing it into a harness
// gives that ownership away.
GstBuffer* bufferOf(const Picture& p, int width, int height) {
    // Rounds the row up to a multiple of 4: for width 45, (135 + 3) & ~3 = 136; for 46, (138 + 3)
    // & ~3 = 140; for 700 the row of 2100 bytes needs no padding.
    const int stride = (width * 3 + 3) & ~3;
    GstBuffer* b = gst_buffer_new_allocate(nullptr, gsize(stride) * height, nullptr);
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_WRITE);
    std::memset(map.data, 0xAB, map.size);  // padding that must not matter
    // Only the pixel bytes of each row are overwritten, so the rest of the stride keeps 0xAB. At
    // width 45 that is one byte per row, at offset 135, and an element that took it for a pixel
    // would give different output.
    for (int y = 0; y < height; ++y) std::memcpy(map.data + y * stride, &p[size_t(y) * width * 3], size_t(width) * 3);
    gst_buffer_unmap(b, &map);
    return b;
}

// The way back from bufferOf: walks the buffer by the same padded stride and drops the padding, so
// later comparisons see pixels only. The buffer stays the caller's to release.
Picture pictureOf(GstBuffer* b, int width, int height) {
    const int stride = (width * 3 + 3) & ~3;
    Picture p(size_t(width) * height * 3);
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_READ);
    for (int y = 0; y < height; ++y) std::memcpy(&p[size_t(y) * width * 3], map.data + y * stride, size_t(width) * 3);
    gst_buffer_unmap(b, &map);
    return p;
}

// Runs the pictures through an element, with properties set before the caps.
std::vector<Picture> throughElement(const EffectType& t, const std::vector<Picture>& clip, int width, int height,
                                    const std::vector<std::pair<const char*, int>>& properties = {}) {
    // Each call builds a new harness with a new element, so no element carries frames or property
    // values over from an earlier clip.
    GstHarness* h = gst_harness_new(elementName(t).c_str());
    for (const auto& [name, value] : properties) {
        // Looking the property up first gives a failure that names it when the element lacks it,
        // and tells which type the value must be passed as.
        GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(h->element), name);
        fail_unless(param != nullptr, "no property %s", name);
        // g_object_set takes variadic arguments and reads each one by the property's type. The
        // settings are plain ints, so for a boolean any non-zero value is turned into TRUE first.
        if (G_PARAM_SPEC_VALUE_TYPE(param) == G_TYPE_BOOLEAN)
            g_object_set(h->element, name, gboolean(value != 0), nullptr);
        else
            g_object_set(h->element, name, value, nullptr);
    }
    // The caps have to be known before the first buffer, since the element cannot tell the frame
    // size or format from the bytes alone.
    gst_harness_set_src_caps_str(h, capsFor("BGR", width, height).c_str());
    std::vector<Picture> out;
    for (const Picture& p : clip) {
        // The push takes over the input buffer, so only the result is released below. Pulling
        // after each push also requires one output for each input: an element that held frames
        // back would stop here.
        GstBuffer* result = gst_harness_push_and_pull(h, bufferOf(p, width, height));
        fail_unless(result != nullptr);
        out.push_back(pictureOf(result, width, height));
        gst_buffer_unref(result);
    }
    gst_harness_teardown(h);
    return out;
}

}  // namespace

// Checks the elements against the tables in both directions: the number of own properties equals
// the number of rows, and each row is found under its dashed name. Together these rule out a
// missing property as well as an extra one.
GST_START_TEST(properties_match_the_tables) {
    for (const EffectType& t : effectCatalog()) {
        GstElement* e = gst_element_factory_make(elementName(t).c_str(), nullptr);
        fail_unless(e != nullptr, "no element %s", elementName(t).c_str());
        GObjectClass* klass = G_OBJECT_GET_CLASS(e);
        guint count = 0;
        GParamSpec** specs = g_object_class_list_properties(klass, &count);
        size_t own = 0;
        // Counts only what the element's own class installed. The list also holds inherited
        // properties, such as GstObject's "name" and "parent", which no table row describes.
        for (guint i = 0; i < count; ++i) own += specs[i]->owner_type == G_OBJECT_TYPE(e);
        // The array was allocated for the caller, but the specs in it belong to the class, so only
        // the array is freed.
        g_free(specs);
        fail_unless_equals_int(own, t.parameters.size());
        for (const EffectParameter& p : t.parameters) {
            // The element uses the dashed spelling, as in "square-size" for SquareSize. The
            // table's own spelling survives as the nick, which is compared below.
            const std::string name = dashedName(p.property);
            GParamSpec* param = g_object_class_find_property(klass, name.c_str());
            fail_unless(param != nullptr, "%s has no %s", t.shortName, name.c_str());
            fail_unless_equals_string(g_param_spec_get_nick(param), p.property);
            fail_unless_equals_string(g_param_spec_get_blurb(param), p.meaning);
            // The flag only announces that the property may change during playback;
            // properties_change_while_playing tries it out with "enabled".
            fail_unless(param->flags & GST_PARAM_MUTABLE_PLAYING);
            if (p.kind == krx::SettingKind::OnOff) {
                fail_unless(G_IS_PARAM_SPEC_BOOLEAN(param), "%s is not a boolean", name.c_str());
                // The table keeps the default as an int, so it is reduced to 0 or 1 before it is
                // compared with a gboolean.
                fail_unless_equals_int(G_PARAM_SPEC_BOOLEAN(param)->default_value, p.absent != 0);
                gboolean v = FALSE;
                // The default in the spec is only what the element announces. Reading the property
                // of a new element checks that it really starts with that value.
                g_object_get(e, name.c_str(), &v, nullptr);
                fail_unless_equals_int(v, p.absent != 0);
            } else {
                fail_unless(G_IS_PARAM_SPEC_INT(param), "%s is not an integer", name.c_str());
                fail_unless_equals_int(G_PARAM_SPEC_INT(param)->minimum, p.min);
                fail_unless_equals_int(G_PARAM_SPEC_INT(param)->maximum, p.max);
                fail_unless_equals_int(G_PARAM_SPEC_INT(param)->default_value, p.absent);
                // If g_object_get wrote nothing, this start value would remain and the comparison
                // with the default would fail.
                int v = -12345;
                g_object_get(e, name.c_str(), &v, nullptr);
                fail_unless_equals_int(v, p.absent);
            }
        }
        gst_object_unref(e);
    }
}
GST_END_TEST;

// The numbers the settings fix, so a wrong table shows here too.
GST_START_TEST(properties_carry_the_settings_numbers) {
    // The expected numbers are written out here rather than taken from effectCatalog(), so a
    // change to a range or default in a table has to be repeated here on purpose.
    struct Case {
        const char* element;
        const char* property;
        int min, max, fallback;
    } cases[] = {
        {"krxbright", "brightness", -1000, 1000, 100},   {"krxbright", "threshold", 1, 100, 50},
        {"krxwave", "threshold", 1, 100, 70},            {"krxwave", "wave-speed", 1, 10, 2},
        {"krxmotionmosaic", "square-size", 1, 64, 8},    {"krxfire", "colors-offset", 0, 1000, 660},
        {"krxfire", "direction", 1, 511, 1},             {"krxmotionemboss", "light-angle", 0, 360, 180},
        {"krxmotionemboss", "elevation", 0, 180, 90},    {"krxparticles", "distortion", 1, 6, 4},
        {"krxhologram", "noise", 1, 100, 10},            {"krxmotionscan", "line-increment", 1, 32767, 1},
    };
    for (const Case& c : cases) {
        GstElement* e = gst_element_factory_make(c.element, nullptr);
        fail_unless(e != nullptr);
        GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(e), c.property);
        // The type is checked together with the lookup, because the three lines below read the
        // spec as an integer spec.
        fail_unless(param != nullptr && G_IS_PARAM_SPEC_INT(param), "%s.%s", c.element, c.property);
        fail_unless_equals_int(G_PARAM_SPEC_INT(param)->minimum, c.min);
        fail_unless_equals_int(G_PARAM_SPEC_INT(param)->maximum, c.max);
        fail_unless_equals_int(G_PARAM_SPEC_INT(param)->default_value, c.fallback);
        gst_object_unref(e);
    }
    // line-noise is an on/off property without a range, so it does not fit the integer cases
    // above. Its default must be on.
    GstElement* hologram = gst_element_factory_make("krxhologram", nullptr);
    GParamSpec* lineNoise = g_object_class_find_property(G_OBJECT_GET_CLASS(hologram), "line-noise");
    fail_unless(lineNoise && G_IS_PARAM_SPEC_BOOLEAN(lineNoise) && G_PARAM_SPEC_BOOLEAN(lineNoise)->default_value);
    gst_object_unref(hologram);
}
GST_END_TEST;

// Runs every effect through its element and through the kernel directly, with the same clip and
// settings, and wants the same bytes in every frame.
GST_START_TEST(buffers_equal_the_kernels_output) {
    const std::vector<Picture> clip = patternClip(kWidth, kHeight, 8);
    for (const EffectType& t : effectCatalog()) {
        const std::vector<Setting> lively = livelySettings(t);
        std::vector<std::string> names;
        std::vector<std::pair<const char*, int>> properties;
        for (const Setting& s : lively) names.push_back(dashedName(s.property));
        // The properties hold pointers into the strings of names, so they are taken in a second
        // loop, after names has reached its final size. Taken during the first loop, they could
        // dangle: a push_back that reallocates the vector moves the strings, and short ones keep
        // their characters inside the string object.
        for (size_t i = 0; i < lively.size(); ++i) properties.push_back({names[i].c_str(), lively[i].value});
        const std::vector<Picture> expected = runKernel(t, kWidth, kHeight, clip, lively);
        const std::vector<Picture> got = throughElement(t, clip, kWidth, kHeight, properties);
        for (size_t n = 0; n < clip.size(); ++n)
            fail_unless(got[n] == expected[n], "%s: frame %zu differs from the kernel's", t.shortName, n);
        // Without this check, an element that merely passed its input on would also satisfy the
        // loop above. The clips are compared as a whole, so single frames may come out unchanged.
        fail_unless(expected != clip, "%s leaves the clip as it is; the comparison shows nothing", t.shortName);
        // Switched off, every frame passes unchanged: the property reaches the kernel.
        fail_unless(throughElement(t, clip, kWidth, kHeight, {{"enabled", 0}}) == clip, "%s disabled", t.shortName);
    }
}
GST_END_TEST;

// Sets one property at a time and leaves the rest at their defaults, so a property wired to the
// wrong parameter cannot hide behind the other settings.
GST_START_TEST(properties_reach_the_kernel) {
    const std::vector<Picture> clip = patternClip(kWidth, kHeight, 6);
    // The same parameter appears in two spellings: property is the element's dashed name, setting
    // the name the kernel's table uses.
    struct Case {
        const char* effect;
        const char* property;
        const char* setting;
        int value;
    } cases[] = {
        {"bright", "brightness", "Brightness", -500},
        {"fire", "show-background", "ShowBackground", 1},
        {"motionmosaic", "square-size", "SquareSize", 3},
        {"wave", "threshold", "Threshold", 5},
    };
    for (const Case& c : cases) {
        // The result is dereferenced at once, so the names in the cases must be ones the catalogue
        // has.
        const EffectType& t = *findEffect(c.effect);
        const std::vector<Picture> expected = runKernel(t, kWidth, kHeight, clip, {{c.setting, c.value}});
        // The setting has to make a difference in the kernel first. Otherwise an element that
        // ignored the property would pass the next check.
        fail_unless(expected != runKernel(t, kWidth, kHeight, clip), "%s: the setting must change the output", c.effect);
        fail_unless(throughElement(t, clip, kWidth, kHeight, {{c.property, c.value}}) == expected, "%s.%s", c.effect,
                    c.property);
    }
}
GST_END_TEST;

// A change while playing reaches the next frame, as a property change reaches a
// running Windows filter.
GST_START_TEST(properties_change_while_playing) {
    const std::vector<Picture> clip = patternClip(kWidth, kHeight, 6);
    const EffectType& bright = *findEffect("bright");
    // The reference run keeps the effect on for all six frames; only its first four are used as
    // expected output, and the last two serve the check at the end.
    const std::vector<Picture> expected = runKernel(bright, kWidth, kHeight, clip);
    GstHarness* h = gst_harness_new("krxbright");
    gst_harness_set_src_caps_str(h, capsFor("BGR", kWidth, kHeight).c_str());
    for (size_t n = 0; n < clip.size(); ++n) {
        // The output of frame 3 has already been pulled, so the change falls exactly between
        // frames 3 and 4. Frames 0 to 3 must show the effect, and 4 and 5 must equal the input.
        if (n == 4) g_object_set(h->element, "enabled", FALSE, nullptr);
        GstBuffer* out = gst_harness_push_and_pull(h, bufferOf(clip[n], kWidth, kHeight));
        const Picture got = pictureOf(out, kWidth, kHeight);
        gst_buffer_unref(out);
        fail_unless(got == (n < 4 ? expected[n] : clip[n]), "frame %zu", n);
    }
    // If the effect left frames 4 and 5 as they are, the loop could not tell switched off from
    // still on.
    fail_unless(expected[4] != clip[4] && expected[5] != clip[5], "the effect shows on the frames switched off");
    gst_harness_teardown(h);
}
GST_END_TEST;

GST_START_TEST(frame_size_limits_apply_once_the_caps_are_known) {
    // Before a connection the Predator takes displacements up to 640 only; a wider
    // stream's caps make 690 valid, and the element applies it then.
    GstHarness* h = gst_harness_new("krxpredator");
    // Set before the caps, when the frame width is still unknown. The element has to keep the 690
    // although it cannot be valid yet.
    g_object_set(h->element, "horizontal-pixels", 690, nullptr);
    gst_harness_set_src_caps_str(h, capsFor("BGR", 700, 4).c_str());
    GstBuffer* out = gst_harness_push_and_pull(h, bufferOf(patternPicture(700, 4, 0), 700, 4));
    fail_unless(out != nullptr);
    gst_buffer_unref(out);
    int v = 0;
    // Read only after a buffer has gone through, when the caps are known. With a width of 700 the
    // 690 lies inside the frame, so neither the old value nor a clamped 640 may come back.
    g_object_get(h->element, "horizontal-pixels", &v, nullptr);
    fail_unless_equals_int(v, 690);
    gst_harness_teardown(h);
}
GST_END_TEST;

GST_START_TEST(caps_the_kernels_cannot_take_are_refused) {
    // The I420 case has even sides, so its refusal is due to the format and not to an odd size.
    // For krxlightning each side is one short in turn while the other is large enough, so both
    // limits are tested separately.
    struct Case {
        const char* element;
        std::string caps;
        bool accepted;
    } cases[] = {
        {"krxbright", capsFor("BGR", kWidth, kHeight), true},
        {"krxbright", capsFor("RGB", kWidth, kHeight), false},   // channel order
        {"krxbright", capsFor("BGRx", kWidth, kHeight), false},  // 32-bit pixels
        {"krxbright", capsFor("I420", 46, 44), false},
        {"krxbright", "audio/x-raw, format=(string)S16LE, rate=(int)8000, channels=(int)1", false},
        {"krxlightning", capsFor("BGR", 42, 42), true},
        {"krxlightning", capsFor("BGR", 41, 60), false},  // bolts need 42 x 42
        {"krxlightning", capsFor("BGR", 60, 41), false},
        {"krxwave", capsFor("BGR", 1, 1), true},
        {"krxwave", capsFor("BGR", 32769, 2), false},
    };
    for (const Case& c : cases) {
        GstHarness* h = gst_harness_new(c.element);
        GstCaps* caps = gst_caps_from_string(c.caps.c_str());
        GstPad* sink = gst_element_get_static_pad(h->element, "sink");
        // Asks the sink pad whether it would take the caps, without sending any data. Each case
        // has its own harness, so caps agreed on earlier cannot influence the answer.
        fail_unless_equals_int(gst_pad_query_accept_caps(sink, caps), c.accepted);
        gst_object_unref(sink);
        gst_caps_unref(caps);
        gst_harness_teardown(h);
    }
    // The output is the input's size: downstream is offered nothing else.
    {
        GstHarness* h = gst_harness_new("krxbright");
        // The input caps are set first, because the question is what the source pad offers once
        // the input size is known.
        gst_harness_set_src_caps_str(h, capsFor("BGR", kWidth, kHeight).c_str());
        GstPad* src = gst_element_get_static_pad(h->element, "src");
        GstCaps* offered = gst_pad_query_caps(src, nullptr);
        GstCaps* input = gst_caps_from_string(capsFor("BGR", kWidth, kHeight).c_str());
        GstCaps* other = gst_caps_from_string(capsFor("BGR", kWidth + 1, kHeight).c_str());
        // The input's own size must be among those offered; otherwise an empty offer would pass
        // the refusal of the other size below.
        fail_unless(gst_caps_can_intersect(offered, input));
        fail_if(gst_caps_can_intersect(offered, other), "another size offered downstream");
        gst_caps_unref(other);
        gst_caps_unref(input);
        gst_caps_unref(offered);
        gst_object_unref(src);
        gst_harness_teardown(h);
    }
    // Caps within the template whose frames no buffer arithmetic can hold (3 GB):
    // negotiation fails when the element sets up for them.
    GstHarness* h = gst_harness_new("krxghost");
    // A row has 32768 * 3 = 98304 bytes, and 32768 rows make 3221225472 bytes, which is more than
    // a signed 32-bit int can hold (2147483647).
    gst_harness_set_src_caps_str(h, capsFor("BGR", 32768, 32768).c_str());
    // The buffer of 16 bytes is far too small for such a frame, but the flow result must report
    // the failed negotiation. No output is to be expected, hence a plain push without a pull.
    fail_unless_equals_int(gst_harness_push(h, gst_buffer_new_allocate(nullptr, 16, nullptr)), GST_FLOW_NOT_NEGOTIATED);
    gst_harness_teardown(h);
}
GST_END_TEST;

// The same clip through the command line, the element and the kernel: one set of bytes.
GST_START_TEST(command_line_element_and_kernel_agree) {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/krx-agree-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::vector<Picture> clip = patternClip(kWidth, kHeight, 10);
    writeClip(dir + "/clip.avi", clip, kWidth, kHeight, false);
    for (const EffectType& t : effectCatalog()) {
        std::vector<std::string> args{t.shortName, dir + "/clip.avi", dir + "/out.avi"};
        std::vector<std::string> names;
        std::vector<std::pair<const char*, int>> properties;
        const std::vector<Setting> lively = livelySettings(t);
        for (const Setting& s : lively) {
            // The command line takes the table's spelling, as in "SquareSize=3", while the element
            // gets the dashed name. Both lists are built from the same settings, so the two runs
            // differ only in the way in.
            args.insert(args.end(), {"--set", s.property + "=" + std::to_string(s.value)});
            names.push_back(dashedName(s.property));
        }
        for (size_t i = 0; i < lively.size(); ++i) properties.push_back({names[i].c_str(), lively[i].value});
        const ToolRun run = runTool(KRXFX_PATH, args, dir);
        // Checked before reading, because all effects write to the same out.avi and a failed run
        // could leave the previous effect's file to be compared.
        fail_unless_equals_int(run.exitCode, 0);
        const std::vector<Picture> fromTool = readClip(dir + "/out.avi").pictures;
        fail_unless(fromTool == throughElement(t, clip, kWidth, kHeight, properties), "%s: krxfx and element differ",
                    t.shortName);
        fail_unless(fromTool == runKernel(t, kWidth, kHeight, clip, lively), "%s: krxfx and kernel differ", t.shortName);
    }
    // Reached only when every effect agreed; after a failed check the directory stays, with the
    // clip and the last output in it.
    const std::string cleanup = "rm -rf '" + dir + "'";
    fail_unless(std::system(cleanup.c_str()) == 0);
}
GST_END_TEST;

static Suite* krx_suite() {
    Suite* s = suite_create("krx elements");
    TCase* tc = tcase_create("elements");
    // Seconds for each test on its own, not for the suite. Several of the tests run the whole
    // catalogue.
    tcase_set_timeout(tc, 120);
    // GST_START_TEST only defines a test. One that is not added here compiles but does not run.
    tcase_add_test(tc, properties_match_the_tables);
    tcase_add_test(tc, properties_carry_the_settings_numbers);
    tcase_add_test(tc, buffers_equal_the_kernels_output);
    tcase_add_test(tc, properties_reach_the_kernel);
    tcase_add_test(tc, properties_change_while_playing);
    tcase_add_test(tc, frame_size_limits_apply_once_the_caps_are_known);
    tcase_add_test(tc, caps_the_kernels_cannot_take_are_refused);
    tcase_add_test(tc, command_line_element_and_kernel_agree);
    suite_add_tcase(s, tc);
    return s;
}

// Expands to a main that calls krx_suite(), so the argument and the function's name must match.
GST_CHECK_MAIN(krx);
