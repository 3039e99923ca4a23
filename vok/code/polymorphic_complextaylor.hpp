#pragma once
// The public start and stop of the library and the polymorphic complex
// number complex_8.

namespace vok::polymorphic_complextaylor {

// Starts the library for maps of nd planes and np parameters.
void init_map_cp(int no, int nd, int np, int ndpt = 0, bool old = true);

}  // namespace vok::polymorphic_complextaylor
