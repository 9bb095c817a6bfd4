// "font.config", the start-up and exit of the font servers and the CGDIServer singleton.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "font_test_util.h"
#include "fontconfig.h"
#include "fontpackreceiver.h"
#include "gdiserver.h"
#include "ktmsg.h"

namespace {

using fonttest::FakeMakers;

struct ConfigCase {
  int32_t type;
  const char* name;
  const char* fontBytes;  // null: no font file
  bool makers;
  bool loads;
  int expectedType;
  const char* why;
};

TEST(FontConfigTest, RecordChoosesTheServer) {
  const ConfigCase cases[] = {
      {1, "Karv.ttf", "font", true, true, CFontServer::kTypeFreeType, "FreeType, loaded"},
      {1, "Karv.ttf", "font", true, false, CFontServer::kTypeBase, "load failure"},
      {1, "Karv.ttf", "font", false, true, CFontServer::kTypeBase, "no FreeType built in"},
      {0, "Karv.ttf", "font", true, true, CFontServer::kTypeBase, "type 0"},
      {1, "Karv.ttf", "", true, true, CFontServer::kTypeBase, "empty font file"},
      {1, "Karv.ttf", nullptr, true, true, CFontServer::kTypeBase, "missing font file"},
      {1, "../Karv.ttf", nullptr, true, true, CFontServer::kTypeBase, "name leaves the folder"},
  };
  for (const ConfigCase& c : cases) {
    kttest::TempDir folder;
    SetFontFolder(folder.Path().c_str());
    FakeMakers makers(c.makers);
    // The FakeMakers constructor puts gFreeTypeLoads back to true, so the row's value has to be
    // stored after it.
    fonttest::gFreeTypeLoads = c.loads;
    // Null writes no file at all, while "" creates a file of length zero; the two rows reach the
    // pack server from different states.
    if (c.fontBytes != nullptr) fonttest::WriteWholeFile(folder.File(c.name), c.fontBytes);
    // The record is expected to be written even for "../Karv.ttf", so that row tests that the name
    // is turned down when the record is read back.
    ASSERT_TRUE(WriteFontConfig(c.type, c.name)) << c.why;
    std::unique_ptr<CFontServer> server(CreateFontServerFromConfig());
    ASSERT_NE(server, nullptr) << c.why;
    EXPECT_EQ(server->GetType(), c.expectedType) << c.why;
    if (c.expectedType == CFontServer::kTypeFreeType) {
      EXPECT_EQ(fonttest::gFreeTypeStats.loadedPath, folder.File(c.name)) << c.why;
    }
  }
  kttest::TempDir empty;
  SetFontFolder(empty.Path().c_str());
  std::unique_ptr<CFontServer> server(CreateFontServerFromConfig());
  EXPECT_EQ(server->GetType(), CFontServer::kTypeBase) << "no font.config";
  // The font folder is a process-wide setting; without the reset a later test would start with
  // this test's path.
  SetFontFolder("");
}

// Each writer of controller data in the font folder, as one call writing "data" (or the
// font.config record) to its fixed file name.
struct FolderWriter {
  const char* file;
  bool (*write)();
};

// The numbers are total 4, offset 0 and length 4, so this single chunk covers the whole pack and
// the receiver must answer kComplete at once.
bool WritePackChunk() {
  CKTMSG chunk(0, 8300, 0, 0);
  chunk.WriteI32(4);
  chunk.WriteI32(0);
  chunk.WriteI32(4);
  chunk.WriteBytes("data", 4);
  // Writing leaves the position at the end of the body; the receiver reads from the start.
  chunk.Rewind();
  CFontPackReceiver receiver;
  return receiver.OnChunk(&chunk) == CFontPackReceiver::kComplete;
}

bool WriteConfig() { return WriteFontConfig(1, "Karv.ttf"); }

// Runs a download without a controller: the sender only claims success, and the chunk is handed
// over directly. Total and length are both 4, so one chunk finishes the file. A refused
// BeginDownload gives false, which is the result expected for the folders that must get nothing.
bool StartTrueTypeDownload() {
  std::unique_ptr<CFontServer> server(CFontServer::Create());
  if (!server->BeginDownload("Karv.ttf", [](CKTMSG*) { return true; })) return false;
  CKTMSG chunk(FontDownloadId, FileDataChunk, 0, 0);
  chunk.WriteI32(4);
  chunk.WriteI32(4);
  chunk.WriteBytes("data", 4);
  chunk.Rewind();
  return server->OnDownloadData(&chunk);
}

TEST(FontFolderWriters, NeverFollowLinksAndWriteOnlyIntoAnOwnFolder) {
  const FolderWriter writers[] = {
      {"PANORIX.FONT", WritePackChunk},
      {"font.config", WriteConfig},
      {"Karv.ttf", StartTrueTypeDownload},
  };
  for (const FolderWriter& writer : writers) {
    SCOPED_TRACE(writer.file);
    kttest::TempDir root;
    const std::string victim = root.File("victim.txt");
    fonttest::WriteWholeFile(victim, "keep me");

    // A link planted at the file's name: replaced, its target untouched.
    const std::string folder = root.File("fonts");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/" + writer.file;
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    SetFontFolder(folder.c_str());
    EXPECT_TRUE(writer.write());
    EXPECT_EQ(fonttest::ReadWholeFile(victim), "keep me");
    struct stat info;
    // lstat looks at the entry itself. stat would follow a surviving link and report the victim,
    // which is a regular file too, so the check would pass for the wrong reason.
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));

    // A missing folder is created for this user alone.
    const std::string fresh = root.File("fresh");
    SetFontFolder(fresh.c_str());
    EXPECT_TRUE(writer.write());
    ASSERT_EQ(lstat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder that is a link, or that another user owns, gets nothing.
    const std::string linked = root.File("linked");
    ASSERT_EQ(symlink(folder.c_str(), linked.c_str()), 0);
    // The first part left a regular file here. It has to go, because `linked` leads to this same
    // folder and the check below must show that nothing new was written through it.
    ASSERT_EQ(unlink(path.c_str()), 0);
    SetFontFolder(linked.c_str());
    EXPECT_FALSE(writer.write());
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    if (geteuid() == 0) {  // only root can hand a folder to another user
      const std::string theirs = root.File("theirs");
      ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
      ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
      SetFontFolder(theirs.c_str());
      // Root may write to a folder of any owner, so the refusal cannot come from file permissions;
      // it has to come from a look at who owns the folder.
      EXPECT_FALSE(writer.write());
      EXPECT_NE(access((theirs + "/" + writer.file).c_str(), F_OK), 0);
    }
  }
  SetFontFolder("");
}

TEST(FontServersStartTest, StartAndStopSetUpAndReleaseTheServers) {
  FakeMakers makers;
  // FakeMakers covers only the pack and FreeType makers. This third one is set by hand and must be
  // cleared by hand at the end.
  SetWindowsFontServerMaker(&fonttest::MakeFakePack);
  kttest::TempDir folder;
  CKTCritical windowLock;
  {
    // A null session is enough here, since starting and stopping the servers sends nothing that
    // the test waits for.
    CMainWndFonts fonts(nullptr);
    fonts.SetMainWindowLock(&windowLock);
    fonts.StartFontServers(folder.Path().c_str());
    EXPECT_EQ(std::string(GetFontFolder()), folder.Path());
    ASSERT_NE(CurrentFontServer, nullptr);
    EXPECT_EQ(fonttest::gPackStats.loadPacks, 1);
    ASSERT_NE(CurrentGDIServer, nullptr);
    EXPECT_EQ(CurrentGDIServer->IsReady(), 1);
    // Stopping must also null the two globals, or later code would find pointers to servers that
    // are no longer in use.
    fonts.StopFontServers();
    EXPECT_EQ(CurrentFontServer, nullptr);
    EXPECT_EQ(CurrentGDIServer, nullptr);
  }
  SetWindowsFontServerMaker(nullptr);
  SetFontFolder("");
}

}  // namespace
