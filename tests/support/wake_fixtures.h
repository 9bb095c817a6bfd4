#pragma once
// The wake-word recordings (tools/fixtures/wake_word_set.py, made once per build folder in
// KT_WAKE_FIXTURES) and a model built from them with wake_model (KT_WAKE_MODEL).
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
    // The background: two voices (tools/fixtures/wake_word_set.py).
    if (!BuildModel(KT_WAKE_MODEL, {task, resource}, {"okay panorix", model, background, 2}, &out, dir + "/.lock")) {
      error = "wake_model: " + out;
    }
    std::printf("%s", out.c_str());
  }
};

inline const Fixtures& TheFixtures() {
  static Fixtures fixtures;
  return fixtures;
}

}  // namespace wakefixtures
