#pragma once
// Optics of the injection line at start-up: the Twiss functions at the
// inflector exit that match the ring, the Twiss transfers between a run
// record and the start of a branch, the injection-line matrix with its
// symplectic inverse, and the injection patch folded into the beam offsets.
//
// Matrices are sim_utils::mat6_t, 0-based (x=0, px=1, y=2, py=3, z=4, pz=5).
// None of these routines keeps state between calls.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/beam_input.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "sim_utils/matrix/matrix_types.hpp"

namespace q5 {

// Branch roles inside `matchtoring`.
inline constexpr int inj_branch = 0;
inline constexpr int ring_branch = 1;

// Where a reference muon was lost on its way to the end of the ring's first turn.
struct first_turn_loss {
  bool in_injection_line = false;
  int element = 0;  // in its branch
  std::string name;
  double s = 0;
  std::string why;  // the tracking's words, when it gave any
};

// The reference muon from `offsets` through the injection line and one turn
// of the ring with the kickers of `kicker_params` (their fields shown unless
// `quiet`), every ring element's aperture at its exit; the orbits in
// `inj_orb` and `ring_orb`. Where it was lost, when it was.
std::optional<first_turn_loss> track_first_turn(kesp::lat_struct& lat, const initial_offsets_struct& offsets,
                                                const kicker_params_struct& kicker_params,
                                                std::vector<kesp::coord_struct>& inj_orb,
                                                std::vector<kesp::coord_struct>& ring_orb, bool quiet = false);

// What a loss of the reference muon is put down to: the item, why (the
// setting with which it goes round) and where the item stands ("input.dat,
// line N: ITEM: ").
struct lost_reference_cause {
  std::string item;
  std::string why;
  std::string where;
};
using first_turn_cause = std::function<lost_reference_cause(const first_turn_loss&)>;

// Tracks a reference muon from `offsets` through the injection line and one
// turn of the ring (kickers from `kicker_params`), carries the ring-end
// invariant matrix back through that turn and stores the matched beta and
// alpha of both planes and the horizontal eta, eta' in `twiss` (its other
// fields kept). Writes "MatchInfToRing.dat" in the run directory and leaves
// the matched functions propagated through the ring branch. Changes `lat`
// (kickers, APERTURE_AT, matrices, Twiss): callers hand it a copy. A muon
// lost in the first turn, or a singular horizontal block of the one-turn
// matrix, leaves `twiss` untouched after a message; the warning of a loss
// names the item `cause` puts it down to (INITIAL_OFFSETS_REF without one).
void matchtoring(kesp::lat_struct& lat, const initial_offsets_struct& offsets,
                 const kicker_params_struct& kicker_params, twiss_input_struct& twiss,
                 const first_turn_cause& cause = {});

// The eight Twiss values (beta, alpha of both modes, eta, eta' of both planes)
// of `twiss` into element 0 of branch `ix_branch`; nothing else is touched.
void copy_twiss_to_lat(const twiss_input_struct& twiss, kesp::lat_struct& lat, int ix_branch);

// The same eight values from element 0 of branch `ix_branch` into `twiss`;
// phix, phiy, gammax, gammay are kept.
void copy_lat_to_twiss(const kesp::lat_struct& lat, twiss_input_struct& twiss, int ix_branch);

// Product of the element matrices of branch `ix_branch` from element 1 up to
// the first element whose name holds "INFA" or "MIDWAY" (or the branch end)
// into `forward`, its symplectic inverse into `inverse`. `err_flag` is set
// when the product inverse*forward has a diagonal product off 1 by more than
// 0.1, or when the branch has no tracked element (both matrices unit then).
// Prints the matrices and the check unless `verbose` is off.
void get_branch_inv_matrix(const kesp::lat_struct& lat, sim_utils::mat6_t& inverse, sim_utils::mat6_t& forward,
                           int ix_branch, bool& err_flag, bool verbose = true);

// Replaces m by S^T m^T S, the exact inverse of a symplectic m; no check.
void invert_matrix(sim_utils::mat6_t& m);

// Adds X_OFFSET, Y_OFFSET, X_PITCH, Y_PITCH of the first Patch of branch 0
// that comes before any "BACKLEG_START" element to `offsets`, printing the
// record before and after; unchanged and silent without such a patch.
void check_for_m5_to_inj_patch(const kesp::lat_struct& lat, initial_offsets_struct& offsets);

}  // namespace q5
