// The entry function of Tavik.
#include <cstdio>

int main(int /*argc*/, char** /*argv*/) {
  std::fprintf(stderr, "tavik: the application is not assembled yet; only its libraries and tests are built.\n");
  return 1;
}
