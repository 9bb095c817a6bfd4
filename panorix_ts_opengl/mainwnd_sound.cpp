// The viewer's sound: the library's sound and audio rows (sound_rows.h) with the viewer's
// numbers and its own clip codes, and the window's view of what they keep.
#include "mainwnd.h"
#include "sound_rows.h"

namespace {

SoundRowOptions ViewerSoundOptions() {
  SoundRowOptions options;
  options.maxSlotBytes = 1000000;
  options.slotStreamId = 0;
  options.secondVolume = 50;
  options.clipCodes = true;
  return options;
}

}  // namespace

void CMainWnd::InstallSoundMessages() {
  m_sound = std::make_unique<CMainWndSound>(ViewerSoundOptions());
  m_sound->SetResourceCache(m_resourceCache.get());
  SetSound(m_sound.get());
  m_sound->RegisterRows();
}

void CMainWnd::PlayClickSound() { m_sound->PlayClick(); }

bool CMainWnd::GetAudioFormat(platform::WaveFormat* format) { return m_sound->GetAudioFormat(format); }

bool CMainWnd::HasSoundSlot(int slot) { return m_sound->HasSlot(slot); }

uint32_t CMainWnd::SoundSlotLength(int slot) { return m_sound->SlotLength(slot); }

bool CMainWnd::HasClickClip() { return m_sound->HasClickClip(); }
