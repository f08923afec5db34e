/*
 * Feeds a DirectShow graph with a fixed number of frames from a single output pin and keeps
 * downstream's answers for the caller to read. Activating the pin starts a thread that takes
 * buffers from the allocator, lets an optional producer fill them, delivers them and may finish
 * with end of stream; deactivating the pin stops and joins it. Results, quality notices and the
 * done flag are shared between threads under resultsMutex_, whereas changes to the type and frame
 * count take the filter lock. The offered type can change only while the pin is unconnected.
 */
#include "win/hostkit/push_source.h"

#include <chrono>

namespace {

// Returns null unless the format block is a VIDEOINFOHEADER and large enough to be read as one, so
// callers can use the result without further checks.
const VIDEOINFOHEADER* VideoInfo(const AM_MEDIA_TYPE& mt) {
    if (mt.formattype != FORMAT_VideoInfo || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

}  // namespace

// The output pin: offers exactly the chosen type, streams while active and
// answers seeking questions about the length of the stream.
class CPushSourcePin final : public CBaseOutputPin, public IMediaSeeking {
public:
    CPushSourcePin(CPushSource* source, HRESULT* phr)
        : CBaseOutputPin(TEXT("push source pin"), source, &source->filterLock_, phr, L"Out"), source_(source) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* mt) override { return *mt == source_->type_ ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (position < 0) return E_INVALIDARG;
        if (position > 0) return VFW_S_NO_MORE_ITEMS;
        return mt->Set(source_->type_);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // A bufferSize of 0 means the size follows from the offered type.
        long size = source_->settings_.bufferSize ? source_->settings_.bufferSize : source_->FrameBytes();
        request->cBuffers = source_->settings_.bufferCount;
        request->cbBuffer = size;
        ALLOCATOR_PROPERTIES actual{};
        HRESULT hr = allocator->SetProperties(request, &actual);
        if (FAILED(hr)) return hr;
        // An allocator may grant something other than what was asked. Smaller buffers are refused,
        // but fewer of them than bufferCount will do, down to one.
        return actual.cbBuffer < size || actual.cBuffers < 1 ? E_FAIL : S_OK;
    }
    HRESULT Active() override {
        // The base commits the allocator, which has to happen before the thread asks for its first
        // buffer.
        HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr)) return hr;
        return source_->StartStreamingThread();
    }
    HRESULT Inactive() override {
        // Set before the decommit, so a thread that is between two frames also ends at its next
        // check.
        source_->stopRequested_ = true;
        // Decommitting first wakes the thread if it waits for a buffer.
        HRESULT hr = CBaseOutputPin::Inactive();
        source_->StopStreamingThread();
        return hr;
    }

    // S_OK marks the notice as handled. It is only recorded and does not change the pace of the
    // stream.
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override {
        source_->RecordQuality(sender, q);
        return S_OK;
    }

    // IMediaSeeking: a stream of frameCount frames in media time, not seekable.
    STDMETHODIMP GetCapabilities(DWORD* caps) override {
        if (!caps) return E_POINTER;
        *caps = kCaps;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD* caps) override {
        if (!caps) return E_POINTER;
        DWORD asked = *caps;
        *caps &= kCaps;
        // S_OK when all asked bits remain, S_FALSE when some do, E_FAIL when none does. Asking for
        // duration plus absolute seeking leaves duration alone and gives S_FALSE.
        return *caps == asked ? S_OK : (*caps ? S_FALSE : E_FAIL);
    }
    STDMETHODIMP IsFormatSupported(const GUID* format) override {
        if (!format) return E_POINTER;
        return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* format) override { return GetTimeFormat(format); }
    STDMETHODIMP GetTimeFormat(GUID* format) override {
        if (!format) return E_POINTER;
        *format = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override { return IsFormatSupported(format); }
    STDMETHODIMP SetTimeFormat(const GUID* format) override {
        if (!format) return E_POINTER;
        return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
    }
    // With 25 frames of 400000 units of 100 ns the duration is 10000000, one second.
    STDMETHODIMP GetDuration(LONGLONG* duration) override {
        if (!duration) return E_POINTER;
        *duration = source_->frameTime_ * source_->settings_.frameCount;
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override { return GetDuration(stop); }
    // The position counts recorded deliveries, including one that failed, and returns to 0 when a
    // new run clears the results.
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override {
        if (!current) return E_POINTER;
        *current = source_->frameTime_ * static_cast<LONGLONG>(source_->DeliveryResults().size());
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override {
        if (!target) return E_POINTER;
        // A null format stands for the current one, which is media time here, so the only
        // conversion possible is a plain copy.
        bool mediaTimeIn = !sourceFormat || *sourceFormat == TIME_FORMAT_MEDIA_TIME;
        bool mediaTimeOut = !targetFormat || *targetFormat == TIME_FORMAT_MEDIA_TIME;
        if (!mediaTimeIn || !mediaTimeOut) return E_INVALIDARG;
        *target = source;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
    // Either pointer may be null; that value is then skipped.
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
        HRESULT hr = current ? GetCurrentPosition(current) : S_OK;
        if (SUCCEEDED(hr) && stop) hr = GetStopPosition(stop);
        return hr;
    }
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
        if (earliest) *earliest = 0;
        return latest ? GetDuration(latest) : S_OK;
    }
    STDMETHODIMP SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
    STDMETHODIMP GetRate(double* rate) override {
        if (!rate) return E_POINTER;
        *rate = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override {
        if (!preroll) return E_POINTER;
        *preroll = 0;
        return S_OK;
    }

private:
    // No seeking bit is included, in keeping with SetPositions, which refuses every call.
    static constexpr DWORD kCaps = AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetCurrentPos;
    CPushSource* source_;
};

// The type is set before the pin exists, which is why SetOfferedType tests pin_. *phr is written
// here only on failure, so an earlier success code is left as it was.
CPushSource::CPushSource(const AM_MEDIA_TYPE& type, PushSourceSettings settings, HRESULT* phr)
    : CBaseFilter(TEXT("push source"), nullptr, &filterLock_, GUID_NULL), settings_(std::move(settings)) {
    HRESULT hr = SetOfferedType(type);
    if (FAILED(hr) && phr) *phr = hr;
    pin_ = new (std::nothrow) CPushSourcePin(this, phr);
    if (!pin_ && phr) *phr = E_OUTOFMEMORY;
}

CPushSource::~CPushSource() {
    // The thread uses pin_ and must have ended before the pin is deleted.
    StopStreamingThread();
    delete pin_;
}

CBasePin* CPushSource::GetPin(int n) { return n == 0 ? pin_ : nullptr; }

IPin* CPushSource::OutputPin() const { return pin_; }

HRESULT CPushSource::SetOfferedType(const AM_MEDIA_TYPE& type) {
    CAutoLock lock(&filterLock_);
    if (pin_ && pin_->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    HRESULT hr = type_.Set(type);
    if (FAILED(hr)) return hr;
    const VIDEOINFOHEADER* vih = VideoInfo(type_);
    // Without a usable frame time, 400000 units of 100 ns are assumed: 40 ms, or 25 frames a
    // second.
    frameTime_ = vih && vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : 400000;
    // Media type enumerators handed out earlier thereby notice that their list is out of date.
    if (pin_) pin_->IncrementTypeVersion();
    return S_OK;
}

// A running stream took its count at the start, so a change applies to the next run, while
// GetDuration shows it at once.
void CPushSource::SetFrameCount(int frames) {
    CAutoLock lock(&filterLock_);
    settings_.frameCount = frames;
}

long CPushSource::FrameBytes() const {
    // A video format knows its frame; anything else goes by the sample size.
    const VIDEOINFOHEADER* vih = VideoInfo(type_);
    // The fallback of 1 keeps the buffer request above zero.
    if (!vih) return type_.lSampleSize ? static_cast<long>(type_.lSampleSize) : 1;
    const BITMAPINFOHEADER& h = vih->bmiHeader;
    if (h.biSizeImage) return static_cast<long>(h.biSizeImage);
    // The sign of a height only tells the row order, so sizes use absolute values.
    long width = h.biWidth < 0 ? -h.biWidth : h.biWidth;
    long height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    // Rows are padded to 4 bytes: width 5 at 24 bits is 120 bits, (120 + 31) / 32 = 4 words or 16
    // bytes, so 3 rows take 48 bytes.
    return ((width * h.biBitCount + 31) / 32) * 4 * height;
}

HRESULT CPushSource::StartStreamingThread() {
    // A std::thread that is still joinable must not be assigned to, as that ends the process. This
    // call also sets stopRequested_, hence the reset further down, before the new thread starts.
    StopStreamingThread();
    {
        std::lock_guard<std::mutex> lock(resultsMutex_);
        done_ = false;
        std::vector<HRESULT>().swap(results_);
        endOfStreamResult_ = S_FALSE;
    }
    stopRequested_ = false;
    try {
        thread_ = std::thread([this] { Stream(); });
    } catch (...) {
        std::lock_guard<std::mutex> lock(resultsMutex_);
        // No thread will ever report the end, so the run counts as done and WaitUntilDone need not
        // sit out its timeout.
        done_ = true;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Can be called repeatedly or with no thread running. It must not be called on the streaming
// thread, which cannot join itself.
void CPushSource::StopStreamingThread() {
    stopRequested_ = true;
    if (thread_.joinable()) thread_.join();
}

// Body of the streaming thread. Each early exit clears complete, which holds back end of stream;
// with a frame count of 0 the loop is skipped and end of stream can still go out.
void CPushSource::Stream() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int frames = settings_.frameCount;
    const long frameBytes = FrameBytes();
    bool complete = true;
    for (int i = 0; i < frames; ++i) {
        if (stopRequested_) {
            complete = false;
            break;
        }
        IMediaSample* sample = nullptr;
        // Blocks until a buffer is free; a decommit makes it fail, which ends the run.
        HRESULT hr = pin_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr) || !sample) {
            complete = false;
            break;
        }
        PushFrame frame;
        frame.index = i;
        sample->GetPointer(&frame.data);
        frame.capacity = sample->GetSize();
        // The default length never exceeds the buffer, even when the allocator's samples are
        // smaller than a frame.
        frame.actualLength = frameBytes < frame.capacity ? frameBytes : frame.capacity;
        // Multiplying by the index makes each stop equal the next start: at 400000 per frame,
        // frame 2 runs from 800000 to 1200000.
        frame.start = frameTime_ * i;
        frame.stop = frameTime_ * (i + 1);
        hr = settings_.producer ? settings_.producer(frame) : S_OK;
        if (FAILED(hr)) {
            sample->Release();
            complete = false;
            break;
        }
        // Every property is set, also to "none": the platform's allocator
        // hands back recycled samples with stale contents.
        sample->SetActualDataLength(frame.actualLength);
        // Null pointers remove the times from the sample.
        sample->SetTime(frame.hasTimes ? &frame.start : nullptr, frame.hasTimes ? &frame.stop : nullptr);
        sample->SetMediaTime(frame.hasMediaTimes ? &frame.mediaStart : nullptr,
                             frame.hasMediaTimes ? &frame.mediaStop : nullptr);
        sample->SetSyncPoint(frame.syncPoint);
        sample->SetDiscontinuity(frame.discontinuity);
        sample->SetPreroll(frame.preroll);
        sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(frame.attachedType));
        hr = pin_->Deliver(sample);
        sample->Release();
        {
            std::lock_guard<std::mutex> lock(resultsMutex_);
            // Stored before the result is judged, so the last entry shows the answer that ended
            // the run.
            results_.push_back(hr);
        }
        // S_FALSE stops the stream just as an error does: downstream uses it to say it wants no
        // more samples.
        if (hr != S_OK) {
            complete = false;
            break;
        }
    }
    // S_FALSE remains as the result when end of stream was not sent.
    HRESULT eos = S_FALSE;
    if (complete && settings_.endOfStream) eos = pin_->DeliverEndOfStream();
    {
        std::lock_guard<std::mutex> lock(resultsMutex_);
        // Set together with done_ under one lock, so whoever sees the run as done also reads its
        // final result.
        endOfStreamResult_ = eos;
        done_ = true;
    }
    doneChanged_.notify_all();
    CoUninitialize();
}

bool CPushSource::WaitUntilDone(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(resultsMutex_);
    // Testing done_ covers both a run that ended before the call and spurious wake-ups. Returns
    // false if the time runs out first.
    return doneChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return done_; });
}

std::vector<HRESULT> CPushSource::DeliveryResults() const {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    return results_;
}

HRESULT CPushSource::EndOfStreamResult() const {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    return endOfStreamResult_;
}

// Notice and sender are added under one lock, so equal indexes belong together. A new run does not
// clear these lists, unlike the delivery results.
void CPushSource::RecordQuality(IBaseFilter* sender, const Quality& q) {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    quality_.push_back(q);
    qualitySenders_.push_back(sender);
}

std::vector<Quality> CPushSource::QualityNotices() const {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    return quality_;
}

// The pointers carry no reference of their own. This list and QualityNotices are copied under
// separate locks, so a notice arriving between the two calls leaves them with different lengths.
std::vector<IBaseFilter*> CPushSource::QualitySenders() const {
    std::lock_guard<std::mutex> lock(resultsMutex_);
    return qualitySenders_;
}
