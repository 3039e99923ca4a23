#include "numerical/covsrt.hpp"

#include "numerical/nrutil.hpp"

namespace numerical {

void covsrt(rmat covar, clvec maska) {
  const int ma = assert_eq3(covar.rows(), covar.cols(), maska.size(), "covsrt");
  int mfit = 0;
  for (int i = 1; i <= ma; ++i)
    if (maska(i)) ++mfit;
  for (int j = 1; j <= ma; ++j)
    for (int i = mfit + 1; i <= ma; ++i) covar(i, j) = 0.0;
  for (int j = mfit + 1; j <= ma; ++j)
    for (int i = 1; i <= ma; ++i) covar(i, j) = 0.0;
  int k = mfit;
  for (int j = ma; j >= 1; --j) {
    if (maska(j)) {
      swap_rv(covar.col(k), covar.col(j));
      swap_rv(covar.row(k), covar.row(j));
      --k;
    }
  }
}

}  // namespace numerical
