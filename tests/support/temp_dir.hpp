#pragma once
// A scratch directory of the running test. ctest runs every test as a process
// of its own, in parallel, so fixed file names in the shared temporary
// directory would collide; a directory named after the test keeps them apart,
// and a death-test child, which runs the same test, finds the same files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace test_support {

inline std::filesystem::path test_temp_dir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "ringsweep_test";
  if (info) name.append("_").append(info->test_suite_name()).append(".").append(info->name());
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / name;
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string temp_path(const std::string& name) { return (test_temp_dir() / name).string(); }

}  // namespace test_support
