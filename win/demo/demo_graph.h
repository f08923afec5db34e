#pragma once
// The demo's graphs: the host kit's push source, optionally an effect filter, and
// the recording sink, in a filter graph of the platform.
#include <cstdint>
#include <vector>

#include "win/dshow/dshow_base.h"
#include "win/hostkit/push_source.h"
#include "win/hostkit/recording_sink.h"

namespace krx::demo {

// Bottom-up 24-bit RGB frames of w x h, rows padded to four bytes, one every
// `frameTime` (100 ns units).
CMediaType Rgb24VideoType(int32_t width, int32_t height, int64_t frameTime);

// Plays source -> effect -> sink (source -> sink when `effect` is null) from
// start to end of stream, without a clock, and returns what the sink recorded;
// with keepBytes false the samples come without their bytes.
HRESULT PlayGraph(const AM_MEDIA_TYPE& type, const PushSourceSettings& settings, IBaseFilter* effect, bool keepBytes,
                  std::vector<RecordedSample>& samples);

}  // namespace krx::demo
