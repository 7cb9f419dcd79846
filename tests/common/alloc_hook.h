// A replacement of the global operator new/delete for allocation-failure
// tests. A test program that calls these functions gets the replacement
// linked in; the others keep the standard allocator.
#ifndef ZEFRA_TESTS_ALLOC_HOOK_H
#define ZEFRA_TESTS_ALLOC_HOOK_H

namespace zefra_test {

// Makes the k-th operator new call from now on throw std::bad_alloc (once);
// 0 disarms.
void fail_allocation(int k);
// Whether the armed failure has happened since the last fail_allocation().
bool allocation_failed();
// operator new calls since the last fail_allocation().
int calls_since_arm();
// Blocks allocated by operator new and not yet deleted.
long live_blocks();

}  // namespace zefra_test

#endif
