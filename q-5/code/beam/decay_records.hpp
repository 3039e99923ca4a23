#pragma once
// Records of muon decays in the ring: "muon_decay.dat", one line a decay.

#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/muon_struct.hpp"
#include "q-5/code/record/beam_records.hpp"

namespace q5 {

// Unit of "muon_decay.dat" once the first decay has opened it (0 before).
// Kept for the whole process; a test may close it and set it back to 0.
inline int lun_muon_decay = 0;

// Builds the positron of the muon decaying at `orbit` and records the decay
// at turn - 1 + s / C, C the s of the last tracked element of branch
// `ix_branch`. The library's tracking switches are left as they were.
void create_and_propagate_electron(const kesp::lat_struct& lat, int ix_branch, const kesp::coord_struct& orbit,
                                   kesp::coord_struct& positron, int ix_muon, int turn);

// A pass begins: the column names, so that each pass's decays stand under a
// header of their own, a pass without one under its header alone. The file
// is made here when no decay made it before; `with_integrals`
// as the lines of the run (spin tracking off).
void start_decay_pass(bool with_integrals);

// One line of "muon_decay.dat" at the decay position (in turns); with the
// muon record the line goes on with its field-integral sums.
void decay_info(double position, int ix_muon, const kesp::coord_struct& positron, const kesp::coord_struct& orbit,
                const muon_struct* muon = nullptr);

// Units of "file42.dat" and "file43.dat" once opened (0 before), and the
// one-time sample of "file43.dat" still to come.
struct electron_files_state {
  int lun42 = 0;
  int lun43 = 0;
  bool sample_pending = true;
};
inline electron_files_state electron_files_com;

// With `sample` false: the positrons (1, 1..n) to "file42.dat". With `sample`
// true, once per process: (1, 0..n) and `tag` to "file43.dat" (a negative n
// drops the sample).
void electron_info_s(const electron_array& positrons, int m, int n, int tag, bool sample);

// The positrons (i, 1..n) of the first i in 1..m whose (i, 0) is tracked,
// to `unit`.
void electron_info_ele(const electron_array& positrons, int m, int n, int unit);

}  // namespace q5
