// dnpro.exe or kspro.exe: the host of the edition's user-interface library (HOST_LIBRARY_NAME).
#include "../host.h"

int main() { return platform::programs::host::run(HOST_LIBRARY_NAME); }
