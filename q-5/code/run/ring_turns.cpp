// The ring turns of a pass: every alive muon around the ring once a turn,
// losses and decays placed, then the per-turn outputs.
#include "q-5/code/run/ring_turns.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kesp/code/track1.hpp"
#include "kesp/code/twiss_and_track_intra_ele.hpp"
#include "kesp/code/track_all.hpp"
#include "q-5/code/beam/decay.hpp"
#include "q-5/code/beam/decay_records.hpp"
#include "q-5/code/beam/moments.hpp"
#include "q-5/code/results/lost_muon_files.hpp"
#include "q-5/code/beam/phase_space_files.hpp"
#include "q-5/code/record/run_log.hpp"
#include "q-5/code/results/single_particle_files.hpp"
#include "q-5/code/ring/field_integral_tracking.hpp"
#include "q-5/code/ring/floor_stepping.hpp"
#include "q-5/code/ring/injection_field_grids.hpp"
#include "q-5/code/run/pass_state.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"

namespace q5 {

namespace {

void add_sums(muon_struct& m, const betacrosse_sum_struct& s) {
  for (int k = 0; k < 3; ++k) {
    m.beta_cross_e[k] += s.beta_cross_e[k];
    m.beta_dot_b[k] += s.beta_dot_b[k];
    m.b_field[k] += s.b_field[k];
    m.beta_cross_b[k] += s.beta_cross_b[k];
  }
  m.beta_cross_e_time += s.beta_cross_e_time;
  m.path_sum += s.path_sum;
  m.path_x_sum += s.path_x_sum;
}

void copy_muons(muon_array& to, const muon_array& from, int n) {
  for (int i = 1; i <= n; ++i) to(i) = from(i);
}

betacrosse_sum_struct sums_of(const muon_struct& m) {
  betacrosse_sum_struct s;
  s.beta_cross_e = m.beta_cross_e;
  s.beta_dot_b = m.beta_dot_b;
  s.b_field = m.b_field;
  s.beta_cross_b = m.beta_cross_b;
  s.beta_cross_e_time = m.beta_cross_e_time;
  s.path_sum = m.path_sum;
  s.path_x_sum = m.path_x_sum;
  return s;
}

void set_sums(muon_struct& m, const betacrosse_sum_struct& s) {
  m.beta_cross_e = s.beta_cross_e;
  m.beta_dot_b = s.beta_dot_b;
  m.b_field = s.b_field;
  m.beta_cross_b = s.beta_cross_b;
  m.beta_cross_e_time = s.beta_cross_e_time;
  m.path_sum = s.path_sum;
  m.path_x_sum = s.path_x_sum;
}

// The field integrals of each muon at the end of each ring element of the
// first turn, [j][i], kept for the phase-space files of those elements.
std::vector<std::vector<betacrosse_sum_struct>> first_turn_sums;

// The muon as it was at one element of the first turn: its own record (its
// labels, its decay time and its running means, which only turn ends fold
// in) with the element's coordinates, the integrals gathered to there
// (`sums`, else none) and no decay yet to show. The injection line's records
// were taken before the decay times were drawn.
void copy_at_element(muon_struct& to, const muon_struct& muon, const kesp::coord_struct& coord, bool dead,
                     const betacrosse_sum_struct* sums) {
  to = muon;
  to.coord = coord;
  to.coord.user_real = muon.coord.user_real;
  to.dead = dead;
  to.decayed = false;
  set_sums(to, sums != nullptr ? *sums : betacrosse_sum_struct{});
}

}  // namespace

void decay_point(const kesp::track_struct& track, double td, kesp::coord_struct& orbit) {
  const int n_pt = track.n_pt;
  if (n_pt < 0) return;
  // Largest k with t(k) <= td, by bisection over the ascending step times.
  int lo = -1, hi = n_pt + 1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (track.pt[static_cast<std::size_t>(mid)].orb.t <= td) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const int k = std::max(lo, 0);
  const kesp::coord_struct& a = track.pt[static_cast<std::size_t>(k)].orb;
  orbit = a;
  if (k >= n_pt) return;
  const kesp::coord_struct& b = track.pt[static_cast<std::size_t>(k + 1)].orb;
  if (!(b.t > a.t)) return;
  const double f = (td - a.t) / (b.t - a.t);
  for (int i = 0; i < 6; ++i) orbit.vec[i] = (1 - f) * a.vec[i] + f * b.vec[i];
  orbit.s = (1 - f) * a.s + f * b.s;
  orbit.t = td;
}

void decay_point_in_element(kesp::ele_struct& ele, const kesp::lat_param_struct& param,
                            const kesp::coord_struct& entry, const kesp::track_struct& track, double td,
                            kesp::coord_struct& orbit) {
  decay_point(track, td, orbit);
  const double length = ele.value[kesp::l];
  if (track.n_pt < 1 || length <= 0) return;
  const double t0 = track.pt[0].orb.t;
  const double t1 = track.pt[static_cast<std::size_t>(track.n_pt)].orb.t;
  if (!(t1 > t0) || !(td > t0)) return;
  // Between the saved steps the orbit curves and the spin turns, and a step
  // holds the spin of the element's entrance: an arc tracked in one piece
  // would give that spin and the chord of the orbit. The muon is tracked
  // instead to the length at which its clock reads td; the time runs nearly
  // in proportion to the length, so steps on the element's mean rate
  // converge in a few tracks.
  const double rate = length / (t1 - t0);
  double at = std::clamp(orbit.s - ele.s_start, 0.0, length);
  for (int k = 0; k < 8; ++k) {
    kesp::coord_struct end;
    bool err = true;
    kesp::twiss_and_track_intra_ele(ele, param, 0, at, true, false, &entry, &end, nullptr, nullptr, &err);
    if (err || end.state != kesp::alive) return;  // the interpolated point stands
    const double dt = td - end.t;
    if (std::abs(dt) <= 1e-16 + 1e-12 * (t1 - t0)) {
      orbit = end;
      orbit.t = td;
      return;
    }
    at = std::clamp(at + dt * rate, 0.0, length);
  }
}

void track_ring_turn(run_struct& run, int t) {
  kesp::lat_struct& lat = run.lat;
  const run_input_struct& in = run.in;
  run_driver_state& st = run_driver_com;
  kesp::branch_struct& ring = lat.branch[static_cast<std::size_t>(run.nbranch)];
  const int n = *ring.n_ele_track;
  const double ring_length = st.ring_length;
  const bool with_ele = !st.muons_ele.empty();
  const double s_end = ring.ele[n].s;
  auto rec = [&](int j, int i) -> muon_ele_struct& {
    return st.muons_ele[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
  };
  auto co = [&](int j) -> kesp::coord_struct& { return run.co[static_cast<std::size_t>(j)]; };

  // A decay time at or before the first turn's start lies outside every
  // turn: such a muon decayed on its way and is taken out as it arrives.
  if (t == 1 && in.muon_decay_on) {
    write_log_decayed_before_ring(decay_before_ring(run.muons, in.nmuons), in.nmuons,
                                  in.loop && in.vparam_id >= 1 ? &st.value : nullptr);
  }

  // Each pass's first turn fills them afresh; a muon not tracked has none.
  if (t == 1) {
    first_turn_sums.clear();
    if (with_ele && in.write_phase_space_file && in.int_betacrosse)
      first_turn_sums.assign(static_cast<std::size_t>(n) + 1,
                             std::vector<betacrosse_sum_struct>(static_cast<std::size_t>(in.nmuons) + 1));
  }

  for (int i = 1; i <= in.nmuons; ++i) {
    muon_struct& muon = run.muons(i);
    // A muon no longer tracked stays where its loss or decay left it.
    if (muon.coord.state != kesp::alive) {
      if (with_ele)
        for (int j = 0; j <= n; ++j) {
          rec(j, i).coord = muon.coord;
          rec(j, i).dead = true;
        }
      continue;
    }

    co(0) = muon.coord;
    co(0).s = 0;
    int track_state = -9;
    bool err = false;
    {
      // A muon the tracking gives up is a loss, said as such.
      const held_library_errors held(false);
      if (in.int_betacrosse) {
        track_all_int_efield(lat, run.co, run.nbranch, &track_state, st.sumbetacrosse, &err, nullptr,
                             in.betacrosse_verbose,
                             in.muon_decay_on ? muon.coord.user_real : std::numeric_limits<double>::infinity());
      } else {
        kesp::track_all(lat, run.co, run.nbranch, &track_state, &err);
      }
      const int at = err ? std::clamp(track_state, 0, n) : n;
      say_muon_given_up(held, ring.ele[at], co(at));
    }

    // A muon stopped at an element's entrance has its orbit there cleared
    // by the tracking: it stood where the element before left it.
    // Its s (the element's start) and time are those already.
    if (err && track_state >= 1 && track_state <= n && co(track_state).location == kesp::upstream_end)
      co(track_state).vec = co(track_state - 1).vec;

    // The element of the turn's event (a loss or the decay) and the muon
    // there; every file stops at it, with the muon where and when it was.
    // A decay that comes before the point of a loss later in the turn is the
    // muon's event: it was no longer there to be stopped.
    int last = err ? std::clamp(track_state, 0, n) : n;
    const kesp::coord_struct* event = nullptr;
    const double td = muon.coord.user_real;
    const bool decays = in.muon_decay_on && td > co(0).t && (err ? td < co(last).t : td <= co(n).t);
    const bool lost = err && !decays;
    if (lost) {
      // A tracking failure that left it marked alive still ends it.
      if (co(last).state == kesp::alive) co(last).state = kesp::lost;
      co(last).state = stop_state(ring.ele[last], co(last));
      event = &co(last);
    } else if (decays) {
      int j = 1;
      while (j < last && co(j).t < td) ++j;
      st.track.n_pt = -1;
      // The fields of a former use must not pass for this one's.
      for (kesp::track_point_struct& p : st.track.pt) p.field = kesp::em_field_struct{};
      bool track_err = false;
      kesp::track1(co(j - 1), ring.ele[j], *ring.param, co(j), &st.track, &track_err, true);
      decay_point_in_element(ring.ele[j], *ring.param, co(j - 1), st.track, td, run.co_muon_end);
      run.co_muon_end.state = kesp::lost;
      last = j;
      event = &run.co_muon_end;
    }

    // The movie follows the muon through the elements it passed whole.
    if (in.nmuons == 1 && in.make_movie)
      for (int j = 1; j <= (event != nullptr ? last - 1 : n); ++j)
        step_floor_around_ring(lat, j, run.nbranch, co(j - 1), ring.ele[j - 1].floor.r);

    const bool snapshot_sums = t == 1 && !first_turn_sums.empty() && !st.sumbetacrosse.empty();
    for (int j = 1; j <= last; ++j) {
      const kesp::ele_struct& ele = ring.ele[j];
      const bool at_event = event != nullptr && j == last;
      const kesp::coord_struct& here = at_event ? *event : co(j);
      if (with_ele) {
        rec(j, i).coord = here;
        if (at_event) rec(j, i).dead = true;
      }
      if (snapshot_sums) {
        muon_struct sums = muon;
        add_sums(sums, st.sumbetacrosse[static_cast<std::size_t>(j)]);
        first_turn_sums[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = sums_of(sums);
      }
      if (in.nmuons == 1) {
        if (in.spin_tracking_on) st.q = here.spin;
        const double s = at_event ? here.s : ele.s;
        write_single_particle_by_element(t, ele, here, s / ring_length, ((t - 1) * s_end + s) / ring_length, st.q);
        run.xmax = std::max(run.xmax, std::abs(run.muons(1).coord.vec[0]));
        run.ymax = std::max(run.ymax, std::abs(run.muons(1).coord.vec[2]));
      }
      if (lost && j == track_state) write_lost_muons(i, here.s, here, ele.name, t);
    }
    // The records show the muon where the event left it from there on.
    if (with_ele && event != nullptr)
      for (int j = last + 1; j <= n; ++j) {
        rec(j, i).coord = *event;
        rec(j, i).dead = true;
      }

    if (lost) {
      muon.dead = true;
      // The record holds where the muon was stopped, for every file that
      // lists it.
      muon.coord = co(last);
      continue;
    }

    if (decays) {
      // Its field integrals end at the decay, inside the decay element.
      if (!st.sumbetacrosse.empty()) {
        const betacrosse_sum_struct to = sums_to_time(ring.ele[last], *ring.param, st.track,
                                                      st.sumbetacrosse[static_cast<std::size_t>(last - 1)], td,
                                                      run.co_muon_end);
        add_sums(muon, to);
      }
      muon.coord = run.co_muon_end;
      muon.dead = true;
      muon.decayed = true;
      muon.coord.state = kesp::lost;
      muon.last_turn = t - 1;
      muon.turns = run.co_muon_end.s / ring_length + static_cast<float>(t - 2);

      const double position = (t - 1) + run.co_muon_end.s / ring_length;
      kesp::coord_struct& positron = run.co_electron[static_cast<std::size_t>(i)];
      if (in.spin_tracking_on) {
        create_and_propagate_electron(lat, run.nbranch, run.co_muon_end, positron, i, t);
      } else {
        decay_info(position, i, positron, run.co_muon_end, &muon);
      }
      continue;
    }

    muon.coord = co(n);
    muon.last_turn = t;
    muon.turns = static_cast<float>(t - 1);
    if (!st.sumbetacrosse.empty()) {
      const betacrosse_sum_struct& sums = st.sumbetacrosse[static_cast<std::size_t>(n)];
      add_sums(muon, sums);
      if (in.nmuons == 1) write_betacrosse_turn(t, co(n), sums, muon);
    }
  }
}

bool write_turn_outputs(run_struct& run, int t) {
  kesp::lat_struct& lat = run.lat;
  const run_input_struct& in = run.in;
  run_driver_state& st = run_driver_com;
  const kesp::branch_struct& inj = lat.branch[0];
  const kesp::branch_struct& ring = lat.branch[static_cast<std::size_t>(run.nbranch)];
  const int n = *ring.n_ele_track;
  const int nmu = in.nmuons;
  const double ring_length = st.ring_length;
  int alive = 0;
  int count = 0;
  const bool gather = in.nturns - t < in.vparam_cbo_turns;

  if (t == 1) {
    const int m = *inj.n_ele_track;
    const double sm = inj.ele[m].s;
    for (int j = 1; j <= m; ++j) {
      if (j != m && in.start_tracking_at_inflector_exit) continue;
      const kesp::ele_struct& ele = inj.ele[j];
      const double p = (t - 1) - (sm - ele.s) / ring_length;
      for (int i = 1; i <= nmu; ++i) {
        const muon_struct& at = run.muons_ele_inj[static_cast<std::size_t>(j)](i);
        copy_at_element(run.muons_temp(i), run.muons(i), at.coord, at.dead, nullptr);
      }
      if (!compute_moments(run.muons_temp, p, run.moment_ele, nmu, alive, 1, ele.name, j))
        return stop_non_finite("beam moments", t, j, ele.name);
      if (in.write_phase_space_file) write_phase_space(nmu, run.muons_temp, ele.name, count, 0);
      if (in.spin_tracking_on && !compute_spins(run.muons_temp, p, nmu, 1, ele.name, j, ele.s))
        return stop_non_finite("mean spin", t, j, ele.name);
      // A sample without a muon has no mean to range over.
      if (alive > 0) moment_range(run.moment_ele);
    }
  }

  const bool with_ele = !st.muons_ele.empty();
  auto rec = [&](int j, int i) -> const muon_ele_struct& {
    return st.muons_ele[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
  };
  for (int j = with_ele ? 1 : n; j <= n; ++j) {
    const kesp::ele_struct& ele = ring.ele[j];
    const double p = ele.s / ring_length + static_cast<float>(t - 1);
    if (with_ele) {
      const bool sums = t == 1 && !first_turn_sums.empty();
      for (int i = 1; i <= nmu; ++i) {
        const muon_ele_struct& at = rec(j, i);
        copy_at_element(run.muons_temp(i), run.muons(i), at.coord, at.dead,
                        sums ? &first_turn_sums[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] : nullptr);
      }
    } else {
      copy_muons(run.muons_temp, run.muons, nmu);
    }
    if (!compute_moments(run.muons_temp, p, run.moment_ele, nmu, alive, 1, ele.name, j))
      return stop_non_finite("beam moments", t, j, ele.name);
    if (t == 1 && in.write_phase_space_file) {
      // The ring's end is where the turn's own sample is taken.
      if (j == n)
        for (int i = 1; i <= nmu; ++i)
          if (run.muons_temp(i).coord.state == kesp::alive) fold_running_mean(run.muons_temp(i));
      write_phase_space(nmu, run.muons_temp, ele.name, count, t);
    }
    if (in.spin_tracking_on && !compute_spins(run.muons_temp, p, nmu, 1, ele.name, j, ele.s))
      return stop_non_finite("mean spin", t, j, ele.name);
    if (gather && alive > 0) moment_range(run.moment_ele);
  }

  const kesp::ele_struct& last = ring.ele[n];
  if (!compute_moments(run.muons, static_cast<float>(t), run.moment, nmu, alive, 0, last.name, n))
    return stop_non_finite("beam moments", t, n, last.name);
  if (in.time_bin_width > 0) compute_moments_vs_time(in.nturns, t, nmu, run.muons, last.name, in.time_bin_width);
  if (in.spin_tracking_on && !compute_spins(run.muons, t, nmu, 0, last.name, n, last.s))
    return stop_non_finite("mean spin", t, n, last.name);

  // A turn that ends with no muon alive has no mean: it is neither ranged
  // over nor traced.
  if (gather && alive > 0) {
    moment_range(run.moment);
    if (in.nturns - t == 99) {
      static const record_io::compiled_format header("(a12, a10, 3a12)");
      record_io::write_formatted(scan_trace_unit, header, {"vparam", "turn", "avex", "max_avex", "min_avex"});
    }
    static const record_io::compiled_format line("(es12.4, 1x, i10, 1x, 3es12.4)");
    record_io::write_formatted(scan_trace_unit, line,
                               {st.d, t, run.moment.ave[0], run.moment.ave_max[0], run.moment.ave_min[0]});
  }

  if (t > 10) collect_times(run.muons, in.nturns, st.bins, st.nn);

  // A lost or decayed muon, in the ring or before it, has no further turns
  // to write, and no tunes.
  if (nmu == 1 && run.muons(1).coord.state == kesp::alive) {
    if (in.spin_tracking_on) st.q = run.muons(1).coord.spin;
    write_single_particle_tbt(t, run.muons, st.q, in.nturns);
  }
  return true;
}

bool ring_turn(run_struct& run, int t) {
  track_ring_turn(run, t);
  return write_turn_outputs(run, t);
}

}  // namespace q5
