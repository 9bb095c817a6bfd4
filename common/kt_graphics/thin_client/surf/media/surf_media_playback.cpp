/*
 * Plays a media source on a surface, fetching the file from the controller first when needed.
 * PlaybackLoop opens the decoder and reads packets on one thread; with sound, a second thread runs
 * DecodeLoop on the queued pictures, while silent video is decoded on the reading thread. Sound is
 * resampled and written to the audio player, whose OnPTS reports drive the clock the pictures wait
 * for. Decoder, queue, clock, download and configuration each have their own lock, while flags and
 * events carry play, pause and stop. A download ends the playback that asked for it, and its last
 * chunk starts the next one.
 */
#include "surf_media_playback.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

#include "app_data_folder.h"
#include "folder_ops.h"
#include "ktmsg.h"
#include "ktreport.h"
#include "ktserver.h"
#include "mainwnd_core.h"
#include "msgcipher.h"
#include "render_pass.h"
#include "surf_factory.h"
#include "surf_text.h"
#include "yuv.h"

namespace {

constexpr int kMixerChannel = 0;
constexpr int kOutputRate = 48000;
constexpr int kWritePiece = 4096;       // samples per write to the player
constexpr int kThrottleSamples = 24000;  // channel 0 holds at most 0.5 s ahead
// With this many packets or fewer queued, DecodeLoop waits for more unless reading is done.
constexpr int kQueueLowWater = 4;
constexpr size_t kKeptTimes = 10;
constexpr size_t kMaxNameBytes = 255;

CSurf* MakeMediaPlayback(CSurf* parent, int id, const CKTRect& rect0, const CKTRect& rect1,
                         int /*typeCode*/) {
  return new CSurfMediaPlayback(parent, id, rect0, rect1);
}

// Safe for a text shorter than the prefix: compare cuts the range to the text's length, so the two
// simply differ.
bool HasPrefix(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

CSurfMediaPlayback::CSurfMediaPlayback(CSurf* parent, int id, const CKTRect& rect0,
                                       const CKTRect& rect1)
    : CSurf(parent, id, rect0, rect1, kTypeCode) {
  if (CClientAudioPlayer* player = GetClientAudioPlayer()) player->AddSync(this);
  // The download text: a white line of a twelfth of the height, hidden until used.
  m_status = new CSurfText(this, 1, CKTRect(0, 0, rect0.width, rect0.height),
                           CKTRect(0, 0, rect1.width, rect1.height), 6);
  // The text surface takes its settings from a message, so one is written here, rewound and read
  // back. The fields must stay in the order that ReadConfig of CSurfText expects.
  CKTMSG config(0, 0, 0, 0);
  config.WriteString(CKTString(""));
  config.WriteColor24(0xFFFFFF);
  // The line height travels in one byte: a height of 720 gives 60, 3840 would give 320 and is held
  // at 255, and anything under 12 gives 1.
  config.WriteU8(static_cast<uint8_t>(std::clamp(rect0.height / 12, 1, 255)));
  config.WriteU8(0);
  config.WriteU8(0);
  config.WriteU8(0);
  config.Rewind();
  m_status->ReadConfig(&config, 0);
  m_status->SetStyle(0x12);
  m_status->SetAlpha(0, 1);
  AddChild(m_status);
}

CSurfMediaPlayback::~CSurfMediaPlayback() {
  // The flags are set before the events, so a thread woken by an event already finds that it has
  // to end. Setting all three events wakes a thread from whichever wait it is in, which keeps the
  // joins below short.
  m_closing = true;
  m_flags = 0;
  m_interrupt = true;
  m_stopEvent.Set();
  m_videoWait.Set();
  m_newVideo.Set();
  // Both threads work on this object: they are joined, never left running.
  m_playbackThread.StopAndJoin();
  m_decodeThread.StopAndJoin();
  if (CClientAudioPlayer* player = GetClientAudioPlayer()) player->RemoveSync(this);
  {
    CKTLock lock(&m_decoderLock);
    delete m_decoder;
    m_decoder = nullptr;
  }
  {
    CKTLock lock(&m_downloadLock);
    if (m_downloadFile >= 0) platform::CloseFile(m_downloadFile);
    m_downloadFile = -1;
  }
  swr_free(&m_resampler);
}

std::string CSurfMediaPlayback::MediaFolder() {
  const std::string cache = platform::CacheFolder();
  return cache.empty() ? std::string() : cache + "/media";
}

// Returns the file name under which a source is kept locally, or an empty string for a source to
// be opened as it stands. For example, "file:\clips\a.mp4" gives "a.mp4", while "clips\a.mp4"
// gives an empty string and is still valid. Validity is judged on the last path part in both
// cases.
std::string CSurfMediaPlayback::LocalNameOf(const std::string& source, bool* valid) {
  *valid = true;
  std::string normalised = source;
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  const size_t slash = normalised.rfind('/');
  const std::string name = slash == std::string::npos ? normalised : normalised.substr(slash + 1);
  // The name is appended to the media folder, so "." and ".." are refused, as is an empty name
  // from a source ending in a slash.
  bool bad = name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes;
  for (unsigned char c : name) bad = bad || c < 0x20 || c == 0x7F;
  if (bad) *valid = false;
  const bool remote = source.size() > 5 &&
                      (HasPrefix(source, "file:") || HasPrefix(source, "http:") ||
                       HasPrefix(source, "https:"));
  return remote ? name : std::string();
}

// ---------------------------------------------------------------- controller side

void CSurfMediaPlayback::ReadConfig(CKTMSG* msg, int /*flagNibble*/) {
  // The first number is read only to move the cursor on to the source.
  msg->ReadI32();
  CKTString source;
  CKTServer* server = GetGlobalServer();
  // A source that cannot be read becomes empty; LocalNameOf then finds it invalid and the playback
  // reports failure.
  if (!msg->ReadString(source, server != nullptr ? server->GetCipher() : nullptr)) source.Empty();
  const int volume = msg->ReadI32();
  const int expected = msg->ReadI32();
  // Checked once after the last read and before anything is stored, so a short message leaves the
  // previous configuration whole.
  if (msg->HasError()) {
    LogError("media %d: configuration ends early", m_id);
    return;
  }
  CKTLock lock(&m_configLock);
  m_source = source;
  m_volume = std::clamp(volume, 0, 100);
  m_expectedSize = expected;
}

CKTString CSurfMediaPlayback::GetSource() {
  CKTLock lock(&m_configLock);
  return m_source;
}

int CSurfMediaPlayback::GetExpectedSize() {
  CKTLock lock(&m_configLock);
  return m_expectedSize;
}

void CSurfMediaPlayback::OnCommand(CKTMSG* msg) {
  const int subCode = msg->ReadI32();
  if (msg->HasError()) return;
  if (subCode == kCommandChunk) {
    OnChunk(msg);
    return;
  }
  if (subCode != kCommandAction) return;
  const int action = msg->ReadI32();
  if (msg->HasError()) return;
  CClientAudioPlayer* player = GetClientAudioPlayer();
  switch (action) {
    case kActionStop:
      StopPlayback();
      break;
    case kActionPlay:
      ResumeClock();
      if (player != nullptr) player->Resume();
      // The flags are changed with atomic and/or because the playback and decode threads read and
      // change other bits of the same word.
      m_flags.fetch_and(~kPaused);
      m_flags.fetch_or(kPlaying);
      m_videoWait.Set();
      StartPlayback();
      break;
    case kActionPause:
      if (player != nullptr) player->Pause();
      // Set before PauseClock: an OnPTS call that comes in between then sees the pause and does
      // not set the clock running again.
      m_flags.fetch_or(kPaused);
      PauseClock();
      break;
    default:
      LogInfo("media %d: action %d ignored", m_id, action);
      break;
  }
}

// Only signals and does not wait: the threads leave at their next check. Joining is left to
// StartPlayback or the destructor, so this returns at once.
void CSurfMediaPlayback::StopPlayback() {
  m_flags.fetch_and(~kPlaying);
  m_interrupt = true;
  m_stopEvent.Set();
  m_videoWait.Set();
  m_newVideo.Set();
}

// Starts the playback thread and returns true, or returns false when a playback is already under
// way. With afterDownload set, a running thread that was only asking for the file does not count
// as under way: it is joined and a new one is started.
bool CSurfMediaPlayback::StartPlayback(bool afterDownload) {
  if (m_playbackThread.IsRunning()) {
    const bool ending = afterDownload && m_awaitingFile.load();
    if ((m_flags.load() & kPlaying) != 0 && !m_interrupt.load() && !ending) return false;
    // A stopped playback still finishing: let it end before the next one starts.
    const uint32_t flags = m_flags.load();
    m_playbackThread.StopAndJoin();
    // A playback that runs to its end clears all flags as its last step, which would wipe out the
    // play request just made; the saved value puts it back.
    m_flags = flags;
  }
  m_decodeThread.StopAndJoin();
  // Cleared only after both joins. Earlier, a thread that was about to stop would miss the request
  // and go on, and the join would wait for it.
  m_interrupt = false;
  m_stopEvent.Reset();
  m_awaitingFile = false;
  m_flags.fetch_or(kPlaying);
  m_playbackThread.Start(&PlaybackEntry, this, 0, "MediaPlayback");
  return true;
}

void CSurfMediaPlayback::WaitWhilePaused() {
  // Play sets the video wait event: the pictures go on with the sound, not up to 100 ms late.
  m_videoWait.Reset();
  // The flag is looked at after the reset. Play clears the flag first and sets the event second,
  // so either the flag is already seen clear here or the event comes after the reset and ends the
  // wait.
  if ((m_flags.load() & kPaused) != 0 && !Stopping()) m_videoWait.Wait(100);
}

// Returns true when the playback has to stop. Waiting on the stop event lets StopPlayback cut the
// sleep short.
bool CSurfMediaPlayback::Sleep(uint32_t ms) {
  if (Stopping()) return true;
  m_stopEvent.Wait(ms);
  return Stopping();
}

// Reports a state with the picture size and duration, and drops a report equal to the last one.
// OnPictureShown relies on this: it calls for each timed picture with whole seconds, so 25
// pictures within the same second send one message.
void CSurfMediaPlayback::SendState(int state, int value) {
  int duration = 0;
  int width = 0;
  int height = 0;
  {
    CKTLock lock(&m_reportLock);
    if (state == m_lastState && value == m_lastValue) return;
    m_lastState = state;
    m_lastValue = value;
  }
  {
    // Taken after the report lock has been released, so the two are never held together here.
    // Without a decoder the three values go out as 0.
    CKTLock lock(&m_decoderLock);
    if (m_decoder != nullptr) {
      duration = m_decoder->GetDuration();
      width = m_decoder->GetVideoWidth();
      height = m_decoder->GetVideoHeight();
    }
  }
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) return;
  CKTMSG message(0, 20185, 0, 0);
  message.WriteI32(m_id);
  message.WriteI32(kReportState);
  message.WriteI32(state);
  message.WriteI32(value);
  message.WriteI32(duration);
  message.WriteI32(width);
  message.WriteI32(height);
  server->Send(&message);
}

void CSurfMediaPlayback::SendFileRequest(const CKTString& source) {
  CKTServer* server = GetGlobalServer();
  if (server == nullptr) {
    LogError("media %d: no controller session for the file request", m_id);
    return;
  }
  CKTMSG message(0, 20185, 0, 0);
  message.WriteI32(m_id);
  message.WriteI32(kRequestFile);
  message.WriteString(source);
  server->Send(&message);
}

// A null text keeps the present one and changes only the alpha, which is how the line is hidden
// with ShowStatus(nullptr, 0).
void CSurfMediaPlayback::ShowStatus(const char* text, int alpha) {
  if (m_status == nullptr) return;
  if (text != nullptr) m_status->SetText(CKTString(text));
  m_status->SetAlpha(alpha, 1);
  RequestRedraw();
}

void CSurfMediaPlayback::RequestRedraw() { InvalidateAnyThread(); }

// ---------------------------------------------------------------- download

bool CSurfMediaPlayback::BeginDownload(const std::string& localPath) {
  CKTLock lock(&m_downloadLock);
  if (m_downloadFile >= 0) platform::CloseFile(m_downloadFile);
  m_downloadFile = -1;
  // Created anew: never through a link someone placed at the name.
  platform::RemoveFile(localPath);
  m_downloadFile = platform::CreateNewFile(localPath, platform::kPrivateFilePermissions);
  // The counter starts over with the new file, since OnChunk decides from it how much still fits
  // and when the file is whole.
  m_written = 0;
  m_downloadPath = localPath;
  // Set with the file, under the lock the chunks take: a whole file that comes before the
  // asking thread has ended must find it, or its last chunk would start nothing.
  m_awaitingFile = m_downloadFile >= 0;
  return m_downloadFile >= 0;
}

// A chunk carries its length, the size of the whole file and then the bytes. Chunks carry no
// position: they are appended in the order they arrive.
void CSurfMediaPlayback::OnChunk(CKTMSG* msg) {
  const int length = msg->ReadI32();
  const int total = msg->ReadI32();
  if (msg->HasError()) return;
  bool complete = false;
  int64_t done = 0;
  {
    CKTLock lock(&m_downloadLock);
    if (m_downloadFile < 0) {
      LogInfo("media %d: chunk without a download ignored", m_id);
      return;
    }
    // The length comes from the message, so it is held against the bytes really left behind the
    // cursor before anything is read from there.
    const int64_t left = int64_t{msg->GetLength()} - msg->GetCursor();
    if (length < 0 || length > left || total <= 0) {
      LogError("media %d: chunk of %d bytes (total %d, %lld in the message) dropped", m_id, length,
               total, static_cast<long long>(left));
      return;
    }
    // Bytes past the announced total are cut.
    const int64_t room = std::max<int64_t>(0, int64_t{total} - m_written);
    // With a total of 1000, 900 written and a chunk of 200, room is 100, so 100 bytes are taken
    // and the download is complete.
    const int64_t take = std::min<int64_t>(length, room);
    const unsigned char* bytes = msg->GetBody() + msg->GetCursor();
    if (take > 0 && !platform::WriteFile(m_downloadFile, bytes, static_cast<size_t>(take))) {
      LogError("media %d: download file cannot be written", m_id);
    }
    m_written += take;
    done = m_written;
    if (m_written >= total) {
      platform::CloseFile(m_downloadFile);
      m_downloadFile = -1;
      // Tells the next PlaybackLoop to accept the file even if its size differs from the
      // configured one; otherwise such a file would be requested again and again.
      m_downloaded = true;
      complete = true;
    }
  }
  // Done after the lock is released: StartPlayback joins the playback thread, which takes the
  // download lock itself, so holding it here could block both for good.
  OnDownloadProgress(done, total);
  if (complete) {
    ShowStatus(nullptr, 0);
    m_flags.fetch_or(kPlaying);
    StartPlayback(true);
  }
}

void CSurfMediaPlayback::OnDownloadProgress(int64_t done, int64_t total) {
  // A playback that ends to wait for its file leaves kPlaying set, so progress is shown during the
  // download. After a stop the chunks are still stored, but without the text.
  if ((m_flags.load() & kPlaying) == 0 || total == 0) return;
  char text[64];
  // For example, 512 of 2048 bytes gives 25.0%.
  std::snprintf(text, sizeof(text), "Transferring Content %.1f%%",
                static_cast<double>(done) * 100.0 / static_cast<double>(total));
  ShowStatus(text, 255);
}

// ---------------------------------------------------------------- audio clock

void CSurfMediaPlayback::OnPTS(int kind, uint32_t low, uint32_t high) {
  if (kind != 0) return;
  // The two halves form the number of samples played, on the same scale as the stored counts that
  // WriteAudio puts into the marks.
  const int64_t played = static_cast<int64_t>((uint64_t{high} << 32) | low);
  CKTLock lock(&m_clockLock);
  if (m_marks.empty() || m_unitsPerSecond <= 0) return;
  // Marks wholly heard give way to the first one that holds the sample just played.
  while (m_marks.size() > 1 && m_marks.front().stored < played) m_marks.pop_front();
  const WriteMark& mark = m_marks.front();
  const int64_t ahead = std::max<int64_t>(0, mark.stored - played);
  // The mark's end time less the sound still ahead of it. With 1000 units per second, a mark
  // ending at 2000 with stored 9600, and 4800 samples played, 4800 samples are ahead, which is 0.1
  // s or 100 units, so the clock reads 1900.
  const int64_t time = mark.endTime - static_cast<int64_t>(static_cast<double>(ahead) * m_unitsPerSecond / kOutputRate);
  // Every written sample has been heard (the sound ended before the pictures, or stalls):
  // the returning headers would hold the clock at the sound's end and the pictures after
  // it would wait for ever, so the clock runs on from where it is.
  if (played >= m_marks.back().stored && m_clockRunning &&
      m_audioClock + static_cast<int64_t>(m_clockTimer.GetMs() / 1000.0 * m_unitsPerSecond) >= time) {
    return;
  }
  m_audioClock = time != 0 ? time : 1;  // 0 stands for no clock yet
  m_clockTimer.Start();
  m_clockRunning = (m_flags.load() & kPaused) == 0;
  // Wakes the picture wait so that it works out its remaining time from the corrected clock.
  m_videoWait.Set();
}

// Between player reports the clock is carried on by a timer: a position of 5000 set 250 ms ago at
// 1000 units per second reads 5250. While stopped it stays at the stored position.
int64_t CSurfMediaPlayback::AudioClockNow() {
  CKTLock lock(&m_clockLock);
  if (!m_clockRunning) return m_audioClock;
  return m_audioClock + static_cast<int64_t>(m_clockTimer.GetMs() / 1000.0 * m_unitsPerSecond);
}

void CSurfMediaPlayback::SetAudioClock(int64_t time) {
  CKTLock lock(&m_clockLock);
  m_audioClock = time;
  m_clockTimer.Start();
  m_clockRunning = (m_flags.load() & kPaused) == 0;
}

void CSurfMediaPlayback::PauseClock() {
  CKTLock lock(&m_clockLock);
  if (m_clockRunning) {
    // The time run so far is added to the position before the clock stops, so ResumeClock can
    // restart the timer from there without counting the pause. A second pause finds the clock
    // stopped and adds nothing.
    m_audioClock += static_cast<int64_t>(m_clockTimer.GetMs() / 1000.0 * m_unitsPerSecond);
  }
  m_clockRunning = false;
}

void CSurfMediaPlayback::ResumeClock() {
  CKTLock lock(&m_clockLock);
  // Play may come while already playing; restarting the timer then would lose the time run since
  // the position was last set.
  if (m_clockRunning) return;
  m_clockTimer.Start();
  m_clockRunning = true;
}

// ---------------------------------------------------------------- playback thread

uint32_t CSurfMediaPlayback::PlaybackEntry(void* self) {
  static_cast<CSurfMediaPlayback*>(self)->PlaybackLoop();
  return 0;
}

uint32_t CSurfMediaPlayback::DecodeEntry(void* self) {
  static_cast<CSurfMediaPlayback*>(self)->DecodeLoop();
  return 0;
}

void CSurfMediaPlayback::PlaybackLoop() {
  // The previous playback's decode thread works on its decoder: it ends first.
  m_decodeThread.StopAndJoin();
  auto* decoder = new CFFmpegDecoder();
  // Handed over before Open, so a stop raised from another thread can be seen by the decoder
  // during opening as well as reading.
  decoder->SetInterruptFlag(&m_interrupt);
  CFFmpegDecoder* previous = nullptr;
  {
    // The UI thread may be drawing the previous decoder: swapped under the lock it takes.
    CKTLock lock(&m_decoderLock);
    previous = m_decoder;
    m_decoder = decoder;
  }
  // Deleted after the swap and outside the lock: drawing can no longer reach it and is not held up
  // by the deletion.
  delete previous;
  // For the exits before playback proper. The member is cleared under the lock before the object
  // goes, so Draw finds either a live decoder or none.
  auto dropDecoder = [this, decoder] {
    {
      CKTLock lock(&m_decoderLock);
      if (m_decoder == decoder) m_decoder = nullptr;
    }
    delete decoder;
  };
  {
    CKTLock lock(&m_clockLock);
    m_marks.clear();
    m_lastQueuedAudio = 0;
    m_unitsPerSecond = 0;
  }
  SetAudioClock(0);
  // Filled by the decode thread without a lock, which is sound only because that thread was joined
  // at the top.
  m_keptTimes.clear();
  m_readingDone = false;
  // INT64_MIN means no packet has been paced yet; PaceWithoutAudio takes its base time and starts
  // its timer on seeing it.
  m_videoBaseDts = INT64_MIN;
  m_videoPausedMs = 0;
  swr_free(&m_resampler);
  m_flags.fetch_and(~(kAudioOpen | kFirstAudio));

  CKTString sourceText;
  int expectedSize = 0;
  {
    // Source and size are copied together, so a new configuration arriving now cannot pair one
    // file's name with another's size.
    CKTLock lock(&m_configLock);
    sourceText = m_source;
    expectedSize = m_expectedSize;
  }
  const std::string source = sourceText.GetNarrow();
  bool valid = true;
  const std::string name = LocalNameOf(source, &valid);
  if (!valid) {
    LogError("media %d: the source does not name a playable file", m_id);
    SendState(kStateFailed, 0);
    dropDecoder();
    return;
  }
  std::string path = source;
  // A source without a local name is opened directly with the network protocols; a file in the
  // media folder gets the local set below.
  const char* protocols = CFFmpegDecoder::kNetworkProtocols;
  if (!name.empty()) {
    const std::string folder = MediaFolder();
    if (folder.empty() || !platform::EnsureOwnFolder(folder)) {
      LogError("media %d: no private media folder", m_id);
      SendState(kStateFailed, 0);
      dropDecoder();
      return;
    }
    path = folder + "/" + name;
    protocols = CFFmpegDecoder::kLocalProtocols;
    platform::FileStatus status;
    const bool present = platform::GetPathStatus(path, false, &status) && status.isRegular;
    bool downloaded = false;
    {
      CKTLock lock(&m_downloadLock);
      // The path is compared because the source may have been reconfigured since the download. The
      // mark is used up by one playback, so later ones go by the size again.
      downloaded = m_downloaded && m_downloadPath == path;
      m_downloaded = false;
    }
    if (present && (downloaded || static_cast<int64_t>(status.size) == expectedSize)) {
      LogInfo("DemoVideo size check Ok");
    } else {
      LogInfo("Downloading demo video file");
      ShowStatus("Downloading Content...", 255);
      if (!BeginDownload(path)) {
        LogError("media %d: the download file cannot be created", m_id);
        ShowStatus(nullptr, 0);
        SendState(kStateFailed, 0);
        dropDecoder();
        return;
      }
      if (m_downloadOpenedHook) m_downloadOpenedHook();
      // The file can arrive before this thread has ended: its last chunk starts the next
      // (BeginDownload marked the playback as waiting for it).
      SendFileRequest(sourceText);
      // This exit leaves the flags alone, unlike the normal end, so kPlaying still stands while
      // the file comes in.
      dropDecoder();
      return;
    }
  }
  if (!decoder->Open(path.c_str(), protocols)) {
    SendState(kStateFailed, 0);
    dropDecoder();
    return;
  }
  const bool withAudio = decoder->HasAudio();
  if (withAudio) {
    CKTLock lock(&m_clockLock);
    const double unit = decoder->AudioTimeToSeconds(1);
    // The inverse of one time unit in seconds: a unit of 1/48000 s gives 48000. It stays 0 without
    // sound, and the clock code treats 0 as no usable rate.
    m_unitsPerSecond = unit > 0 ? 1.0 / unit : 0;
  }
  SendState(kStatePlaying, 0);
  // Given its full size before the first packet, because OnVideoPacket takes the vector's size as
  // the room it has.
  m_videoData.assign(kVideoBufferBytes, 0);
  SetAudioClock(0);

  while (!Stopping()) {
    if ((m_flags.load() & kPaused) != 0) {
      CPerfTimer paused;
      paused.Start();
      Sleep(100);
      // Silent video is paced on this thread against a running timer, so the time spent paused is
      // collected and added to each later due time.
      m_videoPausedMs += paused.GetMs();
      continue;
    }
    if (decoder->ReadPacket(this) == 0) {
      LogInfo("Decoder has finished!");
      break;
    }
  }
  // Set before the event, so the decode thread wakes to find reading done and drains the last
  // packets instead of holding back its low-water reserve.
  m_readingDone = true;
  m_newVideo.Set();

  CClientAudioPlayer* player = GetClientAudioPlayer();
  if (player != nullptr) player->Resume();
  LogInfo("Decoding Completed, waiting for buffers to flush out");
  if (withAudio) {
    // Until what was written has been heard (the clock stands still while paused), with
    // 3 s to spare for an output that plays nothing.
    int64_t last = 0;
    {
      CKTLock lock(&m_clockLock);
      last = m_lastQueuedAudio;
    }
    CPerfTimer waited;
    waited.Start();
    uint32_t pausedMs = 0;
    const double aheadMs = m_unitsPerSecond > 0 ? (last - AudioClockNow()) * 1000.0 / m_unitsPerSecond : 0;
    // With the last sound ending at 96000, the clock at 48000 and 48000 units per second, 1000 ms
    // are ahead and the limit is 4000 ms. A clock already past the end gives just the 3000 ms.
    const uint32_t limit = static_cast<uint32_t>(std::clamp(aheadMs, 0.0, 600000.0)) + 3000;
    while (!Stopping() && AudioClockNow() < last && waited.GetMs() - pausedMs < limit) {
      // Read before the sleep, so a step that begins paused is not charged against the limit.
      const bool paused = (m_flags.load() & kPaused) != 0;
      CPerfTimer step;
      step.Start();
      Sleep(100);
      if (paused) pausedMs += step.GetMs();
    }
    // The pictures still queued are shown at their times.
    while (!Stopping() && m_decodeThread.IsRunning()) Sleep(50);
  }
  m_flags.fetch_and(~kAudioOpen);
  // After a stop there may be packets left; the queue is emptied and both events set so that the
  // decode thread ends soon.
  EmptyQueue();
  m_newVideo.Set();
  m_videoWait.Set();
  m_readingDone = true;
  m_decodeThread.StopAndJoin();
  // Released only after the join, as TakeFrontPacket copies out of this buffer.
  m_videoData.clear();
  m_videoData.shrink_to_fit();
  // The decoder stays in m_decoder, so Draw can still use it until the next playback replaces it.
  SendState(kStateFinished, 0);
  m_flags = 0;
}

void CSurfMediaPlayback::EmptyQueue() {
  CKTLock lock(&m_queueLock);
  m_queueCount = 0;
}

// ---------------------------------------------------------------- video

void CSurfMediaPlayback::OnVideoPacket(AVPacket* packet) {
  CFFmpegDecoder* decoder = m_decoder;  // only this thread replaces it
  if (decoder == nullptr || packet == nullptr || packet->size <= 0) return;
  if (!decoder->HasAudio()) {
    PaceWithoutAudio(packet);
    return;
  }
  const size_t size = static_cast<size_t>(packet->size);
  {
    CKTLock lock(&m_queueLock);
    if (m_queueCount > kMaxPackets - 1) {
      LogInfo("Video buffer overrun!\n");
      // The front goes, then everything up to the next key frame, which decodes alone.
      do {
        // With key frames at places 0 and 12, twelve records go and the second key frame becomes
        // the front. Without a later key frame the queue empties.
        std::memmove(m_queue, m_queue + 1, sizeof(PacketRecord) * static_cast<size_t>(m_queueCount - 1));
        --m_queueCount;
      } while (m_queueCount > 0 && (m_queue[0].flags & AV_PKT_FLAG_KEY) == 0);
    }
    // Larger than the whole buffer, so not even an empty queue would make room.
    if (size > m_videoData.size()) {
      LogError("media %d: video packet of %zu bytes larger than the buffer dropped", m_id, size);
      return;
    }
    // Records lie in the buffer in queue order, so the newest one marks the end of the data. Take
    // 100 bytes with records at 40-70 and 70-90: a packet of 20 would end at 110, so compaction
    // moves them to 0-30 and 30-50 and the packet goes in at 50.
    size_t end = m_queueCount > 0 ? m_queue[m_queueCount - 1].offset + static_cast<size_t>(m_queue[m_queueCount - 1].size) : 0;
    if (end + size > m_videoData.size()) {
      // Compaction: the queued data moves to the start of the buffer.
      size_t to = 0;
      for (int i = 0; i < m_queueCount; ++i) {
        PacketRecord& record = m_queue[i];
        // Source and target may overlap, hence memmove. Going front to back, the target never
        // passes the record's own offset, so data not yet moved is not overwritten.
        std::memmove(m_videoData.data() + to, m_videoData.data() + record.offset, static_cast<size_t>(record.size));
        record.offset = to;
        to += static_cast<size_t>(record.size);
      }
      end = to;
    }
    if (end + size > m_videoData.size()) {
      LogError("media %d: video packet of %zu bytes does not fit behind the queue; dropped", m_id, size);
      return;
    }
    std::memcpy(m_videoData.data() + end, packet->data, size);
    PacketRecord& record = m_queue[m_queueCount++];
    record.pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    record.dts = packet->dts;
    record.flags = packet->flags;
    record.offset = end;
    record.size = packet->size;
  }
  // Set after the record is in the queue and the lock released, so the woken thread finds the
  // packet.
  m_newVideo.Set();
  // The decode thread is started by the first packet queued, so it never runs for silent video.
  if (!m_decodeThread.IsRunning() && !Stopping()) m_decodeThread.Start(&DecodeEntry, this, 0, "VideoDecode");
}

void CSurfMediaPlayback::PaceWithoutAudio(const AVPacket* packet) {
  CFFmpegDecoder* decoder = m_decoder;
  // Decoding times give the pace, also of variable-rate files; a file without them is
  // paced by its frame rate.
  const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  double dueMs = 0;
  if (m_videoBaseDts == INT64_MIN) {
    // Due times count from the first packet, so a file whose times begin at 5 s does not wait 5 s
    // for its first picture.
    m_videoBaseDts = time != AV_NOPTS_VALUE ? time : 0;
    m_videoTimer.Start();
    m_videoPausedMs = 0;
    m_videoFrames = 0;
  }
  if (time != AV_NOPTS_VALUE) {
    dueMs = decoder->VideoTimeToSeconds(time - m_videoBaseDts) * 1000.0;
  } else {
    const double rate = decoder->GetFrameRate();
    // At 25 frames per second, frame 50 is due at 2000 ms. An unknown rate counts as 40 ms per
    // frame.
    dueMs = m_videoFrames * (rate > 0 ? 1000.0 / rate : 40.0);
  }
  ++m_videoFrames;
  dueMs += m_videoPausedMs;
  for (;;) {
    if (Stopping()) return;
    const double elapsed = m_videoTimer.GetMs();
    if (elapsed >= dueMs) break;
    m_videoWait.Reset();
    // One is added because the cast cuts the fraction: 12.4 ms waits 13 and does not wake just
    // short of the due time. The cap makes the loop check for a stop at least about once a second.
    m_videoWait.Wait(static_cast<uint32_t>(std::min(dueMs - elapsed, 1000.0)) + 1);
  }
  CVideoFrameInfo frame;
  // A result of 2 is taken as a picture having come out; other packets are fed without anything
  // new to show.
  if (decoder->Decode(packet->data, static_cast<size_t>(packet->size), packet->pts, &frame) == 2) {
    OnPictureShown(decoder);
  }
}

CSurfMediaPlayback::ShownPicture CSurfMediaPlayback::GetShownPicture() {
  // Copied under the lock so that count, position and moment belong to the same picture.
  CKTLock lock(&m_shownLock);
  return m_shown;
}

void CSurfMediaPlayback::OnPictureShown(CFFmpegDecoder* decoder) {
  // The position of the picture shown: pictures leave the codec in display order.
  const int64_t shown = decoder->GetPictureTime();
  const double seconds = shown != AV_NOPTS_VALUE ? decoder->VideoTimeToSeconds(shown) : 0;
  m_shownUs = static_cast<int64_t>(seconds * 1e6);
  ++m_pictures;
  {
    CKTLock lock(&m_shownLock);
    m_shown.count = m_pictures.load();
    m_shown.streamUs = m_shownUs.load();
    m_shown.at = std::chrono::steady_clock::now();
  }
  RequestRedraw();
  if (shown != AV_NOPTS_VALUE) SendState(kStatePlaying, static_cast<int>(seconds));
}

// Returns false on an empty queue. Otherwise it hands out the front record with its bytes and the
// number of records left.
bool CSurfMediaPlayback::TakeFrontPacket(std::vector<uint8_t>* bytes, PacketRecord* record, int* remaining) {
  CKTLock lock(&m_queueLock);
  if (m_queueCount == 0) return false;
  *record = m_queue[0];
  // A copy: the reader compacts the buffer and drops from the front while we decode.
  bytes->assign(m_videoData.begin() + static_cast<ptrdiff_t>(record->offset),
                m_videoData.begin() + static_cast<ptrdiff_t>(record->offset + static_cast<size_t>(record->size)));
  // Only the record goes; its bytes stay in the buffer until compaction or later packets write
  // over them.
  std::memmove(m_queue, m_queue + 1, sizeof(PacketRecord) * static_cast<size_t>(m_queueCount - 1));
  --m_queueCount;
  *remaining = m_queueCount;
  return true;
}

void CSurfMediaPlayback::DecodeLoop() {
  // One pointer serves the whole loop, since PlaybackLoop joins this thread before it replaces the
  // decoder.
  CFFmpegDecoder* decoder = m_decoder;
  std::vector<uint8_t> bytes;
  while (!Stopping() && decoder != nullptr) {
    if ((m_flags.load() & kPaused) != 0) {
      WaitWhilePaused();
      continue;
    }
    int queued = 0;
    {
      CKTLock lock(&m_queueLock);
      queued = m_queueCount;
      // Reset under the lock that guards the count: a packet added afterwards sets the event
      // again, so the wait below does not miss it.
      if (queued <= kQueueLowWater) m_newVideo.Reset();
    }
    const bool readingDone = m_readingDone.load();
    if (queued == 0 && readingDone) {
      LogInfo("Exit Video Decode Loop");
      break;
    }
    if (queued <= kQueueLowWater && !readingDone) {
      // A few packets stay queued so that reordered pictures find their times.
      CPerfTimer waited;
      waited.Start();
      m_newVideo.Wait(1000);
      const uint32_t ms = waited.GetMs();
      if (ms > 10) LogInfo("Wait for new video %d ms\n", static_cast<int>(ms));
      continue;
    }
    PacketRecord record;
    int remaining = 0;
    if (!TakeFrontPacket(&bytes, &record, &remaining)) continue;
    // The picture that comes out next is the earliest fed and not yet shown.
    m_keptTimes.push_back(record.pts);
    // Packets that yield no picture would leave their times behind and hold the minimum too low;
    // past ten the earliest is dropped. The list still has an entry afterwards, so the minimum
    // taken below always exists.
    if (m_keptTimes.size() > kKeptTimes) {
      m_keptTimes.erase(std::min_element(m_keptTimes.begin(), m_keptTimes.end()));
    }
    // If 0, 120 and 40 were fed and 0 has been shown, 120 and 40 are kept and the wait is for 40,
    // although 120 was fed first.
    const auto earliest = std::min_element(m_keptTimes.begin(), m_keptTimes.end());
    const int64_t display = *earliest;
    // Picture and sound may count time in different units, so the picture's time is converted
    // before it is compared with the clock.
    const int64_t target = decoder->VideoTimeToAudioTime(display);
    for (;;) {
      if (Stopping()) break;
      if ((m_flags.load() & kPaused) != 0) {
        WaitWhilePaused();
        continue;
      }
      const int64_t now = AudioClockNow();
      // No wait without a clock or rate, or for a picture already due. A late packet is still
      // decoded, as later ones may refer to it.
      if (now == 0 || target <= now || m_unitsPerSecond <= 0) break;
      const double ms = (target - now) * 1000.0 / m_unitsPerSecond;
      m_waitTarget = target;
      m_videoWait.Reset();
      // A target of 5040 at clock 5000 and 1000 units per second waits 40 ms. The clock is read
      // again after each wake, so corrections from OnPTS and pauses take effect.
      m_videoWait.Wait(static_cast<uint32_t>(std::clamp(ms, 1.0, 1000.0)));
    }
    m_waitTarget = 0;
    if (Stopping()) break;
    CVideoFrameInfo frame;
    if (decoder->Decode(bytes.data(), bytes.size(), record.pts, &frame) == 2) {
      m_keptTimes.erase(std::min_element(m_keptTimes.begin(), m_keptTimes.end()));
      OnPictureShown(decoder);
    }
  }
  LogInfo("VideoDecoder thread exited\n");
}

// ---------------------------------------------------------------- audio

void CSurfMediaPlayback::OnAudioFrame(AVFrame* frame) {
  CFFmpegDecoder* decoder = m_decoder;
  if (frame == nullptr || decoder == nullptr || frame->nb_samples <= 0 || frame->sample_rate <= 0) return;
  m_flags.fetch_or(kFirstAudio);
  int64_t time = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  int64_t lastQueued = 0;
  {
    CKTLock lock(&m_clockLock);
    lastQueued = m_lastQueuedAudio;
  }
  // A frame without any time is taken to follow directly on the one before it.
  if (time == AV_NOPTS_VALUE) time = lastQueued;
  // Reckoned at the frame's own rate, not the output rate: 441 samples at 44100 last 0.01 s.
  const int64_t duration = decoder->SecondsToAudioTime(static_cast<double>(frame->nb_samples) / frame->sample_rate);
  {
    bool unset = false;
    {
      CKTLock lock(&m_clockLock);
      unset = m_audioClock == 0;
    }
    // A first time of 0 is stored as 1, since 0 would read as an unset clock.
    if (unset) SetAudioClock(time != 0 ? time : 1);
  }
  CClientAudioPlayer* player = GetClientAudioPlayer();
  if (player == nullptr) return;
  if ((m_flags.load() & kAudioOpen) == 0) {
    // The player takes no volume at open (its output starts at 100).
    if (player->Open(platform::MakePCMFormat(kOutputRate, 1, 16), m_volume.load(), 0, 0, false)) {
      m_flags.fetch_or(kAudioOpen);
    }
  }
  if ((m_flags.load() & kAudioOpen) == 0) {
    CKTLock lock(&m_clockLock);
    // Without an open player the end of the sound is still recorded, so PlaybackLoop goes on
    // waiting out its length while the timer drives the clock.
    m_lastQueuedAudio = time + duration;
    return;
  }
  // Built from the first frame's format and kept until the next playback begins.
  if (m_resampler == nullptr) {
    AVChannelLayout in;
    av_channel_layout_default(&in, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 1);
    AVChannelLayout out = AV_CHANNEL_LAYOUT_MONO;
    int result = swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_S16, kOutputRate, &in,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    if (result >= 0) result = swr_init(m_resampler);
    av_channel_layout_uninit(&in);
    if (result < 0) {
      LogError("media %d: no resampler for the audio (%d)", m_id, result);
      swr_free(&m_resampler);
      return;
    }
    // 64000 bytes hold 32000 mono samples of 16 bits, or two thirds of a second at the output
    // rate.
    m_audioBuffer.assign(64000, 0);
  }
  uint8_t* out = m_audioBuffer.data();
  const int converted = swr_convert(m_resampler, &out, static_cast<int>(m_audioBuffer.size() / 2),
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (converted > 0) WriteAudio(reinterpret_cast<const int16_t*>(m_audioBuffer.data()), converted, time);
  // Taken only after WriteAudio has returned, as that takes the same lock and may sleep for a long
  // time.
  CKTLock lock(&m_clockLock);
  m_lastQueuedAudio = time + duration;
}

// Writes in pieces and leaves a mark after each, which OnPTS later uses to turn played samples
// into stream time. A count of 10000 goes out as 4096, 4096 and 1808. A stop drops the rest.
void CSurfMediaPlayback::WriteAudio(const int16_t* samples, int count, int64_t startTime) {
  CClientAudioPlayer* player = GetClientAudioPlayer();
  if (player == nullptr) return;
  for (int offset = 0; offset < count;) {
    const int piece = std::min(kWritePiece, count - offset);
    // Channel 0 holds half a second at most: nothing is dropped and the clock stays near.
    while (!Stopping() && player->GetFill(kMixerChannel) > kThrottleSamples) Sleep(50);
    if (Stopping()) return;
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(startTime));
    const auto high = static_cast<uint32_t>(static_cast<uint64_t>(startTime) >> 32);
    player->Write(samples + offset, piece * 2, low, high, 1000);
    offset += piece;
    CKTLock lock(&m_clockLock);
    // Worked out from the whole offset, so rounding does not add up: at 1000 units per second,
    // 10000 samples end at 208, while the three pieces cut singly would give 85 + 85 + 37 = 207.
    const int64_t end = startTime + static_cast<int64_t>(static_cast<double>(offset) * m_unitsPerSecond / kOutputRate);
    m_marks.push_back({player->GetStoredCount(kMixerChannel), end});
    while (m_marks.size() > 4096) m_marks.pop_front();
  }
}

// ---------------------------------------------------------------- drawing

void CSurfMediaPlayback::Draw(int alpha, CClipStack* /*clip*/, const Matrix4 matrix, CRenderPass* pass) {
  const int layout = pass->layout & 1;
  const CKTRect rect = GetLayoutSizeRect(layout);
  if (rect.width < 1 || rect.height < 1) return;
  ComputeLayoutMatrix(matrix, pass);
  // Held for the whole draw, so the playback thread cannot swap out and delete the decoder in the
  // middle of it.
  CKTLock lock(&m_decoderLock);
  if (m_decoder != nullptr) m_decoder->Draw(alpha, rect, pass, m_renderMatrix);
}

// Returns -1 while there is no decoder or it has no render object yet.
int CSurfMediaPlayback::GetPictureTexture() {
  CKTLock lock(&m_decoderLock);
  if (m_decoder == nullptr || m_decoder->GetRenderObject() == nullptr) return -1;
  return m_decoder->GetRenderObject()->GetTextureY();
}

int CSurfMediaPlayback::OnGLContextLost() {
  {
    // The picture's textures and quad belong to the lost context: kept, the next upload
    // would write into names the new context gives to other objects.
    CKTLock lock(&m_decoderLock);
    if (m_decoder != nullptr && m_decoder->GetRenderObject() != nullptr) {
      m_decoder->GetRenderObject()->ForgetGL();
    }
  }
  return CSurf::OnGLContextLost();
}

// Ties the type code that the constructor passes to CSurf to the function that builds this
// surface.
void RegisterMediaSurfClass() { RegisterSurfClass(CSurfMediaPlayback::kTypeCode, &MakeMediaPlayback); }
