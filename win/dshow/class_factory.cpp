/*
 * Creates the module's COM objects from its factory table and tells whether the module may unload.
 * KrxDllGetClassObject looks a class id up in g_Templates and wraps the entry in a class factory,
 * whose CreateInstance calls the entry's create function and queries the new object for the
 * requested interface. Live objects and server locks are counted separately, and both counts must
 * be zero before unloading.
 */
#include "win/dshow/class_factory.h"

namespace {

volatile LONG g_serverLocks = 0;
HINSTANCE g_moduleInstance = nullptr;

class CClassFactory final : public KrxSimpleObject<IClassFactory> {
public:
    explicit CClassFactory(const CFactoryTemplate* entry) : KrxSimpleObject(IID_IClassFactory), entry_(entry) {}

    STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An aggregating object may only ask for the inner unknown.
        if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return KrxComGuard([&] {
            HRESULT hr = S_OK;
            CUnknown* object = entry_->create(outer, &hr);
            // A null object with hr still S_OK is reported as E_OUTOFMEMORY, so a caller does not
            // get success with a null pointer.
            if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
            if (FAILED(hr)) {
                // No reference exists yet, so the object is deleted directly rather than released.
                delete object;
                return hr;
            }
            // The query takes the first reference; an object nobody can hold
            // is deleted again through the same count.
            object->NonDelegatingAddRef();
            // On success the count goes 1, 2 and back to 1 after the release below, which leaves
            // the caller's reference.
            hr = object->NonDelegatingQueryInterface(riid, ppv);
            object->NonDelegatingRelease();
            return hr;
        });
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock) InterlockedIncrement(&g_serverLocks);
        else InterlockedDecrement(&g_serverLocks);
        return S_OK;
    }

private:
    // Points into the module's static table, so it is not owned.
    const CFactoryTemplate* entry_;
};

}  // namespace

HRESULT KrxDllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!g_Templates[i].IsClassID(clsid)) continue;
        auto* factory = new (std::nothrow) CClassFactory(&g_Templates[i]);
        if (!factory) return E_OUTOFMEMORY;
        // Both permitted interface ids are served by the same pointer, so no further query is
        // needed.
        return GetInterface(factory, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT KrxDllCanUnloadNow() {
    // A held class factory counts as a live object too, so it blocks unloading even without
    // LockServer.
    return KrxLiveObjectCount() == 0 && InterlockedCompareExchange(&g_serverLocks, 0, 0) == 0 ? S_OK : S_FALSE;
}

void KrxSetModuleInstance(HINSTANCE instance) { g_moduleInstance = instance; }
HINSTANCE KrxModuleInstance() { return g_moduleInstance; }
