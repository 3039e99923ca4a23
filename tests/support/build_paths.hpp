#pragma once
// Where the tests find the checkout's test data and the built program. The
// two paths are defined in one small source that the build generates: no
// other test object carries the place of the checkout or of the build tree,
// so a clone in another folder compiles to objects the compiler cache has
// already seen. Plain character arrays, so that a forked child may exec one.

namespace test_support {

extern const char test_data_dir[];      // tests/data of the checkout
extern const char ringsweep_program[];  // the program built by this build tree

}  // namespace test_support
