#pragma once
// CMainWndSound: what the controller's sound and audio rows change, and those rows, shared
// by the viewer and the configurator: the key-click clip and the 16 clip slots (kept in the
// resource cache on request), the audio output's opens, samples and blocks, the
// microphone stream, and the main and second volumes with the applied-volume mark (the
// volume last given to the audio player). A program makes one with its own numbers, hands
// it to CMainWndCore::SetSound and registers the rows once; the rows find it there.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ktwav.h"
#include "wave_audio.h"

class CResourceManager;

struct SoundRowOptions {
  // The largest clip a slot takes (20159, 20164).
  int maxSlotBytes = 1000000;
  // The stream id a slot's clip plays with (20160).
  int slotStreamId = 0;
  // The second volume before the controller sets one (20156).
  int secondVolume = 50;
  // The viewer's own clip codes: 21211 replays the click clip, 20171 and 20199 queue and
  // remove MP3 clips, 21144 plays tones. The configurator has none of them.
  bool clipCodes = true;
};

class CMainWndSound {
 public:
  static constexpr int kSlots = 16;

  explicit CMainWndSound(const SoundRowOptions& options);
  ~CMainWndSound();
  CMainWndSound(const CMainWndSound&) = delete;
  CMainWndSound& operator=(const CMainWndSound&) = delete;

  const SoundRowOptions& GetOptions() const { return m_options; }
  // Registers the rows of the options' codes in the controller-message table.
  void RegisterRows() const;
  // Where 20164 keeps and 20163 finds clips; null: neither.
  void SetResourceCache(CResourceManager* cache) { m_cache.store(cache); }
  CResourceManager* GetResourceCache() const { return m_cache.load(); }

  // ---- volumes (0..100)
  int GetMainVolume() const { return m_mainVolume.load(); }
  int GetSecondVolume() const { return m_secondVolume.load(); }
  int GetAppliedVolume() const { return m_appliedVolume.load(); }
  // 20156: both stored (clamped), not applied: the next audio message applies them.
  void StoreVolumes(int mainVolume, int secondVolume);
  // 20139 and the buttons: the main volume is stored and given to the audio player when
  // one exists (the mark follows it).
  void SetMainVolume(int volume);
  // The volume the player was last given.
  void MarkApplied(int volume);
  // Before samples: a main volume the player has not had yet is given to it.
  void SyncVolume();

  // ---- clips
  // The key click (UI thread) while the dispatcher may replace the clip.
  void PlayClick();
  bool HasClickClip();
  bool HasSlot(int slot);
  uint32_t SlotLength(int slot);
  // The dispatcher's changes; the old clip goes.
  void SetClickClip(std::unique_ptr<CKTWAV> clip);
  void SetSlot(int slot, std::unique_ptr<CKTWAV> clip);
  // 20160 and 20187: play with the mix value, or stop; an empty slot does nothing.
  void PlaySlot(int slot, int mix);
  void StopSlot(int slot);

  // ---- the output format of the last open (20129, 5067, 5511): 5013 cuts its pieces by it.
  void NoteAudioFormat(const platform::WaveFormat& format);
  bool GetAudioFormat(platform::WaveFormat* format);

 private:
  const SoundRowOptions m_options;
  std::atomic<CResourceManager*> m_cache{nullptr};
  std::atomic<int> m_mainVolume{50};
  std::atomic<int> m_secondVolume;
  // -1: the player has had no volume from us yet.
  std::atomic<int> m_appliedVolume{-1};
  // The clips are replaced by the dispatcher and the click played by the UI thread, the
  // format noted and read by dispatchers: all under this lock.
  std::mutex m_lock;
  std::unique_ptr<CKTWAV> m_clickClip;
  std::unique_ptr<CKTWAV> m_slots[kSlots];
  platform::WaveFormat m_audioFormat;
  bool m_audioFormatKnown = false;
};
