#pragma once
// The settings of input.dat that act only on elements of some kind or name,
// and the one warning when the lattice holds none of them.

namespace q5 {

struct run_struct;

// Every setting of input.dat that acts only on elements of some kind or name
// and finds none in the lattice of `run` (or acts on nothing at all), given
// or scanned: one warning each, naming the item and what it needs. Said
// once, at the ring's set-up.
void warn_settings_on_nothing(run_struct& run);

}  // namespace q5
