#pragma once
// Field groups of an element copy, shared by the shallow copy and the deep
// copy. Every field of `ele_struct` belongs to exactly one group: plain
// values and non-owning references, owned parts, or shared parts (field
// maps and walls, which the callers treat each in their own way).

#include <memory>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp::detail {

// An owned part by value: the destination's record is reused when it has
// one, made when it has none, and freed when the source has none.
template <class T>
void copy_owned(const std::unique_ptr<T>& in, std::unique_ptr<T>& out) {
  if (!in) {
    out.reset();
  } else if (out) {
    if (out.get() != in.get()) *out = *in;
  } else {
    out = std::make_unique<T>(*in);
  }
}

// Plain values and non-owning references (`branch`, `lord`, `vok_fibre`),
// the constant part of the generating function and the reference values of
// the Taylor series.
void copy_ele_values(const ele_struct& ele_in, ele_struct& ele_out);

// Owned parts by value, reusing `ele_out`'s storage where it fits; a part the
// source lacks is freed in `ele_out`.
void copy_ele_owned_parts(const ele_struct& ele_in, ele_struct& ele_out);

}  // namespace kesp::detail
