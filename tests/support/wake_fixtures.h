#pragma once
// The wake-word recordings (tools/fixtures/wake_word_set.py, made once per build folder in
// KT_WAKE_FIXTURES) and a model built from them with wake_model (KT_WAKE_MODEL), made once
// per build folder too and again when wake_model or the recordings are newer.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "wake_model_build.h"

namespace wakefixtures {

// The fixture set, made once per build folder, and a model built from it.
struct Fixtures {
  std::string dir = KT_WAKE_FIXTURES;
  std::string task, resource, error;
  struct Test {
    std::string group, voice, variation, kind, file;
    int64_t spanBegin = -1, spanEnd = -1;
  };
  std::vector<Test> tests;
  std::vector<std::string> negatives, noisyNegatives;

  Fixtures() {
    const std::string source = kttest::SourceDir();
    std::string out = Run("/usr/bin/python3 " + Quote(source + "/tools/fixtures/wake_word_set.py") + " " + dir + " " +
                          Quote(source + "/tests/data/wake_sentences.txt"));
    if (out.find("exit status") != std::string::npos) {
      error = out;
      return;
    }
    std::ifstream manifest(dir + "/manifest.txt");
    out.assign(std::istreambuf_iterator<char>(manifest), std::istreambuf_iterator<char>());
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> model, background;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string head;
      words >> head;
      std::string rest((std::istreambuf_iterator<char>(words)), std::istreambuf_iterator<char>());
      if (head == "model") model.push_back(rest.substr(1));
      if (head == "background") background.push_back(rest.substr(1));
      if (head == "negative") negatives.push_back(rest.substr(1));
      if (head == "negative_snr10") noisyNegatives.push_back(rest.substr(1));
      if (head == "test") {
        Test t;
        std::istringstream fields(rest);
        fields >> t.group >> t.voice >> t.variation >> t.kind >> t.file >> t.spanBegin >> t.spanEnd;
        tests.push_back(t);
      }
    }
    task = dir + "/okay.task";
    resource = dir + "/okay.res";
    // A build costs a process about 15 CPU-s under the sanitizers. The stamp is written after
    // a build that succeeded, so a build cut short is made again.
    const int lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0) flock(lock, LOCK_EX);
    const std::string stamp = dir + "/okay.stamp";
    if (NewerThan(stamp, KT_WAKE_MODEL) && NewerThan(stamp, dir + "/manifest.txt")) {
      out = "wake_model: the model " + task + " is newer than wake_model and the recordings\n";
    } else {
      unlink(stamp.c_str());
      // The background: two voices (tools/fixtures/wake_word_set.py).
      if (BuildModel(KT_WAKE_MODEL, {task, resource}, {"okay panorix", model, background, 2}, &out)) {
        std::ofstream(stamp) << "built\n";
      } else {
        error = "wake_model: " + out;
      }
    }
    if (lock >= 0) close(lock);
    std::printf("%s", out.c_str());
  }

  // True when `path` was written after `than` (both there).
  static bool NewerThan(const std::string& path, const std::string& than) {
    struct stat a {}, b {};
    if (stat(path.c_str(), &a) != 0 || stat(than.c_str(), &b) != 0) return false;
    return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
  }
};

inline const Fixtures& TheFixtures() {
  static Fixtures fixtures;
  return fixtures;
}

}  // namespace wakefixtures
