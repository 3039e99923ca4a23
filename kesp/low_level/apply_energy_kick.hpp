#pragma once
// Energy changes of a particle, reference-momentum changes across an
// element, and the hard-edge model of elements whose field is shorter than
// their length.

#include <array>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Adds dE (eV) to the particle's energy keeping pz, beta and z consistent;
// t is not changed. dE_dxy (eV/m) is read only for the matrix. A kick to a
// negative total energy marks the particle lost in z (pz -1, beta 0).
void apply_energy_kick(double dE, coord_struct& orbit, const std::array<double, 2>& dE_dxy, mat6_t* mat6 = nullptr,
                       bool make_matrix = false);
// The same with dE a function of all six coordinates, dE_dvec its gradient
// (eV per unit of each), for the matrix.
void apply_energy_kick_with_gradient(double dE, coord_struct& orbit, const std::array<double, 6>& dE_dvec, mat6_t* mat6,
                       bool make_matrix);
// The same with the gradient of dE over the matrix's start coordinates.
void apply_energy_kick_with_start_gradient(double dE, coord_struct& orbit, const std::array<double, 6>& dE_dstart,
                                           mat6_t* mat6, bool make_matrix);

// Re-normalises the particle to the element's exit momentum P0C at its first
// track edge going forwards, or back to P0C_START at its second track edge
// going backwards; nothing otherwise or when the two momenta agree.
void reference_energy_correction(const ele_struct& ele, coord_struct& orbit, int particle_at,
                                 mat6_t* mat6 = nullptr, bool make_matrix = false);

// The element's reference speed p0c / e_tot when the particle is of another
// mass than the particle it was made for (a decay positron in a muon
// lattice), else 0: z = -beta c (t - t_ref) is measured against the
// lattice's reference, not against this species at the reference momentum.
double other_species_reference_beta(const coord_struct& orbit, const ele_struct& ele);

// The change of z over a step ds (m) from the particle's velocity differing
// from the reference velocity; the caller adds it to z.
double low_energy_z_correction(const coord_struct& orbit, const ele_struct& ele, double ds, mat6_t* mat6 = nullptr,
                               bool make_matrix = false);

// L_HARD_EDGE when hard-edge drifts are on and the key has it, else L.
double hard_edge_model_length(const ele_struct& ele);

// Whether the element is tracked as drift, hard-edge body, drift.
bool tracking_uses_end_drifts(const ele_struct& ele, bool use_hard_edge_drifts = kesp_com.use_hard_edge_drifts);

// The field-free drift at end which_end (1 upstream, 2 downstream) of the
// hard-edge model. Another end is reported (fatal, stop on error) and, when
// the run goes on, gives a drift of zero momentum, energy and time.
void create_hard_edge_drift(const ele_struct& ele, int which_end, ele_struct& drift_ele);

// n_step equal steps of ds_out over length: step ds_step, or ds_default when
// ds_step is 0; at least one step.
void compute_even_steps(double ds_step, double length, double ds_default, double& ds_out, int& n_step);

}  // namespace kesp
