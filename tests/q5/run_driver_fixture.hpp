#pragma once
// The fixture of the tests of a run's stages.

#include <filesystem>
#include <string>

#include "q-5/code/run/pass_state.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace run_driver_test {

namespace fs = std::filesystem;
using q5::directory;
using q5::reset_run_driver_state;

// Runs in a scratch directory of its own and puts the working directory and
// the run directory name back afterwards.
class RunDriver : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_cwd_ = fs::current_path();
    saved_directory_ = directory;
    dir_ = test_support::test_temp_dir() / "work";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    reset_run_driver_state();
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    directory = saved_directory_;
    reset_run_driver_state();
    MessageCapture::TearDown();
  }
  bool said(const std::string& part) const { return captured().find(part) != std::string::npos; }

  fs::path dir_;
  fs::path saved_cwd_;
  std::string saved_directory_;
};

}  // namespace run_driver_test
