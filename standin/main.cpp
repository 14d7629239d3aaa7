// tavik-standin: the service stand-in served over HTTP on loopback.
#include <cstdio>

int main(int /*argc*/, char** /*argv*/) {
  std::fprintf(stderr, "tavik-standin: the service handlers are not built yet.\n");
  return 1;
}
