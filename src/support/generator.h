// The calling thread's generator state as a value, for the driver's journal,
// which records the state a run starts from and restores it on resume.
// Private to the library.
#ifndef ZEFRA_SUPPORT_GENERATOR_H
#define ZEFRA_SUPPORT_GENERATOR_H

#include <cstdint>

namespace zefra_internal {

constexpr int kGeneratorWords = 624;

struct GeneratorState {
    std::uint32_t mt[kGeneratorWords];
    int mti;     // index of the next word to temper (625: never seeded)
    int seeded;  // set by every explicit or clock seeding
};

GeneratorState generator_state();
void set_generator_state(const GeneratorState &s);
// The seed zefra_srand_time would use now.
unsigned long clock_seed();

}  // namespace zefra_internal

#endif
