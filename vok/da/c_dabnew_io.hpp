#pragma once
// The two text forms of a complex DA vector on a unit the caller opened: the
// `c_dapri` listing (two lines a term, values exact on the second) and the
// compact `c_dapri77` listing (one line a term, 16 digits). Both writers set
// `longprint` for any unit other than standard output, and nothing resets
// it. The readers take back what the writers write; at the end of the text
// or on a line that does not fit the layout they report the unit and record,
// clear `c_stable_da` and leave the vector empty.

namespace vok::c_dabnew {

void c_dapri(int ina, int unit);
// Unit 0 writes nothing; the long form while `longprint` is set.
void c_dapri77(int ina, int unit);
void c_darea(int ina, int unit);
void c_darea77(int ina, int unit);

}  // namespace vok::c_dabnew
