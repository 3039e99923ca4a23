// Chromaticity as the symmetric difference of the tunes of two 4-D closed
// orbits on either side of the centre energy offset.

#include "kesp/code/chrom_calc.hpp"

#include <memory>
#include <numbers>

#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/equal_mod.hpp"

namespace kesp {

namespace {

// The working lattice kept from one call to the next, released at exit (its
// shared records go only with their links).
lat_struct& own_lattice() {
  struct released_lattice {
    lat_struct lat;
    ~released_lattice() { deallocate_lat_pointers(lat); }
  };
  static const std::unique_ptr<released_lattice> own = std::make_unique<released_lattice>();
  return own->lat;
}

void copy_with_rf_off(lat_struct& work, const lat_struct& lat, int ix_branch) {
  lat_equal_lat(work, lat);
  set_on_off(rfcavity, work, off_switch, nullptr, false, ix_branch);
}

// Tunes (in turns) of the closed orbit at energy offset pz_side; false on
// any failure.
bool side_tunes(lat_struct& work, std::vector<coord_struct>& orbit, double pz_side, int ix_branch, double& q_a,
                double& q_b) {
  branch_struct& branch = work.branch[static_cast<std::size_t>(ix_branch)];
  reallocate_coord_n(orbit, *branch.n_ele_max);
  orbit[0].vec[5] = pz_side;
  bool err = true;
  closed_orbit_calc(work, orbit, 4, 1, ix_branch, &err);
  if (err) return false;

  lat_make_mat6(work, -1, &orbit, ix_branch);
  int status = ok;
  twiss_at_start(work, &status, ix_branch);
  if (status != ok) return false;
  twiss_propagate_all(work, ix_branch);
  const ele_struct& last = branch.ele[*branch.n_ele_track];
  q_a = last.a.phi / (2 * std::numbers::pi);
  q_b = last.b.phi / (2 * std::numbers::pi);
  return true;
}

}  // namespace

void chrom_calc(const lat_struct& lat, double& delta_e, double& chrom_a, double& chrom_b, bool* err_flag, double pz,
                lat_struct* lat_low, lat_struct* lat_high, std::vector<coord_struct>* orbit_low,
                std::vector<coord_struct>* orbit_high, int ix_branch) {
  if (err_flag) *err_flag = true;
  if (delta_e <= 0) delta_e = 1e-4;

  std::vector<coord_struct> local_orbit;

  lat_struct& work_low = lat_low ? *lat_low : own_lattice();
  copy_with_rf_off(work_low, lat, ix_branch);
  double q_a_low = 0, q_b_low = 0;
  if (!side_tunes(work_low, orbit_low ? *orbit_low : local_orbit, pz - delta_e, ix_branch, q_a_low, q_b_low)) return;

  lat_struct& work_high = lat_high ? *lat_high : own_lattice();
  if (lat_low || lat_high) copy_with_rf_off(work_high, lat, ix_branch);
  double q_a_high = 0, q_b_high = 0;
  if (!side_tunes(work_high, orbit_high ? *orbit_high : local_orbit, pz + delta_e, ix_branch, q_a_high, q_b_high))
    return;

  chrom_a = (q_a_high - q_a_low) / (2 * delta_e);
  chrom_b = (q_b_high - q_b_low) / (2 * delta_e);
  if (err_flag) *err_flag = false;
}

}  // namespace kesp
