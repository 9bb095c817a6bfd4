#pragma once
// Wave audio devices (one output and one input direction) on SDL2 audio, with the
// queued-buffer model the sound code is written against: callers prepare headers,
// queue them, and get each one back "done" through their callback, in completion order,
// on a thread of this layer. The back end (SDL, or a fake in tests) only moves bytes.
#include <cstddef>
#include <cstdint>

namespace platform {

// The 18-byte wave format record; on the wire and in files it is written field by field.
struct WaveFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;
};
constexpr uint16_t kWaveFormatPCM = 1;
constexpr size_t kWaveFormatBytes = 18;
void WriteWaveFormat(const WaveFormat& format, uint8_t out[kWaveFormatBytes]);
// False when fewer than 18 bytes are given.
bool ReadWaveFormat(const uint8_t* bytes, size_t length, WaveFormat* format);
// A PCM format of `bits` bits and `channels` channels at `rate`, with its derived fields.
WaveFormat MakePCMFormat(uint32_t rate, uint16_t channels, uint16_t bits);

// Header flag bits.
constexpr uint32_t kWaveHeaderDone = 0x01;
constexpr uint32_t kWaveHeaderPrepared = 0x02;
constexpr uint32_t kWaveHeaderInQueue = 0x10;

struct WaveHeader {
  uint8_t* data = nullptr;
  uint32_t bufferLength = 0;
  uint32_t bytesRecorded = 0;
  uintptr_t user = 0;
  uint32_t flags = 0;
  WaveHeader* next = nullptr;  // free for the owner's own chaining once returned
  // Input: bytes the device recorded but could not keep just before this buffer's first
  // byte (the reader was late by more than kWaveInputBacklogMs); 0 when none were lost.
  uint32_t lostBefore = 0;
};

// Input that arrives while no buffer is queued (a reader that is late) is kept this long
// and handed to the next buffers in order; what comes beyond it is lost and counted in
// the lostBefore of the buffer that follows the gap. A buffer filled up to a gap comes
// back partly filled.
constexpr uint32_t kWaveInputBacklogMs = 5000;

enum WaveResult : int {
  kWaveOk = 0,
  kWaveError = 1,
  kWaveBadDevice = 2,
  kWaveBadHandle = 5,
  kWaveNoMemory = 7,
  kWaveBadParam = 11,
  kWaveBadFormat = 32,
  kWaveStillPlaying = 33,
  kWaveUnprepared = 34,
  kWaveRefused = 35,  // close called from the device's own callback
};

enum class WaveDirection { Output, Input };
enum class WaveMessage { OutputDone, InputData };

class WaveDevice;  // an open direction of a device
using WaveCallback = void (*)(WaveDevice* device, WaveMessage message, void* instance,
                              WaveHeader* header);

// Number of devices: 0 none, -1 one default device (device number 0).
int WaveDeviceCount(WaveDirection direction);
// True when device `number` exists and its name could be read (`name` may be null).
bool WaveDeviceName(WaveDirection direction, int number, char* name, size_t nameSize);

int WaveOpen(WaveDevice** device, WaveDirection direction, int number, const WaveFormat& format,
             WaveCallback callback, void* instance);
int WavePrepare(WaveDevice* device, WaveHeader* header);
// Refused (kWaveStillPlaying) while the header is queued.
int WaveUnprepare(WaveDevice* device, WaveHeader* header);
// Output: queues a prepared header for playing. Input: queues an empty one for recording.
int WaveWrite(WaveDevice* device, WaveHeader* header);
int WaveAddBuffer(WaveDevice* device, WaveHeader* header);
// Input only: starts and stops recording; a stop returns a partly filled buffer.
int WaveStart(WaveDevice* device);
int WaveStop(WaveDevice* device);
// Output only.
int WavePause(WaveDevice* device);
int WaveRestart(WaveDevice* device);
// Returns every queued header done (input: with what it recorded) and stops input; the
// callbacks for them have run when it returns (unless called from a callback).
int WaveReset(WaveDevice* device);
// Refused while headers are queued or from the device's callback; no callback runs
// after it returns.
int WaveClose(WaveDevice* device);

// Output gain per device number: low 16 bits left, high 16 bits right, each level/65535.
// Kept for later opens of the same number.
int WaveSetVolume(int number, uint32_t volume);
uint32_t WaveGetVolume(int number);

// The part a back end supplies. `Pump` is called on the back end's own thread: for output
// it must fill `length` bytes, for input it consumes them.
class WaveBackendStream {
 public:
  virtual ~WaveBackendStream() = default;  // closes; no Pump runs once it returns
  virtual void SetRunning(bool running) = 0;
};
using WavePump = void (*)(void* context, uint8_t* bytes, int length);

// The layer's calls, for a back end that refuses some of them (fault injection in tests).
enum class WaveCall { Open, Prepare, Unprepare, Write, AddBuffer, Start, Stop, Pause, Restart,
                      Reset, Close, SetVolume };

class WaveBackend {
 public:
  virtual ~WaveBackend() = default;
  // kWaveOk lets the call go on; any other result is returned to the caller unchanged.
  virtual int Admit(WaveCall) { return 0; }
  virtual int DeviceCount(WaveDirection direction) = 0;
  virtual bool DeviceName(WaveDirection direction, int number, char* name, size_t nameSize) = 0;
  // Null when the device cannot be opened at this format. Starts stopped.
  virtual WaveBackendStream* Open(WaveDirection direction, int number, const WaveFormat& format,
                                  WavePump pump, void* context) = 0;
};

// The SDL back end is used unless another is installed (tests install their fake; null
// restores SDL). The installed back end must outlive the devices opened through it.
void SetWaveBackend(WaveBackend* backend);
WaveBackend* SdlWaveBackend();

}  // namespace platform
