#pragma once
// COM object support shared by every object of the module: the non-delegating
// unknown that makes aggregation possible, the live-object count that decides
// whether the module may unload, and the guard that keeps C++ exceptions from
// crossing a COM boundary.
#include <windows.h>
#include <objbase.h>

#include <new>

// The inner unknown of an aggregatable object. Its three slots have the same
// order and calling convention as IUnknown's, so an object that is not
// aggregated can hand out a pointer to it as its own IUnknown.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// Reference-counted base of the module's COM objects. With an outer unknown the
// object is an aggregated part: its IUnknown methods (DECLARE_IUNKNOWN) go to the
// outer object, and only the outer object holds its inner unknown. Objects start
// with no reference; the creator takes the first one through a query.
class CUnknown : public INonDelegatingUnknown {
public:
    CUnknown(LPCTSTR objectName, LPUNKNOWN outer);
    virtual ~CUnknown();

    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // The unknown that answers for the whole object: the outer one, or this one.
    LPUNKNOWN GetOwner() const { return owner_; }
    LPCTSTR ObjectName() const { return objectName_; }

protected:
    volatile LONG refCount_ = 0;

private:
    LPUNKNOWN owner_;
    LPCTSTR objectName_;  // for debugging only; must outlive the object (a literal)
};

// Number of CUnknown objects (and class factories) alive in the module.
LONG KrxLiveObjectCount();
void KrxObjectCreated();
void KrxObjectDestroyed();

// Hands out `unk` through `ppv` with a reference added; the helper every
// NonDelegatingQueryInterface uses for the interfaces it answers itself.
HRESULT GetInterface(LPUNKNOWN unk, void** ppv);

// The IUnknown of a small object of the module that answers a single interface and
// is never aggregated (enumerators, class objects). It starts with no reference and
// counts as a live object of the module while it exists.
template <class Interface>
class KrxSimpleObject : public Interface {
public:
    explicit KrxSimpleObject(REFIID iid) : iid_(iid) { KrxObjectCreated(); }
    virtual ~KrxSimpleObject() { KrxObjectDestroyed(); }
    KrxSimpleObject(const KrxSimpleObject&) = delete;
    KrxSimpleObject& operator=(const KrxSimpleObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == iid_) return GetInterface(this, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return left;
    }

private:
    const IID iid_;
    volatile LONG refs_ = 0;
};

// The IUnknown methods of a class that implements COM interfaces on top of
// CUnknown: all three go to the owner, so aggregated parts share its identity.
#define DECLARE_IUNKNOWN                                                              \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                   \
        return GetOwner()->QueryInterface(riid, ppv);                                 \
    }                                                                                 \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }           \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// Runs `body` (returning an HRESULT) so that no C++ exception leaves it: an
// allocation failure becomes E_OUTOFMEMORY, anything else E_UNEXPECTED. Used at
// the COM entry points that call into code of derived classes.
template <class Body>
HRESULT KrxComGuard(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
