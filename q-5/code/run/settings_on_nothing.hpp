#pragma once
// The settings of input.dat that act only on elements of some kind or name,
// and the one warning when the lattice holds none of them.

namespace kesp {
struct lat_struct;
}

namespace q5 {

struct run_struct;

// Whether the ring (branch `ring_branch`) has an element that takes the
// field errors: a bend of the custom field. Without one ERROR_FIELDS acts on
// nothing and its files are not read.
bool ring_takes_field_errors(const kesp::lat_struct& lat, int ring_branch);

// Whether a bend of the custom field whose name holds KICKER stands in any
// branch: the kicker models (plates, circuit, pulse file) act on it alone.
bool lattice_has_kicker_bend(const kesp::lat_struct& lat);

// Whether the lattice has a fibre harp: an element tracked by the custom
// tracking whose name holds FIBER.
bool lattice_has_fibre_harps(const kesp::lat_struct& lat);

// Whether an element of the custom field looks the injection-line grids
// (FRINGE_FILE, INFLECTOR_FILE) up: no bend, no grid of its own.
bool lattice_looks_up_grids(const kesp::lat_struct& lat);

// Whether an element of the custom field that looks the injection-line grids
// up is of the alias "trajectory": the first point it finds beside every
// grid goes to "fort.19".
bool lattice_writes_grid_misses(const kesp::lat_struct& lat);

// Every setting of input.dat that acts only on elements of some kind or name
// and finds none in the lattice of `run` (or acts on nothing at all), given
// or scanned: one warning each, naming the item and what it needs. Said
// once, at the ring's set-up.
void warn_settings_on_nothing(run_struct& run);

}  // namespace q5
