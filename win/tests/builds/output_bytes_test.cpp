// One fixed clip through every filter of the module, with a few settings each, in
// a real graph. Each output frame's bytes are reduced to a digest, and each case's
// settings are written in their stored forms (the persisted stream and the memory
// block); the program writes all of it to the file named on its command line, so
// that the i686 and x86-64 builds can be held to the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/frame/frame_geometry.h"
#include "win/tests/filters/module_fixture.h"
#include "win/tests/support/graph_support.h"

using namespace krxtest;
using krx::ComPtr;

namespace {

// Odd width, so every row carries a padding byte. Lightning wants 42 x 42 or more
// and takes only a bolt longer than 20 pixels on a moving object.
constexpr LONG kW = 101, kH = 61;
constexpr int kFrames = 40;  // more than Streak's history of 32 frames

// A still scene with texture in all three colours and a smooth slope (reliefs for
// Motion Emboss), then from frame 1 a tall bright bar moving right and a dark
// square moving up and left. The bar is taller than a bolt must be long.
std::vector<BYTE> ClipFrame(int index) {
    const LONG stride = krx::FrameGeometry::strideFor(kW, 24);
    std::vector<BYTE> f(size_t(stride) * kH, 0);
    for (LONG y = 0; y < kH; ++y)
        for (LONG x = 0; x < kW; ++x) {
            BYTE* p = &f[size_t(y) * stride + 3 * x];
            const uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
            p[0] = BYTE(40 + 2 * x + (h >> 28));
            p[1] = BYTE(50 + 3 * y + ((h >> 24) & 15));
            p[2] = BYTE(90 + ((x + y) & 31));
            if (index == 0) continue;
            const LONG sx = 2 * index % kW, bx = kW - 1 - index, by = index % kH;
            if (x >= sx && x < sx + 14 && y >= 12 && y < 46) {
                p[0] = 250;
                p[1] = 235;
                p[2] = 220;
            } else if (x >= bx - 8 && x < bx && y >= by && y < by + 9) {
                p[0] = p[1] = p[2] = 8;
            }
        }
    return f;
}

struct Setting {
    const wchar_t* name;
    long value;  // VARIANT_BOOL properties take 0 or 1
    bool onOff;
};

struct Case {
    const char* name;
    const char* effect;
    std::vector<Setting> settings;
};

constexpr Setting Sensitive = {L"Threshold", 20, false};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"Bright", "Bright", {Sensitive, {L"Brightness", 400, false}}},
        {"Bright.darker", "Bright", {Sensitive, {L"Brightness", -300, false}}},
        {"Fire", "Fire", {Sensitive, {L"ShowBackground", 1, true}}},
        {"Fire.burn-all-directions", "Fire",
         {Sensitive, {L"Fire", 0, true}, {L"DIRECTION", 511, false}, {L"GradientLevel", 80, false},
          {L"ColorsOffset", 100, false}, {L"Decay", 40, false}}},
        {"Fire.no-reference", "Fire", {{L"NoReferenceFrame", 1, true}, {L"Threshold", 60, false}}},
        {"Ghost", "Ghost", {Sensitive}},
        {"Predator", "Predator", {Sensitive}},
        {"Predator.right-down", "Predator",
         {Sensitive, {L"HorizontalPixels", 3, false}, {L"VerticalPixels", 7, false},
          {L"HorizontalDirection", 1, false}, {L"VerticalDirection", 1, false}}},
        {"Hologram", "Hologram", {Sensitive, {L"Hue", 60, false}}},
        {"Hologram.noise", "Hologram", {Sensitive, {L"LineNoise", 0, true}, {L"Noise", 40, false}}},
        {"Hologram.no-reference", "Hologram", {{L"NoReferenceFrame", 1, true}, {L"Hue", 300, false}}},
        {"MotionBlur", "MotionBlur", {Sensitive, {L"Interval", 1, false}}},
        {"MotionBlur.hue", "MotionBlur", {Sensitive, {L"Hue", 200, false}, {L"Interval", 3, false}}},
        {"MotionEmboss", "MotionEmboss", {Sensitive}},
        {"MotionEmboss.bump", "MotionEmboss",
         {Sensitive, {L"Embossp", 1, true}, {L"LightAngle", 45, false}, {L"Elevation", 30, false},
          {L"Depth", 40, false}}},
        {"MotionEmboss.no-reference", "MotionEmboss",
         {{L"NoReferenceFrame", 1, true}, {L"LightAngle", 300, false}, {L"Elevation", 150, false}}},
        {"MotionMosaic", "MotionMosaic", {Sensitive}},
        {"MotionMosaic.squares", "MotionMosaic", {Sensitive, {L"SquareSize", 5, false}}},
        {"MotionScan", "MotionScan", {{L"LineIncrement", 2, false}}},
        {"MotionScan.area", "MotionScan",
         {{L"EffectAreaEnabled", 1, true}, {L"Left", 5, false}, {L"Top", 3, false}, {L"Right", 50, false},
          {L"Bottom", 40, false}, {L"ShowScanLine", 0, true}, {L"LineIncrement", 3, false}}},
        {"Particles", "Particles", {}},
        {"Particles.distorted", "Particles", {{L"Distortion", 6, false}}},
        {"Streak", "Streak", {}},
        {"Streak.heavy", "Streak", {{L"HeavyMode", 1, true}}},
        {"Lightning", "Lightning", {Sensitive}},
        {"Lightning.no-reference", "Lightning", {{L"NoReferenceFrame", 1, true}, {L"Threshold", 60, false}}},
        {"Wave", "Wave", {Sensitive}},
        {"Wave.fast", "Wave", {Sensitive, {L"WaveSpeed", 7, false}}},
    };
    return cases;
}

uint64_t Fnv1a(const std::vector<BYTE>& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (BYTE b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// The filters keep their settings per user: each case starts from the defaults.
void ForgetStoredSettings() {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Quellin Technologies, Inc.\\DShow\\Filters\\MotionFX");
}

// A new filter object of the case's effect with the case's settings.
ComPtr<IBaseFilter> CreateWithSettings(const Case& c) {
    ForgetStoredSettings();
    ComPtr<IBaseFilter> filter = CreateModuleFilter(*Filter(c.effect).clsid);
    if (!filter) {
        ADD_FAILURE() << "no filter";
        return filter;
    }
    for (const Setting& s : c.settings) {
        const VARIANT v = s.onOff ? BoolValue(s.value ? VARIANT_TRUE : VARIANT_FALSE) : LongValue(s.value);
        EXPECT_EQ(PutProperty(filter.Get(), s.name, v), S_OK) << "put " << s.name;
    }
    return filter;
}

std::string Hex(const BYTE* bytes, size_t n) {
    std::string text;
    char byte[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", bytes[i]);
        text += byte;
    }
    return text;
}

// The case's settings as the persisted stream (version field and block) and as the
// memory block hold them. Both are sequences of 32-bit integers in either module.
std::vector<std::string> StoredForms(const Case& c) {
    ComPtr<IBaseFilter> filter = CreateWithSettings(c);
    ComPtr<IPersistStream> persist;
    ComPtr<IKRQCommon> common;
    ComPtr<IStream> stream;
    if (!filter || FAILED(filter->QueryInterface(IID_IPersistStream, persist.OutVoid())) ||
        FAILED(filter->QueryInterface(IID_IKRQCommon, common.OutVoid())) ||
        FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()))) {
        ADD_FAILURE() << "no stored forms";
        return {};
    }
    ULARGE_INTEGER sizeMax = {};
    EXPECT_EQ(persist->GetSizeMax(&sizeMax), S_OK);
    EXPECT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    HGLOBAL global = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(stream.Get(), &global), S_OK);
    STATSTG stat = {};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, sizeMax.QuadPart);
    const auto* saved = static_cast<const BYTE*>(GlobalLock(global));
    const std::string streamText = Hex(saved, size_t(stat.cbSize.QuadPart));
    GlobalUnlock(global);

    long memorySize = 0;
    EXPECT_EQ(common->WriteToMemory(nullptr, &memorySize), S_OK);
    // The stream carries the 24-byte version field before the same number of values.
    EXPECT_EQ(uint64_t(memorySize) + 24, stat.cbSize.QuadPart);
    std::vector<char> memory(size_t(memorySize > 0 ? memorySize : 0));
    EXPECT_EQ(common->WriteToMemory(memory.data(), &memorySize), S_OK);
    return {std::string(c.name) + " stream " + streamText,
            std::string(c.name) + " memory " + Hex(reinterpret_cast<const BYTE*>(memory.data()), memory.size())};
}

// Plays the clip through a new filter object: source -> filter -> sink. Fails the
// test and returns no frames when the graph does not play it whole.
std::vector<RecordedSample> Play(const Case& c) {
    ComPtr<IBaseFilter> filter = CreateWithSettings(c);
    if (!filter) return {};
    PushSourceSettings settings;
    settings.frameCount = kFrames;
    settings.producer = [&c](PushFrame& f) {
        const std::vector<BYTE> frame = ClipFrame(f.index);
        if (size_t(f.actualLength) != frame.size()) return E_UNEXPECTED;
        std::memcpy(f.data, frame.data(), frame.size());
        return S_OK;
    };
    TestGraph graph;
    Held<CPushSource> source = MakeSource(Rgb24Type(kW, kH), settings);
    Held<CRecordingSink> sink = MakeSink();
    ComPtr<IPin> in, out;
    filter->FindPin(L"In", in.Out());
    filter->FindPin(L"Out", out.Out());
    if (graph.Add(source.filter.Get(), L"source") != S_OK || graph.Add(filter.Get(), L"effect") != S_OK ||
        graph.Add(sink.filter.Get(), L"sink") != S_OK || !in || !out ||
        graph.ConnectDirect(source.object->OutputPin(), in.Get()) != S_OK ||
        graph.ConnectDirect(out.Get(), sink.object->InputPin()) != S_OK) {
        ADD_FAILURE() << "graph not built";
        return {};
    }
    EXPECT_EQ(graph.Run(), S_OK);
    const bool ended = sink.object->WaitForEndOfStream(kWaitMs);
    graph.Stop();
    EXPECT_TRUE(ended) << "no end of stream";
    return ended ? sink.object->Samples() : std::vector<RecordedSample>{};
}

std::vector<std::string> g_digestLines;

}  // namespace

TEST(OutputBytes, EveryFilterChangesTheClipAndRepeatsItsBytes) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        for (const std::string& line : StoredForms(c)) g_digestLines.push_back(line);
        const std::vector<RecordedSample> first = Play(c);
        const std::vector<RecordedSample> second = Play(c);
        ASSERT_EQ(first.size(), size_t(kFrames));
        ASSERT_EQ(second.size(), size_t(kFrames));
        bool changed = false;
        for (int i = 0; i < kFrames; ++i) {
            const std::vector<BYTE> input = ClipFrame(i);
            ASSERT_EQ(first[i].bytes.size(), input.size()) << "frame " << i;
            changed = changed || first[i].bytes != input;
            // A new object on the same clip draws the same bytes: nothing in the
            // output depends on memory the filter did not write, or on time.
            EXPECT_TRUE(first[i].bytes == second[i].bytes) << "frame " << i;
            char line[160];
            std::snprintf(line, sizeof line, "%s %d %016llx", c.name, i,
                          static_cast<unsigned long long>(Fnv1a(first[i].bytes)));
            g_digestLines.push_back(line);
        }
        EXPECT_TRUE(changed) << "the effect left every frame as it came";
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (argc > 1) {
        FILE* file = std::fopen(argv[1], "w");
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
        for (const std::string& line : g_digestLines) std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
    return result;
}
