#pragma once
// CSurfMediaPlayback (type code 50): plays a media file inside the surface tree. Files the
// controller holds are fetched in chunks into a private cache folder first. The video is
// decoded on a thread of its own and paced against the audio player's clock, which the
// player reports back as it plays; without audio the packets' own times pace it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "caplayer.h"
#include "ffmpeg_decoder.h"
#include "file_io.h"
#include "ktlock.h"
#include "ktsemaphore.h"
#include "ktstring.h"
#include "ktthread.h"
#include "ktticks.h"
#include "surf.h"

struct SwrContext;
class CSurfText;

// Receives the progress of a download.
class CDownloadSink {
 public:
  virtual ~CDownloadSink() = default;
  virtual void OnDownloadProgress(int64_t done, int64_t total) = 0;
};

class CSurfMediaPlayback : public CSurf, public CAVReceiver, public CPTSSync, public CDownloadSink {
 public:
  static constexpr int kTypeCode = 50;
  static constexpr int kMaxPackets = 128;
  static constexpr size_t kVideoBufferBytes = 20000000;
  // Flag word.
  static constexpr uint32_t kPlaying = 0x01;
  static constexpr uint32_t kAudioOpen = 0x10;
  static constexpr uint32_t kFirstAudio = 0x20;
  static constexpr uint32_t kPaused = 0x40;
  // Sub-codes of 20185.
  static constexpr int kCommandAction = 14;
  static constexpr int kCommandChunk = 17;
  static constexpr int kReportState = 13;
  static constexpr int kRequestFile = 16;
  static constexpr int kActionStop = 2;
  static constexpr int kActionPlay = 3;
  static constexpr int kActionPause = 5;
  // States of report 13.
  static constexpr int kStateFailed = 1;
  static constexpr int kStatePlaying = 3;
  static constexpr int kStateFinished = 4;

  CSurfMediaPlayback(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1);
  ~CSurfMediaPlayback() override;

  void Draw(int alpha, CClipStack* clip, const Matrix4 matrix, CRenderPass* pass) override;
  // The configurator's context loss: the picture's names are forgotten, then the base.
  int OnGLContextLost() override;
  // i32 (no use), string source, i32 volume, i32 expected size.
  void ReadConfig(CKTMSG* msg, int flagNibble) override;
  void OnCommand(CKTMSG* msg) override;

  void OnVideoPacket(AVPacket* packet) override;
  void OnAudioFrame(AVFrame* frame) override;
  void OnPTS(int kind, uint32_t low, uint32_t high) override;
  void OnDownloadProgress(int64_t done, int64_t total) override;

  uint32_t GetFlags() const { return m_flags.load(); }
  CKTString GetSource();
  int GetVolume() const { return m_volume.load(); }
  int GetExpectedSize();
  CSurfText* GetStatusLabel() const { return m_status; }
  bool IsPlaybackRunning() { return m_playbackThread.IsRunning(); }
  bool IsDecodeRunning() { return m_decodeThread.IsRunning(); }
  // Pictures shown so far (tests follow the playback by it).
  int GetPictureCount() const { return m_pictures.load(); }
  // Stream time (microseconds) of the picture shown last.
  int64_t GetShownMicroseconds() const { return m_shownUs.load(); }
  // The picture shown last, with the moment it was shown: a test that samples the playback
  // dates pictures by it, not by when it happened to look.
  struct ShownPicture {
    int count = 0;
    int64_t streamUs = 0;
    std::chrono::steady_clock::time_point at;
  };
  ShownPicture GetShownPicture();
  // The luma texture of the decoder's picture, -1 for none (tests).
  int GetPictureTexture();
  // The folder downloads go to: "media" in the cache folder.
  static std::string MediaFolder();
  // The local name of a source that names a file of the controller (file:, http:, https:),
  // empty for other sources; `valid` is false when its last part cannot name a file.
  static std::string LocalNameOf(const std::string& source, bool* valid);
  // For tests: run on the playback thread once its download file is open, before it asks
  // for the file and ends (a controller whose chunks come within that moment).
  void SetDownloadOpenedHook(std::function<void()> hook) { m_downloadOpenedHook = std::move(hook); }

 private:
  struct PacketRecord {
    int64_t pts = 0;
    int64_t dts = 0;
    int flags = 0;
    size_t offset = 0;
    int size = 0;
  };
  // Written samples of channel 0 and the stream time at their end.
  struct WriteMark {
    int64_t stored;
    int64_t endTime;
  };

  static uint32_t PlaybackEntry(void* self);
  static uint32_t DecodeEntry(void* self);
  void PlaybackLoop();
  void DecodeLoop();
  // `afterDownload`: the download's end starts it, also while the thread that asked for the
  // file is still on its way out.
  bool StartPlayback(bool afterDownload = false);
  void StopPlayback();
  // Sleeps until a stop or the time is up; true when stopped.
  bool Sleep(uint32_t ms);
  // Waits up to 100 ms while paused; play ends the wait.
  void WaitWhilePaused();
  bool Stopping() const { return (m_flags.load() & kPlaying) == 0 || m_closing.load(); }
  void SendState(int state, int value);
  void SendFileRequest(const CKTString& source);
  bool BeginDownload(const std::string& localName);
  void OnChunk(CKTMSG* msg);
  void EndDownload();
  void ShowStatus(const char* text, int alpha);
  void RequestRedraw();
  // Audio time the player has reached: last report plus the clock timer while running.
  int64_t AudioClockNow();
  void SetAudioClock(int64_t time);
  void PauseClock();
  void ResumeClock();
  void WriteAudio(const int16_t* samples, int count, int64_t startTime);
  void PaceWithoutAudio(const AVPacket* packet);
  // Copies the front packet out of the queue; false when the queue is empty.
  bool TakeFrontPacket(std::vector<uint8_t>* bytes, PacketRecord* record, int* remaining);
  void EmptyQueue();
  // After a picture: counts it, redraws and reports its position.
  void OnPictureShown(CFFmpegDecoder* decoder);

  // Video packet queue.
  CKTCritical m_queueLock;
  PacketRecord m_queue[kMaxPackets];
  int m_queueCount = 0;
  std::vector<uint8_t> m_videoData;
  std::atomic<bool> m_readingDone{false};

  CKTThread m_playbackThread;
  CKTThread m_decodeThread;
  // A resent configuration rewrites these while a playback runs: the playback thread takes
  // its copy under the lock when it starts.
  CKTCritical m_configLock;
  CKTString m_source;
  int m_expectedSize = 0;
  std::atomic<int> m_volume{50};
  std::atomic<uint32_t> m_flags{0};
  std::atomic<bool> m_closing{false};
  // Interrupts FFmpeg's blocking reads when the playback stops.
  std::atomic<bool> m_interrupt{false};
  std::atomic<bool> m_awaitingFile{false};  // the playback asked for its file and ends

  // The decoder of the current playback; swapped and drawn under this lock.
  CKTCritical m_decoderLock;
  CFFmpegDecoder* m_decoder = nullptr;

  // Audio clock.
  CKTCritical m_clockLock;
  int64_t m_lastQueuedAudio = 0;
  int64_t m_audioClock = 0;
  CPerfTimer m_clockTimer;
  bool m_clockRunning = false;
  std::deque<WriteMark> m_marks;
  // Audio stream time units per second (from the stream's time base).
  double m_unitsPerSecond = 0;

  CKTManualSemaphore m_videoWait;
  CKTManualSemaphore m_newVideo;
  CKTManualSemaphore m_stopEvent;
  std::atomic<int64_t> m_waitTarget{0};
  CPerfTimer m_videoTimer;
  int64_t m_videoBaseDts = INT64_MIN;
  uint32_t m_videoPausedMs = 0;
  int64_t m_videoFrames = 0;
  // Display times of pictures fed but not yet shown (B-frames come out reordered).
  std::vector<int64_t> m_keptTimes;

  CKTCritical m_reportLock;
  int m_lastState = -1;
  int m_lastValue = -1;
  CSurfText* m_status = nullptr;

  CKTCritical m_downloadLock;
  platform::FileHandle m_downloadFile = -1;
  std::string m_downloadPath;
  int64_t m_written = 0;
  bool m_downloaded = false;  // the download file is complete: play it as it is

  SwrContext* m_resampler = nullptr;
  std::vector<uint8_t> m_audioBuffer;
  std::atomic<int> m_pictures{0};
  std::atomic<int64_t> m_shownUs{0};
  CKTCritical m_shownLock;
  ShownPicture m_shown;
  std::function<void()> m_downloadOpenedHook;
};

void RegisterMediaSurfClass();
