#pragma once
// A magnet at one lattice position, in real form (`element`) and in
// polymorphic form (`elementp`, parameters as real_8 so that maps can depend
// on knobs), with their construction and release; position arithmetic on
// rings.
//
// Memory: the chart and the group frames are owned through std::unique_ptr;
// parameters that only some kinds have are std::optional; 1-based lists are
// bounded_array (the tree maps too); kind objects and the ramp are
// `kind_ptr`s whose release their maker installs. The fibre and ring links only refer.
// Kind objects point into the record, so records are neither copied nor
// moved.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/integrators/s_def_kind_fwd.hpp"
#include "vok/layouts/s_face_hook.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_pol_nebro.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok {

// Kinds: 30 marker, 31 drift, 32 drift-kick-drift, 33 thin, 34 cavity, 35
// solenoid, 36/37 kick-matrix, 38/39 single multipoles, 40 exact sector
// bend, 41-44 monitors, 45 septum, 46/50 straight bends, 47 Enge solenoid, 48/49
// collimators, 51 travelling-wave cavity, 52 helical dipole, 55 wiggler, 56
// pancake, 57 super drift, 58 field map.
struct element {
  element() = default;
  element(const element&) = delete;
  element& operator=(const element&) = delete;

  int kind = 0;
  bool recut = true;
  bool even = false;
  bool electric = false;
  std::string filef;  // up to 120 characters, no trailing blanks
  std::string fileb;
  std::unique_ptr<magnet_chart> p;
  std::string name;  // up to 24 characters, no trailing blanks
  std::string vorname;
  double l = 0;
  sim_utils::bounded_array<double> an;  // 1..nmul
  sim_utils::bounded_array<double> bn;
  sim_utils::bounded_array<double> fint;  // 1..2
  sim_utils::bounded_array<double> hgap;  // 1..2
  // Faces put on from outside in place of the magnet's own; empty: none.
  std::shared_ptr<const face_hook> face;
  // Set from outside: the spin is turned by pi about s before the entrance
  // patch and after the exit one (a frame whose s runs against the walk's).
  bool spin_mirrored = false;
  double h1 = 0;
  double h2 = 0;
  double va = 0;
  double vs = 0;
  std::optional<double> volt;
  std::optional<double> freq;
  std::optional<double> phas;
  std::optional<double> delta_e;
  std::optional<double> lag;
  std::optional<double> ac_offset;
  std::optional<double> ac_base_amp;
  std::optional<double> ac_phase;
  std::optional<double> ac_amp;
  sim_utils::bounded_array<double> an_ac;  // modulation: all four or none
  sim_utils::bounded_array<double> bn_ac;
  sim_utils::bounded_array<double> an_rest;
  sim_utils::bounded_array<double> bn_rest;
  std::optional<bool> thin;
  short slow_ac = 0;
  std::optional<double> b_sol;
  bool mis = false;
  kind_ptr<DRIFT1> d0 = no_kind<DRIFT1>();
  kind_ptr<DKD2> k2 = no_kind<DKD2>();
  kind_ptr<KICKT3> k3 = no_kind<KICKT3>();
  kind_ptr<CAV4> c4 = no_kind<CAV4>();
  kind_ptr<SOL5> s5 = no_kind<SOL5>();
  kind_ptr<KTK> t6 = no_kind<KTK>();
  kind_ptr<TKTF> t7 = no_kind<TKTF>();
  kind_ptr<NSMI> s8 = no_kind<NSMI>();
  kind_ptr<SSMI> s9 = no_kind<SSMI>();
  kind_ptr<MORLAN> mr10 = no_kind<MORLAN>();
  kind_ptr<MON> mon14 = no_kind<MON>();
  kind_ptr<ESEPTUM> sep15 = no_kind<ESEPTUM>();
  kind_ptr<STREX> k16 = no_kind<STREX>();
  kind_ptr<ENGE> enge17 = no_kind<ENGE>();
  kind_ptr<RCOL> rcol18 = no_kind<RCOL>();
  kind_ptr<ECOL> ecol19 = no_kind<ECOL>();
  kind_ptr<CAV_TRAV> cav21 = no_kind<CAV_TRAV>();
  kind_ptr<nebro> wi = no_kind<nebro>();
  kind_ptr<pancake> pa = no_kind<pancake>();
  kind_ptr<tovin> tov = no_kind<tovin>();
  kind_ptr<HELICAL_DIPOLE> he22 = no_kind<HELICAL_DIPOLE>();
  kind_ptr<SUPERDRIFT> sdr = no_kind<SUPERDRIFT>();
  fibre* parent_fibre = nullptr;
  std::vector<fibre*> doko;  // further fibres using this magnet
  element* siamese = nullptr;
  element* girders = nullptr;
  std::unique_ptr<affine_frame> siamese_frame;
  std::unique_ptr<affine_frame> girder_frame;
  kind_ptr<ramping> ramp = no_kind<ramping>();
  sim_utils::bounded_array<tree_element_module::tree_element> forward;  // 1..3 when made
  sim_utils::bounded_array<tree_element_module::tree_element> backward;
  bool usef = false;
  bool useb = false;
  bool skipvokf = false;
  bool skipvokb = false;
  bool do1f = false;
  bool do1b = false;
  double taper_energy = 0;
};

struct elementp {
  using real_8 = polymorphic_taylor::real_8;

  elementp() = default;
  elementp(const elementp&) = delete;
  elementp& operator=(const elementp&) = delete;

  int kind = 0;
  bool knob = false;
  std::string name;
  std::string vorname;
  bool electric = false;
  real_8 l;
  sim_utils::bounded_array<real_8> an;
  sim_utils::bounded_array<real_8> bn;
  sim_utils::bounded_array<real_8> fint;
  sim_utils::bounded_array<real_8> hgap;
  real_8 h1;
  real_8 h2;
  real_8 va;
  real_8 vs;
  std::optional<real_8> volt;
  std::optional<real_8> freq;
  std::optional<real_8> phas;
  std::optional<double> delta_e;
  std::optional<real_8> ac_offset;
  std::optional<real_8> ac_base_amp;
  std::optional<real_8> ac_phase;
  std::optional<real_8> ac_amp;
  sim_utils::bounded_array<real_8> an_ac;
  sim_utils::bounded_array<real_8> bn_ac;
  sim_utils::bounded_array<real_8> an_rest;
  sim_utils::bounded_array<real_8> bn_rest;
  std::optional<real_8> b_sol;
  std::optional<bool> thin;
  short slow_ac = 0;
  bool mis = false;
  std::unique_ptr<magnet_chart> p;
  kind_ptr<DRIFT1P> d0 = no_kind<DRIFT1P>();
  kind_ptr<DKD2P> k2 = no_kind<DKD2P>();
  kind_ptr<KICKT3P> k3 = no_kind<KICKT3P>();
  kind_ptr<CAV4P> c4 = no_kind<CAV4P>();
  kind_ptr<SOL5P> s5 = no_kind<SOL5P>();
  kind_ptr<KTKP> t6 = no_kind<KTKP>();
  kind_ptr<TKTFP> t7 = no_kind<TKTFP>();
  kind_ptr<NSMIP> s8 = no_kind<NSMIP>();
  kind_ptr<SSMIP> s9 = no_kind<SSMIP>();
  kind_ptr<MORLANP> mr10 = no_kind<MORLANP>();
  kind_ptr<MONP> mon14 = no_kind<MONP>();
  kind_ptr<ESEPTUMP> sep15 = no_kind<ESEPTUMP>();
  kind_ptr<STREXP> k16 = no_kind<STREXP>();
  kind_ptr<ENGEP> enge17 = no_kind<ENGEP>();
  kind_ptr<RCOLP> rcol18 = no_kind<RCOLP>();
  kind_ptr<ECOLP> ecol19 = no_kind<ECOLP>();
  kind_ptr<CAV_TRAVP> cav21 = no_kind<CAV_TRAVP>();
  kind_ptr<HELICAL_DIPOLEP> he22 = no_kind<HELICAL_DIPOLEP>();
  kind_ptr<SUPERDRIFTP> sdr = no_kind<SUPERDRIFTP>();
  kind_ptr<nebrop> wi = no_kind<nebrop>();
  kind_ptr<pancakep> pa = no_kind<pancakep>();
  kind_ptr<tovinp> tov = no_kind<tovinp>();
  fibre* parent_fibre = nullptr;
  kind_ptr<ramping> ramp = no_kind<ramping>();
  sim_utils::bounded_array<tree_element_module::tree_element> forward;  // 1..3 when made
  sim_utils::bounded_array<tree_element_module::tree_element> backward;
  bool usef = false;
  bool useb = false;
  bool skipvokf = false;
  bool skipvokb = false;
  bool do1f = false;
  bool do1b = false;
};

}  // namespace vok

namespace vok::s_def_element {

// Code >= 0 makes the magnet (a made one is released first; code > 0 gives
// `an`, `bn` of that length), -1 releases all it owns, other codes nothing.
void zero_el(element& el, int code);
void zero_elp(elementp& el, int code);
// `an`, `bn` = n zeros and the chart's `nmul` = n; n <= 0 nothing; without a
// chart a message only.
void zero_anbn_r(element& el, int n);
void zero_anbn_p(elementp& el, int n);
// Forget the links; owned parts stay.
void null_el(element& el);
void null_elp(elementp& el);

// Module switches, reached through the pointer record c_ and the bridge's
// set-up; np_pol is the highest knob index used so far, feed_p0c makes
// `work_r` raise p0c instead of the total energy.
inline int np_pol = 0;
inline bool always_exactmis = true;
inline bool recirculator_cheat = false;
inline bool feed_p0c = false;

// i brought into 1..n modulo n; 0 when n < 1. Inline: node walks call it at
// every step.
inline int mod_n(int i, int n) {
  if (i >= 1 && i <= n) return i;
  if (n < 1) return 0;
  if (i <= 0) i += n * ((n - i) / n);
  const int r = i % n;
  return r == 0 ? n : r;
}

}  // namespace vok::s_def_element

// Energy records, knob recipes and the element operations the fibre
// utilities apply to both forms of a magnet.
namespace vok {

struct multipole_block;
struct pol_block;

// Energy bookkeeping of a reference particle (GeV, T m).
struct work {
  double beta0 = 1;
  double energy = 0;
  double kinetic = 0;
  double p0c = 0;
  double brho = 0;
  double gamma0i = 0;
  double gambet = 0;
  double mass = 0;
  bool rescale = false;
  int power = 0;
};

}  // namespace vok

namespace vok::s_def_element {

// Not 0: the knob summary of a magnet is printed when its knobs are removed.
inline int mfpolbloc = 0;

// Magnet = record: moves it to the record's p0c or, with `rescale`, scales
// its multipoles and solenoid field by (chart p0c / record p0c)^power.
void el_work(element& el, const work& w);
void elp_work(elementp& el, const work& w);
// Record = magnet: energy quantities from the chart's p0c, `power` kept.
void work_el(work& w, const element& el);
// The chart's aperture record (made when missing) takes the values.
void put_aperture_el(element& el, int kind, const std::array<double, 2>& r, double x, double y, double dx,
                     double dy);
void put_aperture_elp(elementp& el, int kind, const std::array<double, 2>& r, double x, double y, double dx,
                      double dy);
// The chart's aperture record, if any, released.
void remove_aperture_el(element& el);
void remove_aperture_elp(elementp& el);
// Every knob of the magnet a plain real of the same value; `knob` false.
void reset31(elementp& el);

}  // namespace vok::s_def_element

// Energy records: filling, assignment to and from magnets, listing.
namespace vok::s_def_element {

// Not false: every `find_energy` lists its results.
inline bool verbose = false;

// w = i: at rest, rescaling by the i-th power when i is not 0.
void work_0(work& w, int i);
// w = w + x: total energy (p0c under `feed_p0c`) raised by x.
void work_r(work& w, double x);
void work_elp(work& w, const elementp& el);
// A copy with `rescale` false: assigning it only moves the magnet's p0c.
work unaryw_w(const work& w);
void print_work(const work& w, int unit);
// Every energy quantity from one input; precedence lowest to highest p0c,
// energy, kinetic, brho, beta0, gamma0 (non-positive ones count as absent).
void find_energy(work& w, std::optional<double> kinetic = std::nullopt, std::optional<double> energy = std::nullopt,
                 std::optional<double> p0c = std::nullopt, std::optional<double> brho = std::nullopt,
                 std::optional<double> beta0 = std::nullopt, std::optional<double> gamma0 = std::nullopt);

}  // namespace vok::s_def_element

namespace vok {
inline work operator+(const work& w) { return s_def_element::unaryw_w(w); }
}  // namespace vok

// Multipole changes and modulation.
namespace vok::s_def_element {

// Restores write the rest multipoles into the real / polymorphic form.
inline bool restore_mag = true;
inline bool restore_magp = true;

// Coefficient of order |nm| (normal for nm > 0, skew below) = f old + v,
// the arrays growing in place past `nmul` (kind objects keep seeing them);
// elec: the electric coefficient of an exact sector bend, |nm| up to
// `sector_nmul_max` or the run stops.
void add_anbnr(element& el, int nm, int f, double v, std::optional<bool> elec = std::nullopt);
void add_anbnp(elementp& el, int nm, int f, double v, std::optional<bool> elec = std::nullopt);
// Both forms = v rest + dv modulated part (reals vr, dvr or real_8 vp, dvp).
void transfer_anbn(element& el, elementp& elp, std::optional<double> vr = std::nullopt,
                   std::optional<double> dvr = std::nullopt, const polymorphic_taylor::real_8* vp = nullptr,
                   const polymorphic_taylor::real_8* dvp = nullptr, std::optional<double> t = std::nullopt);
void restore_anbn_single(element& el, elementp& elp);
void force_restore_anbn_single(element& el, elementp& elp);
// The same for every modulated magnet of a layout.
void restore_anbn(layout& r);
void force_restore_anbn(layout& r);

}  // namespace vok::s_def_element

// Copies of a magnet between its forms (real values of a polymorphic source:
// a knob's value, a series' constant part). The kind object is made anew by
// the kind set-up of the target's form.
namespace vok::s_def_element {

// Not false: the kind set-up of a kind-37 magnet computes its step matrices
// (a copy takes the source's instead).
inline bool gen = true;

void copy_el_el(element& b, const element& a);
void cop_el_el(const element& a, element& b);
void copy_el_elp(elementp& b, const element& a);
void cop_el_elp(const element& a, elementp& b);
void copy_elp_el(element& b, const elementp& a);
void cop_elp_el(const elementp& a, element& b);

// The kind object for the magnet's kind code made (or re-made), pointed at
// the magnet's parameters and given its defaults; t: the slices of a pancake.
void setfamilyr(element& el, std::span<const tree_element_module::tree_element> t = {});
void setfamilyp(elementp& el, std::span<const tree_element_module::tree_element> t = {});

}  // namespace vok::s_def_element

// Multipole blocks and knob recipes.
namespace vok {

// Coefficients of orders 1..22 (slot 0 unused) carried in and out of magnets.
struct multipole_block {
  std::array<double, 23> an{};
  std::array<double, 23> bn{};
  int n = 0;
  int spare = 0;
  int add = 0;  // 1: assigning the block to a magnet adds to its coefficients
};

// Which parameters of a polymorphic magnet become knobs (index > 0), with
// which scales; tables 1..22, slot 0 unused.
struct pol_block {
  std::string name;  // up to 24 characters; blank: any magnet
  int n_name = 0;    // characters compared, 0: all
  std::string vorname;
  std::array<double, 101>* tpsafit = nullptr;
  bool* set_tpsafit = nullptr;
  bool* set_element = nullptr;
  int npara = 0;
  std::array<int, 23> ian{};
  std::array<int, 23> ibn{};
  std::array<double, 23> san{};
  std::array<double, 23> sbn{};
  int ivolt = 0, ifreq = 0, iphas = 0, ib_sol = 0;
  double svolt = 0, sfreq = 0, sphas = 0, sb_sol = 0;
  std::array<int, 3> ispare{};
  pol_block_nebro nebro;
  // the knob batch of a batched fit (0: none), its first global knob and its size
  int batch = 0, batch_start = 0, batch_size = 0;
};

}  // namespace vok

namespace vok::s_def_element {

inline bool use_tpsafit = true;
inline std::array<double, 101> tpsafit{};  // 1..100
inline bool set_tpsafit = false;
inline bool set_element = false;
inline double scale_tpsafit = 1.0;

void bl_0(multipole_block& b, int k);
void bl_el(multipole_block& b, const element& el);
void bl_elp(multipole_block& b, const elementp& el);
// Replaces the magnet's coefficients (adds with `add` 1), growing it to the
// block's n orders.
void el_bl(element& el, const multipole_block& b);
void elp_bl(elementp& el, const multipole_block& b);
void copy_bl(const multipole_block& source, multipole_block& destination);
// A copy with `add` 1.
multipole_block unaryp_bl(const multipole_block& b);

void blpol_0(pol_block& b, int k);
// Applies the recipe when the names match (upper-cased, blanks removed).
void elp_pol(elementp& el, const pol_block& b);
void elp_pol_force(elementp& el, const pol_block& b);
// The knobs of the magnet on unit `mfpolbloc`.
void elp_pol_print(const elementp& el);

}  // namespace vok::s_def_element

namespace vok {
inline multipole_block operator+(const multipole_block& b) { return s_def_element::unaryp_bl(b); }
}  // namespace vok
