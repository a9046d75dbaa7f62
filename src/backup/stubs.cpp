// Parts of the backup engine not built yet. Each answers RC_NOT_BUILT (or
// records it as the operation's failure), never a success that did not
// happen, and ends its thread so that a waiting front end is released.
// (None are left here: the services of the subsystems above this library
// answer RC_NOT_BUILT through their tables until those subsystems register.)
