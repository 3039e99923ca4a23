#pragma once
// Shared set-up of the DA store tests: the engine's switches are saved and
// restored, files land in a scratch directory, and the pauses of the error
// paths read from a file of zeros.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vok/code/da_arrays.hpp"
#include "vok/code/dabnew.hpp"
#include "vok/code/precision_constants.hpp"

namespace da_test {

inline void feed_stdin(const std::string& text) {
  const std::string path = ::testing::TempDir() + "vok_da_stdin.txt";
  std::ofstream(path) << text;
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
}

// Answers for up to 50 pauses.
inline void feed_zeros() {
  std::string z;
  for (int i = 0; i < 50; ++i) z += "0\n";
  feed_stdin(z);
}

inline std::vector<std::string> lines_of(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

inline bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

class Store : public ::testing::Test {
protected:
  void SetUp() override {
    namespace pc = vok::precision_constants;
    saved_ = {pc::stable_da, pc::watch_user, pc::printdainfo, pc::tobrean_kolp};
    saved_eps_ = pc::eps;
    saved_lda_used_ = vok::da_arrays::lda_used;
    saved_cwd_ = std::filesystem::current_path();
    dir_ = std::filesystem::path(::testing::TempDir()) / "vok_da_store";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    pc::stable_da = true;
    pc::watch_user = false;
    pc::printdainfo = false;
    pc::tobrean_kolp = false;
  }
  void TearDown() override {
    namespace pc = vok::precision_constants;
    pc::stable_da = saved_[0];
    pc::watch_user = saved_[1];
    pc::printdainfo = saved_[2];
    pc::tobrean_kolp = saved_[3];
    pc::eps = saved_eps_;
    vok::da_arrays::lda_used = saved_lda_used_;
    std::filesystem::current_path(saved_cwd_);
  }
  std::filesystem::path dir_;

private:
  std::array<bool, 4> saved_{};
  double saved_eps_ = 0;
  int saved_lda_used_ = 0;
  std::filesystem::path saved_cwd_;
};

}  // namespace da_test
