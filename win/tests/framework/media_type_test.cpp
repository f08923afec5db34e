// What the effect accepts on its input, what its output offers, and the
// checks between the two.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>

#include "win/tests/framework/test_support.h"

using namespace krxtest;

namespace {

// The palette starts directly behind the VIDEOINFOHEADER. The index is not checked, so the format
// block must already hold that entry. Taking mt by value leaves the caller's type unchanged.
CMediaType WithPaletteEntry(CMediaType mt, int index, RGBQUAD entry) {
    reinterpret_cast<RGBQUAD*>(mt.pbFormat + sizeof(VIDEOINFOHEADER))[index] = entry;
    return mt;
}

// Only the header field changes. The subtype and image size stay as they were, which is how the
// tests build a type that contradicts itself.
CMediaType WithBitCount(CMediaType mt, WORD bits) {
    Header(mt).biBitCount = bits;
    return mt;
}

CMediaType WithMajorType(CMediaType mt, const GUID& major) {
    mt.SetType(&major);
    return mt;
}

CMediaType WithFormatType(CMediaType mt, const GUID& format) {
    mt.SetFormatType(&format);
    return mt;
}

// The leading bytes survive and cbFormat becomes the new length, so the header stays readable up
// to the cut.
CMediaType Truncated(CMediaType mt, ULONG bytes) {
    mt.ReallocFormatBuffer(bytes);
    return mt;
}

// The same frame described by a VIDEOINFOHEADER2.
CMediaType AsVideoInfo2(const CMediaType& mt) {
    // Allocating the new block discards the copied one, so the fields below are read from mt and
    // not from v2.
    CMediaType v2 = mt;
    v2.SetFormatType(&FORMAT_VideoInfo2);
    auto* vih2 = reinterpret_cast<VIDEOINFOHEADER2*>(v2.AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    vih2->rcSource = Info(mt).rcSource;
    vih2->rcTarget = Info(mt).rcTarget;
    vih2->AvgTimePerFrame = Info(mt).AvgTimePerFrame;
    vih2->bmiHeader = Header(mt);
    return v2;
}

}  // namespace

// Each type is tried twice: QueryAccept can only say yes or no, while a real connection attempt
// brings out the HRESULT behind a refusal.
TEST(MediaTypes, TheInputAcceptsGrey8BitAnd24BitVideoOnly) {
    struct Case {
        const char* what;
        CMediaType mt;
        HRESULT expected;
    };
    // The odd sizes sit just past a limit. A full palette takes 256 * 4 = 1024 bytes, so 1020
    // leaves room for 255 entries. A VIDEOINFOHEADER has 88 bytes, so 80 cuts into its bitmap
    // header. RGBQUAD lists blue, green, red, so {200, 200, 201, 0} is grey except for a red one
    // step too high.
    const Case kCases[] = {
        {"24-bit RGB", Rgb24Type(321, 240), S_OK},
        {"8-bit with the grey ramp", GreyRgb8Type(33, 5), S_OK},
        {"8-bit whose entry 200 has red differing from blue",
         WithPaletteEntry(GreyRgb8Type(33, 5), 200, RGBQUAD{200, 200, 201, 0}), E_FAIL},
        {"RGB24 subtype with 32 bits per pixel", WithBitCount(Rgb24Type(16, 16), 32), E_FAIL},
        {"RGB32 subtype", VideoType(MEDIASUBTYPE_RGB32, 16, 16, 32), E_FAIL},
        {"RGB8 subtype with 24 bits per pixel", WithBitCount(GreyRgb8Type(16, 16), 24), E_FAIL},
        {"8-bit without a palette after the header", VideoType(MEDIASUBTYPE_RGB8, 16, 16, 8), E_FAIL},
        {"8-bit with a palette cut short", Truncated(GreyRgb8Type(16, 16), sizeof(VIDEOINFOHEADER) + 1020), E_FAIL},
        {"audio major type", WithMajorType(Rgb24Type(16, 16), MEDIATYPE_Audio), E_FAIL},
        {"top-down 24-bit (negative height)", Rgb24Type(16, -16), E_FAIL},
        {"a frame too large for any buffer", Rgb24Type(40000, 16), E_FAIL},
        {"format block shorter than a VIDEOINFOHEADER", Truncated(Rgb24Type(16, 16), 80), E_FAIL},
        {"VIDEOINFOHEADER2 format", AsVideoInfo2(Rgb24Type(16, 16)), E_INVALIDARG},
        {"wave format type", WithFormatType(Rgb24Type(16, 16), FORMAT_WaveFormatEx), E_INVALIDARG},
    };

    Pipeline p(Rgb24Type(16, 16));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The source offers the very type that is requested, which leaves the effect's input to
        // decide the outcome.
        ASSERT_EQ(p.source.object->SetOfferedType(c.mt), S_OK);
        // QueryAccept folds E_FAIL and E_INVALIDARG alike into S_FALSE.
        EXPECT_EQ(p.effect.object->InputPin()->QueryAccept(&c.mt), c.expected == S_OK ? S_OK : S_FALSE);
        // The graph passes the pins' own answer on: the refusal code is the filter's.
        EXPECT_EQ(p.ConnectInput(&c.mt), c.expected);
        EXPECT_EQ(p.effect.object->IsInputConnected(), c.expected == S_OK);
        // Disconnect releases only the pin it is given, so both ends need a call before the next
        // case can connect. A refused case has nothing to undo.
        if (c.expected == S_OK) {
            ASSERT_EQ(p.graph.Disconnect(p.source.object->OutputPin()), S_OK);
            ASSERT_EQ(p.graph.Disconnect(p.EffectIn()), S_OK);
        }
    }
}

TEST(MediaTypes, GetMediaTypeOffersTheInputTypeAtPositionZeroOnly) {
    Pipeline p(Rgb24Type(321, 240));
    CVideoEffectOutputPin* out = p.effect.object->OutputPin();
    CMediaType mt;
    EXPECT_EQ(out->GetMediaType(0, &mt), VFW_S_NO_MORE_ITEMS) << "nothing to offer before the input connects";

    ASSERT_EQ(p.ConnectInput(), S_OK);
    // A reference to the source's own type, against which the offered type is compared field by
    // field.
    const CMediaType& in = p.source.object->OfferedType();
    struct Case {
        int position;
        HRESULT expected;
    };
    // A negative position is an error, while a position past the single type just ends the
    // enumeration.
    const Case kCases[] = {{-1, E_INVALIDARG}, {0, S_OK}, {1, VFW_S_NO_MORE_ITEMS}, {7, VFW_S_NO_MORE_ITEMS}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(p.effect.object->GetMediaType(c.position, &mt), c.expected);
    }

    ASSERT_EQ(out->GetMediaType(0, &mt), S_OK);
    EXPECT_TRUE(mt.majortype == in.majortype && mt.subtype == in.subtype && mt.formattype == in.formattype);
    EXPECT_EQ(std::memcmp(&Header(mt), &Header(in), sizeof(BITMAPINFOHEADER)), 0);
    EXPECT_EQ(Info(mt).AvgTimePerFrame, Info(in).AvgTimePerFrame);
    // This guards the next check: the input's source rectangle is not empty, so empty rectangles
    // in the offered type must have been cleared and not merely copied.
    EXPECT_FALSE(IsRectEmpty(&Info(in).rcSource));
    EXPECT_TRUE(IsRectEmpty(&Info(mt).rcSource) && IsRectEmpty(&Info(mt).rcTarget));
    // For 321 x 240 at 24 bits a row has 963 bytes, padded to 964, which makes 231360 bytes for
    // the frame.
    EXPECT_EQ(mt.lSampleSize, Header(in).biSizeImage);

    // Through IPin the output offers exactly that one type.
    krx::ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(out->EnumMediaTypes(types.Out()), S_OK);
    AM_MEDIA_TYPE* offered[2] = {};
    ULONG fetched = 0;
    // Asking for two types and getting S_FALSE with one fetched shows that the list ends after the
    // first.
    EXPECT_EQ(types->Next(2, offered, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(CMediaType(*offered[0]) == mt);
    // Next allocates each type for the caller, who must free it. The CMediaType above made a deep
    // copy, so its destruction did not touch this one.
    DeleteMediaType(offered[0]);
}

TEST(MediaTypes, DecideBufferSizeAsksForOneFrame) {
    struct Case {
        const char* what;
        CMediaType mt;
        long bytes;
    };
    // Rows are padded to four bytes: 321 * 3 = 963 becomes 964, 33 becomes 36, and the single
    // pixel's 3 bytes become 4.
    const Case kCases[] = {
        {"321 x 240, 24-bit: S = 964", Rgb24Type(321, 240), 964 * 240},
        {"33 x 5, 8-bit: S8 = 36", GreyRgb8Type(33, 5), 36 * 5},
        {"1 x 1, 24-bit: one padded row", Rgb24Type(1, 1), 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Pipeline p(c.mt);
        krx::ComPtr<IMemAllocator> allocator;
        ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                   allocator.OutVoid()),
                  S_OK);
        // Five buffers of one byte are deliberately wrong, so the single frame-sized buffer found
        // later must come from DecideBufferSize. The 4 is the alignment, which has to survive.
        ALLOCATOR_PROPERTIES request{5, 1, 4, 0};
        EXPECT_EQ(p.effect.object->DecideBufferSize(allocator.Get(), &request), E_UNEXPECTED)
            << "no size to decide before the input connects";

        ASSERT_EQ(p.ConnectInput(), S_OK);
        // The request is set again so that the second call starts from known values, whatever the
        // refused call did to it.
        request = ALLOCATOR_PROPERTIES{5, 1, 4, 0};
        ASSERT_EQ(p.effect.object->DecideBufferSize(allocator.Get(), &request), S_OK);
        EXPECT_EQ(request.cbAlign, 4) << "the alignment stays the caller's";
        ALLOCATOR_PROPERTIES actual{};
        // Reading the properties back from the allocator shows that they were committed to it and
        // not just written into the request.
        ASSERT_EQ(allocator->GetProperties(&actual), S_OK);
        EXPECT_EQ(actual.cBuffers, 1);
        EXPECT_EQ(actual.cbBuffer, c.bytes);
    }
}

TEST(MediaTypes, CheckTransformFollowsTheFrameSizeAndTheDownstreamAnswer) {
    const LONG w = 321, h = 240;
    // The sink's callback captures this flag by reference, so it is declared before the pipeline
    // and outlives it.
    std::atomic<bool> downstreamTakesNewSizes{true};
    // The sink always takes the first size; other sizes as the flag says.
    Pipeline p(Rgb24Type(w, h), {}, [&](const AM_MEDIA_TYPE& mt) {
        // The first width has to pass whatever the flag says, or the pipeline could not connect.
        return Header(mt).biWidth == w || downstreamTakesNewSizes.load();
    });
    const CMediaType in = Rgb24Type(w, h);
    const CMediaType bigger = Rgb24Type(640, 480);
    CMediaType sameSizeOtherHeader = in;
    // Width and height stay the same, so only a comparison of further header fields can tell this
    // type from the current one.
    Header(sameSizeOtherHeader).biXPelsPerMeter = 2835;

    struct Case {
        const char* what;
        const CMediaType in, out;
        bool downstreamAccepts;
        HRESULT expected;
    };
    // The rows separate three outcomes. An unchanged header passes, a changed header with the old
    // size fails even if downstream is willing, and a new size gets whatever downstream answers.
    // The last four rows fail on the types themselves with downstream willing; 87 bytes is one
    // short of a VIDEOINFOHEADER.
    const Case kConnected[] = {
        {"identical headers", in, in, false, S_OK},
        {"another header of the current size", sameSizeOtherHeader, in, true, E_INVALIDARG},
        {"a new size that downstream accepts", bigger, in, true, S_OK},
        {"a new size that downstream refuses", bigger, in, false, E_INVALIDARG},
        {"input refused by CheckInputType", WithMajorType(in, MEDIATYPE_Audio), in, true, E_FAIL},
        {"output format type VIDEOINFOHEADER2", in, AsVideoInfo2(in), true, E_INVALIDARG},
        {"output subtype RGB32", in, VideoType(MEDIASUBTYPE_RGB32, w, h, 32), true, E_FAIL},
        {"output format block shorter than a VIDEOINFOHEADER", in, Truncated(in, 87), true, E_INVALIDARG},
    };
    p.Connect();
    for (const Case& c : kConnected) {
        SCOPED_TRACE(c.what);
        downstreamTakesNewSizes = c.downstreamAccepts;
        EXPECT_EQ(p.effect.object->CheckTransform(&c.in, &c.out), c.expected);
    }

    // Both ends are released by hand, which leaves the effect with a connected input and no output
    // peer.
    ASSERT_EQ(p.graph.Disconnect(p.EffectOut()), S_OK);
    ASSERT_EQ(p.graph.Disconnect(p.sink.object->InputPin()), S_OK);
    // With the flag off, a connected sink would refuse the bigger size, so the S_OK below shows
    // that it is no longer consulted.
    downstreamTakesNewSizes = false;
    SCOPED_TRACE("output unconnected");
    EXPECT_EQ(p.effect.object->CheckTransform(&bigger, &in), S_OK) << "nobody downstream to ask";
    // The rule against a changed header of the same size does not depend on a downstream pin.
    EXPECT_EQ(p.effect.object->CheckTransform(&sameSizeOtherHeader, &in), E_INVALIDARG);
}

TEST(MediaTypes, SetMediaTypeRecordsTheInputFormat) {
    Pipeline p(Rgb24Type(16, 16));
    // The record exists before any connection, with bottomUp at 1 and the geometry at its
    // constructed 1600 x 1600.
    const InputFormat& before = p.effect.object->InputFormatRecord();
    EXPECT_EQ(before.bottomUp, 1);
    EXPECT_EQ(p.effect.object->Geometry(), (krx::FrameGeometry{1600, 1600}));

    CMediaType sixteenColours = GreyRgb8Type(33, 5);
    // The palette bytes stay in the block; only the header's count drops, and the record must
    // follow the count.
    Header(sixteenColours).biClrUsed = 16;
    struct Case {
        const char* what;
        CMediaType mt;
        int32_t stride;
        uint32_t imageSize;
        uint32_t paletteEntries;
    };
    const Case kCases[] = {
        {"24-bit, no palette", Rgb24Type(321, 240), 964, 964 * 240, 0},
        {"8-bit, biClrUsed 0: 256 entries", GreyRgb8Type(33, 5), 36, 36 * 5, 256},
        {"8-bit, biClrUsed 16", sixteenColours, 36, 36 * 5, 16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(p.source.object->SetOfferedType(c.mt), S_OK);
        ASSERT_EQ(p.ConnectInput(), S_OK);
        const InputFormat& f = p.effect.object->InputFormatRecord();
        EXPECT_EQ(f.width, Header(c.mt).biWidth);
        EXPECT_EQ(f.height, Header(c.mt).biHeight);
        EXPECT_EQ(f.bitCount, Header(c.mt).biBitCount);
        EXPECT_EQ(f.stride, c.stride);
        EXPECT_EQ(f.imageSize, c.imageSize);
        // VARIANT_TRUE is -1, so this tells a recorded format from the 1 that the record held
        // after construction.
        EXPECT_EQ(f.bottomUp, VARIANT_TRUE);
        // In units of 100 nanoseconds, about 33.3 ms a frame.
        EXPECT_EQ(f.avgTimePerFrame, 333333);
        EXPECT_EQ(f.paletteEntries, c.paletteEntries);
        // In the grey ramp each entry equals its index in all three colours; with biClrUsed 16 the
        // loop covers entries 0 to 15.
        for (uint32_t i = 0; i < f.paletteEntries; ++i) {
            EXPECT_TRUE(f.palette[i].rgbBlue == i && f.palette[i].rgbGreen == i && f.palette[i].rgbRed == i) << i;
        }
        EXPECT_EQ(p.effect.object->Geometry(), (krx::FrameGeometry{Header(c.mt).biWidth, Header(c.mt).biHeight}));
        // The input must be free again at both ends before the next type can connect.
        ASSERT_EQ(p.graph.Disconnect(p.source.object->OutputPin()), S_OK);
        ASSERT_EQ(p.graph.Disconnect(p.EffectIn()), S_OK);
    }
}
