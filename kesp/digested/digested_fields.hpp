#pragma once
// The field lists of the digested file's records, private to kesp/digested:
// one list a record, in the file's order, serving `put` and `get` alike.
// A field added, dropped or moved here changes the file: raise
// digested_file_version with it.

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "kesp/digested/digested_codec.hpp"

namespace kesp::digested_detail {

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
inline void io_controller_head(put& io, const controller_struct& c) {
  io.i32(c.interpolation);
  io.code(c.interpolation, interpolation_name, "CONTROLLER INTERPOLATION", true);
  io.log(c.var.allocated);
  io.i32(c.knot_x.allocated ? c.knot_x.size() : -1);
  for (double v : c.knot_x.v) io.r64(v);
}

// False when the knot count does not fit the record.
inline bool io_controller_head(get& io, controller_struct& c) {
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

}  // namespace kesp::digested_detail
