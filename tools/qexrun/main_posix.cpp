// qexrun's entry point on POSIX: the command line as it is (UTF-8).
#include "tools/qexrun/qexrun.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return QexrunMain(arguments);
}
