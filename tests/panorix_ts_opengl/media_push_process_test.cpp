// The built viewer's media playback surface with a file the controller pushes: play asks for
// the file (20185, 16), the controller answers with chunks (20185, 17), and the last chunk
// starts the playback. tools/peers/controller/media_push_peer.py plays the controller, round
// after round, answering early, late, in one chunk, in many, and with chunks around the
// download; every round must play to its end with its position moving.
#include <gtest/gtest.h>

#include <cstdlib>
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

struct PushMode {
  const char* name;
  int rounds;
};

class ViewerMediaPush : public ::testing::TestWithParam<PushMode> {};

// One way of answering, round after round in one viewer: the playback starts from the
// download's end whenever that comes, also while the thread that asked for the file is still
// ending.
TEST_P(ViewerMediaPush, PushedFilesPlayToTheirEndHoweverTheChunksCome) {
  const PushMode mode = GetParam();
  ASSERT_TRUE(kttest::ProgramAvailable("ffmpeg", "ffmpeg"));
  kttest::TempDir dir;
  const std::string clip = dir.File("clip.mp4");
  ASSERT_TRUE(MakeClip(clip));
  kttest::PythonPeer ctl("tools/peers/controller/media_push_peer.py",
                         {"--clip", clip, "--mode", mode.name, "--rounds", std::to_string(mode.rounds),
                          "--round-ms", std::to_string(kttest::ScaledMs(20000)),
                          "--total-ms", std::to_string(kttest::ScaledMs(240000))});
  ASSERT_TRUE(ctl.Started()) << ctl.StartFailure("python3-cryptography");
  const std::string port = ctl.FirstLine().substr(ctl.FirstLine().rfind(' ') + 1);
  auto env = viewertest::HeadlessLlvmpipeEnv();
  env["XDG_DATA_HOME"] = dir.Path();
  env["SDL_AUDIODRIVER"] = "dummy";
  ViewerProcess viewer({"/LOOPBACK:" + port, "/WNDDX:320", "/WNDDY:240"}, env);
  ASSERT_TRUE(viewer.Started());
  ASSERT_TRUE(ctl.WaitOutput([](const std::string& out) { return out.find("DONE ") != std::string::npos; },
                             kttest::ScaledMs(300000)))
      << ctl.RestOfOutput() << viewer.Output();
  const std::string rounds = ctl.RestOfOutput();
  const std::string done = "DONE ok=" + std::to_string(mode.rounds) + " stuck=0";
  EXPECT_NE(rounds.find(done), std::string::npos) << rounds << viewer.Output();
  viewertest::ExpectCleanEnd(viewer);
  ctl.Stop();
}

INSTANTIATE_TEST_SUITE_P(Answers, ViewerMediaPush,
                         ::testing::Values(PushMode{"early", 20}, PushMode{"late", 20}, PushMode{"one", 20},
                                           PushMode{"many", 20}, PushMode{"around", 10}),
                         [](const ::testing::TestParamInfo<PushMode>& info) { return std::string(info.param.name); });
