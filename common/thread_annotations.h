/*
 * Defines the lock annotation macros that `Mutex`, the lock guards and guarded members use. Each
 * macro expands to a clang attribute that `-Wthread-safety` checks.
 */
#pragma once

// Clang thread-safety annotations. They document which lock guards which
// member and let clang's -Wthread-safety check it; other compilers ignore them.

#if defined(__clang__)
#define GATE_THREAD_ANNOTATION(x) __attribute__((x))
#else
// With other compilers every macro expands to nothing, so the annotated code compiles unchanged
// and is simply left unchecked.
#define GATE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) GATE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY GATE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) GATE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) GATE_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) GATE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) GATE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) GATE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// `TRY_ACQUIRE(true)` on `RecursiveMutex::TryLockFor` tells the analysis that the lock is held
// only when the call returns true.
#define TRY_ACQUIRE(...) GATE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// `EXCLUDES(mu_)`, as on `LoginThrottle::Allowed`, means the caller must not already hold that
// lock.
#define EXCLUDES(...) GATE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) GATE_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS GATE_THREAD_ANNOTATION(no_thread_safety_analysis)
#define RETURN_CAPABILITY(x) GATE_THREAD_ANNOTATION(lock_returned(x))
