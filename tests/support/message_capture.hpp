#pragma once
// Test fixture: the error stop is off and every message is captured instead
// of printed; both are restored afterwards.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"

namespace test_support {

class MessageCapture : public ::testing::Test {
protected:
  void SetUp() override {
    saved_com_ = sim_utils::out_io_com;
    saved_stop_ = sim_utils::global_com.stop_on_error;
    sim_utils::global_com.stop_on_error = false;
    sim_utils::out_io_print_and_capture_setup(false, "BUFFERED", false);
    sim_utils::out_io_buffer_reset();
  }
  void TearDown() override {
    sim_utils::out_io_com = saved_com_;
    sim_utils::global_com.stop_on_error = saved_stop_;
  }
  // The captured lines in order.
  static std::vector<std::string> lines() {
    std::vector<std::string> v;
    for (int i = 1; i <= sim_utils::out_io_buffer_num_lines(); ++i) v.push_back(sim_utils::out_io_buffer_get_line(i));
    return v;
  }
  // All captured lines, each followed by a newline.
  static std::string captured() {
    std::string all;
    for (int i = 1; i <= sim_utils::out_io_buffer_num_lines(); ++i)
      all += sim_utils::out_io_buffer_get_line(i) + "\n";
    return all;
  }

private:
  sim_utils::output_mod_com_struct saved_com_;
  bool saved_stop_ = true;
};

}  // namespace test_support
