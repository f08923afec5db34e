#pragma once
// IPersistStream for filters that save their settings in a graph's stream. The
// stream starts with a version field (the version as eleven zero-padded decimal
// digits and a space, 24 bytes of UTF-16), then the derived class's block.
// The object's IUnknown and IPersist::GetClassID come from the class that
// derives from this one (usually through its filter base).
#include "win/dshow/platform.h"

class CPersistStream : public IPersistStream {
public:
    static constexpr ULONG kVersionFieldBytes = 24;

    // IPersistStream
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

    void SetDirty(BOOL dirty) { dirty_ = dirty; }

    // One read of exactly `bytes` bytes: a stream that ends early is a failure,
    // never a success with part of the data.
    static HRESULT ReadExactly(IStream* stream, void* buffer, ULONG bytes);

protected:
    CPersistStream() = default;
    virtual ~CPersistStream() = default;

    // The derived class's block: its size, and writing and reading it.
    virtual int SizeMax() = 0;
    virtual HRESULT WriteToStream(IStream* stream) = 0;
    virtual HRESULT ReadFromStream(IStream* stream) = 0;
    // The version written by Save.
    virtual DWORD GetSoftwareVersion() { return 0; }
    // The version field read by the last Load, for ReadFromStream.
    DWORD StreamVersion() const { return streamVersion_; }

private:
    BOOL dirty_ = FALSE;
    DWORD streamVersion_ = 0;
};
