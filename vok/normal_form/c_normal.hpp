#pragma once

// Normal form of a one-turn map with spin: fixed point, eigen-analysis of the
// one-turn matrix, linear normalisation of orbit and spin.

#include <array>
#include <optional>
#include <span>

#include "vok/complex/c_tpsa.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace vok::c_tpsa {

// Matrices of the eigen-analysis: by columns, elements (i, j) 1..10; only the
// leading nd2harm block is used.
using mat10 = vok::lielib_kolp_vimo::lie_matrix<10>;
using vec10 = std::array<double, 10>;  // [k - 1] holds entry k

// The QR kernel of sim_utils at the complex layer's precision (1e-17, 200
// iterations an eigenvalue); nothing is done while c_stable_da is clear.
void ety(int nm, int n, int low, int igh, std::span<double> a, std::span<double> ort);
void etyt(int nm, int n, int low, int igh, std::span<const double> a, std::span<double> ort, std::span<double> z);
void ety2(int nm, int n, int low, int igh, std::span<double> h, std::span<double> wr, std::span<double> wi,
          std::span<double> z, int& ierr);
// a + i b = (c + i d) / (e + i f).
void etdiv(double& a, double& b, double c, double d, double e, double f);

// Eigenvalues and eigenvectors of the leading nd2harm block of fm: pairs with
// the positive imaginary part first, column 2i the conjugate of column 2i-1.
// Stops (999) when the iteration fails; warns of eigenvalues off the unit
// circle when lielib_print(4) is 1. Allocates nothing.
void c_eig6(const mat10& fm, vec10& reval, vec10& aieval, mat10& revec, mat10& aievec);

}  // namespace vok::c_tpsa

namespace vok::c_tpsa {

// Switches of the normal form.
inline bool c_verbose = true;
inline bool c_normal_auto = true;        // plane order from c_locate_planes alone
inline std::array<int, 4> i_mirso{};     // [1..3]: the user's plane order; [1] = 0: none
inline bool do_linear_ac_longitudinal = true;
inline bool dosymp = false;
inline int order_gofix = 1;
inline bool c_mess_up_vector = false;
inline double a_mess = 0.0;
inline double b_mess = 1.0;

using idef_array = std::array<int, 6>;  // [1..5]

// a1: the linear map whose inverse brings xy's linear part to rotations.
// A plane without a symplectic eigenvector pair is reported and clears
// c_stable_da.
void c_linear_a(const c_damap& xy, c_damap& a1);
// Plane order: idef[i] = the column of vr, vi that lives most in plane i.
void c_locate_planes(const mat10& vr, const mat10& vi, idef_array& idef);
// Removes the linear feed of the modulated planes into the time-like variable.
void c_linear_ac_longitudinal(const c_damap& xy, const c_damap& a1, c_damap& ac);
void c_locate_modulated_magnet_planes(const mat10& fm, idef_array& idef, const vec10& reval);

}  // namespace vok::c_tpsa

namespace vok::c_tpsa {

// a1: the identity plus the fixed point of xy (terms up to order_gofix) as a
// series in the parameters and the energy-like variable; with a coasting
// plane the time-like variable is corrected too. A singular I - M^T is
// reported and the time correction left out.
void c_gofix(const c_damap& xy, c_damap& a1);

}  // namespace vok::c_tpsa

namespace vok::c_tpsa {

// n = invariant spin direction of m's constant spin matrix, A = the pure spin
// map onto it, mn = A^-1 m A (mn may be m); e, when given, = A's inverse
// rotation with its spin as the coordinates nd2-1, nd2.
void c_normal_spin_linear(const c_damap& m, c_damap& mn, c_damap& a, c_spinor& n, c_damap* e = nullptr);
// The same on the quaternion; theta = the angle of mn about y (radians). A
// quaternion without vector part gives A = I.
void c_normal_spin_linear_quaternion(const c_damap& m, c_damap& mn, c_damap& a, double& theta);
// mr = m with its spin matrix rewritten as the coordinates nd2-1 and nd2.
void c_convert_spin(const c_damap& m, c_damap& mr);

}  // namespace vok::c_tpsa

namespace vok::c_tpsa {

// Canonisation of a linear normalising map on plain matrices: the rotation
// of every plane (and, with dospin and use_quaternion, the spin rotation about
// y) taken out and added in turns to phase[i], spin_tune[1] (its derivative
// in ndpt to spin_tune[2]); damping[i] lowered by the log of the plane's
// scale. Arrays are 1-based; an empty span or a null pointer is not given.
// A plane with no symplectic product or no reference pair is reported.
void c_fast_canonise(const c_damap& a_map, c_damap& a_canonical, std::span<double> phase = {},
                     std::span<double> damping = {}, q_linear* q_spin = nullptr, q_linear* q_canonical = nullptr,
                     q_linear* q_rot = nullptr, std::span<double> spin_tune = {}, bool dospin = false);
// b0 <- the dispersive factor of b, b <- the rest (b = b0 b on entry); 6 x 6
// by columns.
void extract_a0_mat(std::array<double, 36>& b, std::array<double, 36>& b0);
// Determinant by elimination without pivot search (column order, n x n).
double finddet(std::span<const double> a, int n);

}  // namespace vok::c_tpsa

namespace vok::c_tpsa {

// Normal form of one_turn into nf (allocated by the caller): fixed point,
// linear and nonlinear normalisation up to order_max, tunes and dampings and,
// with dospin, the spin normal form and spin tune. rotation, when given,
// receives a_full^-1 one_turn a_full; phase (1-based) and phase_spin the
// phases of its canonisation. A reused record starts from a clean spin
// transform and clean generators.
void c_normal(const c_damap& one_turn, c_normal_form& nf, std::optional<bool> dospin = std::nullopt,
              std::optional<int> order_max = std::nullopt, c_damap* rotation = nullptr,
              std::span<c_taylor> phase = {}, c_taylor* phase_spin = nullptr);
// a_cs <- the canonised form as o a0 o a1 o a2 of the normalising map a (a_cs
// may be a); the factors and the rotation split off when given; phases
// (1-based) and the spin tune nu_spin added to. split_rotations other than 1:
// factorisation only.
void c_full_canonise(const c_damap& a, c_damap& a_cs, c_damap* as = nullptr, c_damap* a0 = nullptr,
                     c_damap* a1 = nullptr, c_damap* a2 = nullptr, c_damap* rotation = nullptr,
                     std::span<c_taylor> phase = {}, c_taylor* nu_spin = nullptr,
                     std::optional<int> split_rotations = std::nullopt);
void c_canonise(const c_damap& at, c_damap& a_cs, c_damap* a0 = nullptr, c_damap* a1 = nullptr, c_damap* a2 = nullptr,
                std::span<c_taylor> phase = {}, std::optional<int> split_rotations = std::nullopt);
// The factors without canonisation (qphase false meanwhile, true after).
void c_full_factor_map(const c_damap& at, c_damap* as = nullptr, c_damap* a0 = nullptr, c_damap* a1 = nullptr,
                       c_damap* a2 = nullptr);
// at = N o l (dir 1) or l o N: l the linear part, v the logarithm of N.
void c_factor_map(const c_damap& at, c_damap& l, c_vector_field& v, int dir);
// at = a0 o a1 o a2 o as, or as o a2 o a1 o a0 for dir -1.
void c_full_factorise(const c_damap& at, c_damap* as = nullptr, c_damap* a0 = nullptr, c_damap* a1 = nullptr,
                      c_damap* a2 = nullptr, std::optional<int> dir = std::nullopt);

}  // namespace vok::c_tpsa

namespace vok::c_tpsa {

// f_average = the kernel part of f o a o P: f averaged over the normal-form
// angles, in the phasor variables of the normal form.
void c_average(const c_taylor& f, const c_damap& a, c_taylor& f_average);

}  // namespace vok::c_tpsa

namespace vok::c_tpsa {

// yu.w(i, m) = (L_F - lambda_i)^m g_i, F the kernel field of nf pushed by the
// inverse canonised nonlinear factor, g_i the components of that inverse (or
// of g). Series yu already holds are released first.
void get_c_yu_w(const c_normal_form& nf, c_yu_w& yu, c_damap* a0 = nullptr, c_damap* a1 = nullptr,
                c_damap* a2 = nullptr, const c_damap* g = nullptr);
// Every series of yu composed with m.
void transform_c_yu_w(c_yu_w& yu, const c_damap& m);

}  // namespace vok::c_tpsa
