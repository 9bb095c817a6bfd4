// The shared libraries the built viewer loads at start-up (`ldd`) against the allow list
// linked_libraries.txt: each one is listed or loaded by a listed one, and no FFmpeg library
// comes in unless listed by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

// soname -> path ("" for the vDSO) of every library `ldd` lists for `file`; false when ldd
// did not run.
bool LddList(const std::string& file, std::map<std::string, std::string>* libraries) {
  FILE* pipe = popen(("ldd '" + file + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  char line[4096];
  std::string all;
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    all += line;
    std::istringstream fields(line);
    std::string name;
    std::string arrow;
    std::string path;
    fields >> name >> arrow >> path;
    if (name.empty() || name.find(".so") == std::string::npos) continue;
    // "/lib64/ld-linux-x86-64.so.2 (0x...)" names the loader by its path.
    const size_t slash = name.rfind('/');
    const std::string soname = slash == std::string::npos ? name : name.substr(slash + 1);
    (*libraries)[soname] = arrow == "=>" ? path : (slash == std::string::npos ? "" : name);
  }
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << "ldd " << file << ":\n" << all;
  return status == 0;
}

bool IsFFmpeg(const std::string& soname) {
  for (const char* prefix : {"libavcodec.", "libavformat.", "libavutil.", "libavfilter.",
                             "libavdevice.", "libswscale.", "libswresample.", "libpostproc."}) {
    if (soname.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(LinkedLibraries, TheViewerLoadsOnlyWhatItsModulesCall) {
  ASSERT_TRUE(kttest::ProgramAvailable("ldd", "libc-bin"));
  std::map<std::string, std::string> viewer;
  ASSERT_TRUE(LddList(KT_VIEWER_BINARY, &viewer));
  ASSERT_FALSE(viewer.empty());

  std::ifstream list(kttest::SourceDir() + "/tests/panorix_ts_opengl/linked_libraries.txt");
  ASSERT_TRUE(list.good()) << "the allow list tests/panorix_ts_opengl/linked_libraries.txt";
  std::set<std::string> listed;
  for (std::string line; std::getline(list, line);) {
    std::istringstream fields(line);
    std::string soname;
    fields >> soname;
    if (!soname.empty() && soname[0] != '#') listed.insert(soname);
  }
  // What a listed library loads in turn is allowed with it.
  std::map<std::string, std::string> allowedBy;
  for (const std::string& soname : listed) allowedBy[soname] = "the list";
  for (const auto& [soname, path] : viewer) {
    if (listed.count(soname) == 0 || path.empty() || path[0] != '/') continue;
    std::map<std::string, std::string> loads;
    if (!LddList(path, &loads)) continue;
    for (const auto& entry : loads) allowedBy.emplace(entry.first, soname);
  }
  for (const auto& [soname, path] : viewer) {
    EXPECT_TRUE(allowedBy.count(soname) != 0)
        << soname << " (" << path << ") is loaded at start-up but neither listed in "
        << "linked_libraries.txt nor loaded by a listed library";
    if (IsFFmpeg(soname)) {
      EXPECT_TRUE(listed.count(soname) != 0)
          << soname << " is loaded at start-up (through " << allowedBy[soname]
          << ") though no listed module calls it at start-up";
    }
  }
}

}  // namespace
