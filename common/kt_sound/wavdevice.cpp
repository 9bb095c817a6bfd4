/*
 * Plays PCM through a wave output, captures a wave input into a target stream, and runs a
 * microphone recorder with its own buffers. For playback, Write queues a block in m_outQueue and
 * gives it to the driver; the callback reports the finished header to the queue, and Service or a
 * stop reclaims it. Capture runs the other way: AddInputBuffer lends empty blocks to the driver,
 * and Service passes the filled ones on with m_inTarget and refills the pool. Nothing is reclaimed
 * in the callback itself, so Service has to be called regularly while a device is open. The
 * recorder uses none of this and requeues its headers inside its own callback.
 */
#include "wavdevice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ktreport.h"
#include "ktticks.h"

using platform::WaveDirection;

CWAVDevice::CWAVDevice() = default;

// The first output device that answers with a name wins. The search runs once per object, so if it
// finds nothing, HasDevice stays false for the object's lifetime.
void CWAVDevice::PickDevice() const {
  std::call_once(m_pickOnce, [this]() {
    const int count = platform::WaveDeviceCount(WaveDirection::Output);
    // A count of -1 still gives device 0 one try, while a count of 0 skips the loop.
    const int numbers = count == -1 ? 1 : count;
    for (int number = 0; number < numbers; ++number) {
      if (platform::WaveDeviceName(WaveDirection::Output, number, nullptr, 0)) {
        m_deviceNumber = number;
        m_hasDevice = true;
        break;
      }
    }
  });
}

CWAVDevice::~CWAVDevice() {
  // The driver holds a raw pointer to this object as its callback instance, so both devices are
  // shut before the queues are destroyed.
  StopOutput();
  StopInput();
}

// Serves both directions: instance is the pointer given to WaveOpen, and every message other than
// OutputDone is passed to the input queue.
void CWAVDevice::DeviceCallback(platform::WaveDevice*, platform::WaveMessage message,
                                void* instance, platform::WaveHeader* header) {
  auto* self = static_cast<CWAVDevice*>(instance);
  if (message == platform::WaveMessage::OutputDone) {
    self->OnBlockDone(header);
  } else {
    self->m_inQueue.OnHeaderDone(header);
  }
}

void CWAVDevice::OnBlockDone(platform::WaveHeader* header) { m_outQueue.OnHeaderDone(header); }
void CWAVDevice::OnBytesPlayed(uint32_t) {}
void CWAVDevice::OnPTS(uint32_t, uint32_t) {}

void CWAVDevice::AddBytesPlayed(uint32_t bytes) {
  // fetch_add returns the value before the addition, so bytes is added again to get the new total.
  // The counter is 32 bits wide and wraps to 0 after 4294967295.
  const uint32_t total = m_bytesPlayed.fetch_add(bytes) + bytes;
  OnBytesPlayed(total);
}

// An output already open with the same rate, channels and sample size is reused, and its byte
// count runs on. With another format it is replaced only if an idle close was requested; otherwise
// the call fails and the open output is left alone. A negative volume leaves the device's volume
// as it is.
bool CWAVDevice::OpenOutput(const platform::WaveFormat& format, int volume) {
  if (!HasDevice()) return false;
  if (m_output != nullptr) {
    if (format.samplesPerSec == m_outFormat.samplesPerSec && format.channels == m_outFormat.channels &&
        format.bitsPerSample == m_outFormat.bitsPerSample) {
      if (volume >= 0) SetVolume(volume);
      m_playing = true;
      return true;
    }
    if (m_closeWhenIdle == 0) return false;
    StopOutput();
  }
  m_bytesPlayed = 0;
  m_closeWhenIdle = 0;
  m_outFormat = format;
  m_outQueue.GetFormat() = format;
  if (format.formatTag != platform::kWaveFormatPCM) {
    LogError("ERROR: wave output format %d is not PCM", format.formatTag);
    ReportAssertion("wavdevice", 425, 1);
  }
  platform::WaveDevice* output = nullptr;
  const int result = platform::WaveOpen(&output, WaveDirection::Output, m_deviceNumber, format,
                                        &CWAVDevice::DeviceCallback, this);
  if (result != platform::kWaveOk) {
    LogError("ERROR: wave output open failed (%d)", result);
    return false;
  }
  m_output = output;
  // Opening counts as a write, so the idle time runs from here and not from a write to an earlier
  // output.
  m_lastWriteTick = GetTickCount();
  m_playing = true;
  if (volume >= 0) SetVolume(volume);
  return true;
}

void CWAVDevice::Close() { StopOutput(); }

void CWAVDevice::CloseInput() { StopInput(); }

void CWAVDevice::Service() {
  if (m_output != nullptr) m_outQueue.ReapDone(m_output, nullptr, nullptr, this);
  if (m_input != nullptr) m_inQueue.ReapDone(nullptr, m_input, m_inTarget, this);
  // An idle close needs a request, an empty queue and more than a minute since the last Write.
  if (m_output != nullptr && m_closeWhenIdle != 0 && m_outQueue.GetCountLocked() == 0 &&
      ElapsedMs(m_lastWriteTick.load()) > kIdleCloseMs) {
    m_closeWhenIdle = 0;
    StopOutput();
  }
  // At most one buffer is added per call, so a pool that has fallen to 7 needs three calls to
  // reach 10 again.
  if (m_input != nullptr && m_inQueue.GetCountLocked() < kInputBuffers) AddInputBuffer();
}

void CWAVDevice::StopOutput() {
  // Cleared before the drain so that Write drops new samples instead of feeding the queue that is
  // being emptied.
  m_playing = false;
  if (m_output == nullptr) return;
  platform::WaveReset(m_output);
  CTickTimer waited;
  // Reaps every 25 ms for at most about half a second; the close is then tried even if blocks
  // remain.
  while (m_outQueue.GetCountLocked() > 0 && m_output != nullptr && waited.ElapsedMs() < 500) {
    m_outQueue.ReapDone(m_output, nullptr, nullptr, this);
    if (m_outQueue.GetCountLocked() == 0) break;
    Sleep(25);
  }
  // After a failed close the driver may still use the buffers, so they are abandoned rather than
  // freed under it.
  if (platform::WaveClose(m_output) != platform::kWaveOk) {
    LogError("ERROR: wave output did not close; its buffers are left to it");
    m_outQueue.AbandonAll();
  } else {
    m_outQueue.DeleteAll();
  }
  m_output = nullptr;
}

void CWAVDevice::StopInput() {
  if (!HasDevice() || m_input == nullptr) return;
  // With no target, AddInputBuffer refuses to refill the pool, and the blocks reaped below are
  // delivered to nobody.
  m_inTarget = nullptr;
  ClearLevelRing();
  platform::WaveStop(m_input);
  platform::WaveReset(m_input);
  CTickTimer waited;
  while (m_inQueue.GetCountLocked() > 0 && waited.ElapsedMs() < 5000) {
    m_inQueue.ReapDone(nullptr, m_input, nullptr, this);
    if (m_inQueue.GetCountLocked() == 0) break;
    Sleep(25);
  }
  if (m_inQueue.GetCountLocked() > 0) ReportAssertion("wavdevice", 828, 1);
  CTickTimer closing;
  bool closed = true;
  // The close is retried for up to five seconds, with a reset and a reap between tries. Together
  // with the wait above, a stop can block its caller for about ten seconds.
  while (platform::WaveClose(m_input) != platform::kWaveOk) {
    if (closing.ElapsedMs() >= 5000) {
      closed = false;
      break;
    }
    platform::WaveReset(m_input);
    m_inQueue.ReapDone(nullptr, m_input, nullptr, this);
    Sleep(25);
  }
  if (closed) {
    m_inQueue.DeleteAll();
  } else {
    LogError("ERROR: wave input did not close; its buffers are left to it");
    m_inQueue.AbandonAll();
  }
  m_input = nullptr;
}

// An input that is already open is stopped first, and a failure at any later step leaves the input
// closed. The target is kept as a plain pointer and used until StopInput, so it must live at least
// that long.
bool CWAVDevice::OpenInput(CAudioStream* target) {
  if (!HasDevice()) return false;
  if (m_input != nullptr) StopInput();
  ClearLevelRing();
  if (m_inTarget != nullptr) ReportAssertion("wavdevice", 586, 1);
  if (target == nullptr) return false;
  m_inTarget = target;
  if (target->GetFormat().formatTag != platform::kWaveFormatPCM) {
    LogError("ERROR: wave input format %d is not PCM", target->GetFormat().formatTag);
    ReportAssertion("wavdevice", 591, 1);
  }
  m_inFormat = target->GetFormat();
  m_inFormat.extraSize = 0;
  m_inQueue.GetFormat() = m_inFormat;
  platform::WaveDevice* input = nullptr;
  const int result = platform::WaveOpen(&input, WaveDirection::Input, m_deviceNumber, m_inFormat,
                                        &CWAVDevice::DeviceCallback, this);
  m_input = input;
  // Success without a handle is treated as a failure too.
  if (result != platform::kWaveOk || m_input == nullptr) {
    if (result == platform::kWaveOk) ReportAssertion("wavdevice", 616, 1);
    LogError("ERROR: wave input open failed (%d)", result);
    m_inTarget = nullptr;
    m_input = nullptr;
    return false;
  }
  // The whole pool is lent to the driver before recording starts, so the first samples have
  // somewhere to go. One missing buffer fails the open.
  for (int i = 0; i < kInputBuffers; ++i) {
    if (!AddInputBuffer()) {
      StopInput();
      return false;
    }
  }
  if (platform::WaveStart(m_input) != platform::kWaveOk) {
    StopInput();
    return false;
  }
  return true;
}

bool CWAVDevice::AddInputBuffer() {
  if (m_inTarget == nullptr || m_input == nullptr) return false;
  // A buffer holds about half a second: 16 kHz mono 16-bit audio has 32000 bytes per second, which
  // gives 16000. Ten buffers thus cover about five seconds between refills.
  const uint32_t half = m_inFormat.avgBytesPerSec / 2;
  const uint32_t align = m_inFormat.blockAlign != 0 ? m_inFormat.blockAlign : 1;
  const int64_t size = static_cast<int64_t>(half) + half % align;
  auto* block = new (std::nothrow) CAudioBlock(&m_inQueue, 0, 0);
  if (block == nullptr) return false;
  if (size <= 0 || !block->Allocate(size)) {
    delete block;
    return false;
  }
  block->GetHeader()->user = 1;
  // The block joins the queue before the driver sees its header, because the header may come back
  // at once. On failure it must leave the queue before it is deleted, or the queue would keep a
  // dangling pointer.
  m_inQueue.AddBlock(block);
  if (platform::WavePrepare(m_input, block->GetHeader()) != platform::kWaveOk ||
      platform::WaveAddBuffer(m_input, block->GetHeader()) != platform::kWaveOk) {
    m_inQueue.Remove(block);
    delete block;
    return false;
  }
  return true;
}

int CWAVDevice::Write(const int16_t* samples, int byteCount, uint32_t stampLow, uint32_t stampHigh,
                      int) {
  // Stored before any check, so even a dropped or refused write postpones the idle close.
  m_lastWriteTick = GetTickCount();
  if (!m_playing || m_output == nullptr) return 1;
  const int align = m_outFormat.blockAlign != 0 ? m_outFormat.blockAlign : 1;
  // Only whole frames are taken: with 16-bit stereo (4 bytes a frame) 4096 bytes pass and 4098 are
  // refused.
  if (samples == nullptr || byteCount <= 0 || byteCount % align != 0) {
    LogError("WARN: wave write of %d bytes refused", byteCount);
    return 0;
  }
  auto* block = new (std::nothrow) CAudioBlock(&m_outQueue, stampLow, stampHigh);
  if (block == nullptr) return 2;
  if (!block->CopyFrom(&m_outFormat, samples, byteCount)) {
    delete block;
    return 2;
  }
  const int prepared = platform::WavePrepare(m_output, block->GetHeader());
  // Running out of memory leaves the output open, so the caller can try again; other driver
  // failures below close it.
  if (prepared == platform::kWaveNoMemory) {
    delete block;
    return 2;
  }
  // Queued before the write: the driver may return it before WaveWrite comes back.
  if (prepared == platform::kWaveOk) m_outQueue.AddBlock(block);
  if (prepared != platform::kWaveOk ||
      platform::WaveWrite(m_output, block->GetHeader()) != platform::kWaveOk) {
    // The block is in the queue only if the prepare succeeded, hence the test before removing it.
    if (prepared == platform::kWaveOk) m_outQueue.Remove(block);
    delete block;
    StopOutput();
    return 0;
  }
  return 1;
}

int CWAVDevice::QueuedBlocks() { return m_outQueue.GetCountLocked(); }
uint64_t CWAVDevice::QueuedBytes() { return m_outQueue.GetQueuedBytes(); }

void CWAVDevice::SetVolume(int volume) {
  if (!HasDevice()) return;
  const int64_t clamped = std::clamp(volume, 0, 100);
  // Scales 0..100 to 0..65535 with rounding: 50 gives (3276750 + 50) / 100 = 32768. The level is
  // then repeated in the upper 16 bits for the second channel.
  const uint32_t level = static_cast<uint32_t>(std::clamp<int64_t>((clamped * 65535 + 50) / 100, 0, 65535));
  platform::WaveSetVolume(m_deviceNumber, level | (level << 16));
}

void CWAVDevice::Pause() {
  if (m_output != nullptr) platform::WavePause(m_output);
}

void CWAVDevice::Resume() {
  if (m_output != nullptr) platform::WaveRestart(m_output);
}

void CWAVDevice::ClearLevelRing() {
  CKTLock guard(&m_levelLock);
  std::memset(m_levels, 0, sizeof(m_levels));
  // Equal indices mean that there are no unread levels.
  m_levelWrite = 0;
  m_levelRead = 0;
}

void CWAVDevice::UpdateInputLevel(const uint8_t* bytes, uint32_t length) {
  int level = 0;
  if (m_inFormat.bitsPerSample == 16) {
    level = PeakLevel16(bytes, length);
  } else {
    int peak = 0;
    for (uint32_t i = 0; i < length; ++i) peak = std::max(peak, std::abs(bytes[i] - 128));
    // 8-bit samples are unsigned around 128, so the peak is 0 to 128. Multiplying by 256 brings it
    // to the 16-bit range and 327 scales that to percent: 64 gives 16384 / 327 = 50.
    level = peak * 256 / 327;
  }
  CKTLock guard(&m_levelLock);
  m_levels[m_levelWrite] = static_cast<uint8_t>(std::min(level, 100));
  m_levelWrite = (m_levelWrite + 1) % 32;
}

// An open input takes precedence over the output. Its answer is the average of the peaks stored
// since the last call, so 40, 60 and 80 give 60, and reading uses them up for all callers. False
// means nothing new has arrived; with neither device open the level is 0.
bool CWAVDevice::GetLevel(int* level) {
  if (m_input != nullptr) {
    CKTLock guard(&m_levelLock);
    // This return also keeps count above zero for the division below.
    if (m_levelRead == m_levelWrite) return false;
    int sum = 0;
    int count = 0;
    for (int at = m_levelRead; at != m_levelWrite; at = (at + 1) % 32) {
      sum += m_levels[at];
      ++count;
    }
    m_levelRead = m_levelWrite;
    if (level != nullptr) *level = sum / count;
    return true;
  }
  if (m_output != nullptr) return m_outQueue.GetLevel(level);
  if (level != nullptr) *level = 0;
  return true;
}

CAudioRecorderWin32::CAudioRecorderWin32(CAudioRecorderOwner* owner) : CAudioRecorder(owner) {
  for (int i = 0; i < kBuffers; ++i) {
    m_buffers[i] = new uint8_t[kBufferBytes]();
    m_headers[i].data = m_buffers[i];
    m_headers[i].bufferLength = kBufferBytes;
  }
}

CAudioRecorderWin32::~CAudioRecorderWin32() {
  if (m_input != nullptr) {
    // Cleared before the reset, so that buffers coming back are not requeued by OnBuffer while the
    // device is being closed.
    m_owner = nullptr;
    platform::WaveStop(m_input);
    platform::WaveReset(m_input);
    for (auto& header : m_headers) platform::WaveUnprepare(m_input, &header);
    if (platform::WaveClose(m_input) != platform::kWaveOk) {
      LogError("ERROR: recorder input did not close");
    }
    m_input = nullptr;
  }
  for (auto* buffer : m_buffers) delete[] buffer;
}

// Works once per object: Stop leaves m_input open until the destructor, so a later Start is
// refused.
bool CAudioRecorderWin32::Start() {
  if (m_input != nullptr) {
    LogError("WARN: recorder already started");
    return false;
  }
  const platform::WaveFormat format = platform::MakePCMFormat(16000, 1, 16);
  const int result = platform::WaveOpen(&m_input, WaveDirection::Input, 0, format,
                                        &CAudioRecorderWin32::RecorderCallback, this);
  if (result != platform::kWaveOk) {
    LogError("ERROR: recorder input open failed (%d)", result);
    m_input = nullptr;
    return false;
  }
  for (auto& header : m_headers) {
    header.flags = 0;
    platform::WavePrepare(m_input, &header);
    // Counted before the hand-over, because the callback may already decrement the count before
    // WaveAddBuffer returns. A refused buffer is taken off again.
    ++m_queued;
    if (platform::WaveAddBuffer(m_input, &header) != platform::kWaveOk) --m_queued;
  }
  if (platform::WaveStart(m_input) != platform::kWaveOk) {
    Stop();
    return false;
  }
  return true;
}

bool CAudioRecorderWin32::Stop() {
  if (m_input == nullptr) return false;
  // The order matters: a callback that already loaded the owner holds m_ownerLock, so taking the
  // lock waits for it, and later callbacks find null.
  m_owner = nullptr;
  CKTLock waitForCallback(&m_ownerLock);
  return true;
}

void CAudioRecorderWin32::RecorderCallback(platform::WaveDevice*, platform::WaveMessage,
                                           void* instance, platform::WaveHeader* header) {
  static_cast<CAudioRecorderWin32*>(instance)->OnBuffer(header);
}

void CAudioRecorderWin32::OnBuffer(platform::WaveHeader* header) {
  --m_queued;
  CKTLock guard(&m_ownerLock);
  CAudioRecorderOwner* owner = m_owner.load();
  // Without an owner the buffer is not requeued, so the driver's queue runs dry after Stop.
  if (owner == nullptr) return;
  if (header->lostBefore > 0) {
    m_lostBytes += header->lostBefore;
    // 16 kHz mono 16-bit audio is 32 bytes per millisecond, so 640 lost bytes are reported as 20
    // ms.
    LogError("WARN: microphone reader was late; %u ms of audio lost", header->lostBefore / 32);
  }
  // A buffer that ends at a gap comes back partly filled.
  if (header->bytesRecorded == 0 ||
      owner->OnRecordedAudio(1, header->data, static_cast<int>(header->bytesRecorded))) {
    header->flags = platform::kWaveHeaderPrepared;
    ++m_queued;
    if (platform::WaveAddBuffer(m_input, header) != platform::kWaveOk) --m_queued;
  }
}
