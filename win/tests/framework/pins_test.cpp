// The effect's pins, its place in a graph, seeking, quality and flushing.
#include <gtest/gtest.h>

#include <cwchar>
#include <functional>

#include "win/tests/framework/test_support.h"

using namespace krxtest;

namespace {

// QueryPinInfo adds a reference to the owning filter, which must be released here or the filter
// would outlive its test. On failure the "?" matches none of the expected names.
std::wstring PinName(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return L"?";
    if (info.pFilter) info.pFilter->Release();
    return info.achName;
}

// The id is allocated by the pin and owned by the caller, so it is copied into the string before
// CoTaskMemFree.
std::wstring PinId(IPin* pin) {
    LPWSTR id = nullptr;
    if (FAILED(pin->QueryId(&id))) return L"?";
    std::wstring s = id;
    CoTaskMemFree(id);
    return s;
}

// Pointers to different interfaces of one COM object may differ, so identity is decided by
// comparing what each returns for IUnknown. If the first query yields nothing the answer is false,
// and two empty results do not count as equal.
bool SameObject(IUnknown* a, IUnknown* b) {
    krx::ComPtr<IUnknown> ua = krx::ComPtr<IUnknown>(a).As<IUnknown>(IID_IUnknown);
    krx::ComPtr<IUnknown> ub = krx::ComPtr<IUnknown>(b).As<IUnknown>(IID_IUnknown);
    return ua && ua.Get() == ub.Get();
}

// A graph that knows nothing of IGraphConfig (nor of anything else).
class CGraphWithoutConfig final : public IFilterGraph {
public:
    // A query for IGraphConfig ends in E_NOINTERFACE, the code that JoinFilterGraph is expected to
    // hand back.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IFilterGraph) return GetInterface(this, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the object lives on the stack and no Release may destroy
    // it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
};

}  // namespace

// Both the short id and the full pin name find a pin. The match is exact and respects case, so
// "in" fails where "In" succeeds.
TEST(Pins, FindPinKnowsTheIdsAndTheNames) {
    Held<CTestEffect> effect = MakeEffect();
    IPin* in = effect.object->InputPin();
    IPin* out = effect.object->OutputPin();
    struct Case {
        const wchar_t* id;
        IPin* expected;  // null: VFW_E_NOT_FOUND
    };
    const Case kCases[] = {
        {L"In", in},          {L"XForm In", in}, {L"Out", out}, {L"XForm Out", out},
        {L"Input", nullptr},  // the registered pin name is not an id of the object
        {L"Output", nullptr}, {L"in", nullptr},  {L"", nullptr},
    };
    for (const Case& c : kCases) {
        // Copying wide characters one by one into a narrow string works because the ids are plain
        // ASCII.
        SCOPED_TRACE(testing::Message() << "FindPin(\"" << std::string(c.id, c.id + std::wcslen(c.id)) << "\")");
        // The odd start value shows whether FindPin wrote to the pointer: a miss must set it to
        // null, not leave it alone.
        IPin* found = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(effect.filter->FindPin(c.id, &found), c.expected ? S_OK : VFW_E_NOT_FOUND);
        EXPECT_EQ(found, c.expected);
        // A found pin carries a reference to give back, while the start value is no object and
        // must not be called.
        if (found && found != reinterpret_cast<IPin*>(1)) found->Release();
    }
}

TEST(Pins, TheEffectHasAnXFormInputAndAnXFormOutput) {
    Held<CTestEffect> effect = MakeEffect();
    EXPECT_EQ(effect.object->GetPinCount(), 2);
    // Positions outside 0 and 1 give null, on either side of the range.
    EXPECT_EQ(effect.object->GetPin(2), nullptr);
    EXPECT_EQ(effect.object->GetPin(-1), nullptr);

    krx::ComPtr<IEnumPins> pins;
    ASSERT_EQ(effect.filter->EnumPins(pins.Out()), S_OK);
    IPin* got[3] = {};
    ULONG fetched = 0;
    // Asking for one pin more than exist returns S_FALSE and still delivers the two.
    EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    struct Expect {
        const wchar_t* name;
        const wchar_t* id;
        PIN_DIRECTION direction;
    };
    // The order matters: the enumeration must yield the input before the output.
    const Expect kPins[] = {{L"XForm In", L"In", PINDIR_INPUT}, {L"XForm Out", L"Out", PINDIR_OUTPUT}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PinName(got[i]), kPins[i].name);
        EXPECT_EQ(PinId(got[i]), kPins[i].id);
        PIN_DIRECTION d{};
        EXPECT_EQ(got[i]->QueryDirection(&d), S_OK);
        EXPECT_EQ(d, kPins[i].direction);
        PIN_INFO info{};
        ASSERT_EQ(got[i]->QueryPinInfo(&info), S_OK);
        // The filter a pin reports is an added reference, released next; the pin itself is then
        // released for the enumerator's reference.
        EXPECT_TRUE(SameObject(info.pFilter, effect.filter.Get()));
        info.pFilter->Release();
        got[i]->Release();
    }
}

// The pipeline is connected first, so that ConnectedTo and ConnectionMediaType fail because of the
// null pointer and not because there is no peer.
TEST(Pins, NullOutPointersGiveEPointer) {
    Pipeline p(Rgb24Type(4, 4));
    p.Connect();
    IBaseFilter* filter = p.effect.filter.Get();
    IPin* in = p.EffectIn();
    IPin* out = p.EffectOut();
    krx::ComPtr<IMemInputPin> memIn = krx::ComPtr<IPin>(in).As<IMemInputPin>(IID_IMemInputPin);
    ASSERT_TRUE(memIn);
    // Each call has one null argument and is otherwise valid. The label is printed on failure,
    // since all calls share one check. QueryAccept, Receive and the second FindPin pass null for
    // an input rather than a result.
    const std::pair<const char*, std::function<HRESULT()>> kCalls[] = {
        {"FindPin", [&] { return filter->FindPin(L"In", nullptr); }},
        {"FindPin without an id", [&] {
             IPin* pin = nullptr;
             return filter->FindPin(nullptr, &pin);
         }},
        {"EnumPins", [&] { return filter->EnumPins(nullptr); }},
        {"GetState", [&] { return filter->GetState(0, nullptr); }},
        {"GetClassID", [&] { return filter->GetClassID(nullptr); }},
        {"QueryFilterInfo", [&] { return filter->QueryFilterInfo(nullptr); }},
        {"GetSyncSource", [&] { return filter->GetSyncSource(nullptr); }},
        {"QueryVendorInfo", [&] { return filter->QueryVendorInfo(nullptr); }},
        {"QueryId", [&] { return in->QueryId(nullptr); }},
        {"QueryPinInfo", [&] { return out->QueryPinInfo(nullptr); }},
        {"QueryDirection", [&] { return out->QueryDirection(nullptr); }},
        {"ConnectedTo", [&] { return in->ConnectedTo(nullptr); }},
        {"ConnectionMediaType", [&] { return out->ConnectionMediaType(nullptr); }},
        {"EnumMediaTypes", [&] { return out->EnumMediaTypes(nullptr); }},
        {"QueryAccept", [&] { return in->QueryAccept(nullptr); }},
        {"GetAllocator", [&] { return memIn->GetAllocator(nullptr); }},
        {"Receive", [&] { return memIn->Receive(nullptr); }},
    };
    for (const auto& call : kCalls) EXPECT_EQ(call.second(), E_POINTER) << call.first;
}

TEST(Pins, TheOutputRefusesConnectionsItCannotServe) {
    Pipeline p(Rgb24Type(4, 4));
    const CMediaType mt = Rgb24Type(4, 4);
    IPin* sinkIn = p.sink.object->InputPin();
    // Without an input type there is nothing to check the output against, so the attempt fails
    // even with a suitable type.
    EXPECT_EQ(p.graph.ConnectDirect(p.EffectOut(), sinkIn, &mt), E_UNEXPECTED) << "before the input";
    ASSERT_EQ(p.ConnectInput(), S_OK);
    const CMediaType rgb32 = VideoType(MEDIASUBTYPE_RGB32, 4, 4, 32);
    EXPECT_EQ(p.graph.ConnectDirect(p.EffectOut(), sinkIn, &rgb32), E_FAIL) << "CheckTransform's own code";
    // A refused attempt must leave the output free, or the valid connection that follows could not
    // succeed.
    EXPECT_FALSE(p.effect.object->IsOutputConnected());
    EXPECT_EQ(p.graph.ConnectDirect(p.EffectOut(), sinkIn, &mt), S_OK);
}

TEST(Pins, DisconnectingTheInputClearsTheSizeAndDisconnectsTheOutput) {
    Pipeline p(Rgb24Type(321, 240));
    // The geometry passes through three states here: 1600 x 1600 after construction, 321 x 240
    // while connected, and 0 x 0 after the input is gone. Disconnecting does not bring the
    // constructed size back.
    EXPECT_EQ(p.effect.object->Geometry(), (krx::FrameGeometry{1600, 1600})) << "after construction";
    p.Connect();
    ASSERT_EQ(p.effect.object->Geometry(), (krx::FrameGeometry{321, 240}));

    ASSERT_EQ(p.graph.Disconnect(p.source.object->OutputPin()), S_OK);
    // The effect reacts to this call by breaking its output connection as well; the test never
    // disconnects the output or the sink itself.
    ASSERT_EQ(p.graph.Disconnect(p.EffectIn()), S_OK);
    EXPECT_EQ(p.effect.object->Geometry(), (krx::FrameGeometry{0, 0}));
    EXPECT_EQ(p.effect.object->InputFormatRecord().width, 0);
    EXPECT_EQ(p.effect.object->InputFormatRecord().height, 0);
    EXPECT_FALSE(p.effect.object->IsOutputConnected());
    // A non-null start value shows that ConnectedTo clears the pointer even when it reports no
    // connection.
    IPin* peer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(p.sink.object->InputPin()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED) << "the sink side went too";
    EXPECT_EQ(peer, nullptr);
}

TEST(Pins, JoiningAGraphHandsTheOutputPinTheGraphConfiguration) {
    Held<CTestEffect> effect = MakeEffect();
    CVideoEffectOutputPin* out = effect.object->OutputPin();

    CGraphWithoutConfig bare;
    // The failed join must leave no trace, so both the filter's graph pointer and the pin's
    // configuration are checked for null.
    EXPECT_EQ(effect.filter->JoinFilterGraph(&bare, L"effect"), E_NOINTERFACE);
    FILTER_INFO info{};
    ASSERT_EQ(effect.filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr) << "a graph without IGraphConfig is not joined";
    EXPECT_EQ(out->GraphConfig(), nullptr);

    TestGraph graph;
    ASSERT_EQ(graph.Add(effect.filter.Get(), L"effect"), S_OK);
    // QueryFilterInfo adds a reference to the graph when there is one, so it is released after the
    // comparison.
    ASSERT_EQ(effect.filter->QueryFilterInfo(&info), S_OK);
    EXPECT_TRUE(SameObject(info.pGraph, graph.Builder()));
    EXPECT_STREQ(info.achName, L"effect");
    if (info.pGraph) info.pGraph->Release();
    EXPECT_NE(out->GraphConfig(), nullptr);
    // Joining gives the pin the filter's stop event along with the graph configuration; leaving
    // the graph has to take both back.
    EXPECT_EQ(out->StopEvent(), effect.object->StopEvent());

    ASSERT_EQ(graph.Remove(effect.filter.Get()), S_OK);
    EXPECT_EQ(out->GraphConfig(), nullptr);
    EXPECT_EQ(out->StopEvent(), nullptr);
}

TEST(Pins, TheOutputPinPassesSeekingUpstream) {
    PushSourceSettings settings;
    settings.frameCount = 10;
    Pipeline p(Rgb24Type(4, 4), settings);
    // 3333330 units of 100 nanoseconds, a third of a second.
    const LONGLONG duration = 10 * 333333;  // ten frames of the format's frame time
    CVideoEffectOutputPin* out = p.effect.object->OutputPin();
    LONGLONG got = 0;
    // The pin's own GetDuration depends on a helper that the query for IMediaSeeking below brings
    // into being.
    EXPECT_EQ(out->GetDuration(&got), E_NOTIMPL) << "no pass-through before the first query";

    krx::ComPtr<IMediaSeeking> seeking = krx::ComPtr<IPin>(out).As<IMediaSeeking>(IID_IMediaSeeking);
    ASSERT_TRUE(seeking);
    EXPECT_EQ(seeking->GetDuration(&got), E_NOTIMPL) << "nothing upstream yet";

    p.Connect();
    // The interface obtained before the connection now works, so the upstream pin is looked up at
    // the time of the call and not when the helper is made.
    ASSERT_EQ(seeking->GetDuration(&got), S_OK);
    EXPECT_EQ(got, duration);
    GUID format{};
    ASSERT_EQ(seeking->GetTimeFormat(&format), S_OK);
    EXPECT_TRUE(format == TIME_FORMAT_MEDIA_TIME);

    // IMediaPosition in seconds, from a source that only offers IMediaSeeking.
    krx::ComPtr<IMediaPosition> position = krx::ComPtr<IPin>(out).As<IMediaPosition>(IID_IMediaPosition);
    ASSERT_TRUE(position);
    EXPECT_TRUE(SameObject(position.Get(), static_cast<IPin*>(out))) << "the pass-through answers for the pin";
    REFTIME seconds = 0;
    ASSERT_EQ(position->get_Duration(&seconds), S_OK);
    // IMediaPosition counts in seconds: 3333330 / 1e7 = 0.333333.
    EXPECT_DOUBLE_EQ(seconds, duration / 1e7);

    // The graph asks its renderer, which asks upstream through the effect.
    krx::ComPtr<IMediaSeeking> graphSeeking =
        krx::ComPtr<IGraphBuilder>(p.graph.Builder()).As<IMediaSeeking>(IID_IMediaSeeking);
    ASSERT_TRUE(graphSeeking);
    // Cleared so that the duration from the earlier call cannot satisfy the check.
    got = 0;
    ASSERT_EQ(graphSeeking->GetDuration(&got), S_OK);
    EXPECT_EQ(got, duration);
}

// A message handed to the effect's output pin travels through its input to the source. The values
// arrive unchanged, but the sender is replaced: the sink sends it and the source sees the effect.
TEST(Pins, QualityMessagesGoUpstreamFromTheEffect) {
    Pipeline p(Rgb24Type(4, 4));
    p.Connect();
    krx::ComPtr<IQualityControl> quality = krx::ComPtr<IPin>(p.EffectOut()).As<IQualityControl>(IID_IQualityControl);
    ASSERT_TRUE(quality);
    // The fields are type, proportion, lateness and time stamp; four distinct values would expose
    // a mix-up on the way.
    const Quality q{Famine, 800, -250000, 1234567};
    EXPECT_EQ(quality->Notify(p.sink.filter.Get(), q), S_OK);

    const std::vector<Quality> notices = p.source.object->QualityNotices();
    // Fatal on a mismatch, because the checks below index the first notice.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Type, Famine);
    EXPECT_EQ(notices[0].Proportion, 800);
    EXPECT_EQ(notices[0].Late, -250000);
    EXPECT_EQ(notices[0].TimeStamp, 1234567);
    EXPECT_TRUE(SameObject(p.source.object->QualitySenders()[0], p.effect.filter.Get())) << "sent by the effect";
}

// The pins are connected one at a time, so that each missing side is seen to refuse by itself
// before the calls succeed.
TEST(Pins, FlushesAndSegmentsPassDownstreamOnlyWhenBothPinsAreConnected) {
    Pipeline p(Rgb24Type(4, 4));
    IPin* in = p.EffectIn();
    EXPECT_EQ(in->BeginFlush(), VFW_E_NOT_CONNECTED) << "input unconnected";
    ASSERT_EQ(p.ConnectInput(), S_OK);
    EXPECT_EQ(in->BeginFlush(), VFW_E_NOT_CONNECTED) << "output unconnected";
    // The connections must be checked before the input is marked as flushing; otherwise a refused
    // BeginFlush would leave it in that state.
    EXPECT_FALSE(p.effect.object->InputPin()->IsFlushing()) << "a refused flush leaves the input as it was";
    EXPECT_EQ(in->EndFlush(), VFW_E_NOT_CONNECTED) << "output unconnected";
    ASSERT_EQ(p.ConnectOutput(), S_OK);

    EXPECT_EQ(in->BeginFlush(), S_OK);
    // The count is 1 because the two refused calls above never reached the sink.
    EXPECT_EQ(p.sink.object->BeginFlushCount(), 1);
    EXPECT_EQ(in->EndFlush(), S_OK);
    EXPECT_EQ(p.sink.object->EndFlushCount(), 1);

    EXPECT_EQ(in->NewSegment(1000, 9000, 2.0), S_OK);
    // The segment is read from the sink's pin, so the values have crossed the effect: start 1000,
    // stop 9000, rate 2.0.
    const CBasePin* sinkPin = p.sink.object->GetPin(0);
    EXPECT_EQ(sinkPin->SegmentStart(), 1000);
    EXPECT_EQ(sinkPin->SegmentStop(), 9000);
    EXPECT_EQ(sinkPin->SegmentRate(), 2.0);
}
