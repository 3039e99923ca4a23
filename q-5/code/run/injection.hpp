#pragma once
// The injection of a pass: the reference trajectory through the injection
// line, the ensemble at its start, and every muon carried to the fork.

#include <optional>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/run_record.hpp"

namespace q5 {

// What a pass's injection cannot be made with, as "ITEM" and why.
struct item_fault {
  std::string item;
  std::string why;
};

// Where the reference trajectory was lost in the injection line, and the
// item whose setting likely lost it: INFLECTOR_FIELD when it passes with the
// inflector's field set to cancel the field about it, else INFLECTOR_ANGLE
// when it passes with Q5 not pitched, else INITIAL_OFFSETS_REF (said so
// when it passes from the line's axis).
struct reference_loss {
  std::string element;
  double s = 0;
  std::string why;  // the tracking's words, when it gave any
  std::string cause;
  double cancelling_field = 0;  // the INFLECTOR_FIELD it passes with, when that is the cause
  bool from_no_offset = false;  // the start's own: it passes from the line's axis
};

// The loss of the reference trajectory tracked from co[0] and stopped at
// element k of the injection line (the tracking's words `why`), with the item
// likely to have lost it, as the pass set-up names it.
reference_loss injection_reference_loss(kesp::lat_struct& lat, const std::vector<kesp::coord_struct>& co, int k,
                                        std::string why);

// Why a loss is put down to its item: the setting with which the trajectory
// passes the line ("" when none was found).
std::string loss_reason(const reference_loss& loss);

// Where the beam's Twiss functions at the start of the injection line come
// from, as the pass set-up decides: the configured TWISS carried back through
// the line's inverse matrix (`no_inverse` when it has none, `loss` when that
// is because the reference trajectory was lost), the lattice's, or, when
// neither can be had, the fault.
std::optional<item_fault> twiss_source_fault(const run_input_struct& in, const kesp::lat_struct& lat, bool no_inverse,
                                             const std::optional<reference_loss>& loss = std::nullopt);

// Whether the injection line of `lat` has an inverse matrix about the
// reference trajectory of `in`, made as the pass set-up makes it, quietly;
// `loss` (when given) says where the trajectory was lost, if it was.
bool injection_line_has_inverse(kesp::lat_struct& lat, const run_input_struct& in,
                                std::optional<reference_loss>* loss = nullptr);

// The pass set-up: reference trajectory through the injection line,
// transfer matrices, Twiss parameters at the start of the line, the
// ensemble, the muon arrays, the first moments and the "trajectory" marks.
bool pass_setup(run_struct& run);

// Turn 1: every alive muon through the injection line (or placed at the
// inflector exit) and handed to the ring at the fork element; then the decay
// times, the count of alive muons at the fork (`run.n_after_inflector`) and
// the phase-space file of the end of the line.
bool inject_muons(run_struct& run);

}  // namespace q5
