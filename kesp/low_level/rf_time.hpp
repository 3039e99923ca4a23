#pragma once
// The RF clock of time-dependent elements and their field amplitudes.

#include <optional>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Time (s) that the particle has for the RF phase of ele: on absolute
// timing its time since the timing element's reference start; otherwise
// its arrival relative to the reference particle, counted from the timing
// element's entrance when s_rel (m from ele's entrance) is given. The timing
// element is the first lord of a super or slice slave, and the first pass
// of a multipass chain. With apply_hard_edge_offset the clock starts where
// the reference particle enters the centred hard-edge region. A zero velocity
// on relative timing is reported (fatal, stop on error) and, when the run
// goes on, gives the particle's own time.
double particle_rf_time(const coord_struct& orbit, const ele_struct& ele, bool apply_hard_edge_offset,
                        std::optional<double> s_rel = std::nullopt);

// The RF clock of a particle in ele's body frame at body position s_body
// (from the body's entrance): particle_rf_time at its place along the
// element from the face it entered by, a reversed element, or any element
// on the particle's way back, met from its far end. Every method reads a
// moved body's field by this one clock.
double body_rf_time(const coord_struct& body_orbit, const ele_struct& ele, double s_body);

// The clock of particle_rf_time for one element, with what depends on the
// element alone taken once: time(orbit, s_rel) is
// particle_rf_time(orbit, ele, apply_hard_edge_offset, s_rel) to the bit.
// time_along(orbit, along(s_rel)) is time(orbit, s_rel), for a caller that
// reads the clock at one s for many particles.
struct rf_clock {
  bool absolute = false, hard_edge = false;
  double t_start = 0, s_start = 0, s_timing = 0, c_beta = 0, hard_edge_shift = 0;
  double time(const coord_struct& orbit, std::optional<double> s_rel = std::nullopt) const {
    return time_along(orbit, s_rel ? std::optional<double>(along(*s_rel)) : std::nullopt);
  }
  double along(double s_rel) const { return absolute ? 0 : (s_start + s_rel - s_timing) / c_beta; }
  double time_along(const coord_struct& orbit, std::optional<double> along) const;
};
rf_clock rf_clock_of(const ele_struct& ele, bool apply_hard_edge_offset);

// Velocity over c of the reference that the clock above runs with inside
// ele: its length over its reference time (where it has one).
double rf_clock_beta(const ele_struct& ele);

// Whether ele runs on absolute time: an E_Gun and an EM_Field piece of an
// E_Gun always; otherwise the lattice's switch (the global default for an
// element outside a lattice). Suffix _k: the plain name is the attribute slot.
bool absolute_time_tracking(const ele_struct& ele);

// Reference-time offset (s) of a super or slice slave against its first
// lord under absolute timing; 0 otherwise.
double rf_ref_time_offset(const ele_struct& ele);

// Voltage (which = voltage) or gradient (which = gradient) times the
// autoscale factor; an Lcavity adds its error. 0 when off or for other keys
// and slots.
double e_accel_field(const ele_struct& ele, int which);

// Energy that a particle of speed beta takes over [s_lo, s_hi] (m from the
// entrance) of a cavity's body from its hard-edge field (phase velocity c,
// and the standing wave's backward half), at constant speed: de, and its
// derivative in phase. phase is its RF phase at s_at, counted against the
// RF clock, in the convention where a particle at the speed of light gains
// amp sin(phase) through the whole body.
struct cavity_gain {
  double de = 0, dde_dphase = 0;
};
cavity_gain other_speed_cavity_gain(const ele_struct& ele, double amp, double beta, double phase, double s_at,
                                    double s_lo, double s_hi);

// Amplitude factor of an AC kicker at time (s); 1 for other elements. The
// frequency list wins over the amplitude table. An unknown interpolation
// code, or a kicker with neither list, is reported (fatal, stop on error)
// and, when the run goes on, gives 1.
double ac_kicker_amp(const ele_struct& ele, double time);

// The AC kicker's time dependence that tracks `ele`: its own, or, for a super
// slave or slice (of a slice), that of the element it was cut from. Null when
// none holds one.
const ac_kicker_struct* ac_kick_of(const ele_struct& ele);

}  // namespace kesp
