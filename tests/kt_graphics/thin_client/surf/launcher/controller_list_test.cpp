// The saved systems and mysystems.dat: files of every version written by the independent
// Python writer load here; what is saved reads back there (version 9 byte for byte); damaged
// files load what they can, are never lost and never crash; the list operations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app_data_folder.h"
#include "controller_list.h"
#include "ktfile.h"
#include "ktreport.h"
#include "ktserver.h"
#include "report_capture.h"
#include "serverpool.h"
#include "test_support.h"

namespace {

// Runs CControllerList against a real mysystems.dat in a temporary data folder. Fixtures come from
// a Python script that writes and reads the format on its own, so an error shared by the list's
// loader and saver still shows. Constructing a list loads the file and may rewrite it, so a test
// puts the file in place first, builds the list, then compares its getters and the bytes on disk.
// Damage cases patch or cut those bytes by hand. The read opener, the global server and the
// environment outlive a list and have to be put back after use.
const char kTool[] = "tools/fixtures/mysystems_file.py";

// Two systems: 8-bit and UTF-16 strings, sub-entries with every value, a login value and a
// last address (each present only from its version on).
const char kTwoSystems[] =
    R"({"auto": 0, "entries": [)"
    R"({"id": "Villa\u00e9", "password": "pw1", "flags": 5, "named": 1, "name": {"wide": "K\u00fcche \u4e2d"},)"
    R"( "subs": [{"key": 7, "text": "scan", "first": 1.5, "second": -2.25, "third": 0.5},)"
    R"(          {"key": 9, "text": {"wide": "z\u00e9"}, "first": 3.0, "second": 4.0, "third": -1.0}],)"
    R"( "login": -3, "last": "192.168.1.20"},)"
    R"({"id": {"wide": "Haus\u00f6"}, "password": {"wide": "geheim"}, "flags": 0, "named": 0, "name": "",)"
    R"( "subs": [], "login": 0, "last": ""}]})";

// A file that does not exist gives an empty vector, the same as an empty file. ListOperations
// relies on this: it removes the file and takes "still empty" as proof that nothing was written.
std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// The stream closes on return, so a list constructed right afterwards reads all the bytes.
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Utf8(const CKTString& text) {
  CKTString copy(text);
  copy.MakeWide();
  std::string out;
  for (const char16_t* p = copy.GetWide(); *p != 0; ++p) {
    char32_t c = *p;
    // A high surrogate is joined with the unit after it, and ++p steps over that unit so the loop
    // does not emit it again. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The text
    // must be well-formed UTF-16: the low half has to follow.
    if (c >= 0xD800 && c < 0xDC00) c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+4E2D from the fixture's name: 4, 0x38 and 0x2D become E4 B8 AD.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class ControllerListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable has to be set before AppDataFolder is asked below, or path_ would lie outside
    // the temporary folder.
    dataHome_.emplace("XDG_DATA_HOME", dir_.Path().c_str());
    ASSERT_TRUE(platform::EnsureFolderTree(platform::AppDataFolder(), 0700));
    path_ = platform::AppDataFolder() + "/mysystems.dat";
  }
  void TearDown() override {
    // The opener is static, so one left in place would still be used by lists in later tests.
    CControllerList::SetReadOpener(nullptr);
    dataHome_.reset();
  }
  // Replaces the file at path_, where the next CControllerList looks. The ASSERT only leaves this
  // helper; the calling test runs on with the failure recorded.
  void WriteFixture(int version, const std::string& json) {
    bool ok = false;
    kttest::RunPython(kTool, {"write", path_, std::to_string(version), json}, &ok);
    ASSERT_TRUE(ok) << "fixture writer";
  }
  // The file as the Python reader sees it (empty when it refuses the file).
  std::string ReadBack(const std::string& path) {
    bool ok = false;
    std::string out = kttest::RunPython(kTool, {"read", path}, &ok);
    return ok ? out : std::string();
  }
  // Sends the JSON through the writer and the reader, so both sides of a comparison have the same
  // formatting and the writer's own defaults for omitted fields. A failed writer returns a text,
  // not an empty string, so it cannot match a ReadBack that refused its file.
  std::string Expected(int version, const std::string& json) {
    kttest::TempDir scratch;
    bool ok = false;
    kttest::RunPython(kTool, {"write", scratch.File("x"), std::to_string(version), json}, &ok);
    return ok ? ReadBack(scratch.File("x")) : std::string("writer failed");
  }

  kttest::TempDir dir_;
  std::string path_;
  // Optional because its value needs dir_'s path and is set in SetUp. Declared after dir_, so it
  // is also destroyed before the folder is.
  std::optional<kttest::ScopedEnv> dataHome_;
};

TEST_F(ControllerListTest, NoFileGivesATwelveByteFileReadableByItsOwnerAndResetsTheRelayList) {
  CKTServer server;
  SetGlobalServer(&server);
  CServerPool* pool = server.GetServerPool(CServerPool::kKindV1);
  ASSERT_NE(pool, nullptr);
  const int defaults = pool->GetCount();
  // Copied by value, since the pointer leads into the list that ReplaceList is about to replace.
  STUNServerRecord one = *pool->GetEntry(0);
  // The pool is cut to one record so that a reset to the defaults shows up as a change of count.
  ASSERT_TRUE(pool->ReplaceList(&one, 1));
  ASSERT_EQ(pool->GetCount(), 1);
  {
    CControllerList list;
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetAutoConnect(), 1);
  }
  EXPECT_EQ(pool->GetCount(), defaults) << "the version-1 relay list is back to its defaults";
  // The server is a local, so the global pointer is cleared before it goes out of scope.
  SetGlobalServer(nullptr);
  SetAssertionSender(nullptr);  // the session installed its own
  // Three little-endian 32-bit words: version 9, auto-connect 1, count 0.
  const std::vector<unsigned char> expected = {9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ReadBytes(path_), expected);
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ControllerListTest, EveryVersionLoadsAndOldOnesAreRewrittenAsNine) {
  for (int version = 1; version <= 9; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    WriteFixture(version, kTwoSystems);
    CControllerList list;
    EXPECT_EQ(list.GetFileVersion(), version);
    ASSERT_EQ(list.GetCount(), 2u);
    CSavedSystemDef* first = list.GetAt(0);
    CSavedSystemDef* second = list.GetAt(1);
    EXPECT_EQ(Utf8(first->GetID()), "Villa\xC3\xA9");
    EXPECT_FALSE(first->GetID().IsWide());
    EXPECT_EQ(Utf8(second->GetID()), "Haus\xC3\xB6");
    EXPECT_TRUE(second->GetID().IsWide());
    EXPECT_EQ(Utf8(second->GetPassword()), "geheim");
    // Auto-connect is stored from version 3 on. The fixture says 0, so a 1 in versions 1 and 2 is
    // the constructor's value and not one from the file. The checks below work the same way: each
    // fixture value differs from the default, so the version where a field begins is visible.
    EXPECT_EQ(list.GetAutoConnect(), version >= 3 ? 0 : 1);
    EXPECT_EQ(first->GetFlags(), version >= 2 ? 5 : 0);
    EXPECT_EQ(first->GetNamed(), version >= 4 ? 1 : 0);
    // The literal is split because a hex escape takes every hex digit that follows: in "\xBCche"
    // the c would become part of the number.
    EXPECT_EQ(Utf8(first->GetName()), version >= 4 ? "K\xC3\xBC" "che \xE4\xB8\xAD" : "");
    ASSERT_EQ(first->GetSubEntryCount(), version >= 5 ? 2 : 0);
    if (version >= 5) {
      const CSavedSubEntry* sub = first->GetSubEntry(1);
      EXPECT_EQ(sub->key, version >= 6 ? 9 : 0);
      EXPECT_EQ(Utf8(sub->text), "z\xC3\xA9");
      // The fractions and whole numbers in the fixture are exact in binary, so plain equality
      // holds for these values.
      EXPECT_EQ(sub->first, 3.0);
      EXPECT_EQ(sub->second, 4.0);
      EXPECT_EQ(sub->third, -1.0f);
      EXPECT_EQ(first->GetSubEntry(0)->second, -2.25);
    }
    EXPECT_EQ(first->GetLoginValue(), version >= 8 ? -3 : 0);
    EXPECT_EQ(Utf8(first->GetLastAddress()), version >= 9 ? "192.168.1.20" : "");
    // Below 7 the file was rewritten as version 9 with the values read; from 7 on it is
    // left as it was written.
    const std::string onDisk = ReadBack(path_);
    // Tells a file the reader refused apart from one with the wrong version.
    ASSERT_FALSE(onDisk.empty());
    if (version < 7) {
      EXPECT_NE(onDisk.find("\"version\": 9"), std::string::npos) << onDisk;
    } else {
      EXPECT_NE(onDisk.find("\"version\": " + std::to_string(version)), std::string::npos);
    }
  }
}

TEST_F(ControllerListTest, SavedFileReadsBackInPythonAndVersionNineByteForByte) {
  WriteFixture(9, kTwoSystems);
  // Opened up to others first, so the 0600 found at the end must come from Save.
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  const std::vector<unsigned char> written = ReadBytes(path_);
  {
    CControllerList list;
    ASSERT_EQ(list.GetCount(), 2u);
    // Needs an explicit call: loading a version-9 file does not write it.
    ASSERT_TRUE(list.Save());
  }
  EXPECT_EQ(ReadBytes(path_), written);
  struct stat info;
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "a file readable by others is replaced owner-only";
  // A version-5 file comes back as nine with the constructor's values for what it lacked.
  WriteFixture(5, kTwoSystems);
  { CControllerList list; }
  // Version 5 stores auto-connect, flags, names and sub-entries, so those survive. It has no
  // sub-entry keys, login value or last address: both keys come back as 0, and the login value and
  // address are left out here so the writer fills in its defaults.
  EXPECT_EQ(ReadBack(path_),
            Expected(9, R"({"auto": 0, "entries": [)"
                        R"({"id": "Villa\u00e9", "password": "pw1", "flags": 5, "named": 1, "name": {"wide": "K\u00fcche \u4e2d"},)"
                        R"( "subs": [{"key": 0, "text": "scan", "first": 1.5, "second": -2.25, "third": 0.5},)"
                        R"(          {"key": 0, "text": {"wide": "z\u00e9"}, "first": 3.0, "second": 4.0, "third": -1.0}]},)"
                        R"({"id": {"wide": "Haus\u00f6"}, "password": {"wide": "geheim"}}]})"));
}

// Strings of 9,999 to 25,000 bytes in every string field: the system and the one after it
// load; a string over the viewer's 20,000-byte string limit reads as empty, and a save writes
// the file back byte for byte (its record is kept, not replaced by the empty string).
TEST_F(ControllerListTest, LongStringsInEveryFieldKeepTheirSystemsAndSurviveASave) {
  struct Length {
    int units;
    bool wide;
    bool held;  // over the string limit
  };
  // Lengths are in code units while the limit is in bytes, so UTF-16 counts double. 9,999 units
  // are 19,998 bytes and are read; 10,000 units are 20,000 bytes and already read as empty. 12,500
  // units and 25,000 8-bit characters are both 25,000 bytes, the longest the file reader accepts.
  const Length lengths[] = {{9999, false, false}, {10000, false, false}, {25000, false, true},
                            {9999, true, false},  {10000, true, true},   {12500, true, true}};
  const char* const fields[] = {"id", "password", "name", "sub text", "last"};
  kttest::ReportCapture capture;
  // A std::string, so that the comparisons with literals below compare text and not pointers.
  for (const std::string field : fields) {
    SCOPED_TRACE(field);
    // One system per length, each followed by a short one.
    std::string json = R"({"entries": [)";
    for (const Length& length : lengths) {
      const std::string text = std::string(length.units, 'q');
      const std::string value = length.wide ? R"({"wide": ")" + text + "\"}" : "\"" + text + "\"";
      // Puts the long value in the field under test and a short text in the others, so each pass
      // has just one long string per system.
      auto pick = [&](const char* name, const char* otherwise) {
        return field == name ? value : std::string("\"") + otherwise + "\"";
      };
      json += R"({"id": )" + pick("id", "a") + R"(, "password": )" + pick("password", "p") +
              R"(, "named": 1, "name": )" + pick("name", "n") + R"(, "subs": [{"key": 3, "text": )" +
              pick("sub text", "s") + R"(, "first": 1.0}], "login": 7, "last": )" +
              pick("last", "10.0.0.1") + R"(}, {"id": "b", "password": "q"},)";
    }
    // Turns the comma after the last system into the closing bracket of the array.
    json.back() = ']';
    json += "}";
    WriteFixture(9, json);
    const std::vector<unsigned char> written = ReadBytes(path_);
    {
      CControllerList list;
      ASSERT_EQ(list.GetCount(), 2u * (sizeof lengths / sizeof lengths[0]));
      for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        const Length& length = lengths[i];
        SCOPED_TRACE(std::string(length.wide ? "UTF-16 " : "8-bit ") + std::to_string(length.units));
        const CSavedSystemDef* first = list.GetAt(static_cast<unsigned>(2 * i));
        // Systems alternate: the long one at 2 * i, its short neighbour at 2 * i + 1. Reading "b"
        // there shows that the loader stopped at the right byte after the long string.
        EXPECT_EQ(Utf8(list.GetAt(static_cast<unsigned>(2 * i + 1))->GetID()), "b");
        const CKTString* read = field == "id"         ? &first->GetID()
                                : field == "password" ? &first->GetPassword()
                                : field == "name"     ? &first->GetName()
                                : field == "last"     ? &first->GetLastAddress()
                                                      : &first->GetSubEntry(0)->text;
        // GetLength counts units, not bytes, so 9,999 is expected for both widths.
        EXPECT_EQ(read->GetLength(), length.held ? 0 : length.units);
        EXPECT_EQ(first->GetLoginValue(), 7);
      }
      ASSERT_TRUE(list.Save());
    }
    EXPECT_TRUE(ReadBytes(path_) == written) << "the save lost or changed a string";
  }
  EXPECT_FALSE(capture.LogContains("damaged"));
  EXPECT_TRUE(capture.LogContains("over the string limit"));
}

// A FIFO, a folder or a device in the file's place: nothing blocks, the list is empty, and
// the first save moves the thing aside and writes the file.
TEST_F(ControllerListTest, SomethingOtherThanAFileInItsPlaceIsMovedAsideAtTheFirstSave) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
      {"device", [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kttest::ReportCapture capture;
    // Clears both names for the next kind; remove takes a file, a link or an empty folder.
    std::remove((path_ + ".bad").c_str());
    std::remove(path_.c_str());
    c.make(path_);
    // The constructor must look at the type before reading: opening a FIFO for reading waits for a
    // writer, and /dev/zero never ends.
    CControllerList list;
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_TRUE(capture.LogContains("not a regular file"));
    list.SetAutoConnect(0);
    ASSERT_TRUE(list.Save());
    EXPECT_EQ(ReadBytes(path_).size(), 12u);
    struct stat info;
    // lstat looks at the link itself. stat would follow it to /dev/zero and say nothing about what
    // was moved.
    EXPECT_EQ(lstat((path_ + ".bad").c_str(), &info), 0) << "kept aside";
    EXPECT_FALSE(S_ISREG(info.st_mode));
    std::remove((path_ + ".bad").c_str());
  }
}

// A file that does not load whole loads what it can, is never replaced by the constructor
// when it is version 7 or later, and is kept as mysystems.dat.bad before any save.
TEST_F(ControllerListTest, AFileCutAtEveryByteLoadsItsWholeEntriesAndIsKeptBeforeASave) {
  WriteFixture(9, kTwoSystems);
  const std::vector<unsigned char> whole = ReadBytes(path_);
  kttest::ReportCapture capture;
  // Stops short of the full size, so the second system always lacks at least its last byte and at
  // most one can load. Cut 0 is an empty file.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    WriteBytes(path_, part);
    CControllerList list;
    EXPECT_LE(list.GetCount(), 1u);
    EXPECT_EQ(ReadBytes(path_), part) << "left as it is";
    // Saves at every 16th cut and at the last one. The .bad file must then hold this cut's bytes,
    // so a later save replaces the .bad of an earlier one.
    if (cut % 16 == 0 || cut + 1 == whole.size()) {
      ASSERT_TRUE(list.Save());
      EXPECT_EQ(ReadBytes(path_ + ".bad"), part);
      EXPECT_GE(ReadBytes(path_).size(), 12u);
    }
  }
  EXPECT_EQ(capture.AssertionCount(), 0);
}

TEST_F(ControllerListTest, DamagedFilesLoadTheEntriesBeforeTheFault) {
  const std::string one = R"({"id": "a", "password": "p"})";
  const std::string good = R"({"id": "b", "password": "q"})";
  std::string seventeen = R"({"id": "c", "password": "r", "subs": [)";
  // Keys 0 to 16, one more than the sixteen sub-entries a system may have.
  for (int i = 0; i < 17; ++i) seventeen += std::string(i ? "," : "") + R"({"key": )" + std::to_string(i) + "}";
  seventeen += "]}";
  struct Case {
    const char* what;
    int version;
    std::string json;
    int32_t fileVersion;  // what the list reports after the load
    unsigned count;       // entries loaded
  };
  // A bad system count refuses the whole list, while a bad sub-entry count ends the load at that
  // system: "b" before it is kept, "a" after it is not read. Version 100 is read with the layout
  // of 9 but still reported as 100.
  const std::vector<Case> cases = {
      {"count -1", 9, R"({"count": -1, "entries": []})", 9, 0},
      {"count 65", 9, R"({"count": 65, "entries": [)" + one + "]}", 9, 0},
      {"17 sub-entries", 9, R"({"entries": [)" + good + "," + seventeen + "," + one + "]}", 9, 1},
      {"sub-entry count -1", 9, R"({"entries": [)" + good + R"(, {"id": "c", "sub_count": -1}]})", 9, 1},
      {"version 0", 0, R"({"entries": [)" + one + "]}", 0, 0},
      {"version 100 reads as 9", 100, R"({"entries": [)" + one + "," + good + "]}", 100, 2},
  };
  kttest::ReportCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Python cannot write version 0 or 100 itself: patch the version word.
    WriteFixture(c.version == 0 || c.version == 100 ? 9 : c.version, c.json);
    std::vector<unsigned char> bytes = ReadBytes(path_);
    // The version word is little-endian and its upper bytes are already zero, so the low byte is
    // enough for values up to 255. For the other rows this writes the same value back.
    bytes[0] = static_cast<unsigned char>(c.version);
    WriteBytes(path_, bytes);
    CControllerList list;
    EXPECT_EQ(list.GetFileVersion(), c.fileVersion);
    EXPECT_EQ(list.GetCount(), c.count);
    if (c.count == 1) {
      EXPECT_EQ(Utf8(list.GetAt(0)->GetID()), "b");
    }
    EXPECT_EQ(ReadBytes(path_), bytes) << "not rewritten";
  }
  // Strings the reader refuses: over 25,000 bytes, and UTF-16 of odd length.
  const std::vector<std::vector<unsigned char>> badStrings = {
      {0xA9, 0x61, 0x00, 0x00},  // 25001 bytes of 8-bit text
      {0x03, 0x00, 0x00, 0x80},  // 3 bytes of UTF-16
  };
  // The word before a string holds its byte length, with the top bit marking UTF-16: A9 61 00 00
  // is 0x61A9 = 25,001, and 03 00 00 80 is 3 with that bit set.
  for (const auto& word : badStrings) {
    // Version 9, auto-connect 1, one system; the word added next is therefore the length of that
    // system's first string.
    std::vector<unsigned char> bytes = {9, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    bytes.insert(bytes.end(), word.begin(), word.end());
    // Supplies as many bytes as the longer length asks for, so the refusal comes from the length
    // word and not from the end of the file.
    bytes.resize(bytes.size() + 25001, 'x');
    WriteBytes(path_, bytes);
    CControllerList list;
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(ReadBytes(path_), bytes);
  }
  EXPECT_TRUE(capture.LogContains("refused"));
  EXPECT_EQ(capture.AssertionCount(), 0);
}

TEST_F(ControllerListTest, AnOldFileThatDidNotLoadWholeIsKeptAsBadBeforeItsRewrite) {
  WriteFixture(5, kTwoSystems);
  std::vector<unsigned char> cut = ReadBytes(path_);
  cut.resize(cut.size() - 3);
  WriteBytes(path_, cut);
  // No Save is called: the constructor itself keeps the cut file as .bad and then rewrites the old
  // version with the one system it could load.
  CControllerList list;
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(ReadBytes(path_ + ".bad"), cut);
  EXPECT_NE(ReadBack(path_).find("\"version\": 9"), std::string::npos);
}

TEST_F(ControllerListTest, AnExistingFileThatCannotBeOpenedIsNeverReplaced) {
  WriteFixture(9, kTwoSystems);
  const std::vector<unsigned char> whole = ReadBytes(path_);
  // Set before the list is built, because the constructor does the reading. The file exists but
  // cannot be opened, which must not be taken for "no file" and answered with a new empty one.
  CControllerList::SetReadOpener([](CKTFile*) { return false; });
  kttest::ReportCapture capture;
  CControllerList list;
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(ReadBytes(path_), whole);
  list.SetAutoConnect(0);
  EXPECT_FALSE(list.Save()) << "it cannot be kept aside, so it is not replaced";
  EXPECT_EQ(ReadBytes(path_), whole);
  EXPECT_TRUE(capture.LogContains("cannot be opened"));
  // Readable again: the next save keeps it as .bad first.
  CControllerList::SetReadOpener(nullptr);
  // The same list, still empty, now succeeds. It writes only the 12-byte header, so the two
  // systems remain in the .bad file alone.
  EXPECT_TRUE(list.Save());
  EXPECT_EQ(ReadBytes(path_ + ".bad"), whole);
  EXPECT_EQ(ReadBytes(path_).size(), 12u);
}

TEST_F(ControllerListTest, ListOperations) {
  kttest::ReportCapture capture;
  CControllerList list;
  for (int i = 0; i < 64; ++i) {
    auto* entry = new CSavedSystemDef;
    entry->SetID(CKTString(("sys" + std::to_string(i)).c_str()));
    // The list takes ownership; the test deletes none of these entries.
    list.Append(entry);
  }
  EXPECT_EQ(capture.AssertionCount(), 0);
  list.Append(new CSavedSystemDef);  // the 65th: reported and deleted (asan sees a leak otherwise)
  EXPECT_EQ(capture.AssertionCount(), 1);
  EXPECT_EQ(list.GetCount(), 64u);
  // One past the last valid index, 63: returns null and also reports, hence the second assertion.
  EXPECT_EQ(list.GetAt(64), nullptr);
  EXPECT_EQ(capture.AssertionCount(), 2);
  // A full list: AddOrUpdate of a new id changes and writes nothing.
  std::remove(path_.c_str());
  list.AddOrUpdate(CKTString("new"), CKTString("N"), CKTString("pw"));
  EXPECT_EQ(list.GetCount(), 64u);
  EXPECT_EQ(list.FindByID(CKTString("new")), nullptr);
  EXPECT_TRUE(ReadBytes(path_).empty());
  // An existing id is updated in place, named, and written.
  list.AddOrUpdate(CKTString("sys3"), CKTString("Three"), CKTString("pw3"));
  EXPECT_EQ(list.IndexOf(list.FindByID(CKTString("sys3"))), 3);
  EXPECT_EQ(list.GetAt(3)->GetNamed(), 1);
  EXPECT_EQ(Utf8(list.GetAt(3)->GetPassword()), "pw3");
  EXPECT_FALSE(ReadBytes(path_).empty());
  // Remove keeps the others' order.
  list.Remove(list.GetAt(0));
  // Index 10 is taken after the first removal has moved everything down, so this is sys11. What
  // remains is sys1 to sys10, then sys12 at index 10.
  list.Remove(list.GetAt(10));
  EXPECT_EQ(list.GetCount(), 62u);
  EXPECT_EQ(Utf8(list.GetAt(0)->GetID()), "sys1");
  EXPECT_EQ(Utf8(list.GetAt(10)->GetID()), "sys12");
  // SetEntryValue writes only a change.
  std::remove(path_.c_str());
  // Neither call may write: the value is already 0, and 99 is past the end of the 62 entries.
  list.SetEntryValue(0, 0);
  list.SetEntryValue(99, 5);
  EXPECT_TRUE(ReadBytes(path_).empty());
  list.SetEntryValue(0, 42);
  EXPECT_EQ(list.GetAt(0)->GetLoginValue(), 42);
  EXPECT_FALSE(ReadBytes(path_).empty());
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST_F(ControllerListTest, SubEntriesAreAtMostSixteenAndSyncReplacesOnlyADifference) {
  CControllerList list;
  auto* entry = new CSavedSystemDef;
  entry->SetID(CKTString("home"));
  list.Append(entry);
  // An unknown id returns 0 and creates no system.
  EXPECT_EQ(list.SetSubEntry(CKTString("nobody"), 1, CKTString("x"), 0, 0, 0), 0);
  for (int key = 0; key < 16; ++key) {
    EXPECT_EQ(list.SetSubEntry(CKTString("home"), key, CKTString("t"), key, 0, 0), 1);
  }
  // A full system refuses before it looks for the key, so changing a known one takes a removal
  // first, as the next lines do.
  EXPECT_EQ(entry->SetSubEntry(3, CKTString("changed"), 0, 0, 0), 0) << "full, even for a known key";
  EXPECT_EQ(Utf8(entry->FindSubEntry(3)->text), "t");
  EXPECT_EQ(list.RemoveSubEntry(CKTString("home"), 3), 1);
  EXPECT_EQ(entry->RemoveSubEntry(3), 0);
  EXPECT_EQ(entry->SetSubEntry(3, CKTString("back"), 1, 2, 3), 1);
  EXPECT_EQ(entry->GetSubEntryCount(), 16);

  CKTObList other;
  CSavedSubEntry a;
  a.key = 1;
  a.text = CKTString("one");
  a.first = 0.25;
  other.AddTail(&a);
  // Sync makes the system's sub-entries match the given list: the sixteen from above are replaced
  // by this one.
  EXPECT_EQ(list.SyncSubEntries(CKTString("home"), other), 1);
  ASSERT_EQ(entry->GetSubEntryCount(), 1);
  EXPECT_NE(entry->GetSubEntry(0), &a) << "a copy";
  EXPECT_EQ(entry->SyncSubEntries(other), 0);
  // Changes only the caller's object. The system's copy keeps the old value, so the next sync
  // finds a difference in this one field, under the same key.
  a.third = 1.0f;
  EXPECT_EQ(entry->SyncSubEntries(other), 1);
  EXPECT_EQ(entry->GetSubEntry(0)->third, 1.0f);
  // The list holds a pointer to a local that is destroyed before the list is, so it is emptied
  // first.
  other.RemoveAll();
}

}  // namespace
