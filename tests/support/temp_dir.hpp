#pragma once
// A scratch directory of the running test. ctest runs every test as a process
// of its own, in parallel, so fixed file names in the shared temporary
// directory would collide; a directory named after the test keeps them apart,
// and a death-test child, which runs the same test, finds the same files.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

namespace test_support {

// Tells apart the test executables of different build trees, which may run
// the same test at the same time; a death-test child runs the same
// executable, so it gets the same tag.
inline const std::string& build_tree_tag() {
  static const std::string tag = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return std::to_string(std::hash<std::string>{}(ec ? std::string() : exe.string()) % 1000000);
  }();
  return tag;
}

inline std::filesystem::path test_temp_dir() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "rs" + build_tree_tag();
  if (info) name.append("_").append(info->test_suite_name()).append(".").append(info->name());
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / name;
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string temp_path(const std::string& name) { return (test_temp_dir() / name).string(); }

// A test's scratch directory goes with it unless it failed: some write tens of MB,
// and every build tree has its own set. A failed test's stays to be looked at.
class ScratchDirRemover : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (info.result()->Failed()) return;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                      ("rs" + build_tree_tag() + "_" + info.test_suite_name() + "." + info.name());
    std::filesystem::remove_all(dir, ec);
  }
};

inline const bool scratch_dir_remover_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ScratchDirRemover);
  return true;
}();

// A fixture whose test works in `dir_`, a folder of that name in the test's
// scratch directory, empty at the start and removed at the end.
class ScratchDirTest : public ::testing::Test {
 protected:
  explicit ScratchDirTest(std::string name = "work") : name_(std::move(name)) {}
  void SetUp() override {
    dir_ = test_temp_dir() / name_;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;

 private:
  std::string name_;
};

}  // namespace test_support
