#pragma once
// The muon ensemble of one pass: generated from the configured distributions
// or read from a distribution file, given arrival times, measured, brought to
// the configured Twiss functions and carried back to the start of the
// injection line.

#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/beam_input.hpp"
#include "q-5/code/record/muon_struct.hpp"
#include "sim_utils/matrix/matrix_types.hpp"

namespace q5 {

// Makes `muons` (1..nmuons). epsx and epsy return the measured emittances;
// tdistr is turned to upper case. `inverse`, when given, carries the
// ensemble back through the injection line. Returns false after a reported
// error (when the error stop is off).
bool create_phase_space(kesp::lat_struct& lat, int nmuons, bool create_new_distribution,
                        std::string_view new_file, std::string_view muon_file, std::string_view epsdistr,
                        double& epsx, double& epsy, std::string& tdistr, double tlength, double tsigma,
                        std::string_view pzdistr, double pz, double pzsigma, const twiss_input_struct& twiss,
                        muon_array& muons, std::string_view twiss_ref, const sim_utils::mat6_t& forward,
                        const sim_utils::mat6_t* inverse = nullptr);

// Why create_phase_space would stop on `lat` for want of its element
// "BACKLEG_START" (the fatal message), "" when it has one: checked at
// start-up. `lat` is only read.
std::string backleg_start_fault(kesp::lat_struct& lat);

// Forgets the emittances and sigmas kept from the first generating call.
void reset_create_phase_space();

}  // namespace q5
