#pragma once
// Kind 58, the field map given by Bessel-Fourier coefficient tables: its kind
// object, the field at a point, the ray equations in slope and canonical
// form with the momentum-slope conversions (also the wiggler's), the
// Runge-Kutta steps, the faces and the whole element. One template over the
// number type each; bodies in s_def_kind_tovin_impl.hpp.

#include <array>
#include <complex>
#include <optional>
#include <vector>

#include "vok/integrators/s_def_kind.hpp"

namespace vok {

// Pointers into the element; the tables, sizes, geometry and xprime are its
// own (empty or absent = null). b and e hold rows 0..m by columns
// -n/2..n/2-1, row-major; scale is polymorphic in the real_8 form.
template <class T>
struct tovin_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  sim_utils::bounded_array<T>* an = nullptr;
  sim_utils::bounded_array<T>* bn = nullptr;
  std::vector<double> dz;  // 0..m
  std::vector<double> t;
  std::vector<double> te;
  // Where along the element each row's map has its origin: the uniform
  // column's electric potential is nil there, as the map's own.
  std::vector<double> z0;
  std::vector<std::complex<double>> b;
  std::vector<std::complex<double>> e;
  std::optional<int> n;
  std::optional<int> m;
  std::optional<T> scale;
  std::optional<double> angc;
  std::optional<double> dc;
  std::optional<double> hc;
  std::optional<double> xc;
  std::optional<double> vc;
  std::optional<bool> xprime;

  int half() const { return n && *n >= 2 ? *n / 2 : 0; }
  std::complex<double>& bij(int i, int j) { return b[cell(i, j)]; }
  const std::complex<double>& bij(int i, int j) const { return b[cell(i, j)]; }
  std::complex<double>& eij(int i, int j) { return e[cell(i, j)]; }
  const std::complex<double>& eij(int i, int j) const { return e[cell(i, j)]; }

 private:
  std::size_t cell(int i, int j) const { return static_cast<std::size_t>(i * 2 * half() + j + half()); }
};

}  // namespace vok

namespace vok::s_def_kind {

// Highest transverse order the power table holds.
inline constexpr int tovin_m_max = 22;

// Code 0 forgets the owned members, -1 releases those present; others nothing.
void zero_tovinr(tovin& el, int code);
void zero_tovinp(tovinp& el, int code);
// Sizes from n_tovin, m_tovin, zero tables, then the scalars' defaults.
void alloc_tovin_tables(tovin& el);
void alloc_tovin_tables(tovinp& el);
void pointers_tovinr(tovin& el);
void pointers_tovinp(tovinp& el);
void copytovin_el_el(const tovin& s, tovin& d);
void copytovin_el_elp(const tovin& s, tovinp& d);
void copytovin_elp_el(const tovinp& s, tovin& d);
void reset_tovin(tovinp& el);

// The field at (x(1), x(3), z): outputs written when given. A table the
// sums cannot take (m above the power table, dz = 0 under a non-zero
// coefficient, p0c = 0) is a loss: check_stable cleared, zero field.
template <class T>
struct tovin_field {
  T* psie = nullptr;
  std::array<T, 3>* e = nullptr;
  T* psim = nullptr;
  std::array<T, 3>* b = nullptr;
  std::array<T, 3>* a = nullptr;
  std::array<std::array<T, 2>, 3>* da = nullptr;  // da[c][0] = d a(c)/dx, da[c][1] = d/dy
};
template <class T>
void b_e_field(const tovin_g<T>& el, const vec6<T>& x, const T& z, const tovin_field<T>& out, bool kick = false);
void b_e_fieldr(const tovin& el, const vec6<double>& x, double z, const tovin_field<double>& out,
                std::optional<bool> kick = std::nullopt);
void b_e_fieldp(const tovinp& el, const vec6<real_8>& x, const real_8& z, const tovin_field<real_8>& out,
                std::optional<bool> kick = std::nullopt);

// Ray equations: slope form from B, E, VE; canonical form from A, DA, E, VE
// (B accepted, not read). h the reference curvature, beta0 1 without time.
template <class T>
void fx_new(vec6<T>& f, const vec6<T>& x, const internal_state& k, bool exact, double h, double beta0,
            const std::array<T, 3>& b, const std::array<T, 3>& e, const T& ve);
void fx_newr(vec6<double>& f, const vec6<double>& x, const internal_state& k, bool exact, double h, double beta0,
             const std::array<double, 3>& b, const std::array<double, 3>& e, const double& ve);
void fx_newp(vec6<real_8>& f, const vec6<real_8>& x, const internal_state& k, bool exact, double h, double beta0,
             const std::array<real_8, 3>& b, const std::array<real_8, 3>& e, const real_8& ve);
template <class T>
void fx_newc(vec6<T>& f, const vec6<T>& x, const internal_state& k, bool exact, double h, double beta0,
             const std::array<T, 3>& b, const std::array<T, 3>& a, const std::array<std::array<T, 2>, 3>& da,
             const std::array<T, 3>& e, const T& ve);
void fx_newcr(vec6<double>& f, const vec6<double>& x, const internal_state& k, bool exact, double h, double beta0,
              const std::array<double, 3>& b, const std::array<double, 3>& a,
              const std::array<std::array<double, 2>, 3>& da, const std::array<double, 3>& e, const double& ve);
void fx_newcp(vec6<real_8>& f, const vec6<real_8>& x, const internal_state& k, bool exact, double h, double beta0,
              const std::array<real_8, 3>& b, const std::array<real_8, 3>& a,
              const std::array<std::array<real_8, 2>, 3>& da, const std::array<real_8, 3>& e, const real_8& ve);
// Momenta to slopes and back (x(2), x(4) only), A(1), A(2) taken put_a_tovin times.
template <class T>
void gen_conv_to_xp(vec6<T>& x, const std::array<T, 3>& a, const T& ve, bool exact, double beta0, double hc);
template <class T>
void gen_conv_to_px(vec6<T>& x, const std::array<T, 3>& a, const T& ve, bool exact, double beta0, double hc);
void gen_conv_to_xpr(vec6<double>& x, const std::array<double, 3>& a, const double& ve, bool exact, double beta0,
                     double hc);
void gen_conv_to_pxr(vec6<double>& x, const std::array<double, 3>& a, const double& ve, bool exact, double beta0,
                     double hc);
void gen_conv_to_xpp(vec6<real_8>& x, const std::array<real_8, 3>& a, const real_8& ve, bool exact, double beta0,
                     double hc);
void gen_conv_to_pxp(vec6<real_8>& x, const std::array<real_8, 3>& a, const real_8& ve, bool exact, double beta0,
                     double hc);

// Start of body step i: (i-1) L/nst from the entrance face of the travel.
void get_z_abr(const tovin& el, int i, double& z);
void get_z_abp(const tovinp& el, int i, real_8& z);
// dx/ds at z: slope form from B, E, VE when xprime, else canonical form;
// global_e takes (VE + x5) p0c in slope form, 0 in canonical form.
template <class T>
void feval_tovin(const T& z, const vec6<T>& x, const internal_state& k, vec6<T>& f, const tovin_g<T>& el);
void feval_tovinr(double z, const vec6<double>& x, const internal_state& k, vec6<double>& f, const tovin& el);
void feval_tovinp(const real_8& z, const vec6<real_8>& x, const internal_state& k, vec6<real_8>& f,
                  const tovinp& el);
// One Runge-Kutta step of length h from z (stages at z + c h); z <- z + h.
template <int order, class T>
void rk_tovin(T& z, const T& h, const tovin_g<T>& el, vec6<T>& y, const internal_state& k);
void rk2tovinr(double& z, double h, const tovin& el, vec6<double>& y, const internal_state& k);
void rk4tovinr(double& z, double h, const tovin& el, vec6<double>& y, const internal_state& k);
void rk6tovinr(double& z, double h, const tovin& el, vec6<double>& y, const internal_state& k);
void rk2tovinp(real_8& z, const real_8& h, const tovinp& el, vec6<real_8>& y, const internal_state& k);
void rk4tovinp(real_8& z, const real_8& h, const tovinp& el, vec6<real_8>& y, const internal_state& k);
void rk6tovinp(real_8& z, const real_8& h, const tovinp& el, vec6<real_8>& y, const internal_state& k);
// Body step i (1..nst) by the chart's method (2, 4, 6).
template <class T>
void step_tovin(const tovin_g<T>& el, vec6<T>& x, const internal_state& k, int i);
void inter_tovin_slice(const tovin& el, vec6<double>& x, const internal_state& k, int i);
void intep_tovin_slice(const tovinp& el, vec6<real_8>& x, const internal_state& k, int i);
// Face j (1 at z = 0, 2 at z = L): into the map frame and to slopes on the
// way in, back on the way out.
template <class T>
void adjust_tovin(const tovin_g<T>& el, vec6<T>& x, const internal_state& k, int j);
void adjust_tovinr(const tovin& el, vec6<double>& x, const internal_state& k, int j);
void adjust_tovinp(const tovinp& el, vec6<real_8>& x, const internal_state& k, int j);
// Whole element; with a node record only the unchanged vector at 0..nst.
void intertovin(const tovin& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void inteptovin(const tovinp& el, vec6<real_8>& x, const internal_state& k);
// Conversions at z = i L with the object's exact and hc.
void conv_to_xprtovin(const tovin& el, vec6<double>& x, const internal_state& k, int i);
void conv_to_pxrtovin(const tovin& el, vec6<double>& x, const internal_state& k, int i);
void conv_to_xpptovin(const tovinp& el, vec6<real_8>& x, const internal_state& k, int i);
void conv_to_pxptovin(const tovinp& el, vec6<real_8>& x, const internal_state& k, int i);

}  // namespace vok::s_def_kind
