#pragma once
// kesp Taylor maps (six taylor_struct about their `ref` orbit) made and
// combined by the vok library: the map of one element from a polymorphic
// probe tracked through its fibre (`ele_to_taylor`, declared with the
// coordinate conversions in vok_interface_mod.hpp), and inversion,
// composition and propagation on the vok map arithmetic.
//
// Arrays of real_8 are spans whose first element is component 1. Every
// routine starts the vok series packages when they were never started and
// uses process-wide work records and the work layout kespl: not reentrant.

#include <array>
#include <span>

#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace vok::polymorphic_taylor {
struct real_8;
}

namespace kesp {

// The inverse map, expanded about the exit orbit of taylor_in (its constant
// terms) and leading back to its `ref`. A component without a term of order
// 1 up to the vok order: "Taylor map does not have an inverse." at level 7,
// or *err true without a message when err is given; taylor_inv untouched.
void taylor_inverse(const std::array<taylor_struct, 6>& taylor_in, std::array<taylor_struct, 6>& taylor_inv,
                    bool* err = nullptr);

// y3 = y2 after y1 (six components each). keep_y1_const_terms: y2 taken as
// expanded about the origin of its variables; else with z: y2 expanded about
// the point z; else y2 expanded about the exit point of y1, the result
// carrying y2's constant part.
void concat_real_8(std::span<const vok::polymorphic_taylor::real_8> y1,
                   std::span<const vok::polymorphic_taylor::real_8> y2, std::span<vok::polymorphic_taylor::real_8> y3,
                   const std::array<double, 6>* z = nullptr, bool keep_y1_const_terms = false);

// taylor3 = taylor2 (about its own `ref`) after taylor1, expanded about the
// `ref` of taylor1. taylor3 may be taylor1.
void concat_taylor(const std::array<taylor_struct, 6>& taylor1, const std::array<taylor_struct, 6>& taylor2,
                   std::array<taylor_struct, 6>& taylor3);

// taylor3 = the map of ele, its misalignments included, after taylor1. A
// Match element's map is first rebuilt from vec0 and mat6. taylor3 may be
// taylor1. kespl is left holding the element's fibre.
void concat_ele_taylor(const std::array<taylor_struct, 6>& taylor1, ele_struct& ele,
                       std::array<taylor_struct, 6>& taylor3);

// tlr carried through ele by tracking its series through the element's fibre
// (hard-edge drifts included); orb gives the tracked species and direction.
void taylor_propagate1(std::array<taylor_struct, 6>& tlr, ele_struct& ele, const lat_param_struct& param,
                       const coord_struct* orb = nullptr);

}  // namespace kesp
