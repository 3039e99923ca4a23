#pragma once
// A record holding one growable text.

#include <string>

namespace sim_utils {

struct var_str_struct {
  std::string str;
};

}  // namespace sim_utils
