// The digested lattice file: field codec, wall and element records, and the
// file-level writer and reader with the staleness test.

#include "kesp/code/digested_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/equality_mod.hpp"
#include "kesp/modules/expression_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/parsing/parser_digested.hpp"
#include "kesp/parsing/parser_walls.hpp"
#include "record_io/units.hpp"
#include "sim_utils/file/filename_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view r_read = "read_digested_kesp_file";
constexpr std::string_view r_write = "write_digested_kesp_file";
constexpr long long frame_bytes = 8;
constexpr long long max_cells = 100'000'000;

std::string_view rtrim(std::string_view s) { return trim_trailing(s); }
bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

const ele_struct* ele_at(const lat_struct& lat, int ix_branch, int ix_ele) {
  if (ix_branch < 0 || ix_branch >= static_cast<int>(lat.branch.size())) {
    if (ix_branch == 0 && ix_ele >= 0 && ix_ele < static_cast<int>(lat.ele.size()))
      return &lat.ele[static_cast<std::size_t>(ix_ele)];
    return nullptr;
  }
  const branch_struct& b = lat.branch[static_cast<std::size_t>(ix_branch)];
  if (!b.ele || ix_ele < 0 || ix_ele > b.ele.ubound()) return nullptr;
  return &b.ele[ix_ele];
}

int n_ele_max_of(const lat_struct& lat, int ix_branch) {
  if (ix_branch == 0) return lat.n_ele_max;
  if (ix_branch < 0 || ix_branch >= static_cast<int>(lat.branch.size())) return -1;
  const branch_struct& b = lat.branch[static_cast<std::size_t>(ix_branch)];
  return b.n_ele_max ? *b.n_ele_max : -1;
}

// Whether `v` is a species the parser could have named: a fundamental
// particle, or an ion, atom or molecule whose name reads back as `v`. The
// name is asked for only of a code whose charge the tables hold (at most
// 127, and a code of at least 1000 in size): asked of any other, the
// species tables stop the run.
bool species_code_known(int v) {
  if (v == sim_utils::invalid_species || v == sim_utils::not_set_species) return false;
  if (!sim_utils::is_fundamental_species(v)) {
    const long long size = v < 0 ? -static_cast<long long>(v) : static_cast<long long>(v);
    if (size < 1000 || size / (1LL << 24) > 127) return false;
  }
  return sim_utils::species_id(sim_utils::species_name(v)) == v;
}

// ------------------------------------------------------------ field codec
// The same field lists serve writing and reading: `put` takes values,
// `get` fills references, both under the same member names.

class put {
 public:
  put() { b_.reserve(256); }
  void i32(int v) {
    const auto u = static_cast<std::uint32_t>(v);
    std::byte* p = grow(4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::byte>((u >> (8 * i)) & 0xffu);
  }
  void log(bool v) { i32(v ? -1 : 0); }
  void r64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void u64(std::uint64_t u) {
    std::byte* p = grow(8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::byte>((u >> (8 * i)) & 0xffu);
  }
  void c128(std::complex<double> v) {
    r64(v.real());
    r64(v.imag());
  }
  // A text longer than its field is never cut: the record is marked, and
  // the file is not written.
  void text(std::string_view s, std::size_t width) {
    if (rtrim(s).size() > width) cut_ = true;
    std::byte* p = grow(width);
    for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::byte>(i < s.size() ? s[i] : ' ');
  }
  // A name of any length (file names, folders): its length, then its bytes.
  void name(std::string_view s) {
    i32(static_cast<int>(s.size()));
    std::byte* p = grow(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = static_cast<std::byte>(s[i]);
  }
  std::span<const std::byte> bytes() const { return b_; }
  bool cut() const { return cut_; }
  // The reader's checks (see get).
  void code(int, std::span<const std::string_view>, std::string_view, bool = false) {}
  void sign(int, std::string_view) {}
  void this_element(int, int) {}
  void element(int, int, std::string_view) {}
  void slaves(int, int, int) {}
  void lords(int, int, int) {}
  void control_index(int) {}
  void fork(int, int) {}
  void in_range(long long, long long, long long, std::string_view) {}
  void species(int, std::string_view, bool = false) {}
  void taylor_order(int, std::string_view) {}
  void anchor(int, std::string_view) {}
  void slot(int, std::string_view) {}

 private:
  std::byte* grow(std::size_t n) {
    const std::size_t at = b_.size();
    b_.resize(at + n);
    return b_.data() + at;
  }
  std::vector<std::byte> b_;
  bool cut_ = false;
};

class get {
 public:
  get(const std::vector<std::byte>& b, const digested_reader_struct& r) : b_(b), r_(&r) {}
  explicit get(const std::vector<std::byte>& b) : b_(b) {}
  void i32(int& v) {
    std::uint32_t u = 0;
    if (!take(4)) return;
    for (std::size_t i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(b_[pos_ - 4 + i]) << (8 * i);
    v = static_cast<std::int32_t>(u);
  }
  void log(bool& v) {
    int i = 0;
    i32(i);
    v = (i & 1) != 0;
  }
  void r64(double& v) {
    std::uint64_t u = 0;
    if (!take(8)) return;
    for (std::size_t i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(b_[pos_ - 8 + i]) << (8 * i);
    v = std::bit_cast<double>(u);
  }
  void u64(std::uint64_t& u) {
    u = 0;
    if (!take(8)) return;
    for (std::size_t i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(b_[pos_ - 8 + i]) << (8 * i);
  }
  void c128(std::complex<double>& v) {
    double re = 0, im = 0;
    r64(re);
    r64(im);
    v = {re, im};
  }
  void text(std::string& s, std::size_t width) {
    if (!take(width)) return;
    std::string t(width, ' ');
    for (std::size_t i = 0; i < width; ++i) t[i] = static_cast<char>(b_[pos_ - width + i]);
    s = std::string(trim_trailing(t));
  }
  void name(std::string& s) {
    int n = -1;
    i32(n);
    if (n < 0) ok_ = false;
    if (!ok_ || !take(static_cast<std::size_t>(n))) return;
    s.assign(reinterpret_cast<const char*>(b_.data()) + (pos_ - static_cast<std::size_t>(n)),
             static_cast<std::size_t>(n));
  }
  int i32() {
    int v = 0;
    i32(v);
    return v;
  }
  // Every field taken and nothing left over.
  bool whole() const { return ok_ && pos_ == b_.size(); }
  std::size_t left() const { return ok_ ? b_.size() - pos_ : 0; }

  // The checks of the field lists: each index or code a record holds against
  // its table or the lattice read so far. One that does not fit leaves the
  // record not whole, with the reason in misfit().
  void code(int v, std::span<const std::string_view> names, std::string_view what, bool zero_ok = false) {
    if (zero_ok && v == 0) return;
    if (v < 0 || static_cast<std::size_t>(v) >= names.size() || iequals(names[static_cast<std::size_t>(v)], "GARBAGE!"))
      refuse(what, v, "NO SUCH CODE");
  }
  void sign(int v, std::string_view what) {
    if (v != 1 && v != -1) refuse(what, v, "NEITHER 1 NOR -1");
  }
  // The element's own place: the element and branch being read.
  void this_element(int ix_ele, int ix_branch) {
    if (r_ == nullptr || r_->ix_ele < 0) return;
    if (ix_ele != r_->ix_ele) refuse("IX_ELE", ix_ele, "NOT THE INDEX " + std::to_string(r_->ix_ele) + " READ");
    if (ix_branch != r_->ix_branch)
      refuse("IX_BRANCH", ix_branch, "NOT THE BRANCH " + std::to_string(r_->ix_branch) + " READ");
  }
  // An element of a branch read already.
  void element(int ix_ele, int ix_branch, std::string_view what) {
    if (r_ == nullptr || r_->lat == nullptr) return;
    const int n = ix_branch < 0 ? -1 : n_ele_max_of(*r_->lat, ix_branch);
    if (n < 0) refuse(what, ix_branch, "NO SUCH BRANCH");
    else if (ix_ele < 0 || ix_ele > n) refuse(what, ix_ele, "NOT IN 0.." + std::to_string(n));
  }
  // The n1 + n2 entries of a table of n_table from `first` on.
  void entries(int first, int n1, int n2, int n_table, std::string_view what, std::string_view counts) {
    if (n1 < 0 || n2 < 0) {
      refuse(counts, std::min(n1, n2), "A COUNT BELOW 0");
      return;
    }
    const long long last = static_cast<long long>(first) + n1 + n2 - 1;
    if (n1 + static_cast<long long>(n2) > 0 && (first < 1 || last > n_table))
      refuse(what, first, "ITS " + std::to_string(static_cast<long long>(n1) + n2) + " ENTRIES NOT IN 1.." +
                              std::to_string(n_table));
  }
  void slaves(int first, int n1, int n2) {
    entries(first, n1, n2, r_ && r_->lat ? r_->lat->n_control_max : INT_MAX, "IX_FIRST_SLAVE",
            "N_SLAVE, N_SLAVE_OVERLAP");
  }
  void lords(int first, int n1, int n2) {
    entries(first, n1, n2, r_ && r_->lat ? r_->lat->n_ic_max : INT_MAX, "IC_FIRST_LORD", "N_LORD, N_LORD_OVERLAP");
  }
  void control_index(int v) {
    if (r_ != nullptr && r_->lat != nullptr && (v < 1 || v > r_->lat->n_control_max))
      refuse("CONTROL INDEX", v, "NOT IN 1.." + std::to_string(r_->lat->n_control_max));
  }
  // A branch's fork: none, or an element of an earlier branch.
  void fork(int ix_from_branch, int ix_from_ele) {
    if (ix_from_branch == -1 || r_ == nullptr) return;
    if (ix_from_branch < 0 || ix_from_branch >= r_->ix_branch)
      refuse("IX_FROM_BRANCH", ix_from_branch, "NOT AN EARLIER BRANCH");
    else
      element(ix_from_ele, ix_from_branch, "IX_FROM_ELE");
  }
  void in_range(long long v, long long lo, long long hi, std::string_view what) {
    if (v < lo || v > hi) refuse(what, v, "NOT IN " + std::to_string(lo) + ".." + std::to_string(hi));
  }
  // A species the parser could have named (see species_code_known).
  void species(int v, std::string_view what, bool unset_ok = false) {
    if (unset_ok && v == sim_utils::not_set_species) return;
    if (!species_code_known(v)) refuse(what, v, "NO SUCH SPECIES");
  }
  // An order the Taylor library takes (0: none asked for).
  void taylor_order(int v, std::string_view what) {
    const int largest = largest_taylor_order();
    if (v < 0 || v > largest) refuse(what, v, "NOT IN 0.." + std::to_string(largest) + ", THE TAYLOR LIBRARY'S ORDERS");
  }
  void anchor(int v, std::string_view what) { code(v, anchor_pt_name, what); }
  // An attribute slot, 0 for none.
  void slot(int v, std::string_view what) { in_range(v, 0, num_ele_attrib, what); }
  const std::string& misfit() const { return why_; }

 private:
  static bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
  }
  void refuse(std::string_view what, long long v, const std::string& why) {
    if (!why_.empty()) return;
    why_ = std::string(what) + " = " + std::to_string(v) + ": " + why;
    ok_ = false;
  }
  bool take(std::size_t n) {
    if (!ok_ || b_.size() - pos_ < n) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  const std::vector<std::byte>& b_;
  const digested_reader_struct* r_ = nullptr;
  std::size_t pos_ = 0;
  bool ok_ = true;
  std::string why_;
};

// Field lists of the records stored whole. R is the record, const when put.

template <class IO, class R>
void io_bookkeeping(IO& io, R& b) {
  for (auto* v : {&b.attributes, &b.control, &b.floor_position, &b.s_position, &b.ref_energy, &b.mat6,
                  &b.rad_int, &b.vok})
    io.i32(*v);
}

template <class IO, class R>
void io_twiss(IO& io, R& t) {
  for (auto* v : {&t.beta, &t.alpha, &t.gamma, &t.phi, &t.eta, &t.etap}) io.r64(*v);
  for (auto& v : t.extra) io.r64(v);
}

template <class IO, class R>
void io_floor(IO& io, R& f) {
  for (auto& v : f.r) io.r64(v);
  for (auto& row : f.w)
    for (auto& v : row) io.r64(v);
  for (auto* v : {&f.theta, &f.phi, &f.psi}) io.r64(*v);
}

template <class IO, class R>
void io_coord(IO& io, R& c) {
  for (auto& v : c.vec) io.r64(v);
  io.r64(c.s);
  io.r64(c.t);
  for (auto& v : c.spin) io.r64(v);
  for (auto& v : c.field) io.r64(v);
  for (auto& v : c.phase) io.r64(v);
  for (auto* v : {&c.charge, &c.path_len, &c.user_real, &c.p0c, &c.beta}) io.r64(*v);
  for (auto* v : {&c.ix_ele, &c.ix_branch, &c.state, &c.direction, &c.species, &c.location}) io.i32(*v);
  io.r64(c.dz_ref);
  io.species(c.species, "ORBIT SPECIES", true);
  io.code(c.location, location_name, "ORBIT LOCATION");
}

template <class IO, class R>
void io_mode_info(IO& io, R& m) {
  io.log(m.stable);
  for (auto* v : {&m.tune, &m.emit, &m.chrom, &m.sigma, &m.sigmap}) io.r64(*v);
}

template <class IO, class R>
void io_mat6(IO& io, R& m) {
  for (std::size_t j = 0; j < 6; ++j)
    for (std::size_t i = 0; i < 6; ++i) io.r64(m[i][j]);
}

template <class IO, class R>
void io_beam_init(IO& io, R& b) {
  io.name(b.file_name);
  for (auto& s : b.distribution_type) io.text(s, 16);
  for (auto& v : b.spin) io.r64(v);
  for (auto& e : b.ellipse) {
    io.i32(e.part_per_ellipse);
    io.i32(e.n_ellipse);
    io.r64(e.sigma_cutoff);
  }
  for (auto& v : b.kv.part_per_phi) io.i32(v);
  io.i32(b.kv.n_i2);
  io.r64(b.kv.a);
  for (auto& g : b.grid) {
    io.i32(g.n_x);
    io.i32(g.n_px);
    for (auto* v : {&g.x_min, &g.x_max, &g.px_min, &g.px_max}) io.r64(*v);
  }
  for (auto& v : b.center_jitter) io.r64(v);
  for (auto& v : b.emit_jitter) io.r64(v);
  io.r64(b.sig_z_jitter);
  io.r64(b.sig_e_jitter);
  io.i32(b.n_particle);
  io.log(b.renorm_center);
  io.log(b.renorm_sigma);
  io.text(b.random_engine, 40);
  io.text(b.random_gauss_converter, 40);
  for (auto* v : {&b.random_sigma_cutoff, &b.a_norm_emit, &b.b_norm_emit, &b.a_emit, &b.b_emit, &b.dpz_dz})
    io.r64(*v);
  for (auto& v : b.center) io.r64(v);
  for (auto* v : {&b.t_offset, &b.dt_bunch, &b.sig_z, &b.sig_e, &b.bunch_charge}) io.r64(*v);
  io.i32(b.n_bunch);
  io.text(b.species, 40);
  for (auto* v : {&b.init_spin, &b.full_6d_coupling_calc, &b.use_lattice_center, &b.use_t_coords, &b.use_z_as_t})
    io.log(*v);
}

template <class IO, class R>
void io_lat_param(IO& io, R& p) {
  for (auto* v : {&p.n_part, &p.total_length, &p.unstable_factor}) io.r64(*v);
  io_mat6(io, p.t1_with_rf);
  io_mat6(io, p.t1_no_rf);
  io.r64(p.spin_tune);
  for (auto* v : {&p.particle, &p.default_tracking_species, &p.geometry, &p.user_flag}) io.i32(*v);
  for (auto* v : {&p.stable, &p.live_branch, &p.spare_flag, &p.damping_reversed}) io.log(*v);
  io_bookkeeping(io, p.bookkeeping_state);
  io_beam_init(io, p.beam_init);
  io.species(p.particle, "PARTICLE");
  io.species(p.default_tracking_species, "DEFAULT_TRACKING_SPECIES", true);
  io.code(p.geometry, geometry_name, "GEOMETRY", true);
}

template <class IO, class R>
void io_atom(IO& io, R& a) {
  io.text(a.name, 40);
  io.i32(a.type);
  io.r64(a.value);
}

template <class IO, class R>
void io_loc(IO& io, R& l) {
  io.i32(l.ix_ele);
  io.i32(l.ix_branch);
}

template <class IO, class R>
void io_pre_tracker(IO& io, R& p) {
  io.i32(p.who);
  io.i32(p.ix_ele_start);
  io.i32(p.ix_ele_end);
  io.name(p.input_file);
  io.code(p.who, pre_tracker_name, "PRE_TRACKER WHO", true);
}

template <class IO, class R>
void io_random_state(IO& io, R& s) {
  io.i32(s.shift_word);
  io.i32(s.lcg_word);
  io.log(s.gauss_stored);
  io.r64(s.gauss_saved);
  io.i32(s.engine);
  io.i32(s.seed);
  if constexpr (std::is_const_v<R>) {
    io.i32(std::bit_cast<int>(s.uniform_scale));
  } else {
    int u = 0;
    io.i32(u);
    s.uniform_scale = std::bit_cast<float>(u);
  }
  io.i32(s.gauss_converter);
  io.r64(s.sigma_cut);
  io.i32(s.sobol_count);
  for (auto& v : s.sobol_int) io.i32(v);
  for (auto& v : s.sobol_x) io.r64(v);
}

// The set-flags and the kesp_com fields they guard, in the file's order:
// fn(flag, field of each k...).
template <class F, class Fn, class... K>
void each_setting(F& f, Fn&& fn, K&... k) {
  fn(f.d_orb, k.d_orb...);
  fn(f.max_aperture_limit, k.max_aperture_limit...);
  fn(f.default_ds_step, k.default_ds_step...);
  fn(f.significant_length, k.significant_length...);
  fn(f.rel_tol_tracking, k.rel_tol_tracking...);
  fn(f.abs_tol_tracking, k.abs_tol_tracking...);
  fn(f.rel_tol_adaptive_tracking, k.rel_tol_adaptive_tracking...);
  fn(f.abs_tol_adaptive_tracking, k.abs_tol_adaptive_tracking...);
  fn(f.init_ds_adaptive_tracking, k.init_ds_adaptive_tracking...);
  fn(f.min_ds_adaptive_tracking, k.min_ds_adaptive_tracking...);
  fn(f.fatal_ds_adaptive_tracking, k.fatal_ds_adaptive_tracking...);
  fn(f.autoscale_amp_abs_tol, k.autoscale_amp_abs_tol...);
  fn(f.autoscale_amp_rel_tol, k.autoscale_amp_rel_tol...);
  fn(f.autoscale_phase_tol, k.autoscale_phase_tol...);
  fn(f.rf_phase_below_transition_ref, k.rf_phase_below_transition_ref...);
  fn(f.electric_dipole_moment, k.electric_dipole_moment...);
  fn(f.vok_cut_factor, k.vok_cut_factor...);
  fn(f.taylor_order, k.taylor_order...);
  fn(f.runge_kutta_order, k.runge_kutta_order...);
  fn(f.default_integ_order, k.default_integ_order...);
  fn(f.vok_max_fringe_order, k.vok_max_fringe_order...);
  fn(f.use_hard_edge_drifts, k.use_hard_edge_drifts...);
  fn(f.sr_wakes_on, k.sr_wakes_on...);
  fn(f.lr_wakes_on, k.lr_wakes_on...);
  fn(f.mat6_track_symmetric, k.mat6_track_symmetric...);
  fn(f.auto_bookkeeper, k.auto_bookkeeper...);
  fn(f.space_charge_on, k.space_charge_on...);
  fn(f.coherent_synch_rad_on, k.coherent_synch_rad_on...);
  fn(f.spin_tracking_on, k.spin_tracking_on...);
  fn(f.spin_sokolov_ternov_flipping_on, k.spin_sokolov_ternov_flipping_on...);
  fn(f.radiation_damping_on, k.radiation_damping_on...);
  fn(f.radiation_fluctuations_on, k.radiation_fluctuations_on...);
  fn(f.conserve_taylor_maps, k.conserve_taylor_maps...);
  fn(f.absolute_time_tracking_default, k.absolute_time_tracking_default...);
  fn(f.convert_to_kinetic_momentum, k.convert_to_kinetic_momentum...);
  fn(f.aperture_limit_on, k.aperture_limit_on...);
  fn(f.sad_eps_scale, k.sad_eps_scale...);
  fn(f.sad_amp_max, k.sad_amp_max...);
  fn(f.sad_n_div_max, k.sad_n_div_max...);
  fn(f.max_num_runge_kutta_step, k.max_num_runge_kutta_step...);
  fn(f.vok_print_info_messages, k.vok_print_info_messages...);
}

template <class IO, class R>
void io_parse_settings(IO& io, R& p) {
  io_random_state(io, p.ran_state);
  io.i32(p.ran_status);
  io.log(p.ran_used_unseeded);
  io.log(p.ran_used_seeded);
  each_setting(p, [&](auto& flag) { io.log(flag); });
  io.log(p.debug);
}

template <class IO, class V>
void io_value(IO& io, V& v) {
  using T = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<T, bool>)
    io.log(v);
  else if constexpr (std::is_same_v<T, int>)
    io.i32(v);
  else if constexpr (std::is_same_v<T, double>)
    io.r64(v);
  else
    for (auto& x : v) io.r64(x);
}

template <class IO, class R>
void io_kesp_com(IO& io, R& k) {
  const parse_settings_struct flags;
  each_setting(flags, [&](bool, auto& field) { io_value(io, field); }, k);
  io.log(k.debug);
  io.taylor_order(k.taylor_order, "KESP_COM TAYLOR_ORDER");
}

template <class IO, class R>
void io_vertex(IO& io, R& v) {
  for (auto* x : {&v.x, &v.y, &v.radius_x, &v.radius_y, &v.tilt, &v.angle, &v.x0, &v.y0}) io.r64(*x);
  io.i32(v.type);
}

template <class IO, class R>
void io_section(IO& io, R& s) {
  io.text(s.name, 40);
  io.text(s.material, 20);
  io.i32(s.type);
  io.i32(s.n_vertex_input);
  io.i32(s.ix_ele);
  io.i32(s.ix_branch);
  io.log(s.patch_in_span);
  io.r64(s.thickness);
  io.r64(s.s);
  for (auto& v : s.r0) io.r64(v);
  for (auto& v : s.spare_r) io.r64(v);
  for (auto& v : s.spare_coef_x) io.r64(v);
  for (auto& v : s.spare_coef_y) io.r64(v);
  io.r64(s.dr_ds);
  for (auto& v : s.w1_coef) io.r64(v);
  for (auto& v : s.w2_coef) io.r64(v);
  io.code(s.type, wall3d_section_type_name, "WALL SECTION TYPE");
}

template <class IO, class R>
void io_wall_header(IO& io, R& w) {
  io.i32(w.type);
  io.i32(w.ele_anchor_pt);
  io.log(w.superimpose);
  io.r64(w.thickness);
  io.text(w.clear_material, 20);
  io.text(w.opaque_material, 20);
  io.code(w.type, wall3d_name, "WALL TYPE");
  io.anchor(w.ele_anchor_pt, "WALL ELE_ANCHOR_PT");
}

template <class IO, class R>
void io_ac_time(IO& io, R& t) {
  io.r64(t.amp);
  io.r64(t.time);
  for (auto* v : {&t.spline.x0, &t.spline.y0, &t.spline.x_end}) io.r64(*v);
  for (auto& v : t.spline.coeff) io.r64(v);
}

template <class IO, class R>
void io_ac_freq(IO& io, R& f) {
  for (auto* v : {&f.f, &f.amp, &f.phi}) io.r64(*v);
}

template <class IO, class R>
void io_cartesian_header(IO& io, R& m) {
  io.r64(m.field_scale);
  io.i32(m.master_parameter);
  io.i32(m.ele_anchor_pt);
  io.i32(m.field_type);
  for (auto& v : m.r0) io.r64(v);
  io.slot(m.master_parameter, "CARTESIAN_MAP MASTER_PARAMETER");
  io.anchor(m.ele_anchor_pt, "CARTESIAN_MAP ELE_ANCHOR_PT");
  io.code(m.field_type, em_field_type_name, "CARTESIAN_MAP FIELD_TYPE");
}

template <class IO, class R>
void io_cylindrical_header(IO& io, R& m) {
  io.r64(m.field_scale);
  io.i32(m.master_parameter);
  io.i32(m.harmonic);
  io.r64(m.phi0_fieldmap);
  io.r64(m.theta0_azimuth);
  io.i32(m.ele_anchor_pt);
  io.i32(m.m);
  io.r64(m.dz);
  for (auto& v : m.r0) io.r64(v);
  io.slot(m.master_parameter, "CYLINDRICAL_MAP MASTER_PARAMETER");
  io.in_range(m.harmonic, 0, INT_MAX, "CYLINDRICAL_MAP HARMONIC");
  io.anchor(m.ele_anchor_pt, "CYLINDRICAL_MAP ELE_ANCHOR_PT");
}

template <class IO, class R>
void io_grid_header(IO& io, R& m) {
  io.r64(m.field_scale);
  io.i32(m.master_parameter);
  io.i32(m.ele_anchor_pt);
  io.r64(m.phi0_fieldmap);
  for (auto& v : m.dr) io.r64(v);
  for (auto& v : m.r0) io.r64(v);
  io.i32(m.harmonic);
  io.i32(m.geometry);
  io.log(m.curved_ref_frame);
  io.i32(m.field_type);
  io.slot(m.master_parameter, "GRID_FIELD MASTER_PARAMETER");
  io.anchor(m.ele_anchor_pt, "GRID_FIELD ELE_ANCHOR_PT");
  io.in_range(m.harmonic, 0, INT_MAX, "GRID_FIELD HARMONIC");
  io.code(m.geometry, grid_field_geometry_name, "GRID_FIELD GEOMETRY");
  io.code(m.field_type, em_field_type_name, "GRID_FIELD FIELD_TYPE");
}

template <class IO, class R>
void io_taylor_field_header(IO& io, R& m) {
  io.r64(m.field_scale);
  io.i32(m.master_parameter);
  io.log(m.curved_ref_frame);
  io.i32(m.ele_anchor_pt);
  io.i32(m.field_type);
  io.r64(m.dz);
  for (auto& v : m.r0) io.r64(v);
  io.log(m.canonical_tracking);
  io.slot(m.master_parameter, "TAYLOR_FIELD MASTER_PARAMETER");
  io.anchor(m.ele_anchor_pt, "TAYLOR_FIELD ELE_ANCHOR_PT");
  io.code(m.field_type, em_field_type_name, "TAYLOR_FIELD FIELD_TYPE");
}

template <class IO, class R>
void io_cartesian_term(IO& io, R& t) {
  for (auto* v : {&t.coef, &t.kx, &t.ky, &t.kz, &t.x0, &t.y0, &t.phi_z}) io.r64(*v);
  io.i32(t.family);
  io.i32(t.form);
}

template <class IO, class R>
void io_cylindrical_term(IO& io, R& t) {
  io.c128(t.e_coef);
  io.c128(t.b_coef);
}

template <class IO, class R>
void io_grid_pt(IO& io, R& p) {
  for (auto& v : p.e) io.c128(v);
  for (auto& v : p.b) io.c128(v);
}

template <class IO, class R>
void io_em_taylor_term(IO& io, R& t) {
  io.r64(t.coef);
  for (auto& v : t.exponent) io.i32(v);
}

template <class IO, class R>
void io_taylor_term(IO& io, R& t) {
  io.r64(t.coef);
  for (auto& v : t.exponent) io.i32(v);
}

template <class IO, class R>
void io_photon_target(IO& io, R& t) {
  io.log(t.deterministic_grid);
  for (auto* v : {&t.ix_grid, &t.iy_grid, &t.type, &t.n_corner, &t.ix_ele, &t.ix_branch}) io.i32(*v);
  for (auto& c : t.corner)
    for (auto& v : c.r) io.r64(v);
  for (auto& v : t.center.r) io.r64(v);
}

template <class IO, class R>
void io_photon_material(IO& io, R& m) {
  for (auto* v : {&m.layer1_factor, &m.layer2_factor, &m.f0_factor, &m.fh_factor, &m.fhbar_factor,
                  &m.fhkl_factor})
    io.c128(*v);
  for (auto& v : m.h_unit) io.r64(v);
  for (auto& v : m.ref_exit_shift) io.r64(v);
}

template <class IO, class R>
void io_segment(IO& io, R& s) {
  io.i32(s.ix);
  io.i32(s.iy);
  for (auto* v : {&s.x0, &s.y0, &s.z0, &s.slope_x, &s.slope_y}) io.r64(*v);
}

template <class IO, class R>
void io_surface_pt(IO& io, R& p) {
  for (auto* v : {&p.orientation.dz_dx, &p.orientation.dz_dy, &p.orientation.dz_dx_rms, &p.orientation.dz_dy_rms,
                  &p.orientation.dz2_dxdy})
    io.r64(*v);
  io.i32(p.n_photon);
  io.c128(p.E_x);
  io.c128(p.E_y);
  for (auto* v : {&p.intensity_x, &p.intensity_y, &p.intensity}) io.r64(*v);
  for (auto* a : {&p.orbit, &p.orbit_rms, &p.init_orbit, &p.init_orbit_rms})
    for (auto& v : *a) io.r64(v);
}

template <class IO, class R>
void io_sr_mode(IO& io, R& m) {
  for (auto* v : {&m.amp, &m.damp, &m.k, &m.phi, &m.b_sin, &m.b_cos, &m.a_sin, &m.a_cos}) io.r64(*v);
  io.i32(m.polarization);
  io.i32(m.transverse_dependence);
  io.code(m.polarization, sr_polarization_name, "SR WAKE POLARIZATION");
}

template <class IO, class R>
void io_lr_mode(IO& io, R& m) {
  for (auto* v : {&m.freq, &m.freq_given, &m.r_over_q, &m.q, &m.angle, &m.b_sin, &m.b_cos, &m.a_sin, &m.a_cos,
                  &m.t_ref})
    io.r64(*v);
  io.i32(m.m);
  io.log(m.is_polarized);
}

// A controller's kind, whether its variable list is there, and its knots
// (count -1: no knot list) in one record; the variables follow, one each.
void io_controller_head(put& io, const controller_struct& c) {
  io.i32(c.interpolation);
  io.code(c.interpolation, interpolation_name, "CONTROLLER INTERPOLATION", true);
  io.log(c.var.allocated);
  io.i32(c.knot_x.allocated ? c.knot_x.size() : -1);
  for (double v : c.knot_x.v) io.r64(v);
}

// False when the knot count does not fit the record.
bool io_controller_head(get& io, controller_struct& c) {
  int nk = 0;
  io.i32(c.interpolation);
  io.code(c.interpolation, interpolation_name, "CONTROLLER INTERPOLATION", true);
  io.log(c.var.allocated);
  io.i32(nk);
  if (nk < -1 || io.left() != static_cast<std::size_t>(std::max(nk, 0)) * 8) return false;
  c.knot_x = {};
  c.knot_x.allocated = nk >= 0;
  c.knot_x.v.resize(static_cast<std::size_t>(std::max(nk, 0)));
  for (double& v : c.knot_x.v) io.r64(v);
  return true;
}

template <class IO, class R>
void io_controller_var(IO& io, R& v) {
  io.text(v.name, 40);
  io.r64(v.value);
  io.r64(v.old_value);
}

// A branch's record after its parameters. The counts stand apart: the
// reader checks them before it stores them.
template <class IO, class B, class N>
void io_branch_head(IO& io, B& b, N& n_track, N& n_max) {
  io.text(b.name, 40);
  io.i32(b.ix_from_branch);
  io.i32(b.ix_from_ele);
  io.i32(n_track);
  io.i32(n_max);
  io.fork(b.ix_from_branch, b.ix_from_ele);
}

// A control's record; its counts stand apart as in io_branch_head.
template <class IO, class C, class N>
void io_control_head(IO& io, C& ctl, N& n_stack, N& n_knot) {
  io.i32(n_stack);
  io.i32(n_knot);
  io.r64(ctl.value);
  io_loc(io, ctl.lord);
  io_loc(io, ctl.slave);
  io.i32(ctl.ix_attrib);
  io.text(ctl.attribute, 40);
  io.element(ctl.lord.ix_ele, ctl.lord.ix_branch, "LORD");
  io.element(ctl.slave.ix_ele, ctl.slave.ix_branch, "SLAVE");
}

// One entry of the lattice's lord list: a control's index.
template <class IO, class V>
void io_ic(IO& io, V& ic) {
  io.i32(ic);
  io.control_index(ic);
}

// The element's own record (names, Twiss, matrices, flags, orbits).
template <class IO, class R>
void io_ele_main(IO& io, R& ele) {
  for (auto* s : {&ele.name, &ele.type, &ele.alias, &ele.aux_name}) io.text(*s, 40);
  for (auto* d : {&ele.x, &ele.y}) {
    io.r64(d->eta);
    io.r64(d->etap);
  }
  for (auto* t : {&ele.a, &ele.b, &ele.z}) io_twiss(io, *t);
  for (auto& v : ele.vec0) io.r64(v);
  io_mat6(io, ele.mat6);
  for (auto& v : ele.extra_vec) io.r64(v);
  for (std::size_t j = 0; j < 2; ++j)
    for (std::size_t i = 0; i < 2; ++i) io.r64(ele.c_mat[i][j]);
  io.r64(ele.gamma_c);
  io.r64(ele.s_start);
  io.r64(ele.s);
  io.i32(ele.key);
  io_floor(io, ele.floor);
  io.log(ele.is_on);
  for (auto* v : {&ele.sub_key, &ele.lord_status, &ele.slave_status, &ele.n_slave, &ele.n_slave_overlap,
                  &ele.ix_first_slave, &ele.n_lord, &ele.n_lord_overlap, &ele.ic_first_lord, &ele.ix_work,
                  &ele.ix_parse, &ele.ix_ele, &ele.mat6_calc_method, &ele.tracking_method, &ele.spin_tracking_method})
    io.i32(*v);
  for (auto* v : {&ele.symplectify, &ele.mode_flip, &ele.multipoles_on, &ele.taylor_map_includes_offsets,
                  &ele.field_master, &ele.parse_flag})
    io.log(*v);
  io.i32(ele.field_calc);
  io.i32(ele.aperture_at);
  io.i32(ele.aperture_type);
  io.log(ele.csr_calc_on);
  io.i32(ele.orientation);
  for (auto* c : {&ele.mat6_orb_in, &ele.mat6_orb_out, &ele.ref_orb_in, &ele.ref_orb_out}) io_coord(io, *c);
  io.log(ele.offset_moves_aperture);
  io.i32(ele.ix_branch);
  io.r64(ele.ref_time);
  io.log(ele.scale_multipoles);
  io_bookkeeping(io, ele.bookkeeping_state);
  io.i32(ele.vok_integration_type);
  io.this_element(ele.ix_ele, ele.ix_branch);
  io.code(ele.key, key_name, "KEY");
  io.code(ele.sub_key, sub_key_name, "SUB_KEY", true);
  io.code(ele.lord_status, control_name, "LORD_STATUS");
  io.code(ele.slave_status, control_name, "SLAVE_STATUS");
  io.slaves(ele.ix_first_slave, ele.n_slave, ele.n_slave_overlap);
  io.lords(ele.ic_first_lord, ele.n_lord, ele.n_lord_overlap);
  io.code(ele.mat6_calc_method, mat6_calc_method_name, "MAT6_CALC_METHOD");
  io.code(ele.tracking_method, tracking_method_name, "TRACKING_METHOD");
  io.code(ele.spin_tracking_method, spin_tracking_method_name, "SPIN_TRACKING_METHOD");
  io.code(ele.field_calc, field_calc_name, "FIELD_CALC");
  io.code(ele.aperture_at, aperture_at_name, "APERTURE_AT");
  io.code(ele.aperture_type, aperture_type_name, "APERTURE_TYPE");
  io.sign(ele.orientation, "ORIENTATION");
  io.code(ele.vok_integration_type, vok_integration_type_name, "VOK_INTEGRATION_TYPE");
}

// The photon element's record but its last field (whether grid points follow).
template <class IO, class R>
void io_photon_head(IO& io, R& ph) {
  io_photon_target(io, ph.target);
  io_photon_material(io, ph.material);
  for (std::size_t j = 0; j < 7; ++j)
    for (std::size_t i = 0; i < 7; ++i) io.r64(ph.surface.curvature_xy[i][j]);
  io.log(ph.surface.has_curvature);
  io.r64(ph.surface.spherical_curvature);
  for (auto& v : ph.surface.elliptical_curvature) io.r64(v);
  io.i32(ph.surface.grid.type);
  for (auto& v : ph.surface.grid.dr) io.r64(v);
  for (auto& v : ph.surface.grid.r0) io.r64(v);
  io_segment(io, ph.surface.segment);
}

// Payload sizes of the records whose entries are counted.
template <class T, class F>
long long payload_of(F fn) {
  put p;
  T t{};
  fn(p, static_cast<const T&>(t));
  return static_cast<long long>(p.bytes().size());
}

// Status triple of a file as stored: low 32 bits of inode and modification
// time, the size or -1 above the int32 range; zeros when not available.
struct file_status {
  int inode = 0;
  int size = 0;
  int mtime = 0;
  bool exists = false;
};

file_status stored_status(std::uint64_t inode, long long size, long long mtime) {
  file_status st;
  st.exists = true;
  st.inode = static_cast<int>(static_cast<std::uint32_t>(inode & 0xffffffffu));
  st.size = size > INT32_MAX ? -1 : static_cast<int>(size);
  st.mtime = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(mtime) & 0xffffffffu));
  return st;
}

file_status status_of(const std::string& path) {
  struct stat s {};
  if (path.empty() || ::stat(path.c_str(), &s) != 0) return {};
  return stored_status(static_cast<std::uint64_t>(s.st_ino), static_cast<long long>(s.st_size),
                       static_cast<long long>(s.st_mtime));
}

// One source entry as stored: its name and status, the sum and count of the
// bytes read, and how it was named (call level, text as written, folders,
// variables, the name opened before links are followed).
struct source_record {
  std::string name;
  int inode = 0, size = 0, mtime = 0;
  std::uint64_t contents = 0, n_read = 0;
  int level = 0;
  std::string text, folder, local_folder, vars, opened;
};

template <class IO, class R>
void io_source(IO& io, R& s) {
  io.name(s.name);
  io.i32(s.inode);
  io.i32(s.size);
  io.i32(s.mtime);
  io.u64(s.contents);
  io.u64(s.n_read);
  io.i32(s.level);
  for (auto* t : {&s.text, &s.folder, &s.local_folder, &s.vars, &s.opened}) io.name(*t);
}

// Absolute form of a path with "." and ".." pieces taken as the system
// takes them, as the parser names its files.
std::string full_path(const std::string& name) { return absolute_name(name); }

// The digested file's name as both the writer and the reader open it.
std::string digested_path(std::string_view name) {
  std::string expanded;
  fullfilename(name, expanded);
  if (is_blank(expanded)) return {};
  return full_path(std::string(rtrim(expanded)));
}

// ------------------------------------------------------------ checksum

// Adds one record as record_io frames it.
void sum_record(digested_sum& sum, std::span<const std::byte> payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  const std::array<unsigned char, 4> marker{static_cast<unsigned char>(n & 0xffu),
                                            static_cast<unsigned char>((n >> 8) & 0xffu),
                                            static_cast<unsigned char>((n >> 16) & 0xffu),
                                            static_cast<unsigned char>((n >> 24) & 0xffu)};
  sum.add(marker.data(), marker.size());
  sum.add(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  sum.add(marker.data(), marker.size());
}

// The sum of a file's first `limit` bytes (all of them by default), taken as
// the closing sum is, with their count; none when they cannot all be read.
std::optional<std::pair<std::uint64_t, std::uint64_t>> contents_sum(const std::string& path,
                                                                    std::uint64_t limit = UINT64_MAX) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  digested_sum sum;
  std::vector<unsigned char> buf(std::size_t{1} << 16);
  std::uint64_t count = 0;
  std::size_t n = 0;
  while (count < limit &&
         (n = std::fread(buf.data(), 1, static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - count)),
                         f)) > 0) {
    sum.add(buf.data(), n);
    count += n;
  }
  const bool whole = std::ferror(f) == 0 && (limit == UINT64_MAX || count == limit);
  std::fclose(f);
  if (!whole) return std::nullopt;
  return std::pair{sum.value(), count};
}

// ------------------------------------------------------ writing records

bool write_rec(digested_writer_struct& w, const put& p) {
  if (w.ok && p.cut()) {
    w.ok = false;
    w.cut = true;
  }
  if (w.ok && record_io::write_unformatted(w.unit, p.bytes()) != 0) w.ok = false;
  if (w.ok) sum_record(w.sum, p.bytes());
  return w.ok;
}

template <class F>
void write1(digested_writer_struct& w, F fn) {
  put p;
  fn(p);
  write_rec(w, p);
}

// ------------------------------------------------------ reading records

bool next(digested_reader_struct& r) {
  if (record_io::read_unformatted(r.unit, r.buf) != 0) return false;
  r.left -= frame_bytes + static_cast<long long>(r.buf.size());
  sum_record(r.sum, r.buf);
  ++r.n_records;
  return true;
}

// Whether the file open on r's unit ends in a record holding the sum of all
// records before it. One pass over the records of that same open file (a
// file put under the name meanwhile is not looked at); then the unit stands
// after record V again, r.left counts the bytes behind it and r.sum has V.
bool checksum_matches(digested_reader_struct& r) {
  record_io::rewind_unit(r.unit);
  digested_sum sum, before_last;
  std::uint64_t stored = 0;
  bool last_is_sum = false;
  long long bytes = 0;
  int iostat = 0;
  while ((iostat = record_io::read_unformatted(r.unit, r.buf)) == 0) {
    before_last = sum;
    sum_record(sum, r.buf);
    bytes += frame_bytes + static_cast<long long>(r.buf.size());
    last_is_sum = r.buf.size() == 8;
    if (last_is_sum) {
      get g(r.buf);
      g.u64(stored);
    }
  }
  record_io::rewind_unit(r.unit);
  r.sum = {};
  r.n_records = 0;
  r.left = bytes;
  return iostat < 0 && last_is_sum && stored == before_last.value() && next(r);
}

void close_reader(digested_reader_struct& r) {
  if (r.unit > 0) record_io::close_unit(r.unit);
  r.unit = 0;
}

// A record whole but holding an index the lattice read so far does not
// have: the file cannot be used, and the lattice is parsed again.
// The note of every refusal of a file whose sum matched: the file, then
// where in it and why; the file is closed.
void refuse_at(digested_reader_struct& r, const std::string& place, const std::string& why) {
  r.misfit = why;
  out_io(r.note_level, r_read,
         {"NOTE: DIGESTED FILE UNREADABLE (A RECORD DOES NOT FIT THE LATTICE):", "    " + r.path,
          "    " + place + ": " + why});
  close_reader(r);
}

void refuse_misfit(digested_reader_struct& r, const std::string& why) {
  std::string where = " (" + r.where;
  if (r.ix_ele >= 0) where = " (ELEMENT " + std::to_string(r.ix_ele) + " OF BRANCH " + std::to_string(r.ix_branch);
  where = where.size() > 2 ? where + ")" : std::string();
  refuse_at(r, "RECORD " + std::to_string(r.n_records) + where, why);
}

// Whether a failure was told already as a record that does not fit; the
// file is closed either way.
bool misfit_told(digested_reader_struct& r) {
  close_reader(r);
  return !r.misfit.empty();
}

// Every refusal of a file whose sum matched: the one note, naming the record
// and why, once; the file is closed. "ERROR READING X" is told as "CANNOT
// READ X": the lattice is parsed again, nothing has failed.
void refuse_file(digested_reader_struct& r, std::string_view why) {
  if (misfit_told(r)) return;
  constexpr std::string_view old_head = "ERROR READING ";
  std::string text(rtrim(why));
  if (text.starts_with(old_head)) text = "CANNOT READ " + text.substr(old_head.size());
  refuse_misfit(r, text);
}

// Reads one record and fills it by fn; false when it is missing, short,
// longer than its fields or holds an index that does not fit.
template <class F>
bool read1(digested_reader_struct& r, F fn) {
  if (!next(r)) return false;
  get g(r.buf, r);
  fn(g);
  if (!g.misfit().empty()) refuse_misfit(r, g.misfit());
  return g.whole();
}

// Whether n entries of at least `bytes` each (frames included) can still
// be in the file.
bool fits(const digested_reader_struct& r, long long n, long long bytes) {
  return n >= 0 && (n == 0 || (r.left > 0 && n <= r.left / bytes));
}

// Makes `list` n entries long, each filled from one record by `io`; false
// when a record is missing or of the wrong length.
template <class L, class F>
bool read_entries(digested_reader_struct& r, L& list, int n, F io) {
  list = {};
  list.allocated = true;
  list.v.resize(static_cast<std::size_t>(n));
  for (auto& e : list.v)
    if (!read1(r, [&](get& g) { io(g, e); })) return false;
  return true;
}

// Cells of the box lo..hi; -1 when an extent is negative or the box holds
// more than max_cells.
long long box_cells(const std::array<int, 3>& lo, const std::array<int, 3>& hi) {
  long long cells = 1;
  for (std::size_t d = 0; d < 3; ++d) {
    const long long n = static_cast<long long>(hi[d]) - lo[d] + 1;
    if (n < 0 || n > max_cells) return -1;
    cells *= n;
    if (cells > max_cells) return -1;
  }
  return cells;
}

// -------------------------------------------------------------- walls

bool same_wall_list(const wall3d_list& a, const wall3d_list& b) {
  if (&a == &b) return true;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const wall3d_struct& wa = a[i];
    const wall3d_struct& wb = b[i];
    if (wa.type != wb.type || wa.ele_anchor_pt != wb.ele_anchor_pt || wa.superimpose != wb.superimpose ||
        wa.thickness != wb.thickness || rtrim(wa.clear_material) != rtrim(wb.clear_material) ||
        rtrim(wa.opaque_material) != rtrim(wb.opaque_material))
      return false;
    if (wa.section.size() != wb.section.size()) return false;
    for (int j = 0; j < wa.section.size(); ++j)
      if (!eq_wall3d_section(wa.section.v[static_cast<std::size_t>(j)], wb.section.v[static_cast<std::size_t>(j)]))
        return false;
  }
  return true;
}

void wall_fail(digested_reader_struct& r, std::string_view line) { refuse_file(r, line); }

}  // namespace

void write_this_wall3d(const wall3d_list* wall3d, bool wall_present, digested_writer_struct& w) {
  if (!wall_present || wall3d == nullptr) {
    write1(w, [](put& p) { p.i32(0); });
    return;
  }
  write1(w, [&](put& p) { p.i32(static_cast<int>(wall3d->size())); });
  for (const wall3d_struct& wall : *wall3d) {
    write1(w, [&](put& p) {
      p.i32(wall.section.size());
      io_wall_header(p, wall);
    });
    for (const wall3d_section_struct& sec : wall.section.v) {
      const int nv = sec.v.allocated ? sec.v.size() : 0;
      write1(w, [&](put& p) {
        io_section(p, sec);
        p.i32(nv);
      });
      for (int i = 0; i < nv; ++i) write1(w, [&](put& p) { io_vertex(p, sec.v.v[static_cast<std::size_t>(i)]); });
    }
  }
}

void read_this_wall3d(link_ptr<wall3d_list>& wall3d, bool& err_flag, digested_reader_struct& r) {
  err_flag = true;
  static const long long vertex_bytes = frame_bytes + payload_of<wall3d_vertex_struct>([](put& p, const auto& v) {
                                          io_vertex(p, v);
                                        });
  static const long long section_bytes =
      frame_bytes + 4 + payload_of<wall3d_section_struct>([](put& p, const auto& s) { io_section(p, s); });
  int nw = 0;
  if (!read1(r, [&](get& g) { g.i32(nw); })) {
    wall_fail(r, "ERROR READING WALL3D N_WALL_SECTION NUMBER");
    return;
  }
  if (nw == 0) {
    err_flag = false;
    return;
  }
  if (!fits(r, nw, frame_bytes + 8)) {
    wall_fail(r, "ERROR READING WALL3D N_WALL_SECTION NUMBER");
    return;
  }
  // Attached only when read whole, so a refused record leaves nothing behind.
  auto walls = std::make_unique<wall3d_list>(static_cast<std::size_t>(nw));
  for (wall3d_struct& wall : *walls) {
    int ns = 0;
    if (!read1(r, [&](get& g) {
          g.i32(ns);
          io_wall_header(g, wall);
        }) ||
        !fits(r, ns, section_bytes)) {
      wall_fail(r, "ERROR READING WALL3D N_WALL_SECTION NUMBER");
      return;
    }
    // A wall without sections stays empty and the next wall follows.
    re_allocate_wall3d_section_array(wall.section, ns);
    for (wall3d_section_struct& sec : wall.section.v) {
      int nv = 0;
      if (!read1(r, [&](get& g) {
            io_section(g, sec);
            g.i32(nv);
          }) ||
          !fits(r, nv, vertex_bytes)) {
        wall_fail(r, "ERROR READING WALL3D SECTION");
        return;
      }
      if (!read_entries(r, sec.v, nv, [](get& g, auto& v) { io_vertex(g, v); })) {
        wall_fail(r, "ERROR READING WALL3D VERTEX");
        return;
      }
    }
  }
  wall3d.reset(walls.release());
  err_flag = false;
}

// ============================================================ elements

namespace {

// Element (ix_branch, ix_ele) of the lattice when it was read before element
// `ix_here` of branch `branch_here` (references never point at element 0).
ele_struct* earlier_ele(lat_struct* lat_ptr, int ix_branch, int ix_ele, int branch_here, int ix_here) {
  if (lat_ptr == nullptr) return nullptr;
  lat_struct& lat = *lat_ptr;
  if (ix_ele < 1 || ix_branch < 0 || ix_branch > branch_here) return nullptr;
  if (ix_branch == branch_here ? ix_ele >= ix_here : ix_ele > n_ele_max_of(lat, ix_branch)) return nullptr;
  return const_cast<ele_struct*>(ele_at(lat, ix_branch, ix_ele));
}

template <class M>
const sim_utils::bounded_array<M>& maps_of(const ele_struct& e);
template <>
const sim_utils::bounded_array<cartesian_map_struct>& maps_of(const ele_struct& e) {
  return e.cartesian_map;
}
template <>
const sim_utils::bounded_array<cylindrical_map_struct>& maps_of(const ele_struct& e) {
  return e.cylindrical_map;
}
template <>
const sim_utils::bounded_array<grid_field_struct>& maps_of(const ele_struct& e) {
  return e.grid_field;
}
template <>
const sim_utils::bounded_array<taylor_field_struct>& maps_of(const ele_struct& e) {
  return e.taylor_field;
}

// First earlier element holding the very shared record `rec` in a map of
// the same kind: (ix_ele, ix_branch, map index), or -1s.
template <class M, class Rec>
std::array<int, 3> find_shared_map(const lat_struct& lat, const Rec* rec, int ix_branch, int ix_ele) {
  for (int ib = 0; ib <= ix_branch; ++ib) {
    const int last = ib == ix_branch ? ix_ele - 1 : n_ele_max_of(lat, ib);
    for (int ie = 1; ie <= last; ++ie) {
      const ele_struct* e = ele_at(lat, ib, ie);
      if (e == nullptr) break;
      const auto& maps = maps_of<M>(*e);
      for (int im = 1; im <= maps.size(); ++im)
        if (maps(im).ptr.get() == rec) return {ie, ib, im};
    }
  }
  return {-1, -1, -1};
}

std::string generated_map_name(const ele_struct& ele, int ix_map) {
  return std::to_string(ele.ix_branch) + std::to_string(ele.ix_ele) + std::to_string(ix_map);
}

template <class M, class HeaderFn, class ExtentFn, class DataFn>
void write_maps(ele_struct& ele, sim_utils::bounded_array<M>& maps, std::string_view kind,
                digested_writer_struct& w, HeaderFn header, ExtentFn extent, DataFn data) {
  for (int im = 1; im <= maps.size(); ++im) {
    M& m = maps(im);
    auto* rec = m.ptr.get();
    if (rec != nullptr && is_blank(rec->file)) {
      out_io(s_error, r_write, std::string(kind) + " FILE REFERENCE IS BLANK!!??. PLEASE REPORT THIS.");
      rec->file = generated_map_name(ele, im);
    }
    write1(w, [&](put& p) { header(p, m); });
    std::array<int, 3> ref{-1, -1, -1};
    if (rec != nullptr && w.lat != nullptr) ref = find_shared_map<M>(*w.lat, rec, w.ix_branch, ele.ix_ele);
    write1(w, [&](put& p) {
      for (int v : ref) p.i32(v);
      extent(p, rec);
    });
    if (ref[0] > 0) continue;
    write1(w, [&](put& p) { p.name(rec ? rec->file : std::string()); });
    if (rec != nullptr) data(rec);
  }
}

// The records of a wake stored whole, in file order, each with the line
// that reports it missing: `step(fields, line)` writes or reads one record
// and says whether to go on.
template <class W, class Step>
bool wake_records(W& wk, Step step) {
  constexpr std::string_view e_lr = "ERROR READING WAKE%LR FOR ELEMENT: ";
  if (!step([&](auto& io) { io.name(wk.sr_file); }, "ERROR READING WAKE%SR_FILE FOR ELEMENT: ") ||
      !step(
          [&](auto& io) {
            for (auto& m : wk.sr_long.mode.v) io_sr_mode(io, m);
          },
          "ERROR READING WAKE%sr_long%mode FOR ELEMENT: ") ||
      !step(
          [&](auto& io) {
            for (auto& m : wk.sr_trans.mode.v) io_sr_mode(io, m);
          },
          "ERROR READING WAKE%sr_trans%mode FOR ELEMENT: ") ||
      !step([&](auto& io) { io.name(wk.lr_file); }, "ERROR READING WAKE%LR_FILE FOR ELEMENT: ") ||
      !step(
          [&](auto& io) {
            for (auto& m : wk.lr.v) io_lr_mode(io, m);
          },
          e_lr))
    return false;
  for (auto& sp : wk.lr_wake_spline.v)
    if (!step([&](auto& io) { io.r64(sp.t_max); }, e_lr) || !step([&](auto& io) { io.r64(sp.pol_angle); }, e_lr))
      return false;
  return step(
      [&](auto& io) {
        io.r64(wk.z_sr_max);
        io.log(wk.lr_self_wake_on);
      },
      "ERROR READING WAKE%Z_SR_MAX FOR ELEMENT: ");
}

bool wake_counts(const wake_struct* wk) {
  return wk != nullptr && (wk->sr_long.mode.size() > 0 || wk->sr_trans.mode.size() > 0 || wk->lr.size() > 0 ||
                           wk->lr_wake_spline.size() > 0);
}

}  // namespace

void write_this_ele(ele_struct& ele, digested_writer_struct& w) {
  const lat_struct* lat = w.lat;
  // Header items.
  std::array<int, 6> nt{};
  std::array<int, 4> nst{};
  for (std::size_t i = 0; i < 6; ++i) nt[i] = ele.taylor[i].term.allocated ? ele.taylor[i].term.size() : -1;
  for (std::size_t i = 0; i < 4; ++i)
    nst[i] = ele.spin_taylor[i].term.allocated ? ele.spin_taylor[i].term.size() : -1;

  // Wake: a reference to an equal wake of an earlier element of the branch.
  int nls = 0, nsl = 0, nsr = 0, nlr = 0;
  bool wake_whole = false;
  if (wake_counts(ele.wake.get())) {
    for (int ix : w.wake_list) {
      const ele_struct* e = lat ? ele_at(*lat, w.ix_branch, ix) : nullptr;
      if (e != nullptr && e->wake && eq_wake(*e->wake, *ele.wake)) {
        nlr = -ix;
        break;
      }
    }
    if (nlr == 0) {
      wake_whole = true;
      nls = ele.wake->lr_wake_spline.size();
      nsl = ele.wake->sr_long.mode.size();
      nsr = ele.wake->sr_trans.mode.size();
      nlr = ele.wake->lr.size();
      // Element 0 cannot be referred to (-0 is no reference).
      if (ele.ix_ele > 0) w.wake_list.push_back(ele.ix_ele);
    }
  }

  // Wall: a reference to an equal wall of an earlier element.
  int nw = ele.wall3d ? static_cast<int>(ele.wall3d->size()) : 0;
  int wb = 0;
  if (nw > 0 && lat != nullptr) {
    for (const auto& [ib, ie] : w.wall_owners) {
      const ele_struct* e = ele_at(*lat, ib, ie);
      if (e != nullptr && e->wall3d && same_wall_list(*e->wall3d, *ele.wall3d)) {
        wb = ib;
        nw = -ie;
        break;
      }
    }
    if (nw > 0 && ele.ix_ele > 0) w.wall_owners.emplace_back(w.ix_branch, ele.ix_ele);
  }

  const int nv = ele.control ? ele.control->var.size() : 0;
  write1(w, [&](put& p) {
    p.log(ele.mode3 != nullptr);
    p.i32(ele.r ? 1 : 0);
    p.i32(ele.photon ? 1 : 0);
    p.i32(nw < 0 ? wb : 0);
    p.log(ele.ac_kick != nullptr);
    p.i32(nls);
    p.i32(ele.descrip ? 1 : 0);
    p.i32(ele.a_pole ? 1 : 0);
    for (int v : nt) p.i32(v);
    for (int v : nst) p.i32(v);
    p.i32(ele.a_pole_elec ? 1 : 0);
    p.i32(nsl);
    p.i32(nsr);
    p.i32(nlr);
    p.i32(nw);
    p.i32(nv);
    p.i32(ele.cartesian_map.size());
    p.i32(ele.cylindrical_map.size());
    p.i32(ele.grid_field.size());
    p.i32(ele.taylor_field.size());
    p.i32(ele.custom.allocated ? ele.custom.size() : 0);
    p.log(ele.control != nullptr);
  });

  write1(w, [&](put& p) { io_ele_main(p, std::as_const(ele)); });

  // Values: only the slots that are not exactly zero.
  std::vector<int> slots;
  for (int i = 1; i <= num_ele_attrib; ++i)
    if (ele.value[static_cast<std::size_t>(i)] != 0) slots.push_back(i);
  write1(w, [&](put& p) { p.i32(static_cast<int>(slots.size())); });
  write1(w, [&](put& p) {
    for (int i : slots) p.i32(i);
    for (int i : slots) p.r64(ele.value[static_cast<std::size_t>(i)]);
  });
  // Old values: only where they differ from the values, bit for bit (a
  // lord's stay as the parse left them).
  slots.clear();
  for (int i = 1; i <= num_ele_attrib; ++i)
    if (std::bit_cast<std::uint64_t>(ele.old_value[static_cast<std::size_t>(i)]) !=
        std::bit_cast<std::uint64_t>(ele.value[static_cast<std::size_t>(i)]))
      slots.push_back(i);
  write1(w, [&](put& p) {
    p.i32(static_cast<int>(slots.size()));
    for (int i : slots) p.i32(i);
    for (int i : slots) p.r64(ele.old_value[static_cast<std::size_t>(i)]);
  });

  if (ele.control) write1(w, [&](put& p) { io_controller_head(p, *ele.control); });
  for (int i = 1; i <= nv; ++i) write1(w, [&](put& p) { io_controller_var(p, ele.control->var(i)); });

  if (ele.ac_kick) {
    const auto& ak = *ele.ac_kick;
    write1(w, [&](put& p) {
      p.i32(ak.amp_vs_time.allocated ? ak.amp_vs_time.size() : -1);
      p.i32(ak.frequencies.allocated ? ak.frequencies.size() : -1);
    });
    for (const auto& t : ak.amp_vs_time.v) write1(w, [&](put& p) { io_ac_time(p, t); });
    for (const auto& f : ak.frequencies.v) write1(w, [&](put& p) { io_ac_freq(p, f); });
  }

  write_maps(
      ele, ele.cartesian_map, "CARTESIAN_MAP", w, [](put& p, const auto& m) { io_cartesian_header(p, m); },
      [](put& p, const cartesian_map_term_struct* rec) { p.i32(rec ? rec->term.size() : 0); },
      [&](const cartesian_map_term_struct* rec) {
        for (const auto& t : rec->term.v) write1(w, [&](put& p) { io_cartesian_term(p, t); });
      });
  write_maps(
      ele, ele.cylindrical_map, "CYLINDRICAL_MAP", w, [](put& p, const auto& m) { io_cylindrical_header(p, m); },
      [](put& p, const cylindrical_map_term_struct* rec) { p.i32(rec ? rec->term.size() : 0); },
      [&](const cylindrical_map_term_struct* rec) {
        for (const auto& t : rec->term.v) write1(w, [&](put& p) { io_cylindrical_term(p, t); });
      });
  write_maps(
      ele, ele.grid_field, "GRID_FIELD", w, [](put& p, const auto& m) { io_grid_header(p, m); },
      [](put& p, const grid_field_pt_struct* rec) {
        std::array<int, 3> lo{1, 1, 1}, hi{0, 0, 0};
        if (rec != nullptr && rec->pt.allocated()) {
          lo = rec->pt.lb;
          hi = rec->pt.ub;
        }
        for (int v : lo) p.i32(v);
        for (int v : hi) p.i32(v);
      },
      [&](const grid_field_pt_struct* rec) {
        if (!rec->pt.allocated()) return;
        const auto& pt = rec->pt;
        for (int k = pt.lb[2]; k <= pt.ub[2]; ++k)
          write1(w, [&](put& p) {
            for (int j = pt.lb[1]; j <= pt.ub[1]; ++j)
              for (int i = pt.lb[0]; i <= pt.ub[0]; ++i) io_grid_pt(p, pt(i, j, k));
          });
      });
  write_maps(
      ele, ele.taylor_field, "TAYLOR_FIELD", w, [](put& p, const auto& m) { io_taylor_field_header(p, m); },
      [](put& p, const taylor_field_plane_struct* rec) {
        if (rec != nullptr && rec->plane.allocated) {
          p.i32(rec->plane.lbound());
          p.i32(rec->plane.ubound());
        } else {
          p.i32(1);
          p.i32(0);
        }
      },
      [&](const taylor_field_plane_struct* rec) {
        for (const auto& plane : rec->plane.v)
          for (const em_taylor_struct& f : plane.field) {
            write1(w, [&](put& p) { p.i32(f.term.size()); });
            for (const auto& t : f.term.v) write1(w, [&](put& p) { io_em_taylor_term(p, t); });
          }
      });

  if (ele.mode3) write1(w, [&](put& p) {
      for (double v : ele.mode3->v) p.r64(v);
    });

  if (ele.r) {
    const auto& r = *ele.r;
    write1(w, [&](put& p) {
      for (int v : r.lb) p.i32(v);
      for (int v : r.ub) p.i32(v);
    });
    for (int k = r.lb[2]; k <= r.ub[2]; ++k)
      write1(w, [&](put& p) {
        for (int j = r.lb[1]; j <= r.ub[1]; ++j)
          for (int i = r.lb[0]; i <= r.ub[0]; ++i) p.r64(r(i, j, k));
      });
  }

  if (ele.custom.allocated && ele.custom.size() > 0) write1(w, [&](put& p) {
      for (double v : ele.custom.v) p.r64(v);
    });

  if (ele.photon) {
    const photon_element_struct& ph = *ele.photon;
    const auto& grid = ph.surface.grid;
    write1(w, [&](put& p) {
      io_photon_head(p, ph);
      p.log(grid.pt.allocated());
    });
    if (grid.pt.allocated()) {
      write1(w, [&](put& p) {
        p.i32(grid.pt.lb[0]);
        p.i32(grid.pt.lb[1]);
        p.i32(grid.pt.ub[0]);
        p.i32(grid.pt.ub[1]);
      });
      if (ele.key != detector)
        for (int i = grid.pt.lb[0]; i <= grid.pt.ub[0]; ++i)
          for (int j = grid.pt.lb[1]; j <= grid.pt.ub[1]; ++j)
            write1(w, [&](put& p) { io_surface_pt(p, grid.pt(i, j)); });
    }
  }

  if (ele.descrip) write1(w, [&](put& p) { p.name(*ele.descrip); });

  const pole_array zeros{};
  if (ele.a_pole) write1(w, [&](put& p) {
      for (double v : *ele.a_pole) p.r64(v);
      for (double v : ele.b_pole ? *ele.b_pole : zeros) p.r64(v);
    });
  if (ele.a_pole_elec) write1(w, [&](put& p) {
      for (double v : *ele.a_pole_elec) p.r64(v);
      for (double v : ele.b_pole_elec ? *ele.b_pole_elec : zeros) p.r64(v);
    });

  const auto write_series = [&](const taylor_struct& t) {
    if (!t.term.allocated) return;
    write1(w, [&](put& p) { p.r64(t.ref); });
    for (const auto& term : t.term.v) write1(w, [&](put& p) { io_taylor_term(p, term); });
  };
  for (const taylor_struct& t : ele.taylor) write_series(t);
  for (const taylor_struct& t : ele.spin_taylor) write_series(t);

  if (wake_whole)
    wake_records(std::as_const(*ele.wake), [&](auto fields, std::string_view) {
      write1(w, fields);
      return true;
    });

  write_this_wall3d(ele.wall3d.get(), nw > 0, w);
}

namespace {

// Reports one failure of an element record and closes the file.
void ele_fail(digested_reader_struct& r, std::string_view line, int ix_ele) {
  std::string text(line);
  const std::size_t at = text.find("\\i0\\");
  if (at != std::string::npos) text.replace(at, 4, std::to_string(ix_ele));
  refuse_file(r, text);
}

void ele_fail_name(digested_reader_struct& r, std::string_view line, const ele_struct& ele) {
  refuse_file(r, std::string(line) + ele.name);
}

constexpr std::string_view e_values = "ERROR READING VALUES OF ELEMENT # \\i0\\ ";

// Reads the maps of one kind; false (reported) on failure.
template <class M, class Rec, class HeaderFn, class ExtentFn, class DataFn>
bool read_maps(sim_utils::bounded_array<M>& maps, int n, int ix_ele, digested_reader_struct& r,
               HeaderFn header, ExtentFn extent, DataFn data) {
  if (n < 1) return true;
  if (!fits(r, n, 2 * frame_bytes + 12)) {
    ele_fail(r, e_values, ix_ele);
    return false;
  }
  maps = {};
  maps.allocated = true;
  maps.v.resize(static_cast<std::size_t>(n));
  for (int im = 1; im <= n; ++im) {
    M& m = maps(im);
    std::array<int, 3> ref{};
    typename ExtentFn::extent_type ext{};
    if (!read1(r, [&](get& g) { header(g, m); }) || !read1(r, [&](get& g) {
          for (int& v : ref) g.i32(v);
          extent.read_extent(g, ext);
        })) {
      ele_fail(r, e_values, ix_ele);
      return false;
    }
    if (ref[0] < 1) {
      if (ref[1] != -1 || ref[2] != -1 || !extent.ok(r, ext)) {
        ele_fail(r, e_values, ix_ele);
        return false;
      }
      // The map owns the new record from here on, so that a failure below
      // leaves nothing unowned.
      auto* rec = new Rec();
      m.ptr.reset(rec);
      if (!read1(r, [&](get& g) { g.name(rec->file); }) || !data(*rec, ext)) {
        ele_fail(r, e_values, ix_ele);
        return false;
      }
      continue;
    }
    ele_struct* src = earlier_ele(r.lat, ref[1], ref[0], r.ix_branch, ix_ele);
    const sim_utils::bounded_array<M>* src_maps = src ? &maps_of<M>(*src) : nullptr;
    if (src_maps == nullptr || ref[2] < 1 || ref[2] > src_maps->size() || !(*src_maps)(ref[2]).ptr) {
      ele_fail(r, e_values, ix_ele);
      return false;
    }
    Rec* rec = (*src_maps)(ref[2]).ptr.get();
    ++rec->n_link;
    m.ptr.reset(rec);
  }
  return true;
}

struct count_extent {
  using extent_type = int;
  long long bytes = 0;
  void read_extent(::kesp::get& g, int& n) const { g.i32(n); }
  bool ok(const digested_reader_struct& r, int n) const { return fits(r, n, bytes); }
};

struct grid_extent {
  using extent_type = std::array<int, 6>;
  long long bytes = 0;
  void read_extent(::kesp::get& g, extent_type& e) const {
    for (int& v : e) g.i32(v);
  }
  bool ok(const digested_reader_struct& r, const extent_type& e) const {
    const long long cells = box_cells({e[0], e[1], e[2]}, {e[3], e[4], e[5]});
    if (cells < 0) return false;
    const long long planes = static_cast<long long>(e[5]) - e[2] + 1;
    return cells == 0 || (fits(r, cells, bytes) && fits(r, planes, frame_bytes));
  }
};

struct plane_extent {
  using extent_type = std::array<int, 2>;
  void read_extent(::kesp::get& g, extent_type& e) const {
    g.i32(e[0]);
    g.i32(e[1]);
  }
  bool ok(const digested_reader_struct& r, const extent_type& e) const {
    const long long n = static_cast<long long>(e[1]) - e[0] + 1;
    return n >= 0 && fits(r, n, 3 * (frame_bytes + 4));
  }
};

}  // namespace

// The codes of an element that fit their tables each but not this element,
// checked once the element is read whole: what the parser would have refused,
// and what would stop the run. "" when everything fits.
std::string element_misfit(const ele_struct& ele) {
  // The parser checks a method against the key before the species is known.
  if (const std::string_view field = method_misfit(ele, sim_utils::not_set_species); !field.empty())
    return std::string(field) + " = " +
           std::to_string(field == "TRACKING_METHOD" ? ele.tracking_method : ele.mat6_calc_method) +
           ": NOT A METHOD OF A " + std::string(key_name[static_cast<std::size_t>(ele.key)]);
  const bool rf_key = ele.key == rfcavity || ele.key == lcavity || ele.key == e_gun || ele.key == em_field;
  for (const cylindrical_map_struct& m : ele.cylindrical_map.v)
    if (m.harmonic != 0 && !rf_key) return "CYLINDRICAL_MAP HARMONIC = " + std::to_string(m.harmonic) + ": NOT AN RF ELEMENT";
  for (const grid_field_struct& g : ele.grid_field.v)
    if (g.harmonic != 0 && !rf_key) return "GRID_FIELD HARMONIC = " + std::to_string(g.harmonic) + ": NOT AN RF ELEMENT";
  // The parser's check of maps: a DC map has no phase, an RF grid holds
  // both fields.
  for (const cylindrical_map_struct& m : ele.cylindrical_map.v)
    if (m.harmonic == 0 && m.phi0_fieldmap != 0) return "CYLINDRICAL_MAP PHI0_FIELDMAP: SET ON A DC MAP (HARMONIC = 0)";
  for (const grid_field_struct& g : ele.grid_field.v) {
    if (g.harmonic == 0 && g.phi0_fieldmap != 0) return "GRID_FIELD PHI0_FIELDMAP: SET ON A DC MAP (HARMONIC = 0)";
    if (g.harmonic != 0 && g.field_type != mixed)
      return "GRID_FIELD HARMONIC = " + std::to_string(g.harmonic) + ": THE FIELD_TYPE IS NOT MIXED";
  }
  // An RF map's field is taken at the element's frequency: without one every
  // evaluation of it stops the run.
  if (ele.field_calc == fieldmap && ele.value[rf_frequency] == 0) {
    for (const cylindrical_map_struct& m : ele.cylindrical_map.v)
      if (m.harmonic != 0)
        return "CYLINDRICAL_MAP HARMONIC = " + std::to_string(m.harmonic) + ": THE ELEMENT HAS NO RF_FREQUENCY";
    for (const grid_field_struct& g : ele.grid_field.v)
      if (g.harmonic != 0)
        return "GRID_FIELD HARMONIC = " + std::to_string(g.harmonic) + ": THE ELEMENT HAS NO RF_FREQUENCY";
  }
  // A slave takes its fields from its lord.
  const bool slave = ele.slave_status == super_slave || ele.slave_status == multipass_slave ||
                     ele.slave_status == slice_slave;
  const bool has_map = ele.cartesian_map.size() > 0 || ele.cylindrical_map.size() > 0 || ele.grid_field.size() > 0 ||
                       ele.taylor_field.size() > 0;
  if (ele.field_calc == fieldmap && !slave && !has_map)
    return "FIELD_CALC = " + std::to_string(fieldmap) + " (FIELDMAP): THE ELEMENT HOLDS NO FIELD MAP";
  return {};
}

void read_this_ele(ele_struct& ele, int ix_ele, bool& err_flag, digested_reader_struct& r) {
  err_flag = true;
  r.ix_ele = ix_ele;
  constexpr std::string_view e_element = "ERROR READING ELEMENT # \\i0\\ ";

  bool has_mode3 = false, has_ac_kick = false, has_control = false;
  int has_r = 0, has_photon = 0, wb = 0, nls = 0, has_descrip = 0, has_pole = 0, has_pole_elec = 0;
  int nsl = 0, nsr = 0, nlr = 0, nw = 0, nv = 0, nc = 0, ny = 0, ng = 0, ntf = 0, nu = 0;
  std::array<int, 6> nt{};
  std::array<int, 4> nst{};
  if (!read1(r, [&](get& g) {
        g.log(has_mode3);
        g.i32(has_r);
        g.i32(has_photon);
        g.i32(wb);
        g.log(has_ac_kick);
        g.i32(nls);
        g.i32(has_descrip);
        g.i32(has_pole);
        for (int& v : nt) g.i32(v);
        for (int& v : nst) g.i32(v);
        g.i32(has_pole_elec);
        g.i32(nsl);
        g.i32(nsr);
        g.i32(nlr);
        g.i32(nw);
        g.i32(nv);
        g.i32(nc);
        g.i32(ny);
        g.i32(ng);
        g.i32(ntf);
        g.i32(nu);
        g.log(has_control);
      })) {
    ele_fail(r, e_element, ix_ele);
    return;
  }
  // Counts that cannot be: negative ones (but the references) and more
  // entries than the bytes left can hold.
  bool bad = false;
  for (int v : nt) bad = bad || v < -1 || !fits(r, std::max(v, 0), frame_bytes + 32);
  for (int v : nst) bad = bad || v < -1 || !fits(r, std::max(v, 0), frame_bytes + 32);
  for (int v : {nls, nsl, nsr, nv, nc, ny, ng, ntf, nu}) bad = bad || !fits(r, v, 8);
  if (nlr > 0) bad = bad || !fits(r, nlr, 8);
  if (nw > 0) bad = bad || !fits(r, nw, frame_bytes + 8);
  if (bad) {
    ele_fail(r, e_element, ix_ele);
    return;
  }

  if (!read1(r, [&](get& g) { io_ele_main(g, ele); })) {
    ele_fail(r, e_element, ix_ele);
    return;
  }

  int na = 0;
  if (!read1(r, [&](get& g) { g.i32(na); }) || na < 0 || na > num_ele_attrib) {
    ele_fail(r, "ERROR READING K_MAX OF ELEMENT # \\i0\\ ", ix_ele);
    return;
  }
  {
    std::vector<int> slot(static_cast<std::size_t>(na));
    std::vector<double> val(static_cast<std::size_t>(na));
    bool ok = read1(r, [&](get& g) {
      for (int& s : slot) g.i32(s);
      for (double& v : val) g.r64(v);
    });
    for (int i = 0; ok && i < na; ++i) {
      const int s = slot[static_cast<std::size_t>(i)];
      ok = s >= 1 && s <= num_ele_attrib && (i == 0 || s > slot[static_cast<std::size_t>(i) - 1]);
    }
    if (!ok) {
      ele_fail(r, e_values, ix_ele);
      return;
    }
    for (int i = 0; i < na; ++i)
      ele.value[static_cast<std::size_t>(slot[static_cast<std::size_t>(i)])] = val[static_cast<std::size_t>(i)];
  }
  {
    ele.old_value = ele.value;
    std::vector<int> slot;
    std::vector<double> val;
    bool counted = false;
    const bool ok = read1(r, [&](get& g) {
      const int n = g.i32();
      if (n < 0 || n > num_ele_attrib || g.left() != static_cast<std::size_t>(n) * 12) return;
      counted = true;
      slot.resize(static_cast<std::size_t>(n));
      val.resize(static_cast<std::size_t>(n));
      for (int& i : slot) g.i32(i);
      for (double& v : val) g.r64(v);
    });
    // Slots ascending within 1..num_ele_attrib.
    bool in_order = ok && counted;
    for (std::size_t i = 0; in_order && i < slot.size(); ++i)
      in_order = slot[i] >= 1 && slot[i] <= num_ele_attrib && (i == 0 || slot[i] > slot[i - 1]);
    if (!in_order) {
      ele_fail(r, e_values, ix_ele);
      return;
    }
    for (std::size_t i = 0; i < slot.size(); ++i) ele.old_value[static_cast<std::size_t>(slot[i])] = val[i];
  }

  if (has_control) {
    ele.control = std::make_unique<controller_struct>();
    controller_struct& c = *ele.control;
    bool ok = false;
    if (!read1(r, [&](get& g) { ok = io_controller_head(g, c); }) || !ok || (nv != 0 && !c.var.allocated)) {
      ele_fail(r, e_values, ix_ele);
      return;
    }
    if (c.var.allocated &&
        !read_entries(r, c.var, nv, [](get& g, auto& v) { io_controller_var(g, v); })) {
      ele_fail(r, e_values, ix_ele);
      return;
    }
  } else if (nv != 0) {
    ele_fail(r, e_values, ix_ele);
    return;
  }

  if (has_ac_kick) {
    constexpr std::string_view e_ac = "ERROR READING AC_KICKER VALUES OF ELEMENT # \\i0\\ ";
    static const long long time_bytes =
        frame_bytes + payload_of<ac_kicker_time_struct>([](put& p, const auto& t) { io_ac_time(p, t); });
    static const long long freq_bytes =
        frame_bytes + payload_of<ac_kicker_freq_struct>([](put& p, const auto& f) { io_ac_freq(p, f); });
    ele.ac_kick = std::make_unique<ac_kicker_struct>();
    int n_time = 0, n_freq = 0;
    if (!read1(r, [&](get& g) {
          g.i32(n_time);
          g.i32(n_freq);
        }) ||
        n_time < -1 || n_freq < -1 || !fits(r, std::max(0, n_time), time_bytes) ||
        !fits(r, std::max(0, n_freq), freq_bytes)) {
      ele_fail(r, e_ac, ix_ele);
      return;
    }
    auto& ak = *ele.ac_kick;
    // -1: the list is not there at all.
    if ((n_time >= 0 && !read_entries(r, ak.amp_vs_time, n_time, [](get& g, auto& t) { io_ac_time(g, t); })) ||
        (n_freq >= 0 && !read_entries(r, ak.frequencies, n_freq, [](get& g, auto& f) { io_ac_freq(g, f); }))) {
      ele_fail(r, e_ac, ix_ele);
      return;
    }
  }

  static const long long cart_bytes = frame_bytes + payload_of<cartesian_map_term1_struct>(
                                                        [](put& p, const auto& t) { io_cartesian_term(p, t); });
  static const long long cyl_bytes = frame_bytes + payload_of<cylindrical_map_term1_struct>(
                                                       [](put& p, const auto& t) { io_cylindrical_term(p, t); });
  static const long long grid_bytes =
      payload_of<grid_field_pt1_struct>([](put& p, const auto& t) { io_grid_pt(p, t); });
  static const long long em_term_bytes =
      frame_bytes + payload_of<em_taylor_term_struct>([](put& p, const auto& t) { io_em_taylor_term(p, t); });

  if (!read_maps<cartesian_map_struct, cartesian_map_term_struct>(
          ele.cartesian_map, nc, ix_ele, r, [](get& g, auto& m) { io_cartesian_header(g, m); },
          count_extent{cart_bytes}, [&](cartesian_map_term_struct& rec, int n) {
            return read_entries(r, rec.term, n, [](get& g, auto& t) { io_cartesian_term(g, t); });
          }))
    return;
  if (!read_maps<cylindrical_map_struct, cylindrical_map_term_struct>(
          ele.cylindrical_map, ny, ix_ele, r, [](get& g, auto& m) { io_cylindrical_header(g, m); },
          count_extent{cyl_bytes}, [&](cylindrical_map_term_struct& rec, int n) {
            return read_entries(r, rec.term, n, [](get& g, auto& t) { io_cylindrical_term(g, t); });
          }))
    return;
  if (!read_maps<grid_field_struct, grid_field_pt_struct>(
          ele.grid_field, ng, ix_ele, r, [](get& g, auto& m) { io_grid_header(g, m); }, grid_extent{grid_bytes},
          [&](grid_field_pt_struct& rec, const std::array<int, 6>& e) {
            const std::array<int, 3> lo{e[0], e[1], e[2]}, hi{e[3], e[4], e[5]};
            for (int d = 0; d < 3; ++d)
              if (hi[static_cast<std::size_t>(d)] < lo[static_cast<std::size_t>(d)]) return true;  // no points
            rec.pt.resize(lo, hi);
            for (int k = lo[2]; k <= hi[2]; ++k)
              if (!read1(r, [&](get& g) {
                    for (int j = lo[1]; j <= hi[1]; ++j)
                      for (int i = lo[0]; i <= hi[0]; ++i) io_grid_pt(g, rec.pt(i, j, k));
                  }))
                return false;
            return true;
          }))
    return;
  if (!read_maps<taylor_field_struct, taylor_field_plane_struct>(
          ele.taylor_field, ntf, ix_ele, r, [](get& g, auto& m) { io_taylor_field_header(g, m); },
          plane_extent{}, [&](taylor_field_plane_struct& rec, const std::array<int, 2>& e) {
            rec.plane.allocated = true;
            rec.plane.lb = e[0];
            rec.plane.v.resize(static_cast<std::size_t>(e[1] - e[0] + 1));
            for (auto& plane : rec.plane.v)
              for (em_taylor_struct& f : plane.field) {
                int n = 0;
                if (!read1(r, [&](get& g) { g.i32(n); }) || !fits(r, n, em_term_bytes) ||
                    !read_entries(r, f.term, n, [](get& g, auto& t) { io_em_taylor_term(g, t); }))
                  return false;
              }
            return true;
          }))
    return;

  if (has_mode3) {
    ele.mode3 = std::make_unique<mode3_struct>();
    if (!read1(r, [&](get& g) {
          for (double& v : ele.mode3->v) g.r64(v);
        })) {
      ele_fail_name(r, "ERROR READING MODE3 COMPONENT FOR ELEMENT: ", ele);
      return;
    }
  }

  if (has_r != 0) {
    std::array<int, 3> lo{}, hi{};
    bool ok = read1(r, [&](get& g) {
      for (int& v : lo) g.i32(v);
      for (int& v : hi) g.i32(v);
    });
    const long long cells = ok ? box_cells(lo, hi) : -1;
    if (cells < 0 || !fits(r, cells, 8) || !fits(r, static_cast<long long>(hi[2]) - lo[2] + 1, frame_bytes)) {
      ele_fail_name(r, "ERROR READING %R ARRAY SIZE: ", ele);
      return;
    }
    ele.r.emplace();
    ele.r->resize(lo, hi);
    for (int k = lo[2]; k <= hi[2]; ++k)
      if (!read1(r, [&](get& g) {
            for (int j = lo[1]; j <= hi[1]; ++j)
              for (int i = lo[0]; i <= hi[0]; ++i) g.r64((*ele.r)(i, j, k));
          })) {
        ele_fail_name(r, "ERROR READING R COMPONENT FOR ELEMENT: ", ele);
        return;
      }
  }

  if (nu != 0) {
    ele.custom = {};
    ele.custom.allocated = true;
    ele.custom.v.resize(static_cast<std::size_t>(nu));
    if (!read1(r, [&](get& g) {
          for (double& v : ele.custom.v) g.r64(v);
        })) {
      ele_fail_name(r, "ERROR READING CUSTOM COMPONENT FOR ELEMENT: ", ele);
      return;
    }
  }

  if (has_photon != 0) {
    ele.photon = std::make_unique<photon_element_struct>();
    photon_element_struct& ph = *ele.photon;
    auto& grid = ph.surface.grid;
    bool has_pts = false;
    if (!read1(r, [&](get& g) {
          io_photon_head(g, ph);
          g.log(has_pts);
        })) {
      ele_fail_name(r, "ERROR READING %PHOTON FOR ELEMENT: ", ele);
      return;
    }
    if (has_pts) {
      static const long long pt_bytes =
          frame_bytes + payload_of<surface_grid_pt_struct>([](put& p, const auto& t) { io_surface_pt(p, t); });
      std::array<int, 4> b{};
      bool ok = read1(r, [&](get& g) {
        for (int& v : b) g.i32(v);
      });
      const long long n1 = static_cast<long long>(b[2]) - b[0] + 1;
      const long long n2 = static_cast<long long>(b[3]) - b[1] + 1;
      ok = ok && n1 >= 0 && n2 >= 0 && n1 <= max_cells && n2 <= max_cells && n1 * n2 <= max_cells;
      if (ok && ele.key != detector) ok = fits(r, n1 * n2, pt_bytes);
      if (!ok) {
        ele_fail_name(r, "ERROR READING %PHOTON%GRID BOUNDS FOR ELEMENT: ", ele);
        return;
      }
      grid.pt.resize(b[0], b[2], b[1], b[3]);
      if (ele.key != detector)
        for (int i = b[0]; i <= b[2]; ++i)
          for (int j = b[1]; j <= b[3]; ++j)
            if (!read1(r, [&](get& g) { io_surface_pt(g, grid.pt(i, j)); })) {
              ele_fail_name(r, "ERROR READING %PHOTON%SURFACE%GRID FOR ELEMENT: ", ele);
              return;
            }
    }
  }

  if (has_descrip != 0) {
    ele.descrip.emplace();
    if (!read1(r, [&](get& g) { g.name(*ele.descrip); })) {
      ele_fail_name(r, "ERROR READING DESCRIP COMPONENT FOR ELEMENT: ", ele);
      return;
    }
  }

  const auto read_poles = [&](int who, std::optional<pole_array>& a, std::optional<pole_array>& b) {
    multipole_init(ele, who);
    if (!a) a.emplace();
    if (!b) b.emplace();
    if (!read1(r, [&](get& g) {
          for (double& v : *a) g.r64(v);
          for (double& v : *b) g.r64(v);
        })) {
      ele_fail_name(r, "ERROR READING AN,BN COMPONENTS FOR ELEMENT: ", ele);
      return false;
    }
    return true;
  };
  if (has_pole != 0 && !read_poles(magnetic_multipoles, ele.a_pole, ele.b_pole)) return;
  if (has_pole_elec != 0 && !read_poles(electric_multipoles, ele.a_pole_elec, ele.b_pole_elec)) return;

  const auto read_series = [&](taylor_struct& t, int n) {
    if (n == -1) return true;
    if (!read1(r, [&](get& g) { g.r64(t.ref); })) {
      ele_fail_name(r, "ERROR READING %TAYLOR(:)%REF FOR ELEMENT: ", ele);
      return false;
    }
    if (!read_entries(r, t.term, n, [](get& g, auto& term) { io_taylor_term(g, term); })) {
      ele_fail_name(r, "ERROR READING TAYLOR COMPONENTS FOR ELEMENT: ", ele);
      return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < 6; ++i)
    if (!read_series(ele.taylor[i], nt[i])) return;
  for (std::size_t i = 0; i < 4; ++i)
    if (!read_series(ele.spin_taylor[i], nst[i])) return;

  if (nsl != 0 || nsr != 0 || nlr != 0 || nls != 0) {
    if (nlr < 0) {
      // A copy of the equal wake of an earlier element of this branch.
      // INT_MIN has no negation: it names no element.
      const int ref = nlr == INT_MIN ? 0 : -nlr;
      const ele_struct* src = earlier_ele(r.lat, r.ix_branch, ref, r.ix_branch, ix_ele);
      if (src == nullptr || !src->wake || nsl != 0 || nsr != 0 || nls != 0) {
        ele_fail_name(r, "ERROR READING WAKE%LR FOR ELEMENT: ", ele);
        return;
      }
      transfer_wake(src->wake, ele.wake);
    } else {
      init_wake(ele.wake, nsl, nsr, nlr, nls);
      const bool ok = wake_records(*ele.wake, [&](auto fields, std::string_view line) {
        if (read1(r, fields)) return true;
        ele_fail_name(r, line, ele);
        return false;
      });
      if (!ok) return;
    }
  }

  if (nw > 0) {
    bool wall_err = true;
    read_this_wall3d(ele.wall3d, wall_err, r);
    if (wall_err) return;
  } else {
    int idum = 0;
    if (!read1(r, [&](get& g) { g.i32(idum); }) || idum != 0) {
      ele_fail_name(r, "ERROR READING IDUM1 FOR ELEMENT: ", ele);
      return;
    }
    if (nw < 0) {
      const ele_struct* src = earlier_ele(r.lat, wb, nw == INT_MIN ? 0 : -nw, r.ix_branch, ix_ele);
      if (src == nullptr || !src->wall3d || src->wall3d->empty()) {
        refuse_file(r, "WALL3D: NO EARLIER WALL AT THE REFERENCE");
        return;
      }
      for (wall3d_struct& wall : *src->wall3d) ++wall.n_link;
      ele.wall3d.reset(src->wall3d.get());
    }
  }

  if (const std::string why = element_misfit(ele); !why.empty()) {
    refuse_misfit(r, why);
    return;
  }
  r.ix_ele = -1;
  err_flag = false;
}

// ========================================================== file level

namespace {

constexpr std::uint64_t sum_multiplier = 0x9e3779b97f4a7c15u;  // odd

std::uint64_t sum_mix(std::uint64_t h, std::uint64_t word) {
  h = (h ^ word) * sum_multiplier;
  return h ^ (h >> 32);
}

std::uint64_t word_le(const unsigned char* p) {
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return u;
}

}  // namespace

void digested_sum::add_block(const unsigned char* p) {
  for (std::size_t j = 0; j < 4; ++j) lane_[j] = sum_mix(lane_[j], word_le(p + 8 * j));
}

void digested_sum::add(const unsigned char* p, std::size_t n) {
  n_bytes_ += n;
  if (n_pending_ > 0) {
    const std::size_t k = std::min(n, pending_.size() - n_pending_);
    std::copy_n(p, k, pending_.data() + n_pending_);
    n_pending_ += k;
    p += k;
    n -= k;
    if (n_pending_ < pending_.size()) return;
    add_block(pending_.data());
    n_pending_ = 0;
  }
  for (; n >= pending_.size(); p += pending_.size(), n -= pending_.size()) add_block(p);
  std::copy_n(p, n, pending_.data());
  n_pending_ = n;
}

std::uint64_t digested_sum::value() const {
  digested_sum s = *this;
  if (s.n_pending_ > 0) {
    std::fill(s.pending_.begin() + static_cast<std::ptrdiff_t>(s.n_pending_), s.pending_.end(), 0);
    s.add_block(s.pending_.data());
  }
  std::uint64_t h = 0;
  for (std::uint64_t v : s.lane_) h = sum_mix(h, v);
  return sum_mix(h, n_bytes_);
}

void write_digested_kesp_file(std::string_view digested_name, lat_struct& lat, int n_files,
                              const sim_utils::bounded_array<std::string>* file_names,
                              const parse_settings_struct& digest_info, bool& err_flag,
                              const std::vector<lat_source_struct>* sources) {
  write_digested_kesp_file(digested_name, lat, n_files, file_names, &digest_info, err_flag, sources);
}

void write_digested_kesp_file(std::string_view digested_name, lat_struct& lat, int n_files,
                              const sim_utils::bounded_array<std::string>* file_names,
                              const parse_settings_struct* extra, bool& err_flag,
                              const std::vector<lat_source_struct>* sources) {
  err_flag = true;
  const int n = file_names == nullptr ? 0 : std::clamp(n_files, 0, file_names->size());
  const std::string d = digested_path(digested_name);

  digested_writer_struct w;
  w.lat = &lat;
  const auto cannot_open = [&](bool opened) {
    std::vector<std::string> lines = {"NOTE: CANNOT OPEN FILE FOR OUTPUT:", "    " + std::string(rtrim(digested_name))};
    if (opened) lines.push_back("    " + record_io::last_error());
    lines.emplace_back("     [This does not affect program operation]");
    out_io(s_warn, r_write, lines);
    if (w.unit > 0 && record_io::unit_is_open(w.unit)) record_io::close_unit(w.unit);
  };
  if (d.empty()) {
    cannot_open(false);
    return;
  }
  // The file is a cache the next parse reads back: one cut short by a full
  // disk must never stand under its name, and losing it does not stop the
  // program, so the program's handler of write failures is held off.
  struct handler_off {
    record_io::io_failure_handler saved = record_io::set_io_failure_handler(nullptr);
    ~handler_off() { record_io::set_io_failure_handler(saved); }
  } const hold;
  w.unit = lunget();
  record_io::open_options opts;
  opts.status = record_io::file_status::replace;
  opts.action = record_io::file_action::write;
  opts.form = record_io::file_form::unformatted;
  opts.atomic_replace = true;
  // Never in place: the old file stays whole for a run reading it now, and
  // a write cut short would leave no file at all; the next parse tries again.
  opts.keep_old = true;
  if (record_io::open_unit(w.unit, d, opts) != 0) {
    w.unit = 0;
    cannot_open(true);
    return;
  }
  write1(w, [&](put& p) {
    p.i32(n + 1);
    p.i32(digested_file_version);
  });
  if (!w.ok) {
    cannot_open(true);
    return;
  }
  record_io::flush_unit(w.unit);

  // The file keeps its inode when it is renamed into place.
  const file_status ds = status_of(record_io::unit_write_path(w.unit));
  {
    source_record self;
    self.name = "!DIGESTED:" + d;
    self.inode = ds.inode;
    self.size = ds.size;
    self.mtime = ds.mtime;
    write1(w, [&](put& p) { io_source(p, std::as_const(self)); });
  }
  for (int i = 1; i <= n; ++i) {
    source_record rec;
    rec.name = (*file_names)(i);
    const auto at = static_cast<std::size_t>(i) - 1;
    const lat_source_struct* how = sources != nullptr && at < sources->size() ? &(*sources)[at] : nullptr;
    if (rec.name.empty() || rec.name[0] != '!') {
      simplify_path(rec.name, rec.name);
      rec.text = rec.name;
      if (how != nullptr && how->level > 0) {
        rec.level = how->level;
        rec.text = how->text;
        rec.folder = how->folder;
        rec.local_folder = how->local_folder;
        rec.vars = how->vars;
        rec.opened = how->opened;
      }
      // As the parser opened and read it, so that a file changed since then
      // no longer matches; a file it did not read itself as it stands now.
      const bool read = how != nullptr && how->level > 0 && how->read;
      const file_status st = read ? stored_status(how->inode, how->size, how->mtime) : status_of(rec.name);
      rec.inode = st.inode;
      rec.size = st.size;
      rec.mtime = st.mtime;
      if (read) {
        rec.contents = how->read->sum.value();
        rec.n_read = how->read->n;
      } else if (const auto bytes = contents_sum(rec.name)) {
        std::tie(rec.contents, rec.n_read) = *bytes;
      }
    }
    write1(w, [&](put& p) { io_source(p, std::as_const(rec)); });
  }

  write1(w, [&](put& p) {
    p.name(lat.use_name);
    p.text(lat.lattice, 40);
    p.name(lat.input_file_name);
    p.text(lat.title, 80);
  });
  write1(w, [&](put& p) {
    for (const mode_info_struct* m : {&lat.a, &lat.b, &lat.z}) io_mode_info(p, *m);
    io_lat_param(p, lat.param);
    p.i32(lat.version);
    p.i32(lat.n_ele_track);
  });
  write1(w, [&](put& p) {
    p.i32(lat.n_ele_track);
    p.i32(lat.n_ele_max);
    io_bookkeeping(p, lat.lord_state);
    p.i32(lat.n_control_max);
    p.i32(lat.n_ic_max);
  });
  write1(w, [&](put& p) {
    p.i32(lat.input_taylor_order);
    p.log(lat.absolute_time_tracking);
    p.i32(lat.photon_type);
  });
  const int nb = lat.branch.empty() ? 0 : static_cast<int>(lat.branch.size()) - 1;
  write1(w, [&](put& p) {
    p.i32(nb);
    io_pre_tracker(p, lat.pre_tracker);
    p.i32(lat.custom.allocated ? lat.custom.size() : -1);
  });
  if (lat.custom.allocated) write1(w, [&](put& p) {
      for (double v : lat.custom.v) p.r64(v);
    });

  sim_utils::bounded_array<int> ix_list;
  sim_utils::bounded_array<std::string> name_list;
  custom_ele_attrib_name_list(ix_list, name_list);
  const int nn = std::min(ix_list.allocated ? ix_list.size() : 0, name_list.allocated ? name_list.size() : 0);
  write1(w, [&](put& p) { p.i32(nn); });
  for (int i = 1; i <= nn; ++i) write1(w, [&](put& p) {
      p.i32(ix_list(i));
      p.text(name_list(i), 100);
    });

  // -1: no list at all.
  const int nk = lat.constant.allocated ? lat.constant.size() : -1;
  write1(w, [&](put& p) { p.i32(nk); });
  for (int i = 1; i <= nk; ++i) write1(w, [&](put& p) { io_atom(p, lat.constant(i)); });

  const auto write_branch_eles = [&](int ib) {
    w.ix_branch = ib;
    w.wake_list.clear();
    const int last = n_ele_max_of(lat, ib);
    for (int ie = 0; ie <= last; ++ie) {
      ele_struct* e = const_cast<ele_struct*>(ele_at(lat, ib, ie));
      if (e == nullptr) break;
      write_this_ele(*e, w);
    }
  };
  write_branch_eles(0);
  const link_ptr<wall3d_list>* wall0 = lat.branch.empty() ? nullptr : &lat.branch[0].wall3d;
  write_this_wall3d(wall0 ? wall0->get() : nullptr, wall0 && *wall0, w);
  write1(w, [&](put& p) { p.text(lat.branch.empty() ? std::string() : lat.branch[0].name, 40); });

  for (int ib = 1; ib <= nb; ++ib) {
    const branch_struct& b = lat.branch[static_cast<std::size_t>(ib)];
    write1(w, [&](put& p) { io_lat_param(p, *b.param); });
    write1(w, [&](put& p) { io_branch_head(p, b, *b.n_ele_track, *b.n_ele_max); });
    write_branch_eles(ib);
    write_this_wall3d(b.wall3d.get(), static_cast<bool>(b.wall3d), w);
  }

  for (int c = 1; c <= lat.n_control_max && c <= lat.control.size(); ++c) {
    const control_struct& ctl = lat.control(c);
    const int ns = ctl.stack.allocated ? ctl.stack.size() : 0;
    const int ny = ctl.y_knot.allocated ? ctl.y_knot.size() : 0;
    write1(w, [&](put& p) { io_control_head(p, ctl, ns, ny); });
    for (int i = 1; i <= ns; ++i) write1(w, [&](put& p) { io_atom(p, ctl.stack(i)); });
    if (ny != 0) write1(w, [&](put& p) {
        for (double v : ctl.y_knot.v) p.r64(v);
      });
  }
  for (int i = 1; i <= lat.n_ic_max; ++i) {
    const int ic = i <= lat.ic.size() ? lat.ic(i) : 0;
    write1(w, [&](put& p) { io_ic(p, ic); });
  }
  write1(w, [&](put& p) { io_coord(p, lat.beam_start); });
  vok_params_struct vp;
  get_vok_params(vp);
  write1(w, [&](put& p) {
    p.log(vp.exact_model);
    p.log(vp.exact_misalign);
    p.r64(vp.phase0);
  });
  write1(w, [&](put& p) { p.log(extra != nullptr); });
  if (extra != nullptr) {
    write1(w, [&](put& p) { io_parse_settings(p, *extra); });
    write1(w, [&](put& p) { io_kesp_com(p, kesp_com); });
  }
  const std::uint64_t sum = w.sum.value();
  write1(w, [&](put& p) { p.u64(sum); });
  // A file not written whole is dropped; the one under the name stays.
  if (record_io::close_unit(w.unit, w.ok) != 0 || !w.ok) {
    out_io(s_warn, r_write,
           {"NOTE: CANNOT WRITE THE DIGESTED FILE:", "    " + std::string(rtrim(digested_name)),
            "    " + (w.cut ? std::string("a text of the lattice is longer than its field in the file")
                            : record_io::last_error()),
            "     [This does not affect program operation]"});
    return;
  }
  err_flag = false;
}

namespace {

// The staleness test of one source entry (only when the parser reads).
struct staleness {
  std::string prefix_in;
  std::string prefix_out;
  bool stale = false;

  void note(std::initializer_list<std::string_view> lines) {
    if (!stale) out_io(s_info, r_read, lines);
    stale = true;
  }

  // A stored name as it stands when the folder that holds the digested file
  // and the lattice files has moved.
  std::string moved(const std::string& stored) const {
    std::string name;
    simplify_path(stored, name);
    if (!prefix_in.empty() && name.starts_with(prefix_in)) name.erase(0, prefix_in.size());
    if (!prefix_out.empty()) name = prefix_out + name;
    return name;
  }

  void check(const source_record& s, const std::string& d) {
    const std::string& entry = s.name;
    if (entry.starts_with("!DIGESTED:")) {
      const std::string n(rtrim(entry.substr(10)));
      std::size_t j = 0;
      const std::size_t m = std::min(n.size(), d.size());
      while (j < m && n[n.size() - 1 - j] == d[d.size() - 1 - j]) ++j;
      prefix_in = n.substr(0, n.size() - j);
      prefix_out = d.substr(0, d.size() - j);
      if (status_of(d).inode != s.inode) note({" NOTE: MOVED DIGESTED FILE."});
      return;
    }
    if (entry.starts_with("!PRINT:")) return;
    const std::string name = moved(entry);
    // The name taken again as the parser takes it now: the main file under
    // the name the digested file is found by, a called one as written in the
    // folder of the file that calls it.
    if (s.level > 0) {
      lattice_file_place at;
      if (s.level == 1) {
        at.name_ok = true;
        at.full = lattice_file_target(moved(s.opened));
      } else {
        // A local copy is looked for where this run starts, as the parser
        // would look for it now.
        at = place_lattice_file(s.text, is_blank(s.folder) ? std::string() : moved(s.folder),
                                is_blank(s.local_folder) ? std::string() : parser_start_folder());
      }
      if (!at.name_ok || at.full != name) {
        const std::string through = is_blank(s.vars) ? std::string() : " (through $" + s.vars + ")";
        note({"NOTE: DIGESTED FILE OUT OF DATE (LATTICE FILE NAME NOW LEADS ELSEWHERE):",
              "    " + s.text + through + " -> " + (at.name_ok ? at.full : std::string("(an unset variable)")),
              "    was " + name});
        return;
      }
    }
    const file_status st = status_of(name);
    // The size is compared too: a file rewritten within the same second
    // keeps its modification time.
    if (!st.exists || full_path(name) != name || st.inode != s.inode || st.mtime != s.mtime || st.size != s.size) {
      note({"NOTE: DIGESTED FILE OUT OF DATE."});
      return;
    }
    // Rewritten within the second at the same size: only the bytes tell, as
    // far as they were read.
    const auto now = stale ? std::nullopt : contents_sum(name, s.n_read);
    if (!stale && (!now || now->first != s.contents))
      note({"NOTE: DIGESTED FILE OUT OF DATE (LATTICE FILE CONTENTS CHANGED):", "    " + name});
  }
};

// What reading a file sets beyond the lattice (the custom-attribute names
// of the attribute table, the kesp_com settings, the Taylor library's
// order), as it was when reading began: put back unless the file is taken,
// whichever way the reader returns.
class reader_globals {
 public:
  reader_globals() {
    if (attribute_array_init_needed) init_attribute_name_array();
    custom_.reserve(static_cast<std::size_t>(n_key * n_custom_attribute_max));
    for (int k = 1; k <= n_key; ++k)
      for (int c = 1; c <= n_custom_attribute_max; ++c) custom_.push_back(attrib_array[k][custom_attribute0 + c]);
  }
  reader_globals(const reader_globals&) = delete;
  reader_globals& operator=(const reader_globals&) = delete;
  ~reader_globals() {
    if (taken_) return;
    kesp_com = kesp_;
    vok_com = vok_;
    auto saved = custom_.begin();
    for (int k = 1; k <= n_key; ++k) {
      bool changed = false;
      for (int c = 1; c <= n_custom_attribute_max; ++c, ++saved) {
        attrib_entry_struct& e = attrib_array[k][custom_attribute0 + c];
        if (e == *saved) continue;
        e = *saved;
        changed = true;
      }
      if (changed) init_short_attrib_array(k);
    }
  }
  void taken() { taken_ = true; }

 private:
  kesp_common_struct kesp_ = kesp_com;
  vok_common_struct vok_ = vok_com;
  std::vector<attrib_entry_struct> custom_;  // keys 1..n_key, custom indices 1..40
  bool taken_ = false;
};

// Messages held back and no stop on error while `fn` runs: a check of the
// file whose fault refuses it, with the reader's own note, and stops nothing.
template <class F>
void quietly(F fn) {
  struct hold {
    out_io_level_array<bool> print = out_io_com.print_flag;
    out_io_level_array<int> unit = out_io_com.output_unit;
    bool stop = global_com.stop_on_error;
    hold() {
      out_io_com.print_flag.v.fill(false);
      out_io_com.output_unit.v.fill(-1);
      global_com.stop_on_error = false;
    }
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;
    ~hold() {
      out_io_com.print_flag = print;
      out_io_com.output_unit = unit;
      global_com.stop_on_error = stop;
    }
  } const held;
  fn();
}

// The first entry of a custom-attribute name list that the table does not
// hold as listed (after the list was replayed); 0 when every one stands.
int first_name_not_held(const sim_utils::bounded_array<int>& ix_list,
                        const sim_utils::bounded_array<std::string>& name_list) {
  for (int i = 1; i <= std::min(ix_list.size(), name_list.size()); ++i) {
    const std::string text = upcase(name_list(i));
    std::string_view name = text;
    int key = null_ele;
    if (const std::size_t p = text.find("::"); p != std::string::npos) {
      const std::string_view cls = trim_trailing(name.substr(0, p));
      key = cls == "PARAMETER" ? def_parameter : key_name_to_key_index(cls, true);
      name = name.substr(p + 2);
    }
    name = trim_trailing(name.substr(0, std::min<std::size_t>(name.size(), 40)));
    if (key <= 0 || attribute_name1(key, custom_attribute0 + ix_list(i)) != name) return i;
  }
  return 0;
}

}  // namespace

void read_digested_kesp_file(std::string_view digested_file, lat_struct& lat, int& inc_version, bool& err_flag,
                             bool parser_calling, std::string_view use_line) {
  err_flag = true;
  inc_version = -1;
  const int level_l = parser_calling ? s_info : s_error;
  // Taken only when the whole file is: any return before puts everything back.
  reader_globals globals;

  init_lat(lat);
  lat.n_ele_track = 0;
  const std::string d = digested_path(digested_file);

  digested_reader_struct r;
  r.lat = &lat;
  r.path = d;
  r.note_level = level_l;
  std::error_code ec;
  const bool regular = !d.empty() && fs::is_regular_file(d, ec);
  record_io::open_options opts;
  opts.status = record_io::file_status::old;
  opts.action = record_io::file_action::read;
  opts.form = record_io::file_form::unformatted;
  r.unit = regular ? lunget() : 0;
  if (r.unit == 0 || record_io::open_unit(r.unit, d, opts) != 0) {
    r.unit = 0;
    if (!parser_calling) out_io(s_error, r_read, "DIGESTED FILE DOES NOT EXIST: " + d);
    return;
  }

  const auto fail = [&](std::initializer_list<std::string_view> lines) {
    std::string why;
    for (std::string_view l : lines) {
      if (!why.empty()) why.push_back(' ');
      why.append(l);
    }
    refuse_file(r, why);
  };

  int nf = 0, version = 0;
  if (!read1(r, [&](get& g) {
        g.i32(nf);
        g.i32(version);
      })) {
    fail({"ERROR READING DIGESTED FILE VERSION."});
    return;
  }
  inc_version = version;
  if (version < digested_file_version) {
    out_io(level_l, r_read, "DIGESTED FILE VERSION OUT OF DATE \\i0\\ > \\i0\\ ",
           out_io_nums{.i_array = std::vector<int>{digested_file_version, version}});
    close_reader(r);
    return;
  }
  if (version > digested_file_version) {
    out_io(level_l, r_read,
           {"DIGESTED FILE HAS VERSION: \\i0\\ ", "GREATER THAN VERSION OF THIS PROGRAM: \\i0\\ ",
            "WILL NOT USE THE DIGESTED FILE. YOU SHOULD RECOMPILE THIS PROGRAM."},
           out_io_nums{.i_array = std::vector<int>{version, digested_file_version}});
    close_reader(r);
    return;
  }
  // Bytes changed or cut after writing; checked before any of them is used.
  const auto damaged = [&] {
    out_io(level_l, r_read, {"NOTE: DIGESTED FILE DAMAGED (CHECKSUM DOES NOT MATCH):", "    " + d});
    close_reader(r);
  };
  if (!checksum_matches(r)) {
    damaged();
    return;
  }

  // Sources.
  static const long long source_bytes =
      frame_bytes + payload_of<source_record>([](put& p, const auto& rec) { io_source(p, rec); });
  if (!fits(r, std::max(nf, 0), source_bytes)) {
    fail({"ERROR READING DIGESTED FILE FILE AND DATE."});
    return;
  }
  staleness st;
  std::vector<std::string> sources;
  for (int i = 0; i < nf; ++i) {
    source_record rec;
    if (!read1(r, [&](get& g) { io_source(g, rec); })) {
      fail({"ERROR READING DIGESTED FILE FILE AND DATE."});
      return;
    }
    if (parser_calling) st.check(rec, d);
    sources.push_back(rec.name);
  }

  constexpr std::string_view e_globals = "ERROR READING DIGESTED FILE LATTICE GLOBALS.";
  constexpr std::string_view e_branch = "ERROR READING DIGESTED FILE BRANCH DATA.";
  int n_ele_track2 = 0;
  if (!read1(r, [&](get& g) {
        g.name(lat.use_name);
        g.text(lat.lattice, 40);
        g.name(lat.input_file_name);
        g.text(lat.title, 80);
      }) ||
      !read1(r, [&](get& g) {
        for (mode_info_struct* m : {&lat.a, &lat.b, &lat.z}) io_mode_info(g, *m);
        io_lat_param(g, lat.param);
        g.i32(lat.version);
        g.i32(lat.n_ele_track);
      }) ||
      !read1(r, [&](get& g) {
        g.i32(n_ele_track2);
        g.i32(lat.n_ele_max);
        io_bookkeeping(g, lat.lord_state);
        g.i32(lat.n_control_max);
        g.i32(lat.n_ic_max);
      }) ||
      !read1(r, [&](get& g) {
        g.i32(lat.input_taylor_order);
        g.log(lat.absolute_time_tracking);
        g.i32(lat.photon_type);
        g.taylor_order(lat.input_taylor_order, "INPUT_TAYLOR_ORDER");
        g.code(lat.photon_type, photon_type_name, "PHOTON_TYPE");
      })) {
    fail({e_globals});
    return;
  }
  lat.n_ele_track = n_ele_track2;
  int nb = 0, nc = 0;
  if (!read1(r, [&](get& g) {
        g.i32(nb);
        io_pre_tracker(g, lat.pre_tracker);
        g.i32(nc);
      })) {
    fail({e_branch});
    return;
  }
  if (lat.version != digested_file_version) {
    fail({"DIGESTED FILE BINARY FORMAT IS WRONG.",
          "[CAN HAPPEN IF THE DIGESTED FILE IS CREATED WITH A PROGRAM COMPILED WITH A DIFFERENT COMPILER.]"});
    return;
  }
  // Each element record takes at least six records, a branch three, a
  // control one, an ic entry one.
  constexpr long long min_ele_bytes = 6 * frame_bytes + 120;
  if (nc < -1 || nb < 0 || !fits(r, nb, 3 * frame_bytes) || lat.n_ele_max < 0 ||
      !fits(r, static_cast<long long>(lat.n_ele_max) + 1, min_ele_bytes) || lat.n_control_max < 0 ||
      !fits(r, lat.n_control_max, frame_bytes + 8) || lat.n_ic_max < 0 || !fits(r, lat.n_ic_max, frame_bytes + 4) ||
      lat.n_ele_track < 0 || lat.n_ele_track > lat.n_ele_max) {
    fail({e_branch});
    return;
  }
  if (nc >= 0) {
    lat.custom = {};
    lat.custom.allocated = true;
    if (!next(r) || r.buf.size() != static_cast<std::size_t>(nc) * 8) {
      fail({e_branch});
      return;
    }
    lat.custom.v.resize(static_cast<std::size_t>(nc));
    get g(r.buf);
    for (double& v : lat.custom.v) g.r64(v);
  }

  constexpr std::string_view e_names = "ERROR READING DIGESTED FILE GENERAL PARAMETER NAME LIST.";
  int nn = 0;
  if (!read1(r, [&](get& g) { g.i32(nn); }) || !fits(r, nn, frame_bytes + 104)) {
    fail({e_names});
    return;
  }
  sim_utils::bounded_array<int> ix_list;
  sim_utils::bounded_array<std::string> name_list;
  ix_list.allocated = name_list.allocated = true;
  ix_list.v.resize(static_cast<std::size_t>(nn));
  name_list.v.resize(static_cast<std::size_t>(nn));
  std::vector<long> name_records;  // each entry's record, for the note
  for (int i = 1; i <= nn; ++i) {
    if (!read1(r, [&](get& g) {
          g.i32(ix_list(i));
          g.text(name_list(i), 100);
          g.in_range(ix_list(i), 1, n_custom_attribute_max, "CUSTOM ATTRIBUTE INDEX");
        })) {
      fail({e_names});
      return;
    }
    name_records.push_back(r.n_records);
  }
  int nk = 0;
  if (!read1(r, [&](get& g) { g.i32(nk); }) || (nk != -1 && !fits(r, nk, frame_bytes + 52))) {
    fail({e_names});
    return;
  }
  if (nk == -1) {
    lat.constant = {};
  } else if (!read_entries(r, lat.constant, nk, [](get& g, auto& a) { io_atom(g, a); })) {
    fail({e_names});
    return;
  }

  allocate_lat_ele_array(lat, lat.n_ele_max + 10);
  reallocate_control(lat, lat.n_control_max + 10);
  if (lat.branch.empty()) allocate_branch_array(lat, 0);
  r.ix_branch = 0;
  for (int ie = 0; ie <= lat.n_ele_max; ++ie) {
    bool e_err = true;
    read_this_ele(lat.ele[static_cast<std::size_t>(ie)], ie, e_err, r);
    if (e_err) return;
  }
  allocate_branch_array(lat, nb);
  {
    bool w_err = true;
    read_this_wall3d(lat.branch[0].wall3d, w_err, r);
    if (w_err) return;
  }
  if (!read1(r, [&](get& g) { g.text(lat.branch[0].name, 40); })) {
    fail({e_branch});
    return;
  }
  for (int ib = 1; ib <= nb; ++ib) {
    branch_struct& b = lat.branch[static_cast<std::size_t>(ib)];
    b.ix_branch = ib;
    r.ix_branch = ib;
    r.where = "BRANCH " + std::to_string(ib);
    int n_track = 0, n_max = 0;
    if (!read1(r, [&](get& g) { io_lat_param(g, *b.param); }) ||
        !read1(r, [&](get& g) { io_branch_head(g, b, n_track, n_max); }) ||
        n_max < 0 || n_track < 0 || n_track > n_max || !fits(r, static_cast<long long>(n_max) + 1, min_ele_bytes)) {
      fail({e_branch});
      return;
    }
    *b.n_ele_track = n_track;
    *b.n_ele_max = n_max;
    allocate_lat_ele_array(lat, n_max, ib);
    r.ix_branch = ib;
    for (int ie = 0; ie <= n_max; ++ie) {
      bool e_err = true;
      read_this_ele(b.ele[ie], ie, e_err, r);
      if (e_err) return;
    }
    bool w_err = true;
    read_this_wall3d(b.wall3d, w_err, r);
    if (w_err) return;
  }

  for (int c = 1; c <= lat.n_control_max; ++c) {
    control_struct& ctl = lat.control(c);
    r.where = "CONTROL " + std::to_string(c);
    int ns = 0, ny = 0;
    if (!read1(r, [&](get& g) { io_control_head(g, ctl, ns, ny); }) ||
        !fits(r, ns, frame_bytes + 52) || ny < 0) {
      fail({"ERROR READING DIGESTED FILE CONTROL."});
      return;
    }
    if (ns > 0 && !read_entries(r, ctl.stack, ns, [](get& g, auto& a) { io_atom(g, a); })) {
      fail({"ERROR READING DIGESTED FILE CONTROL STACK."});
      return;
    }
    // Evaluating a stack of unknown atoms stops the run.
    if (ns > 0 && !expression_stack_evaluable(ctl.stack)) {
      refuse_misfit(r, "CONTROL STACK: ATOM TYPES THAT MAKE NO EXPRESSION");
      return;
    }
    if (ny > 0) {
      if (!next(r) || r.buf.size() != static_cast<std::size_t>(ny) * 8) {
        fail({"ERROR READING DIGESTED FILE CONTROL STACK."});
        return;
      }
      ctl.y_knot = {};
      ctl.y_knot.allocated = true;
      ctl.y_knot.v.resize(static_cast<std::size_t>(ny));
      get g(r.buf);
      for (double& v : ctl.y_knot.v) g.r64(v);
    }
  }

  if (lat.ic.size() < lat.n_ic_max) {
    lat.ic.allocated = true;
    lat.ic.v.resize(static_cast<std::size_t>(lat.n_ic_max), 0);
  }
  for (int i = 1; i <= lat.n_ic_max; ++i)
    if (r.where = "IC " + std::to_string(i); !read1(r, [&](get& g) { io_ic(g, lat.ic(i)); })) {
      fail({"ERROR READING DIGESTED FILE IC."});
      return;
    }

  r.where.clear();
  if (!read1(r, [&](get& g) {
        io_coord(g, lat.beam_start);
        g.sign(lat.beam_start.direction, "BEAM_START DIRECTION");
      })) {
    fail({"ERROR READING DIGESTED BEAM_INIT."});
    return;
  }
  vok_params_struct vp;
  if (!read1(r, [&](get& g) {
        g.log(vp.exact_model);
        g.log(vp.exact_misalign);
        g.r64(vp.phase0);
      })) {
    fail({"ERROR READING VOK PARAMETERS."});
    return;
  }

  constexpr std::string_view e_com = "ERROR READING KESP COMMON PARAMETERS";
  bool has_extra = false;
  if (!read1(r, [&](get& g) { g.log(has_extra); })) {
    fail({e_com});
    return;
  }
  parse_settings_struct settings;
  kesp_common_struct com;
  if (has_extra && (!read1(r, [&](get& g) { io_parse_settings(g, settings); }) ||
                    !read1(r, [&](get& g) { io_kesp_com(g, com); }))) {
    fail({e_com});
    return;
  }
  // The sum, matched before anything was read, and again on the records
  // read: a file changed in place meanwhile is no longer the one checked.
  const std::uint64_t read_sum = r.sum.value();
  std::uint64_t sum = 0;
  if (!read1(r, [&](get& g) { g.u64(sum); })) {
    fail({e_com});
    return;
  }
  // Anything after the last record is damage.
  if (r.left != 0) {
    fail({e_com});
    return;
  }
  if (sum != read_sum) {
    damaged();
    return;
  }
  close_reader(r);
  // Only a current file speaks for the lattice files' settings.
  if (st.stale) return;

  // What the parse would have asked of the lattice as a whole. The USE line
  // asked for is in the file's name as it was given; the lattice holds it
  // in upper case.
  if (!is_blank(use_line) && upcase(trim_trailing(use_line)) != trim_trailing(lat.use_name)) {
    refuse_at(r, "THE LATTICE", "USE LINE " + std::string(rtrim(lat.use_name)) + ": NOT THE LINE " +
                                    upcase(trim_trailing(use_line)) + " ASKED FOR");
    return;
  }
  // The names the lattice declared, each where the file says: one that the
  // table takes elsewhere or not at all refuses the file.
  if (nn > 0) {
    bool name_err = false;
    quietly([&] { set_custom_attribute_names_from_list(ix_list, name_list, name_err); });
    if (const int i = name_err ? std::max(first_name_not_held(ix_list, name_list), 1) : 0; i > 0) {
      refuse_at(r, "RECORD " + std::to_string(name_records[static_cast<std::size_t>(i) - 1]),
                "CUSTOM ATTRIBUTE " + std::string(rtrim(name_list(i))) + " AT INDEX " + std::to_string(ix_list(i)) +
                    ": THE ATTRIBUTE TABLE DOES NOT TAKE IT THERE");
      return;
    }
  }
  if (has_extra)
    each_setting(
        settings, [](bool flag, const auto& from, auto& to) {
          if (flag) to = from;
        },
        std::as_const(com), kesp_com);

  // The parser refuses a lattice its sanity check faults.
  if (parser_calling) {
    bool insane = false;
    quietly([&] { lat_sanity_check(lat, insane); });
    if (insane) {
      std::string why;
      const std::span<const std::string> lines = last_error_message();
      for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        const std::size_t b = l.find_first_not_of(' ');
        if (b == std::string_view::npos) continue;
        if (!why.empty()) why.push_back(' ');
        why.append(rtrim(l.substr(b)));
      }
      refuse_at(r, "THE LATTICE", "ITS SANITY CHECK: " + why);
      return;
    }
  }
  globals.taken();
  set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, vp.exact_model,
          vp.exact_misalign);
  for (const std::string& s : sources)
    if (s.starts_with("!PRINT:")) out_io(s_dwarn, r_read, "Print Message in Lattice File: " + s.substr(7));
  if (lat.input_taylor_order != 0) vok_com.taylor_order_wanted = lat.input_taylor_order;
  // The energy the parse starts the Taylor library with.
  set_vok(1000 * mass_of(lat.param.particle), lat.param.particle);
  parser_init_custom_elements(lat);
  err_flag = false;
}

}  // namespace kesp
