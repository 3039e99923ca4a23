#pragma once
// Maps of the simple magnet kinds, one template over the number type each
// (the real form on double, the polymorphic form on real_8); the named
// r/p routines are thin wrappers. Template bodies: s_def_kind_impl.hpp.

#include <array>
#include <optional>
#include <vector>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/integrators/s_def_kind_fwd.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_euclidean.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_def_kind {

using s_euclidean::vec6;
using polymorphic_taylor::real_8;
using s_status::internal_state;

// Straight field-free step of length l; ld is the reference path taken off
// x6 by the exact forms unless the state asks for the total path. A particle
// at 1 + delta = 0 in the expanded path form is lost, the vector kept.
template <class T>
void drift(const T& l, double ld, double beta0, const internal_state& k, bool exact, bool time, vec6<T>& x);

void driftr(double l, double ld, double beta0, const internal_state& k, bool exact, bool time, vec6<double>& x);
void driftp(const real_8& l, double ld, double beta0, const internal_state& k, bool exact, bool time,
            vec6<real_8>& x);
// Zeroes x once the stability flag is down, after trying the exact root.
void check_root_drift(const magnet_chart& p, vec6<double>& x, const internal_state& k);

// The " THE METHOD ... IS NOT SUPPORTED" line of a step with an unknown code.
void method_not_supported(int method);

}  // namespace vok::s_def_kind

namespace vok {

// Drift kind: pointers into its element, nothing owned.
template <class T>
struct drift1_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
};

// Monitor kinds 41-44: pointers into the element; the readings are its own.
template <class T>
struct mon_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  std::optional<double> x;
  std::optional<double> y;
};
// Collimators 48 (rectangular) and 49 (elliptical): nothing owned.
template <class T>
struct rcol_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
};
template <class T>
struct ecol_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
};

// Drift-kick-drift kind: pointers into its element; f (drift sub-steps per
// half drift of method 1) is its own field.
template <class T>
struct dkd2_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  sim_utils::bounded_array<T>* an = nullptr;  // 1..nmul
  sim_utils::bounded_array<T>* bn = nullptr;
  sim_utils::bounded_array<T>* fint = nullptr;  // 1..2
  sim_utils::bounded_array<T>* hgap = nullptr;
  T* h1 = nullptr;
  T* h2 = nullptr;
  T* va = nullptr;
  T* vs = nullptr;
  std::optional<int> f;
};

}  // namespace vok

// Matrix-kick kinds (36, 37), single multipoles (38, 39), exact straight (46, 50).
namespace vok {

// Step arrays written as the formulas index them: lx(i) is v[i-1], matx(i, j)
// is v[i-1][j-1].
template <class T, int N>
struct vec1 {
  std::array<T, N> v{};
  T& operator()(int i) { return v[static_cast<std::size_t>(i - 1)]; }
  const T& operator()(int i) const { return v[static_cast<std::size_t>(i - 1)]; }
};
template <class T>
struct mat23 {
  std::array<std::array<T, 3>, 2> v{};
  T& operator()(int i, int j) { return v[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)]; }
  const T& operator()(int i, int j) const {
    return v[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
  }
};

// Kind 36: step arrays of the last step (real) or of the step under way
// (real_8, prepared and released by the step); the rest points into the element.
template <class T>
struct ktk_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  sim_utils::bounded_array<T>* an = nullptr;  // 1..nmul
  sim_utils::bounded_array<T>* bn = nullptr;
  std::optional<mat23<T>> matx;
  std::optional<mat23<T>> maty;
  std::optional<vec1<T, 6>> lx;  // 1, x, px, x^2, x px, px^2
  std::optional<vec1<T, 3>> ly;  // y^2, y py, py^2
  sim_utils::bounded_array<T>* fint = nullptr;  // 1..2
  sim_utils::bounded_array<T>* hgap = nullptr;
  T* h1 = nullptr;
  T* h2 = nullptr;
  T* va = nullptr;
  T* vs = nullptr;
};

// Kind 37: matrices of one matrix step for dir charge > 0 and <= 0, made once
// per magnet; kick_spacing is the f of the grouped methods.
template <class T>
struct tktf_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  sim_utils::bounded_array<T>* an = nullptr;
  sim_utils::bounded_array<T>* bn = nullptr;
  std::optional<mat23<T>> matx;
  std::optional<mat23<T>> maty;
  std::optional<vec1<T, 3>> lx;
  std::optional<mat23<T>> rmatx;
  std::optional<mat23<T>> rmaty;
  std::optional<vec1<T, 3>> rlx;
  sim_utils::bounded_array<T>* fint = nullptr;
  sim_utils::bounded_array<T>* hgap = nullptr;
  T* h1 = nullptr;
  T* h2 = nullptr;
  T* va = nullptr;
  T* vs = nullptr;
  std::optional<int> kick_spacing;
};

// Kinds 38 (normal) and 39 (skew): one coefficient of order nmul.
template <class T>
struct nsmi_g {
  magnet_chart* p = nullptr;
  sim_utils::bounded_array<T>* bn = nullptr;
};
template <class T>
struct ssmi_g {
  magnet_chart* p = nullptr;
  sim_utils::bounded_array<T>* an = nullptr;
};

// Kinds 46 and 50: exact straight body; driftkick chooses straight drifts
// (true) or exact dipole maps, likemad the face model.
template <class T>
struct strex_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  sim_utils::bounded_array<T>* an = nullptr;
  sim_utils::bounded_array<T>* bn = nullptr;
  std::optional<bool> driftkick;
  std::optional<bool> likemad;
  sim_utils::bounded_array<T>* fint = nullptr;
  sim_utils::bounded_array<T>* hgap = nullptr;
  T* h1 = nullptr;
  T* h2 = nullptr;
  T* va = nullptr;
  T* vs = nullptr;
  std::optional<int> kick_spacing;
};

}  // namespace vok

namespace vok::s_def_kind {

// Most terms of the step-matrix series; closed-form matrices of kind 37.
inline int nmaxi = 10000;
inline bool speed = true;

// Switches of the bend faces, the matrix-kick kinds and the field-map tables.
inline bool dronquel = false;
inline std::array<double, 3> wedge_coeff = {0.0, 1.0, 1.0};  // slots 1..2
inline bool mad8_wedge = true;
inline bool old_implementation_of_sixtrack = true;
inline double phase0 = -3.141592653589793;
inline int m_tovin = 1;
inline int n_tovin = 2;

// Fourth-order composition weights of the drift-kick steps.
inline constexpr double fd1 = 0.6756035959798289;
inline constexpr double fd2 = -0.17560359597982886;
inline constexpr double fk1 = 1.3512071919596578;
inline constexpr double fk2 = -1.7024143839193155;

// Kind 36. Code 0 forgets the step arrays, -1 releases them.
void zeror_ktk(KTK& el, int code);
void zerop_ktk(KTKP& el, int code);
// Entries of the polymorphic step arrays made ready (real 0) and released.
void allocktk(KTKP& el);
void killktk(KTKP& el);
// Step arrays of the particle x for the chart's method.
void getmatr(KTK& el, const vec6<double>& x, const internal_state& k);
void getmatd(KTKP& el, const vec6<real_8>& x, const internal_state& k);
// Rows 1..2 of exp(H); W = sum H^k V / (k+1)!. A series that does not settle
// in nmaxi terms, or whose measure is not finite, prints the EXPSOLR line.
void expr(const std::array<std::array<double, 3>, 3>& h, mat23<double>& ht);
void expd(const std::array<std::array<real_8, 3>, 3>& h, mat23<real_8>& ht);
void exp6r(const std::array<std::array<double, 6>, 6>& h, const std::array<double, 6>& v, std::array<double, 6>& w);
void exp6d(const std::array<std::array<real_8, 6>, 6>& h, const std::array<real_8, 6>& v, std::array<real_8, 6>& w);
void pushktkr(const KTK& el, vec6<double>& x);
void pushktkd(const KTKP& el, vec6<real_8>& x);
void kickktkr(const KTK& el, double yl, vec6<double>& x, const internal_state& k);
void kickktkp(const KTKP& el, const real_8& yl, vec6<real_8>& x, const internal_state& k);
void kickpath6r(const KTK& el, double yl, vec6<double>& x, const internal_state& k);
void kickpath6p(const KTKP& el, const real_8& yl, vec6<real_8>& x, const internal_state& k);
// One step of methods 2, 4, 6 with the arrays made for x at its start.
void inter_ktk(KTK& el, vec6<double>& x, const internal_state& k);
void intep_ktk(KTKP& el, vec6<real_8>& x, const internal_state& k);
// The nst steps without faces; with a node record, the recording pass.
void intktkr(KTK& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void intktkd(KTKP& el, vec6<real_8>& x, const internal_state& k);
// Entrance face, nst steps, exit face; with a node record only the recording pass.
void sympintktkr(KTK& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void sympintktkd(KTKP& el, vec6<real_8>& x, const internal_state& k);

// Kind 37. Code 0 forgets kick_spacing and the arrays, -1 releases them.
void zeror_tkt7(TKTF& t, int code);
void zerop_tkt7(TKTFP& t, int code);
void alloctkt7(TKTFP& t);
void killtkt7(TKTFP& t);
// Both sets of matrices from l, bn(1), bn(2), b0, method and nst.
void getmat7r(TKTF& t);
void getmat7d(TKTFP& t);
// m = rows 1..2, columns 1..3 of exp(H); v = row 4, columns 1..3.
void expr7(const std::array<std::array<double, 4>, 4>& h, mat23<double>& m, vec1<double, 3>& v);
void expd7(const std::array<std::array<real_8, 4>, 4>& h, mat23<real_8>& m, vec1<real_8, 3>& v);
void pushtkt7r(const TKTF& t, vec6<double>& x, const internal_state& k);
void pushtkt7d(const TKTFP& t, vec6<real_8>& x, const internal_state& k);
// The drift of the chart's model less the matrices' linear drift.
void kickpathr(const TKTF& t, double w, vec6<double>& x, const internal_state& k);
void kickpathd(const TKTFP& t, const real_8& w, vec6<real_8>& x, const internal_state& k);
void kicktkt7r(const TKTF& t, double w, vec6<double>& x, const internal_state& k);
void kicktkt7p(const TKTFP& t, const real_8& w, vec6<real_8>& x, const internal_state& k);
// Step i (1..nst) of methods 1-6. Grouped methods whose group count is 0
// only drift; kick_spacing < 1 is refused with the unsupported-method line.
void inter_tktf(const TKTF& t, vec6<double>& x, const internal_state& k, int i);
void intep_tktf(const TKTFP& t, vec6<real_8>& x, const internal_state& k, int i);
void inttkt7r(const TKTF& t, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
// While knob mode is on and bn(2) or l is a knob: the matrices are made with
// the knobs for the lifetime of the guard, and on every way out plain ones
// are made again (the knobs read as plain values) and the knobs given back.
class knob_matrices {
public:
  explicit knob_matrices(TKTFP& t);
  ~knob_matrices();
  knob_matrices(const knob_matrices&) = delete;
  knob_matrices& operator=(const knob_matrices&) = delete;

private:
  TKTFP& t_;
  bool b2_knob_ = false;
  bool l_knob_ = false;
};
void inttkt7d(TKTFP& t, vec6<real_8>& x, const internal_state& k);
// Entrance face, nst steps, exit face (the faces outside the knob guard);
// with a node record only the recording pass.
void sympinttkt7r(const TKTF& t, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void sympinttkt7d(TKTFP& t, vec6<real_8>& x, const internal_state& k);

// Kinds 38 and 39: the whole kick, node 0 and 1 recorded around its first half.
void push_nsmi_r(const NSMI& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void push_ssmi_r(const SSMI& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void push_nsmi_d(const NSMIP& el, vec6<real_8>& x, const internal_state& k);
void push_ssmi_d(const SSMIP& el, vec6<real_8>& x, const internal_state& k);

// Kinds 46 and 50. Code 0 forgets driftkick, likemad, kick_spacing; -1 releases.
void zeror_strex(STREX& el, int code);
void zerop_strex(STREXP& el, int code);
void kickexr(const STREX& el, double yl, vec6<double>& x);
void kickexp(const STREXP& el, const real_8& yl, vec6<real_8>& x, const internal_state& k);
// Exact map through the body dipole dc bn(1); without it the exact drift.
void sparr(const STREX& el, double h, double ld, vec6<double>& x, const internal_state& k);
void sparp(const STREXP& el, const real_8& h, double ld, vec6<real_8>& x, const internal_state& k);
// Step i (1..nst) of methods 1 (drift-kick only), 2, 4, 6.
void inter_strex(const STREX& el, vec6<double>& x, const internal_state& k, int i);
void intep_strex(const STREXP& el, vec6<real_8>& x, const internal_state& k, int i);
void inteexr(const STREX& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void inteexp(const STREXP& el, vec6<real_8>& x, const internal_state& k);
// Face met first (j = 1) or second (j = 2), likemad or parallel-face model.
void fringe_strexr(const STREX& el, vec6<double>& x, const internal_state& k, int j);
void fringe_strexp(const STREXP& el, vec6<real_8>& x, const internal_state& k, int j);
// Both faces around the nst steps; with a node record only the recording pass.
void sympintexr(const STREX& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void sympintexp(const STREXP& el, vec6<real_8>& x, const internal_state& k);

}  // namespace vok::s_def_kind

namespace vok::s_def_kind {

// One multipole kick of length yl (straight, or the expanded sector bend of
// curvature b0 when the chart is not exact).
template <class T>
void kick(const dkd2_g<T>& el, const T& yl, vec6<T>& x, const internal_state& k);
void kickr(const DKD2& el, double yl, vec6<double>& x, const internal_state& k);
void kickp(const DKD2P& el, const real_8& yl, vec6<real_8>& x, const internal_state& k);

// One integration step i (1..nst) of the chart's method. Method 1 steps that
// would kick with (nst div f) div 2 = 0 only drift; f < 1 is refused with the
// unsupported-method line.
template <class T>
void step_dkd2(const dkd2_g<T>& el, vec6<T>& x, const internal_state& k, int i);
void inter_dkd2(const DKD2& el, vec6<double>& x, const internal_state& k, int i);
void intep_dkd2(const DKD2P& el, vec6<real_8>& x, const internal_state& k, int i);
// The nst steps without the fringes; with a node record, the recording pass.
void inter(const DKD2& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
// The recording pass: the unchanged vector at slots 0..nst.
void record_body(mid_orbit& mid, const vec6<double>& x, int nst);
void intep(const DKD2P& el, vec6<real_8>& x, const internal_state& k);

// One drift step of a drift element (methods 2, 4, 6 alike); the whole
// element is nst of them. With a node record the real element only records
// the unchanged vector at slots 0..nst and takes no step.
template <class T>
void step_drift1(const drift1_g<T>& el, vec6<T>& x, const internal_state& k);
void inter_drift1(const DRIFT1& el, vec6<double>& x, const internal_state& k);
void intep_drift1(const DRIFT1P& el, vec6<real_8>& x, const internal_state& k);
void drift_inter(const DRIFT1& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void drift_intep(const DRIFT1P& el, vec6<real_8>& x, const internal_state& k);

// Monitors: step i of two half drifts, the reading (constant parts) taken
// at the centre of the element; real forms record slot i with a node record.
template <class T>
void monti(mon_g<T>& el, vec6<T>& x, const internal_state& k, int i, mid_orbit* mid = nullptr);
void montir(MON& el, vec6<double>& x, const internal_state& k, int i, mid_orbit* mid = nullptr);
void montip(MONP& el, vec6<real_8>& x, const internal_state& k, int i);
void montr(MON& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void montp(MONP& el, vec6<real_8>& x, const internal_state& k);
// Code 0 forgets the readings, -1 releases them.
void zeror_mon(MON& el, int code);
void zerop_mon(MONP& el, int code);

// Collimators: step i tests the chart's aperture between its half drifts with
// the aperture test forced on. The rectangular one records slot i after each
// step, the elliptical one slot 1 at its centre only.
template <class T>
void rcollimatori(const rcol_g<T>& el, vec6<T>& x, const internal_state& k, int i, mid_orbit* mid = nullptr);
template <class T>
void ecollimatori(const ecol_g<T>& el, vec6<T>& x, const internal_state& k, int i, mid_orbit* mid = nullptr);
void rcollimatorir(const RCOL& el, vec6<double>& x, const internal_state& k, int i, mid_orbit* mid = nullptr);
void ecollimatorir(const ECOL& el, vec6<double>& x, const internal_state& k, int i, mid_orbit* mid = nullptr);
void rcollimatorip(const RCOLP& el, vec6<real_8>& x, const internal_state& k, int i);
void ecollimatorip(const ECOLP& el, vec6<real_8>& x, const internal_state& k, int i);
void rcollimatorr(const RCOL& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void ecollimatorr(const ECOL& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void rcollimatorp(const RCOLP& el, vec6<real_8>& x, const internal_state& k);
void ecollimatorp(const ECOLP& el, vec6<real_8>& x, const internal_state& k);
void zeror_rcol(RCOL& el, int code);
void zerop_rcol(RCOLP& el, int code);
void zeror_ecol(ECOL& el, int code);
void zerop_ecol(ECOLP& el, int code);

// Code 0 forgets f, -1 releases it; other codes do nothing.
void zeror_dkd2(DKD2& el, int code);
void zerop_dkd2(DKD2P& el, int code);

}  // namespace vok::s_def_kind

// Exact sector bend (kind 40): records and maps; bodies in s_def_kind_morlan_impl.hpp.
namespace vok {

// Pointers into the element; owned: the six coefficient arrays over the
// monomials of the curved sets (1..n_monomials), the electric multipoles ae,
// be (1..sector_nmul_max) and the two scheme switches. Plain in both forms:
// p, driftkick, kick_spacing, electric.
template <class T>
struct morlan_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  sim_utils::bounded_array<T>* an = nullptr;  // 1..nmul
  sim_utils::bounded_array<T>* bn = nullptr;
  sim_utils::bounded_array<T> bx_coef;
  sim_utils::bounded_array<T> by_coef;
  std::optional<bool> driftkick;
  sim_utils::bounded_array<T>* fint = nullptr;  // 1..2
  sim_utils::bounded_array<T>* hgap = nullptr;
  T* h1 = nullptr;
  T* h2 = nullptr;
  std::optional<int> kick_spacing;
  T* va = nullptr;
  T* vs = nullptr;
  sim_utils::bounded_array<T> ae;
  sim_utils::bounded_array<T> be;
  sim_utils::bounded_array<T> ex_coef;
  sim_utils::bounded_array<T> ey_coef;
  sim_utils::bounded_array<T> epot_coef;
  sim_utils::bounded_array<T> bpot_coef;
  bool* electric = nullptr;
};

}  // namespace vok

namespace vok::s_def_kind {

// Index (1-based) of x^a y^b among the monomials of total degree <= n,
// ordered by falling power of x, then of y: with g = n - a, g(g+1)/2 + 1 + (g - b).
constexpr int monomial_index(int n, int a, int b) {
  const int g = n - a;
  return g * (g + 1) / 2 + 1 + (g - b);
}
// The degree n of a full monomial list of m entries, (n+1)(n+2)/2 <= m.
constexpr int monomial_degree(int m) {
  int n = -1;
  while ((n + 2) * (n + 3) / 2 <= m) ++n;
  return n;
}

// Code 0 forgets the owned fields, -1 releases those present (the electric
// group with ex_coef); other codes nothing. The p form releases series first.
void zeror_morlan(MORLAN& el, int code);
void zerop_morlan(MORLANP& el, int code);
// The eight owned arrays as plain zeros / released, storage kept.
void allocmorlan(MORLANP& el);
void killmorlan(MORLANP& el);

// Coefficient arrays from an, bn, ae, be and the curved sets; an entry past
// the end of a multipole list counts 0. getanbn: magnetic arrays only, the
// full curved expansion whatever `exact`.
template <class T>
void curved_coefficients(morlan_g<T>& t, bool electric, bool full);
void getaeber(MORLAN& t);
void getaebep(MORLANP& t);
void getanbnr(MORLAN& t);
void getanbnp(MORLANP& t);

// Exact body maps of step h (path weight ld): through the body dipole
// (ssec), field-free in the curved frame (sprot), and through a uniform field
// on a straight reference (spar, the b0 = 0 limit of ssec). ssec with no
// dipole is sprot, with b0 = 0 spar; spar with no field is the drift. Real
// forms zero x once the stability flag is down.
template <class T>
void ssec(const morlan_g<T>& el, const T& h, double ld, vec6<T>& x, const internal_state& k);
template <class T>
void sprot(const morlan_g<T>& el, const T& h, double ld, vec6<T>& x, const internal_state& k);
template <class T>
void spar(const morlan_g<T>& el, const T& h, double ld, vec6<T>& x, const internal_state& k);
void ssecr(const MORLAN& el, double h, double ld, vec6<double>& x, const internal_state& k);
void ssecp(const MORLANP& el, const real_8& h, double ld, vec6<real_8>& x, const internal_state& k);
void sprotr(const MORLAN& el, double h, double ld, vec6<double>& x, const internal_state& k);
void sprotp(const MORLANP& el, const real_8& h, double ld, vec6<real_8>& x, const internal_state& k);
void sparr(const MORLAN& el, double h, double ld, vec6<double>& x, const internal_state& k);
void sparp(const MORLANP& el, const real_8& h, double ld, vec6<real_8>& x, const internal_state& k);
void ssech1r(const MORLAN& el, double h, double ld, vec6<double>& x, const internal_state& k);
void ssech1p(const MORLANP& el, const real_8& h, double ld, vec6<real_8>& x, const internal_state& k);

// Fields at (x(1), x(3)) of the coefficient arrays, evaluated at their own
// degree: E and phi scaled by volt_c / p0c, VM unscaled; B plain or, with
// kick, the kick form (the px and py terms before dir * charge).
template <class T>
void getelectric(const morlan_g<T>& el, std::array<T, 3>& E, T& phi, std::array<T, 3>& B, T& VM, const vec6<T>& x,
                 bool kick = false);
void getelectricr(const MORLAN& el, std::array<double, 3>& E, double& phi, std::array<double, 3>& B, double& VM,
                  const vec6<double>& x, std::optional<bool> kick = std::nullopt);
void getelectricp(const MORLANP& el, std::array<real_8, 3>& E, real_8& phi, std::array<real_8, 3>& B, real_8& VM,
                  const vec6<real_8>& x, std::optional<bool> kick = std::nullopt);
// The magnetic part of getelectric alone (B plain), for the spin, which reads
// no electric field in a magnetic bend.
template <class T>
void getmagnetic(const morlan_g<T>& el, std::array<T, 3>& B, const vec6<T>& x);
void getmagneticr(const MORLAN& el, std::array<double, 3>& B, const vec6<double>& x);
void getmagneticp(const MORLANP& el, std::array<real_8, 3>& B, const vec6<real_8>& x);
// Derivatives in s of the six coordinates in the curved frame; sets global_e.
template <class T>
void feval_morlan(const vec6<T>& x, const internal_state& k, vec6<T>& f, const morlan_g<T>& el);
void feval_morlanr(const vec6<double>& x, const internal_state& k, vec6<double>& f, const MORLAN& el);
void feval_morlanp(const vec6<real_8>& x, const internal_state& k, vec6<real_8>& f, const MORLANP& el);
void rk2_morlanr(double h, const MORLAN& el, vec6<double>& y, const internal_state& k);
void rk4_morlanr(double h, const MORLAN& el, vec6<double>& y, const internal_state& k);
void rk6_morlanr(double h, const MORLAN& el, vec6<double>& y, const internal_state& k);
void rk2_morlanp(const real_8& h, const MORLANP& el, vec6<real_8>& y, const internal_state& k);
void rk4_morlanp(const real_8& h, const MORLANP& el, vec6<real_8>& y, const internal_state& k);
void rk6_morlanp(const real_8& h, const MORLANP& el, vec6<real_8>& y, const internal_state& k);

// Thin kick of length h by the curved magnetic field; with driftkick false
// the body dipole is left to ssec; b, when given, is the field getmagnetic
// read at x.
template <class T>
void skick(const morlan_g<T>& el, const T& h, vec6<T>& x, const std::array<T, 3>* b = nullptr);
void skickr(const MORLAN& el, double h, vec6<double>& x);
void skickp(const MORLANP& el, const real_8& h, vec6<real_8>& x);

// One body step i (1..nst) of the chart's method (Runge-Kutta for an
// electric bend). Method 1 steps that would kick with (nst div
// kick_spacing) div 2 = 0 only drift; kick_spacing < 1 is refused with the
// unsupported-method line.
template <class T>
void step_morlan(const morlan_g<T>& el, vec6<T>& x, const internal_state& k, int i);
void inter_morlan(const MORLAN& el, vec6<double>& x, const internal_state& k, int i);
void intep_morlan(const MORLANP& el, vec6<real_8>& x, const internal_state& k, int i);

}  // namespace vok::s_def_kind

// Exact sector bend, continued: faces, knob form, whole element.
namespace vok::s_def_kind {

// The face crossed at position j (1 entering, else leaving), its data side
// chosen by dir: turn to the pole face, face curvature, dipole fringe, the
// fringes and wedge kicks asked for, and the wedge of the body field back.
template <class T>
void fringe_morlan(const morlan_g<T>& el, vec6<T>& x, const internal_state& k, int j);
void fringe_morlanr(const MORLAN& el, vec6<double>& x, const internal_state& k, int j);
void fringe_morlanp(const MORLANP& el, vec6<real_8>& x, const internal_state& k, int j);

// Knob form of the coefficient arrays around polymorphic body tracking: a
// parameter counts when it is a series or knob (an, bn, and for an electric
// bend ae, be) or a knob (l). The make routines act only while knobs are on
// or k asks for parameters, and then leave `found` as it was when they do not
// act; the saved kinds (0 for a plain parameter) restore the parameters.
void checkpotknob(const MORLANP& t, bool& found);
void makepotknob(MORLANP& t, bool& found, std::vector<short>& saved_an, std::vector<short>& saved_bn,
                 const internal_state* k = nullptr);
void makepotknob_elec(MORLANP& t, bool& found, std::vector<short>& saved_an, std::vector<short>& saved_bn,
                      std::vector<short>& saved_ae, std::vector<short>& saved_be, const internal_state* k = nullptr);
void unmakepotknob(MORLANP& t, bool found, std::vector<short>& saved_an, std::vector<short>& saved_bn,
                   const internal_state* k = nullptr);
void unmakepotknob_elec(MORLANP& t, bool found, std::vector<short>& saved_an, std::vector<short>& saved_bn,
                        std::vector<short>& saved_ae, std::vector<short>& saved_be,
                        const internal_state* k = nullptr);
// The knob form on for its lifetime (the electric pair for an electric bend),
// taken off on every path out.
class potknob_bracket {
 public:
  explicit potknob_bracket(MORLANP& t, const internal_state* k = nullptr);
  ~potknob_bracket();
  potknob_bracket(const potknob_bracket&) = delete;
  potknob_bracket& operator=(const potknob_bracket&) = delete;

 private:
  MORLANP& t_;
  const internal_state* k_;
  bool elec_;
  bool found_ = false;
  std::vector<short> an_, bn_, ae_, be_;
};

// The nst body steps without faces (polymorphic: inside the knob form); with
// a node record the real form only records the unchanged vector at 0..nst.
void sinter(const MORLAN& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void sintep(MORLANP& el, vec6<real_8>& x, const internal_state& k);
// The whole element: entrance face, body, exit face.
void ssympintr(const MORLAN& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void ssympintp(MORLANP& el, vec6<real_8>& x, const internal_state& k);

}  // namespace vok::s_def_kind

// Solenoid kind (35) and electric septum (45).
namespace vok {

// Solenoid: pointers into its element; the multipole centre shift and the
// pitch angles (stored, never applied) are its own.
template <class T>
struct sol5_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  T* b_sol = nullptr;
  sim_utils::bounded_array<T>* an = nullptr;  // 1..nmul
  sim_utils::bounded_array<T>* bn = nullptr;
  sim_utils::bounded_array<T>* fint = nullptr;  // 1..2
  sim_utils::bounded_array<T>* hgap = nullptr;
  T* h1 = nullptr;
  T* h2 = nullptr;
  T* va = nullptr;
  T* vs = nullptr;
  std::optional<T> dx;
  std::optional<T> dy;
  std::optional<T> pitch_x;
  std::optional<T> pitch_y;
};

// Electric septum: pointers into its element, nothing owned.
template <class T>
struct eseptum_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  T* volt = nullptr;
  T* phas = nullptr;  // radians
};

}  // namespace vok

namespace vok::s_def_kind {

// Solenoid map over h: the exact flow of the pure solenoid (focusing in the
// frame turning at the Larmor angle, then the turn), exact or expanded
// longitudinal momentum. The expanded path form at 1 + delta = 0 is a loss,
// the vector kept.
template <class T>
void kick_sol(const sol5_g<T>& el, const T& h, vec6<T>& x, const internal_state& k);
void kick_solr(const SOL5& el, double h, vec6<double>& x, const internal_state& k);
void kick_solp(const SOL5P& el, const real_8& h, vec6<real_8>& x, const internal_state& k);
// Thin kick of the multipole field, centred at (dx, dy), integrated over h.
template <class T>
void kickmul(const sol5_g<T>& el, const T& h, vec6<T>& x);
void kickmulr(const SOL5& el, double h, vec6<double>& x);
void kickmulp(const SOL5P& el, const real_8& h, vec6<real_8>& x);
// b = (BX, BY, b_sol) at the particle.
template <class T>
void getmulb_sol(const sol5_g<T>& el, std::array<T, 3>& b, const vec6<T>& x);
void getmulb_solr(const SOL5& el, std::array<double, 3>& b, const vec6<double>& x);
void getmulb_solp(const SOL5P& el, std::array<real_8, 3>& b, const vec6<real_8>& x);
// One step of l/nst by the chart's method (2, 4, 6).
template <class T>
void step_sol5(const sol5_g<T>& el, vec6<T>& x, const internal_state& k);
void inter_sol5(const SOL5& el, vec6<double>& x, const internal_state& k);
void intep_sol5(const SOL5P& el, vec6<real_8>& x, const internal_state& k);
// The nst steps; the element adds the entrance and exit fringes. With a node
// record, the recording pass only.
void intesolr(const SOL5& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void intesolp(const SOL5P& el, vec6<real_8>& x, const internal_state& k);
void sympintsolr(const SOL5& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void sympintsolp(const SOL5P& el, vec6<real_8>& x, const internal_state& k);
// Code 0 forgets dx, dy and the pitches, -1 releases them.
void zeror_sol5(SOL5& el, int code);
void zerop_sol5(SOL5P& el, int code);

// One step i of the electric septum: the exact motion in its uniform field,
// in the frame turned by phas, in two halves; when the chart is not exact,
// an expanded minus an exact quarter drift before and after. Sets global_e;
// the real form puts the septum-frame vector at the centre into slot 1 of a
// node record.
template <class T>
void sep_step(const eseptum_g<T>& el, vec6<T>& x, const internal_state& k, int i, mid_orbit* mid = nullptr);
void sepr(const ESEPTUM& el, vec6<double>& x, const internal_state& k, int i, mid_orbit* mid = nullptr);
void sepp(const ESEPTUMP& el, vec6<real_8>& x, const internal_state& k, int i);
// The nst steps; a node record gets the entrance in slot 0 and the exit in 1.
void sympsepr(const ESEPTUM& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void sympsepp(const ESEPTUMP& el, vec6<real_8>& x, const internal_state& k);
// Field (3) and potential of the septum at x.
template <class T>
void electric_field_septum(const eseptum_g<T>& el, std::array<T, 3>& e, T& phi, const vec6<T>& x);
void electric_field_septumr(const ESEPTUM& el, std::array<double, 3>& e, double& phi, const vec6<double>& x);
void electric_field_septump(const ESEPTUMP& el, std::array<real_8, 3>& e, real_8& phi, const vec6<real_8>& x);

}  // namespace vok::s_def_kind

// Cavity switches (kinds 34 and 51).
namespace vok::s_def_kind {
// Time factor of a cavity's offset t: g = tot_t (totalpath - 1) + 1.
inline int tot_t = 1;
// Harmonics of a new standing-wave cavity.
inline int n_cav4_f = 1;
// freq is the wave number itself.
inline bool freq_redefine = false;
// Without the time flag, the wave number is divided by beta0.
inline bool mirso_freq = false;
}  // namespace vok::s_def_kind

// Switches of the field-map kinds (58, 52).
namespace vok::s_def_kind {

// Whether the kind-58 conversions take the vector potential into the momenta.
inline int put_a_tovin = 1;
// true: the new helical-dipole field model; false: the old one.
inline bool marvoth = true;

}  // namespace vok::s_def_kind
