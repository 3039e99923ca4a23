#include "kesp/modules/pointer_to_branch_mod.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>

#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

using sim_utils::trim_trailing;

branch_struct* pointer_to_branch_given_name(std::string_view branch_name, lat_struct& lat,
                                            bool parameter_means_main) {
  const std::string name_full = sim_utils::upcase(branch_name.substr(0, 40));
  const std::string_view name = trim_trailing(name_full);
  const int n_branch = static_cast<int>(lat.branch.size());

  if (parameter_means_main && name == "PARAMETER") return n_branch > 0 ? &lat.branch[0] : nullptr;

  if (sim_utils::is_integer(name)) {
    std::string_view digits = name.substr(name.find_first_not_of(' '));
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int ix = -1;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ix);
    (void)ptr;
    // An index too large for an integer names no branch either.
    if (ec != std::errc() || ix < 0 || ix >= n_branch) return nullptr;
    return &lat.branch[static_cast<std::size_t>(ix)];
  }

  for (branch_struct& branch : lat.branch) {
    if (trim_trailing(branch.name) == name) return &branch;
  }
  return nullptr;
}

branch_struct* pointer_to_branch_given_ele(const ele_struct& ele) {
  branch_struct* branch = ele.branch;
  if (!branch) return nullptr;
  const lat_struct* lat = branch->lat;

  if (ele.key == null_ele && ele.ix_branch == 0 && ele.ix_ele > *branch->n_ele_track) {
    if (!lat) return nullptr;
    const long ix = std::lround(ele.value[6]);
    if (ix < 0 || ix >= static_cast<long>(lat->branch.size())) return nullptr;
    return const_cast<branch_struct*>(&lat->branch[static_cast<std::size_t>(ix)]);
  }

  if (ele.n_slave != 0 && lat) {
    const ele_struct* slave = pointer_to_ele2(*lat, lat->control(ele.ix_first_slave).slave);
    return slave ? pointer_to_branch_given_ele(*slave) : nullptr;
  }

  return branch;
}

std::string branch_name(const branch_struct& branch) {
  return std::to_string(branch.ix_branch) + ":" + std::string(trim_trailing(branch.name));
}

}  // namespace kesp
