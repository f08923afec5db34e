/*
 * Takes in samples, end of stream and flushes on one input pin and turns them into records that
 * other threads can read or wait for. The pin lets the base class judge each call first, then
 * hands accepted data to the filter, which files it under mutex_ and wakes waiters through
 * changed_. The filter lock guards the pin's connection side and its allocator, while mutex_
 * guards the recordings, the acceptor and the pending completion. End of stream becomes
 * EC_COMPLETE at once when running, or in Run when it came earlier. The allocator offered upstream
 * is wrapped so that its Commit can be made to fail.
 */
#include "win/hostkit/recording_sink.h"

#include <chrono>

namespace {

// The platform's memory allocator with a Commit that can be made to fail, for
// hosts that try how a graph copes with an allocator out of memory.
class CCommitFailingAllocator final : public KrxSimpleObject<IMemAllocator> {
public:
    CCommitFailingAllocator(IMemAllocator* inner, std::shared_ptr<std::atomic<HRESULT>> failure)
        : KrxSimpleObject(IID_IMemAllocator), inner_(inner), failure_(std::move(failure)) {
        // The wrapper needs a reference of its own, because the ComPtr in GetAllocator lets go of
        // the inner allocator when that call returns. The destructor gives it back.
        inner_->AddRef();
    }
    ~CCommitFailingAllocator() override { inner_->Release(); }

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
        return inner_->SetProperties(request, actual);
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override { return inner_->GetProperties(props); }
    // The stored code is read anew at every Commit. With E_OUTOFMEMORY stored, the caller gets
    // that code and the inner allocator is not touched; once S_OK is stored again, the next Commit
    // goes through.
    STDMETHODIMP Commit() override {
        const HRESULT failure = failure_->load();
        return failure == S_OK ? inner_->Commit() : failure;
    }
    STDMETHODIMP Decommit() override { return inner_->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                           DWORD flags) override {
        return inner_->GetBuffer(sample, start, stop, flags);
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample* sample) override { return inner_->ReleaseBuffer(sample); }

private:
    IMemAllocator* inner_;
    const std::shared_ptr<std::atomic<HRESULT>> failure_;
};

}  // namespace

class CRecordingSinkPin final : public CBaseInputPin {
public:
    CRecordingSinkPin(CRecordingSink* sink, HRESULT* phr)
        : CBaseInputPin(TEXT("recording sink pin"), sink, &sink->filterLock_, phr, L"In"), sink_(sink) {}

    // The acceptor is copied under the mutex and called after it is released. It may therefore
    // call sink methods that lock the same non-recursive mutex, and SetAcceptor may replace it
    // meanwhile.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        MediaTypeAcceptor accepts;
        {
            std::lock_guard<std::mutex> lock(sink_->mutex_);
            accepts = sink_->accepts_;
        }
        return !accepts || accepts(*mt) ? S_OK : S_FALSE;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        return KrxComGuard([&] {
            HRESULT hr = CBaseInputPin::Receive(sample);
            // S_FALSE is a success code too, so the test is against S_OK: a sample the base class
            // did not take is never recorded.
            if (hr != S_OK) return hr;
            sink_->Record(sample);
            return S_OK;
        });
    }
    // The sink copies and returns at once.
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
    // The platform's allocator, wrapped so that FailAllocatorCommit can reach it.
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
        if (!allocator) return E_POINTER;
        *allocator = nullptr;
        CAutoLock lock(lock_);
        // The wrapper is made on the first request and kept in allocator_, so later requests get
        // the same object. The pin keeps the reference from QueryInterface; the AddRef below is
        // the caller's.
        if (!allocator_) {
            krx::ComPtr<IMemAllocator> inner;
            HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                          inner.OutVoid());
            if (FAILED(hr)) return hr;
            auto* wrapped = new (std::nothrow) CCommitFailingAllocator(inner.Get(), sink_->commitFailure_);
            if (!wrapped) return E_OUTOFMEMORY;
            hr = wrapped->QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator_));
            if (FAILED(hr)) return hr;
        }
        *allocator = allocator_;
        allocator_->AddRef();
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
        HRESULT hr = CBaseInputPin::EndOfStream();
        if (hr != S_OK) return hr;
        sink_->EndOfStreamArrived();
        return S_OK;
    }
    // The flush is logged whatever the base class returned, so the counts tell how many flush
    // calls arrived, not how many succeeded.
    STDMETHODIMP BeginFlush() override {
        HRESULT hr = CBaseInputPin::BeginFlush();
        sink_->FlushSeen(true);
        return hr;
    }
    STDMETHODIMP EndFlush() override {
        HRESULT hr = CBaseInputPin::EndFlush();
        sink_->FlushSeen(false);
        return hr;
    }

private:
    // Plain back pointer without a reference: the filter owns the pin and deletes it in its
    // destructor.
    CRecordingSink* sink_;
};

CRecordingSink::CRecordingSink(MediaTypeAcceptor accepts, HRESULT* phr)
    : CBaseFilter(TEXT("recording sink"), nullptr, &filterLock_, GUID_NULL), accepts_(std::move(accepts)) {
    pin_ = new (std::nothrow) CRecordingSinkPin(this, phr);
    if (!pin_) {
        if (phr) *phr = E_OUTOFMEMORY;
        return;
    }
    // GetOwner() makes the filter the outer object of position_, so the seeking interfaces share
    // the filter's identity and reference count. If the pin could not be made, position_ stays
    // null as well.
    position_ = new (std::nothrow) CPosPassThru(TEXT("sink position"), GetOwner(), phr, static_cast<IPin*>(pin_));
    if (!position_ && phr) *phr = E_OUTOFMEMORY;
}

CRecordingSink::~CRecordingSink() {
    // position_ was built on the pin, so it goes first. Either pointer may be null after a failed
    // construction, which delete accepts.
    delete position_;
    delete pin_;
}

STDMETHODIMP CRecordingSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    if ((riid == IID_IMediaSeeking || riid == IID_IMediaPosition) && position_) {
        // The non-delegating call is essential: plain QueryInterface on position_ would go to its
        // owner, this filter, and come back here without end.
        return position_->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CRecordingSink::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

CBasePin* CRecordingSink::GetPin(int n) { return n == 0 ? pin_ : nullptr; }

IPin* CRecordingSink::InputPin() const { return pin_; }

// An end of stream still waiting for Run belongs to the run being stopped; left pending, it would
// make the next Run report completion at once.
STDMETHODIMP CRecordingSink::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        completionPending_ = false;
    }
    return CBaseFilter::Stop();
}

STDMETHODIMP CRecordingSink::Run(REFERENCE_TIME start) {
    HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr)) return hr;
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is taken and cleared in one step, so a paused end of stream gives one
        // EC_COMPLETE even if Run is called again. The event is sent after the mutex is released.
        notify = completionPending_;
        completionPending_ = false;
    }
    // A renderer reports completion only once it runs; an end of stream that
    // arrived while paused is reported now.
    if (notify) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

// Affects later type checks only; an existing connection is not examined again.
void CRecordingSink::SetAcceptor(MediaTypeAcceptor accepts) {
    std::lock_guard<std::mutex> lock(mutex_);
    accepts_ = std::move(accepts);
}

ALLOCATOR_PROPERTIES CRecordingSink::AllocatorProperties() const {
    ALLOCATOR_PROPERTIES props{};
    CAutoLock lock(&filterLock_);
    if (pin_ && pin_->Allocator()) pin_->Allocator()->GetProperties(&props);
    return props;
}

// The record is filled without the mutex and only moved in under it, so readers are not held up
// while sample bytes are copied.
void CRecordingSink::Record(IMediaSample* sample) {
    RecordedSample r;
    r.arrival = std::chrono::steady_clock::now();
    r.actualLength = sample->GetActualDataLength();
    r.bufferSize = sample->GetSize();
    BYTE* data = nullptr;
    if (keepBytes_.load(std::memory_order_acquire) && SUCCEEDED(sample->GetPointer(&data)) && data &&
        r.actualLength > 0) {
        // Copies no more than the buffer holds: with an actual length of 1000 and a buffer of 800,
        // bytes gets 800 while actualLength still says 1000.
        long n = r.actualLength < r.bufferSize ? r.actualLength : r.bufferSize;
        r.bytes.assign(data, data + n);
    }
    r.timeResult = sample->GetTime(&r.start, &r.stop);
    r.mediaTimeResult = sample->GetMediaTime(&r.mediaStart, &r.mediaStop);
    // These flag queries answer yes with S_OK and no with S_FALSE. Both are success codes, so
    // SUCCEEDED would read every answer as yes.
    r.syncPoint = sample->IsSyncPoint() == S_OK;
    r.preroll = sample->IsPreroll() == S_OK;
    r.discontinuity = sample->IsDiscontinuity() == S_OK;
    AM_MEDIA_TYPE* attached = nullptr;
    if (sample->GetMediaType(&attached) == S_OK && attached) {
        r.hasMediaType = true;
        r.mediaType = *attached;
        // GetMediaType hands over an allocated structure that the caller must free; the record
        // already has its own copy.
        DeleteMediaType(attached);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.push_back(std::move(r));
        events_.push_back(SinkEvent::Sample);
    }
    changed_.notify_all();
}

void CRecordingSink::EndOfStreamArrived() {
    bool running = false;
    {
        // Read under the mutex that Run takes after entering the running
        // state, so an end of stream is reported either here or by Run.
        std::lock_guard<std::mutex> lock(mutex_);
        running = State() == State_Running;
        ++endOfStreams_;
        events_.push_back(SinkEvent::EndOfStream);
        if (!running) completionPending_ = true;
    }
    // Waiters may be waiting for different things, a sample count or the end of the stream, so all
    // are woken and each checks its own condition.
    changed_.notify_all();
    if (running) NotifyEvent(EC_COMPLETE, S_OK, 0);
}

void CRecordingSink::FlushSeen(bool begin) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++(begin ? beginFlushes_ : endFlushes_);
        events_.push_back(begin ? SinkEvent::BeginFlush : SinkEvent::EndFlush);
        // A flush discards the end of stream that was waiting for Run. endOfStreams_ is left as it
        // is, so WaitForEndOfStream still succeeds after the flush.
        if (begin) completionPending_ = false;
    }
    changed_.notify_all();
}

void CRecordingSink::KeepSampleBytes(bool keep) { keepBytes_.store(keep, std::memory_order_release); }

// Works before the allocator exists too, since the shared value is created with the sink. An
// allocator that is already committed notices nothing until its next Commit.
void CRecordingSink::FailAllocatorCommit(HRESULT hr) { commitFailure_->store(hr); }

std::vector<SinkEvent> CRecordingSink::EventLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// Copies every record with its bytes while holding the mutex, so an arriving sample waits
// meanwhile. SampleCount is the cheap way to poll.
std::vector<RecordedSample> CRecordingSink::Samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

size_t CRecordingSink::SampleCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
}

int CRecordingSink::EndOfStreamCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return endOfStreams_;
}

int CRecordingSink::BeginFlushCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return beginFlushes_;
}

int CRecordingSink::EndFlushCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return endFlushes_;
}

// Counts samples since the last Clear and returns false on timeout; a count of 0 succeeds at once.
// INFINITE has no special meaning here, it is just a wait of about 49 days.
bool CRecordingSink::WaitForSamples(size_t count, DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return samples_.size() >= count; });
}

// True for any end of stream since the last Clear. Without a Clear between two runs, the wait for
// the second returns immediately.
bool CRecordingSink::WaitForEndOfStream(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return endOfStreams_ > 0; });
}

void CRecordingSink::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Released, not only emptied: a long recording must not leave its capacity
    // behind in a process that measures its own memory.
    std::vector<RecordedSample>().swap(samples_);
    decltype(events_)().swap(events_);
    endOfStreams_ = beginFlushes_ = endFlushes_ = 0;
    // Clearing between a paused end of stream and Run also drops the EC_COMPLETE that Run would
    // have sent.
    completionPending_ = false;
}
