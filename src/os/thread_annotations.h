// Clang's thread-safety annotations: which mutex guards a member, which functions expect it
// held, which take or release it. With -Wthread-safety (the VANTRIX_THREAD_SAFETY build) a
// wrong access fails to compile; other compilers see nothing. Header only; any thread.
#ifndef VANTRIX_OS_THREAD_ANNOTATIONS_H
#define VANTRIX_OS_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define VANTRIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VANTRIX_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (a mutex), and a type that holds one for its own lifetime.
#define CAPABILITY(name) VANTRIX_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY VANTRIX_THREAD_ANNOTATION(scoped_lockable)

// A member read and written only with the mutex held; a pointer whose target is.
#define GUARDED_BY(mutex) VANTRIX_THREAD_ANNOTATION(guarded_by(mutex))
#define PT_GUARDED_BY(mutex) VANTRIX_THREAD_ANNOTATION(pt_guarded_by(mutex))

// Mutexes taken in this order only (the other one is taken first / afterwards).
#define ACQUIRED_BEFORE(...) VANTRIX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VANTRIX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// The caller holds the mutex (exclusively, or at least shared) / must not hold it.
#define REQUIRES(...) VANTRIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VANTRIX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) VANTRIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes the mutex, releases it, or takes it when it returns the given value.
#define ACQUIRE(...) VANTRIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VANTRIX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VANTRIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VANTRIX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) VANTRIX_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VANTRIX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// The function checks at run time that the mutex is held, and the analysis trusts it.
#define ASSERT_CAPABILITY(mutex) VANTRIX_THREAD_ANNOTATION(assert_capability(mutex))
// The function returns a reference to the mutex.
#define RETURN_CAPABILITY(mutex) VANTRIX_THREAD_ANNOTATION(lock_returned(mutex))

// The analysis does not follow this function; each use says in a comment why.
#define NO_THREAD_SAFETY_ANALYSIS VANTRIX_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // VANTRIX_OS_THREAD_ANNOTATIONS_H
