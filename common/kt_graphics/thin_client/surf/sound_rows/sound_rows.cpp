// The controller's sound and audio rows. Every length and count is checked against what is
// left of the body, and every output format against what the player can play, before
// anything is made, written or played.
#include "sound_rows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audiocodec.h"
#include "caplayer.h"
#include "controller_message_rows.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "mainwnd_core.h"
#include "resource_cache.h"

namespace {

// Handles the controller's sound messages. Each handler reads its fields from the message body,
// checks them, and then changes either the window's CMainWndSound or the program's audio player,
// which are looked up afresh for each message. The two row tables tie codes to handlers, and
// RegisterRows enters them in the controller-message table. The handlers share state through
// CMainWndSound: an open notes the output format that AudioBlock later cuts by, and the stored
// main volume is compared with the applied mark before samples are written. Clips and the format
// change under its lock, while the volumes are atomics.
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

constexpr int kIdBytes = 16;
// The format record's 18 bytes stand padded to 20 in the message.
constexpr int kFormatRecordBytes = 18;
// 5013's smallest piece: a piece of 0 bytes would never get through the body.
constexpr int kMinBlockPiece = 4;
// What the player's mixer converts from.
constexpr uint32_t kLowestRate = 8000;
// Both limits are inclusive in FormatPlayable: 48000 passes and 48001 does not.
constexpr uint32_t kHighestRate = 48000;

// Signed on purpose: with a body of 10 bytes and a cursor at 12 the result is -2, so LengthFits
// refuses even a length of 0 instead of seeing a huge unsigned remainder.
int64_t BytesLeft(const CKTMSG* msg) {
  return static_cast<int64_t>(msg->GetLength()) - msg->GetCursor();
}

// Length fields: non-negative and within what is left of the body; logged and false else.
bool LengthFits(int64_t length, const CKTMSG* msg, const ControllerMessageRow& row) {
  // Zero and an exact fit both pass, so callers must cope with an empty payload. The cursor does
  // not move, and GetReadPtr still points at the payload afterwards.
  if (length >= 0 && length <= BytesLeft(msg)) return true;
  LogError("%s: a length of %lld with %lld bytes left in the message; dropped", row.name,
           static_cast<long long>(length), static_cast<long long>(BytesLeft(msg)));
  return false;
}

// PCM of one or two channels, 8 or 16 bits, 8,000 to 48,000 Hz: a format of 0 bits would
// divide the player's writes by zero, and 5013 would cut pieces of 0 bytes.
bool FormatPlayable(const platform::WaveFormat& format, const ControllerMessageRow& row) {
  if (format.formatTag == platform::kWaveFormatPCM && format.channels >= 1 && format.channels <= 2 &&
      (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
      format.samplesPerSec >= kLowestRate && format.samplesPerSec <= kHighestRate) {
    return true;
  }
  LogError("%s: format tag %u with %u channels, %u bits at %u Hz is not one the player plays; dropped",
           row.name, format.formatTag, format.channels, format.bitsPerSample, format.samplesPerSec);
  return false;
}

// Null when there is no window or the window has no sound. The message is already logged by then,
// so a handler just returns.
CMainWndSound* Sound(CMainWndCore* core, const ControllerMessageRow& row) {
  CMainWndSound* sound = core != nullptr ? core->GetSound() : nullptr;
  if (sound == nullptr) LogInfo("%s: the window keeps no sound; dropped", row.name);
  return sound;
}

// Handlers that read fields call this after their checks, so a malformed message is reported as an
// error even when no player exists.
CClientAudioPlayer* Player(const ControllerMessageRow& row) {
  CClientAudioPlayer* player = GetClientAudioPlayer();
  if (player == nullptr) LogInfo("%s: no audio player", row.name);
  return player;
}

void LoadSoundClip(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  CMainWndSound* sound = Sound(core, row);
  int32_t mix = 0;
  int32_t length = 0;
  if (sound == nullptr) return;
  if (!msg->ReadI32(mix) || !msg->ReadI32(length)) {
    LogError("%s ends inside its fields; dropped", row.name);
    return;
  }
  if (!LengthFits(length, msg, row)) return;
  // The clip is built before SetClickClip takes the lock, so a click on the UI thread waits for
  // the swap alone and not for the construction.
  sound->SetClickClip(std::make_unique<CKTWAV>(mix, msg->GetReadPtr(), static_cast<size_t>(length)));
}

// Goes through the window instead of calling PlayClick on the sound directly, and reads nothing
// from the message.
void ReplaySoundClip(CMainWndCore* core, CKTMSG*, const ControllerMessageRow&) {
  if (core != nullptr) core->PlayClickSound();
}

// 20159 and 20164.
void LoadSoundSlot(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  CMainWndSound* sound = Sound(core, row);
  int32_t slot = 0;
  int32_t length = 0;
  if (sound == nullptr) return;
  if (!msg->ReadI32(slot) || !msg->ReadI32(length)) {
    LogError("%s ends inside its fields; dropped", row.name);
    return;
  }
  // Slots run from 0 to 15, and a length equal to maxSlotBytes still passes. A negative length
  // also passes this test, as -1 is not above the maximum; LengthFits below turns it away.
  if (slot < 0 || slot >= CMainWndSound::kSlots || length > sound->GetOptions().maxSlotBytes) {
    LogError("%s for slot %d with %d bytes dropped", row.name, slot, length);
    return;
  }
  if (!LengthFits(length, msg, row)) return;
  // Taken before the skip below moves the cursor; afterwards GetReadPtr would no longer give the
  // start of the clip.
  const uint8_t* bytes = msg->GetReadPtr();
  if (row.code == kCodeLoadSoundSlotCached) {
    uint8_t id[kIdBytes];
    // The id follows the bytes padded to 4.
    msg->Skip((length + 3) & ~3);
    // A clip of 5 bytes is skipped as (5 + 3) & ~3 = 8. A body that ends right after those 5 bytes
    // passes LengthFits but has no room for the padding, so the cursor is compared with the length
    // before the id is read. Without its id the whole message is dropped and the slot keeps its
    // old clip.
    if (msg->GetCursor() > msg->GetLength() || !msg->ReadBytesPadded(id, kIdBytes)) {
      LogError("%s without its id after %d bytes; dropped", row.name, length);
      return;
    }
    // The cache is optional: with none set, or when Store fails, the slot is still filled below.
    if (CResourceManager* cache = sound->GetResourceCache()) {
      if (!cache->Store(id, CResourceManager::kKindSound, bytes, length)) {
        LogError("%s: the clip of %d bytes was not kept in the cache", row.name, length);
      }
    }
  }
  // The second volume stands where LoadSoundClip passes the mix value from its message. It is a
  // starting value, since PlaySlot sets the mix anew on each play.
  sound->SetSlot(slot, std::make_unique<CKTWAV>(sound->GetSecondVolume(), bytes,
                                                static_cast<size_t>(length)));
}

void LoadSoundSlotFromCache(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  CMainWndSound* sound = Sound(core, row);
  int32_t slot = 0;
  uint8_t id[kIdBytes];
  if (sound == nullptr) return;
  if (!msg->ReadI32(slot) || !msg->ReadBytesPadded(id, kIdBytes)) {
    LogError("%s ends inside its fields; dropped", row.name);
    return;
  }
  if (slot < 0 || slot >= CMainWndSound::kSlots) {
    LogError("%s for slot %d dropped", row.name, slot);
    return;
  }
  // The pointer is loaded once into a local, so the null test and the Load see the same cache even
  // if SetResourceCache runs in between.
  CResourceManager* cache = sound->GetResourceCache();
  CResourceData data;
  // On a miss the function returns before SetSlot, so a clip loaded earlier stays playable.
  if (cache == nullptr || !cache->Load(id, &data)) {
    LogInfo("%s: no cached clip for slot %d; the slot stays", row.name, slot);
    return;
  }
  sound->SetSlot(slot, std::make_unique<CKTWAV>(sound->GetSecondVolume(), data.GetData(),
                                                static_cast<size_t>(data.GetLength())));
}

// Serves both 20160 and 20187. The slot's range is not tested here because PlaySlot and StopSlot
// return quietly on a bad or empty slot.
void PlayOrStopSlot(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  CMainWndSound* sound = Sound(core, row);
  int32_t slot = 0;
  int32_t mix = 0;
  const bool play = row.code == kCodePlaySoundSlot;
  if (sound == nullptr) return;
  // The mix value is read for a play only; a stop message ends after its slot, and demanding a
  // second field would drop it.
  if (!msg->ReadI32(slot) || (play && !msg->ReadI32(mix))) {
    LogError("%s ends inside its fields; dropped", row.name);
    return;
  }
  if (play) {
    sound->PlaySlot(slot, mix);
  } else {
    sound->StopSlot(slot);
  }
}

void QueueMP3Clip(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t a = 0;
  int32_t length = 0;
  int32_t c = 0;
  int32_t clipId = 0;
  if (!msg->ReadI32(a) || !msg->ReadI32(length) || !msg->ReadI32(c) || !msg->ReadI32(clipId)) {
    LogError("%s ends inside its fields; dropped", row.name);
    return;
  }
  if (!LengthFits(length, msg, row)) return;
  // The order changes here: the message carries a, length, c and clipId, while QueueClip takes the
  // bytes and the length first.
  if (CClientAudioPlayer* player = Player(row)) player->QueueClip(msg->GetReadPtr(), length, a, c, clipId);
}

void RemoveMP3Clip(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t clipId = 0;
  if (!msg->ReadI32(clipId)) {
    LogError("%s without its clip id; dropped", row.name);
    return;
  }
  if (CClientAudioPlayer* player = Player(row)) player->RemoveClip(clipId);
}

void PlayTones(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
  // The callee reads the message itself, so no fields are checked here, and a false result is just
  // logged.
  if (!PlayToneSequenceFromMsg(msg)) LogInfo("%s: no tones played", row.name);
}

// ---- audio output

void OpenAudioOutput(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  CMainWndSound* sound = Sound(core, row);
  uint8_t channels = 0;
  uint8_t bits = 0;
  int32_t rate = 0;
  int32_t bytesPerSecond = 0;
  if (sound == nullptr) return;
  // Two single bytes come first, then two i32 values. The block alignment is not sent but derived
  // below.
  if (!msg->Read8(&channels) || !msg->Read8(&bits) || !msg->ReadI32(rate) ||
      !msg->ReadI32(bytesPerSecond)) {
    LogError("%s ends inside its format; dropped", row.name);
    return;
  }
  platform::WaveFormat format;
  format.formatTag = platform::kWaveFormatPCM;
  format.channels = channels;
  // A negative rate wraps to a large unsigned value, -1 becoming 4294967295, and then fails
  // FormatPlayable's upper limit.
  format.samplesPerSec = static_cast<uint32_t>(rate);
  format.avgBytesPerSec = static_cast<uint32_t>(bytesPerSecond);
  // Bytes per frame: 2 channels of 16 bits give 32 / 8 = 4. This runs before the format is
  // checked, yet even 255 * 255 / 8 = 8128 fits in 16 bits.
  format.blockAlign = static_cast<uint16_t>(channels * bits / 8);
  format.bitsPerSample = bits;
  format.extraSize = 18;
  if (!FormatPlayable(format, row)) return;
  // Read once, so that the mark and the Open call below carry the same number.
  const int volume = sound->GetMainVolume();
  sound->MarkApplied(volume);
  CClientAudioPlayer* player = Player(row);
  if (player == nullptr) return;
  // Noted before the open and kept even if the open fails, but not noted when there is no player.
  sound->NoteAudioFormat(format);
  if (!player->Open(format, volume, 0, 0, false)) LogError("%s: the output did not open", row.name);
}

// Serves 5067 (stream) and 5511 (clip). Both carry the format record and an expected total; a
// start offset follows for the stream alone and stays 0 for a clip.
void OpenFromRecord(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  CMainWndSound* sound = Sound(core, row);
  uint8_t record[kFormatRecordBytes];
  platform::WaveFormat format;
  if (sound == nullptr) return;
  if (!msg->ReadBytesPadded(record, kFormatRecordBytes) ||
      !platform::ReadWaveFormat(record, sizeof record, &format)) {
    LogError("%s without a whole format record; dropped", row.name);
    return;
  }
  if (!FormatPlayable(format, row)) return;
  const bool stream = row.code == kCodeOpenStreamAudio;
  int32_t expectedTotal = 0;
  int32_t startOffset = 0;
  // The short-circuit keeps a clip message from being refused for lacking a start offset it never
  // carries.
  if (!msg->ReadI32(expectedTotal) || (stream && !msg->ReadI32(startOffset))) {
    LogError("%s ends inside its sizes; dropped", row.name);
    return;
  }
  CClientAudioPlayer* player = Player(row);
  if (player == nullptr) return;
  sound->NoteAudioFormat(format);
  // A first failure is answered by stopping the output and trying once more with the same
  // arguments. Both tries open at 100, and the real volume is set after one of them succeeds.
  if (!player->Open(format, 100, expectedTotal, startOffset, stream)) {
    player->StopOutput();
    if (!player->Open(format, 100, expectedTotal, startOffset, stream)) {
      LogError("%s: the output did not open twice", row.name);
      return;
    }
  }
  // A clip plays at the second volume, a stream at the main one; the mark ends as the main
  // volume either way.
  const int mainVolume = sound->GetMainVolume();
  player->SetVolume(stream ? mainVolume : sound->GetSecondVolume());
  // With a main volume of 80 and a second volume of 50, a clip leaves the player at 50 while the
  // mark says 80. SyncVolume then finds mark and main volume equal and leaves the clip at 50 until
  // the main volume changes.
  sound->MarkApplied(mainVolume);
}

// Nothing is read from these messages; the row's code alone picks the call. A row added to the
// table with this handler also needs a case here, or it is silently ignored.
void PlayerOperation(CMainWndCore*, CKTMSG*, const ControllerMessageRow& row) {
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

// The second i32 of the configurator's message is not used.
void SetAudioVolume(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t volume = 0;
  if (!msg->ReadI32(volume)) {
    LogError("%s without its volume; dropped", row.name);
    return;
  }
  // Through the window: a program's window may keep more than the sound does.
  core->SetVolume(0, volume);
}

// The configurator's message carries one more i32, which is not used.
void StartAudioStream(CMainWndCore*, CKTMSG* msg, const ControllerMessageRow& row) {
  int32_t streamId = 0;
  int32_t seconds = 0;
  uint16_t codes[3] = {};
  if (!msg->ReadI32(streamId) || !msg->Read16(&codes[0]) || !msg->Read16(&codes[1]) ||
      !msg->Read16(&codes[2]) || !msg->ReadI32(seconds)) {
    LogError("%s ends inside its fields; dropped", row.name);
    return;
  }
  // Nothing is kept on this side: the id, the three codes and the seconds go to the player in
  // message order.
  if (CClientAudioPlayer* player = Player(row)) {
    player->StartStream(streamId, codes[0], codes[1], codes[2], seconds);
  }
}

void PCMAudioData(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  CMainWndSound* sound = Sound(core, row);
  int32_t length = 0;
  if (sound == nullptr) return;
  if (!msg->ReadI32(length)) {
    LogError("%s without its length; dropped", row.name);
    return;
  }
  if (!LengthFits(length, msg, row)) return;
  CClientAudioPlayer* player = Player(row);
  if (player == nullptr) return;
  // Comes before the write so that a volume stored while there was no player, or by StoreVolumes,
  // is in force for these samples.
  sound->SyncVolume();
  // The body need not be aligned for 16-bit samples.
  std::vector<int16_t> samples((static_cast<size_t>(length) + 1) / 2);
  // The copy is skipped for length 0, where the empty vector's pointer may be null. An odd length
  // of 5 gets 3 samples, or 6 bytes, whose last byte stays zero, and Write is still told 5.
  if (length > 0) std::memcpy(samples.data(), msg->GetReadPtr(), static_cast<size_t>(length));
  player->Write(samples.data(), length, 0, 0, 0);
}

void MuLawAudioData(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  CMainWndSound* sound = Sound(core, row);
  int32_t count = 0;
  if (sound == nullptr) return;
  if (!msg->ReadI32(count)) {
    LogError("%s without its count; dropped", row.name);
    return;
  }
  // The count is of samples, but each mu-law sample is one byte, so it can be checked as a length.
  if (!LengthFits(count, msg, row)) return;
  CClientAudioPlayer* player = Player(row);
  if (player == nullptr) return;
  sound->SyncVolume();
  std::vector<int16_t> samples(static_cast<size_t>(count));
  MuLawToLinearBuffer(msg->GetReadPtr(), count, samples.data());
  // Write takes a length in bytes, and each mu-law byte has become a 16-bit sample: 160 bytes in
  // the message are written as 320.
  player->Write(samples.data(), 2 * count, 0, 0, 0);
}

// The whole body in pieces of an eighth of a second of the last opened format; without an
// open there is no format to cut by, and the body is dropped.
void AudioBlock(CMainWndCore* core, CKTMSG* msg, const ControllerMessageRow& row) {
  CMainWndSound* sound = Sound(core, row);
  if (sound == nullptr) return;
  platform::WaveFormat format;
  // The format is copied out under the sound's lock, so no lock is held during the writes below,
  // and a new open cannot change the piece size halfway through this body.
  if (!sound->GetAudioFormat(&format)) {
    LogError("%s of %d bytes before any output format; dropped", row.name, msg->GetLength());
    return;
  }
  CClientAudioPlayer* player = Player(row);
  if (player == nullptr) return;
  // Channels * rate * bits / 8 is a second in bytes, and an eighth of that makes the divisor 64.
  // For 2 channels of 16 bits at 44,100 Hz this gives 22,050. The first factor is widened so that
  // the product is formed in 64 bits.
  int64_t piece = static_cast<int64_t>(format.channels) * format.samplesPerSec *
                  format.bitsPerSample / 64;
  // Rounded up to a multiple of 4, so 22,050 becomes 22,052. The largest accepted frame is 2
  // channels of 2 bytes, so a cut never falls inside a frame.
  piece = std::max<int64_t>((piece + 3) & ~int64_t{3}, kMinBlockPiece);
  // This message has no length field: the samples start at the first byte of the body, not at the
  // read cursor.
  const uint8_t* bytes = msg->GetBody();
  const int64_t total = msg->GetLength();
  std::vector<int16_t> buffer;
  // The last piece takes what is left: 50,000 bytes in pieces of 22,052 are written as 22,052,
  // 22,052 and 5,896. An empty body writes nothing.
  for (int64_t at = 0; at < total; at += piece) {
    const int n = static_cast<int>(std::min(piece, total - at));
    // The buffer is reused, and as the first piece is the largest, later ones need no new
    // allocation.
    buffer.resize((static_cast<size_t>(n) + 1) / 2);
    std::memcpy(buffer.data(), bytes + at, static_cast<size_t>(n));
    // When Write returns 0 the rest of the body is given up, not retried.
    if (player->Write(buffer.data(), n, 0, 0, 0) == 0) break;
  }
}

using message_rows::kNoFixed;
using message_rows::kOwn;
using message_rows::kRefused;

// The clips and the output are the dispatcher's; the sound's lock guards what the UI
// thread's click shares with it.
const ControllerMessageRow kSoundRows[] = {
    {kCodeLoadSoundClip, "LoadSoundClip", kNoFixed, kOwn, kRefused, LoadSoundClip},
    {kCodeLoadSoundSlot, "LoadSoundSlot", kNoFixed, kOwn, kRefused, LoadSoundSlot},
    {kCodeLoadSoundSlotCached, "LoadSoundSlotCached", kNoFixed, kOwn, kRefused, LoadSoundSlot},
    {kCodeLoadSoundSlotFromCache, "LoadSoundSlotFromCache", kNoFixed, kOwn, kRefused,
     LoadSoundSlotFromCache},
    {kCodePlaySoundSlot, "PlaySoundSlot", kNoFixed, kOwn, kRefused, PlayOrStopSlot},
    {kCodeStopSoundSlot, "StopSoundSlot", kNoFixed, kOwn, kRefused, PlayOrStopSlot},
    {kCodeOpenAudioOutput, "OpenAudioOutput", kNoFixed, kOwn, kRefused, OpenAudioOutput},
    {kCodeStopAudioOutput, "StopAudioOutput", kNoFixed, kOwn, kRefused, PlayerOperation},
    {kCodeSetAudioVolume, "SetAudioVolume", kNoFixed, kOwn, kRefused, SetAudioVolume},
    {kCodeStartAudioStream, "StartAudioStream", kNoFixed, kOwn, kRefused, StartAudioStream},
    {kCodeStopAudioStream, "StopAudioStream", kNoFixed, kOwn, kRefused, PlayerOperation},
    {kCodePCMAudioData, "PCMAudioData", kNoFixed, kOwn, kRefused, PCMAudioData},
    {kCodeMuLawAudioData, "MuLawAudioData", kNoFixed, kOwn, kRefused, MuLawAudioData},
    {kCodeAudioBlock, "AudioBlock", kNoFixed, kOwn, kRefused, AudioBlock},
    {kCodeAudioDrain, "AudioDrain", kNoFixed, kOwn, kRefused, PlayerOperation},
    {kCodeOpenStreamAudio, "OpenStreamAudio", kNoFixed, kOwn, kRefused, OpenFromRecord},
    {kCodeOpenClipAudio, "OpenClipAudio", kNoFixed, kOwn, kRefused, OpenFromRecord},
    {kCodeCloseAudioDevice, "CloseAudioDevice", kNoFixed, kOwn, kRefused, PlayerOperation},
};

// Kept apart from kSoundRows so that RegisterRows can leave the group out. A row added here is not
// registered in a program whose options turn clipCodes off.
const ControllerMessageRow kClipCodeRows[] = {
    {kCodeReplaySoundClip, "ReplaySoundClip", kNoFixed, kOwn, kRefused, ReplaySoundClip},
    {kCodeQueueMP3Clip, "QueueMP3Clip", kNoFixed, kOwn, kRefused, QueueMP3Clip},
    {kCodeRemoveMP3Clip, "RemoveMP3Clip", kNoFixed, kOwn, kRefused, RemoveMP3Clip},
    {kCodePlayTones, "PlayTones", kNoFixed, kOwn, kRefused, PlayTones},
};

// -5 becomes 0 and 130 becomes 100. Because stored volumes never leave this range, the initial
// mark of -1 can never equal one, and the first SyncVolume with a player always applies the
// volume.
int ClampVolume(int volume) { return std::clamp(volume, 0, 100); }

}  // namespace

CMainWndSound::CMainWndSound(const SoundRowOptions& options)
    : m_options(options), m_secondVolume(ClampVolume(options.secondVolume)) {}

CMainWndSound::~CMainWndSound() = default;

// The rows hold no pointer to this object: handlers that need a sound ask the window for it when a
// message arrives. That is why registering changes nothing here and can be const.
void CMainWndSound::RegisterRows() const {
  for (const ControllerMessageRow& row : kSoundRows) RegisterControllerMessage(row);
  if (!m_options.clipCodes) return;
  for (const ControllerMessageRow& row : kClipCodeRows) RegisterControllerMessage(row);
}

// The mark is left alone, which is how SyncVolume later notices a changed main volume. The two
// stores are separate, so a reader in between can see the new main volume with the old second one.
void CMainWndSound::StoreVolumes(int mainVolume, int secondVolume) {
  m_mainVolume.store(ClampVolume(mainVolume));
  m_secondVolume.store(ClampVolume(secondVolume));
}

// Clamped once, so the stored volume, the player and the mark all get the same number. A raw 130
// in the mark would never match the stored 100, and SyncVolume would set the volume again before
// each write.
void CMainWndSound::SetMainVolume(int volume) {
  const int clamped = ClampVolume(volume);
  m_mainVolume.store(clamped);
  // No player yet: the volume waits here for the next audio message.
  if (CClientAudioPlayer* player = GetClientAudioPlayer()) {
    player->SetVolume(clamped);
    m_appliedVolume.store(clamped);
  }
}

// Changes the mark alone and does not touch the player; the caller answers for the value.
void CMainWndSound::MarkApplied(int volume) { m_appliedVolume.store(volume); }

// At the start the main volume is 50 and the mark -1, so the first call with a player sets 50 and
// moves the mark; the next returns early. Without a player the mark stays as it was, and a later
// call tries again.
void CMainWndSound::SyncVolume() {
  const int volume = m_mainVolume.load();
  if (m_appliedVolume.load() == volume) return;
  if (CClientAudioPlayer* player = GetClientAudioPlayer()) {
    player->SetVolume(volume);
    m_appliedVolume.store(volume);
  }
}

// The lock is held across Play, so SetClickClip cannot take the clip away while it is in use.
void CMainWndSound::PlayClick() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_clickClip != nullptr) m_clickClip->Play(0, 0, 0);
}

// The answer can be outdated as soon as the lock is released; PlayClick tests the pointer again
// for itself.
bool CMainWndSound::HasClickClip() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_clickClip != nullptr;
}

bool CMainWndSound::HasSlot(int slot) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The range tests come first, so a bad slot never indexes the array.
  return slot >= 0 && slot < kSlots && m_slots[slot] != nullptr;
}

// 0 stands for a slot out of range as well as for an empty one.
uint32_t CMainWndSound::SlotLength(int slot) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (slot < 0 || slot >= kSlots || m_slots[slot] == nullptr) return 0;
  return m_slots[slot]->GetLength();
}

void CMainWndSound::SetClickClip(std::unique_ptr<CKTWAV> clip) {
  // Declared before the lock guard and so destroyed after it: the replaced clip is freed once the
  // lock is released, and a click does not wait for that. Moving this line below the guard would
  // lose the effect.
  std::unique_ptr<CKTWAV> old;
  std::lock_guard<std::mutex> hold(m_lock);
  old = std::move(m_clickClip);
  m_clickClip = std::move(clip);
}

// Takes ownership either way: with a slot out of range the new clip is destroyed along with the
// parameter. The replaced clip is freed here while the lock is held, unlike in SetClickClip.
void CMainWndSound::SetSlot(int slot, std::unique_ptr<CKTWAV> clip) {
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard<std::mutex> hold(m_lock);
  m_slots[slot] = std::move(clip);
}

void CMainWndSound::PlaySlot(int slot, int mix) {
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard<std::mutex> hold(m_lock);
  CKTWAV* clip = m_slots[slot].get();
  if (clip == nullptr) return;
  // Set before Play so that this play uses it. Both calls stay under one lock, so the clip cannot
  // be replaced between them.
  clip->SetMixParam(mix);
  clip->Play(0, m_options.slotStreamId, 0);
}

// The clip stays in its slot, so a later PlaySlot can start it again.
void CMainWndSound::StopSlot(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_slots[slot] != nullptr) m_slots[slot]->Stop();
}

// Format and flag change under one lock, so a reader never sees the flag with a half-written
// format. Nothing clears the flag: after a stop or close, AudioBlock still cuts by the last noted
// format.
void CMainWndSound::NoteAudioFormat(const platform::WaveFormat& format) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_audioFormat = format;
  m_audioFormatKnown = true;
}

// On false the caller's format is left untouched and must not be used.
bool CMainWndSound::GetAudioFormat(platform::WaveFormat* format) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (!m_audioFormatKnown) return false;
  *format = m_audioFormat;
  return true;
}
