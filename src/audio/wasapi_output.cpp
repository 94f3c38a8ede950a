// Windows' own sound output: WASAPI in shared mode, driven by the device's event. A thread of its
// own opens the default device, fills its buffer as it drains, and asks the device's clock which
// frame the listener hears now, with the performance-counter time of that reading.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "output.h"

namespace audio {

namespace {

constexpr int kFrameBytes = kOutputChannels * sizeof(int16_t);
// The buffer asked of the device, in 100 ns units: short, so that a lost device loses little
// sound, but roomy enough for a busy host. The clock allows for whatever the device grants.
constexpr REFERENCE_TIME kBufferHns = 400000;
constexpr DWORD kSetUpMs = 3000;

template <typename T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// The performance counter, in 100 ns units, as IAudioClock::GetPosition gives its time.
int64_t counter_hns() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<int64_t>(count.QuadPart / frequency.QuadPart * 10000000 +
                              count.QuadPart % frequency.QuadPart * 10000000 / frequency.QuadPart);
}

class WasapiOutput : public Output {
 public:
  explicit WasapiOutput(PullFrames pull) : pull_(std::move(pull)) {}
  ~WasapiOutput() override {
    stopping_ = true;
    if (wake_) SetEvent(wake_);
    if (thread_.joinable()) thread_.join();
    if (wake_) CloseHandle(wake_);
    if (ready_) CloseHandle(ready_);
  }

  // The device is opened on the output's own thread, in a multithreaded apartment of its own, so
  // that it does not depend on how the main thread uses COM.
  ServerAnswer open() {
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake_ || !ready_) return ServerAnswer::none;
    std::future<ServerAnswer> answer = opened_.get_future();
    thread_ = std::thread(&WasapiOutput::run, this);
    if (answer.wait_for(std::chrono::milliseconds(kSetUpMs)) != std::future_status::ready) {
      lost_ = true;
      return ServerAnswer::too_late;
    }
    return answer.get();
  }

  void start() override {
    started_ = true;
    SetEvent(wake_);
  }
  int64_t last_pull_ns() const override { return last_pull_ns_.load(std::memory_order_relaxed); }
  bool lost() const override { return lost_.load(std::memory_order_relaxed); }

 private:
  void run() {
    bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    ServerAnswer answer = set_up();
    opened_.set_value(answer);
    if (answer == ServerAnswer::yes) play();
    if (client_) client_->Stop();
    release(render_);
    release(clock_);
    release(client_);
    if (com) CoUninitialize();
  }

  ServerAnswer set_up() {
    IMMDeviceEnumerator* devices = nullptr;
    IMMDevice* device = nullptr;
    HRESULT result =
        CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                         __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&devices));
    if (SUCCEEDED(result)) result = devices->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    if (SUCCEEDED(result))
      result = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(&client_));
    release(device);
    release(devices);
    if (FAILED(result)) return ServerAnswer::none;

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = kOutputChannels;
    format.nSamplesPerSec = kOutputRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = kFrameBytes;
    format.nAvgBytesPerSec = kOutputRate * kFrameBytes;
    // The device's own mix format is rarely this one: Windows converts, with its resampler.
    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                  AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    result = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferHns, 0, &format, nullptr);
    if (FAILED(result))
      result = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                   kBufferHns, 0, &format, nullptr);
    UINT32 buffer_frames = 0;
    if (SUCCEEDED(result)) result = client_->SetEventHandle(ready_);
    if (SUCCEEDED(result)) result = client_->GetBufferSize(&buffer_frames);
    if (SUCCEEDED(result))
      result =
          client_->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render_));
    if (SUCCEEDED(result))
      result = client_->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock_));
    if (SUCCEEDED(result)) result = clock_->GetFrequency(&clock_frequency_);
    buffer_frames_ = buffer_frames;
    return SUCCEEDED(result) && clock_frequency_ > 0 ? ServerAnswer::yes : ServerAnswer::none;
  }

  // Nothing plays before start(); then the buffer is filled with the mix's first frames and the
  // device let go. A device that goes away (unplugged, say) ends the output: the silent one
  // stands in.
  void play() {
    while (!started_ && !stopping_) WaitForSingleObject(wake_, INFINITE);
    if (stopping_ || !fill()) return;
    if (FAILED(client_->Start())) {
      lost_ = true;
      return;
    }
    HANDLE events[] = {ready_, wake_};
    while (!stopping_) {
      WaitForMultipleObjects(2, events, FALSE, 200);
      if (!stopping_ && !fill()) return;
    }
  }

  bool fill() {
    UINT32 padding = 0;
    BYTE* data = nullptr;
    HRESULT result = client_->GetCurrentPadding(&padding);
    int count = static_cast<int>(buffer_frames_ - padding);
    if (SUCCEEDED(result) && count > 0) result = render_->GetBuffer(count, &data);
    if (FAILED(result)) {
      lost_ = true;
      return false;
    }
    if (count <= 0) return true;
    int64_t now = steady_ns();
    pull_(reinterpret_cast<int16_t*>(data), count,
          schedule_.next(now, written_, heard_now(), count), Timing::heard);
    last_pull_ns_.store(now, std::memory_order_relaxed);
    written_ += count;
    if (FAILED(render_->ReleaseBuffer(count, 0))) {
      lost_ = true;
      return false;
    }
    return true;
  }

  // The frame the listener hears now: the device's position, carried on to now at the output's
  // rate from the counter's time of the reading. -1 when the device does not say.
  int64_t heard_now() {
    UINT64 position = 0, at_hns = 0;
    if (FAILED(clock_->GetPosition(&position, &at_hns))) return -1;
    int64_t heard = static_cast<int64_t>(position * kOutputRate / clock_frequency_);
    if (at_hns) heard += (counter_hns() - static_cast<int64_t>(at_hns)) * kOutputRate / 10000000;
    return std::max<int64_t>(heard, 0);
  }

  PullFrames pull_;
  std::thread thread_;
  std::promise<ServerAnswer> opened_;
  HANDLE wake_ = nullptr, ready_ = nullptr;
  IAudioClient* client_ = nullptr;
  IAudioRenderClient* render_ = nullptr;
  IAudioClock* clock_ = nullptr;
  UINT64 clock_frequency_ = 0;
  UINT32 buffer_frames_ = 0;
  int64_t written_ = 0;  // the output's thread only, as is the schedule
  HeardSchedule schedule_;
  std::atomic<bool> started_{false}, stopping_{false}, lost_{false};
  std::atomic<int64_t> last_pull_ns_{0};
};

}  // namespace

std::unique_ptr<Output> open_system_output(PullFrames pull, ServerAnswer& answer,
                                           const char*& name) {
  name = "wasapi";
  auto output = std::make_unique<WasapiOutput>(std::move(pull));
  answer = output->open();
  // Its thread may be stuck in the device's set-up: that output is left to it, not waited for.
  if (answer == ServerAnswer::too_late) output.release();
  if (answer != ServerAnswer::yes) return nullptr;
  return output;
}

}  // namespace audio
