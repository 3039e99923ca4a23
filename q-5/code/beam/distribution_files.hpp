#pragma once
// Readers of muon distribution files: the phase-space files the run writes,
// and the Tamsora (mm, ns) and Zelmar (momenta and spin) beamline formats.
// Each fills muons 1, 2, ... in file order from the open unit and returns
// the number read; bad numbers end the run naming the file and the line.

#include <string_view>

#include "q-5/code/record/muon_struct.hpp"

namespace q5 {

// Set by the first phase-space header mentioning "s_x": from then on data
// lines carry s and the spin. Never cleared in a run; tests may reset it.
inline bool phase_space_spin_layout = false;

int read_phase_space(int unit, int n, muon_array& muons);
// Times are centred on their mean when all n muons were read.
int read_vmuons(int unit, int n, muon_array& muons);
// Muons with T above 9889 ns are skipped. With all n read, the times are
// centred and the first 100 muons copied to "Zelmar_phase_space.dat".
// `label` and `unused` are not used.
int read_dmuons(int unit, int n, muon_array& muons, std::string_view label, double unused);

}  // namespace q5
