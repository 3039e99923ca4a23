#pragma once
// Release of elements, element arrays and lattices: owned parts are freed,
// shared parts lose one link, references are forgotten. The fixed-size fields
// are left as they were.

#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Releases the element's owned parts and drops its links to shared parts
// (`forget_only` false), or only forgets every owned and shared part and the
// fibre reference (`forget_only` true). `branch` is forgotten when
// `forget_branch` is set, `lord` always. With `free_multipoles` false the
// four multipole arrays are kept.
//
// A shared part that the element holds without having linked it (a shallow
// copy made by `transfer_ele`) is forgotten, never unlinked, so releasing a
// shallow copy leaves its source's records and counts alone.
void deallocate_ele_pointers(ele_struct& ele, bool forget_only = false, bool forget_branch = true,
                             bool free_multipoles = true);

// Releases a working copy of an element (`ele_equal_ele` links its shared
// parts) when the scope that made it ends, whichever way it ends.
class ele_release_guard {
 public:
  explicit ele_release_guard(ele_struct& ele) : ele_(ele) {}
  ~ele_release_guard() { deallocate_ele_pointers(ele_); }
  ele_release_guard(const ele_release_guard&) = delete;
  ele_release_guard& operator=(const ele_release_guard&) = delete;

 private:
  ele_struct& ele_;
};

// Releases every element of the array, then the array.
void deallocate_ele_array_pointers(std::vector<ele_struct>& eles);

// Releases everything the lattice owns; its counts `n_ele_track` and
// `n_ele_max` become -1.
void deallocate_lat_pointers(lat_struct& lat);

// Releases the generating-function map held by an element and empties the
// reference. Needs the Taylor tracking library.
void kill_vok_genfield(vok::genfield*& genfield);

// Drops every map made from the element's attributes, for the next use to
// make it anew: the Taylor map with its spin map (a Taylor element's are its
// definition and stay), the generating function made from them, and the
// second-order map in the map cache.
void kill_ele_maps(ele_struct& ele);

}  // namespace kesp
