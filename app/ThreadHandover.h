// Debian's Qt is not built with ThreadSanitizer, so the hand-overs its own locks make (a thread's
// end, as QThread::wait sees it) are announced to the sanitizer here; other builds get nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VELBRIN_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELBRIN_TSAN 1
#endif
#endif

#ifdef VELBRIN_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// Everything this thread wrote so far happens before what follows a handOverReceived(token).
inline void handOverSent([[maybe_unused]] void* token)
{
#ifdef VELBRIN_TSAN
    __tsan_release(token);
#endif
}

inline void handOverReceived([[maybe_unused]] void* token)
{
#ifdef VELBRIN_TSAN
    __tsan_acquire(token);
#endif
}
