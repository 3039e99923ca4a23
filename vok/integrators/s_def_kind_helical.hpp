#pragma once
// Kind 52, the helical dipole: its kind object, the field of the turning
// dipole in the new and old models (chosen by marvoth), and the split step
// of gauge-transformed drifts, path steps and kicks. One template over the
// number type each.

#include <array>
#include <optional>

#include "vok/integrators/s_def_kind.hpp"

namespace vok {

// Pointers into the element; fake_shift and n_bessel are its own.
template <class T>
struct helical_dipole_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  sim_utils::bounded_array<T>* an = nullptr;
  sim_utils::bounded_array<T>* bn = nullptr;  // bn(1) the helix amplitude
  std::optional<std::array<T, 6>> fake_shift;
  T* freq = nullptr;  // wave number, rad/m
  T* phas = nullptr;  // phase at z = 0
  std::optional<int> n_bessel;
};

}  // namespace vok

namespace vok::s_def_kind {

// true: the new field model; false: the old one.
inline bool marvoth = true;

// Code 0 forgets fake_shift and n_bessel; -1 releases them when n_bessel is
// there; other codes nothing.
void zeror_he22(HELICAL_DIPOLE& el, int code);
void zerop_he22(HELICAL_DIPOLEP& el, int code);

// Outputs of the field at (x(1), x(3), z), written when given; a keeps its
// third component. da[i][j] = d A(i) / d q(j), q = (x, y, z).
template <class T>
struct he_field {
  std::array<T, 2>* da2 = nullptr;
  std::array<T, 3>* b = nullptr;
  std::array<T, 3>* a = nullptr;
  std::array<std::array<T, 3>, 3>* da = nullptr;
  T* int_ax_dy = nullptr;
  T* int_ay_dx = nullptr;
};
template <class T>
void compute_f4(const helical_dipole_g<T>& el, const vec6<T>& x, const T& z, const he_field<T>& out, bool new_model);
void compute_f4r(const HELICAL_DIPOLE& el, const vec6<double>& x, double z, const he_field<double>& out);
void compute_f4p(const HELICAL_DIPOLEP& el, const vec6<real_8>& x, const real_8& z, const he_field<real_8>& out);
void compute_f4rold(const HELICAL_DIPOLE& el, const vec6<double>& x, double z, const he_field<double>& out);
void compute_f4pold(const HELICAL_DIPOLEP& el, const vec6<real_8>& x, const real_8& z, const he_field<real_8>& out);
void compute_f4gr(const HELICAL_DIPOLE& el, const vec6<double>& x, double z, const he_field<double>& out);
void compute_f4gp(const HELICAL_DIPOLEP& el, const vec6<real_8>& x, const real_8& z, const he_field<real_8>& out);

// Expanded drift of h in one plane (1 horizontal, else vertical) between the
// gauge terms of the vector potential at z (exact magnets too: the path step
// adds the exact difference).
void driftr_he(const HELICAL_DIPOLE& el, double h, double z, int plane, vec6<double>& x, const internal_state& k);
void driftp_he(const HELICAL_DIPOLEP& el, const real_8& h, const real_8& z, int plane, vec6<real_8>& x,
               const internal_state& k);
// Path and time of flight of h; exact magnets add the exact minus expanded drift.
void kickpathr_he(const HELICAL_DIPOLE& el, double h, double z, vec6<double>& x, const internal_state& k);
void kickpathp_he(const HELICAL_DIPOLEP& el, const real_8& h, const real_8& z, vec6<real_8>& x,
                  const internal_state& k);
// Kick of length h by the gradient of Az at z.
void kickr_he(const HELICAL_DIPOLE& el, double h, double z, vec6<double>& x);
void kickp_he(const HELICAL_DIPOLEP& el, const real_8& h, const real_8& z, vec6<real_8>& x, const internal_state& k);
// Explicit, non-symplectic exact drift in the vector potential.
void kickpathr_he_exact_nonsymp(const HELICAL_DIPOLE& el, double h, double z, vec6<double>& x,
                                const internal_state& k);
void kickpathp_he_exact_nonsymp(const HELICAL_DIPOLEP& el, const real_8& h, const real_8& z, vec6<real_8>& x,
                                const internal_state& k);
// Step i (1..nst) by the chart's method (2, 4, 6).
void intr_he(const HELICAL_DIPOLE& el, vec6<double>& x, const internal_state& k, int i);
void intp_he(const HELICAL_DIPOLEP& el, vec6<real_8>& x, const internal_state& k, int i);
// Whole magnet with fake_shift taken off at the downstream end.
void intr_he_tot(const HELICAL_DIPOLE& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void intp_he_tot(const HELICAL_DIPOLEP& el, vec6<real_8>& x, const internal_state& k);
void fake_shiftr(const HELICAL_DIPOLE& el, vec6<double>& x);
void fake_shiftp(const HELICAL_DIPOLEP& el, vec6<real_8>& x);
// The faces of the helical dipole do nothing.
void fringe_helr(const HELICAL_DIPOLE& el, vec6<double>& x, int j);
void fringe_help();

}  // namespace vok::s_def_kind
