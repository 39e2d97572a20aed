// A library loaded at run time with a little thread-local storage of its own, as the user-interface libraries
// and the HTML engine have.
thread_local char tls_cell[16];

extern "C" __attribute__((visibility("default"))) char* tls_module_touch() {
  tls_cell[0] = 1;
  return tls_cell;
}
