// The class-factory module support over a table of this program's own.
#include <gtest/gtest.h>

#include "win/tests/framework/test_support.h"

using namespace krxtest;

// The table and its count stay outside the anonymous namespace below, because the class-factory
// support looks them up by name from its own translation unit and needs external linkage.
CFactoryTemplate g_Templates[] = {
    {L"Test effect", &CLSID_TestEffect, CTestEffect::Create, nullptr},
};
// Derived from the array, so a new entry is counted without an edit here; it is 1 now.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

// {0E7A1C35-5B29-4D8E-8F14-7C3B9A2D6E01}: in no table.
const CLSID CLSID_Elsewhere = {0x0e7a1c35, 0x5b29, 0x4d8e, {0x8f, 0x14, 0x7c, 0x3b, 0x9a, 0x2d, 0x6e, 0x01}};

// The helper returns a value, so it can only use EXPECT: after a failure the caller receives an
// empty pointer.
krx::ComPtr<IClassFactory> Factory() {
    krx::ComPtr<IClassFactory> factory;
    EXPECT_EQ(KrxDllGetClassObject(CLSID_TestEffect, IID_IClassFactory, factory.OutVoid()), S_OK);
    return factory;
}

// An object that aggregates the effect and counts its own references.
class COuter final : public IUnknown {
public:
    // Answering IUnknown here gives the aggregate a single identity. Other interfaces come from
    // the inner object, so inner must be set before they are asked for.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) return GetInterface(this, ppv);
        return inner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // The count never deletes anything, as the object lives on the test's stack; the initial 1
    // stands for that owner.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
    IUnknown* inner = nullptr;
};

}  // namespace

TEST(ClassFactory, ClassObjectsExistForTableEntriesOnly) {
    struct Case {
        const char* what;
        const CLSID* clsid;
        const IID* iid;
        HRESULT expected;
    };
    const Case kCases[] = {
        {"IClassFactory of the entry", &CLSID_TestEffect, &IID_IClassFactory, S_OK},
        {"IUnknown of the entry", &CLSID_TestEffect, &IID_IUnknown, S_OK},
        {"an interface class objects lack", &CLSID_TestEffect, &IID_IBaseFilter, E_NOINTERFACE},
        {"a class id outside the table", &CLSID_Elsewhere, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        krx::ComPtr<IUnknown> object;
        EXPECT_EQ(KrxDllGetClassObject(*c.clsid, *c.iid, object.OutVoid()), c.expected);
        // The out pointer must be filled exactly when the call succeeds.
        EXPECT_EQ(bool(object), c.expected == S_OK);
    }
    EXPECT_EQ(KrxDllGetClassObject(CLSID_TestEffect, IID_IClassFactory, nullptr), E_POINTER);
}

TEST(ClassFactory, TheModuleCanUnloadOnlyWithoutObjectsAndLocks) {
    // This file runs last: an object that an earlier test leaked shows here.
    ASSERT_EQ(KrxDllCanUnloadNow(), S_OK);
    {
        krx::ComPtr<IClassFactory> factory = Factory();
        ASSERT_TRUE(factory);
        EXPECT_EQ(KrxDllCanUnloadNow(), S_FALSE) << "a class object is alive";
        krx::ComPtr<IBaseFilter> filter;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.OutVoid()), S_OK);
        CLSID clsid{};
        ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
        EXPECT_TRUE(clsid == CLSID_TestEffect);
        // The lock is taken while the factory exists, then factory and filter are dropped in turn,
        // so each check below has one reason fewer to refuse unloading.
        ASSERT_EQ(factory->LockServer(TRUE), S_OK);
        factory.Reset();
        EXPECT_EQ(KrxDllCanUnloadNow(), S_FALSE) << "the filter is alive";
        filter.Reset();
        EXPECT_EQ(KrxDllCanUnloadNow(), S_FALSE) << "the server is locked";
    }
    // A fresh class object can undo the lock, since the lock count belongs to the module and not
    // to the factory that took it.
    krx::ComPtr<IClassFactory> factory = Factory();
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(KrxDllCanUnloadNow(), S_OK);
}

TEST(ClassFactory, AnAggregatedEffectAnswersForItsOuterObject) {
    krx::ComPtr<IClassFactory> factory = Factory();
    COuter outer;
    IUnknown* refused = nullptr;
    // An aggregating caller may only ask for IUnknown at creation; another interface id is
    // refused.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, reinterpret_cast<void**>(&refused)),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);

    // This is the inner object's own IUnknown, with a count separate from outer.refs.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    IBaseFilter* filter = nullptr;
    // The filter's AddRef goes to the outer object, so refs rises from 1 to 2.
    ASSERT_EQ(outer.QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    EXPECT_EQ(outer.refs, 2u) << "references to the filter are the outer object's";
    IUnknown* identity = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    // Pins count towards the same object.
    IPin* pin = nullptr;
    ASSERT_EQ(filter->FindPin(L"In", &pin), S_OK);
    EXPECT_EQ(outer.refs, 3u);
    pin->Release();
    filter->Release();
    EXPECT_EQ(outer.refs, 1u);
    // The inner reference goes last, once refs is back at 1; reaching 0 shows that nothing else
    // held the effect.
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(KrxDllCanUnloadNow(), S_FALSE) << "the factory is still held";
}
