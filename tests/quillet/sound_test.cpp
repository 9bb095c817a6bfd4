// The library's sound and audio rows with the configurator's numbers, the bodies built by
// the controller's encoder: clip slots up to 512,000 bytes, the main and second volumes,
// and the audio output on SDL's disk driver (6004's samples exact in the output file,
// 5013 after 5067 written in 12,000-byte pieces, bodies and formats the player cannot take
// dropped before anything is written).
//
// SDL picks its audio driver once a process: the disk case runs this program again with
// SDL_AUDIODRIVER=disk; the inner case dispatches and records the player's writes, the
// outer one reads the output file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caplayer.h"
#include "controller_message_table.h"
#include "folder_ops.h"
#include "graphstore.h"
#include "ktmsg.h"
#include "mainwnd.h"
#include "quillet_window_fixture.h"
#include "rerun_self.h"
#include "sound_rows.h"
#include "test_support.h"
#include "viewer_test_env.h"

namespace {

constexpr char kEncoder[] = "tools/peers/controller/service_messages.py";
constexpr char kCaseVariable[] = "KT_QUILLET_DISK_CASE";

// The player as the rows reach it, with the size of every write they make.
class RecordingPlayer : public CClientAudioPlayer {
 public:
  int Write(const int16_t* samples, int byteCount, uint32_t stampLow, uint32_t stampHigh,
            int extra) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      writes.push_back(byteCount);
    }
    return CClientAudioPlayer::Write(samples, byteCount, stampLow, stampHigh, extra);
  }
  std::vector<int> TakeWrites() {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<int> taken;
    taken.swap(writes);
    return taken;
  }

  std::mutex mutex;
  std::vector<int> writes;
};

class QuilletSoundTest : public quillettest::WindowTest {
 protected:
  // Each description's body through the window's intake (queue mode 0: at once).
  void Send(const std::string& jsonList) {
    bool ok = false;
    const std::string out = kttest::RunPythonScriptServed(kEncoder, {"encode"}, jsonList, &ok);
    ASSERT_TRUE(ok) << out;
    std::istringstream lines(out);
    size_t at = 0;
    for (std::string line; std::getline(lines, line);) {
      at = jsonList.find("\"code\":", at);
      ASSERT_NE(at, std::string::npos);
      at += 7;
      const auto code = static_cast<uint16_t>(std::stoi(jsonList.substr(at)));
      const std::vector<unsigned char> body = line == "-" ? std::vector<unsigned char>() : kttest::FromHex(line);
      CKTMSG msg(0, code, static_cast<int>(body.size()), 0);
      if (!body.empty()) msg.WriteBytes(body.data(), static_cast<int>(body.size()));
      msg.Rewind();
      wnd->OnMessage(&msg);
    }
  }

};

std::string Ramp(int samples, int start, int step) {
  std::vector<int16_t> ramp(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) ramp[static_cast<size_t>(i)] = static_cast<int16_t>(start + step * i);
  return kttest::ToHex(ramp.data(), ramp.size() * 2);
}

// Slots 0..15 take up to 512,000 bytes with the second volume; 16, -1, 512,001 bytes or a
// length beyond the body change nothing. 20156's volumes are stored, not applied.
TEST_F(QuilletSoundTest, ClipSlotsTakeTheConfiguratorsSizes) {
  CMainWndSound* sound = wnd->GetSoundState();
  ASSERT_NE(sound, nullptr);
  const std::string full(2 * 512000, '0');
  Send(R"([{"code":20159,"slot":15,"hex":")" + full + R"("}])");
  // The bytes are no RIFF image, so the clip holds no samples: the slot is what counts.
  EXPECT_TRUE(sound->HasSlot(15));
  Send(R"([{"code":20159,"slot":16,"hex":"00"},{"code":20159,"slot":-1,"hex":"00"},)"
       R"({"code":20159,"slot":4,"hex":"00","length":512001},)"
       R"({"code":20159,"slot":4,"hex":"00","length":2},{"code":20159,"slot":4,"hex":"00","length":-1},)"
       R"({"code":20164,"slot":4,"hex":"00","length":-1,"id":"00"},{"code":20128,"hex":"00","length":9}])");
  for (int slot = 0; slot < 15; ++slot) EXPECT_FALSE(sound->HasSlot(slot)) << slot;
  EXPECT_FALSE(sound->HasClickClip());
  // The configurator's 21211 is its idle hook, not the click's replay: no row of the sound.
  EXPECT_STREQ(FindControllerMessage(21211)->name, "Idle");
  EXPECT_EQ(FindControllerMessage(20171), nullptr);
  Send(R"([{"code":20156,"volume":70,"clip_level":30,"title":"t"}])");
  EXPECT_EQ(wnd->GetVolume(), 70);
  EXPECT_EQ(wnd->GetSecondVolume(), 30);
  EXPECT_EQ(wnd->GetAppliedVolume(), -1) << "stored only";
  Send(R"([{"code":20159,"slot":2,"hex":"0000"}])");
  EXPECT_TRUE(sound->HasSlot(2));
}

class QuilletDiskSoundInner : public QuilletSoundTest {
 public:
  void TestBody() override {
    RecordingPlayer player;
    ASSERT_TRUE(player.HasDevice()) << "no disk audio device";
    SetClientAudioPlayer(&player);
    struct Unset {
      ~Unset() { SetClientAudioPlayer(nullptr); }
    } unset;
    const std::string block = Ramp(15000, 3, 2);  // 30,000 bytes
    // Before any open there is no format to cut by; formats the player cannot play are
    // refused and open nothing.
    Send(R"([{"code":5013,"hex":")" + block + R"("},)"
         R"({"code":20129,"channels":0},{"code":20129,"channels":3},{"code":20129,"bits":0},)"
         R"({"code":20129,"bits":24},{"code":20129,"rate":0},{"code":20129,"rate":1000000},)"
         R"({"code":5067,"tag":3},{"code":5511,"record_bytes":12},{"code":5511,"rate":7999},)"
         R"({"code":5013,"hex":")" + block + R"("}])");
    EXPECT_TRUE(player.TakeWrites().empty());

    // The volume first: 5067 applies it to the device, and 100 keeps the samples exact.
    Send(R"([{"code":20139,"volume":100},{"code":5067,"rate":48000,"total":30000,"offset":0},)"
         R"({"code":5013,"hex":")" + block + R"("}])");
    EXPECT_EQ(player.TakeWrites(), (std::vector<int>{12000, 12000, 6000}));
    EXPECT_EQ(wnd->GetAppliedVolume(), 100);

    // 6004 and 6006 with n negative or beyond the body: nothing written.
    Send(R"([{"code":6004,"hex":"01000200","length":-2},{"code":6004,"hex":"01000200","length":6},)"
         R"({"code":6006,"hex":"0102","count":-1},{"code":6006,"hex":"0102","length":3},{"code":6004}])");
    EXPECT_EQ(player.TakeWrites(), (std::vector<int>{0})) << "only the empty 6004";
    Send(R"([{"code":6004,"hex":")" + Ramp(4800, -9000, 3) + R"("}])");
    EXPECT_EQ(player.TakeWrites(), (std::vector<int>{9600}));
    // The disk driver plays in real time: 0.725 s queued, with room to spare.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
};

const bool kDiskInnerRegistered = [] {
  if (std::getenv(kCaseVariable) == nullptr) return false;
  ::testing::RegisterTest("QuilletDiskSoundInner", "Rows", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> QuilletSoundTest* { return new QuilletDiskSoundInner(); });
  return true;
}();

std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

bool Contains(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

TEST(QuilletDiskSound, SamplesAndBlocksReachTheOutputExactly) {
  kttest::TempDir work;
  const std::string out = work.File("played48.raw");
  std::string output;
  ASSERT_TRUE(kttest::RunThisProgramAgain("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + out + "' " + kCaseVariable + "=1",
                                          "QuilletDiskSoundInner.Rows", &output))
      << output;

  const std::vector<int16_t> played = ReadSamples(out);
  std::vector<int16_t> block(15000);
  for (int i = 0; i < 15000; ++i) block[static_cast<size_t>(i)] = static_cast<int16_t>(3 + 2 * i);
  std::vector<int16_t> pcm(4800);
  for (int i = 0; i < 4800; ++i) pcm[static_cast<size_t>(i)] = static_cast<int16_t>(-9000 + 3 * i);
  EXPECT_TRUE(Contains(played, block)) << "5013's samples in " << played.size() << " played";
  EXPECT_TRUE(Contains(played, pcm)) << "6004's samples in " << played.size() << " played";
}

}  // namespace
