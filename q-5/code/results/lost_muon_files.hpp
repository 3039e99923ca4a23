#pragma once
// Losses in the ring ("lost_muons.dat", one line a lost muon) and the
// RF-quadrupole modulation of the run ("rfquad.dat").

#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

// One line for muon `ix_muon` lost at the element `ele_name` (first 12
// characters written) in turn `turn`, at `s` and `orbit`: where it stood
// (the end of the element before, for a stop at the element's entrance). The first call opens the file
// in the run directory and writes the column names; the file then stays
// open. A negative `ix_muon` closes it and writes nothing.
void write_lost_muons(int ix_muon, double s, const kesp::coord_struct& orbit, std::string_view ele_name, int turn);

// A pass begins: the column names, so that each pass's losses stand under a
// header of their own, a pass without one under its header alone. The file
// is made here when no loss made it before.
void start_lost_muons_pass();

// Prints the settings of RF-quadrupole station 1 and tabulates its
// horizontal and vertical modulation from 0 to 25 us in 10 ns steps.
void write_rfquad();

// Closes "lost_muons.dat" if open and re-arms the first call, so that a new
// run in the same process (or a test) starts a fresh file.
void reset_lost_muons_file();

}  // namespace q5
