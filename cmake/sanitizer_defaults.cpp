// The sanitizer options every program of a sanitized build starts with (ASAN_OPTIONS still overrides them).
//
// intercept_tls_get_addr=0: GCC's runtime (up to GCC 13) takes a block of dynamically allocated thread-local
// storage whose address happens to lie 16 bytes into a page for a block with the header of glibc before 2.25,
// reads the two words before it as the block's bounds, and LeakSanitizer's tracer then dies at exit scanning that
// range ("Tracer caught signal 11"), failing a program that leaked nothing. The libraries the programs load at run
// time (the user-interface libraries, the HTML engine) have such storage. Without the interceptor the blocks are
// still scanned as heap memory reached from each thread's descriptor.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
