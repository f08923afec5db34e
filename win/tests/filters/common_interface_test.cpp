// The interfaces every filter answers beside its own dual interface: the
// interface map, the filter-name interface, IKRQCommon with its own dispatch,
// the graph state, the pin members and the property-page list.
#include <gtest/gtest.h>

#include <ocidl.h>

#include <string>

#include "win/tests/filters/module_fixture.h"
#include "win/tests/support/graph_support.h"

using namespace krxtest;
using krx::ComPtr;

namespace {

// EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be used
// in a function that returns one. A refused query is recorded as a failure and the caller still
// gets the pointer, then empty.
ComPtr<IKRQCommon> Common(IBaseFilter* filter) {
    ComPtr<IKRQCommon> common;
    EXPECT_EQ(filter->QueryInterface(IID_IKRQCommon, common.OutVoid()), S_OK);
    return common;
}

// Takes over the string: it copies by the stored length, then frees the BSTR, so the caller must
// not touch the argument afterwards. A null BSTR gives an empty string, and SysFreeString accepts
// null. Tests can therefore reuse one BSTR variable for several calls without leaking.
std::wstring Take(BSTR s) {
    std::wstring w = s ? std::wstring(s, SysStringLen(s)) : std::wstring();
    SysFreeString(s);
    return w;
}

// Late-bound call of an IKRQCommon member by name.
HRESULT InvokeCommon(IKRQCommon* common, const wchar_t* name, WORD flags, std::vector<VARIANT> args,
                     VARIANT* result) {
    // GetIDsOfNames takes non-const strings, hence the cast.
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    HRESULT hr = common->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    // An unknown name ends the call here with the lookup's own error, before anything is invoked.
    // A test that expects E_INVALIDARG or E_NOTIMPL thus also proves that the member's name
    // resolved.
    if (FAILED(hr)) return hr;
    // The parameters point into the args vector, which lives until this function returns. The
    // VARIANTs in it are plain bit copies: a BSTR inside still belongs to the caller, who clears
    // it once after the last call. IDispatch expects arguments last to first, which matters as
    // soon as a member with two arguments is called this way.
    DISPPARAMS params = {args.empty() ? nullptr : args.data(), nullptr, UINT(args.size()), 0};
    return InvokeMember(common, id, flags, &params, result);
}

// source -> filter -> sink in a graph of the platform; the filter's output is
// connected on request.
struct ConnectedFilter {
    // Leaves the graph half built on purpose: only the input is connected, so a test can look at
    // the filter before and after ConnectOutput. Failures are recorded but do not stop the
    // constructor, so the test goes on with whatever was built.
    explicit ConnectedFilter(IBaseFilter* f, LONG width = 64, LONG height = 48) : filter(f) {
        PushSourceSettings settings;
        // Two frames are enough here, as the tests using this graph check states and formats, not
        // pictures.
        settings.frameCount = 2;
        source = MakeSource(Rgb24Type(width, height), settings);
        sink = MakeSink();
        EXPECT_EQ(graph.Add(source.filter.Get(), L"source"), S_OK);
        EXPECT_EQ(graph.Add(filter, L"effect"), S_OK);
        EXPECT_EQ(graph.Add(sink.filter.Get(), L"sink"), S_OK);
        // FindPin looks pins up by identifier. "In" and "Out" are not the display names, which the
        // common interface reports as "XForm In" and "XForm Out".
        filter->FindPin(L"In", in.Out());
        filter->FindPin(L"Out", out.Out());
        EXPECT_EQ(graph.ConnectDirect(source.object->OutputPin(), in.Get()), S_OK);
    }
    // Returns the result instead of checking it, so that the test can stop with ASSERT when the
    // connection fails.
    HRESULT ConnectOutput() { return graph.ConnectDirect(out.Get(), sink.object->InputPin()); }

    // Borrowed, not counted: the caller's ComPtr must outlive this object. The tests declare it
    // first, so it is destroyed last.
    IBaseFilter* filter;
    Held<CPushSource> source;
    Held<CRecordingSink> sink;
    // Members are destroyed in reverse order, so the pins are released first, then the graph, and
    // only then the sink and source it was given. Keep the graph declared after both.
    TestGraph graph;
    ComPtr<IPin> in, out;
};

}  // namespace

// COM identity: whichever interface a client holds, asking it for IUnknown must give the same
// pointer. Each interface is therefore queried from the filter and then asked back for IUnknown.
TEST(CommonInterface, InterfaceMapSharesOneIdentity) {
    const IID* const ids[] = {&IID_IKRXFilterName, &IID_IDispatch,  &IID_IPersistStream,
                              &IID_IKRQCommon,     &IID_IKRQCommon1, &IID_ISpecifyPropertyPages,
                              &IID_IBaseFilter,    &IID_IMediaFilter, &IID_IPersist};
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ASSERT_TRUE(filter);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(filter->QueryInterface(IID_IUnknown, identity.OutVoid()), S_OK);
        for (const IID* iid : ids) {
            ComPtr<IUnknown> part;
            ASSERT_EQ(filter->QueryInterface(*iid, part.OutVoid()), S_OK);
            ComPtr<IUnknown> back;
            ASSERT_EQ(part->QueryInterface(IID_IUnknown, back.OutVoid()), S_OK);
            // Only the IUnknown answers are compared. The interface pointers themselves may
            // differ, since one object can hold several vtables.
            EXPECT_EQ(back.Get(), identity.Get());
        }
        // IKRQCommon1 is the first part of IKRQCommon: one pointer answers both.
        ComPtr<IUnknown> c, c1;
        // These results need no check: the loop above has already asserted that both IDs are
        // answered, so the equality below cannot come from two null pointers.
        filter->QueryInterface(IID_IKRQCommon, c.OutVoid());
        filter->QueryInterface(IID_IKRQCommon1, c1.OutVoid());
        EXPECT_EQ(c.Get(), c1.Get());
        // IDispatch is the dual interface's, not the common part's.
        ComPtr<IUnknown> dispatch, dual;
        filter->QueryInterface(IID_IDispatch, dispatch.OutVoid());
        filter->QueryInterface(*f.iid, dual.OutVoid());
        // IID_IDispatch was also asserted in the loop, so equality here shows that the dual
        // interface was answered too.
        EXPECT_EQ(dispatch.Get(), dual.Get());
        // IKRQCommon has dispatch members of its own, so the object offers more than one
        // IDispatch. A client that asks for IID_IDispatch must reach the effect's properties, not
        // the common members.
        EXPECT_NE(dispatch.Get(), c.Get());
    }
}

TEST(CommonInterface, FilterNameThroughBothInterfaces) {
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ComPtr<IKRXFilterName> named;
        ASSERT_EQ(filter->QueryInterface(IID_IKRXFilterName, named.OutVoid()), S_OK);
        BSTR name = nullptr;
        ASSERT_EQ(named->FilterName(&name), S_OK);
        EXPECT_EQ(Take(name), f.name);
        EXPECT_EQ(named->FilterName(nullptr), E_POINTER);
        ComPtr<IKRQCommon> common = Common(filter.Get());
        // The variable can be filled again because Take has already freed the first string.
        ASSERT_EQ(common->get_FilterName(&name), S_OK);
        EXPECT_EQ(Take(name), f.name);
        EXPECT_EQ(common->get_FilterName(nullptr), E_POINTER);
    }
}

// The order is part of what is checked: index 0 is the filter's property page, index 1 its about
// page.
TEST(CommonInterface, GetPagesListsPropertyPageThenAbout) {
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ComPtr<ISpecifyPropertyPages> pages;
        ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, pages.OutVoid()), S_OK);
        CAUUID ids = {};
        ASSERT_EQ(pages->GetPages(&ids), S_OK);
        // Must be fatal, since the two lines below index the array.
        ASSERT_EQ(ids.cElems, 2u);
        EXPECT_TRUE(IsEqualGUID(ids.pElems[0], *f.page));
        EXPECT_TRUE(IsEqualGUID(ids.pElems[1], *f.about));
        // The array was allocated for the caller, who frees it with the COM task allocator. The
        // GUIDs lie inside it, so they are compared first.
        CoTaskMemFree(ids.pElems);
        EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
    }
}

// Checks that the common interface dispatches through its own type information. A shared
// implementation that used the dual interface's description would fail at the GUID, at the dispids
// and at the names.
TEST(CommonInterface, DispatchUsesTheCommonTypeInfo) {
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ComPtr<IKRQCommon> common = Common(filter.Get());
        UINT count = 0;
        EXPECT_EQ(common->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(common->GetTypeInfoCount(nullptr), E_POINTER);
        ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
        // With a count of one, 0 is the only valid index.
        EXPECT_EQ(common->GetTypeInfo(1, 0, &info), TYPE_E_ELEMENTNOTFOUND);
        EXPECT_EQ(common->GetTypeInfo(0, 0, nullptr), E_POINTER);
        ASSERT_EQ(common->GetTypeInfo(0, 0, &info), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_TRUE(IsEqualIID(attr->guid, IID_IKRQCommon));
        // The attribute block belongs to the type info, so it is given back before the type info
        // is released.
        info->ReleaseTypeAttr(attr);
        info->Release();
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        // The second argument of Invoke is reserved and must be IID_NULL. Even the interface's own
        // ID is refused.
        EXPECT_EQ(common->Invoke(9, IID_IKRQCommon, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
                  DISP_E_UNKNOWNINTERFACE);
        // Dispid 9 is InputPinsCount, dispid 1 FilterName: positions, not the dual's.
        ASSERT_EQ(common->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
        EXPECT_EQ(result.vt, VT_I4);
        EXPECT_EQ(result.lVal, 1);
        // The VARIANT can be reused without clearing, because the integer it holds owns nothing.
        ASSERT_EQ(common->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
        // The type is asserted before the union is read: Take would otherwise treat an integer as
        // a string pointer and free it.
        ASSERT_EQ(result.vt, VT_BSTR);
        EXPECT_EQ(Take(result.bstrVal), f.name);
        // Each part knows only its own interface's names.
        DISPID id = 0;
        LPOLESTR enabled[] = {const_cast<LPOLESTR>(L"Enabled")};
        LPOLESTR filterName[] = {const_cast<LPOLESTR>(L"FilterName")};
        EXPECT_EQ(common->GetIDsOfNames(IID_NULL, enabled, 1, 0, &id), DISP_E_UNKNOWNNAME);
        ComPtr<IDispatch> dual;
        ASSERT_EQ(filter->QueryInterface(IID_IDispatch, dual.OutVoid()), S_OK);
        EXPECT_EQ(dual->GetIDsOfNames(IID_NULL, filterName, 1, 0, &id), DISP_E_UNKNOWNNAME);
    }
}

// Runs the four settings methods in the order they depend on: the commit writes the registry key
// that is then looked for, and the export writes the file that the import reads.
TEST(CommonInterface, SettingsMethodsByName) {
    wchar_t dir[MAX_PATH];
    // GetTempPathW ends the path with a backslash, so the file name can be appended directly.
    GetTempPathW(MAX_PATH, dir);
    const std::wstring ini = std::wstring(dir) + L"krx_common_by_name.ini";
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        // Both stores are emptied for each filter. Otherwise a key or a file left by the previous
        // filter could pass for this one's output, as the file name is shared by all of them.
        DeleteAllStoredSettings();
        DeleteFileW(ini.c_str());
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ComPtr<IKRQCommon> common = Common(filter.Get());
        VARIANT result;
        EXPECT_EQ(InvokeCommon(common.Get(), L"CommitSettings", DISPATCH_METHOD, {}, &result), S_OK);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (std::string(kSettingsKey) + "\\" + f.settingsKey).c_str(), 0,
                                KEY_READ, &key),
                  ERROR_SUCCESS);
        // Not closed when the open failed, because key is then still null.
        if (key) RegCloseKey(key);
        EXPECT_EQ(InvokeCommon(common.Get(), L"LoadSettings", DISPATCH_METHOD, {}, &result), S_OK);
        VARIANT file;
        VariantInit(&file);
        file.vt = VT_BSTR;
        file.bstrVal = SysAllocString(ini.c_str());
        // The list copies the VARIANT but not its string, so export and import use the same BSTR
        // and the single VariantClear below frees it.
        EXPECT_EQ(InvokeCommon(common.Get(), L"ExportSettings", DISPATCH_METHOD, {file}, &result), S_OK);
        EXPECT_NE(GetFileAttributesW(ini.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(InvokeCommon(common.Get(), L"ImportSettings", DISPATCH_METHOD, {file}, &result), S_OK);
        VariantClear(&file);
    }
    DeleteFileW(ini.c_str());
}

TEST(CommonInterface, LateBoundMembersByName) {
    // Unconnected filters outside a graph; arguments are the pin index.
    struct Case {
        const wchar_t* member;
        // The marker means that -1 itself cannot be tested as an index; the row with -5 covers
        // negative ones.
        long index;  // -1: no argument
        HRESULT result;
        VARTYPE type;
        long value;                 // for VT_I4 and VT_BOOL
        const wchar_t* text;        // for VT_BSTR
    };
    // The rows run in order on one filter, and the order matters: reading a pin name makes the
    // filter create its pins, so the name rows must stay above the IsQuellin rows, which would
    // otherwise answer S_FALSE. Sizes need no pins: InWidth at index 0 succeeds with -1, while
    // index 1 is refused.
    const Case cases[] = {
        {L"FilterState", -1, S_OK, VT_I4, 0, nullptr},
        {L"InputPinsCount", -1, S_OK, VT_I4, 1, nullptr},
        {L"OutputPinsCount", -1, S_OK, VT_I4, 1, nullptr},
        {L"InputPinStreamType", 0, S_OK, VT_I4, 1, nullptr},
        {L"OutputPinStreamType", 0, S_OK, VT_I4, 1, nullptr},
        {L"InWidth", 0, S_OK, VT_I4, -1, nullptr},
        {L"InHeight", 0, S_OK, VT_I4, -1, nullptr},
        {L"OutWidth", 0, S_OK, VT_I4, -1, nullptr},
        {L"OutHeight", 0, S_OK, VT_I4, -1, nullptr},
        {L"InBits", 0, S_OK, VT_I4, -1, nullptr},
        {L"OutBits", 0, S_OK, VT_I4, -1, nullptr},
        {L"InWidth", 1, E_INVALIDARG, VT_EMPTY, 0, nullptr},
        {L"OutBits", -5, E_INVALIDARG, VT_EMPTY, 0, nullptr},
        {L"InputPinName", 0, S_OK, VT_BSTR, 0, L"XForm In"},
        {L"OutputPinName", 0, S_OK, VT_BSTR, 0, L"XForm Out"},
        {L"InputPinName", 1, E_INVALIDARG, VT_EMPTY, 0, nullptr},
        {L"IsQuellinInputPinConnected", 0, S_OK, VT_BOOL, VARIANT_FALSE, nullptr},  // pins exist by now
        {L"IsQuellinOutputPinConnected", 0, S_OK, VT_BOOL, VARIANT_FALSE, nullptr},
        {L"IsQuellinOutputPinConnected", 2, E_INVALIDARG, VT_EMPTY, 0, nullptr},
        {L"InChannels", 0, E_NOTIMPL, VT_EMPTY, 0, nullptr},
        {L"OutChannels", 0, E_NOTIMPL, VT_EMPTY, 0, nullptr},
        {L"InBitsPerSample", 0, E_NOTIMPL, VT_EMPTY, 0, nullptr},
        {L"OutBitsPerSample", 0, E_NOTIMPL, VT_EMPTY, 0, nullptr},
        {L"InSamplesPerSec", 0, E_NOTIMPL, VT_EMPTY, 0, nullptr},
        {L"OutSamplesPerSec", 0, E_NOTIMPL, VT_EMPTY, 0, nullptr},
        {L"InputAspectRatioX", 0, E_NOTIMPL, VT_EMPTY, 0, nullptr},
        {L"InputAspectRatioY", 0, E_NOTIMPL, VT_EMPTY, 0, nullptr},
        {L"InputPinStreamSubType", 0, E_NOTIMPL, VT_EMPTY, 0, nullptr},
    };
    for (const FilterInfo& f : AllFilters()) {
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ComPtr<IKRQCommon> common = Common(filter.Get());
        for (const Case& c : cases) {
            // The narrowing copies character by character, which works because member names are
            // ASCII.
            SCOPED_TRACE(std::string(f.effect) + " " + std::string(c.member, c.member + wcslen(c.member)) + "(" +
                         std::to_string(c.index) + ")");
            std::vector<VARIANT> args;
            if (c.index != -1) args.push_back(LongValue(c.index));
            VARIANT result;
            // A mismatch ends the whole test, so the remaining rows and filters are not tried.
            ASSERT_EQ(InvokeCommon(common.Get(), c.member, DISPATCH_PROPERTYGET, args, &result), c.result);
            // A refused call has no value to compare; type, value and text of such rows are not
            // read.
            if (c.result != S_OK) continue;
            // Selects the union member that may be read below, so it has to be fatal.
            ASSERT_EQ(result.vt, c.type);
            if (c.type == VT_I4) {
                EXPECT_EQ(result.lVal, c.value);
            } else if (c.type == VT_BOOL) {
                EXPECT_EQ(result.boolVal, c.value);
            } else {
                EXPECT_EQ(Take(result.bstrVal), c.text);
            }
        }
    }
}

// One filter stands for all here. The test depends on its order: it starts with a filter whose
// pins do not exist yet and creates them only near the end.
TEST(CommonInterface, NullOutPointersAndMissingPins) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXGhost);
    ComPtr<IKRQCommon> common = Common(filter.Get());
    EXPECT_EQ(common->get_FilterState(nullptr), E_POINTER);
    EXPECT_EQ(common->get_InputPinsCount(nullptr), E_POINTER);
    EXPECT_EQ(common->get_InWidth(0, nullptr), E_POINTER);
    // The null check has to come before the pins are asked for, or the S_FALSE checks below would
    // find pins already there.
    EXPECT_EQ(common->get_OutputPinName(0, nullptr), E_POINTER);
    EXPECT_EQ(common->get_IsQuellinInputPinConnected(0, nullptr), E_POINTER);
    // No pin has been asked for yet: the connection members leave the value alone.
    VARIANT_BOOL connected = 7;
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so any write to the variable would show.
    // S_FALSE counts as success for SUCCEEDED, so a caller must compare with S_OK before using the
    // value.
    EXPECT_EQ(common->get_IsQuellinInputPinConnected(0, &connected), S_FALSE);
    EXPECT_EQ(connected, 7);
    EXPECT_EQ(common->get_IsQuellinOutputPinConnected(0, &connected), S_FALSE);
    EXPECT_EQ(connected, 7);
    long width = 0;
    // Unlike the connection members, a size member does write without pins: 0 becomes -1 and the
    // call returns S_OK.
    EXPECT_EQ(common->get_InWidth(0, &width), S_OK);
    EXPECT_EQ(width, -1);
    // A name asks for the pins; then they answer.
    BSTR name = nullptr;
    ASSERT_EQ(common->get_InputPinName(0, &name), S_OK);
    EXPECT_EQ(Take(name), L"XForm In");
    EXPECT_EQ(common->get_IsQuellinInputPinConnected(0, &connected), S_OK);
    EXPECT_EQ(connected, VARIANT_FALSE);
}

TEST(CommonInterface, FilterStateFollowsTheGraph) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXBright);
    ComPtr<IKRQCommon> common = Common(filter.Get());
    // No filter state has this value, so a getter that succeeds without writing is noticed.
    long state = -7;
    EXPECT_EQ(common->get_FilterState(&state), S_OK);
    EXPECT_EQ(state, 0);  // in no graph

    // Declared after the filter and the common pointer, so the graph is taken down while both
    // still hold the filter.
    ConnectedFilter run(filter.Get());
    ASSERT_EQ(run.ConnectOutput(), S_OK);

    // Each step names a graph method and the FILTER_STATE expected after it: 0 stopped, 1 paused,
    // 2 running. The first Stop acts on a graph that has not run, and the last shows the way back
    // from running.
    const struct {
        HRESULT (TestGraph::*change)();
        long expected;
    } steps[] = {{&TestGraph::Stop, 0}, {&TestGraph::Pause, 1}, {&TestGraph::Run, 2}, {&TestGraph::Stop, 0}};
    for (const auto& step : steps) {
        // Any success code will do, since a graph may answer S_FALSE while a state change is still
        // completing.
        ASSERT_TRUE(SUCCEEDED((run.graph.*step.change)()));
        state = -7;
        EXPECT_EQ(common->get_FilterState(&state), S_OK);
        EXPECT_EQ(state, step.expected);
    }
}

TEST(CommonInterface, PinMembersAfterConnection) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXWave);
    ComPtr<IKRQCommon> common = Common(filter.Get());
    // Width and height differ, so getters that swapped them would fail. They also differ from the
    // default 64 by 48.
    ConnectedFilter run(filter.Get(), 80, 60);

    using Getter = HRESULT (STDMETHODCALLTYPE IKRQCommon::*)(long, long*);
    // Each getter is called twice, before and after the output is connected. OutWidth goes from -1
    // to 80, while InWidth is 80 both times: the output side reports nothing from the input's
    // format until it has a connection of its own.
    const struct {
        const char* member;
        Getter get;
        long inputOnly;  // with only the input connected
        long both;       // with the output connected too
    } sizes[] = {
        {"InWidth", &IKRQCommon::get_InWidth, 80, 80},     {"InHeight", &IKRQCommon::get_InHeight, 60, 60},
        {"InBits", &IKRQCommon::get_InBits, 24, 24},       {"OutWidth", &IKRQCommon::get_OutWidth, -1, 80},
        {"OutHeight", &IKRQCommon::get_OutHeight, -1, 60}, {"OutBits", &IKRQCommon::get_OutBits, -1, 24},
    };
    VARIANT_BOOL connected = 0;
    EXPECT_EQ(common->get_IsQuellinInputPinConnected(0, &connected), S_OK);
    EXPECT_EQ(connected, VARIANT_TRUE);
    EXPECT_EQ(common->get_IsQuellinOutputPinConnected(0, &connected), S_OK);
    EXPECT_EQ(connected, VARIANT_FALSE);
    for (const auto& s : sizes) {
        // 0 is expected in no row, so an untouched variable fails the comparison.
        long v = 0;
        EXPECT_EQ((common.Get()->*s.get)(0, &v), S_OK) << s.member;
        EXPECT_EQ(v, s.inputOnly) << s.member;
    }
    ASSERT_EQ(run.ConnectOutput(), S_OK);
    EXPECT_EQ(common->get_IsQuellinOutputPinConnected(0, &connected), S_OK);
    EXPECT_EQ(connected, VARIANT_TRUE);
    for (const auto& s : sizes) {
        long v = 0;
        EXPECT_EQ((common.Get()->*s.get)(0, &v), S_OK) << s.member;
        EXPECT_EQ(v, s.both) << s.member;
    }
    // The filter has two pins; the common interface counts per direction.
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(filter->EnumPins(pins.Out()), S_OK);
    // Room for one pin more than expected: with only two slots a third pin would go unnoticed.
    IPin* got[3] = {};
    ULONG n = 0;
    pins->Next(3, got, &n);
    // Each pin returned carries a reference. Only the first n entries were filled.
    for (ULONG i = 0; i < n; ++i) got[i]->Release();
    EXPECT_EQ(n, 2u);
    long count = 0;
    EXPECT_EQ(common->get_InputPinsCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(common->get_OutputPinsCount(&count), S_OK);
    EXPECT_EQ(count, 1);
}
