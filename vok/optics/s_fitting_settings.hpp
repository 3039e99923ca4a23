#pragma once
// Magnet settings saved and read back through a text file, and in-place edits
// of a line: reversal, fringe switches, bends fitted to leave without angle.

#include <optional>
#include <string_view>

#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_fitting {

// The title in 120 characters, n, then per magnet with multipoles a header
// (min(nmul, n), name) and its coefficient lines (k, bn(k), an(k)).
void print_bn_an(layout& r, int n, std::string_view title, std::string_view filename);
// Reads a file of print_bn_an back by magnet position. A header above n, a
// short file or a bad number: a message naming the file and line, that
// magnet and the ones after it unchanged.
void read_bn_an(layout& r, std::string_view filename);
// Every direction -1; with change_sign the multipoles and voltages flip sign
// (a dipole only where it is the curvature of a bend).
void reverse_beam_line(layout& r, std::optional<bool> change_sign = std::nullopt);
void putfringe(layout& r, bool flag);
void putbend_fringe(layout& r, bool flag);
// bn(1) of each curved magnet fitted so that a ray on the axis leaves it
// without angle.
void fit_all_bends(layout& r, const s_status::internal_state& state);
// The same for one fibre (both: the fibre and the next as one knob). Ends
// after 100 passes or at a knob derivative 0, with a message.
void fit_bare_bend(fibre& f, const s_status::internal_state& state, std::optional<bool> both = std::nullopt);
void toggle_verbose();

}  // namespace vok::s_fitting
