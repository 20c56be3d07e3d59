// run_startup with a desktop runner that only reports that it was reached.
#include <cstdio>

#include "main/startup.hpp"

int main(int argc, char** argv) {
    return norvex::run_startup(argc, argv, norvex::Environment::from_process(),
                               [](std::shared_ptr<norvex::SharedDatabase>) {
                                   std::puts("desktop");
                                   return 0;
                               });
}
