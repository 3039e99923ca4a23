#pragma once
// The two text forms of a real DA vector on a unit the caller opened: the
// `dapri` listing (two lines a term, values exact on the second) and the
// compact `dapri77` listing (one line a term, 16 digits). The readers take
// back what the writers write; at the end of the text or on a line that does
// not fit the layout they report the unit and record, clear `stable_da` and
// leave the vector empty.

namespace vok::dabnew {

void dapri(int ina, int unit);
// Unit 0 writes nothing; the long form while `longprint` is set.
void dapri77(int ina, int unit);
void darea(int ina, int unit);
void darea77(int ina, int unit);

}  // namespace vok::dabnew
