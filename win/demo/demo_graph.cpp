/*
 * Describes uncompressed frames as a media type and runs one push-and-record pass over them.
 * PlayGraph builds a new graph, source and sink on each call, joins the pins with ConnectDirect so
 * that the graph puts no converter between them, and hands back the recording once the graph has
 * stopped. A failed step returns its own HRESULT; a stream that does not end in time, or ends with
 * the wrong number of samples, gives E_FAIL. The calling thread must have COM initialised.
 */
#include "demo_graph.h"

#include "win/dshow/com_ptr.h"

namespace krx::demo {

CMediaType Rgb24VideoType(int32_t width, int32_t height, int64_t frameTime) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB24);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    *info = VIDEOINFOHEADER{};
    // Rounds a row up to a multiple of four bytes: a width of 5 gives (120 + 31) >> 3 = 18, and 18
    // & ~3 = 16 for 15 bytes of pixels.
    const DWORD frameBytes = DWORD(((width * 24 + 31) >> 3) & ~3) * DWORD(height);
    info->AvgTimePerFrame = frameTime;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 24;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = frameBytes;
    info->rcSource = {0, 0, width, height};
    info->rcTarget = info->rcSource;
    mt.SetSampleSize(frameBytes);
    return mt;
}

HRESULT PlayGraph(const AM_MEDIA_TYPE& type, const PushSourceSettings& settings, IBaseFilter* effect, bool keepBytes,
                  std::vector<RecordedSample>& samples) {
    ComPtr<IGraphBuilder> graph;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  graph.OutVoid());
    if (FAILED(hr)) return hr;

    HRESULT created = S_OK;
    CPushSource* source = new CPushSource(type, settings, &created);
    ComPtr<IBaseFilter> sourceFilter(source);
    CRecordingSink* sink = new CRecordingSink(nullptr, &created);
    ComPtr<IBaseFilter> sinkFilter(sink);
    if (FAILED(created)) return created;
    sink->KeepSampleBytes(keepBytes);

    if (FAILED(hr = graph->AddFilter(sourceFilter.Get(), L"Demo source"))) return hr;
    if (effect && FAILED(hr = graph->AddFilter(effect, L"Effect"))) return hr;
    if (FAILED(hr = graph->AddFilter(sinkFilter.Get(), L"Recorder"))) return hr;

    if (effect) {
        ComPtr<IPin> effectIn, effectOut;
        if (FAILED(hr = effect->FindPin(L"In", effectIn.Out()))) return hr;
        if (FAILED(hr = effect->FindPin(L"Out", effectOut.Out()))) return hr;
        if (FAILED(hr = graph->ConnectDirect(source->OutputPin(), effectIn.Get(), nullptr))) return hr;
        if (FAILED(hr = graph->ConnectDirect(effectOut.Get(), sink->InputPin(), nullptr))) return hr;
    } else if (FAILED(hr = graph->ConnectDirect(source->OutputPin(), sink->InputPin(), nullptr))) {
        return hr;
    }

    // Nothing in these graphs waits for a presentation time: without a clock the
    // frames go as fast as the filters take them.
    ComPtr<IMediaFilter> timing;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, timing.OutVoid()))) timing->SetSyncSource(nullptr);
    ComPtr<IMediaControl> control;
    if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, control.OutVoid()))) return hr;
    if (FAILED(hr = control->Run())) return hr;
    const bool finished = sink->WaitForEndOfStream(60000);
    // Stops the graph on a timeout too, and before the samples are read, so that no streaming
    // thread is still adding to them.
    control->Stop();
    if (!finished) return E_FAIL;
    samples = sink->Samples();
    if (effect) graph->RemoveFilter(effect);
    // A filter that drops or adds a frame fails here, even though `samples` is already filled.
    return samples.size() == size_t(settings.frameCount) ? S_OK : E_FAIL;
}

}  // namespace krx::demo
