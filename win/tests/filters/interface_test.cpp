// What the COM layer adds to the kernels: the class objects, the dual interfaces
// through their type library, and the setter rules as callers see them.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "win/tests/filters/module_fixture.h"

using namespace krxtest;
using krx::ComPtr;

namespace {

// Every dual interface starts with the Enabled property (dispid 1): its getter
// is the first slot after IDispatch's seven.
HRESULT GetEnabledThroughVtable(IDispatch* dual, VARIANT_BOOL* value) {
    using Getter = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, VARIANT_BOOL*);
    // A COM pointer leads to its vtable, so index 7 is the eighth entry, after slots 0 to 6. The
    // pointer must come from a query for the filter's own interface: the same slot in another
    // interface's table holds a different method.
    return (*reinterpret_cast<Getter**>(dual))[7](dual, value);
}

}  // namespace

TEST(Module, ServesEveryFilterAndRefusesOtherClasses) {
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ASSERT_TRUE(filter);
        CLSID clsid = {};
        // Asks the object itself for its class, so a factory that built the wrong filter for a
        // class ID is caught.
        ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, *f.clsid));
        ComPtr<IUnknown> dual;
        EXPECT_EQ(filter->QueryInterface(*f.iid, dual.OutVoid()), S_OK);
    }
    // IID_IBaseFilter is used here as a class ID that no filter of the module has. The refusal
    // must come from the class lookup, since the requested interface, IClassFactory, is a normal
    // one.
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(ModuleGetClassObject(IID_IBaseFilter, IID_IClassFactory, factory.OutVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
}

TEST(Module, CanUnloadOnlyWithoutLiveObjects) {
    {
        ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXBright);
        ASSERT_TRUE(filter);
        // S_FALSE is a success code, so the answer has to be compared exactly; SUCCEEDED would not
        // tell "in use" from "may unload".
        EXPECT_EQ(ModuleCanUnloadNow(), S_FALSE);
    }
    // The block above has released the filter by now. The answer covers the whole module, so an
    // object still held by an earlier test in this process would show up here too.
    EXPECT_EQ(ModuleCanUnloadNow(), S_OK);
}

// The numbers are written out instead of being taken from the kernels' tables, so a changed
// default fails here until it is changed in both places.
TEST(DualInterface, NewFiltersStartFromTheAbsentValuesOfTheirSettings) {
    // The absent values of the settings tables, read back through late binding;
    // on/off settings read VARIANT_TRUE (-1) for 1.
    constexpr long T = VARIANT_TRUE, F = VARIANT_FALSE;
    struct Expected {
        const char* effect;
        std::vector<std::pair<const wchar_t*, long>> values;
    };
    const Expected all[] = {
        {"Bright", {{L"Enabled", T}, {L"FirstFrameIsReference", T}, {L"Threshold", 50}, {L"Brightness", 100}}},
        {"Fire",
         {{L"Enabled", T}, {L"Fire", T}, {L"ShowBackground", F}, {L"FirstFrameIsReference", T},
          {L"NoReferenceFrame", F}, {L"Decay", 15}, {L"ColorsOffset", 660}, {L"GradientLevel", 50},
          {L"Threshold", 50}, {L"DIRECTION", 1}}},
        {"Ghost", {{L"Enabled", T}, {L"FirstFrameIsReference", T}, {L"Threshold", 50}}},
        {"Predator",
         {{L"Enabled", T}, {L"FirstFrameIsReference", T}, {L"Threshold", 50}, {L"HorizontalPixels", 10},
          {L"VerticalPixels", 10}, {L"HorizontalDirection", 0}, {L"VerticalDirection", 0}}},
        {"Hologram",
         {{L"Enabled", T}, {L"LineNoise", T}, {L"FirstFrameIsReference", T}, {L"NoReferenceFrame", F}, {L"Hue", 0},
          {L"Noise", 10}, {L"Threshold", 50}}},
        {"MotionBlur", {{L"Enabled", T}, {L"Hue", 0}, {L"Threshold", 50}, {L"Interval", 2}}},
        {"MotionEmboss",
         {{L"Enabled", T}, {L"FirstFrameIsReference", T}, {L"Embossp", F}, {L"NoReferenceFrame", F},
          {L"LightAngle", 180}, {L"Elevation", 90}, {L"Depth", 10}, {L"Threshold", 50}}},
        {"MotionMosaic",
         {{L"Enabled", T}, {L"FirstFrameIsReference", T}, {L"NoReferenceFrame", F}, {L"SquareSize", 8},
          {L"Threshold", 50}}},
        {"MotionScan",
         {{L"Enabled", T}, {L"EffectAreaEnabled", F}, {L"ShowScanLine", T}, {L"Left", 0}, {L"Top", 0}, {L"Right", 1},
          {L"Bottom", 1}, {L"LineIncrement", 1}}},
        {"Particles", {{L"Enabled", T}, {L"Distortion", 4}}},
        {"Streak", {{L"Enabled", T}, {L"HeavyMode", F}}},
        {"Lightning", {{L"Enabled", T}, {L"FirstFrameIsReference", T}, {L"NoReferenceFrame", F}, {L"Threshold", 50}}},
        {"Wave", {{L"Enabled", T}, {L"Threshold", 70}, {L"WaveSpeed", 2}}},
    };
    // A filter added to the module without a row here fails at once. Only the counts are compared;
    // the names are used in the lookup below.
    ASSERT_EQ(sizeof(all) / sizeof(all[0]), AllFilters().size());
    for (const Expected& e : all) {
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*Filter(e.effect).clsid);
        ASSERT_TRUE(filter) << e.effect;
        for (const auto& [property, value] : e.values) {
            SCOPED_TRACE(std::string(e.effect) + "." + std::string(property, property + std::wcslen(property)));
            // On/off properties are compared as numbers too, so an enabled one must read -1 and
            // not 1.
            EXPECT_EQ(GetLongProperty(filter.Get(), property), value);
        }
    }
}

// Puts a value, checks the result code, then reads the property back. Two kinds of rule show up:
// clamping succeeds and stores the nearest limit, so Threshold 101 becomes 100, while refusing
// returns E_INVALIDARG and keeps the old value, so Brightness 1001 leaves 100.
TEST(DualInterface, SetterRulesThroughLateBinding) {
    const VARIANT_BOOL kTrue = VARIANT_TRUE, kFalse = VARIANT_FALSE;
    struct Step {
        const char* effect;
        const wchar_t* property;
        VARIANT value;
        HRESULT result;
        long readBack;  // after the call (unchanged value when refused)
    };
    // Steps of one filter run in order on one instance.
    const Step steps[] = {
        {"Bright", L"Threshold", LongValue(0), S_OK, 1},          // clamped up
        {"Bright", L"Threshold", LongValue(101), S_OK, 100},      // clamped down
        {"Bright", L"Brightness", LongValue(1001), E_INVALIDARG, 100},  // refused, old value kept
        {"Bright", L"Brightness", LongValue(-1000), S_OK, -1000},
        {"Bright", L"Enabled", BoolValue(5), S_OK, kTrue},       // any non-zero is on
        {"Fire", L"Burn", BoolValue(kTrue), S_OK, kTrue},
        {"Fire", L"Fire", BoolValue(1), S_OK, kFalse},           // only 0 and VARIANT_TRUE count
        {"Fire", L"Burn", BoolValue(1), S_OK, kTrue},
        {"Fire", L"Fire", BoolValue(kTrue), S_OK, kTrue},
        {"Fire", L"DIRECTION", LongValue(0), S_OK, 256},         // no direction bit: glow
        {"Fire", L"DIRECTION", LongValue(3), S_OK, 3},
        {"Fire", L"DIRECTION", LongValue(512), S_OK, 256},
        {"Fire", L"GradientLevel", LongValue(0), S_OK, 1},
        {"Fire", L"ColorsOffset", LongValue(5000), S_OK, 1000},
        {"Fire", L"Decay", LongValue(0), S_OK, 1},
        {"Ghost", L"Threshold", LongValue(500), S_OK, 100},
        {"Predator", L"HorizontalPixels", LongValue(-1), E_INVALIDARG, 10},
        {"Predator", L"HorizontalPixels", LongValue(640), S_OK, 640},  // unconnected: up to 640
        {"Predator", L"HorizontalPixels", LongValue(641), E_INVALIDARG, 640},
        {"Predator", L"VerticalPixels", LongValue(481), E_INVALIDARG, 10},
        {"Predator", L"VerticalDirection", LongValue(2), E_INVALIDARG, 0},
        {"Predator", L"HorizontalDirection", LongValue(1), S_OK, 1},
        {"Hologram", L"Hue", LongValue(-5), S_OK, 0},
        {"Hologram", L"Hue", LongValue(400), S_OK, 360},
        {"Hologram", L"Noise", LongValue(0), S_OK, 1},
        {"MotionBlur", L"Interval", LongValue(0), S_OK, 1},
        {"MotionBlur", L"Interval", LongValue(500), S_OK, 500},  // no upper bound
        {"MotionBlur", L"Hue", LongValue(400), S_OK, 360},
        {"MotionEmboss", L"Depth", LongValue(0), S_OK, 1},
        {"MotionEmboss", L"LightAngle", LongValue(-5), S_OK, 0},
        {"MotionEmboss", L"Elevation", LongValue(200), S_OK, 180},
        {"MotionMosaic", L"SquareSize", LongValue(0), S_OK, 1},
        {"MotionMosaic", L"SquareSize", LongValue(100), S_OK, 64},
        {"MotionScan", L"LineIncrement", LongValue(5000), S_OK, 1599},  // 1600 rows before a connection
        {"MotionScan", L"Right", LongValue(100), S_OK, 100},
        {"MotionScan", L"Left", LongValue(10), S_OK, 10},
        {"MotionScan", L"Right", LongValue(5), S_OK, 5},
        {"Particles", L"Distortion", LongValue(0), S_OK, 1},
        {"Particles", L"Distortion", LongValue(9), S_OK, 6},
        {"Streak", L"HeavyMode", BoolValue(7), S_OK, kTrue},
        {"Lightning", L"Threshold", LongValue(0), S_OK, 1},
        {"Lightning", L"NoReferenceFrame", BoolValue(kTrue), S_OK, kTrue},
        {"Wave", L"WaveSpeed", LongValue(0), S_OK, 1},
        {"Wave", L"WaveSpeed", LongValue(20), S_OK, 10},
        {"Wave", L"Threshold", LongValue(0), S_OK, 1},
    };
    ComPtr<IBaseFilter> filter;
    const char* current = "";
    // Later rows build on earlier ones. Fire starts on; putting VARIANT_TRUE into Burn switches it
    // off, which the next row shows: the 1 put into Fire is ignored and Fire reads off. The 1 put
    // into Burn is ignored as well, so Burn stays on. Moving these rows changes what they expect.
    for (const Step& s : steps) {
        // Compares the text, since equal literals need not share an address. A new filter is made
        // whenever the name changes, so the rows of one effect must stay together; a second group
        // further down would start from fresh values.
        if (strcmp(current, s.effect) != 0) {
            current = s.effect;
            filter = CreateModuleFilter(*Filter(s.effect).clsid);
            ASSERT_TRUE(filter) << s.effect;
        }
        SCOPED_TRACE(std::string(s.effect) + " " + std::string(s.property, s.property + wcslen(s.property)));
        EXPECT_EQ(PutProperty(filter.Get(), s.property, s.value), s.result);
        // Read after refused calls too, which is what shows that a refusal leaves the setting
        // alone.
        EXPECT_EQ(GetLongProperty(filter.Get(), s.property), s.readBack);
    }
}

// The left edge has to stay below the right one. With Left at 10, putting 5 into Right would cross
// it, so the setter keeps the 5 and moves Left to 4, one less than the new Right.
TEST(DualInterface, MotionScanEdgeSetterMovesTheOppositeEdge) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXMotionScan);
    ASSERT_TRUE(filter);
    // Right is raised first because it starts at 1: putting 10 into Left before that would already
    // bring the edge rule into play.
    ASSERT_EQ(PutProperty(filter.Get(), L"Right", LongValue(100)), S_OK);
    ASSERT_EQ(PutProperty(filter.Get(), L"Left", LongValue(10)), S_OK);
    ASSERT_EQ(PutProperty(filter.Get(), L"Right", LongValue(5)), S_OK);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Left"), 4);
    EXPECT_EQ(GetLongProperty(filter.Get(), L"Right"), 5);
}

// Checks the dispatch members of the dual interface, then reads the same property once through
// Invoke and once through the vtable, so that both routes are known to reach one setting.
TEST(DualInterface, DispatchPlumbing) {
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ASSERT_TRUE(filter);
        ComPtr<IDispatch> dispatch;
        ASSERT_EQ(filter->QueryInterface(IID_IDispatch, dispatch.OutVoid()), S_OK);
        UINT count = 0;
        EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(dispatch->GetTypeInfoCount(nullptr), E_POINTER);
        ITypeInfo* info = nullptr;
        EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), TYPE_E_ELEMENTNOTFOUND);
        EXPECT_EQ(dispatch->GetTypeInfo(0, 0, nullptr), E_POINTER);
        ASSERT_EQ(dispatch->GetTypeInfo(0, 0, &info), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        // Shows that the description is the effect's own and not the one IKRQCommon gives for its
        // members.
        EXPECT_TRUE(IsEqualIID(attr->guid, *f.iid));  // the filter's own interface
        info->ReleaseTypeAttr(attr);
        info->Release();
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        // The reserved interface argument must be IID_NULL; anything else is refused before the
        // dispid matters.
        EXPECT_EQ(dispatch->Invoke(1, IID_IBaseFilter, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
                  DISP_E_UNKNOWNINTERFACE);
        // Dispid 1 is Enabled on every filter; the vtable checks its out-pointer.
        EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
        EXPECT_EQ(result.vt, VT_BOOL);
        EXPECT_EQ(result.boolVal, VARIANT_TRUE);
        ComPtr<IDispatch> dual;
        // Queried by the filter's own interface ID, because the helper relies on the layout of
        // exactly that vtable.
        ASSERT_EQ(filter->QueryInterface(*f.iid, dual.OutVoid()), S_OK);
        EXPECT_EQ(GetEnabledThroughVtable(dual.Get(), nullptr), E_POINTER);
        // Starts at the opposite of the expected value, so a getter that succeeds without writing
        // fails the comparison.
        VARIANT_BOOL enabled = VARIANT_FALSE;
        EXPECT_EQ(GetEnabledThroughVtable(dual.Get(), &enabled), S_OK);
        EXPECT_EQ(enabled, VARIANT_TRUE);
    }
}

// Calls go straight to the vtable, because Invoke supplies storage for the result itself and a
// null pointer would never reach the getter. Taking the slots from the type library means that new
// properties are covered without a change here.
TEST(DualInterface, EveryGetterRefusesANullOutPointer) {
    // The type library lists each property getter with its vtable slot; every one
    // takes a single out-pointer.
    using Getter = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, void*);
    for (const FilterInfo& f : AllFilters()) {
        SCOPED_TRACE(f.effect);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ComPtr<IDispatch> dual;
        ASSERT_EQ(filter->QueryInterface(*f.iid, dual.OutVoid()), S_OK);
        ITypeInfo* info = nullptr;
        ASSERT_EQ(dual->GetTypeInfo(0, 0, &info), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        int getters = 0;
        for (UINT i = 0; i < attr->cFuncs; ++i) {
            FUNCDESC* fd = nullptr;
            ASSERT_EQ(info->GetFuncDesc(i, &fd), S_OK);
            if (fd->invkind == INVOKE_PROPERTYGET) {
                // oVft is an offset in bytes, so dividing by the pointer size gives the slot: 28 /
                // 4 in a 32-bit process and 56 / 8 in a 64-bit one both give 7. The cast to short
                // keeps the division signed, like oVft itself.
                Getter get = (*reinterpret_cast<Getter**>(dual.Get()))[fd->oVft / short(sizeof(void*))];
                EXPECT_EQ(get(dual.Get(), nullptr), E_POINTER) << "dispid " << fd->memid;
                // Counted so that a type library listing no getters fails below instead of passing
                // with nothing checked.
                ++getters;
            }
            // Each description belongs to the type info and is given back before the next is
            // fetched. Its fields, memid among them, must not be read after this.
            info->ReleaseFuncDesc(fd);
        }
        EXPECT_GT(getters, 0);
        // Given back while the type info still exists, since that is what frees it.
        info->ReleaseTypeAttr(attr);
        info->Release();
    }
}

TEST(DualInterface, NoReferenceFrameGetterProbesItsOutPointer) {
    // A committed but read-only page gives an address that is not null and can be read, yet not
    // written. A getter that only compared with null would go on to write there and crash.
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
    ASSERT_NE(page, nullptr);
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXFire);
    ComPtr<IKRXFire> fire;
    ASSERT_EQ(filter->QueryInterface(IID_IKRXFire, fire.OutVoid()), S_OK);
    EXPECT_EQ(fire->get_NoReferenceFrame(static_cast<VARIANT_BOOL*>(page)), E_POINTER);
    // Starts as VARIANT_TRUE, so the expected VARIANT_FALSE proves that a writable pointer is
    // really written.
    VARIANT_BOOL value = VARIANT_TRUE;
    EXPECT_EQ(fire->get_NoReferenceFrame(&value), S_OK);
    EXPECT_EQ(value, VARIANT_FALSE);
    // MEM_RELEASE requires a size of 0 and frees the whole reservation.
    VirtualFree(page, 0, MEM_RELEASE);
}

// Fixes the number itself. Tests that look the property up by name would still pass after a
// renumbering, but clients that stored the dispid would not.
TEST(DualInterface, BrightnessIsDispatchId5) {
    ComPtr<IBaseFilter> filter = CreateModuleFilter(CLSID_KRXBright);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(filter->QueryInterface(IID_IDispatch, dispatch.OutVoid()), S_OK);
    VARIANT value = LongValue(-300);
    // A property put must pass its new value as a named argument with this special ID, hence one
    // argument and one named argument below.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &put, 1, 1};
    EXPECT_EQ(dispatch->Invoke(5, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
    ComPtr<IKRXBright> bright;
    ASSERT_EQ(filter->QueryInterface(IID_IKRXBright, bright.OutVoid()), S_OK);
    long b = 0;
    // Written through Invoke and read through the vtable, so the value must have reached the
    // setting that both share.
    EXPECT_EQ(bright->get_Brightness(&b), S_OK);
    EXPECT_EQ(b, -300);
    EXPECT_EQ(bright->get_Brightness(nullptr), E_POINTER);
}

// Checks which result wins while nothing is connected: a null buffer is reported first, then the
// missing input, and only the request for the next frame succeeds. The method is found by name and
// called through its slot, so one loop serves interfaces that place it differently.
TEST(DualInterface, SetReferenceFrameResultsBeforeStreaming) {
    for (const FilterInfo& f : AllFilters()) {
        if (!f.hasReference) continue;
        SCOPED_TRACE(f.effect);
        ComPtr<IBaseFilter> filter = CreateModuleFilter(*f.clsid);
        ComPtr<IDispatch> dispatch;
        ASSERT_EQ(filter->QueryInterface(IID_IDispatch, dispatch.OutVoid()), S_OK);
        DISPID id = 0;
        LPOLESTR name = const_cast<LPOLESTR>(L"SetReferenceFrame");
        ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        // Through the vtable: every reference filter's SetReferenceFrame has the
        // same signature, at the slot its interface gives it.
        using Call = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, unsigned char*, long, REFERENCE_FRAME);
        ComPtr<IDispatch> dual;
        ASSERT_EQ(filter->QueryInterface(*f.iid, dual.OutVoid()), S_OK);
        ITypeInfo* info = nullptr;
        ASSERT_EQ(dual->GetTypeInfo(0, 0, &info), S_OK);
        // Find the vtable slot of the method in the type library.
        TYPEATTR* attr = nullptr;
        info->GetTypeAttr(&attr);
        // Stays -1 when no function of the type library has the dispid found by name.
        short slot = -1;
        for (UINT i = 0; i < attr->cFuncs; ++i) {
            FUNCDESC* fd = nullptr;
            info->GetFuncDesc(i, &fd);
            // For a method the member ID in the type library is the dispid that GetIDsOfNames
            // returned, which links the name to a slot.
            if (fd->memid == id) slot = fd->oVft / short(sizeof(void*));
            info->ReleaseFuncDesc(fd);
        }
        info->ReleaseTypeAttr(attr);
        info->Release();
        // Slots 0 to 6 belong to IUnknown and IDispatch, so a valid slot is at least 7. This also
        // stops on the -1, and has to come before the table is indexed.
        ASSERT_GT(slot, 6);
        // The compiler cannot check this cast. If the method's signature changes, the type above
        // must change with it, or the call passes its arguments wrongly.
        Call call = reinterpret_cast<Call>((*reinterpret_cast<void***>(dual.Get()))[slot]);
        unsigned char buffer[16] = {};
        EXPECT_EQ(call(dual.Get(), nullptr, 0, REF_USEBUFFER), E_POINTER);    // even unconnected
        EXPECT_EQ(call(dual.Get(), buffer, 0, REF_USEBUFFER), S_FALSE);       // input unconnected
        // The null buffer does not matter in colour mode, so the answer is the missing connection
        // and not E_POINTER. S_FALSE is a success code, so callers must compare exactly to learn
        // that no reference was set.
        EXPECT_EQ(call(dual.Get(), nullptr, 0x102030, REF_USECOLOR), S_FALSE);
        EXPECT_EQ(call(dual.Get(), nullptr, 0, REFERENCE_FRAME(3)), S_FALSE);
        EXPECT_EQ(call(dual.Get(), nullptr, 0, REF_USENEXTFRAME), S_OK);    // needs no connection
    }
}
