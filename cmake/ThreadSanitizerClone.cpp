// Linked into every program of a ThreadSanitizer build (TERVIO_TSAN).
//
// Qt starts a process with clone(CLONE_VM | CLONE_VFORK): until it execs, the child runs in this process's
// memory. The thread checker's clone hook takes every clone for a fork and, in the child, marks its state
// "forked while other threads ran" and the calling thread's locking as ignored: in that shared memory this
// happens to the parent, whose lock-protected fields are then reported as races (and whose next thread
// start is refused). The checker turns vfork into fork for this reason; such a clone is made into a
// fork-like one the same way: its own memory, the parent still waiting until the child has execed.

#include <cstdarg>
#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto hooked = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK))
        flags &= ~CLONE_VM;
    return hooked(fn, stack, flags, arg, parentTid, tls, childTid);
}
