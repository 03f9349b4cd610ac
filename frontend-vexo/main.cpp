#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("1.0");
        return 0;
    }
    std::fprintf(stderr, "%s: not ready yet: only --version works\n", argv[0]);
    return 1;
}
