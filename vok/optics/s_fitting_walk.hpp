#pragma once
// What the fitting module's layout tools share: the walk over a layout's
// fibres in order and the selection of magnets by name.

#include <string>
#include <string_view>

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"

namespace vok::s_fitting::detail {

// f(fibre, position) for the layout's n fibres from its first, in order.
template <class F>
void for_fibres(layout& r, F&& f) {
  fibre* c = r.start;
  const int n = r.n.value_or(0);
  for (int i = 1; i <= n && c != nullptr; ++i, c = c->next) f(*c, i);
}

// `wanted` already rewritten by context: with full the whole 24-character
// names are equal, else wanted (no blanks left in it) occurs in the name.
inline bool name_matches(const element& mag, std::string_view wanted, bool full) {
  std::string_view name = mag.name;
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  while (!wanted.empty() && wanted.back() == ' ') wanted.remove_suffix(1);
  return full ? name == wanted : name.find(wanted) != std::string_view::npos;
}

// The name in its 24-character field.
inline std::string name24(const element& mag) {
  std::string s = mag.name.substr(0, 24);
  s.resize(24, ' ');
  return s;
}

}  // namespace vok::s_fitting::detail
