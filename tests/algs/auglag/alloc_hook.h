// Control of the test program's replacement of the global operator new: it
// can fail one chosen allocation and counts the blocks still alive.
#ifndef ZEFRA_TEST_AUGLAG_ALLOC_HOOK_H
#define ZEFRA_TEST_AUGLAG_ALLOC_HOOK_H

namespace augtest {

// The k-th operator new call from now on (1-based) throws std::bad_alloc;
// 0 disarms.
void fail_allocation(int k);
// Whether the armed failure has happened since the last fail_allocation().
bool allocation_failed();
// Blocks allocated by operator new and not yet deleted.
long live_blocks();

}  // namespace augtest

#endif
