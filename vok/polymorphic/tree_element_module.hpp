#pragma once
// Probes: one particle's six coordinates with three spin vectors (or a spin
// quaternion) and up to three modulation clocks, as plain numbers (`probe`) or
// as real_8 (`probe_8`, whose coordinates are usually the map of a line).
// Both forms, their spinors and clocks are one template over the number type.
//
// Index origins: coordinates, envelope and reference orbit 0-based; spin
// vectors, their components, clocks and hands from 1 (slot 0 unused).

#include <array>
#include <span>
#include <type_traits>

#include <optional>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_quaternion.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"

namespace vok {
struct integration_node;
}  // namespace vok

namespace vok::tree_element_module {

using polymorphic_taylor::quaternion_8;
using polymorphic_taylor::real_8;

template <class T>
constexpr bool is_series = std::is_same_v<T, real_8>;

template <class T>
struct spinor_of {
  std::array<T, 4> v{};  // 1..3
};

template <class T>
struct rf_phasor_of {
  std::array<T, 3> hands{};  // 1..2
  T omega{};
  double pseudo_time = 0;
};

// What only the map form carries: the stochastic-kick matrix and the orbit
// its series are expanded around.
struct map_fields {
  std::array<std::array<double, 6>, 6> envelope{};
  std::array<double, 6> reference_orbit{};
};
struct no_fields {};

template <class T>
struct probe_of : std::conditional_t<is_series<T>, map_fields, no_fields> {
  std::array<T, 6> orbit{};
  std::array<spinor_of<T>, 4> spin{};  // 1..3
  std::conditional_t<is_series<T>, quaternion_8, tpsa::quaternion> quat{};
  std::array<rf_phasor_of<T>, 4> clock{};  // 1..3
  int clock_count = 0;
  bool lost = false;
  bool spin_as_quaternion = false;
  integration_node* last_node = nullptr;  // written by the node trackers only
  double last_e = 0;
};

using spinor = spinor_of<double>;
using spinor_8 = spinor_of<real_8>;
using rf_phasor = rf_phasor_of<double>;
using rf_phasor_8 = rf_phasor_of<real_8>;
using probe = probe_of<double>;
using probe_8 = probe_of<real_8>;

// Clocks a probe gets from six coordinates; read by the tracking layer.
inline int n_rf = 0;
inline int modulationtype = 0;
inline int nbe = 8;

// --- set-up and release --------------------------------------------------------
void alloc_spinor_8(spinor_8& s);
void kill_spinor_8(spinor_8& s);
void alloc_rf_phasor_8(rf_phasor_8& c);
void kill_rf_phasor_8(rf_phasor_8& c);
// n clocks (0 to 3) set up; any other n is refused and nothing is done.
void alloc_probe_8(probe_8& p, int n = 1);
// Every clock is released, whatever clock_count says.
void kill_probe_8(probe_8& p);

// --- assignments, target first ---------------------------------------------------
// Unit vector n (1..3) or zero (0); any other n stops the run (100).
void equal_identity_spinor(spinor& s, int n);
void equal_identity_spinor_8(spinor_8& s, int n);
void equal_identity_spinor_8_r3(spinor_8& s, const std::array<double, 3>& v);
void equal_spinor8_spinor8(spinor_8& s, const spinor_8& t);
void equal_spinor_spinor8(spinor& s, const spinor_8& t);
void equal_spinor8_spinor(spinor_8& s, const spinor& t);
void equal_rf8_rf8(rf_phasor_8& c, const rf_phasor_8& d);
void equal_rf8_rf(rf_phasor_8& c, const rf_phasor& d);
void equal_rf_rf8(rf_phasor& c, const rf_phasor_8& d);
// Start of a particle: coordinates 0.. of x (at most six; more are refused),
// unit spins and quaternion, n_rf clocks with their times at 0 (a probe_8's
// hands cleared as well, and its envelope).
void equal_probe_real6(probe& p, std::span<const double> x);
void equal_probe8_real6(probe_8& p, std::span<const double> x);
// 1: unit spins (a probe_8's coordinates the variables 1..min(npara_wuq, 6));
// 0: zero spins, the quaternion 1 for a probe but 0 for a probe_8; any other
// value stops the run (100).
void equal_identity_probe(probe& p, int n);
void equal_identity_probe_8(probe_8& p, int n);
// Copies: clock_count and the clocks in use travel, last_node never.
void equal_probe_probe(probe& p, const probe& q);
void equal_probe8_probe8(probe_8& p, const probe_8& q);
void equal_probe8_probe(probe_8& p, const probe& q);
void equal_probe_probe8(probe& p, const probe_8& q);

// The coordinates as a map (with modulation on, the last two components the
// hands of clock 1).
void equal_damap_ray8(tpsalie::damap& m, const probe_8& p);

// --- six-vectors -------------------------------------------------------------------
// Series x (0..nd2-1) with their constant parts replaced by r; beyond nd2 the
// values of r, the energy slot ndpt_kesp + 4 also carrying its parameter
// variable in the coasting layouts. Scratch results.
std::array<real_8, 6> daddsco(std::span<const tpsa::taylor> x, const std::array<double, 6>& r);
std::array<real_8, 6> scdaddo(const std::array<double, 6>& r, std::span<const tpsa::taylor> x);
void real6real_8(std::array<double, 6>& r, const std::array<real_8, 6>& s);
void real_8real_8(std::array<real_8, 6>& r, const std::array<real_8, 6>& s);
void real_8real6(std::array<real_8, 6>& r, const std::array<double, 6>& s);

// Spin vector i becomes column i of the rotation of quat: q e_i q^-1.
void probe_quaternion_to_matrixr(probe& p);
void probe_quaternion_to_matrixp(probe_8& p);

// --- tree elements -------------------------------------------------------------------
// Series compiled into flat tables: entries 1..series_count the constant
// terms, then one group of series_count entries a step, every entry of a
// group with the same level L and var_index j (the monomial of slot L times
// variable j goes into slot L + 1; slot 1 is 1). The element has storage
// while coef is allocated.

struct tree_element {
  sim_utils::bounded_array<double> coef;  // 1..entry_count
  std::array<double, 6> exit_orbit_1{};
  std::array<double, 6> exit_orbit_2{};
  std::array<double, 6> entry_orbit{};
  sim_utils::bounded_array<int> level;      // 1..entry_count
  sim_utils::bounded_array<int> var_index;  // 1..entry_count
  int entry_count = 0;
  int series_count = 0;
  int order = 0;
  std::array<std::array<double, 6>, 6> aux_matrix{};
  std::array<std::array<double, 6>, 6> linear_matrix{};
  double step_length = 0;
  double beta_ref = 0;
  double tolerance = 0;
  bool switch_1 = false;
  bool switch_2 = false;
  bool switch_3 = false;
};

// What the evaluators' work arrays hold: series, variable numbers, slots.
constexpr int tree_max_series = 100;
constexpr int tree_max_variable = 200;
constexpr int tree_max_slot = 201;

// n entries (none below 1) and s series, zero tables, identity linear_matrix,
// tolerance 1e-7, switches off. More than tree_max_series series are refused
// (reported; t stays empty).
void alloc_tree(tree_element& t, int n, int s);
// The series compiled into t (order no); a tree beyond the work arrays is
// reported and t left empty.
void set_tree_g(tree_element& t, std::span<const tpsa::taylor> series);
// The nd2 components of m.
void set_tree(tree_element& t, const tpsalie::damap& m);
// x(i) = series i at x for i up to series_count, 0 beyond; variables above
// series_count enter as 0. No allocation.
void track_tree_g(const tree_element& t, std::span<double> x);
void track_treep_g(const tree_element& t, std::span<real_8> x);
// turns evaluations (default 1, none below 1) while check_stable holds; |x1|
// or |x3| above absolute_aperture switches it off and stores x in xlost. At
// most 6 series (more are refused).
void track_tree(const tree_element& t, std::array<double, 6>& x, std::optional<int> turns = std::nullopt);
void track_treep(const tree_element& t, std::array<real_8, 6>& x, std::optional<int> turns = std::nullopt);
// u = t when both have storage; different sizes print both and stop (888).
void copy_tree(const tree_element& t, tree_element& u);
void copy_tree_n(std::span<const tree_element> t, std::span<tree_element> u);
// Empty without anything left held.
void null_tree(tree_element& t);
void kill_tree(tree_element& t);
void kill_tree_n(std::span<tree_element> t);
// m from unit in the map text form (modes 0, 1), the 6-variable line form
// with "---" ends (mode 2) or counted terms (mode -1); another mode stops
// (111). A bad or short input is reported with file and line; false then.
bool dainput_special6(tpsalie::damap& m, int unit, int mode);
// m = its symplectic n-th root exp(:h/n:), h the single Lie exponent of m;
// eps, when positive, the exponent's tolerance.
void symplectic(tpsalie::damap& m, std::optional<double> eps = std::nullopt, int n = 1);

// --- spin vectors ---------------------------------------------------------------------
double dot_spinor(const spinor& s1, const spinor& s2);
// Over the shorter of the two.
double dot_real(std::span<const double> x, std::span<const double> y);
spinor cross_spinor(const spinor& s1, const spinor& s2);
std::array<double, 3> cross_real(const std::array<double, 3>& x, const std::array<double, 3>& y);
spinor realdp_spinor(double r, const spinor& s);
spinor sub_spinor(const spinor& s1, const spinor& s2);
// a normalised, b orthogonalised to it and normalised, c = a x b; no test
// for zero or parallel inputs.
void make_spinor_basis(spinor& a, spinor& b, spinor& c);
// Scratch results; nothing while the engine is unstable.
real_8 dot_spinor_8(const spinor_8& s1, const spinor_8& s2);
spinor_8 cross_spinor8(const spinor_8& s1, const spinor_8& s2);
// Sum of full_abst over the three components.
void norm_spinor_8(const spinor_8& s, double& norm);
void clean_spinor_8(const spinor_8& s, spinor_8& t, double eps);

// --- text forms of probes (unit 6 when absent) ------------------------------------------
void print_probe(const probe& p, std::optional<int> unit = std::nullopt);
void print_probe8(const probe_8& p, std::optional<int> unit = std::nullopt);
void print_spinor_8(const spinor_8& s, std::optional<int> unit = std::nullopt);
void print_rf_phasor_8(const rf_phasor_8& c, std::optional<int> unit = std::nullopt);
// Read back what the printers write (series only; a probe printed with its
// spin as a quaternion cannot be read). Bad or short input is reported with
// file and line; false then.
bool read_spinor_8(spinor_8& s, std::optional<int> unit = std::nullopt);
bool read_probe8(probe_8& p, std::optional<int> unit = std::nullopt);

// On when the envelope matrix has a non-zero (or NaN) entry.
void check_rad(const std::array<std::array<double, 6>, 6>& e, bool& rad);

// The part of f, in the normal-form coordinates of u, that depends on the
// amplitudes only (in the J_k at the first variable of each plane when
// use_j); f_back the same part in the original coordinates.
void r_average(const tpsa::taylor& f, const tpsalie::damap& u, tpsa::taylor& f_avg, tpsa::taylor* f_back = nullptr,
               std::optional<bool> use_j = std::nullopt);

// --- monomial counting and ranking ---------------------------------------------------------
// Order: by degree, then by the exponent of variable 1 ascending, then of
// variable 2, ...; position 1 the constant. Counts are made in 64 bits; a
// result beyond 32 bits, or a mul_fac degree above 20, is reported and gives 0.
inline std::array<double, 21> fac{};  // 0..20
inline bool firstfac = true;
int number_mon(int n, int m);
int mul_fac(std::span<const int> j);
void make_fac();
int pos_mon(std::span<const int> j, int no, int nv);
int pos_no(int n, int no, int nv);
void find_exp(int pos, std::span<int> j, int no, int nv);

}  // namespace vok::tree_element_module
