// The injection of a pass: the reference trajectory through the injection
// line, the ensemble at its start, and every muon carried to the fork.
#include "q-5/code/run/injection.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "q-5/code/beam/decay.hpp"
#include "q-5/code/beam/ensemble_twiss.hpp"
#include "q-5/code/beam/initial_ensemble.hpp"
#include "q-5/code/beam/moments.hpp"
#include "q-5/code/injection/incident_orbit.hpp"
#include "q-5/code/injection/injection_diagnostics.hpp"
#include "q-5/code/injection/ring_matching.hpp"
#include "q-5/code/results/injection_line_files.hpp"
#include "q-5/code/beam/phase_space_files.hpp"
#include "q-5/code/results/single_particle_files.hpp"
#include "q-5/code/injection/transfer_matrix_files.hpp"
#include "q-5/code/ring/injection_field_grids.hpp"
#include "q-5/code/run/pass_state.hpp"
#include "q-5/code/run/run_config_checks.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/record/required_elements.hpp"
#include "q-5/code/record/run_print.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "sim_utils/io/output_mod.hpp"

namespace q5 {

namespace {

constexpr double c_light = 299792458.0;

sim_utils::mat6_t unit6() {
  sim_utils::mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

std::array<double, 6> offsets_vec(const initial_offsets_struct& o) {
  return {o.x_mean, o.pxmean, o.y_mean, o.pymean, o.tmean, o.pzmean};
}

// The muon moved by the start offsets; its speed follows its new momentum,
// as the integrators take it from the record.
void add_start_offsets(kesp::coord_struct& o, const std::array<double, 6>& offsets) {
  for (int k = 0; k < 6; ++k) o.vec[k] += offsets[k];
  if (offsets[5] != 0 && o.p0c > 0)
    kesp::convert_pc_to((1 + o.vec[5]) * o.p0c, o.species, nullptr, nullptr, nullptr, &o.beta);
}

void set_aliases(kesp::branch_struct& branch, std::string_view alias) {
  for (int i = 1; i <= *branch.n_ele_track; ++i) branch.ele[i].alias = alias;
}

void allocate_per_element(std::vector<muon_array>& table, int n_ele, int nmuons) {
  table.assign(static_cast<std::size_t>(n_ele) + 1, muon_array{});
  for (muon_array& m : table) allocate_muons(m, 0, nmuons);
}

// The reference muon's start: INITIAL_OFFSETS_REF at s = 0.
void set_reference_start(const run_input_struct& in, kesp::coord_struct& c) {
  c.vec = offsets_vec(in.initial_offsets_ref);
  c.s = 0;
  c.t = in.initial_offsets_ref.tmean;
}

// The reference trajectory from co[0] through the injection line; the
// element where it was stopped, or -9 when it passed. The tracking's words
// on a stop go into `why` (when given), not onto the terminal.
int track_injection_reference(kesp::lat_struct& lat, std::vector<kesp::coord_struct>& co, std::string* why = nullptr) {
  kesp::branch_struct& inj = lat.branch[0];
  set_aliases(inj, "Record");
  int track_state = -9;
  bool err = false;
  {
    const held_library_errors held(false);
    kesp::track_all(lat, co, 0, &track_state, &err);
    if (why != nullptr) *why = held.last();
  }
  set_aliases(inj, "No");
  return err ? track_state : -9;
}

// Whether the reference trajectory from co[0] passes the injection line
// with `attribute` of `ele` at `value`; the lattice is set back after.
bool passes_with(kesp::lat_struct& lat, const kesp::coord_struct& start, kesp::ele_struct& ele, double& attribute,
                 double value) {
  const double kept = attribute;
  const auto set = [&](double v) {
    attribute = v;
    kesp::set_flags_for_changed_real_attribute(ele, &attribute);
    kesp::lattice_bookkeeper(lat);
  };
  set(value);
  std::vector<kesp::coord_struct> co(static_cast<std::size_t>(*lat.branch[0].n_ele_max) + 1);
  co[0] = start;
  const bool passes = track_injection_reference(lat, co) < 0;
  set(kept);
  return passes;
}

// The INFLECTOR_FIELD at which the inflector's own field (its grid 1, whose
// scale is minus the setting) cancels the field of its other grids, at the
// element's middle on the orbit it is entered with (on its axis when that
// point is off the grids): the least-squares scale of the two fields there.
// None where its own field is 0 or cannot be had.
std::optional<double> cancelling_inflector_field(const kesp::lat_struct& lat, kesp::ele_struct& inf,
                                                 const kesp::coord_struct& entrance) {
  double& scale = inf.grid_field(1).field_scale;
  const double kept = scale;
  const auto field_at = [&](const kesp::coord_struct& at, double s, std::array<double, 3>& b) {
    scale = s;
    kesp::em_field_struct field;
    bool err = false;
    kesp::em_field_calc(inf, *lat.branch[static_cast<std::size_t>(inf.ix_branch)].param, 0.5 * inf.value[kesp::l], at,
                        true, field, false, &err, false, true, false, std::nullopt, nullptr, false);
    b = field.B;
    return !err;
  };
  kesp::coord_struct axis = entrance;
  axis.vec = {0, 0, 0, 0, 0, 0};
  std::optional<double> cancelling;
  for (const kesp::coord_struct* at : {&entrance, static_cast<const kesp::coord_struct*>(&axis)}) {
    std::array<double, 3> others{}, with_one{};
    if (!field_at(*at, 0, others) || !field_at(*at, -1, with_one)) continue;
    double dot = 0, norm = 0;
    for (int c = 0; c < 3; ++c) {
      const double own = with_one[c] - others[c];
      dot += others[c] * own;
      norm += own * own;
    }
    if (norm > 0 && std::isfinite(dot / norm)) cancelling = -dot / norm + 0.0;  // no -0
    break;
  }
  scale = kept;
  return cancelling;
}

// The reference trajectory's loss at element k of the injection line (after
// track_injection_reference), with the item whose setting likely lost it:
// the one without which it passes the line.
reference_loss loss_at(kesp::lat_struct& lat, const std::vector<kesp::coord_struct>& co, int k, std::string why) {
  kesp::branch_struct& inj = lat.branch[0];
  k = std::min(k, *inj.n_ele_track);
  reference_loss loss{inj.ele[k].name, co[static_cast<std::size_t>(k)].s, std::move(why), "INITIAL_OFFSETS_REF"};
  kesp::ele_struct* inf = element_named(lat, "INFLECTOR");
  kesp::ele_struct* q5_ele = element_named(lat, "Q5");
  if (inf != nullptr && inf->grid_field.size() >= 1) {
    // Entered with the orbit tracked to it; one lost before it, on its axis.
    const int before = inf->ix_branch == 0 ? inf->ix_ele - 1 : -1;
    const kesp::coord_struct& entrance = before >= 0 && before <= k ? co[static_cast<std::size_t>(before)] : co[0];
    double& scale = inf->grid_field(1).field_scale;
    if (const auto f = cancelling_inflector_field(lat, *inf, entrance);
        f && scale != -*f && passes_with(lat, co[0], *inf, scale, -*f)) {
      loss.cause = "INFLECTOR_FIELD";
      loss.cancelling_field = *f;
      return loss;
    }
  }
  if (q5_ele != nullptr) {
    double& pitch = q5_ele->value[kesp::x_pitch];
    if (pitch != 0 && passes_with(lat, co[0], *q5_ele, pitch, 0)) {
      loss.cause = "INFLECTOR_ANGLE";
      return loss;
    }
  }
  kesp::coord_struct on_axis = co[0];
  on_axis.vec = {0, 0, 0, 0, 0, 0};
  on_axis.t = 0;
  if (on_axis.vec != co[0].vec) {
    std::vector<kesp::coord_struct> trial(co.size());
    trial[0] = on_axis;
    loss.from_no_offset = track_injection_reference(lat, trial) < 0;
  }
  return loss;
}

}  // namespace

std::string loss_reason(const reference_loss& loss) {
  if (loss.cause == "INFLECTOR_FIELD")
    return "at " + message_number(loss.cancelling_field, 7) +
           ", where the inflector's field cancels the field about it, it passes the line";
  if (loss.cause == "INFLECTOR_ANGLE") return "with Q5 not pitched it passes the line";
  if (loss.from_no_offset) return "from no offset it passes the line";
  return {};
}

reference_loss injection_reference_loss(kesp::lat_struct& lat, const std::vector<kesp::coord_struct>& co, int k,
                                        std::string why) {
  return loss_at(lat, co, k, std::move(why));
}

namespace {

// "NAME (s = S m: WHY)" of a loss, and what likely did it.
std::string loss_where(const reference_loss& loss) {
  return loss.element + " (s = " + message_number(loss.s) + " m" + (loss.why.empty() ? "" : ": " + loss.why) + ")";
}
std::string loss_cause(const reference_loss& loss) {
  if (loss.cause == "INITIAL_OFFSETS_REF" && !loss.from_no_offset) return "likely by its start, INITIAL_OFFSETS_REF";
  return "likely by " + loss.cause + " (" + loss_reason(loss) + ")";
}

// The transfer matrices of the injection line about its reference orbit
// `co`, up to the element before `k_stop` where it was stopped (-9: all); the
// elements from there on keep theirs. False when one could not be made.
bool make_injection_matrices(kesp::lat_struct& lat, const std::vector<kesp::coord_struct>& co, int k_stop) {
  bool err = false;
  if (k_stop < 0) {
    kesp::lat_make_mat6(lat, -1, &co, 0, &err);
    return !err;
  }
  for (int i = 1; i < k_stop; ++i) {
    bool e = false;
    kesp::lat_make_mat6(lat, i, &co, 0, &e);
    err = err || e;
  }
  return !err;
}

}  // namespace

std::optional<item_fault> twiss_source_fault(const run_input_struct& in, const kesp::lat_struct& lat,
                                             bool no_inverse, const std::optional<reference_loss>& loss) {
  if (in.start_tracking_at_inflector_exit) return std::nullopt;
  const bool configured = in.twiss.betax != 0;
  if (!in.use_lattice_twiss && configured && !no_inverse) return std::nullopt;  // carried back
  if (lat.branch[0].ele[0].a.beta != 0) return std::nullopt;                    // the lattice's
  if (configured && !no_inverse) return std::nullopt;  // carried back all the same
  // Without a configured beta or an inverse matrix nothing would shape it.
  if (configured && loss)
    return item_fault{loss->cause,
                      "the reference trajectory is lost in the injection line at " + loss_where(*loss) + ", " +
                          loss_cause(*loss) + ", so the line has no inverse matrix about it and the configured "
                          "TWISS cannot be carried back to its start, where the lattice gives beta 0: give " +
                          loss->cause + " a setting whose reference passes the line, or the Twiss functions at "
                          "the start of the injection line in the lattice"};
  if (configured)
    return item_fault{"INITIAL_OFFSETS_REF",
                      "the injection line has no inverse matrix about the reference trajectory, so the "
                      "configured TWISS cannot be carried back to its start, where the lattice gives beta 0: "
                      "give the Twiss functions at the start of the injection line in the lattice"};
  return item_fault{in.use_lattice_twiss ? "USE_LATTICE_TWISS" : "TWISS%BETAX",
                    "the beam's Twiss functions come from the lattice here, whose injection line starts "
                    "with beta 0: give them in the lattice or as TWISS%BETAX and TWISS%BETAY"};
}

bool injection_line_has_inverse(kesp::lat_struct& lat, const run_input_struct& in,
                                std::optional<reference_loss>* loss) {
  std::vector<kesp::coord_struct> co(static_cast<std::size_t>(*lat.branch[0].n_ele_max) + 1);
  set_reference_start(in, co[0]);
  // A line whose reference orbit is stopped has no matrices made about it
  // past there, and so no inverse.
  std::string why;
  const int k_ref = track_injection_reference(lat, co, &why);
  if (loss != nullptr) loss->reset();
  if (k_ref >= 0) {
    if (loss != nullptr) *loss = loss_at(lat, co, k_ref, why);
    return false;
  }
  make_injection_matrices(lat, co, k_ref);
  sim_utils::mat6_t forward{}, inverse{};
  bool no_inverse = false;
  get_branch_inv_matrix(lat, inverse, forward, inj_branch, no_inverse, false);
  return !no_inverse;
}

bool pass_setup(run_struct& run) {
  kesp::lat_struct& lat = run.lat;
  run_input_struct& in = run.in;
  kesp::branch_struct& inj = lat.branch[0];
  kesp::branch_struct& ring = lat.branch[static_cast<std::size_t>(run.nbranch)];
  const int n_inj = *inj.n_ele_track;
  const int n_ring = *ring.n_ele_track;
  if (!check_muon_memory(in, n_inj, n_ring)) return false;

  kesp::kesp_com.aperture_limit_on = true;
  kesp::kesp_com.max_aperture_limit = 1;
  const double ring_length = ring.ele[n_ring].s;
  run_driver_com.ring_length = ring_length;

  run.from_orbit.resize(static_cast<std::size_t>(*inj.n_ele_max) + 1);
  run.co_electron.resize(static_cast<std::size_t>(std::max(in.nmuons, 0)) + 1);
  const auto n_co = static_cast<std::size_t>(std::max(*ring.n_ele_max, *inj.n_ele_max)) + 1;
  run.co.resize(n_co);
  run.all_orb.resize(static_cast<std::size_t>(*ring.n_ele_max) + 1);

  run.start_orb.vec = offsets_vec(in.initial_offsets);
  run.start_orb.s = 0;
  run.start_orb.t = in.initial_offsets.tmean;
  run.co[0] = run.start_orb;
  const auto& v0 = run.co[0].vec;
  run_print(record_io::format_line("(a, 6es12.4)", {"start_orb", v0[0], v0[1], v0[2], v0[3], v0[4], v0[5]}));
  set_reference_start(in, run.co[0]);
  run_print(record_io::format_line("(a, 6es12.4)", {"start_orb ref", v0[0], v0[1], v0[2], v0[3], v0[4], v0[5]}));

  std::string ref_why;
  const int k_ref = track_injection_reference(lat, run.co, &ref_why);
  run.reference_orbit.assign(run.co.begin(), run.co.begin() + static_cast<std::ptrdiff_t>(n_inj) + 1);

  if (in.opt_incident) optimize_incident(run.start_orb, lat, in.inflector_end_target, run.opt_orb);
  run_print(record_io::list_directed_line({" trajectory through backleg and inflector"}));
  track_write_backleg_trajectory(lat, run.co);

  std::optional<reference_loss> loss;
  if (k_ref >= 0) {
    loss = loss_at(lat, run.co, k_ref, ref_why);
    sim_utils::out_io(sim_utils::s_warn, "pass_setup",
                      {pass_item_where(run, loss->cause) + "the reference orbit is stopped in the injection line at " +
                           loss_where(*loss) + ", " + loss_cause(*loss) + ":",
                       "the line's transfer matrices from there on are not made about it (they keep those they had) "
                       "and it has no inverse matrix: TWISS is not carried back to its start,",
                       "and \"injection_line_twiss.dat\" ends there; the run goes on; give " + loss->cause +
                           " a setting whose reference orbit passes the line"});
  }
  if (!make_injection_matrices(lat, run.co, k_ref))
    return run_fail("pass_setup", pass_item_where(run, "INITIAL_OFFSETS_REF") +
                                      "a transfer matrix of the injection line could not be made about the reference "
                                      "orbit (the message above names the element): give INITIAL_OFFSETS_REF an "
                                      "orbit that passes the line clear of its apertures");
  if (in.twiss_file) write_transfermatrix(lat, 0);

  run.line_start_twiss.reset();
  if (in.start_tracking_at_inflector_exit) {
    run.mat_inv = unit6();
  } else {
    bool no_inverse = false;
    get_branch_inv_matrix(lat, run.mat_inv, run.mat, inj_branch, no_inverse);
    no_inverse = no_inverse || k_ref >= 0;
    if (!in.use_lattice_twiss && in.twiss.betax != 0 && !no_inverse) {
      prop_phase_space(run.mat_inv, in.twiss, run.twiss_start_inj_line);
      copy_twiss_to_lat(run.twiss_start_inj_line, lat, 0);
    } else if (inj.ele[0].a.beta != 0) {
      copy_lat_to_twiss(lat, in.twiss, 0);
      run.mat_inv = unit6();
    } else {
      sim_utils::out_io(sim_utils::s_warn, "pass_setup", "BETA ZERO at START. INITIALIZE in LATTICE file or in INPUT.DAT");
      // The configured TWISS, carried back as without USE_LATTICE_TWISS, shapes
      // the ensemble; the lattice stays as it is.
      if (const auto fault = twiss_source_fault(in, lat, no_inverse, loss))
        return run_fail("pass_setup", pass_item_where(run, fault->item) + fault->why);
      twiss_input_struct carried;
      prop_phase_space(run.mat_inv, in.twiss, carried);
      run.line_start_twiss = carried;
    }
  }

  if (!create_phase_space(lat, in.nmuons, in.create_new_distribution, in.new_file, in.muon_file, in.epsdistr,
                          in.epsx, in.epsy, in.tdistr, in.tlength, in.tsigma, in.pzdistr, in.pz, in.pzsigma, in.twiss,
                          run.muons, in.twiss_ref, run.mat, &run.mat_inv))
    return false;
  for (int i = 1; i <= in.nmuons; ++i) {
    kesp::coord_struct& c = run.muons(i).coord;
    const std::array<double, 6> vec = c.vec;
    const std::array<double, 3> spin = c.spin;
    kesp::init_coord(c, vec, &inj.ele[0], kesp::upstream_end, lat.param.particle, std::nullopt, std::nullopt,
                     std::nullopt, true, spin);
  }

  eloss = in.enerloss;
  us_scatter = in.inf_end_us;
  ds_scatter = in.inf_end_ds;
  fiberscatter = in.fiberscatter0;
  fiberenergyloss = in.fiberenergyloss0;

  muon_ele_table& muons_ele = run_driver_com.muons_ele;
  muons_ele.clear();
  if (in.save_element_by_element_info)
    muons_ele.assign(static_cast<std::size_t>(n_ring) + 1,
                     std::vector<muon_ele_struct>(static_cast<std::size_t>(std::max(in.nmuons, 0)) + 1));
  allocate_per_element(run.muons_ele_inj, n_inj, in.nmuons);
  allocate_muons(run.muons_temp, 0, in.nmuons);
  run.electrons_s.assign(2, std::vector<electron_struct>(801));
  run.from_orbit[0].vec = {0, 0, 0, 0, 0, 0};
  run.from_orbit[0].s = 0;
  run.from_orbit[0].t = 0;

  init_moment(run.moment);
  init_moment(run.moment_ele);
  const double inj_length = inj.ele[n_inj].s;
  int alive = 0;
  const std::string_view start = inj.ele[0].name;
  if (!compute_moments(run.muons, 0, run.moment, in.nmuons, alive, 0, "BEGINNING", 0) ||
      !compute_moments(run.muons, -inj_length / ring_length, run.moment_ele, in.nmuons, alive, 1, "BEGINNING", 0))
    return stop_non_finite("beam moments", 0, 0, start);
  if (in.spin_tracking_on &&
      (!compute_spins(run.muons, 0, in.nmuons, 0, "BEGINNING", 0, 0) ||
       !compute_spins(run.muons, -inj_length / ring_length, in.nmuons, 1, "BEGINNING", 0, -inj_length)))
    return stop_non_finite("mean spin", 0, 0, start);

  if (in.nmuons == 1) {
    std::array<double, 3>& q = run_driver_com.q;
    const kesp::ele_struct& e0 = inj.ele[0];
    const kesp::coord_struct& c = run.muons(1).coord;
    if (in.spin_tracking_on) q = c.spin;
    write_single_particle_tbt(0, run.muons, q, in.nturns);
    write_single_particle_by_element(0, e0, c, e0.s / ring_length, (e0.s - inj_length) / ring_length, q);
    write_injection_line_trajectory(e0.s, run.start_orb.vec, run.start_orb, e0.name, 1, {0, 0, 0}, 0);
    {
      const line_start_twiss_guard start_twiss(lat, run.line_start_twiss ? &*run.line_start_twiss : nullptr);
      write_injection_line_twiss(e0);
    }
    run.xmax = std::max(run.xmax, std::abs(c.vec[0]));
    run.ymax = std::max(run.ymax, std::abs(c.vec[2]));
  }

  set_aliases(ring, "trajectory");
  set_aliases(inj, "trajectory");
  return true;
}

bool inject_muons(run_struct& run) {
  kesp::lat_struct& lat = run.lat;
  const run_input_struct& in = run.in;
  kesp::branch_struct& inj = lat.branch[0];
  const int n_inj = *inj.n_ele_track;
  const int ix_fork = run_driver_com.ix_fork;
  const double ring_length = run_driver_com.ring_length;

  // Decay is memoryless: each muon's decay clock starts where its tracking
  // does, at the line's start or, from the inflector exit, at the ring's entry.
  std::vector<double> t_start;
  const auto take_start_times = [&] {
    for (int i = 1; i <= in.nmuons; ++i) t_start.push_back(run.muons(i).coord.t);
  };
  if (in.muon_decay_on && !in.start_tracking_at_inflector_exit) take_start_times();

  for (int i = 1; i <= in.nmuons; ++i) {
    muon_struct& muon = run.muons(i);
    for (auto& rec : run_driver_com.muons_ele) rec[static_cast<std::size_t>(i)].coord.state = kesp::lost;
    if (muon.coord.state != kesp::alive) continue;

    if (in.start_tracking_at_inflector_exit) {
      for (int j = 1; j <= n_inj; ++j) {
        kesp::coord_struct& o = run.from_orbit[static_cast<std::size_t>(j)];
        o = muon.coord;
        add_start_offsets(o, run.start_orb.vec);
        o.t += inj.ele[j].s / c_light;
        // The line's end is sampled all the same: the beam is there.
        run.muons_ele_inj[static_cast<std::size_t>(j)](i).coord = o;
      }
    } else {
      // The whole record, so that the state and species are the muon's own.
      kesp::coord_struct& o0 = run.from_orbit[0];
      o0 = muon.coord;
      add_start_offsets(o0, run.start_orb.vec);
      for (int j = 1; j <= n_inj; ++j) {
        kesp::ele_struct& ele = inj.ele[j];
        const int method = ele.tracking_method;
        if (in.inj_matrix_tracking && ele.key != kesp::marker) ele.tracking_method = kesp::linear;
        kesp::coord_struct& end = run.from_orbit[static_cast<std::size_t>(j)];
        {
          // A muon the tracking gives up is a loss, said as such.
          const held_library_errors held(false);
          kesp::track1(run.from_orbit[static_cast<std::size_t>(j - 1)], ele, *inj.param, end);
          say_muon_given_up(held, ele, end);
        }
        ele.tracking_method = method;
        if (run.from_orbit[static_cast<std::size_t>(j - 1)].state == kesp::alive) end.state = stop_state(ele, end);
        run.muons_ele_inj[static_cast<std::size_t>(j)](i).coord = run.from_orbit[static_cast<std::size_t>(j)];
      }
      if (in.nmuons == 1)
        first_turn(lat, in.spin_tracking_on, run.from_orbit, run.reference_orbit,
                   run.line_start_twiss ? &*run.line_start_twiss : nullptr, ring_length, in.make_movie);
    }
    run.to_orbit = run.from_orbit[static_cast<std::size_t>(ix_fork)];
    muon.coord = run.to_orbit;
  }

  if (in.muon_decay_on) {
    if (in.start_tracking_at_inflector_exit) take_start_times();
    compute_decaytime(run.muons, in.nmuons, 11, t_start);
  }

  // The count of muons alive at the fork is made whether or not the file is.
  int n_alive = 0;
  for (int i = 1; i <= in.nmuons; ++i)
    if (run.muons(i).coord.state == kesp::alive) ++n_alive;
  run.n_after_inflector = n_alive;
  // Losses are physics, a scan may well pass through them; but a ring with no
  // beam must be said, not only seen in empty moment files.
  if (n_alive == 0 && in.nmuons > 0)
    sim_utils::out_io(sim_utils::s_warn, "inject_muons",
                      {"all " + std::to_string(in.nmuons) + " muons were lost in the injection line: none reaches "
                                                              "the ring, so the ring's moments hold no beam",
                       "(\"Beam_moments_by_element.dat\" shows where along the injection line they were lost)"});
  if (in.write_phase_space_file) {
    int count = 0;
    write_phase_space(in.nmuons, run.muons, inj.ele[n_inj].name, count, 0);
    run.n_after_inflector = count;
  }
  return true;
}

}  // namespace q5
