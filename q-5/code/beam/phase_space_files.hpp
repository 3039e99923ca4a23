#pragma once
// Phase-space files: a text snapshot of the ensemble, one line a muon, whose
// first 14 columns read_phase_space reads back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "q-5/code/record/muon_struct.hpp"

namespace q5 {

// Kept between calls of write_phase_space: the revolution frequency of each
// muon (turns per second) and the times at the end of the first turn, none
// for a muon that did not finish it alive.
struct phase_space_state {
  std::vector<double> freq;  // 0-based: muon i at i - 1
  std::vector<std::optional<double>> first_turn_t;
  bool have_first_turn = false;
};
inline phase_space_state phase_space_com;

// "<label>_phase_space.dat", the label trimmed of trailing blanks.
std::string phase_space_file_name(std::string_view label);

// "<directory>/<label>_phase_space.dat": every alive or decayed muon of
// 1..n; count receives the lines written. A call at turn 1 with "END" in the
// label takes the first-turn times of the muons alive there; later turns
// compute the frequencies of those muons (the others keep 0).
void write_phase_space(int n, const muon_array& muons, std::string_view label, int& count, int turn);

// "<directory>/<label>_<turn>_phase_space.dat", alive muons only, 14 columns.
void write_phase_space2(int n, const muon_array& muons, std::string_view label, int& count, int turn);

}  // namespace q5
