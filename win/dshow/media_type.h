#pragma once
// AM_MEDIA_TYPE helpers. Format blocks always live in COM task memory, so a
// type can be handed across COM boundaries and freed by whoever receives it.
#include "win/dshow/platform.h"

// Frees the format block and the pUnk reference of a type and empties it; the
// structure itself stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType and then the structure itself (one from CreateMediaType or
// from a COM method that returns task-allocated types).
void DeleteMediaType(AM_MEDIA_TYPE* mt);
// Deep copy into `dst` (whose old contents are not freed): E_OUTOFMEMORY when
// the format block cannot be allocated, with `dst` left empty.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// A task-allocated deep copy, or null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);

// A media type that owns its format block. It adds no data members to
// AM_MEDIA_TYPE, so a CMediaType can be passed wherever one is expected.
class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID& majorType);
    CMediaType(const AM_MEDIA_TYPE& src);  // deep copy; empty format on allocation failure
    CMediaType(const CMediaType& src);
    ~CMediaType();

    CMediaType& operator=(const AM_MEDIA_TYPE& src);
    CMediaType& operator=(const CMediaType& src);
    // Same as operator= but reports an allocation failure.
    HRESULT Set(const AM_MEDIA_TYPE& src);

    // Major type, subtype, format type and format bytes equal (the sample-size
    // fields and pUnk do not take part).
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    bool IsValid() const { return majortype != GUID_NULL; }
    // True when the major type, subtype or format type is left open.
    bool IsPartiallySpecified() const;
    // True when every field that `partial` fixes has the same value here.
    bool MatchesPartial(const AM_MEDIA_TYPE& partial) const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* t) { majortype = *t; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* t) { subtype = *t; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* t) { formattype = *t; }
    void SetSampleSize(ULONG size);
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block with a zero-filled one of `length` bytes
    // (null when out of memory; the old block is gone either way).
    BYTE* AllocFormatBuffer(ULONG length);
    // Grows or shrinks the format block, keeping its leading bytes.
    BYTE* ReallocFormatBuffer(ULONG length);
    bool SetFormat(const BYTE* format, ULONG length);
    void ResetFormatBuffer();

    // Forgets everything (as after construction).
    void InitMediaType();
};
