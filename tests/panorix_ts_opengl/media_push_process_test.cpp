// The built viewer's media playback surface with a file the controller pushes: play asks for
// the file (20185, 16), the controller answers with chunks (20185, 17), and the last chunk
// starts the playback. tools/peers/controller/media_push_peer.py plays the controller, one
// round for each way of answering: early, late, in one chunk, in many, and with chunks
// around the download; every round must play to its end with its position moving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "python_peer.h"
#include "test_support.h"
#include "viewer_process.h"
#include "viewer_test_env.h"

namespace {

using viewertest::ViewerProcess;

// A 640 x 480 H.264 + AAC clip of 1.5 s in MP4 (about 185 KB: four 60,000-byte chunks), as a controller would push it.
bool MakeClip(const std::string& path) {
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=30:duration=1.5"
      " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.5 -pix_fmt yuv420p -c:v libx264 -b:v 1M"
      " -c:a aac -shortest " + path;
  return std::system(command.c_str()) == 0;
}

}  // namespace

// The ways a controller answers the file request, once each, round after round in one
// viewer (the first round is the viewer's first playback). tools/peers/controller/
// media_push_peer.py says what each does.
const char* const kModes[] = {"early", "late", "one", "many", "around"};

// Every round plays to its end with its position moving, however the chunks come: the
// download's end starts the playback, also while the thread that asked for the file is
// still ending.
TEST(ViewerMediaPush, PushedFilesPlayToTheirEndHoweverTheChunksCome) {
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  kttest::TempDir dir;
  const std::string clip = dir.File("clip.mp4");
  ASSERT_TRUE(MakeClip(clip));
  std::string modes;
  for (const char* mode : kModes) modes += std::string(modes.empty() ? "" : ",") + mode;
  const int rounds = static_cast<int>(std::size(kModes));
  kttest::PythonPeer ctl("tools/peers/controller/media_push_peer.py",
                         {"--clip", clip, "--mode", modes, "--rounds", std::to_string(rounds),
                          "--round-ms", std::to_string(kttest::ScaledMs(20000)),
                          "--total-ms", std::to_string(kttest::ScaledMs(120000))});
  ASSERT_TRUE(ctl.Started()) << ctl.StartFailure("python3-cryptography");
  const std::string port = ctl.FirstLine().substr(ctl.FirstLine().rfind(' ') + 1);
  auto env = viewertest::HeadlessLlvmpipeEnv();
  env["XDG_DATA_HOME"] = dir.Path();
  env["SDL_AUDIODRIVER"] = "dummy";
  ViewerProcess viewer({"/LOOPBACK:" + port, "/WNDDX:320", "/WNDDY:240"}, env);
  ASSERT_TRUE(viewer.Started());
  ASSERT_TRUE(ctl.WaitOutput([](const std::string& out) { return out.find("DONE ") != std::string::npos; },
                             kttest::ScaledMs(150000)))
      << ctl.RestOfOutput() << viewer.Output();
  const std::string lines = ctl.RestOfOutput();
  for (int round = 0; round < rounds; ++round) {
    const std::string ok = "ROUND " + std::to_string(round) + " " + kModes[round] + " OK";
    EXPECT_NE(lines.find(ok), std::string::npos) << kModes[round] << "\n" << lines;
  }
  EXPECT_NE(lines.find("DONE ok=" + std::to_string(rounds) + " stuck=0"), std::string::npos) << lines << viewer.Output();
  viewertest::ExpectCleanEnd(viewer);
  ctl.Stop();
}
