#pragma once
// The lattice data model: element, branch and lattice records, lord/slave
// controls, the particle record, the library's global parameter records, and
// (through the included headers) the integer codes, name tables and
// Taylor-series records.
//
// Representation:
// - Fixed-width texts are std::string without trailing blanks.
// - Lists indexed from 1 (control list, `ic`, expression stacks, custom
//   values, term lists, field-map lists, controller variables, knots) are
//   sim_utils::bounded_array with lower bound 1: `allocated` false is an
//   absent list, which differs from one of 0 entries. Lists indexed from 0
//   (element arrays, the branch array, orbits) are std::vector; an empty
//   vector is an absent array.
// - Attribute slots index `value` and `old_value` as they stand (slot 0
//   unused). Phase-space vectors and matrices are 0-based (x=0 .. pz=5).
// - Owned optional parts are std::unique_ptr or std::optional and are freed
//   with their holder. Field-map records and walls, shared with a link count,
//   are held through `link_ptr`, which neither counts nor frees: the link,
//   unlink and release routines do, so an element or lattice that holds
//   shared parts must be released (not merely destroyed) to drop its links.
// - References that are not owned (`branch`, `lord`, `vok_fibre`, a branch's
//   `lat`) are plain pointers; growth of the array they point into
//   invalidates them until the growing routine re-sets them.
// - `ele_struct`, `branch_struct` and `lat_struct` move but do not copy:
//   copies go through the element, branch and lattice assignment routines,
//   which keep link counts right.

#include <array>
#include <complex>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kesp/modules/kesp_struct_codes.hpp"
#include "kesp/modules/kesp_struct_ext.hpp"
#include "kesp/modules/kesp_struct_taylor.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

struct branch_struct;
struct lat_struct;

using sim_utils::mat6_t;

// Which derived data must be recomputed: each flag `ok_status` or
// `stale_status`.
struct bookkeeping_state_struct {
  int attributes = stale_status;
  int control = stale_status;
  int floor_position = stale_status;
  int s_position = stale_status;
  int ref_energy = stale_status;
  int mat6 = stale_status;
  int rad_int = stale_status;
  int vok = stale_status;
  friend bool operator==(const bookkeeping_state_struct&, const bookkeeping_state_struct&) = default;
};

// Twiss data of one normal mode.
struct twiss_struct {
  double beta = 0;
  double alpha = 0;
  double gamma = 0;
  double phi = 0;
  double eta = 0;
  double etap = 0;
  std::array<double, 4> extra{};
  friend bool operator==(const twiss_struct&, const twiss_struct&) = default;
};

// Dispersion of one transverse plane.
struct xy_disp_struct {
  double eta = 0;
  double etap = 0;
  friend bool operator==(const xy_disp_struct&, const xy_disp_struct&) = default;
};

// Global position and orientation; w[i][j] is W(i+1, j+1).
struct floor_position_struct {
  std::array<double, 3> r{};
  std::array<std::array<double, 3>, 3> w = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  double theta = 0;
  double phi = 0;
  double psi = 0;
  // Every component compared exactly.
  friend bool operator==(const floor_position_struct&, const floor_position_struct&) = default;
};

// One particle.
struct coord_struct {
  std::array<double, 6> vec{};
  double s = 0;
  double t = 0;
  std::array<double, 3> spin{};
  std::array<double, 2> field{};
  std::array<double, 2> phase{};
  double charge = 0;
  double path_len = 0;
  double user_real = 0;
  double p0c = 0;
  double beta = -1;
  int ix_ele = -1;
  int ix_branch = -1;
  int state = not_set;
  int direction = 1;
  int species = not_set;
  int location = upstream_end;
  double dz_ref = 0;  // m; set by track1
  friend bool operator==(const coord_struct&, const coord_struct&) = default;
};

// One orbit, entry i at the exit of element i of a branch.
struct coord_array_struct {
  std::vector<coord_struct> orbit;
  friend bool operator==(const coord_array_struct&, const coord_array_struct&) = default;
};

// Location of an element.
struct lat_ele_loc_struct {
  int ix_ele = -1;
  int ix_branch = 0;
  friend bool operator==(const lat_ele_loc_struct&, const lat_ele_loc_struct&) = default;
};

// One atom of a stored arithmetic expression.
struct expression_atom_struct {
  std::string name;
  int type = 0;
  double value = 0;
  friend bool operator==(const expression_atom_struct&, const expression_atom_struct&);  // eq_expression_atom
};

struct controller_var1_struct {
  std::string name;
  double value = 0;
  double old_value = 0;
  friend bool operator==(const controller_var1_struct&, const controller_var1_struct&);  // eq_controller_var1
};

// Controller data of a group, overlay or control lord.
struct controller_struct {
  int interpolation = 0;
  sim_utils::bounded_array<controller_var1_struct> var;
  sim_utils::bounded_array<double> knot_x;
  friend bool operator==(const controller_struct&, const controller_struct&);  // eq_controller
};

// Six-dimensional normal-mode data, carried and never computed here.
struct mode3_struct {
  std::array<double, 86> v{};
  friend bool operator==(const mode3_struct&, const mode3_struct&) = default;
};

// Cached generating-function map for symplectic-map tracking. `genfield` is
// owned by the element and freed by `kill_vok_genfield`; moving the record
// hands it over, so that only one element ever holds it.
struct vok_genfield_struct {
  vok::genfield* genfield = nullptr;
  std::array<double, 6> vec0{};

  vok_genfield_struct() = default;
  vok_genfield_struct(const vok_genfield_struct&) = delete;
  vok_genfield_struct& operator=(const vok_genfield_struct&) = delete;
  vok_genfield_struct(vok_genfield_struct&& o) noexcept
      : genfield(std::exchange(o.genfield, nullptr)), vec0(o.vec0) {}
  vok_genfield_struct& operator=(vok_genfield_struct&& o) noexcept {
    genfield = std::exchange(o.genfield, nullptr);
    vec0 = o.vec0;
    return *this;
  }
};

// Reals with three indices, each running over its own bounds.
using real_array3d = bounded_array3d<double>;

// Multipole coefficients of orders 0 .. n_pole_maxx.
using pole_array = std::array<double, n_pole_maxx + 1>;

// One lattice element. A default-constructed element is the default element.
struct ele_struct {
  std::string name = "<Initialized>";
  std::string type;
  std::string alias;
  // A second name: a fork's target line, and the component name (the text
  // of CRYSTAL_TYPE, MATERIAL_TYPE, PHYSICAL_SOURCE or ORIGIN_ELE).
  std::string aux_name;
  std::optional<std::string> descrip;
  twiss_struct a;
  twiss_struct b;
  twiss_struct z;
  xy_disp_struct x;
  xy_disp_struct y;
  std::unique_ptr<ac_kicker_struct> ac_kick;
  bookkeeping_state_struct bookkeeping_state;
  branch_struct* branch = nullptr;
  std::unique_ptr<controller_struct> control;
  sim_utils::bounded_array<cartesian_map_struct> cartesian_map;
  sim_utils::bounded_array<cylindrical_map_struct> cylindrical_map;
  ele_struct* lord = nullptr;
  sim_utils::bounded_array<taylor_field_struct> taylor_field;
  sim_utils::bounded_array<grid_field_struct> grid_field;
  vok::fibre* vok_fibre = nullptr;
  floor_position_struct floor;
  vok_genfield_struct vok_genfield;
  std::unique_ptr<mode3_struct> mode3;
  std::unique_ptr<photon_element_struct> photon;
  std::unique_ptr<map_cache_struct> map_cache;
  std::unique_ptr<rad_int_ele_cache_struct> rad_int_cache;
  std::unique_ptr<space_charge_struct> space_charge;
  std::array<taylor_struct, 6> taylor;       // x, px, y, py, z, pz
  std::array<taylor_struct, 4> spin_taylor;  // S1, SX, SY, SZ
  std::unique_ptr<wake_struct> wake;
  link_ptr<wall3d_list> wall3d;
  coord_struct mat6_orb_in;
  coord_struct mat6_orb_out;
  coord_struct ref_orb_in;
  coord_struct ref_orb_out;
  std::array<double, num_ele_attrib + 1> value{};      // by slot 1..80
  std::array<double, num_ele_attrib + 1> old_value{};  // by slot 1..80
  std::array<double, 6> vec0{};
  mat6_t mat6{};
  std::array<std::array<double, 2>, 2> c_mat{};
  double gamma_c = 1;
  std::array<double, 4> extra_vec{};
  double s_start = 0;
  double s = 0;
  double ref_time = 0;
  std::optional<pole_array> a_pole;
  std::optional<pole_array> b_pole;
  std::optional<pole_array> a_pole_elec;
  std::optional<pole_array> b_pole_elec;
  sim_utils::bounded_array<double> custom;
  std::optional<real_array3d> r;
  int key = 0;
  int sub_key = 0;
  int ix_ele = -1;
  int ix_branch = 0;
  int lord_status = not_a_lord;
  int n_slave = 0;
  int n_slave_overlap = 0;
  int ix_first_slave = 0;
  int slave_status = free_k;
  int n_lord = 0;
  int n_lord_overlap = 0;
  int ic_first_lord = 0;
  int ix_user = 0;
  int ix_parse = 0;
  int ix_work = 0;
  int mat6_calc_method = kesp_standard;
  int tracking_method = kesp_standard;
  // The element's own tracking method while its reference particle is
  // tracked with another one.
  int tracking_method_saved = kesp_standard;
  int spin_tracking_method = tracking;
  int vok_integration_type = matrix_kick;
  int field_calc = kesp_standard;
  int aperture_at = exit_end;
  int aperture_type = rectangular;
  int orientation = 1;
  bool symplectify = false;
  bool mode_flip = false;
  bool multipoles_on = true;
  bool scale_multipoles = true;
  bool taylor_map_includes_offsets = true;
  bool field_master = false;
  bool is_on = true;
  bool parse_flag = false;
  bool work_flag = false;
  bool user_flag = false;
  bool csr_calc_on = true;
  bool offset_moves_aperture = false;
  // Where the lattice file defined the element, for the messages of the
  // lattice check; empty for an element no file defined. Not written to
  // digested files: only a lattice that passed the check is digested.
  std::string def_file;
  int def_line = 0;

  friend bool operator==(const ele_struct&, const ele_struct&);  // eq_ele
  ele_struct() = default;
  ele_struct(const ele_struct&) = delete;
  ele_struct& operator=(const ele_struct&) = delete;
  ele_struct(ele_struct&&) noexcept = default;
  ele_struct& operator=(ele_struct&&) noexcept = default;
  ~ele_struct() = default;
};

// One entry of a list of element references.
struct ele_ref_struct {
  ele_struct* ele = nullptr;
  lat_ele_loc_struct loc;
  int id = -1;
};

// Summary of one normal mode.
struct mode_info_struct {
  bool stable = false;
  double tune = 0;
  double emit = 0;
  double chrom = 0;
  double sigma = 0;
  double sigmap = 0;
  friend bool operator==(const mode_info_struct&, const mode_info_struct&) = default;
};

struct ellipse_beam_init_struct {
  int part_per_ellipse = 0;
  int n_ellipse = 1;
  double sigma_cutoff = 0;
  friend bool operator==(const ellipse_beam_init_struct&, const ellipse_beam_init_struct&) = default;
};

struct kv_beam_init_struct {
  std::array<int, 2> part_per_phi{};
  int n_i2 = 0;
  double a = 0;
  friend bool operator==(const kv_beam_init_struct&, const kv_beam_init_struct&) = default;
};

struct grid_beam_init_struct {
  int n_x = 0;
  int n_px = 0;
  double x_min = 0;
  double x_max = 0;
  double px_min = 0;
  double px_max = 0;
  friend bool operator==(const grid_beam_init_struct&, const grid_beam_init_struct&) = default;
};

// Beam-initialisation settings carried with the parameters, not interpreted
// by the library.
struct beam_init_struct {
  std::string file_name;
  std::array<std::string, 3> distribution_type;
  std::array<double, 3> spin{};
  std::array<ellipse_beam_init_struct, 3> ellipse;
  kv_beam_init_struct kv;
  std::array<grid_beam_init_struct, 3> grid;
  std::array<double, 6> center_jitter{};
  std::array<double, 2> emit_jitter{};
  double sig_z_jitter = 0;
  double sig_e_jitter = 0;
  int n_particle = 0;
  bool renorm_center = true;
  bool renorm_sigma = true;
  std::string random_engine = "pseudo";
  std::string random_gauss_converter = "exact";
  double random_sigma_cutoff = -1;
  double a_norm_emit = 0;
  double b_norm_emit = 0;
  double a_emit = 0;
  double b_emit = 0;
  double dpz_dz = 0;
  std::array<double, 6> center{};
  double t_offset = 0;
  double dt_bunch = 0;
  double sig_z = 0;
  double sig_e = 0;
  double bunch_charge = 1;
  int n_bunch = 1;
  std::string species;
  bool init_spin = true;
  bool full_6d_coupling_calc = false;
  bool use_lattice_center = false;
  bool use_t_coords = false;
  bool use_z_as_t = false;
  friend bool operator==(const beam_init_struct&, const beam_init_struct&);  // eq_beam_init
};

// Parameters of a lattice or branch.
struct lat_param_struct {
  double n_part = 0;
  double total_length = 0;
  double unstable_factor = 0;
  mat6_t t1_with_rf{};
  mat6_t t1_no_rf{};
  double spin_tune = 0;
  int particle = 1;                  // positron
  int default_tracking_species = 6;  // the reference particle
  int geometry = 0;
  int user_flag = 0;
  bool stable = false;
  bool live_branch = true;
  bool spare_flag = false;
  bool damping_reversed = false;  // radiation damping raises the energy instead
  bookkeeping_state_struct bookkeeping_state;
  beam_init_struct beam_init;
  friend bool operator==(const lat_param_struct&, const lat_param_struct&) = default;
};

// One lord-to-slave control.
struct control_struct {
  double value = 0;
  sim_utils::bounded_array<double> y_knot;
  sim_utils::bounded_array<expression_atom_struct> stack;
  lat_ele_loc_struct slave;
  lat_ele_loc_struct lord;
  std::string attribute;
  int ix_attrib = 0;
  friend bool operator==(const control_struct&, const control_struct&);  // eq_control
};

// Pre-tracker settings, carried with the lattice.
struct pre_tracker_struct {
  int who = 0;
  int ix_ele_start = 0;
  int ix_ele_end = 0;
  std::string input_file;
  friend bool operator==(const pre_tracker_struct&, const pre_tracker_struct&);  // eq_pre_tracker
};

// The records of an aperture scan: the points found, the scan's settings,
// and the scan with its reference particle. Carried for programs that scan;
// nothing in the library fills them.

// One point: its transverse position (m), the plane, element and turn of
// the particle's loss.
struct aperture_data_struct {
  double x = 0;
  double y = 0;
  int plane = 0;
  int ix_ele = 0;
  int i_turn = 0;
  friend bool operator==(const aperture_data_struct&, const aperture_data_struct&) = default;
};

// The fan of directions (rad), the directions and turns tracked, the first
// trial amplitudes (m) and the accuracy (m) of a scan.
struct aperture_param_struct {
  double min_angle = 0;
  double max_angle = 0;
  int n_angle = 0;
  int n_turn = 0;
  double x_init = 0;
  double y_init = 0;
  double accuracy = 0;
  friend bool operator==(const aperture_param_struct&, const aperture_param_struct&) = default;
};

// One scan: its points (from 1), its settings, the reference particle and
// the momentum offset the particles start with.
struct aperture_scan_struct {
  sim_utils::bounded_array<aperture_data_struct> point;
  aperture_param_struct param;
  coord_struct ref_orb;
  double pz_start = 0;
  friend bool operator==(const aperture_scan_struct&, const aperture_scan_struct&);  // eq_aperture_scan
};

// The element array a branch refers to: its own, or for branch 0 the
// lattice's `ele`.
class ele_array_ref {
 public:
  ele_array_ref() = default;
  explicit ele_array_ref(std::vector<ele_struct>* v) : v_(v) {}

  std::vector<ele_struct>* get() const { return v_; }
  std::vector<ele_struct>& operator*() const { return *v_; }
  std::vector<ele_struct>* operator->() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }
  ele_struct& operator[](int i) const { return (*v_)[static_cast<std::size_t>(i)]; }
  // Last index; -1 when there is no array or it is empty.
  int ubound() const { return v_ ? static_cast<int>(v_->size()) - 1 : -1; }

 private:
  std::vector<ele_struct>* v_ = nullptr;
};

// What a branch other than 0 owns; branch 0 refers to the lattice's fields.
struct branch_own_struct {
  int n_ele_track = 0;
  int n_ele_max = 0;
  mode_info_struct a;
  mode_info_struct b;
  mode_info_struct z;
  lat_param_struct param;
  std::vector<ele_struct> ele;
};

// One line of elements. The counters, mode summaries, parameters and element
// array are references: branch 0 refers to its lattice's own fields
// (`refer_to_lattice`), every other branch to the storage it owns in `own`
// (`refer_to_own`).
struct branch_struct {
  std::string name;
  int ix_branch = -1;
  int ix_from_branch = -1;
  int ix_from_ele = -1;
  int* n_ele_track = nullptr;
  int* n_ele_max = nullptr;
  lat_struct* lat = nullptr;
  mode_info_struct* a = nullptr;
  mode_info_struct* b = nullptr;
  mode_info_struct* z = nullptr;
  ele_array_ref ele;
  lat_param_struct* param = nullptr;
  link_ptr<wall3d_list> wall3d;
  vok_branch_struct vok;
  std::unique_ptr<branch_own_struct> own;

  // Ties the branch to `lat`'s counters, mode summaries, parameters and
  // element array, as branch 0; `lat` is set too.
  void refer_to_lattice(lat_struct& lattice);
  // Ties the branch to its own storage, creating it at the defaults
  // (counters 0, default parameters, zero modes, no elements) when absent.
  void refer_to_own();
  friend bool operator==(const branch_struct&, const branch_struct&);  // eq_branch
};

// One lattice. Moving a lattice re-ties branch 0 and every branch's `lat`
// to the moved record; copies go through the lattice assignment routine.
struct lat_struct {
  std::string use_name;
  std::string lattice;
  std::string input_file_name;
  std::string title;
  sim_utils::bounded_array<expression_atom_struct> constant;
  mode_info_struct a;
  mode_info_struct b;
  mode_info_struct z;
  lat_param_struct param;
  bookkeeping_state_struct lord_state;
  ele_struct ele_init;
  std::vector<ele_struct> ele;
  std::vector<branch_struct> branch;
  sim_utils::bounded_array<control_struct> control;
  std::shared_ptr<std::vector<photon_reflect_surface_struct>> surface;
  coord_struct beam_start;
  pre_tracker_struct pre_tracker;
  sim_utils::bounded_array<double> custom;
  int version = -1;
  int n_ele_track = 0;
  int n_ele_max = 0;
  int n_control_max = 0;
  int n_ic_max = 0;
  int input_taylor_order = 0;
  sim_utils::bounded_array<int> ic;
  int photon_type = incoherent;
  bool absolute_time_tracking = false;
  bool vok_hard_edge_drifts = false;

  friend bool operator==(const lat_struct&, const lat_struct&);  // eq_lat
  lat_struct() = default;
  lat_struct(const lat_struct&) = delete;
  lat_struct& operator=(const lat_struct&) = delete;
  lat_struct(lat_struct&& o) noexcept;
  lat_struct& operator=(lat_struct&& o) noexcept;
  ~lat_struct() = default;
};

// ------------------------------------------------------- global records

struct kesp_common_struct {
  double max_aperture_limit = 1000;
  std::array<double, 6> d_orb = {1e-5, 1e-5, 1e-5, 1e-5, 1e-5, 1e-5};
  double default_ds_step = 0.2;
  double significant_length = 1e-10;
  double rel_tol_tracking = 1e-8;
  double abs_tol_tracking = 1e-10;
  double rel_tol_adaptive_tracking = 1e-8;
  double abs_tol_adaptive_tracking = 1e-10;
  double init_ds_adaptive_tracking = 1e-3;
  double min_ds_adaptive_tracking = 0;
  double fatal_ds_adaptive_tracking = 1e-8;
  double autoscale_amp_abs_tol = 0.1;
  double autoscale_amp_rel_tol = 1e-6;
  double autoscale_phase_tol = 1e-5;
  double electric_dipole_moment = 0;
  double vok_cut_factor = static_cast<double>(0.006f);
  double sad_eps_scale = 0.005;
  double sad_amp_max = 0.05;
  int sad_n_div_max = 1000;
  int taylor_order = 0;
  int runge_kutta_order = 4;
  int default_integ_order = 2;
  int vok_max_fringe_order = 2;
  int max_num_runge_kutta_step = 10000;
  bool rf_phase_below_transition_ref = false;
  bool use_hard_edge_drifts = true;
  bool sr_wakes_on = true;
  bool lr_wakes_on = true;
  bool mat6_track_symmetric = true;
  bool auto_bookkeeper = true;
  bool space_charge_on = false;
  bool coherent_synch_rad_on = false;
  bool spin_tracking_on = false;
  bool spin_sokolov_ternov_flipping_on = false;
  bool radiation_damping_on = false;
  bool radiation_fluctuations_on = false;
  bool conserve_taylor_maps = true;
  bool absolute_time_tracking_default = false;
  bool convert_to_kinetic_momentum = false;
  bool aperture_limit_on = true;
  bool vok_print_info_messages = false;
  bool debug = false;
  friend bool operator==(const kesp_common_struct&, const kesp_common_struct&) = default;
};

struct vok_common_struct {
  int order_in_force = 0;
  int taylor_order_wanted = 3;
  bool spin_maps_on = false;
  bool use_totalpath = false;
};

struct synch_rad_common_struct {
  double radiation_kick_scale = 1.0;
  std::array<double, 4> spare{};  // read by nothing
  friend bool operator==(const synch_rad_common_struct&, const synch_rad_common_struct&) = default;
};

// Coherent-radiation and space-charge settings; compared and copied only.
struct csr_parameter_struct {
  double ds_track_step = 0;
  double beam_chamber_height = 0;
  double sigma_cutoff = static_cast<double>(0.1f);
  int n_bin = 0;
  int particle_bin_span = 2;
  int n_shield_images = 0;
  int ix1_ele_csr = -1;
  int ix2_ele_csr = -1;
  int sc_min_in_bin = 10;
  bool lcsr_component_on = true;
  bool lsc_component_on = true;
  bool tsc_component_on = false;
  bool lsc_kick_transverse_dependence = false;
  bool print_taylor_warning = true;
  bool write_csr_wake = false;
  bool use_csr_old = true;
  bool small_angle_approx = false;
  friend bool operator==(const csr_parameter_struct&, const csr_parameter_struct&) = default;
};

inline kesp_common_struct kesp_com;
inline vok_common_struct vok_com;
inline synch_rad_common_struct synch_rad_com;
inline csr_parameter_struct csr_param;

// Per key (1..59, slot 0 unused); filled when the attribute table is built.
inline std::array<bool, n_key + 1> has_kick_attributes{};
inline std::array<bool, n_key + 1> has_hkick_attributes{};

// ------------------------------------------------------------ constants

inline constexpr std::array<double, 3> x_unit_vec = {1, 0, 0};
inline constexpr std::array<double, 3> y_unit_vec = {0, 1, 0};
inline constexpr std::array<double, 3> z_unit_vec = {0, 0, 1};
inline constexpr std::array<double, 3> r0_vec = {0, 0, 0};
inline constexpr std::array<std::array<double, 3>, 3> w_unit = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

using cmat2_t = std::array<std::array<std::complex<double>, 2>, 2>;

inline constexpr cmat2_t pauli_1 = {{{1.0, 0.0}, {0.0, 1.0}}};
inline constexpr cmat2_t pauli_x = {{{0.0, 1.0}, {1.0, 0.0}}};
inline constexpr cmat2_t pauli_y = {
    {{std::complex<double>(0, 0), std::complex<double>(0, -1)},
     {std::complex<double>(0, 1), std::complex<double>(0, 0)}}};
inline constexpr cmat2_t pauli_z = {{{1.0, 0.0}, {0.0, -1.0}}};
// pauli_1, pauli_x, pauli_y, pauli_z at 0..3
inline constexpr std::array<cmat2_t, 4> pauli = {pauli_1, pauli_x, pauli_y, pauli_z};

// Factor from radians to each angle unit, by code 1..4 (slot 0 unused).
inline constexpr std::array<double, 5> radians_to_angle_units = {
    0.0, 1.0, 180.0 / sim_utils::pi, 1.0 / sim_utils::twopi, 1.0 / sim_utils::twopi};

// ------------------------------------------------------------- routines

// Whether attribute index `ix_attrib` belongs to class `which`
// (`control_var`, `old_control_var`, `all_control_var`, `elec_multipole`,
// `multipole`).
bool is_attribute(int ix_attrib, int which);

}  // namespace kesp
