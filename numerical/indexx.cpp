#include "numerical/indexx.hpp"

#include <array>

#include "numerical/nrutil.hpp"

namespace numerical {

namespace {

constexpr int nn = 15;      // ranges of at most nn + 1 positions use straight insertion
constexpr int nstack = 50;  // room for 25 pending (lower, upper) pairs

// Quicksort of the index with median-of-three partitioning; both key types
// share it, only the comparison differs.
template <class Keys>
void sort_index(Keys key, ivec index) {
  const int n = assert_eq2(index.size(), key.size(), "indexx_dp");
  for (int i = 1; i <= n; ++i) index(i) = i;
  std::array<int, nstack> istack;
  int jstack = 0;
  int l = 1;
  int r = n;
  auto icomp_xchg = [&](int i, int j) {
    if (key(index(i)) > key(index(j))) swap_i(index(i), index(j));
  };
  while (true) {
    if (r - l < nn) {
      for (int j = l + 1; j <= r; ++j) {
        const int indext = index(j);
        const auto a = key(indext);
        int i = j - 1;
        for (; i >= l; --i) {
          if (!(key(index(i)) > a)) break;
          index(i + 1) = index(i);
        }
        index(i + 1) = indext;
      }
      if (jstack == 0) return;
      r = istack[jstack - 1];
      l = istack[jstack - 2];
      jstack -= 2;
    } else {
      const int k = (l + r) / 2;
      swap_i(index(k), index(l + 1));
      icomp_xchg(l, r);
      icomp_xchg(l + 1, r);
      icomp_xchg(l, l + 1);
      int i = l + 1;
      int j = r;
      const int indext = index(l + 1);
      const auto a = key(indext);
      while (true) {
        do ++i; while (key(index(i)) < a);
        do --j; while (key(index(j)) > a);
        if (j < i) break;
        swap_i(index(i), index(j));
      }
      index(l + 1) = index(j);
      index(j) = indext;
      jstack += 2;
      if (jstack > nstack) nrerror("indexx: NSTACK too small");
      if (r - i + 1 >= j - l) {
        istack[jstack - 1] = r;
        istack[jstack - 2] = i;
        r = j - 1;
      } else {
        istack[jstack - 1] = j - 1;
        istack[jstack - 2] = l;
        l = i;
      }
    }
  }
}

}  // namespace

void indexx_dp(crvec arr, ivec index) { sort_index(arr, index); }

void indexx_i4b(civec iarr, ivec index) { sort_index(iarr, index); }

}  // namespace numerical
