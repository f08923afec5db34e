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

#include "tests/equality/equality_clip.h"
#include "win/tests/filters/module_fixture.h"
#include "win/tests/support/graph_support.h"

using namespace krxtest;
using krx::ComPtr;

namespace {

using krx::equality::Case;
using krx::equality::Setting;
using krx::equality::clipFrame;
using krx::equality::fnv1a;
constexpr LONG kW = krx::equality::kWidth, kH = krx::equality::kHeight;
constexpr int kFrames = krx::equality::kFrames;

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
        const std::wstring name(s.property, s.property + std::strlen(s.property));
        EXPECT_EQ(PutProperty(filter.Get(), name.c_str(), v), S_OK) << "put " << s.property;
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
        const std::vector<uint8_t> frame = clipFrame(f.index);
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
    for (const Case& c : krx::equality::cases()) {
        SCOPED_TRACE(c.name);
        for (const std::string& line : StoredForms(c)) g_digestLines.push_back(line);
        const std::vector<RecordedSample> first = Play(c);
        const std::vector<RecordedSample> second = Play(c);
        ASSERT_EQ(first.size(), size_t(kFrames));
        ASSERT_EQ(second.size(), size_t(kFrames));
        bool changed = false;
        for (int i = 0; i < kFrames; ++i) {
            const std::vector<uint8_t> input = clipFrame(i);
            ASSERT_EQ(first[i].bytes.size(), input.size()) << "frame " << i;
            changed = changed || first[i].bytes != input;
            // A new object on the same clip draws the same bytes: nothing in the
            // output depends on memory the filter did not write, or on time.
            EXPECT_TRUE(first[i].bytes == second[i].bytes) << "frame " << i;
            char line[160];
            std::snprintf(line, sizeof line, "%s %d %016llx", c.name, i,
                          static_cast<unsigned long long>(fnv1a(first[i].bytes)));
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
