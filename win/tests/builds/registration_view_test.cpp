// Run against registered modules (tools/dist-test.sh registers the i686 and the
// x86-64 module side by side, and takes each back in turn). Which registration a
// process sees is decided by its kind: a 32-bit process reads the 32-bit view of
// the class keys, a 64-bit one the 64-bit view.
#include <gtest/gtest.h>
#include <ole2.h>

#include <thread>

#include "win/tests/module/module_support.h"

using namespace krxtest;

namespace {

// The program's thread is in the multithreaded apartment; the test's client
// thread in a single-threaded one.
class ComEnvironment : public ::testing::Environment {
public:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};

::testing::Environment* const g_com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// The filter's own dual interface, as its IDispatch describes it.
IID DualInterfaceOf(IUnknown* filter) {
    IID iid = IID_NULL;
    krx::ComPtr<IDispatch> dispatch;
    krx::ComPtr<ITypeInfo> info;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(filter->QueryInterface(IID_IDispatch, dispatch.OutVoid())) &&
        SUCCEEDED(dispatch->GetTypeInfo(0, 0, info.Out())) && SUCCEEDED(info->GetTypeAttr(&attr))) {
        iid = attr->guid;
        info->ReleaseTypeAttr(attr);
    }
    return iid;
}

}  // namespace

TEST(RegistrationView, NothingOfTheModuleIsRegisteredForThisProcessKind) { ExpectNothingOfTheModuleRegistered(); }

// A filter created in this apartment is called from another through a proxy,
// which the interface keys and the type library registered for this process kind
// provide.
TEST(RegistrationView, EveryFiltersDualInterfaceReachesAnotherApartment) {
    for (const ModuleClass& c : ModuleFilters()) {
        SCOPED_TRACE(testing::Message() << c.name);
        krx::ComPtr<IUnknown> filter;
        ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, filter.OutVoid()), S_OK);
        const IID iid = DualInterfaceOf(filter.Get());
        ASSERT_FALSE(IsEqualIID(iid, IID_NULL));
        IStream* stream = nullptr;
        ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(iid, filter.Get(), &stream), S_OK);
        HRESULT unmarshalled = E_FAIL, called = E_FAIL;
        VARIANT enabled;
        VariantInit(&enabled);
        std::thread client([&] {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            IDispatch* proxy = nullptr;
            unmarshalled = CoGetInterfaceAndReleaseStream(stream, iid, reinterpret_cast<void**>(&proxy));
            if (SUCCEEDED(unmarshalled)) {
                DISPPARAMS none = {nullptr, nullptr, 0, 0};
                // Enabled, the first member of every dual interface.
                called = proxy->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &enabled, nullptr, nullptr);
                proxy->Release();
            }
            CoUninitialize();
        });
        client.join();
        EXPECT_EQ(unmarshalled, S_OK);
        EXPECT_EQ(called, S_OK);
        EXPECT_EQ(enabled.vt, VT_BOOL);
    }
}
