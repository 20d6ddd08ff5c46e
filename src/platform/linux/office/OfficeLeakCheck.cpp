// Sanitizer builds only: compiled into every program that links the office code.
//
// The office's UNO runtime keeps the type descriptions it builds (one per interface a call went through)
// for the life of the process; at exit the leak checker finds them as blocks pointing at each other inside
// the runtime's type library and reports them. They are told apart by that library in the allocation's
// stack, which needs whole stacks: the office's libraries have no frame pointers, and the fast unwinder
// stops there after a frame or two. A leak of ours is still reported, with the stack that made it.

extern "C" const char* __asan_default_options();
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libuno_cppu.so\n";
}
