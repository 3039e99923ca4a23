#pragma once
// Edge kicks of bends, quadrupoles and multipoles, and the exact face maps of
// the "Full" bend fringe. Every routine acts on the particle in place and,
// with make_matrix, sets mat6 <- J * mat6 with J the Jacobian of its map at
// the incoming vector. particle_at is a track-edge code (entering_edge,
// leaving_edge). None allocates.

#include <array>
#include <optional>

#include "kesp/modules/bend_face_maps.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/multipole_mod.hpp"

namespace kesp {

// --- bends ---

// The fringe of a Sbend face by its FRINGE_TYPE, with the hard multipole
// fringe on the outer side and, with track_spin, the spin turned by the
// integrated edge field. An unknown FRINGE_TYPE is reported (fatal, stop on
// error) and only the model is skipped.
void bend_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at, coord_struct& orb,
                    mat6_t* mat6 = nullptr, bool make_matrix = false, bool track_spin = false);

// A Sbend face of a fringe type other than Full as bend_edge_kick makes it,
// for a map of another number form (bend_faces::face_orbit_map, and the spin
// turned in plan.field at the middle of the face's orbit change), without the
// hard multipole fringe. False for a face at cos e = 0, where the particle
// is lost.
bool bend_face_plan_of(const ele_struct& ele, const lat_param_struct& param, int particle_at, const coord_struct& orb,
                       bend_faces::face_plan& plan);

// Linear edge focusing with the finite-gap vertical correction. A face at
// cos e = 0 marks the particle lost.
void linear_bend_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at, coord_struct& orb,
                           mat6_t* mat6 = nullptr, bool make_matrix = false);

// Second-order hard-edge face map (edge angle, bend strength, K1, fringe
// integral; the integral term off for Hard_edge_only and SAD_Full), made by
// a generating function: symplectic, z moved by the pz dependence of its
// kicks; the matrix is its Jacobian. A face at cos e = 0, or where its point
// transformation is singular, marks the particle lost.
void second_order_bend_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at,
                                 coord_struct& orb, mat6_t* mat6 = nullptr, bool make_matrix = false);

// Soft-edge terms of a fringe of finite length. k0 (integrated g*L) and tilt
// are given by the SAD-style multipole element only.
void soft_bend_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at, coord_struct& orb,
                         mat6_t* mat6 = nullptr, bool make_matrix = false, std::optional<double> k0 = std::nullopt,
                         std::optional<double> tilt = std::nullopt);

// Hard-edge face without edge angle, exact longitudinal momentum. k0 (bend
// strength, 1/m) and tilt are given by the SAD-style multipole element only.
// A particle with (1 + pz)^2 <= px^2 is marked lost.
void no_edge_angle_hard_bend_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at,
                                       coord_struct& orb, mat6_t* mat6 = nullptr, bool make_matrix = false,
                                       std::optional<double> k0 = std::nullopt,
                                       std::optional<double> tilt = std::nullopt);

// The complete hard-edge face map: frame rotation, dipole fringe and field
// wedge in vok coordinates, converted there and back; t follows the change of
// the time coordinate. The bend strength is scaled by the particle's
// direction, the element's orientation and the charge-to-mass ratio, as the
// other bend models are. A face map that fails marks the particle lost in z
// and leaves vec and t as they came.
void exact_bend_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at, coord_struct& orb,
                          mat6_t* mat6 = nullptr, bool make_matrix = false);

// --- quadrupoles and multipoles ---

// Whether the hard multipole fringe acts at the element's faces (where
// fringe_at has them): a bend's follows higher_order_fringe_type, any other
// key's fringe_type; fringe_type none has no fringe at all. Every method,
// the Taylor library's own faces included, takes this one rule.
bool hard_multipole_fringe_on(const ele_struct& ele);

// The quadrupole order of a bend's or quadrupole's field, normal and skew
// per length, whose fringe its faces take: K1 and the element's own a1, b1
// multipoles, as the Taylor library's faces take its whole field of that
// order.
std::array<double, 2> quadrupole_order_fringe(const ele_struct& ele);
// The same as fields (T/m), as B1_GRADIENT is K1's for the lattice's particle.
std::array<double, 2> quadrupole_order_field(const ele_struct& ele, const lat_param_struct& param);

// Whether a bend's body has a field beyond its dipole and gradient at all:
// k2, the kicks or multipoles.
inline bool bend_field_beyond_gradient(const ele_struct& ele) {
  return ele.a_pole || ele.b_pole || ele.value[k2] != 0 || ele.value[hkick] != 0 || ele.value[vkick] != 0;
}

// The normal dipole of a bend's multipoles and kicks per length (1/m): 0
// where the bend has none, is off or has no length. Tested inline, as most
// bends have none and their faces ask on every pass.
double multipole_dipole_from_poles(const ele_struct& ele);
inline double multipole_dipole_of(const ele_struct& ele) {
  const bool any = ele.a_pole || ele.b_pole || ele.value[hkick] != 0 || ele.value[vkick] != 0;
  return any ? multipole_dipole_from_poles(ele) : 0.0;
}

// The dipole a bend's faces take, per length: g + g_err and the normal
// dipole of its multipoles and kicks, the body's whole field B_y, as every
// face model is one of the field alone (its fringe, its field along s off
// the midplane, its wedge); a multipole's dipole is a g_err there.
double bend_face_dipole(const ele_struct& ele);

// The wedge of a bend's body field beyond its dipole and gradient at this
// face (bend_face_maps.hpp), for its hard face models; false, with n_max -1,
// where there is none.
bool bend_wedge_poles_of(const ele_struct& ele, const lat_param_struct& param, int particle_at, const coord_struct& orb,
                         bend_faces::wedge_poles& w);

// Hard-edge fringe of the magnetic multipoles of order 1 and up (Sbend and
// Quadrupole: quadrupole_order_fringe; Sextupole: K2; Sad_Mult: a(n)/L, b(n)/L from the arrays
// given, else from its own poles). A determinant of 0 in the implicit map
// marks the particle lost. Another key stops under stop_on_error, else
// changes nothing.
void hard_multipole_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at,
                              coord_struct& orb, mat6_t* mat6 = nullptr, bool make_matrix = false,
                              const multipole_array_t* a_pole = nullptr, const multipole_array_t* b_pole = nullptr);

// Linear soft-edge quadrupole fringe (FQ1, FQ2). k1 (1/m^2) is given by the
// SAD-style multipole element only; a quadrupole's is quadrupole_order_fringe,
// its skew part taken by turning to the frame where the field is normal.
void soft_quadrupole_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at,
                               coord_struct& orb, mat6_t* mat6 = nullptr, bool make_matrix = false,
                               std::optional<double> k1 = std::nullopt);

// --- exact face maps in vok coordinates X = (x, px, y, py, pt, c*dt) ---
// Each sets err_flag true first and clears it only when it has written X;
// a map that fails leaves X as it came. jac receives the map's own Jacobian
// with make_matrix (it must then be given).

// Transport through a wedge of opening angle `angle` in a uniform field of
// strength `b_field` (1/m); a field of exactly 0 is the frame rotation.
void vok_wedger(double angle, double b_field, double beta0, std::array<double, 6>& X, bool& err_flag,
                mat6_t* jac = nullptr, bool make_matrix = false);

// Rotation of the reference frame about the vertical axis. A particle moving
// along the rotated face (ptt = 0) fails.
void vok_rot_xz(double angle, std::array<double, 6>& X, double beta0, bool& err_flag, mat6_t* jac = nullptr,
                bool make_matrix = false);

// Hard-edge dipole fringe of a face (field k0, taken with the opposite sign
// at leaving_edge). Another particle_at is reported (fatal, stop on error)
// and acts as a zero field.
void vok_fringe_dipoler(std::array<double, 6>& X, double k0, double beta0, double fint, double hgap, int particle_at,
                        bool& err_flag, mat6_t* jac = nullptr, bool make_matrix = false);

}  // namespace kesp
