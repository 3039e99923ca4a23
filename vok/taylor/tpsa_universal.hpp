#pragma once
// The exchange form of a series: a plain list of terms (coefficient and
// exponent row), free of the engine's storage, through which series cross
// to code that keeps Taylor series its own way.

#include <memory>
#include <vector>

#include "vok/taylor/tpsa.hpp"

namespace vok::tpsa {

// Absent (n not allocated) or present (all four parts). The empty form has
// n = 0 with one zero coefficient and one zero exponent row.
struct universal_taylor {
  std::unique_ptr<int> n;
  std::unique_ptr<int> nv;
  std::vector<double> c_;  // c(1..rows)
  std::vector<int> j_;     // j(term, variable), term fastest

  bool present() const { return n != nullptr; }
  // Rows held: n, or 1 for the empty form.
  int rows() const { return static_cast<int>(c_.size()); }
  double& c(int term) { return c_[static_cast<std::size_t>(term - 1)]; }
  double c(int term) const { return c_[static_cast<std::size_t>(term - 1)]; }
  int& j(int term, int var) { return j_[index(term, var)]; }
  int j(int term, int var) const { return j_[index(term, var)]; }

private:
  std::size_t index(int term, int var) const {
    return static_cast<std::size_t>(var - 1) * c_.size() + static_cast<std::size_t>(term - 1);
  }
};

// Allocates for m terms of v variables (one zero row when m is 0); a form
// already present is replaced.
void alloc_u(universal_taylor& s, int m, int v);
// 0: forget the parts; -1: free them; other codes: nothing. (The parts are
// owned, so forgetting frees them as well.)
void null_uni(universal_taylor& s, int code);
void kill_uni(universal_taylor& s);
// Every term the engine holds for t, in its storage order.
void fill_uni(universal_taylor& s, const taylor& t);
// r as a single constant term (0.0 gives one zero term, not the empty form).
void fill_uni_r(universal_taylor& s, double r);
// t = the form's terms that the package can hold; later terms of one
// monomial win. An absent form is reported and read no further.
void refill_uni(taylor& t, const universal_taylor& s);

}  // namespace vok::tpsa
