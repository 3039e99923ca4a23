#include "kesp/code/convert_total_energy_to.hpp"

#include <cmath>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/special_functions/special_functions.hpp"

namespace kesp {

void convert_total_energy_to(double e_tot, int particle, double* gamma, double* kinetic, double* beta, double* pc,
                             double* brho, double* beta1, bool* err_flag) {
  if (err_flag) *err_flag = true;
  const double mc2 = sim_utils::mass_of(particle);

  if (mc2 > e_tot || e_tot == 0) {
    sim_utils::out_io(sim_utils::s_abort, "convert_total_energy_to",
                      "ERROR: TOTAL ENERGY IS LESS THAN REST MASS: \\es10.2\\ ", e_tot);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  const double p = std::sqrt(e_tot * e_tot - mc2 * mc2);
  if (pc) *pc = p;
  if (beta) *beta = p / e_tot;
  if (kinetic) *kinetic = e_tot - mc2;
  if (brho) *brho = p / sim_utils::c_light;
  if (gamma) *gamma = mc2 == 0 ? -1.0 : e_tot / mc2;
  // 1 - sqrt(1 - (m/E)^2) through sqrt_one keeps its relative precision when m << E.
  if (beta1) {
    const double r = mc2 / e_tot;
    *beta1 = -sim_utils::sqrt_one(-r * r);
  }
  if (err_flag) *err_flag = false;
}

}  // namespace kesp
