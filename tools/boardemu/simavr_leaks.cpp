// Built into every program that runs an Emulator (boardemu and its tests): the leak checker's
// hooks are looked up by name at start, and a static library's copy would never be linked in.
#ifdef __SANITIZE_ADDRESS__
// simavr keeps its IRQ tables and the image's symbols until the process ends and frees them
// nowhere; those allocations are its own, not boardemu's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsimavr.so\n";
}
// Without a word about it: any report at all fails the sanitized test run.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif
