/* The stack protector's guard and its failure handler, linked into every
 * Windows program and library of this build (-fstack-protector-strong).
 *
 * GCC's own (libssp) seeds the guard through the CryptoAPI as the program
 * starts, which loads cryptographic providers, and their imports by name,
 * before main() can restrict the library search to the system folder. This
 * one takes its seed from values the kernel hands out without loading
 * anything, as the Windows compilers' own start-up does, before any C or C++
 * initialiser of the program runs. */
#include <windows.h>

#include <stdint.h>

/* A fixed value until the seed below replaces it, so that nothing runs with
 * a guard of zero. */
uintptr_t __stack_chk_guard = (uintptr_t)0x2f8e4d27c3b1a695ull;

/* A return address on the stack was overwritten: nothing on it can be
 * trusted, so no handler, unwinding or clean-up runs. The process ends at
 * once with the status Windows gives a failed stack check. */
__attribute__((noreturn, no_stack_protector)) void __stack_chk_fail(void) {
    TerminateProcess(GetCurrentProcess(), (UINT)STATUS_STACK_BUFFER_OVERRUN);
    __builtin_trap();
}

static uint64_t mix(uint64_t x) {  /* splitmix64's finaliser */
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

/* Run by the C runtime's start-up before the C and C++ initialisers and
 * before main (a C initialiser, .CRT$XI), while only the runtime's own
 * unprotected frames are on the stack. */
__attribute__((no_stack_protector)) static int __cdecl seedStackGuard(void) {
    FILETIME now;
    LARGE_INTEGER counter;
    GetSystemTimeAsFileTime(&now);
    QueryPerformanceCounter(&counter);
    uint64_t seed = ((uint64_t)now.dwHighDateTime << 32) | now.dwLowDateTime;
    seed = mix(seed ^ (uint64_t)counter.QuadPart);
    seed = mix(seed ^ ((uint64_t)GetCurrentProcessId() << 32 | GetCurrentThreadId()));
    seed = mix(seed ^ GetTickCount64());
    /* Where the loader put the program and its stack (address space layout
     * randomisation). */
    seed = mix(seed ^ (uint64_t)(uintptr_t)&now ^ (uint64_t)(uintptr_t)&__stack_chk_guard);
    /* A zero low byte stops string copies at the guard. */
    __stack_chk_guard = (uintptr_t)(seed & ~(uint64_t)0xff);
    return 0;
}

__attribute__((section(".CRT$XIB"), used)) static int(__cdecl* const lumora_seed_stack_guard)(void) = seedStackGuard;
