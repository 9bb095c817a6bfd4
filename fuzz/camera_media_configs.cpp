// The controller's configuration and commands of a camera view (type 19) and a media playback
// surface (type 50). The first byte picks the surface (bit 0) and the camera's style bits
// (rotations, key frames only); the rest is the configuration body read by ReadConfig, then
// commands (and, for the camera, a source-address message) one after another.
// No playback starts: the camera is disabled before its configuration and the media
// surface's play action is taken as a pause, since either would reach the address the input
// names. The STUN and fixed-port styles are left out for the same reason.
// Invariants: nothing is read outside the body; neither surface starts a playback thread;
// the media volume stays within 0..100.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz_quiet.h"
#include "ktmsg.h"
#include "surf.h"
#include "surf_media_playback.h"
#include "surf_rtsp.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::unique_ptr<CKTMSG> Body(const uint8_t* data, size_t size) {
  auto msg = std::make_unique<CKTMSG>(0, 20117, 0, 0);
  msg->Reserve(static_cast<int>(size) + 8);
  if (size > 0) msg->WriteBytes(data, static_cast<int>(size));
  msg->Rewind();
  return msg;
}

void Rewind(CKTMSG* msg, int at) {
  msg->Rewind();
  msg->Skip(at);
}

void Camera(uint8_t pick, CKTMSG* msg) {
  const CKTRect r(0, 0, 320, 240);
  CSurf root(nullptr, 1, r, r, 0);
  auto* camera = new CSurfRTSP(&root, 2, r, r, CSurfRTSP::kTypeCode);
  root.AddChild(camera);
  uint32_t style = 0;
  if (pick & 0x02) style |= RTSPStyle::kRotation2;
  if (pick & 0x04) style |= RTSPStyle::kRotation3;
  if (pick & 0x08) style |= RTSPStyle::kRotation4;
  if (pick & 0x10) style |= RTSPStyle::kKeyFramesOnly;
  camera->SetStyle(style);
  camera->SetProperty(0x20000, 0, 0);
  camera->ReadConfig(msg, 0);
  for (int i = 0; i < 16 && !msg->HasError() && msg->GetCursor() < msg->GetLength(); ++i) {
    const int start = msg->GetCursor();
    const int32_t kind = msg->ReadI32();
    if (msg->HasError()) break;
    Rewind(msg, start);
    if (kind == 2) {
      camera->OnStreamAddress(msg);
    } else {
      camera->OnCommand(msg);
    }
  }
  Check((camera->GetFlags() & RTSPFlag::kRun) == 0);
  Check(!camera->IsPlaybackRunning());
}

// The next command of the media surface, with a play action read as a pause.
void MediaCommand(CSurfMediaPlayback* media, CKTMSG* msg) {
  const int start = msg->GetCursor();
  const int32_t sub = msg->ReadI32();
  const int32_t action = msg->ReadI32();
  if (msg->HasError()) return;
  if (sub == CSurfMediaPlayback::kCommandAction && action == CSurfMediaPlayback::kActionPlay) {
    CKTMSG pause(0, 20185, 0, 0);
    pause.WriteI32(CSurfMediaPlayback::kCommandAction);
    pause.WriteI32(CSurfMediaPlayback::kActionPause);
    pause.Rewind();
    media->OnCommand(&pause);
    return;
  }
  Rewind(msg, start);
  media->OnCommand(msg);
}

void Media(CKTMSG* msg) {
  const CKTRect r(0, 0, 320, 240);
  CSurf root(nullptr, 1, r, r, 0);
  auto* media = new CSurfMediaPlayback(&root, 2, r, r);
  root.AddChild(media);
  media->ReadConfig(msg, 0);
  Check(media->GetVolume() >= 0 && media->GetVolume() <= 100);
  for (int i = 0; i < 16 && !msg->HasError() && msg->GetCursor() < msg->GetLength(); ++i) {
    MediaCommand(media, msg);
  }
  Check(!media->IsPlaybackRunning());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (fuzzsupport::SilenceLogAndReports(), true);
  (void)quiet;
  if (size < 1) return 0;
  std::unique_ptr<CKTMSG> msg = Body(data + 1, size - 1);
  if (data[0] & 1) {
    Media(msg.get());
  } else {
    Camera(data[0], msg.get());
  }
  return 0;
}
