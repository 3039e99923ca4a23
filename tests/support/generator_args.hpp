#pragma once
// The command line of a table generator: one folder, and --check before or
// after it.

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct generator_args {
  std::filesystem::path dir;
  bool check = false;  // print the reference values too
};

// The arguments, or nothing after the usage line of `program` on standard error.
inline std::optional<generator_args> parse_generator_args(int argc, char** argv, const char* program) {
  generator_args a;
  std::vector<std::string> dirs;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--check") {
      a.check = true;
    } else {
      dirs.emplace_back(argv[i]);
    }
  }
  if (dirs.size() != 1 || argc > 3) {
    std::cerr << "usage: " << program << " [--check] <directory>   (--check before or after)\n";
    return std::nullopt;
  }
  a.dir = dirs[0];
  return a;
}

}  // namespace test_support
