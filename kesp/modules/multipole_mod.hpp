#pragma once
// An element's multipoles in normal/skew (a/b) or strength/tilt (KnL/Tn)
// form, with lord sums, field-master conversion, scaling, tilt and the
// optional folding of steering kicks and the element's own strengths.
// Work arrays are fixed 22-entry arrays; nothing here allocates.

#include <array>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/matrix/matrix_types.hpp"

namespace kesp {

using multipole_array_t = pole_array;

inline constexpr int magnetic_pole = 1;
inline constexpr int electric_pole = 2;

// include_kicks: 0 nothing folded in, 1 kicks and K1/K2/K3, 2 as 1 without
// the K1 terms of Quadrupole and Sbend.
inline constexpr int no_kicks = 0;
inline constexpr int include_kicks_all = 1;
inline constexpr int include_kicks_except_k1 = 2;

void multipole_ab_to_kt(const multipole_array_t& a, const multipole_array_t& b, multipole_array_t& knl,
                        multipole_array_t& tn);
void multipole1_ab_to_kt(double a, double b, int n, double& knl, double& tn);
void multipole_kt_to_ab(const multipole_array_t& knl, const multipole_array_t& tn, multipole_array_t& a,
                        multipole_array_t& b);
void multipole1_kt_to_ab(double knl, double tn, int n, double& a, double& b);

// False when the electric conversion of multipole_ele_to_ab can only give
// none: no electric arrays of the element's own and no lords to take them from.
inline bool may_have_electric_multipoles(const ele_struct& ele) {
  return ele.slave_status == super_slave || ele.slave_status == slice_slave || ele.a_pole_elec || ele.b_pole_elec;
}

// Whether the element's own magnetic multipoles, some not nil, are scaled
// (SCALE_MULTIPOLES = T) by a reference strength of its kind that is nil, so
// that they act as nil: a wiggler without L_POLE, a quadrupole without K1.
bool multipoles_scaled_to_nil(const ele_struct& ele);

// a(0:21), b(0:21) and the highest non-zero order (-1 when none).
void multipole_ele_to_ab(const ele_struct& ele, bool use_ele_tilt, int& ix_pole_max, multipole_array_t& a,
                         multipole_array_t& b, int pole_type = magnetic_pole, int include_kicks = no_kicks);

namespace detail {
// The same conversion done the long way, every step over all 22 orders.
// multipole_ele_to_ab returns bit for bit what this returns; it is kept to
// hold the two together in the tests.
void multipole_ele_to_ab_all_orders(const ele_struct& ele, bool use_ele_tilt, int& ix_pole_max,
                                    multipole_array_t& a, multipole_array_t& b, int pole_type = magnetic_pole,
                                    int include_kicks = no_kicks);
}  // namespace detail

// KnL(0:21), Tn(0:21) and the highest non-zero order (-1 when none).
void multipole_ele_to_kt(const ele_struct& ele, bool use_ele_tilt, int& ix_pole_max, multipole_array_t& knl,
                         multipole_array_t& tn, int pole_type = magnetic_pole, int include_kicks = no_kicks);

void multipole_include_kicks(const ele_struct& ele, bool use_ele_tilt, multipole_array_t& a, multipole_array_t& b,
                             int pole_type = magnetic_pole, bool include_k1 = true);

// The stored arrays of the given pole type; null where the element has none
// (the Multipole key has no electric arrays).
void pointer_to_ele_multipole(ele_struct& ele, std::optional<pole_array>*& a_pole,
                              std::optional<pole_array>*& b_pole, int pole_type = magnetic_pole);

// Signed binomial coefficient over n!; with no_n_fact the n! is left out.
// c_full, when given, receives the whole table (with the 1/n!).
double c_multi(int n, int m, bool no_n_fact = false,
               std::array<std::array<double, n_pole_maxx + 1>, n_pole_maxx + 1>* c_full = nullptr);

// x^n; 1 for n = 0 (x = 0 included), 0 for n < 0.
double mexp(double x, int n);

// (i, j): derivative of the horizontal (i = 0) or vertical (i = 1) quantity
// with respect to x (j = 0) or y (j = 1).
using multipole_deriv_t = std::array<std::array<double, 2>, 2>;

// Kick of one a/b order at the particle's position; the particle is not
// changed. ele_orientation 0 gives magnetic kicks without the charge and
// direction factor.
void ab_multipole_kick(double a, double b, int n, int ref_species, int ele_orientation, const coord_struct& orbit,
                       double& kick_x, double& kick_y, multipole_deriv_t* dk = nullptr, int pole_type = magnetic_pole,
                       double scale = 1);

// A uniform force (the dipole order a0, b0 at `scale` of its strength) kicked
// by halves at the ends of a step of length ds leaves the slope flat where the
// force ramps it: the step's path comes short by the square of the kick's
// angle times ds / 24. Returned at unit momentum.
double dipole_kick_staircase(double a0, double b0, int ref_species, const ele_struct& ele,
                             const coord_struct& orbit, double scale, double ds);

// A path `short` at unit momentum added back: z moves by -short / (1 + pz)^2,
// and with make_matrix mat6 takes its slope in pz.
void add_staircase_path(coord_struct& orbit, double short_by, mat6_t* mat6, bool make_matrix);

// The vector potential (over p0c/c) that a body's canonical momenta hold
// where a kick acts, with its slopes (d/dx, d/dy): the mechanical momentum is
// the canonical one less it.
struct canonical_vector_potential {
  std::array<double, 2> a{};
  std::array<double, 2> da_x{}, da_y{};
};

// Every order, all evaluated at the arriving position. Electric kicks keep
// the longitudinal momentum and so change pz, beta and z, by the mechanical
// transverse momentum's change: a_can gives the body's vector potential; by
// default a solenoid's symmetric gauge, none elsewhere.
void ab_multipole_kicks(const multipole_array_t& a, const multipole_array_t& b, int ref_species,
                        const ele_struct& ele, coord_struct& orbit, int pole_type = magnetic_pole, double scale = 1,
                        mat6_t* mat6 = nullptr, bool make_matrix = false,
                        const canonical_vector_potential* a_can = nullptr);

void multipole_kick(double knl, double tilt, int n, int ref_species, int ele_orientation, coord_struct& orbit,
                    int pole_type = magnetic_pole, bool ref_orb_offset = false);

// Orders 0..21 in turn, each seeing the particle the previous ones left.
void multipole_kicks(const multipole_array_t& knl, const multipole_array_t& tilt, int ref_species,
                     const ele_struct& ele, coord_struct& orbit, int pole_type = magnetic_pole,
                     bool ref_orb_offset = false);

// The potential (V) of the electric multipoles of orders 0..n_max at (x, y),
// -Re[(b - i a) w^(n+1)] / (n + 1) summed, w = x + i y; with field, also
// their field (Ex, Ey) = -grad of it.
double elec_multipole_potential(const multipole_array_t& a, const multipole_array_t& b, int n_max, double x,
                                double y, std::array<double, 2>* field = nullptr);

// Ex - i Ey = (b - i a) (x + i y)^n.
void elec_multipole_field(double a, double b, int n, const coord_struct& orbit, double& field_x, double& field_y,
                          multipole_deriv_t* dE_field = nullptr, bool compute_dE = true);

}  // namespace kesp
