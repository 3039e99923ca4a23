#include "kesp/modules/coord_mod.hpp"

#include <algorithm>
#include <cmath>

namespace kesp {

void reallocate_coord_n(std::vector<coord_struct>& coord, int n) {
  // 0..n: a negative n asks for no entry at all.
  if (n < 0) return;
  const std::size_t size = static_cast<std::size_t>(n) + 1;
  if (coord.size() < size) coord.resize(size);
}

void reallocate_coord_lat(std::vector<coord_struct>& coord, const lat_struct& lat, int ix_branch) {
  if (ix_branch < 0 || ix_branch >= static_cast<int>(lat.branch.size())) return;
  reallocate_coord_n(coord, *lat.branch[static_cast<std::size_t>(ix_branch)].n_ele_max);
}

void reallocate_coord_array(std::vector<coord_array_struct>& coord_array, const lat_struct& lat) {
  if (lat.branch.empty()) return;
  const std::size_t nb = lat.branch.size();
  if (coord_array.size() == nb) return;

  std::vector<coord_struct> first(coord_array.size());
  std::vector<bool> had_first(coord_array.size(), false);
  for (std::size_t i = 0; i < coord_array.size(); ++i) {
    if (!coord_array[i].orbit.empty()) {
      first[i] = coord_array[i].orbit[0];
      had_first[i] = true;
    }
  }
  coord_array.assign(nb, coord_array_struct{});
  for (std::size_t i = 0; i < nb; ++i) {
    reallocate_coord_n(coord_array[i].orbit, *lat.branch[i].n_ele_max);
    if (i < first.size() && had_first[i]) coord_array[i].orbit[0] = first[i];
  }
}

void set_orbit_to_zero(std::vector<coord_struct>& orbit, int ix_start, int ix_end, std::optional<int> ix_noset) {
  const int skip = ix_noset.value_or(-1);
  const int last = std::min(ix_end, static_cast<int>(orbit.size()) - 1);
  for (int i = std::max(ix_start, 0); i <= last; ++i) {
    if (i == skip) continue;
    orbit[static_cast<std::size_t>(i)] = coord_struct{};
  }
}

bool particle_is_moving_forward(const coord_struct& orb) { return orb.state == alive && orb.direction == 1; }

std::string coord_state_name(int state) {
  switch (state) {
    case 1: return "Alive";
    case 2: return "Lost";
    case 3: return "Hit -X Side";
    case 4: return "Hit +X Side";
    case 5: return "Hit -Y Side";
    case 6: return "Hit +Y Side";
    case 7: return "Hit Z Side";
    case not_set: return "Not_Set";
    default: return "UNKNOWN!";
  }
}

bool significant_difference(double a, double b, std::optional<double> abs_tol, std::optional<double> rel_tol) {
  return std::abs(a - b) > abs_tol.value_or(0) + rel_tol.value_or(0) * (std::abs(a) + std::abs(b));
}

}  // namespace kesp
