#pragma once
// RF cavities: the acceleration tables of a standing-wave cavity, the
// standing-wave cavity (kind 34) and its maps, one template over the number
// type each. Template bodies: s_def_kind_cav4_impl.hpp.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/s_def_element.hpp"

namespace vok {

// One time point of an acceleration table: harmonic amplitudes f and phases
// ph (1..no). A row counts as allocated when its arrays are.
struct tableau {
  double time = 0;
  double value = 0;
  sim_utils::bounded_array<double> f;
  sim_utils::bounded_array<double> ph;
  double tc = 0;
};

// Time table of one cavity. `n` absent: nothing allocated. previous and next
// only refer to the fibres of the neighbouring tables read.
struct acceleration {
  std::optional<int> n;
  std::optional<int> pos;
  std::optional<int> nst;
  std::optional<double> r;
  sim_utils::bounded_array<double> step1;  // 1..nst
  sim_utils::bounded_array<double> step2;
  std::optional<work> work1;
  std::optional<work> work2;
  fibre* previous = nullptr;
  fibre* next = nullptr;
  sim_utils::bounded_array<tableau> rows;  // 1..n
  std::optional<std::string> file;  // up to 255 characters, no trailing blanks
};

// Standing-wave cavity: the first nine members point into the element; the
// rest is its own (t and phase0 plain in both forms).
template <class T>
struct cav4_g {
  std::optional<bool>* thin = nullptr;
  magnet_chart* p = nullptr;
  T* l = nullptr;
  sim_utils::bounded_array<T>* an = nullptr;  // 1..nmul
  sim_utils::bounded_array<T>* bn = nullptr;
  T* volt = nullptr;
  T* freq = nullptr;
  T* phas = nullptr;
  double* delta_e = nullptr;
  std::optional<double> phase0;
  std::optional<double> t;
  sim_utils::bounded_array<T> f;  // 1..nf
  std::optional<T> a;
  std::optional<T> r;
  sim_utils::bounded_array<T> ph;  // 1..nf
  std::optional<int> nf;
  std::optional<int> n_bessel;
  std::optional<int> cavity_totalpath;
  std::optional<bool> always_on;
  std::unique_ptr<acceleration> acc;
};

// Travelling-wave cavity: the first seven members point into the element;
// psi, dphas, dvds (number type), phase0, always_on and cavity_totalpath
// are its own.
template <class T>
struct cav_trav_g {
  std::optional<bool>* thin = nullptr;
  magnet_chart* p = nullptr;
  T* l = nullptr;
  T* volt = nullptr;
  T* freq = nullptr;
  T* phas = nullptr;
  double* delta_e = nullptr;
  std::optional<double> phase0;
  std::optional<T> psi;
  std::optional<T> dphas;
  std::optional<T> dvds;
  std::optional<bool> always_on;
  std::optional<int> cavity_totalpath;
};

}  // namespace vok

namespace vok::s_def_kind {

// Acceleration tables. A file name over 255 characters stops the run (1945).
void alloc_acceleration(acceleration& acc, int nst, int n, int no, std::string_view file);
// Everything owned released and unset; previous and next forgotten.
void kill_acceleration(acceleration& acc);
void nullify_acceleration(acceleration& acc);
// b becomes a copy of a (a held table released first); a needs a row.
void copy_acceleration(const acceleration& a, acceleration& b);
void alloc_tableau(tableau& t, int no);
void kill_tableau(tableau& t);
void copy_tableau(const tableau& a, tableau& b);

// Standing-wave cavity. Code 0 forgets the own members, -1 releases them
// (the acceleration table too); other codes nothing.
void zero_cav4r(CAV4& el, int code);
void zero_cav4p(CAV4P& el, int code);
// Body kick over h: harmonics with the radial series of n_bessel and the
// RF-modulated multipoles. Switched off: nothing.
template <class T>
void kickcav(const cav4_g<T>& el, const T& h, vec6<T>& x, const internal_state& k);
void kickcavr(const CAV4& el, double h, vec6<double>& x, const internal_state& k);
void kickcavp(const CAV4P& el, const real_8& h, vec6<real_8>& x, const internal_state& k);
// Kick of a cavity of zero length; with a node record only x recorded at 0, 1.
void cavityr(const CAV4& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void cavityp(const CAV4P& el, vec6<real_8>& x, const internal_state& k);
// Edge kick at face j (1 entrance, 2 exit).
void fringecavr(const CAV4& el, vec6<double>& x, const internal_state& k, int j);
void fringecavp(const CAV4P& el, vec6<real_8>& x, const internal_state& k, int j);
// Entrance (j = 1): x5 kept in delta_e, a thin cavity kicked. Exit: the
// reference path of the body's own totalpath taken off x6, delta_e the energy
// gained (constant parts).
void adjustr_time_cav4(const CAV4& el, vec6<double>& x, const internal_state& k, int j);
void adjustp_time_cav4(const CAV4P& el, vec6<real_8>& x, const internal_state& k, int j);
// One drift-kick body step (methods 2, 4, 6) under cavity_totalpath.
void inter_cav4(const CAV4& el, vec6<double>& x, const internal_state& k);
void intep_cav4(const CAV4P& el, vec6<real_8>& x, const internal_state& k);
// Body step i (1..nst): the kesp field model for n_bessel -1, else drift-kick.
void track_slice4r(const CAV4& el, vec6<double>& x, const internal_state& k, int i);
void track_slice4p(const CAV4P& el, vec6<real_8>& x, const internal_state& k, int i);
// Whole cavity; with a node record the body only records x at 0..nst.
void caver(const CAV4& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void cavep(const CAV4P& el, vec6<real_8>& x, const internal_state& k);

// Kesp field model (n_bessel -1): a = (x alpha, y alpha, zeta), ad = (alpha,
// d alpha/d tau, d alpha/d z), b and e when given; nothing written when the
// field is off.
void akesp_transr(const CAV4& el, double z, const vec6<double>& x, const internal_state& k, std::array<double, 3>& a,
                  std::array<double, 3>& ad, std::array<double, 3>* b = nullptr, std::array<double, 3>* e = nullptr);
void akesp_transp(const CAV4P& el, const real_8& z, const vec6<real_8>& x, const internal_state& k,
                  std::array<real_8, 3>& a, std::array<real_8, 3>& ad, std::array<real_8, 3>* b = nullptr,
                  std::array<real_8, 3>* e = nullptr);
// dx/dz; the field-free equations when the field is off.
void feval_cav_kespr(double z, const vec6<double>& x, const internal_state& k, vec6<double>& f, const CAV4& el);
void feval_cav_kespp(const real_8& z, const vec6<real_8>& x, const internal_state& k, vec6<real_8>& f,
                     const CAV4P& el);
// Runge-Kutta steps of order 2, 4, 6 from z over h; z advanced by h.
void rk2kesp_cavr(double& z, double h, const CAV4& el, vec6<double>& y, const internal_state& k);
void rk4kesp_cavr(double& z, double h, const CAV4& el, vec6<double>& y, const internal_state& k);
void rk6kesp_cavr(double& z, double h, const CAV4& el, vec6<double>& y, const internal_state& k);
void rk2kesp_cavp(real_8& z, const real_8& h, const CAV4P& el, vec6<real_8>& y, const internal_state& k);
void rk4kesp_cavp(real_8& z, const real_8& h, const CAV4P& el, vec6<real_8>& y, const internal_state& k);
void rk6kesp_cavp(real_8& z, const real_8& h, const CAV4P& el, vec6<real_8>& y, const internal_state& k);
// Body step i (1..nst), run with totalpath 1 whatever the cavity's.
void inter_cavkesp4(const CAV4& el, vec6<double>& x, const internal_state& k, int i);
void intep_cavkesp4(const CAV4P& el, vec6<real_8>& x, const internal_state& k, int i);

// Travelling-wave cavity. Code 0 forgets the own members; -1 releases them
// when dphas is held; other codes nothing.
void zeror_cav_trav(CAV_TRAV& el, int code);
void zerop_cav_trav(CAV_TRAVP& el, int code);
// Field at (z, x): a = (x AD1, y AD1, longitudinal term), ad = (AD1, its x6
// and z derivatives), b and e when given; nothing written when switched off.
void a_transr(const CAV_TRAV& el, double z, const vec6<double>& x, const internal_state& k, std::array<double, 3>& a,
              std::array<double, 3>& ad, std::array<double, 3>* b = nullptr, std::array<double, 3>* e = nullptr);
void a_transp(const CAV_TRAVP& el, const real_8& z, const vec6<real_8>& x, const internal_state& k,
              std::array<real_8, 3>& a, std::array<real_8, 3>& ad, std::array<real_8, 3>* b = nullptr,
              std::array<real_8, 3>* e = nullptr);
// dx/dz of the ray equations (the drift's when switched off).
void feval_cavr(double z, const vec6<double>& x, const internal_state& k, vec6<double>& f, const CAV_TRAV& el);
void feval_cavp(const real_8& z, const vec6<real_8>& x, const internal_state& k, vec6<real_8>& f,
                const CAV_TRAVP& el);
// Edge kick at the magnet's face i (+1 at z = 0, -1 at z = l).
void fringecavr_trav(const CAV_TRAV& el, int i, vec6<double>& x, const internal_state& k);
void fringecavp_trav(const CAV_TRAVP& el, int i, vec6<real_8>& x, const internal_state& k);
// Edge kick at the beam's entrance (j = 1) or exit face; with impulse_only
// its electric impulse alone, without the potential's step.
void fringe_cav_travr(const CAV_TRAV& el, vec6<double>& x, const internal_state& k, int j,
                      bool impulse_only = false);
void fringe_cav_travp(const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k, int j,
                      bool impulse_only = false);
// Runge-Kutta steps of order 2, 4, 6 from z over h; z advanced by h.
void rk2_cavr(double& z, double h, const CAV_TRAV& el, vec6<double>& x, const internal_state& k);
void rk4_cavr(double& z, double h, const CAV_TRAV& el, vec6<double>& x, const internal_state& k);
void rk6_cavr(double& z, double h, const CAV_TRAV& el, vec6<double>& x, const internal_state& k);
void rk2_cavp(real_8& z, const real_8& h, const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k);
void rk4_cavp(real_8& z, const real_8& h, const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k);
void rk6_cavp(real_8& z, const real_8& h, const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k);
// Start position on the axis of body node i (1..nst).
void get_z_cavr(const CAV_TRAV& el, int i, double& z);
void get_z_cavp(const CAV_TRAVP& el, int i, real_8& z);
// Body node j (1..nst), run with totalpath 1.
void inter_cav_trav(const CAV_TRAV& el, vec6<double>& x, const internal_state& k, int j);
void intep_cav_trav(const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k, int j);
// At the exit node (j != 1): the reference path of the body taken off x6.
void adjust_time_cav_trav_outr(const CAV_TRAV& el, vec6<double>& x, const internal_state& k, int j);
void adjust_time_cav_trav_outp(const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k, int j);
// Whole cavity; with a node record x is recorded at 0..nst and only the
// exit correction applied.
void caver_trav(const CAV_TRAV& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void cavep_trav(const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k);

// Symplecticity search of a kesp-model cavity: the tolerance (0 off, below 0
// with a progress line per map), the orbit of the maps, and a fixed step
// count with its method (nstcav 0: search).
inline double symplectic_check = 1e-10;
inline std::array<double, 6> xcav = {0.001, 0.001, 0.001, 0.001, 0.001, 0.001};
inline int nstcav = 0;
inline int metcav = 0;
// Builds order-1 maps of the fibre's kind-34 kesp-model cavity, refining
// method and step count until the linear part's deviation from symplectic is
// below |symplectic_check| or nmap maps are made; norm the last deviation
// (1e38 when none), (met, nst) the proposal; the cavity's own method and nst
// are kept. `keep_packages` true: the Taylor packages are used as set up.
void check_symplectic_kesp_cavity(fibre& c, double& norm, int& met, int& nst, int nmap,
                                  std::optional<bool> keep_packages = std::nullopt);

}  // namespace vok::s_def_kind
