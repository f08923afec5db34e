/*
 * Copies, compares and frees AM_MEDIA_TYPE structures together with what they point at: the format
 * block in COM task memory and the counted pUnk reference. CopyMediaType and FreeMediaType do the
 * ownership work, and CMediaType's constructors, assignments and destructor go through them. The
 * format-buffer methods change pbFormat and cbFormat together, because comparing and copying take
 * the number of bytes to read from cbFormat.
 */
#include "win/dshow/media_type.h"

#include <cstring>

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) mt.pUnk->Release();
    mt.pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    FreeMediaType(*mt);
    CoTaskMemFree(mt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    if (!dst || !src) return E_POINTER;
    if (dst == src) return S_OK;
    *dst = *src;
    if (src->cbFormat != 0 && src->pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
        if (!dst->pbFormat) {
            dst->cbFormat = 0;
            // The structure copy brought in src's pUnk without a reference; clearing it keeps a
            // later FreeMediaType from releasing one that was never added.
            dst->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    } else {
        // A length without a block, or a block of length 0, becomes null and 0, so the two fields
        // agree in the copy.
        dst->pbFormat = nullptr;
        dst->cbFormat = 0;
    }
    if (dst->pUnk) dst->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) return nullptr;
    if (FAILED(CopyMediaType(mt, src))) {
        CoTaskMemFree(mt);
        return nullptr;
    }
    return mt;
}

// The base is zeroed first because InitMediaType calls FreeMediaType, which would otherwise act on
// uninitialized pointers.
CMediaType::CMediaType() : AM_MEDIA_TYPE() { InitMediaType(); }

CMediaType::CMediaType(const GUID& majorType) : CMediaType() { majortype = majorType; }

CMediaType::CMediaType(const AM_MEDIA_TYPE& src) : CMediaType() { Set(src); }

CMediaType::CMediaType(const CMediaType& src) : CMediaType() { Set(src); }

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& src) {
    Set(src);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& src) {
    Set(src);
    return *this;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& src) {
    // Freeing comes before copying, so a self-assignment would otherwise lose its own format
    // block.
    if (&src == static_cast<AM_MEDIA_TYPE*>(this)) return S_OK;
    FreeMediaType(*this);
    return CopyMediaType(this, &src);
}

bool CMediaType::operator==(const CMediaType& other) const {
    return majortype == other.majortype && subtype == other.subtype && formattype == other.formattype &&
           cbFormat == other.cbFormat && (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

bool CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

bool CMediaType::MatchesPartial(const AM_MEDIA_TYPE& partial) const {
    if (partial.majortype != GUID_NULL && partial.majortype != majortype) return false;
    if (partial.subtype != GUID_NULL && partial.subtype != subtype) return false;
    // Format bytes count only when `partial` names a format type; with GUID_NULL there, its format
    // block is ignored.
    if (partial.formattype != GUID_NULL) {
        if (partial.formattype != formattype || partial.cbFormat != cbFormat) return false;
        if (cbFormat != 0 && std::memcmp(partial.pbFormat, pbFormat, cbFormat) != 0) return false;
    }
    return true;
}

void CMediaType::SetSampleSize(ULONG size) {
    // Size 0 stands for samples of varying size.
    if (size == 0) {
        bFixedSizeSamples = FALSE;
        lSampleSize = 0;
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    ResetFormatBuffer();
    if (length == 0) return nullptr;
    pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!pbFormat) return nullptr;
    std::memset(pbFormat, 0, length);
    cbFormat = length;
    return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == cbFormat) return pbFormat;
    // With length 0 CoTaskMemRealloc frees the block and returns null, which is no failure.
    // Growing from 40 to 88 bytes keeps the first 40 and zeroes bytes 40 to 87.
    auto* grown = static_cast<BYTE*>(CoTaskMemRealloc(pbFormat, length));
    if (!grown && length != 0) return nullptr;  // the old block is still valid
    if (length > cbFormat) std::memset(grown + cbFormat, 0, length - cbFormat);
    pbFormat = length ? grown : nullptr;
    cbFormat = length;
    return pbFormat;
}

bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
    // The old block is released before the new bytes are copied, so `format` must not point into
    // it.
    if (length != 0 && !AllocFormatBuffer(length)) return false;
    if (length == 0) ResetFormatBuffer();
    else std::memcpy(pbFormat, format, length);
    return true;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType() {
    FreeMediaType(*this);
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    formattype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
}
