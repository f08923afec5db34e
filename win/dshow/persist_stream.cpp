/*
 * Frames a filter's settings in a stream: Save writes the version field and then calls
 * WriteToStream, while Load reads in the same order and sets streamVersion_ before ReadFromStream,
 * so that the derived class can consult the version while reading its block.
 */
#include "win/dshow/persist_stream.h"

#include "core/settings/version_field.h"

STDMETHODIMP CPersistStream::IsDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT CPersistStream::ReadExactly(IStream* stream, void* buffer, ULONG bytes) {
    ULONG read = 0;
    HRESULT hr = stream->Read(buffer, bytes, &read);
    if (FAILED(hr)) return hr;
    // A short read can come back with a success code, so the byte count decides.
    return read == bytes ? S_OK : STG_E_READFAULT;
}

STDMETHODIMP CPersistStream::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    krx::VersionField field{};
    HRESULT hr = ReadExactly(stream, field.data(), kVersionFieldBytes);
    if (FAILED(hr)) return hr;
    streamVersion_ = DWORD(krx::decodeVersionField(field));
    return ReadFromStream(stream);
}

STDMETHODIMP CPersistStream::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    const krx::VersionField field = krx::encodeVersionField(int32_t(GetSoftwareVersion()));
    HRESULT hr = stream->Write(field.data(), kVersionFieldBytes, nullptr);
    if (FAILED(hr)) return hr;
    hr = WriteToStream(stream);
    if (FAILED(hr)) return hr;
    dirty_ = !clearDirty;
    return S_OK;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    size->QuadPart = kVersionFieldBytes + ULONGLONG(SizeMax());
    return S_OK;
}
