// Routines of the experiment's subsystems not built yet: each reports that it
// is not available and stops the run.

namespace q5 {}  // namespace q5
