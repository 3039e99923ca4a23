#pragma once
// Tracking state of vok: the record of physics switches, the named states and
// their algebra, and the set-up of the tracked particle, the module tables and
// the Taylor packages for a state.
//
// `default` is `default_k`. Named states exist as a working copy X, which the
// set-up restores, and a pristine copy X0 used as operand.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vok/base/my_own_1d_tpsa.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"  // n_rf

namespace vok {
struct magnet_chart;
// cavity acceleration chain
struct acceleration;
struct fibre;
}

namespace vok::s_status {

struct internal_state {
  int totalpath = 0;  // 0 or 1; any other value: the operators do not combine
  bool time = false;
  bool radiation = false;
  bool nocavity = false;
  bool fringe = false;
  bool stochastic = false;
  bool envelope = false;
  bool para_in = false;
  bool only_4d = false;
  bool delta = false;
  bool spin = false;
  bool modulation = false;
  bool only_2d = false;
  bool full_way = false;
  friend bool operator==(const internal_state&, const internal_state&) = default;
};

namespace detail {
constexpr internal_state named(int totalpath, bool time, bool radiation, bool nocavity, bool fringe, bool stochastic,
                               bool envelope, bool only_4d, bool delta, bool spin, bool modulation, bool only_2d,
                               bool full_way) {
  internal_state s;
  s.totalpath = totalpath;
  s.time = time;
  s.radiation = radiation;
  s.nocavity = nocavity;
  s.fringe = fringe;
  s.stochastic = stochastic;
  s.envelope = envelope;
  s.only_4d = only_4d;
  s.delta = delta;
  s.spin = spin;
  s.modulation = modulation;
  s.only_2d = only_2d;
  s.full_way = full_way;
  return s;
}
}  // namespace detail

// Pristine copies (never changed).         tp  time   rad    nocav  fringe stoch  env    4d     delta  spin   mod    2d     full
inline const internal_state default0 =    detail::named(0, false, false, false, false, false, false, false, false, false, false, false, false);
inline const internal_state totalpath0 =  detail::named(1, false, false, false, false, false, false, false, false, false, false, false, false);
inline const internal_state time0 =       detail::named(0, true, false, false, false, false, false, false, false, false, false, false, false);
inline const internal_state radiation0 =  detail::named(0, false, true, false, false, false, false, false, false, false, false, false, true);
inline const internal_state nocavity0 =   detail::named(0, false, false, true, false, false, false, false, false, false, false, false, true);
inline const internal_state fringe0 =     detail::named(0, false, false, false, true, false, false, false, false, false, false, false, true);
inline const internal_state stochastic0 = detail::named(0, false, false, false, false, true, false, false, false, false, false, false, false);
inline const internal_state envelope0 =   detail::named(0, false, false, false, false, false, true, false, false, false, false, false, false);
inline const internal_state only_4d0 =    detail::named(0, false, false, true, false, false, false, true, false, false, false, false, true);
inline const internal_state delta0 =      detail::named(0, false, false, true, false, false, false, true, true, false, false, false, true);
inline const internal_state spin0 =       detail::named(0, false, false, false, false, false, false, false, false, true, false, false, false);
inline const internal_state modulation0 = detail::named(0, false, false, false, false, false, false, false, false, false, true, false, false);
inline const internal_state only_2d0 =    detail::named(0, false, false, true, false, false, false, false, false, false, false, true, true);

// Working copies; default_k is also the library's current default state.
inline internal_state default_k = default0;
inline internal_state totalpath = totalpath0;
inline internal_state time = time0;
inline internal_state radiation = radiation0;
inline internal_state nocavity = nocavity0;
inline internal_state fringe = fringe0;
inline internal_state stochastic = stochastic0;
inline internal_state envelope = envelope0;
inline internal_state only_4d = only_4d0;
inline internal_state delta = delta0;
inline internal_state spin = spin0;
inline internal_state modulation = modulation0;
inline internal_state only_2d = only_2d0;

// s1 + s2 joins the switches; s1 - s2 removes s2's and keeps the dependent
// switches consistent. Both derive totalpath and full_way, and return a copy
// of s1 when either totalpath is outside 0..1.
internal_state add(const internal_state& s1, const internal_state& s2);
internal_state sub(const internal_state& s1, const internal_state& s2);
inline internal_state operator+(const internal_state& s1, const internal_state& s2) { return add(s1, s2); }
inline internal_state operator-(const internal_state& s1, const internal_state& s2) { return sub(s1, s2); }
void equalt(internal_state& target, const internal_state& source);
// The pristine state of a field code 0..13 (8 and codes outside: default0
// with totalpath -1).
void equali(internal_state& target, int code);
internal_state para_rema(const internal_state& s);
bool minu(bool a, bool b);
std::string_view conv(bool l);  // "TRUE " or "FALSE"
void update_states();
void clear_states();
// State summary of s and of the module switches on a unit.
void print_s(const internal_state& s, int unit);

// Tilt angles of the element constructors: angle[n] (n = 1..22) turns a
// normal multipole of order n into a skew one; angle[0] is an explicit angle.
struct tilt_angles {
  std::array<double, 23> angle{};
  bool natural = false;
};
void equaltilt(tilt_angles& target, const tilt_angles& source);

// Radiation damping and fluctuation constants, set with the reference energy;
// radfac scales the damping (tapering).
inline double crad = 0;
inline double cfluc = 0;
inline double radfac = 1.0;
// Table of the odd-order coefficients of 2 asinh(t / sqrt 2): val_del.a[k]
// is that of t^(2k+1), k = 0..15, the rest 0; filled by dd_p.
inline my_own_1d_tpsa::my_1d_taylor val_del;

// Into (end 1) or out of (any other end) a magnet tilted by angle about the
// beam axis: (x, px) and (y, py) turned alike; nothing at all for angle 0.
// One template over the number type (double, real_8).
template <class T>
void dtilt(double angle, int end, std::span<T, 6> x);
void dtiltr_external(double angle, int end, std::span<double, 6> x);
void dtiltp_external(double angle, int end, std::span<polymorphic_taylor::real_8, 6> x);
// Through the logarithm of the one-variable series (order set to 31 on the
// way); cancellation there costs the entries above k = 4 digits.
void dd_p();

// Radiation factors of a magnet: radfac crad p0c^3 and cfluc p0c^5.
double cradf(const magnet_chart& p);
double cflucf(const magnet_chart& p);
// b2 = |e x b|^2, e the unit direction of the particle (x2, x4 and the guarded
// longitudinal root, over 1 + delta, signed by the chart's dir).
template <class T>
void b2perp(const magnet_chart& p, std::span<const T, 3> b, std::span<const T, 6> x, const T& delta, T& b2);
void b2perpr(const magnet_chart& p, std::span<const double, 3> b, std::span<const double, 6> x, double delta,
             double& b2);
void b2perpp(const magnet_chart& p, std::span<const polymorphic_taylor::real_8, 3> b,
             std::span<const polymorphic_taylor::real_8, 6> x, const polymorphic_taylor::real_8& delta,
             polymorphic_taylor::real_8& b2);

// Particle and integrator defaults.
inline double muon = 1.0;  // mass over the electron mass
inline double initial_charge = 1.0;
inline bool electron = false;
inline int nstd = 0;
inline int metd = 0;
inline int madkind2 = 32;
inline int madkind3n = 33;
inline int madkind3s = 33;
inline int* madthick = nullptr;
inline int* madthin_normal = nullptr;
inline int* madthin_skew = nullptr;
inline std::array<double, 23> madfac{};  // slots 1..22: madfac[i] = (i-1)!
// Integrator name per magnet kind -100..100, at [kind + mytype_offset].
constexpr int mytype_offset = 100;
inline std::array<std::string, 201> mytype{};
inline std::array<std::string, 7> ind_stoc{};  // slots 1..6
inline tilt_angles tilt;
inline bool firsttime_coef = true;
inline bool read_sector_info = true;
inline bool brathune = false;
inline bool automatic_complex = true;
inline bool exact_model = false;
inline bool madlength = false;
inline bool ramp = false;
inline bool accelerate = false;
// Chain of the cavity acceleration tables read: the last and first records
// and their fibres; they only refer.
inline acceleration* acc = nullptr;
inline acceleration* accfirst = nullptr;
inline fibre* paccfirst = nullptr;
inline fibre* paccthen = nullptr;

// Particle of mass ratio x electron mass: the moment of a known species
// (proton, electron, muon within 1 %) wins over a; an unknown one without a
// gets 0 and a warning. Charge 1 when absent.
void make_states_m(double ratio, std::optional<double> a = std::nullopt, std::optional<double> charge = std::nullopt);
void make_states_0(bool electron_in);

// Restart the Taylor packages for a state (clocks: modulation clocks, 1 when
// absent and the state modulates). init_all always starts the complex layer.
void s_init(const internal_state& state, int no, int np, int* nd2_out = nullptr, int* npara_out = nullptr,
            std::optional<int> clocks = std::nullopt);
void init_all(const internal_state& state, int no, int np, int* nd2_out = nullptr, int* npara_out = nullptr,
              std::optional<int> clocks = std::nullopt);
void init_default(const std::optional<internal_state>& state = std::nullopt, int no = 1, int np = 0);
// The largest order s_init and init_all take for the state with np
// parameters: both DA engines refuse a larger one.
int largest_taylor_order(const internal_state& state, int np = 0);

// Curved-multipole coefficient sets from the stored tables (defined with the
// coefficient sets).
void set_s_b();
void set_s_e();
void set_s_b_brathune();
void set_s_e_brathune();
// Recomputes both coefficient sets for the current sector sizes and writes
// them as text (make_coef, get_bend_*, print_curv*).
void recompute_curved_coefficients();
// Counts the recomputations; each restarts the Taylor engines at (nmax, two
// variables), so packages set up before one are gone.
inline int curved_sets_recomputed = 0;

}  // namespace vok::s_status

// Globals and routines of modules that do not exist yet; they move to their
// module's header when it is built.
namespace vok::s_extend_poly {
inline bool always_knobs = false;
// Energy and anomalous-moment scale knobs of the spin precession.
inline polymorphic_taylor::real_8 e_muon_scale;
inline polymorphic_taylor::real_8 a_spin_scale;
// The scale knobs made (released first when remake) and set to 1.
void make_scale_knobs(bool remake);
}  // namespace vok::s_extend_poly



