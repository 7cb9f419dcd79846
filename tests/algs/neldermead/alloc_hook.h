// Control of the test program's replacement of the global operator new: it
// can fail one chosen allocation and counts the blocks still alive.
#ifndef ZEFRA_TEST_NELDERMEAD_ALLOC_HOOK_H
#define ZEFRA_TEST_NELDERMEAD_ALLOC_HOOK_H

namespace nmtest {

// The k-th operator new call from now on (1-based) throws std::bad_alloc;
// 0 disarms. Returns nothing; read calls_since_arm() afterwards.
void fail_allocation(int k);
// operator new calls since the last fail_allocation().
int calls_since_arm();
// Blocks allocated by operator new and not yet deleted.
long live_blocks();

}  // namespace nmtest

#endif
