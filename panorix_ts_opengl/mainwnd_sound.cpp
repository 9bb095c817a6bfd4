// The controller's sound messages: the key-click clip and the 16 clip slots (kept in the
// resource cache on request), MP3 clips and tones, and the audio output with its PCM,
// mu-law and block writes. Every length and count is checked against what is left of the
// body before anything is made, written or played.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "audiocodec.h"
#include "caplayer.h"
#include "controller_message_table.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktwav.h"
#include "mainwnd.h"
#include "resource_cache.h"
#include "wave_audio.h"

namespace {

constexpr uint16_t kCodeLoadSoundClip = 20128;
constexpr uint16_t kCodeReplaySoundClip = 21211;
constexpr uint16_t kCodeLoadSoundSlot = 20159;
constexpr uint16_t kCodeLoadSoundSlotCached = 20164;
constexpr uint16_t kCodeLoadSoundSlotFromCache = 20163;
constexpr uint16_t kCodePlaySoundSlot = 20160;
constexpr uint16_t kCodeStopSoundSlot = 20187;
constexpr uint16_t kCodeQueueMP3Clip = 20171;
constexpr uint16_t kCodeRemoveMP3Clip = 20199;
constexpr uint16_t kCodePlayTones = 21144;
constexpr uint16_t kCodeOpenAudioOutput = 20129;
constexpr uint16_t kCodeStopAudioOutput = 20130;
constexpr uint16_t kCodeSetAudioVolume = 20139;
constexpr uint16_t kCodeStartAudioStream = 20141;
constexpr uint16_t kCodeStopAudioStream = 20142;
constexpr uint16_t kCodePCMAudioData = 6004;
constexpr uint16_t kCodeMuLawAudioData = 6006;
constexpr uint16_t kCodeAudioBlock = 5013;
constexpr uint16_t kCodeAudioDrain = 5014;
constexpr uint16_t kCodeOpenStreamAudio = 5067;
constexpr uint16_t kCodeOpenClipAudio = 5511;
constexpr uint16_t kCodeCloseAudioDevice = 5071;

constexpr int kMaxSlotBytes = 1000000;
constexpr int kIdBytes = 16;
// The format record's 18 bytes stand padded to 20 in the message.
constexpr int kFormatRecordBytes = 18;
// 5013's smallest piece: a piece of 0 bytes would never get through the body.
constexpr int kMinBlockPiece = 4;

int64_t BytesLeft(const CKTMSG* msg) {
  return static_cast<int64_t>(msg->GetLength()) - msg->GetCursor();
}

CMainWnd* Viewer(CMainWndCore* core) { return dynamic_cast<CMainWnd*>(core); }

// Length fields: non-negative and within what is left of the body; logged and false else.
bool LengthFits(int64_t length, const CKTMSG* msg, const ControllerMessageRow& row) {
  if (length >= 0 && length <= BytesLeft(msg)) return true;
  LogError("%s: a length of %lld with %lld bytes left in the message; dropped", row.name,
           static_cast<long long>(length), static_cast<long long>(BytesLeft(msg)));
  return false;
}

CClientAudioPlayer* Player(const ControllerMessageRow& row) {
  CClientAudioPlayer* player = GetClientAudioPlayer();
  if (player == nullptr) LogInfo("%s: no audio player", row.name);
  return player;
}

}  // namespace

// The handlers reach the window's clip slots and volumes through this friend.
struct CMainWndSoundRows {
  static void LoadSoundClip(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
    CMainWnd* wnd = Viewer(core);
    int32_t mix = 0;
    int32_t length = 0;
    if (wnd == nullptr || !msg->ReadI32(mix) || !msg->ReadI32(length)) {
      LogError("%s ends inside its fields; dropped", row.name);
      return;
    }
    if (!LengthFits(length, msg, row)) return;
    auto clip = std::make_unique<CKTWAV>(mix, msg->GetReadPtr(), static_cast<size_t>(length));
    std::lock_guard<std::mutex> hold(wnd->m_soundLock);
    wnd->m_clickClip = std::move(clip);
  }

  static void ReplaySoundClip(CMainWndCore* core, CKTMSG*, const ControllerMessageRow&) {
    if (CMainWnd* wnd = Viewer(core)) wnd->PlayClickSound();
  }

  // 20159 and 20164.
  static void LoadSoundSlot(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
    CMainWnd* wnd = Viewer(core);
    int32_t slot = 0;
    int32_t length = 0;
    if (wnd == nullptr || !msg->ReadI32(slot) || !msg->ReadI32(length)) {
      LogError("%s ends inside its fields; dropped", row.name);
      return;
    }
    if (slot < 0 || slot >= CMainWnd::kSoundSlots || length > kMaxSlotBytes) {
      LogError("%s for slot %d with %d bytes dropped", row.name, slot, length);
      return;
    }
    if (!LengthFits(length, msg, row)) return;
    const uint8_t* bytes = msg->GetReadPtr();
    if (row.code == kCodeLoadSoundSlotCached) {
      uint8_t id[kIdBytes];
      // The id follows the bytes padded to 4.
      msg->Skip((length + 3) & ~3);
      if (msg->GetCursor() > msg->GetLength() || !msg->ReadBytesPadded(id, kIdBytes)) {
        LogError("%s without its id after %d bytes; dropped", row.name, length);
        return;
      }
      if (CResourceManager* cache = wnd->GetResourceManager()) {
        if (!cache->Store(id, CResourceManager::kKindSound, bytes, length)) {
          LogError("%s: the clip of %d bytes was not kept in the cache", row.name, length);
        }
      }
    }
    auto clip = std::make_unique<CKTWAV>(wnd->m_clipLevel, bytes, static_cast<size_t>(length));
    std::lock_guard<std::mutex> hold(wnd->m_soundLock);
    wnd->m_soundSlots[slot] = std::move(clip);
  }

  static void LoadSoundSlotFromCache(CMainWndCore* core, CKTMSG* msg,
                                     const ControllerMessageRow& row) {
    CMainWnd* wnd = Viewer(core);
    int32_t slot = 0;
    uint8_t id[kIdBytes];
    if (wnd == nullptr || !msg->ReadI32(slot) || !msg->ReadBytesPadded(id, kIdBytes)) {
      LogError("%s ends inside its fields; dropped", row.name);
      return;
    }
    if (slot < 0 || slot >= CMainWnd::kSoundSlots) {
      LogError("%s for slot %d dropped", row.name, slot);
      return;
    }
    CResourceManager* cache = wnd->GetResourceManager();
    CResourceData data;
    if (cache == nullptr || !cache->Load(id, &data)) {
      LogInfo("%s: no cached clip for slot %d; the slot stays", row.name, slot);
      return;
    }
    auto clip = std::make_unique<CKTWAV>(wnd->m_clipLevel, data.GetData(),
                                         static_cast<size_t>(data.GetLength()));
    std::lock_guard<std::mutex> hold(wnd->m_soundLock);
    wnd->m_soundSlots[slot] = std::move(clip);
  }

  static void PlayOrStopSlot(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
    CMainWnd* wnd = Viewer(core);
    int32_t slot = 0;
    int32_t mix = 0;
    const bool play = row.code == kCodePlaySoundSlot;
    if (wnd == nullptr || !msg->ReadI32(slot) || (play && !msg->ReadI32(mix))) {
      LogError("%s ends inside its fields; dropped", row.name);
      return;
    }
    if (slot < 0 || slot >= CMainWnd::kSoundSlots) return;
    std::lock_guard<std::mutex> hold(wnd->m_soundLock);
    CKTWAV* clip = wnd->m_soundSlots[slot].get();
    if (clip == nullptr) return;
    if (play) {
      clip->SetMixParam(mix);
      clip->Play(0, 0, 0);
    } else {
      clip->Stop();
    }
  }

  static void QueueMP3Clip(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
    int32_t a = 0;
    int32_t length = 0;
    int32_t c = 0;
    int32_t clipId = 0;
    if (!msg->ReadI32(a) || !msg->ReadI32(length) || !msg->ReadI32(c) || !msg->ReadI32(clipId)) {
      LogError("%s ends inside its fields; dropped", row.name);
      return;
    }
    if (!LengthFits(length, msg, row)) return;
    if (CClientAudioPlayer* player = Player(row)) {
      player->QueueClip(msg->GetReadPtr(), length, a, c, clipId);
    }
  }

  static void RemoveMP3Clip(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
    int32_t clipId = 0;
    if (!msg->ReadI32(clipId)) {
      LogError("%s without its clip id; dropped", row.name);
      return;
    }
    if (CClientAudioPlayer* player = Player(row)) player->RemoveClip(clipId);
  }

  static void PlayTones(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
    if (!PlayToneSequenceFromMsg(msg)) LogInfo("%s: no tones played", row.name);
  }

  // ---- audio output

  static void OpenAudioOutput(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
    CMainWnd* wnd = Viewer(core);
    uint8_t channels = 0;
    uint8_t bits = 0;
    int32_t rate = 0;
    int32_t bytesPerSecond = 0;
    if (wnd == nullptr || !msg->Read8(&channels) || !msg->Read8(&bits) || !msg->ReadI32(rate) ||
        !msg->ReadI32(bytesPerSecond)) {
      LogError("%s ends inside its format; dropped", row.name);
      return;
    }
    platform::WaveFormat format;
    format.formatTag = platform::kWaveFormatPCM;
    format.channels = channels;
    format.samplesPerSec = static_cast<uint32_t>(rate);
    format.avgBytesPerSec = static_cast<uint32_t>(bytesPerSecond);
    format.blockAlign = static_cast<uint16_t>(bits / 8);
    format.bitsPerSample = bits;
    format.extraSize = 18;
    wnd->m_appliedVolume = wnd->m_volume;
    CClientAudioPlayer* player = Player(row);
    if (player == nullptr) return;
    wnd->NoteAudioFormat(format);
    if (!player->Open(format, 0, 0, 0, false)) LogError("%s: the output did not open", row.name);
  }

  static void OpenFromRecord(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
    CMainWnd* wnd = Viewer(core);
    uint8_t record[kFormatRecordBytes];
    platform::WaveFormat format;
    if (wnd == nullptr || !msg->ReadBytesPadded(record, kFormatRecordBytes) ||
        !platform::ReadWaveFormat(record, sizeof record, &format)) {
      LogError("%s without a whole format record; dropped", row.name);
      return;
    }
    if (format.formatTag != platform::kWaveFormatPCM) {
      LogError("%s: format tag %u is not PCM; dropped", row.name, format.formatTag);
      return;
    }
    const bool stream = row.code == kCodeOpenStreamAudio;
    int32_t expectedTotal = 0;
    int32_t startOffset = 0;
    if (!msg->ReadI32(expectedTotal) || (stream && !msg->ReadI32(startOffset))) {
      LogError("%s ends inside its sizes; dropped", row.name);
      return;
    }
    CClientAudioPlayer* player = Player(row);
    if (player == nullptr) return;
    wnd->NoteAudioFormat(format);
    if (!player->Open(format, 100, expectedTotal, startOffset, stream)) {
      player->StopOutput();
      if (!player->Open(format, 100, expectedTotal, startOffset, stream)) {
        LogError("%s: the output did not open twice", row.name);
        return;
      }
    }
    player->SetVolume(stream ? wnd->m_volume : wnd->m_clipLevel);
    wnd->m_appliedVolume = wnd->m_volume;
  }

  static void PlayerOperation(CMainWndCore*, CKTMSG*, const ControllerMessageRow& row) {
    CClientAudioPlayer* player = Player(row);
    if (player == nullptr) return;
    switch (row.code) {
      case kCodeStopAudioOutput: player->StopOutput(); break;
      case kCodeStopAudioStream: player->StopStream(); break;
      case kCodeAudioDrain: player->SetCloseWhenIdle(true); break;
      case kCodeCloseAudioDevice: player->Close(); break;
      default: break;
    }
  }

  static void SetAudioVolume(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
    int32_t volume = 0;
    CMainWnd* wnd = Viewer(core);
    if (wnd == nullptr || !msg->ReadI32(volume)) {
      LogError("%s without its volume; dropped", row.name);
      return;
    }
    wnd->SetVolume(0, volume);
  }

  static void StartAudioStream(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
    int32_t streamId = 0;
    int32_t seconds = 0;
    uint16_t codes[3] = {};
    if (!msg->ReadI32(streamId) || !msg->Read16(&codes[0]) || !msg->Read16(&codes[1]) ||
        !msg->Read16(&codes[2]) || !msg->ReadI32(seconds)) {
      LogError("%s ends inside its fields; dropped", row.name);
      return;
    }
    if (CClientAudioPlayer* player = Player(row)) {
      player->StartStream(streamId, codes[0], codes[1], codes[2], seconds);
    }
  }

  // Volume sync before the samples: the volume the controller set last reaches the device.
  static void SyncVolume(CMainWnd* wnd, CClientAudioPlayer* player) {
    if (wnd->m_appliedVolume == wnd->m_volume) return;
    player->SetVolume(wnd->m_volume);
    wnd->m_appliedVolume = wnd->m_volume;
  }

  static void PCMAudioData(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
    CMainWnd* wnd = Viewer(core);
    int32_t length = 0;
    if (wnd == nullptr || !msg->ReadI32(length)) {
      LogError("%s without its length; dropped", row.name);
      return;
    }
    if (!LengthFits(length, msg, row)) return;
    CClientAudioPlayer* player = Player(row);
    if (player == nullptr) return;
    SyncVolume(wnd, player);
    // The body need not be aligned for 16-bit samples.
    std::vector<int16_t> samples((static_cast<size_t>(length) + 1) / 2);
    if (length > 0) std::memcpy(samples.data(), msg->GetReadPtr(), static_cast<size_t>(length));
    player->Write(samples.data(), length, 0, 0, 0);
  }

  static void MuLawAudioData(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
    CMainWnd* wnd = Viewer(core);
    int32_t count = 0;
    if (wnd == nullptr || !msg->ReadI32(count)) {
      LogError("%s without its count; dropped", row.name);
      return;
    }
    if (!LengthFits(count, msg, row)) return;
    CClientAudioPlayer* player = Player(row);
    if (player == nullptr) return;
    SyncVolume(wnd, player);
    std::vector<int16_t> samples(static_cast<size_t>(count));
    MuLawToLinearBuffer(msg->GetReadPtr(), count, samples.data());
    player->Write(samples.data(), 2 * count, 0, 0, 0);
  }

  static void AudioBlock(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
    CMainWnd* wnd = Viewer(core);
    if (wnd == nullptr) return;
    platform::WaveFormat format;
    if (!wnd->GetAudioFormat(&format)) {
      LogError("%s of %d bytes before any output format; dropped", row.name, msg->GetLength());
      return;
    }
    CClientAudioPlayer* player = Player(row);
    if (player == nullptr) return;
    // An eighth of a second, whole words; never below a word.
    int64_t piece = static_cast<int64_t>(format.channels) * format.samplesPerSec *
                    format.bitsPerSample / 64;
    piece = std::max<int64_t>((piece + 3) & ~int64_t{3}, kMinBlockPiece);
    const uint8_t* bytes = msg->GetBody();
    const int64_t total = msg->GetLength();
    std::vector<int16_t> buffer;
    for (int64_t at = 0; at < total; at += piece) {
      const int n = static_cast<int>(std::min(piece, total - at));
      buffer.resize((static_cast<size_t>(n) + 1) / 2);
      std::memcpy(buffer.data(), bytes + at, static_cast<size_t>(n));
      if (player->Write(buffer.data(), n, 0, 0, 0) == 0) break;
    }
  }
};

namespace {

constexpr int kNoFixed = ControllerMessageRow::kNoFixedEntry;
constexpr MessageLocks kOwn = MessageLocks::kOwnLocks;
constexpr Relayed kRefused = Relayed::kRefused;
using S = CMainWndSoundRows;

// The clips and the output are the dispatcher's; the click lock guards what the UI thread's
// click shares with it.
const ControllerMessageRow kSoundRows[] = {
    {kCodeLoadSoundClip, "LoadSoundClip", kNoFixed, kOwn, kRefused, S::LoadSoundClip},
    {kCodeReplaySoundClip, "ReplaySoundClip", kNoFixed, kOwn, kRefused, S::ReplaySoundClip},
    {kCodeLoadSoundSlot, "LoadSoundSlot", kNoFixed, kOwn, kRefused, S::LoadSoundSlot},
    {kCodeLoadSoundSlotCached, "LoadSoundSlotCached", kNoFixed, kOwn, kRefused, S::LoadSoundSlot},
    {kCodeLoadSoundSlotFromCache, "LoadSoundSlotFromCache", kNoFixed, kOwn, kRefused,
     S::LoadSoundSlotFromCache},
    {kCodePlaySoundSlot, "PlaySoundSlot", kNoFixed, kOwn, kRefused, S::PlayOrStopSlot},
    {kCodeStopSoundSlot, "StopSoundSlot", kNoFixed, kOwn, kRefused, S::PlayOrStopSlot},
    {kCodeQueueMP3Clip, "QueueMP3Clip", kNoFixed, kOwn, kRefused, S::QueueMP3Clip},
    {kCodeRemoveMP3Clip, "RemoveMP3Clip", kNoFixed, kOwn, kRefused, S::RemoveMP3Clip},
    {kCodePlayTones, "PlayTones", kNoFixed, kOwn, kRefused, S::PlayTones},
    {kCodeOpenAudioOutput, "OpenAudioOutput", kNoFixed, kOwn, kRefused, S::OpenAudioOutput},
    {kCodeStopAudioOutput, "StopAudioOutput", kNoFixed, kOwn, kRefused, S::PlayerOperation},
    {kCodeSetAudioVolume, "SetAudioVolume", kNoFixed, kOwn, kRefused, S::SetAudioVolume},
    {kCodeStartAudioStream, "StartAudioStream", kNoFixed, kOwn, kRefused, S::StartAudioStream},
    {kCodeStopAudioStream, "StopAudioStream", kNoFixed, kOwn, kRefused, S::PlayerOperation},
    {kCodePCMAudioData, "PCMAudioData", kNoFixed, kOwn, kRefused, S::PCMAudioData},
    {kCodeMuLawAudioData, "MuLawAudioData", kNoFixed, kOwn, kRefused, S::MuLawAudioData},
    {kCodeAudioBlock, "AudioBlock", kNoFixed, kOwn, kRefused, S::AudioBlock},
    {kCodeAudioDrain, "AudioDrain", kNoFixed, kOwn, kRefused, S::PlayerOperation},
    {kCodeOpenStreamAudio, "OpenStreamAudio", kNoFixed, kOwn, kRefused, S::OpenFromRecord},
    {kCodeOpenClipAudio, "OpenClipAudio", kNoFixed, kOwn, kRefused, S::OpenFromRecord},
    {kCodeCloseAudioDevice, "CloseAudioDevice", kNoFixed, kOwn, kRefused, S::PlayerOperation},
};

}  // namespace

void CMainWnd::InstallSoundMessages() {
  for (const ControllerMessageRow& row : kSoundRows) RegisterControllerMessage(row);
}

void CMainWnd::PlayClickSound() {
  // The dispatcher replaces the clip under this lock while the UI thread clicks.
  std::lock_guard<std::mutex> hold(m_soundLock);
  if (m_clickClip != nullptr) m_clickClip->Play(0, 0, 0);
}

void CMainWnd::NoteAudioFormat(const platform::WaveFormat& format) {
  std::lock_guard<std::mutex> hold(m_soundLock);
  m_audioFormat = format;
  m_audioFormatKnown = true;
}

bool CMainWnd::GetAudioFormat(platform::WaveFormat* format) {
  std::lock_guard<std::mutex> hold(m_soundLock);
  if (!m_audioFormatKnown) return false;
  *format = m_audioFormat;
  return true;
}

bool CMainWnd::HasSoundSlot(int slot) {
  std::lock_guard<std::mutex> hold(m_soundLock);
  return slot >= 0 && slot < kSoundSlots && m_soundSlots[slot] != nullptr;
}

uint32_t CMainWnd::SoundSlotLength(int slot) {
  std::lock_guard<std::mutex> hold(m_soundLock);
  if (slot < 0 || slot >= kSoundSlots || m_soundSlots[slot] == nullptr) return 0;
  return m_soundSlots[slot]->GetLength();
}

bool CMainWnd::HasClickClip() {
  std::lock_guard<std::mutex> hold(m_soundLock);
  return m_clickClip != nullptr;
}
