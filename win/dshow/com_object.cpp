/*
 * Implements the reference counting and identity shared by the module's COM objects, along with
 * the count of live objects. A CUnknown either owns itself or defers to an outer unknown, while
 * its non-delegating methods work on its own count.
 */
#include "win/dshow/com_object.h"

namespace {
volatile LONG g_liveObjects = 0;
}

// Exchanging 0 for 0 changes nothing and serves as an atomic read.
LONG KrxLiveObjectCount() { return InterlockedCompareExchange(&g_liveObjects, 0, 0); }
void KrxObjectCreated() { InterlockedIncrement(&g_liveObjects); }
void KrxObjectDestroyed() { InterlockedDecrement(&g_liveObjects); }

CUnknown::CUnknown(LPCTSTR objectName, LPUNKNOWN outer)
    : owner_(outer ? outer : reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this))),
      objectName_(objectName) {
    KrxObjectCreated();
}

CUnknown::~CUnknown() { KrxObjectDestroyed(); }

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
        // Hands out the inner unknown, whose AddRef slot is NonDelegatingAddRef, so this reference
        // counts here and not on the outer object.
        return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this)), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    LONG left = InterlockedDecrement(&refCount_);
    if (left == 0) {
        // A destructor that releases aggregated parts makes them call back into
        // this object's AddRef/Release; the extra count keeps it from being
        // deleted a second time on the way.
        refCount_ = 1;
        // With the count at 1, a nested AddRef and Release go 1, 2, 1 and do not reach 0 again.
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left > 0 ? left : 0);
}

HRESULT GetInterface(LPUNKNOWN unk, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = unk;
    // Counts through the pointer being handed out, so the reference lands where its later Release
    // will go.
    unk->AddRef();
    return S_OK;
}
