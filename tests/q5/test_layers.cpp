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
#include <system_error>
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

// The file `#include "name"` in `file` reads, as the compiler finds it: beside
// `file` first, then from the root of the sources (the one include folder of
// our own). A name found in neither is taken from the root.
fs::path resolved(const fs::path& file, const std::string& name, const fs::path& root) {
  const fs::path beside = (file.parent_path() / name).lexically_normal();
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside;
  return (root / name).lexically_normal();
}

// "file includes folder/name" for each include of a folder of q-5/code
// above the file's own, or of none of its layers; `file` is the including
// file, in q-5/code under `root`.
std::vector<std::string> includes_from_above(const std::string& source, const fs::path& file, const fs::path& root) {
  static const std::regex include{R"re(#\s*include\s*"([^"]+)")re"};
  const fs::path code = root / "q-5" / "code";
  const auto folder_of = [&](const fs::path& p) {
    const fs::path rel = p.lexically_relative(code);
    return rel.empty() || *rel.begin() == ".." ? std::string() : rel.begin()->string();
  };
  const std::string folder = folder_of(file);
  const std::string name = file.lexically_relative(code).generic_string();
  const std::string text = test_support::without_comments(source);
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it) {
    const fs::path to = resolved(file, (*it)[1], root);
    const std::string to_folder = folder_of(to);
    if (to_folder.empty()) continue;  // another library
    if (layer_of(to_folder) < 0 || layer_of(to_folder) > layer_of(folder))
      out.push_back(name + " includes " + to.lexically_relative(code).generic_string());
  }
  return out;
}

TEST(Layers, AFileIncludesOnlyItsOwnFolderAndTheFoldersBelow) {
  const fs::path root = fs::path(test_support::test_data_dir).parent_path().parent_path();
  const fs::path code = root / "q-5" / "code";
  const fs::path beam = code / "beam" / "b.cpp";
  const fs::path record = code / "record" / "run_print.cpp";
  EXPECT_EQ(includes_from_above("#include \"q-5/code/record/run_record.hpp\"\n", beam, root),
            std::vector<std::string>{});
  EXPECT_EQ(includes_from_above("// #include \"q-5/code/run/run_driver.hpp\"\n", beam, root),
            std::vector<std::string>{});
  EXPECT_EQ(includes_from_above("#include \"q-5/code/run/run_driver.hpp\"\n", beam, root),
            std::vector<std::string>{"beam/b.cpp includes run/run_driver.hpp"});
  EXPECT_EQ(includes_from_above("#include \"q-5/code/extra/x.hpp\"\n", code / "run" / "r.cpp", root),
            std::vector<std::string>{"run/r.cpp includes extra/x.hpp"});
  // Spelled from the including file's folder, as the compiler reads them.
  EXPECT_EQ(includes_from_above("#include \"../run/run_driver.hpp\"\n", record, root),
            std::vector<std::string>{"record/run_print.cpp includes run/run_driver.hpp"});
  EXPECT_EQ(includes_from_above("#include \"run_record.hpp\"\n#include \"../record/run_print.hpp\"\n", record, root),
            std::vector<std::string>{});
  EXPECT_EQ(includes_from_above("#include \"kesp/modules/kesp_struct.hpp\"\n", record, root),
            std::vector<std::string>{});

  std::vector<std::string> folders, wrong;
  for (const auto& d : fs::directory_iterator(code)) {
    if (!d.is_directory()) continue;
    folders.push_back(d.path().filename().string());
    for (const auto& f : fs::recursive_directory_iterator(d.path())) {
      const std::string ext = f.path().extension().string();
      if (ext != ".cpp" && ext != ".hpp") continue;
      for (std::string& w : includes_from_above(text_of(f.path()), f.path(), root)) wrong.push_back(std::move(w));
    }
  }
  std::sort(folders.begin(), folders.end());
  std::vector<std::string> named(layers.begin(), layers.end());
  std::sort(named.begin(), named.end());
  EXPECT_EQ(folders, named) << "every folder of q-5/code has its place in the layers";
  EXPECT_TRUE(wrong.empty()) << "a folder includes one above it in `layers`:\n" << ::testing::PrintToString(wrong);
}

}  // namespace
