#pragma once
// The lord/slave blocks of a lattice: every lord's `control` block and every
// slave's `ic` block lies within the entries in use, no two blocks share an
// entry, every control of a block names its lord, and every `ic` entry names
// a control whose slave is that element and that lord's block holds it; the
// links counted from both sides agree. Returns a description of the first
// fault, empty when the lattice is sound.

#include <cstddef>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp_test {

inline std::string lord_slave_block_fault(const kesp::lat_struct& lat) {
  using namespace kesp;
  const auto where = [](const ele_struct& e) {
    return "element " + std::to_string(e.ix_branch) + ">>" + std::to_string(e.ix_ele) + " (" + e.name + ")";
  };
  const int n_control = lat.n_control_max;
  const int n_ic = lat.n_ic_max;
  if (n_control > lat.control.size()) return "n_control_max beyond the control list";
  if (n_ic > lat.ic.size()) return "n_ic_max beyond the ic list";

  std::vector<int> control_owner(static_cast<std::size_t>(n_control) + 1, 0);
  std::vector<int> ic_owner(static_cast<std::size_t>(n_ic) + 1, 0);
  // How many ic entries name each control.
  std::vector<int> named(static_cast<std::size_t>(n_control) + 1, 0);
  long n_slave_links = 0;
  long n_lord_links = 0;

  for (std::size_t ib = 0; ib < lat.branch.size(); ++ib) {
    const branch_struct& branch = lat.branch[ib];
    if (!branch.ele) continue;
    for (int i = 0; i <= *branch.n_ele_max; ++i) {
      const ele_struct& e = branch.ele[i];
      if (e.ix_ele != i || e.ix_branch != static_cast<int>(ib)) return where(e) + ": index fields out of place";
      const int owner = static_cast<int>(ib) * 1000000 + i + 1;

      const int ns = e.n_slave + e.n_slave_overlap;
      if (e.n_slave < 0 || e.n_slave_overlap < 0) return where(e) + ": negative slave count";
      if (ns > 0) {
        if (e.ix_first_slave < 1 || e.ix_first_slave + ns - 1 > n_control)
          return where(e) + ": control block outside the entries in use";
        for (int c = e.ix_first_slave; c < e.ix_first_slave + ns; ++c) {
          int& o = control_owner[static_cast<std::size_t>(c)];
          if (o != 0) return where(e) + ": control " + std::to_string(c) + " shared with another block";
          o = owner;
          const control_struct& ctl = lat.control(c);
          if (ctl.lord.ix_ele != i || ctl.lord.ix_branch != static_cast<int>(ib))
            return where(e) + ": control " + std::to_string(c) + " names another lord";
        }
        n_slave_links += ns;
      }

      const int nl = e.n_lord + e.n_lord_overlap;
      if (e.n_lord < 0 || e.n_lord_overlap < 0) return where(e) + ": negative lord count";
      if (nl > 0) {
        if (e.ic_first_lord < 1 || e.ic_first_lord + nl - 1 > n_ic)
          return where(e) + ": ic block outside the entries in use";
        for (int k = e.ic_first_lord; k < e.ic_first_lord + nl; ++k) {
          int& o = ic_owner[static_cast<std::size_t>(k)];
          if (o != 0) return where(e) + ": ic entry " + std::to_string(k) + " shared with another block";
          o = owner;
          const int c = lat.ic(k);
          if (c < 1 || c > n_control) return where(e) + ": ic entry " + std::to_string(k) + " names no control";
          const control_struct& ctl = lat.control(c);
          if (ctl.slave.ix_ele != i || ctl.slave.ix_branch != static_cast<int>(ib))
            return where(e) + ": ic entry " + std::to_string(k) + " names control " + std::to_string(c) +
                   " of another slave";
          ++named[static_cast<std::size_t>(c)];
        }
        n_lord_links += nl;
      }
    }
  }

  // A control named from a slave must sit in its lord's block, once.
  for (int c = 1; c <= n_control; ++c) {
    const int k = named[static_cast<std::size_t>(c)];
    if (k > 1) return "control " + std::to_string(c) + " named by " + std::to_string(k) + " ic entries";
    if (k == 1) {
      const control_struct& ctl = lat.control(c);
      const int owner = ctl.lord.ix_branch * 1000000 + ctl.lord.ix_ele + 1;
      if (control_owner[static_cast<std::size_t>(c)] != owner)
        return "control " + std::to_string(c) + " is not in the block of the lord it names";
    }
  }
  if (n_slave_links != n_lord_links)
    return "lords count " + std::to_string(n_slave_links) + " slave links, slaves count " +
           std::to_string(n_lord_links);
  return {};
}

}  // namespace kesp_test
