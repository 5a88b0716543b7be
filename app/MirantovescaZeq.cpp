// The program's main routine. The main window comes with the application's own units.
#include <cstdio>

int main() {
  std::puts("MIRANTOVESCA ZEQ: the main window is not built yet.");
  return 0;
}
