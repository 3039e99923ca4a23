#pragma once
// Kinematic quantities of a particle from its total energy: the energy twin
// of convert_pc_to.

namespace kesp {

// Lorentz factor (-1 for a massless particle), kinetic energy (eV), velocity,
// momentum times c (eV), rigidity (T m) and 1 - beta, without cancellation
// at high energy, of total energy `e_tot` (eV) of `particle`. Only the
// outputs given are written. An energy below the rest mass, or 0, is an
// error: reported, stop on error, else the outputs stay unset and
// `err_flag` stays true.
void convert_total_energy_to(double e_tot, int particle, double* gamma = nullptr, double* kinetic = nullptr,
                             double* beta = nullptr, double* pc = nullptr, double* brho = nullptr,
                             double* beta1 = nullptr, bool* err_flag = nullptr);

}  // namespace kesp
