#pragma once
// The records of the beam that the run record holds besides its muons: the
// moments of the ensemble with their running extremes, and the positrons of
// decays. Matrices and vectors are 0-based: sigma(1,2) is sigma[0][1].

#include <array>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

struct moment_struct {
  std::array<std::array<double, 6>, 6> sigma{};  // second central moments, divided by N
  std::array<double, 6> ave{};
  std::array<double, 6> third_moment{};
  std::array<std::array<double, 6>, 6> sigma_max{};
  std::array<std::array<double, 6>, 6> sigma_min{};
  std::array<double, 6> ave_max{};
  std::array<double, 6> ave_min{};
};

// Starts the extremes afresh; -100 / +100 mean "no sample folded in yet".
// sigma, ave and third_moment keep what they hold.
inline void init_moment(moment_struct& moment) {
  for (auto& row : moment.sigma_max) row.fill(-100);
  for (auto& row : moment.sigma_min) row.fill(100);
  moment.ave_max.fill(-100);
  moment.ave_min.fill(100);
}

// Folds the current sigma (all 36 entries) and ave into the extremes.
inline void moment_range(moment_struct& moment) {
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      const double s = moment.sigma[i][j];
      if (s > moment.sigma_max[i][j]) moment.sigma_max[i][j] = s;
      if (s < moment.sigma_min[i][j]) moment.sigma_min[i][j] = s;
    }
    const double a = moment.ave[i];
    if (a > moment.ave_max[i]) moment.ave_max[i] = a;
    if (a < moment.ave_min[i]) moment.ave_min[i] = a;
  }
}

// The swing of <x> over the gathered turns, times 1000 (mm): none, 0, for a
// pass that keeps no muon (`n_remaining`), whose last turns have no mean.
inline double centroid_swing(const moment_struct& moment, int n_remaining, int i = 0) {
  if (n_remaining == 0) return 0;
  return (moment.ave_max[static_cast<std::size_t>(i)] - moment.ave_min[static_cast<std::size_t>(i)]) * 1000;
}

// One entry of the run driver's positron array `electrons_s`.
struct electron_struct {
  kesp::coord_struct coord;
  int ix_muon = 0;       // the integer the writers print
  bool tracked = false;  // the flag electron_info_ele looks for in column 0
};
// Indexed [i][j], i = 0..m, j = 0..n, as the writers address it.
using electron_array = std::vector<std::vector<electron_struct>>;

}  // namespace q5
