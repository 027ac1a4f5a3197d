// core/random.h: the program's random numbers: the operating system's
// source for the TFTP file name, which a stranger on the LAN must not
// guess, and a pseudo-random generator for the digest client nonce.
#pragma once

#include <cstdint>

// 32 bits from the operating system's random source. False when the
// source failed; `value` is then left as it was.
bool draw_system_random(uint32_t *value);

// Sets the generator's 32-bit state; start-up seeds it with the tick count.
void seed_random(uint32_t seed);

// The next number, 0 to 32767: state = state * 214013 + 2531011 (mod 2^32),
// then bits 16 to 30 of the new state.
int next_random();
