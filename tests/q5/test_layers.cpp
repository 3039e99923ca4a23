// The folders of q-5/code stand in layers: a file includes only files of its
// own folder and of the folders below it, so that the order of the program
// reads from its folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/build_paths.hpp"
#include "tests/support/cpp_source.hpp"

namespace {

namespace fs = std::filesystem;

// From the bottom up.
constexpr std::array<std::string_view, 6> layers = {"record", "beam", "ring", "results", "injection", "run"};

std::ptrdiff_t layer_of(std::string_view folder) {
  const auto* it = std::find(layers.begin(), layers.end(), folder);
  return it == layers.end() ? -1 : it - layers.begin();
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "file includes folder/name" for each include of a folder above the
// file's own; `folder` is the including file's folder.
std::vector<std::string> includes_from_above(const std::string& source, std::string_view folder,
                                             const std::string& file) {
  static const std::regex include{R"(#\s*include\s*"q-5/code/([^/"]+)/([^"]+)\")"};
  const std::string code = test_support::without_comments(source);
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), include); it != std::sregex_iterator(); ++it) {
    const std::string to = (*it)[1];
    if (layer_of(to) < 0 || layer_of(to) > layer_of(folder))
      out.push_back(file + " includes " + to + "/" + std::string((*it)[2]));
  }
  return out;
}

TEST(Layers, AFileIncludesOnlyItsOwnFolderAndTheFoldersBelow) {
  EXPECT_EQ(includes_from_above("#include \"q-5/code/record/run_record.hpp\"\n", "beam", "b.cpp"),
            std::vector<std::string>{});
  EXPECT_EQ(includes_from_above("// #include \"q-5/code/run/run_driver.hpp\"\n", "beam", "b.cpp"),
            std::vector<std::string>{});
  EXPECT_EQ(includes_from_above("#include \"q-5/code/run/run_driver.hpp\"\n", "beam", "b.cpp"),
            std::vector<std::string>{"b.cpp includes run/run_driver.hpp"});
  EXPECT_EQ(includes_from_above("#include \"q-5/code/extra/x.hpp\"\n", "run", "r.cpp"),
            std::vector<std::string>{"r.cpp includes extra/x.hpp"});

  const fs::path code = fs::path(test_support::test_data_dir).parent_path().parent_path() / "q-5" / "code";
  std::vector<std::string> folders, wrong;
  for (const auto& d : fs::directory_iterator(code)) {
    if (!d.is_directory()) continue;
    const std::string folder = d.path().filename().string();
    folders.push_back(folder);
    for (const auto& f : fs::recursive_directory_iterator(d.path())) {
      const std::string ext = f.path().extension().string();
      if (ext != ".cpp" && ext != ".hpp") continue;
      const std::string name = fs::relative(f.path(), code).generic_string();
      for (std::string& w : includes_from_above(text_of(f.path()), folder, name)) wrong.push_back(std::move(w));
    }
  }
  std::sort(folders.begin(), folders.end());
  std::vector<std::string> named(layers.begin(), layers.end());
  std::sort(named.begin(), named.end());
  EXPECT_EQ(folders, named) << "every folder of q-5/code has its place in the layers";
  EXPECT_TRUE(wrong.empty()) << "a folder includes one above it in `layers`:\n" << ::testing::PrintToString(wrong);
}

}  // namespace
