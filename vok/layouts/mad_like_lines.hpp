#pragma once
// Lines written as expressions of fibres and lines: sums, reversals and
// multiples build temporary lines whose fibre records share the magnets of
// their operands; an assignment shares them again or copies them.

#include <memory>

#include "vok/layouts/s_fibre_bundle.hpp"

namespace vok::mad_like {

// Set by makeitc / makeits, cleared by the next equal_l_l: the result is to
// be copied, and closed into a ring when circular.
inline bool makeit = false;
inline bool circular = false;

// A temporary line. Its fibre records share every part of the fibres they
// were made from, so it frees the records only, never a magnet.
class temp_line {
public:
  temp_line();
  ~temp_line();
  temp_line(temp_line&&) noexcept = default;
  temp_line& operator=(temp_line&&) noexcept = default;
  temp_line(const temp_line&) = delete;
  temp_line& operator=(const temp_line&) = delete;

  layout& line() { return *l_; }
  const layout& line() const { return *l_; }
  operator const layout&() const { return *l_; }  // NOLINT: used as an operand

private:
  std::unique_ptr<layout> l_;
};

// B emptied into a temporary line: count, closed flag and cached position 0,
// no links, no name. Its former fibres are not touched.
void set_up_mad(layout& B);

temp_line add_ee(fibre& e1, fibre& e2);
temp_line add_eb(fibre& e, const layout& B);
temp_line add_be(const layout& B, fibre& e);
temp_line add_bb(const layout& B1, const layout& B2);
// B1 first to last, then B2 last to first.
temp_line sub_bb(const layout& B1, const layout& B2);
temp_line unary_subb(const layout& B);
// n > 0: n copies first to last; n < 0: |n| copies last to first.
temp_line mul_b(int n, const layout& B);
temp_line mul_e(int n, fibre& e);
// A copy of B's order; the next equal_l_l copies it into a ring (makeitc)
// or an open line (makeits).
temp_line makeitc(const layout& B);
temp_line makeits(const layout& B);

// B1 set up afresh with full copies of B2's fibres; positions in the info
// blocks when use_info. B1's former fibres are not touched.
void equal_l(layout& B1, const layout& B2);
// After makeitc / makeits: as equal_l, then closed when circular; otherwise
// B1's fibres share B2's magnets.
void equal_l_l(layout& B1, const layout& B2);

inline temp_line operator+(fibre& a, fibre& b) { return add_ee(a, b); }
inline temp_line operator+(fibre& a, const layout& b) { return add_eb(a, b); }
inline temp_line operator+(const layout& a, fibre& b) { return add_be(a, b); }
inline temp_line operator+(const layout& a, const layout& b) { return add_bb(a, b); }
inline temp_line operator-(const layout& a, const layout& b) { return sub_bb(a, b); }
inline temp_line operator-(const layout& a) { return unary_subb(a); }
inline temp_line operator*(int n, const layout& b) { return mul_b(n, b); }
inline temp_line operator*(int n, fibre& e) { return mul_e(n, e); }

}  // namespace vok::mad_like
