#include "vok/da/dabnew_arith.hpp"

#include "vok/da/da_arith_impl.hpp"
#include "vok/da/da_arrays.hpp"

namespace vok::dabnew {

namespace ar = da_arith;
using da_arrays::store;

void dacop(int a, int b) { ar::dacop(store, a, b); }
void dacon(int a, double value) { ar::dacon(store, a, value); }
void dapek(int a, std::span<const int> jj, double& c) { ar::dapek(store, a, jj, c); }
void dapok(int a, std::span<const int> jj, double c) { ar::dapok(store, a, jj, c); }

void daadd(int a, int b, int c) { ar::add_or_sub(store, a, b, c, true); }
void dasub(int a, int b, int c) { ar::add_or_sub(store, a, b, c, false); }
void dalin(int a, double afac, int b, double bfac, int c) { ar::dalin(store, a, afac, b, bfac, c); }
void dalint(int a, double afac, int b, double bfac, int c) { ar::dalint(store, a, afac, b, bfac, c); }
void datrunc(int a, int io, int b) { ar::datrunc(store, a, io, b); }

void damul(int a, int b, int c) { ar::damul(store, a, b, c); }
void damult(int a, int b, int c) { ar::damult(store, a, b, c); }
void dacma(int a, int b, double bfac, int c) { ar::dacma(store, a, b, bfac, c); }
void dasqr(int a, int c) { ar::dasqr(store, a, c); }
void dasqrt(int a, int c) { ar::dasqrt(store, a, c); }

void dacad(int a, double ckon, int b) { ar::add_constant(store, a, ckon, b, true); }
void dacsu(int a, double ckon, int b) { ar::add_constant(store, a, ckon, b, false); }
void dasuc(int a, double ckon, int b) { ar::dasuc(store, a, ckon, b); }
void dacmu(int a, double ckon, int c) { ar::dacmu(store, a, ckon, c); }
void dacmut(int a, double ckon, int b) { ar::dacmut(store, a, ckon, b); }
void dacdi(int a, double ckon, int c) { ar::dacdi(store, a, ckon, c); }
void dadic(int a, double ckon, int c) { ar::dadic(store, a, ckon, c); }
void daabs(int a, double& anorm) { ar::daabs(store, a, anorm); }

void dafun(std::string_view cf, int a, int c) { ar::dafun(store, cf, a, c); }
void dafunt(std::string_view cf, int a, int c) { ar::dafunt(store, cf, a, c); }
void dadiv(int a, int b, int c) { ar::dadiv(store, a, b, c); }

}  // namespace vok::dabnew
