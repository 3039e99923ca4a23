#pragma once
// The copies' kind step: the target's kind object made for the source's kind
// code and given the source object's own values.

#include "vok/layouts/s_def_element.hpp"

namespace vok::s_def_element::kinds {

// Also leaves n_cav4_f, n_tovin, m_tovin at the source's sizes and gen true.
template <class Et, class Es>
void copy_kind_object(Et& b, const Es& a);

}  // namespace vok::s_def_element::kinds
