// The error stop and the files it finds open: results written in place are
// kept as far as they go; a file meant to appear only whole keeps its old
// contents, with nothing left beside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "record_io/units.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ErrExitFiles, UnfinishedAtomicFileIsDiscardedAndResultsWrittenInPlaceAreKept) {
  const fs::path dir = test_support::test_temp_dir() / "stop";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path digested = dir / "ring.lat.digested";
  const fs::path result = dir / "orbit.dat";
  std::ofstream(digested) << "old whole file\n";
  EXPECT_EXIT(
      {
        record_io::open_options atomic;
        atomic.status = record_io::file_status::replace;
        atomic.atomic_replace = true;
        if (record_io::open_unit(30, digested.string(), atomic) != 0) std::_Exit(10);
        if (record_io::open_unit(31, result.string()) != 0) std::_Exit(11);
        record_io::write_record(30, "first record of the new file");
        record_io::write_record(31, "turn 1");
        sim_utils::err_exit();
      },
      ::testing::ExitedWithCode(EXIT_FAILURE), "");
  EXPECT_EQ(contents(digested), "old whole file\n");
  EXPECT_EQ(contents(result), "turn 1\n");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"ring.lat.digested", "orbit.dat"}));
  fs::remove_all(dir);
}

}  // namespace
