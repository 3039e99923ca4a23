#pragma once
// Files of a run that tracks one muon: turn by turn, element by element, and
// its field integrals per turn. The turn-by-turn writer also keeps the samples
// of the muon's motion and spin, and at the last turn turns them into the
// betatron and spin tunes ("betatron_tunes.dat", "spin_tunes.dat"): samples
// (a, b) that turn as a + i b = exp(-2 pi i Q k) give the tune Q.
//
// Each writer opens its file in the run directory on its first call and adds
// one line per call; the file stays open until the state is reset or the run
// closes every unit.

#include <array>
#include <complex>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/muon_struct.hpp"
#include "q-5/code/ring/field_integral_tracking.hpp"

namespace q5 {

// One line of "single_particle_tbt.dat" for muon 1 at the end of `turn`, and
// its samples; turn 0 (before the ring) only opens the file, or begins a
// later pass with the header written again. At turn = nturns
// the tunes are analysed and written. The sample arrays are sized from the
// first call's nturns; a later turn beyond it is ignored.
void write_single_particle_tbt(int turn, const muon_array& muons, const std::array<double, 3>& spin, int nturns);

// One line of "single_particle_by_element.dat": the orbit at the end of `ele`
// (name cut to 16 characters), s_frac = s / C and turns = turn - 1 + s_frac;
// at the element of a loss or decay, the muon where it was stopped or
// decayed, with its own s.
void write_single_particle_by_element(int turn, const kesp::ele_struct& ele, const kesp::coord_struct& orbit,
                                      double s_frac, double turns, const std::array<double, 3>& spin);

// A pass begins: "BetaCrossE_turn.dat" made with its header, or the header
// written again, so that each pass's turns stand under their own and a muon
// that finishes no turn leaves its header alone.
void start_betacrosse_turn_file();

// One line of "BetaCrossE_turn.dat": the orbit at the end of the ring and the
// muon's accumulated field integrals. `sums` is not read.
void write_betacrosse_turn(int turn, const kesp::coord_struct& orbit, const betacrosse_sum_struct& sums,
                           const muon_struct& muon);

// What the three writers keep between calls.
struct single_particle_state {
  int lun_tbt = 0;  // 0 until the first call opens the file
  int lun_ele = 0;
  int lun_betacrosse = 0;
  bool tbt_init = false;  // first-call switches
  bool ele_init = false;
  bool betacrosse_init = false;
  int nturns = 0;                                // size of the sample arrays
  std::vector<double> t_turn;                    // T(-1..nturns) at [k + 1]
  std::vector<std::complex<double>> horizontal;  // (x, px), entry k at [k], 1..nturns
  std::vector<std::complex<double>> vertical;    // (y, py)
  std::vector<std::complex<double>> spin_zx;     // (s_z, s_x)
  std::vector<std::complex<double>> spin_xy;     // (s_x, s_y)
  std::vector<std::complex<double>> spin_yz;     // (s_y, s_z)
  double f_cyc = 0;                              // mean revolution frequency [Hz]
};
inline single_particle_state single_particle_com;

// Closes the writers' files and puts their state back to the start.
void reset_single_particle_files();

}  // namespace q5
