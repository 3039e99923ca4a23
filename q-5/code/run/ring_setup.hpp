#pragma once
// The ring at start-up: its models, closed orbit and optics, and what sets
// them, named when the ring holds no muon.

#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/run_print.hpp"
#include "q-5/code/record/run_record.hpp"

namespace q5 {

// The ring's starting Twiss parameters from TWISS, the inflector,
// quadrupole and dipole models, the reference momentum change DELTA_B, and
// the kickers switched off for the closed orbit.
bool run_ring_setup(run_struct& run);

// Closed orbit of the ring into `run.co`, the file "closed_orbit.dat", the
// element listing on standard output and the element transfer matrices. A
// ring without a closed orbit stops the run naming what sets its focusing.
bool run_closed_orbit(run_struct& run);

// The ring's closed orbit (4-dimensional) into `run.co`; false, after the
// search's message, when it finds none.
bool ring_closed_orbit(run_struct& run);


// What sets the ring's orbit and focusing, for a message: the lattice file,
// and each item of "input.dat" that acts on them (B_RADIAL, QUAD_PARAMS,
// INIT_QUAD_FOCUS and INIT_QUAD_STEER while scraping, DELTA_B, ERROR_FIELDS,
// and INFLECTOR_FIELD and INFLECTOR_ANGLE when the ring holds the inflector
// and Q5), with its line and value. The kickers are off for the closed orbit
// and the optics.
std::string focusing_settings(const run_struct& run);

// Writes "closed_orbit.dat": the ring tracked from s = 0 in steps of the
// widened 0.01 m while the step end stays within the ring length.
bool write_closed_orbit_file(run_struct& run);

// Prints, for tracked ring elements 1..n, index, name, s, x and y of
// `run.co`, FIELD_INDEX and slave status, and makes each element's transfer
// matrix about the orbit.
void list_ring_elements(run_struct& run);

// Periodic Twiss start (RING_TWISS containing "close"), tunes, RF-quadrupole
// frequencies, Twiss propagation, chromaticities with the log, the optional
// Twiss and transfer-matrix files, the matching to the ring and the
// RF-quadrupole file.
bool run_ring_optics(run_struct& run);

// The ring's chromaticities at pz = +-delta_e, printed and written to
// "log.dat"; when they cannot be computed the run says so and both read
// "not known" rather than a zero that looks measured, naming `set_by` (what
// sets the ring's orbit and focusing), and the run goes on.
void report_chromaticity(kesp::lat_struct& lat, double delta_e, int nbranch, std::string_view set_by = {});

// Whether the run computes the ring's periodic Twiss functions, and so its
// tunes: RING_TWISS holds "close". Without them the tunes read 0, which
// says nothing of the ring's stability.
bool ring_tunes_computed(const run_struct& run);

// Name of a matrix status as printed after the periodic Twiss start.
std::string_view twiss_status_name(int status);

// The RF-quadrupole frequencies (rad/s) of the ring's tunes qa, qb (rad):
// FREQ_H as read times (2 pi - qa) c / L, FREQ_V times qb c / L, L the ring's
// length; with an amplitude given, the stations' lines on standard output.
void set_rf_quad_frequencies(const run_struct& run, double qa, double qb, double ring_length);

}  // namespace q5
