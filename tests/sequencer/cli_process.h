#pragma once
// Runs the program as a real process in a folder of its own and reads back what it wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::testing {

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kelvane-cli-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The path of `name` in the test's folder, written with `contents` when they are given.
  std::string file(const std::string& name, const std::string& contents = {}) {
    const std::filesystem::path path = dir_ / name;
    if (!contents.empty()) std::ofstream(path) << contents;
    return path.string();
  }

  // The program under test: the one built with the tests, or KELVANE_TEST_PROGRAM (to run these
  // tests against another build of it).
  static std::string program() {
    const char* other = std::getenv("KELVANE_TEST_PROGRAM");
    return other ? other : KELVANE_CLI;
  }

  // Runs `kelvane ARGS` through the shell, in the test's folder; returns its exit status and
  // keeps what it said on standard error in `errors`.
  int run(const std::string& args) { return shell(program() + " " + args); }
  // The same with variables set for the program alone ("TMPDIR=x").
  int run(const std::string& args, const std::string& environment) {
    return shell(environment + " " + program() + " " + args);
  }

  // Starts `kelvane ARGS` (the shell execs it, so the pid is the program's own) and returns at once.
  pid_t start(const std::string& args, const std::string& environment = {}) {
    const std::string line = "cd " + dir_.string() + " && exec env " + environment + " " + program() + " " + args +
                             " 2>" + file("stderr.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  // Waits for a process from start(); keeps its standard error in `errors` and returns the raw status.
  int finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    errors = read(file("stderr.txt"));
    return status;
  }
  int shell(const std::string& command) {
    const std::string line = "cd " + dir_.string() + " && { " + command + "; } 2>" + file("stderr.txt");
    const int status = std::system(line.c_str());
    errors = read(file("stderr.txt"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<float> readF32(const std::string& path) {
    const std::string bytes = read(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

  struct Sound {
    SF_INFO info{};
    std::vector<float> samples;
    bool opened = false;
  };
  // Any file libsndfile reads.
  static Sound readSound(const std::string& path) {
    Sound sound;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &sound.info);
    if (!f) return sound;
    sound.opened = true;
    sound.samples.resize(static_cast<std::size_t>(sound.info.frames * sound.info.channels));
    sound.samples.resize(static_cast<std::size_t>(sf_read_float(f, sound.samples.data(), sound.info.frames)));
    sf_close(f);
    return sound;
  }

  // The last line the program wrote on standard error.
  std::string lastLine() const {
    std::string text = errors;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  }
  // Lines of standard error that contain `text`.
  int linesWith(const std::string& text) const {
    int n = 0;
    std::size_t start = 0;
    while (start < errors.size()) {
      const std::size_t end = std::min(errors.find('\n', start), errors.size());
      n += errors.substr(start, end - start).find(text) != std::string::npos;
      start = end + 1;
    }
    return n;
  }

  static float peak(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float p = 0;
    for (std::size_t n = from; n < std::min(to, samples.size()); ++n) p = std::max(p, std::abs(samples[n]));
    return p;
  }

  std::filesystem::path dir_;
  std::string errors;
};

}  // namespace kelvane::testing
