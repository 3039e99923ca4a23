#include "sim_utils/io/command_line_mod.hpp"

#include <utility>

namespace sim_utils {

namespace {
std::vector<std::string> g_args;

std::string rtrimmed(std::string s) {
  auto n = s.find_last_not_of(' ');
  s.erase(n == std::string::npos ? 0 : n + 1);
  return s;
}
}  // namespace

void command_line_init(int argc, const char* const* argv) {
  g_args.clear();
  for (int i = 1; i < argc; ++i) g_args.emplace_back(argv[i]);
}

void command_line_init(std::vector<std::string> args) { g_args = std::move(args); }

int tirn_iargc() { return static_cast<int>(g_args.size()); }

void tirn_getarg(int i, std::string& arg) {
  arg.clear();
  if (i < 0 || i > tirn_iargc()) return;
  if (i > 0) {
    arg = g_args[static_cast<std::size_t>(i - 1)];
    return;
  }
  if (g_args.empty()) return;
  arg = rtrimmed(g_args[0]);
  for (std::size_t k = 1; k < g_args.size(); ++k) {
    std::string piece = g_args[k].substr(0, 200);
    arg += ' ';
    arg += rtrimmed(std::move(piece));
  }
}

}  // namespace sim_utils
