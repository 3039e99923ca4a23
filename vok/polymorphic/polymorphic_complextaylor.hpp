#pragma once
// The public start and stop of the library and the polymorphic complex
// number complex_8.
//
// A start runs down the layers (polymorphic real, complex pair series, maps,
// Lie library, engine), each reading the sizes back on the way up, and
// leaves the variables x_1..x_nv ready-made in dz_8 and dz_t. A new start is
// the way to change order or dimensions; it voids every series of the old one.

#include <vector>

#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::polymorphic_complextaylor {

// The sizes as this layer keeps them.
inline int no = 0;
inline int nv = 0;
inline int nd = 0;
inline int nd2 = 0;
inline int np = 0;
inline int ndpt = 0;
inline bool old = true;

// Starts the library for maps of nd planes and np parameters.
void init_map_cp(int no, int nd, int np, int ndpt = 0, bool old = true);
// Starts the library for plain series in nv variables.
void init_tpsa_cp(int no, int nv, bool old = true);
// Stops the library; dz_8 and dz_t stay until the next start.
void kill_tpsa();
// Aims the library's members of c_ (sizes of this layer, engine counts and
// the switches); the other members are left alone.
void set_da_pointers();
// Sizes from the Lie library and the given old into this layer.
void set_in_poly(bool old_in);

}  // namespace vok::polymorphic_complextaylor

namespace vok::tpsa {
// Spin sizes that c_ points at.
inline int nspin = 0;
inline int spin_pos = 0;
}  // namespace vok::tpsa

namespace vok::definition {
// x_i as real_8 and as taylor, i = 1..nv ([0] unused; empty: not built).
inline std::vector<polymorphic_taylor::real_8> dz_8;
inline std::vector<tpsa::taylor> dz_t;
}  // namespace vok::definition
